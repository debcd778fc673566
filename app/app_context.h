#pragma once
// The state that the application shares with its windows and page workers, kept apart from the widgets so
// that tests can build one without a window. Each member that a worker touches is safe for it: the settings
// store and the database carry their own locks, the model name map swaps whole tables, the flags are atomic,
// and the folders, the language table and the client id do not change after start-up.

#include "core/app_folders.h"
#include "core/db_connection.h"
#include "core/model_names.h"
#include "app/page_sources.h"
#include "app/selected_models.h"
#include "core/settings_tree.h"
#include "render/chat_names.h"
#include "render/language_names.h"

#include <QString>

#include <atomic>
#include <utility>
#include <memory>
#include <string>

class ServiceSession;

struct AppContext {
    explicit AppContext(AppFolders folderRecord = AppFolders(), PageSources sources = {});

    AppFolders folders;
    std::unique_ptr<SettingsTree> settings; // null only when it could not be made at all
    Database db; // quillora.db
    std::shared_ptr<ServiceSession> session; // null until the service client exists
    ModelNameMap modelNames;
    LanguageNames languageNames;
    ChatNamesCache chatNames; // the journal's, kept across its builds
    std::string clientId; // RandomId16 of this run

    std::atomic<bool> modelsUpdating{false};
    std::atomic<bool> balanceUpdateRunning{false};
    std::atomic<bool> catalogueCheckRunning{false}; // one catalogue download at a time
    std::atomic<int> useWebView2{0}; // pages get the web-message command form while non-zero
    std::atomic<bool> exiting{false}; // set when shut-down begins; workers drop their results

    SelectedModels selectedModels; // UI thread only
    PageSources pages; // set before start-up, read-only afterwards
    QString pdfHelper; // the executable that makes PDF files; set before start-up

    // Paper is laid out in the web form whatever the windows show: the PDF helper is a web engine of its own, and a
    // page process that died in a window has no part in it. A thread building a print layout says so for the time
    // it builds (PaperLayoutScope).
    static inline thread_local bool paperLayout = false;
    bool WebView2() const { return paperLayout || useWebView2.load() != 0; }
    SettingsTree* Settings() const { return settings.get(); }
    QString ChatsFile() const { return folders.DataPath + QStringLiteral("chats.dat"); }
    QString DatabaseFile() const { return folders.DataPath + QStringLiteral("quillora.db"); }
    QString SettingsFile() const { return folders.SetsPath + QStringLiteral("params.dat"); }
    QString FilesFolder() const { return folders.AssetsPath + QStringLiteral("/files"); }
};

// The print layout built on this thread meanwhile is in the web form (AppContext::WebView2).
class PaperLayoutScope {
public:
    PaperLayoutScope()
        : was_(std::exchange(AppContext::paperLayout, true))
    {
    }
    ~PaperLayoutScope() { AppContext::paperLayout = was_; }
    PaperLayoutScope(const PaperLayoutScope&) = delete;
    PaperLayoutScope& operator=(const PaperLayoutScope&) = delete;

private:
    bool was_;
};
