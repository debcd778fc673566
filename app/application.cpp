#include "app/application.h"

#include "app/default_page_sources.h"
#include "app/document_view.h"
#include "app/page_dispatcher.h"
#include "app/app_commands.h"
#include "app/main_frame.h"
#include "app/ui_notifier.h"
#include "core/damaged_file.h"
#include "core/database.h"
#include "core/secret_store.h"
#include "core/notifier.h"
#include "core/text_utils.h"
#include "platform/page_command.h"
#include "platform/secret_store_keychain.h"
#include "platform/web_host.h"
#include "render/inert_html.h"
#include "service/service_session.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QUrl>

#include <algorithm>

#include <sys/stat.h>

namespace {

QString ExecutableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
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

int CopyMissingFiles(const QString& sourceFolder, const QString& targetFolder)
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
        const QString part = target + QStringLiteral(".part");
        QFile::remove(part);
        // The copy would take the source's mode; the profile's files are the user's alone.
        if (QFile::copy(file, part) && QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner)
            && QFile::rename(part, target))
            ++copied;
        else
            QFile::remove(part);
    }
    return copied;
}

namespace {

// Folders of the assets folder that the program writes into (help pictures, attachments): never a link, so that
// nothing is written into the built or installed assets.
bool WrittenByTheProgram(const QString& name) { return name == QLatin1String("img") || name == QLatin1String("files"); }

} // namespace

bool LinkWebAssets(const QString& sourceFolder, const QString& targetFolder)
{
    const QFileInfo sourceInfo(sourceFolder);
    if (sourceFolder.isEmpty() || targetFolder.isEmpty() || !sourceInfo.isDir())
        return false;
    const QString source = sourceInfo.canonicalFilePath();
    QDir().mkpath(targetFolder);
    bool linked = true;
    const QFileInfoList entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(u'.'))
            continue; // the fetch stamp
        const QString from = entry.absoluteFilePath();
        const QString target = targetFolder + u'/' + entry.fileName();
        if (entry.isDir() && WrittenByTheProgram(entry.fileName())) {
            if (QFileInfo(target).isSymLink())
                QFile::remove(target); // an earlier link in its place
            QDir().mkpath(target);
        }
        const QFileInfo existing(target);
        if (existing.isSymLink()) {
            if (existing.symLinkTarget() == from)
                continue;
            QFile::remove(target); // the program's earlier link to assets that moved (build folder or install)
        } else if (existing.isDir() && entry.isDir()) {
            // A folder of the user's (img/ with the help pictures): links to what it lacks.
            linked = LinkWebAssets(from, target) && linked;
            continue;
        } else if (existing.exists()) {
            continue; // the user's own file, or a copy made by an earlier version
        }
        if (!QFile::link(from, target)) {
            // A file system without links gets copies.
            if (entry.isDir())
                CopyMissingFiles(from, target);
            else
                QFile::copy(from, target);
            linked = false;
        }
    }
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
    RemoveStaleTempFiles(ctx.folders.DataPath, SeedFileNames());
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
    openLocalFile = [this](const QString& path) { commands_->OpenLink(QUrl::fromLocalFile(path).toString()); };
}

CVantorelApp::~CVantorelApp()
{
    ExitInstance();
    AppContext& ctx = Context();
    if (ctx.settings) {
        SaveSettingsTree(*ctx.settings);
        FreeSettingsTree(*ctx.settings);
    }
    ctx.db.Close();
    if (CurrentSecretStore() == (options_.secrets ? options_.secrets : secretStore_.get()))
        SetSecretStore(nullptr);
    secretStore_.reset();
}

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
    // Every window and the about box take the program's icon from here.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillora.png")));
    ctx.clientId = RandomId16();
    const bool light = options_.forceLightView || qEnvironmentVariable("QUILLORA_LIGHT_VIEW") == QLatin1String("1");
    ctx.useWebView2 = light ? 0 : 1;
    WebHost::Instance().SetAssetsRoot(ctx.folders.AssetsPath);
    SetServiceImageOrigin(ServiceBaseUrl()); // the one host outside the machine that pages may show images from

    ctx.session->Recreate(); // a failure leaves no session; calls make one on demand
    openOrCreateDatabase(ctx.db, ctx.DatabaseFile()); // reports its own failure; start-up goes on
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
    return true;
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
    Workers().JoinAll();

    if (auto* frame = qobject_cast<CMainFrame*>(MainWindow()))
        frame->SavePlacement();
    CloseEverything();

    ClearTempFolder(ctx.folders);
    notifier_.reset();
    return 0;
}
