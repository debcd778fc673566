#include "app/application.h"

#include "app/document_kinds.h"
#include "app/document_view.h"
#include "app/page_sources.h"
#include "app/page_workers.h"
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
    : options_(std::move(options))
{
    // Everything the program writes into its profile (settings, chats, answers, pages, copies of attachments)
    // is the user's alone, whatever umask the desktop session has.
    ::umask(::umask(0) | S_IRWXG | S_IRWXO);
    // Before the settings are read: a damaged file is reported from here on.
    if (options_.installNotifier)
        notifier_ = std::make_unique<UiNotifier>();
    ctx_ = std::make_unique<AppContext>(options_.folders ? *options_.folders : AppFolders());
    if (options_.pages)
        ctx_->pages = *options_.pages;
    commands_ = options_.makeCommands ? options_.makeCommands(*this) : std::make_unique<AppCommands>(*this);
    // What an interrupted save left behind (it may hold the password).
    RemoveStaleTempFiles(ctx_->folders.SetsPath, {QStringLiteral("params.dat"), kSecretFileName});
    RemoveStaleTempFiles(ctx_->folders.DataPath, SeedFileNames());
    SecretStore* secrets = options_.secrets;
    if (!secrets) {
        secretStore_ = MakeDesktopSecretStore(ctx_->folders);
        secrets = secretStore_.get();
    }
    SetSecretStore(secrets);
    // A password still found in params.dat moves to the secret store here.
    ctx_->settings = OpenSettingsStore(ctx_->SettingsFile(), secrets);
    ctx_->session = std::make_shared<ServiceSession>();
    ctx_->session->SetTimeout(ServiceSession::kDefaultTimeoutMs);
    openExternalUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    openLocalFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

CVantorelApp::~CVantorelApp()
{
    ExitInstance();
    if (ctx_->settings) {
        SaveSettingsTree(*ctx_->settings);
        FreeSettingsTree(*ctx_->settings);
    }
    ctx_->db.Close();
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
            LinkWebAssets(source, ctx_->folders.AssetsPath);
            return;
        }
    }
}

bool CVantorelApp::InitInstance()
{
    if (initialised_)
        return true;
    initialised_ = true;
    AppContext& ctx = *ctx_;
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

    if (options_.createMainWindow && !host_) {
        auto* window = new CMainFrame(*this);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        SetHost(window, window);
    }
    if (options_.openJournal && !OnFileNew())
        return false;
    if (mainWindow_ && options_.showMainWindow)
        mainWindow_->show();
    return true;
}

int CVantorelApp::ExitInstance()
{
    if (exited_)
        return 0;
    exited_ = true;
    AppContext& ctx = *ctx_;
    ctx.exiting = true;
    if (ctx.session)
        ctx.session->Cancel(); // running transfers end at once, so the workers can be waited for
    workers_.JoinAll();

    // Windows go before the stores they show.
    std::vector<OpenDoc> docs;
    docs.swap(docs_);
    for (OpenDoc& open : docs)
        open.doc->OnCloseDocument();
    catalogueDocs_.clear();
    if (mainWindow_) {
        if (auto* frame = qobject_cast<CMainFrame*>(mainWindow_.data()))
            frame->SavePlacement();
        // Hidden first, while the frame is whole: hiding its windows signals back into it.
        mainWindow_->hide();
        delete mainWindow_.data();
    }
    host_ = nullptr;
    for (OpenDoc& open : docs) {
        if (open.view)
            delete open.view.data();
    }
    docs.clear();

    ClearTempFolder(ctx.folders);
    notifier_.reset();
    return 0;
}

void CVantorelApp::BringToFront()
{
    if (!mainWindow_)
        return;
    if (mainWindow_->isMinimized())
        mainWindow_->showNormal();
    else
        mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void CVantorelApp::SetHost(DocumentHost* host, QMainWindow* mainWindow)
{
    host_ = host;
    mainWindow_ = mainWindow;
}

DocumentPtr CVantorelApp::MakeDocument(int kind, std::int64_t id, const QueryRequest* request)
{
    auto doc = std::make_shared<CVantorelDoc>(*ctx_);
    if (!doc->InitDocument(kind, id, request))
        return nullptr;
    return doc;
}

CVantorelDoc* CVantorelApp::OpenDocument(int kind, std::int64_t id, const QueryRequest* request)
{
    if (!host_ || exited_)
        return nullptr;
    if (kind == kDocCatalogue)
        return OpenCatalogue();
    if (id != 0) {
        if (CVantorelDoc* found = FindDocument(kind, id)) {
            ActivateDocumentFrame(found);
            return found;
        }
    }
    DocumentPtr doc = MakeDocument(kind, id, request);
    if (!doc)
        return nullptr;
    auto* view = new DocumentView(*this, doc);
    docs_.push_back(OpenDoc{doc, view});
    host_->AddWindow(view);
    view->OnInitialUpdate();
    ReloadCatalogueTrees();
    emit documentOpened(doc.get());
    return doc.get();
}

CVantorelDoc* CVantorelApp::FindDocument(int kind, std::int64_t id) const
{
    for (const OpenDoc& open : docs_) {
        if (open.doc->Kind() == kind && open.doc->Id() == id)
            return open.doc.get();
    }
    return nullptr;
}

CVantorelDoc* CVantorelApp::OpenQueryDocument(std::int64_t id) { return OpenDocument(kDocQuery, id, nullptr); }

QString CVantorelApp::DocumentNotFoundMessage(const std::string& answerId)
{
    return QStringLiteral("Документ с идентификатором\n\n") + Utf8ToUtf16(answerId)
           + QStringLiteral("\n\nбыл удален или перемещен.");
}

void CVantorelApp::OpenQueryByAnswerId(const std::string& answerId)
{
    const std::int64_t rowId = getIdQueryByIdAnswer(ctx_->db, answerId);
    if (rowId < 1 || !OpenDocument(kDocQuery, rowId, nullptr))
        NotifyUser(DocumentNotFoundMessage(answerId));
}

CVantorelDoc* CVantorelApp::OpenCatalogue()
{
    for (const CatalogueDoc& open : catalogueDocs_) {
        if (open.window) {
            if (host_)
                host_->ActivateWindow(open.window);
            commands_->ActivateCatalogueWindow(open.window);
            return open.doc.get();
        }
    }
    if (!host_ || exited_)
        return nullptr;
    auto doc = std::make_shared<CVantorelDoc>(*ctx_);
    doc->InitDocument(kDocCatalogue, -1, nullptr);
    QWidget* window = commands_->CreateCatalogueWindow(doc);
    if (!window)
        return nullptr;
    window->setWindowTitle(doc->Title());
    catalogueDocs_.push_back(CatalogueDoc{doc, window});
    host_->AddWindow(window); // filled from the file as it was made
    return nullptr;
}

int CVantorelApp::ReloadCatalogueTrees()
{
    catalogueDocs_.erase(std::remove_if(catalogueDocs_.begin(), catalogueDocs_.end(),
                                        [](const CatalogueDoc& open) { return !open.window; }),
                         catalogueDocs_.end());
    for (const CatalogueDoc& open : catalogueDocs_)
        commands_->ReloadCatalogueTree(open.window);
    return 0;
}

CVantorelDoc* CVantorelApp::RefreshJournal()
{
    for (const OpenDoc& open : docs_) {
        if (open.doc->Kind() == kDocJournal && open.view) {
            open.view->RebuildPage();
            return open.doc.get();
        }
    }
    return nullptr;
}

void CVantorelApp::OpenUrl(const std::string& url)
{
    if (url.empty())
        return;
    const QString text = Utf8ToUtf16(url);
    if (!IsOpenableUrl(text))
        return; // only web links leave the program
    if (openExternalUrl)
        openExternalUrl(text);
}

void CVantorelApp::ActivateDocumentFrame(const CVantorelDoc* doc)
{
    if (!doc || !host_)
        return;
    if (DocumentView* view = ViewOf(doc))
        host_->ActivateWindow(view);
}

void CVantorelApp::OnAppAbout() { commands_->About(); }

CVantorelDoc* CVantorelApp::OnFileNew()
{
    if (!host_ || exited_)
        return nullptr;
    DocumentPtr doc = MakeDocument(kDocJournal, -1, nullptr);
    if (!doc)
        return nullptr;
    auto* view = new DocumentView(*this, doc);
    docs_.push_back(OpenDoc{doc, view});
    host_->AddWindow(view);
    view->OnInitialUpdate();
    ReloadCatalogueTrees();
    emit documentOpened(doc.get());
    return doc.get();
}

std::vector<DocumentPtr> CVantorelApp::Documents() const
{
    std::vector<DocumentPtr> out;
    for (const OpenDoc& open : docs_)
        out.push_back(open.doc);
    return out;
}

DocumentView* CVantorelApp::ViewOf(const CVantorelDoc* doc) const
{
    for (const OpenDoc& open : docs_) {
        if (open.doc.get() == doc)
            return open.view;
    }
    return nullptr;
}

void CVantorelApp::OnViewClosed(DocumentView* view)
{
    for (auto it = docs_.begin(); it != docs_.end(); ++it) {
        if (it->view == view || (!it->view && it->doc == view->Document())) {
            DocumentPtr doc = it->doc;
            docs_.erase(it);
            doc->OnCloseDocument();
            return;
        }
    }
}
