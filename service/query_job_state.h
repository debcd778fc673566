#pragma once
// The state one query job carries through its steps: the shared context it reads, the document it writes back
// to, and what the storing and rendering steps fill in. The steps themselves are in service/query_job.h
// (sending, storing, the whole road) and service/stored_query.h (reading and rendering a stored row).

#include "core/database.h"
#include "core/query_request.h"
#include "render/language_names.h"
#include "render/query_fragments.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What the page needs of a stored completion. All UTF-8.
struct ResponseRecord {
    std::string content;
    std::string reasoning; // kNoReasoningContent when the response has none
    std::string imagesHtml; // one image block per returned image, empty for none
    std::string finishReason;
};

inline constexpr char kNoReasoningContent[] = "No reasoning content";

class AppFolders;
class Database;
class ModelNameMap;
class ServiceSession;
class SettingsTree;

// The application's shared state that a job uses, none of it owned. Every object here is safe to share between
// jobs: the settings store and the database carry their own locks, the session runs each call on its caller's
// thread, the name map swaps whole tables, and the folders and the language table never change after start-up.
struct QueryContext {
    SettingsTree* settings = nullptr; // null: no store (e-mail and password empty, chat mode off)
    Database* database = nullptr; // null or not open: nothing can be stored or read
    ServiceSession* session = nullptr; // null: a new query fails with a transport error page
    const AppFolders* folders = nullptr; // data folder (chats.dat) and assets folder ("files")
    const ModelNameMap* modelNames = nullptr; // display name on the error page; null: none
    const LanguageNames* languageNames = nullptr; // code-block labels; null: the standard table
    const std::atomic<int>* webView2InUse = nullptr; // read by page builders; null counts as 0
    std::string clientId; // the per-run RandomId16 text that names an account-less user
    // Set when the query's window closes: the transfer ends and nothing is shown or stored. Null: never.
    const std::atomic<bool>* stop = nullptr;

    QString ChatsFile() const;
    // The assets "files" folder, without a trailing separator.
    QString FilesFolder() const;
    bool WebView2() const { return webView2InUse && webView2InUse->load() != 0; }
};

// What a job reads of its query document and writes back to it. The caller hands the job its own copy (or
// guards the document while the job runs) and takes the changes over afterwards.
struct QueryJobDocument {
    QueryRequest request; // in: the query to send; out (screen mode): the stored query's texts
    int paidModel = 0; // 1 when the model's output price is above 0
    std::int64_t recordId = 0; // out: the new row's id after a successful insert
    QStringList tempFiles; // out: attachment files re-created for the page, appended
};

class QueryJob {
public:
    // recordId 0 with a document: a new query; above 0: that stored row. mode 0 is the screen page, any other
    // value the print and export layout.
    QueryJob(std::int64_t recordId, QueryJobDocument* document, std::uint8_t mode);

    std::uint8_t mode = 0;
    std::int64_t recordId = 0;
    int chatId = 0; // the chat node of the query; 0 outside chat mode
    int modelNodeId = 0; // the model node under the chat node, 0 when there is none
    QueryJobDocument* document = nullptr; // not owned

    // The row image, every column but id; a new job starts with the defaults of a fresh success.
    QueryRecord row;
    // Filled by the rendering steps.
    std::string queryText;
    std::vector<QueryAttachment> attachments;
    std::string reasoningHtml;
    ResponseRecord response;
    QStringList tempFiles; // files this job made that the document must remove; also appended to the document
};
