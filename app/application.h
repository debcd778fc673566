#pragma once
// The application object: the state and routing of AppCore, plus what stands above them: it starts and stops
// the program, owns the commands object and makes the main frame, and connects every document view's signals
// to the page dispatcher and the commands object.

#include "app/app_core.h"
#include "app/page_sources.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppCommands;
class DatabaseCheck;
struct DueSalvage;
class QSocketNotifier;
class QTimer;
class CVantorelApp;
class SecretStore;
class UiNotifier;

struct AppOptions {
    std::optional<AppFolders> folders; // default: from the environment
    std::optional<QStringList> seedFolders; // default: DefaultSeedFolders()
    std::optional<QStringList> webAssetFolders; // default: DefaultWebAssetFolders()
    std::optional<QString> pdfHelper; // default: DefaultPdfHelper(), beside the executable
    bool createMainWindow = true; // a stand-in host with a tabbed MDI area
    bool showMainWindow = true;
    bool openJournal = true; // the start-up document
    bool installNotifier = true; // message boxes on the UI thread
    bool forceLightView = false; // also QUILLORA_LIGHT_VIEW=1
    std::optional<PageSources> pages; // default: DefaultPageSources()
    // Makes the commands object (tests give a double); default: AppCommands itself.
    std::function<std::unique_ptr<AppCommands>(CVantorelApp&)> makeCommands;
    // Where the account password is kept (not owned); null: the desktop secret service, or the owner-only file
    // in the sets folder when none answers.
    SecretStore* secrets = nullptr;
};

class CVantorelApp : public AppCore {
    Q_OBJECT
public:
    // Folders, settings store (defaults written when params.dat is missing or unreadable) and the service
    // client record.
    explicit CVantorelApp(AppOptions options = {});
    // Runs ExitInstance when it has not run; saves the settings.
    ~CVantorelApp() override;

    // Start-up: language names, seed files, web assets, client id, database, model names, main window and the
    // start-up journal. False ends the program.
    bool InitInstance();
    // Shut-down: cancels the service's transfers, waits for every worker, closes the windows, empties the temp
    // folder, saves the settings and closes the database. Safe to call twice.
    int ExitInstance();

    // What the pages, the frame and the request editor ask for.
    AppCommands& Commands() { return *commands_; }

    // Writes params.dat when the settings changed since the last save; a failure is told once (until a save
    // succeeds again), in a box or, while the program is being stopped from outside, on the error output.
    bool SaveSettingsIfChanged();
    // What the program's own exit keeps: every window's place and the settings. For the session's end and the
    // display's loss, which end the program without the exit's road; windows false: the display is gone, and the
    // places are those last seen, no window is asked.
    void SaveSession(bool windows = true);
    // SIGTERM, SIGINT and SIGHUP end the event loop, so that the program ends the way its own exit does (a
    // second such signal ends it at once); the session's end saves first; a lost display saves before the
    // process ends.
    void EndOnStopRequests();
    // The signal half of EndOnStopRequests, for the start of main: a stop signal that comes while the program is
    // still starting is kept and ends it through its exit once it runs.
    static void CatchStopSignals();
    // How soon after a change the settings reach params.dat.
    static constexpr int kSettingsSaveDelayMs = 300;

    // How long after the window is shown the full check of quillora.db starts (it reads the whole file).
    static constexpr int kDatabaseCheckDelayMs = 1500;

private:
    void LinkWebAssetFolder();
    void TellSettingsNotSaved();
    void StartDatabaseCheck();
    // Runs a salvage the start found due on a worker, the window showing a sign meanwhile.
    void StartSalvage(const DueSalvage& salvage);
    void SalvageDone(bool replaced);

    AppOptions options_;
    std::unique_ptr<AppCommands> commands_;
    std::unique_ptr<UiNotifier> notifier_;
    std::unique_ptr<SecretStore> secretStore_;
    bool initialised_ = false;
    bool exited_ = false;
    bool stoppedFromOutside_ = false;
    QTimer* settingsTimer_ = nullptr;
    std::uint64_t savedChanges_ = 0;
    bool saveFailureTold_ = false;
    QSocketNotifier* signalNotifier_ = nullptr;
    std::shared_ptr<DatabaseCheck> databaseCheck_;
};

// Where the browser-side assets are looked for: "web-assets" beside the executable, one level up (the build
// tree) and the installed share folder.
QStringList DefaultWebAssetFolders();
// Copies every file of the first existing source folder that the assets folder lacks; existing files stay.
// Returns the number of files copied.
int CopyMissingFiles(const QString& sourceFolder, const QString& targetFolder);
// Makes a symbolic link at linkPath to path; QFile::link unless told otherwise (a file system without links).
using MakeAssetLink = std::function<bool(const QString& path, const QString& linkPath)>;
// Puts a link in the assets folder to every entry of the web assets folder that it lacks, and into folders both
// have (img/ holds the user's help pictures beside the logos); links to an earlier place are renewed, the user's
// own files stay. Where links cannot be made, copies are, and the copies are written down: a later start renews
// a copy whose built file changed, unless the user changed the copy. False when anything was copied or failed.
bool LinkWebAssets(const QString& sourceFolder, const QString& targetFolder, const MakeAssetLink& link = {});
