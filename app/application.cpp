#include "app/application.h"

#include "app/default_page_sources.h"
#include "app/document_view.h"
#include "app/page_dispatcher.h"
#include "app/app_commands.h"
#include "app/main_frame.h"
#include "app/pdf_helper.h"
#include "app/ui_notifier.h"
#include "core/app_folders.h"
#include "core/damaged_file.h"
#include "core/database.h"
#include "core/db_connection.h"
#include "core/secret_store.h"
#include "core/settings_file.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/notifier.h"
#include "core/text_utils.h"
#include "platform/page_command.h"
#include "platform/secret_store_keychain.h"
#include "platform/web_host.h"
#include "render/inert_html.h"
#include "render/page_wrappers.h"
#include "service/service_session.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QSessionManager>
#include <QSettings>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <array>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ExecutableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

// The stop signals reach the UI thread through this pipe (a handler may only write to it).
std::array<int, 2> g_stopPipe = {-1, -1};
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The application whose session is saved when the process ends without leaving its event loop (a lost display
// ends the process from inside the toolkit).
CVantorelApp* g_liveApp = nullptr;

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

void SaveBeforeProcessEnds()
{
    if (CVantorelApp* app = g_liveApp) {
        g_liveApp = nullptr;
        // The toolkit may be half gone (a lost display): no window is asked anything; the frame's placement as
        // last seen and the settings file are written.
        app->SaveSession(false);
    }
}

} // namespace

QStringList DefaultWebAssetFolders()
{
    const QString exe = ExecutableDir();
    if (exe.isEmpty())
        return {};
    return {QDir::cleanPath(exe + QStringLiteral("/web-assets")),
            QDir::cleanPath(exe + QStringLiteral("/../web-assets")),
            QDir::cleanPath(exe + QStringLiteral("/../share/quillora/web-assets"))};
}

namespace {

// A new database took a damaged one's place: whatever of the catalogue it kept, the next download stores the
// catalogue again, whichever export time params.dat remembers.
void ForgetCatalogueExport(AppContext& ctx)
{
    if (SettingsTree* settings = ctx.Settings())
        settings->SetInt(pos::kCatalogueExportedAt, 0);
}

// Where links cannot be made, the assets folder holds copies. What the program copied is written down beside them
// (path under the assets folder, the copy's size, time and hash, and the size and time of the built file it
// came from): a copy that still matches is the program's own and is renewed when the built file changes, so an
// updated program never runs with the page code of an earlier one; a file that does not match is the user's.
const QString kAssetCopiesName = QStringLiteral(".web-assets-copies");

struct AssetCopy {
    qint64 size = -1;
    qint64 modified = -1;
    QByteArray hash;
    qint64 sourceSize = -1;
    qint64 sourceModified = -1;
};

qint64 ModifiedMs(const QFileInfo& info) { return info.lastModified().toMSecsSinceEpoch(); }

QByteArray FileHash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

bool SameBytes(const QString& a, const QString& b)
{
    if (QFileInfo(a).size() != QFileInfo(b).size())
        return false;
    const QByteArray hash = FileHash(a);
    return !hash.isEmpty() && hash == FileHash(b);
}

class AssetCopies {
public:
    // root: the assets folder; null root keeps no record (copies are then never renewed).
    explicit AssetCopies(QString root)
        : root_(std::move(root))
    {
        if (root_.isEmpty())
            return;
        RemoveStaleTempFiles(root_, {kAssetCopiesName});
        QFile file(root_ + u'/' + kAssetCopiesName);
        if (!file.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() != 6)
                continue;
            const AssetCopy copy{fields[1].toLongLong(), fields[2].toLongLong(), fields[0], fields[3].toLongLong(),
                                 fields[4].toLongLong()};
            copies_.insert(QString::fromUtf8(fields[5]), copy);
        }
    }

    void Save()
    {
        if (root_.isEmpty() || !changed_)
            return;
        QByteArray bytes;
        for (auto it = copies_.cbegin(); it != copies_.cend(); ++it) {
            const AssetCopy& c = it.value();
            bytes += c.hash + '\t' + QByteArray::number(c.size) + '\t' + QByteArray::number(c.modified) + '\t'
                     + QByteArray::number(c.sourceSize) + '\t' + QByteArray::number(c.sourceModified) + '\t'
                     + it.key().toUtf8() + '\n';
        }
        if (WritePrivateFileAtomically(root_ + u'/' + kAssetCopiesName, bytes))
            changed_ = false;
    }

    // Copies the built file from to target, which holds nothing; true when it was copied.
    bool CopyNew(const QString& from, const QString& target) { return Copy(from, target); }

    // target holds a regular file where the built file from belongs: renewed when it is the program's copy of an
    // earlier build; the user's file stays.
    void Renew(const QString& from, const QString& target)
    {
        const QString key = Key(target);
        const QFileInfo source(from);
        const QFileInfo have(target);
        const auto it = copies_.constFind(key);
        if (it != copies_.cend() && IsOwnCopy(have, *it)) {
            if (source.size() == it->sourceSize && ModifiedMs(source) == it->sourceModified)
                return; // the built file has not changed since it was copied
            if (!SameBytes(from, target))
                Copy(from, target);
            else
                Record(key, source, have, it->hash);
            return;
        }
        // Equal to the built file: the program's copy whose record was lost (a stop between the copy and the
        // record, or a copy made before records were kept). Anything else is the user's.
        if (SameBytes(from, target))
            Record(key, source, have, FileHash(target));
        else if (copies_.remove(key) > 0)
            changed_ = true;
    }

private:
    QString Key(const QString& target) const
    {
        return root_.isEmpty() ? QString() : QDir(root_).relativeFilePath(target);
    }

    static bool IsOwnCopy(const QFileInfo& have, const AssetCopy& copy)
    {
        return have.size() == copy.size
               && (ModifiedMs(have) == copy.modified || FileHash(have.absoluteFilePath()) == copy.hash);
    }

    void Record(const QString& key, const QFileInfo& source, const QFileInfo& copy, const QByteArray& hash)
    {
        if (key.isEmpty() || hash.isEmpty() || key.contains(u'\n') || key.contains(u'\t'))
            return;
        copies_.insert(key, AssetCopy{copy.size(), ModifiedMs(copy), hash, source.size(), ModifiedMs(source)});
        changed_ = true;
    }

    // Through a ".part" file renamed into place: a stop midway leaves the earlier file (or none), never half a one.
    bool Copy(const QString& from, const QString& target)
    {
        const QString part = target + QStringLiteral(".part");
        QFile::remove(part);
        // The copy would take the source's mode; the profile's files are the user's alone.
        bool ok = QFile::copy(from, part) && QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray hash = ok ? FileHash(part) : QByteArray();
        ok = ok && !hash.isEmpty()
             && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) == 0;
        if (!ok) {
            QFile::remove(part);
            return false;
        }
        Record(Key(target), QFileInfo(from), QFileInfo(target), hash);
        return true;
    }

    QString root_;
    QHash<QString, AssetCopy> copies_;
    bool changed_ = false;
};

int CopyMissing(const QString& sourceFolder, const QString& targetFolder, AssetCopies& copies)
{
    const QDir source(sourceFolder);
    if (sourceFolder.isEmpty() || targetFolder.isEmpty() || !source.exists())
        return 0;
    int copied = 0;
    QDirIterator it(sourceFolder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = source.relativeFilePath(file);
        if (relative.startsWith(QLatin1String("..")) || relative.startsWith(u'.'))
            continue; // the fetch stamp and anything outside the folder
        const QString target = targetFolder + u'/' + relative;
        if (QFileInfo::exists(target))
            continue;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (copies.CopyNew(file, target))
            ++copied;
    }
    return copied;
}

} // namespace

int CopyMissingFiles(const QString& sourceFolder, const QString& targetFolder)
{
    AssetCopies unrecorded{QString()};
    return CopyMissing(sourceFolder, targetFolder, unrecorded);
}

namespace {

// Folders of the assets folder that the program writes into (help pictures, attachments): never a link, so that
// nothing is written into the built or installed assets.
bool WrittenByTheProgram(const QString& name) { return name == QLatin1String("img") || name == QLatin1String("files"); }

bool LinkInto(const QString& source, const QString& targetFolder, AssetCopies& copies, const MakeAssetLink& link);

// One entry of the built assets, put at target in the profile's assets folder; false when it, or something in
// it, was copied because the file system has no links.
bool LinkWebAsset(const QFileInfo& entry, const QString& target, AssetCopies& copies, const MakeAssetLink& link)
{
    const QString from = entry.absoluteFilePath();
    if (entry.isDir() && WrittenByTheProgram(entry.fileName())) {
        if (QFileInfo(target).isSymLink())
            QFile::remove(target); // an earlier link in its place
        QDir().mkpath(target);
    }
    const QFileInfo existing(target);
    if (existing.isSymLink()) {
        if (existing.symLinkTarget() == from)
            return true;
        QFile::remove(target); // the program's earlier link to assets that moved (build folder or install)
    } else if (existing.isDir() && entry.isDir()) {
        // A folder of the user's (img/ with the help pictures), or one copied earlier: links to what it lacks.
        return LinkInto(from, target, copies, link);
    } else if (existing.exists()) {
        if (existing.isFile() && entry.isFile())
            copies.Renew(from, target); // an earlier copy, or the user's own file
        return true;
    }
    if (link(from, target))
        return true;
    // A file system without links gets copies.
    if (entry.isDir())
        CopyMissing(from, target, copies);
    else
        copies.CopyNew(from, target);
    return false;
}

bool LinkInto(const QString& source, const QString& targetFolder, AssetCopies& copies, const MakeAssetLink& link)
{
    QDir().mkpath(targetFolder);
    bool linked = true;
    const QFileInfoList entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(u'.'))
            continue; // the fetch stamp
        linked = LinkWebAsset(entry, targetFolder + u'/' + entry.fileName(), copies, link) && linked;
    }
    return linked;
}

} // namespace

bool LinkWebAssets(const QString& sourceFolder, const QString& targetFolder, const MakeAssetLink& link)
{
    const QFileInfo sourceInfo(sourceFolder);
    if (sourceFolder.isEmpty() || targetFolder.isEmpty() || !sourceInfo.isDir())
        return false;
    QDir().mkpath(targetFolder);
    AssetCopies copies(QFileInfo(targetFolder).absoluteFilePath());
    const MakeAssetLink symlink
        = [](const QString& path, const QString& linkPath) { return QFile::link(path, linkPath); };
    const bool linked = LinkInto(sourceInfo.canonicalFilePath(), targetFolder, copies, link ? link : symlink);
    copies.Save();
    return linked;
}

CVantorelApp::CVantorelApp(AppOptions options)
    : AppCore(std::make_unique<AppContext>(options.folders ? *options.folders : AppFolders(),
                                           options.pages ? *options.pages : DefaultPageSources()))
    , options_(std::move(options))
{
    // Everything the program writes into its profile (settings, chats, answers, pages, copies of attachments)
    // is the user's alone, whatever umask the desktop session has.
    ::umask(::umask(0) | S_IRWXG | S_IRWXO);
    // Before the settings are read: a damaged file is reported from here on.
    if (options_.installNotifier)
        notifier_ = std::make_unique<UiNotifier>();
    commands_ = options_.makeCommands ? options_.makeCommands(*this) : std::make_unique<AppCommands>(*this);
    catalogueWindows.make = [this](const DocumentPtr& doc) { return commands_->CreateCatalogueWindow(doc); };
    catalogueWindows.activate = [this](QWidget* window) { commands_->ActivateCatalogueWindow(window); };
    catalogueWindows.reload = [this](QWidget* window) { commands_->ReloadCatalogueTree(window); };
    connect(this, &AppCore::viewMade, this, [this](DocumentView* view) { ConnectView(*this, *commands_, view); });
    AppContext& ctx = Context();
    // What an interrupted save left behind (it may hold the password).
    RemoveStaleTempFiles(ctx.folders.SetsPath, {QStringLiteral("params.dat"), kSecretFileName});
    SettingsFile(QDir(ctx.folders.SetsPath).filePath(QStringLiteral("params.dat"))).RemoveLeftoversBesideTarget();
    // The salvage's note of a damaged quillora.db is saved the same way.
    RemoveStaleTempFiles(ctx.folders.DataPath, SeedFileNames() + QStringList{QStringLiteral("quillora.db.salvage")});
    SecretStore* secrets = options_.secrets;
    if (!secrets) {
        secretStore_ = MakeDesktopSecretStore(ctx.folders);
        secrets = secretStore_.get();
    }
    SetSecretStore(secrets);
    // A password still found in params.dat moves to the secret store here.
    ctx.settings = OpenSettingsStore(ctx.SettingsFile(), secrets);
    ctx.session = std::make_shared<ServiceSession>();
    ctx.session->SetTimeout(ServiceSession::kDefaultTimeoutMs);
    // Through the commands, which say so when the desktop cannot open the address.
    openExternalUrl = [this](const QString& url) { commands_->OpenLink(url); };
    openLocalFile = [this](const QString& path) { commands_->OpenAttachment(path); };
    // The store was just read or defaulted (and then written): only later changes need a save.
    if (ctx.settings)
        savedChanges_ = ctx.settings->Changes();
    // Settings reach params.dat soon after they change: a program stopped in any way keeps them.
    settingsTimer_ = new QTimer(this);
    settingsTimer_->setInterval(kSettingsSaveDelayMs);
    connect(settingsTimer_, &QTimer::timeout, this, [this] { SaveSettingsIfChanged(); });
    settingsTimer_->start();
}

bool CVantorelApp::SaveSettingsIfChanged()
{
    AppContext& ctx = Context();
    if (!ctx.settings || ctx.settings->fileName.isEmpty())
        return true;
    const std::uint64_t changes = ctx.settings->Changes();
    if (changes == savedChanges_)
        return true;
    if (SaveSettingsTree(*ctx.settings)) {
        savedChanges_ = changes;
        saveFailureTold_ = false;
        return true;
    }
    // Tried again at the next tick (a disk that was full may have room again); told once until a save succeeds.
    if (!saveFailureTold_) {
        saveFailureTold_ = true;
        TellSettingsNotSaved();
    }
    return false;
}

void CVantorelApp::TellSettingsNotSaved()
{
    const QString text = QStringLiteral("Не удалось сохранить настройки в файл %1 (нет места на диске, нет прав на "
                                        "запись или на его месте не обычный файл). Изменённые настройки не сохранены.")
                             .arg(QDir::toNativeSeparators(Context().SettingsFile()));
    // A box would hold up a logout or a shutdown that is waiting for the program to end.
    if (stoppedFromOutside_) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    NotifyUser(text);
}

void CVantorelApp::SaveSession(bool windows)
{
    // The session or the display is ending: nothing may wait for the user (or for a display that is gone).
    stoppedFromOutside_ = true;
    if (auto* frame = qobject_cast<CMainFrame*>(MainWindow())) {
        if (windows)
            frame->SavePlacement();
        else
            frame->SaveLastSeenPlacement();
    }
    SaveSettingsIfChanged();
}

void CVantorelApp::CatchStopSignals()
{
    // A signal that comes before the event loop waits in the pipe and ends the program once the loop runs.
    if (g_stopPipe[0] >= 0 || ::pipe2(g_stopPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action { };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kStopSignals)
        ::sigaction(sig, &action, nullptr);
}

void CVantorelApp::EndOnStopRequests()
{
    CatchStopSignals();
    if (g_stopPipe[0] < 0)
        return;
    signalNotifier_ = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) { }
        // A second stop request while the exit runs ends the program at once.
        for (const int sig : kStopSignals)
            std::signal(sig, SIG_DFL);
        stoppedFromOutside_ = true;
        QCoreApplication::exit(0); // every event loop, a modal dialog's included
    });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(
            gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SaveSession(); },
            Qt::DirectConnection);
    }
    g_liveApp = this;
    // The settings' process-wide tables are made before the handler is registered, so that they are still there
    // when it runs (what is made later is torn down before it).
    QSettings(QSettings::UserScope, QCoreApplication::organizationName(), QCoreApplication::applicationName())
        .contains(QStringLiteral("MainFrame/Geometry"));
    static const bool registered = std::atexit(SaveBeforeProcessEnds) == 0;
    Q_UNUSED(registered);
}

CVantorelApp::~CVantorelApp()
{
    if (g_liveApp == this)
        g_liveApp = nullptr;
    ExitInstance();
    AppContext& ctx = Context();
    if (ctx.settings) {
        SaveSettingsIfChanged();
        FreeSettingsTree(*ctx.settings);
    }
    ctx.db.Close();
    if (CurrentSecretStore() == (options_.secrets ? options_.secrets : secretStore_.get()))
        SetSecretStore(nullptr);
    secretStore_.reset();
}

namespace {

// Every page carries the icon font (render/page_wrappers.h): ours is about a kilobyte. A far larger file put in its
// place is left for the pages to fetch, as they do when there is none.
constexpr qint64 kIconFontInPagesBytes = 256 * 1024;

void PutIconFontIntoPages(const QString& assetsRoot)
{
    QFile font(ResolveAssetPath(assetsRoot, QStringLiteral("fonts/quillora-icons.ttf")));
    const bool fits
        = !font.fileName().isEmpty() && font.size() <= kIconFontInPagesBytes && font.open(QIODevice::ReadOnly);
    SetIconFontData(fits ? font.readAll() : QByteArray());
}

} // namespace

void CVantorelApp::LinkWebAssetFolder()
{
    const QStringList sources = options_.webAssetFolders ? *options_.webAssetFolders : DefaultWebAssetFolders();
    for (const QString& source : sources) {
        if (QFileInfo(source).isDir()) {
            // Served from where they are built or installed: the assets folder only links to them.
            WebHost::Instance().SetWebAssetsFolder(source);
            LinkWebAssets(source, Context().folders.AssetsPath);
            return;
        }
    }
}

namespace {

// Makes the index of the chats.dat ids the rows name unless the file cannot take it; while it is held (another
// process writing it, the program's own statements) it is tried again a little later.
void IndexNodeIdsUntilDone(Database& db, const std::atomic<bool>& stop)
{
    for (int tries = 0; tries < 100 && !stop; ++tries) {
        if (MakeNodeIdIndex(db, &stop) != IndexMaking::GaveWay)
            return;
        for (int pause = 0; pause < 5 && !stop; ++pause)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

bool CVantorelApp::InitInstance()
{
    if (initialised_)
        return true;
    initialised_ = true;
    AppContext& ctx = Context();
    FillLanguageNames(ctx.languageNames);
    SeedDataFolder(ctx.folders, options_.seedFolders ? *options_.seedFolders : DefaultSeedFolders());
    if (!ctx.folders.AssetsPath.isEmpty())
        QDir().mkpath(ctx.folders.AssetsPath);
    LinkWebAssetFolder();
    ctx.pdfHelper = options_.pdfHelper ? *options_.pdfHelper : DefaultPdfHelper();
    // Every window and the about box take the program's icon from here.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillora.png")));
    ctx.clientId = RandomId16();
    const bool light = options_.forceLightView || qEnvironmentVariable("QUILLORA_LIGHT_VIEW") == QLatin1String("1");
    ctx.useWebView2 = light ? 0 : 1;
    WebHost::Instance().SetAssetsRoot(ctx.folders.AssetsPath);
    PutIconFontIntoPages(ctx.folders.AssetsPath);
    SetServiceImageOrigin(ServiceBaseUrl()); // the one host outside the machine that pages may show images from

    ctx.session->Recreate(); // a failure leaves no session; calls make one on demand
    // Reports its own failure; start-up goes on.
    bool replaced = false;
    DueSalvage salvage; // what a damaged file still holds is brought back off the UI thread, once the window is up
    openOrCreateDatabase(ctx.db, ctx.DatabaseFile(), DatabaseOpening{ctx.ChatsFile(), &replaced, &salvage});
    // A long history not in memory (after a reboot) is read while the window and the web engine start, for the
    // journal's rows that follow its head.
    if (options_.openJournal)
        ReadDatabaseAhead(
            ctx.db, [this](std::function<void()> work) { return Workers().StartBehind(std::move(work)); },
            &ctx.exiting);
    if (replaced)
        ForgetCatalogueExport(ctx);
    // A file of an older run lacks the index of the chats.dat ids its rows name, which each change of chats.dat
    // looks up (on the UI thread too): made here, off it, before the user changes anything.
    Workers().Start([db = &ctx.db, stop = &ctx.exiting] { IndexNodeIdsUntilDone(*db, *stop); });
    LoadModelNames(ctx.modelNames, ctx.db);

    if (options_.createMainWindow && !Host()) {
        auto* window = new CMainFrame(*this, *commands_);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        SetHost(window, window);
    }
    if (options_.openJournal && !OnFileNew())
        return false;
    if (MainWindow() && options_.showMainWindow)
        MainWindow()->show();
    if (salvage.due())
        StartSalvage(salvage);
    else
        StartDatabaseCheck();
    return true;
}

namespace {

constexpr const char* kRestoringSign = "Восстанавливается история из повреждённого файла базы данных…";

// The sign in the main window's status line while a salvage runs; the status line goes with it.
void ShowRestoringSign(QMainWindow* window, bool on)
{
    if (!window)
        return;
    if (on) {
        window->statusBar()->showMessage(QString::fromUtf8(kRestoringSign));
        window->statusBar()->show();
    } else if (window->statusBar()->currentMessage() == QString::fromUtf8(kRestoringSign)) {
        window->statusBar()->clearMessage();
        window->statusBar()->hide();
    }
}

} // namespace

void CVantorelApp::SalvageDone(bool replaced)
{
    ShowRestoringSign(MainWindow(), false);
    if (Context().exiting)
        return;
    if (replaced)
        ForgetCatalogueExport(Context());
    LoadModelNames(Context().modelNames, Context().db);
    RefreshJournal();
}

void CVantorelApp::StartSalvage(const DueSalvage& salvage)
{
    ShowRestoringSign(MainWindow(), true);
    const QPointer<CVantorelApp> self(this);
    // The program stores new answers in the file in place meanwhile; the salvage takes them along. An exit stops it
    // (the next start does it again).
    Workers().Start([salvage, path = Context().DatabaseFile(), chats = Context().ChatsFile(), db = &Context().db,
                     stop = &Context().exiting, self] {
        bool replaced = false;
        FinishSalvage(*db, path, salvage, DatabaseOpening{chats, &replaced}, stop);
        IndexNodeIdsUntilDone(*db, *stop); // the salvaged file's, as at the start
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, replaced] {
            if (self)
                self->SalvageDone(replaced);
        });
    });
}

namespace {

// Runs the background check of the database file until it finishes, finds damage (handed to onDamage) or is
// stopped; a check that gave way to the program's own statements is tried again a little later.
void CheckDatabaseUntilDone(DatabaseCheck& check, const QString& path,
                            const std::function<void(const QString&)>& onDamage)
{
    for (int tries = 0; tries < 100 && !check.Stopped(); ++tries) {
        const QString finding = check.Run(path);
        if (!finding.isEmpty()) {
            onDamage(finding);
            return;
        }
        if (check.Completed())
            return;
        for (int pause = 0; pause < 20 && !check.Stopped(); ++pause)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

void CVantorelApp::StartDatabaseCheck()
{
    AppContext& ctx = Context();
    if (!ctx.db.isOpen() || ctx.DatabaseFile().isEmpty())
        return;
    databaseCheck_ = std::make_shared<DatabaseCheck>();
    QTimer::singleShot(kDatabaseCheckDelayMs, this, [this] {
        const QString path = Context().DatabaseFile();
        const QPointer<CVantorelApp> self(this);
        // The replacement copies what the damaged file still reads, here on the worker (the connection's lock
        // holds every statement off meanwhile, so nothing new is stored before); the exit joins the worker
        // before the connection goes.
        Workers().Start([check = databaseCheck_, path, chats = Context().ChatsFile(), db = &Context().db,
                         stop = &Context().exiting, self] {
            CheckDatabaseUntilDone(*check, path, [&](const QString& finding) {
                bool replaced = false;
                DueSalvage salvage;
                // The file moves and a new one opens at once; what the old one holds follows on this worker, the
                // window saying so meanwhile.
                ReplaceDamagedDatabase(*db, path, finding, DatabaseOpening{chats, &replaced, &salvage});
                if (salvage.due()) {
                    QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
                        if (self)
                            ShowRestoringSign(self->MainWindow(), true);
                    });
                    FinishSalvage(*db, path, salvage, DatabaseOpening{chats, &replaced}, stop);
                }
                IndexNodeIdsUntilDone(*db, *stop); // the new file's, as at the start
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self, replaced] {
                    if (self)
                        self->SalvageDone(replaced);
                });
            });
        });
    });
}

int CVantorelApp::ExitInstance()
{
    if (exited_)
        return 0;
    exited_ = true;
    BeginShutDown();
    AppContext& ctx = Context();
    ctx.exiting = true;
    if (ctx.session)
        ctx.session->Cancel(); // running transfers end at once, so the workers can be waited for
    if (databaseCheck_)
        databaseCheck_->Stop();
    Workers().JoinAll();

    if (auto* frame = qobject_cast<CMainFrame*>(MainWindow()))
        frame->SavePlacement();
    CloseEverything();
    if (settingsTimer_)
        settingsTimer_->stop();
    // Before the notifier goes: a failure is still told.
    SaveSettingsIfChanged();

    ClearTempFolder(ctx.folders);
    notifier_.reset();
    return 0;
}
