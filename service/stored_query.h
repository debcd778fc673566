#pragma once
// A stored row of `queries` turned into the query section and the answer section of a query page. The stored
// request gives the query text and re-creates its attachments as files in the assets "files" folder; the stored
// response gives the answer, the reasoning, the returned images and why the model stopped.

#include "render/query_fragments.h"
#include "service/query_job_state.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CMyMarkdown;

// What a stored request gives back: the text of the query and the attachments written out again.
struct StoredRequestParts {
    std::string queryText;
    std::vector<QueryAttachment> attachments;
    QStringList writtenFiles; // attachment files made for this page; the document removes them when it closes
};

// filesFolder is the assets "files" folder (no trailing separator); it is created when missing. Attachment files
// get fresh random names each time.
StoredRequestParts ParseStoredRequestText(const std::string& requestJson, const QString& filesFolder);
// Returned images are named after their content, so an answer shown again reuses the files written the first
// time instead of adding new ones.
ResponseRecord ParseStoredResponseText(const std::string& responseJson, const QString& filesFolder);

// Media subtype of a data URL to the file extension used for it.
std::string ImageExtensionFor(const std::string& subtype);
std::string VideoExtensionFor(const std::string& subtype);
// The name ("<16 of [0-9a-z]>.<ext>") under which a returned image with this payload is kept.
std::string ReturnedImageFileName(const std::string& payload, const std::string& extension);

// The block of one returned image, with its viewer.
std::string ReturnedImageBlockHtml(const std::string& fileName);
// The notice appended to an answer that was cut at the length limit.
QString LengthLimitNoticeHtml();
// Whether a text names the program (such reasoning is not shown).
bool NamesProduct(const QString& text);

// The four steps, in this order, once per job.
void ParseStoredRequest(const QueryContext& ctx, QueryJob& job);
void ParseStoredResponse(const QueryContext& ctx, QueryJob& job);
// The query block (mode 0, which also writes the query's texts back to the document) or the model header.
QString RenderReasoning(const QueryContext& ctx, QueryJob& job);
QString RenderAnswer(const QueryContext& ctx, QueryJob& job);
// The styles every stored answer is rendered with (the sheet of fixed rules comes with them).
void SetAnswerStyles(CMyMarkdown& markdown);
