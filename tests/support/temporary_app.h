#pragma once
// An application of the tests: every folder below a temporary root (share, Documents, Pictures, seed), the web
// assets from the given folder, no notifier and no start-up journal; and its main window shown in the web
// engine form.

#include "app/application.h"
#include "core/app_folders.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

inline AppOptions TemporaryAppOptions(const QTemporaryDir& root, const QString& webAssets)
{
    AppOptions options;
    options.folders = AppFolders(root.filePath(QStringLiteral("share")), root.filePath(QStringLiteral("Documents")),
                                 root.filePath(QStringLiteral("Pictures")));
    options.seedFolders = QStringList{root.filePath(QStringLiteral("seed"))};
    options.webAssetFolders = QStringList{webAssets};
#ifdef QUILLORA_TEST_PDF_HELPER
    options.pdfHelper = QStringLiteral(QUILLORA_TEST_PDF_HELPER); // the build's, not beside the test program
#endif
    options.installNotifier = false;
    options.openJournal = false;
    return options;
}

// Starts the application, which must have the web engine, and shows its main window at 1100 x 800. Call it
// through ASSERT_NO_FATAL_FAILURE.
inline void StartWithWebEngineShown(CVantorelApp& app)
{
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(app.Context().WebView2()) << "the web engine is needed here";
    app.MainWindow()->resize(1100, 800);
    app.MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.MainWindow()));
}

// A test of the application in the web engine form: the service at the fake one, every folder in root. Start
// makes the application from Options() (changed as the test needs) and shows its main window.
class TemporaryAppTest : public ::testing::Test {
protected:
    explicit TemporaryAppTest(QString webAssets)
        : webAssets_(std::move(webAssets))
    {
    }

    void TearDown() override { app.reset(); }

    AppOptions Options()
    {
        EXPECT_TRUE(root.isValid());
        qputenv("QUILLORA_SERVICE_URL", QByteArray::fromStdString(fake.BaseUrl()));
        AppOptions options = TemporaryAppOptions(root, webAssets_);
        options.showMainWindow = false;
        return options;
    }

    void Start(const AppOptions& options)
    {
        app = std::make_unique<CVantorelApp>(options);
        ASSERT_NO_FATAL_FAILURE(StartWithWebEngineShown(*app));
    }

    QTemporaryDir root;
    FakeService fake;
    std::unique_ptr<CVantorelApp> app;

private:
    QString webAssets_;
};
