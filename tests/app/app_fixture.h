#pragma once
// A whole application object in a throw-away folder tree, without showing windows: light views (no web
// engine), notifier messages captured. Page sources set through Sources() before Start() go into the application;
// afterwards Sources() is the running application's own copy.

#include "app/default_page_sources.h"
#include "app/application.h"
#include "app/document_view.h"
#include "app/page_sources.h"
#include "app/app_commands.h"
#include "core/secret_store.h"
#include "support/captured_notifier.h"
#include "support/fake_service.h"
#include "support/wait_for.h"
#include "support/write_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Nothing a test starts may reach the real service.
        qputenv("QUILLORA_SERVICE_URL", QByteArray::fromStdString(fake.BaseUrl()));
        QDir().mkpath(SeedDir());
        QDir().mkpath(WebAssetsDir());
    }

    void TearDown() override { app.reset(); }

    PageSources& Sources() { return app ? app->Context().pages : pages_; }

    QString DataRoot() const { return root.path() + QStringLiteral("/share"); }
    QString SeedDir() const { return root.path() + QStringLiteral("/seed"); }
    QString WebAssetsDir() const { return root.path() + QStringLiteral("/web-assets"); }
    QString AppDir() const { return DataRoot() + QStringLiteral("/Kelvatri/Quillora/"); }

    AppOptions Options() const
    {
        AppOptions options;
        options.folders = AppFolders(DataRoot(), root.path() + QStringLiteral("/Documents"),
                                     root.path() + QStringLiteral("/Pictures"));
        options.seedFolders = QStringList{SeedDir()};
        options.webAssetFolders = QStringList{WebAssetsDir()};
        options.showMainWindow = false;
        options.installNotifier = false;
        options.forceLightView = true;
        options.pages = pages_;
        options.makeCommands = makeCommands;
        options.secrets = &secrets; // never the desktop's keyring
        return options;
    }

    CVantorelApp& Start(bool openJournal = true)
    {
        AppOptions options = Options();
        options.openJournal = openJournal;
        app = std::make_unique<CVantorelApp>(options);
        EXPECT_TRUE(app->InitInstance());
        if (openJournal) {
            // The journal's first page is built on a worker: tests change the page sources once it is in.
            DocumentView* journal = app->ViewOf(app->FindDocument(kDocJournal, -1));
            EXPECT_TRUE(journal && WaitFor([journal] { return !journal->ShownPage().isEmpty(); }));
        }
        return *app;
    }

    // Acts on the modal dialog of that class once it is up, then closes it with OK or Cancel.
    template <class Dialog, class Act> static void WhenShown(bool ok, Act act)
    {
        QTimer::singleShot(0, [ok, act] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
            if (ok)
                dialog->accept();
            else
                dialog->reject();
        });
    }

    QTemporaryDir root;
    mutable MemorySecretStore secrets; // handed out by Options()
    CapturedNotifier notes;
    FakeService fake;
    // Set before Start() to give the application a double of its commands object.
    std::function<std::unique_ptr<AppCommands>(CVantorelApp&)> makeCommands;
    std::unique_ptr<CVantorelApp> app;

private:
    PageSources pages_ = DefaultPageSources();
};
