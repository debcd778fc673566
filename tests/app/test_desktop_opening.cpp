// Opening exports and links with the desktop: the opener's exit code is read and a failure is said in Russian;
// an export that could not be opened is kept for the user, the earlier runs' others are removed.
#include "app/export_files.h"
#include "app/page_dispatcher.h"
#include "app_fixture.h"
#include "platform/detached_process.h"
#include "platform/page_command.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <optional>

namespace {

// The program's commands with the message boxes recorded; the desktop's opening is the program's own.
class BoxRecordingCommands : public AppCommands {
public:
    using AppCommands::AppCommands;
    void ShowWarning(const QString& caption, const QString& text) override { boxes.append({caption, text}); }
    void ShowError(const QString& caption, const QString& text) override { boxes.append({caption, text}); }
    QList<std::pair<QString, QString>> boxes;
};

// A desktop whose opener (xdg-open on PATH) notes its argument and exits with the given code.
class FakeOpener {
public:
    explicit FakeOpener(int exitCode)
        : oldPath_(qgetenv("PATH"))
    {
        EXPECT_TRUE(dir_.isValid());
        QFile script(dir_.filePath(QStringLiteral("xdg-open")));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho $$ >> '%3'\nprintf '%s\\n' \"$1\" >> '%1'\nexit %2\n")
                         .arg(Log(), QString::number(exitCode), Pids())
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(dir_.path()) + ':' + oldPath_);
    }
    ~FakeOpener() { qputenv("PATH", oldPath_); }
    QString Log() const { return dir_.filePath(QStringLiteral("opened.log")); }
    QString Pids() const { return dir_.filePath(QStringLiteral("pids.log")); }
    // Whether every opener that ran has ended and been reaped: a watched one by the watch that reports it.
    bool AllReaped() const
    {
        QFile log(Pids());
        if (!log.open(QIODevice::ReadOnly))
            return false;
        const QStringList pids = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        return std::none_of(pids.begin(), pids.end(),
                            [](const QString& pid) { return QFileInfo::exists(QStringLiteral("/proc/") + pid); });
    }
    QStringList Opened() const
    {
        QFile log(Log());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

class DesktopOpeningTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        makeCommands = [this](CVantorelApp& a) {
            auto made = std::make_unique<BoxRecordingCommands>(a);
            commands = made.get();
            return made;
        };
    }
    // An exported PDF as the export writes it.
    QString Export(const QString& name)
    {
        const QString path = commands->ExportFolder() + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        return path;
    }
    BoxRecordingCommands* commands = nullptr;
};

void SetAge(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

TEST(WatchedProgram, TheExitCodeComesBackOnTheContextsThread)
{
    struct Case {
        const char* what;
        QString script;
        std::optional<int> reported; // nothing: still running when the watch ends
    } cases[] = {
        {"success", QStringLiteral("exit 0"), 0},
        {"no viewer", QStringLiteral("exit 3"), 3},
        {"a signal", QStringLiteral("kill -TERM $$"), -1},
        {"still running", QStringLiteral("sleep 5"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QObject context;
        std::optional<int> code;
        ASSERT_TRUE(StartWatchedProgram(QStringLiteral("sh"), {QStringLiteral("-c"), c.script}, &context, 1500,
                                        [&code](int exitCode) { code = exitCode; }));
        if (c.reported) {
            ASSERT_TRUE(WaitFor([&] { return code.has_value(); }, 20000));
            EXPECT_EQ(*code, *c.reported);
        } else {
            // The watch ends, and with it any report: none came.
            ASSERT_TRUE(WaitFor([&] { return context.children().isEmpty(); }, 20000));
            EXPECT_FALSE(code.has_value());
        }
    }
    EXPECT_FALSE(StartWatchedProgram(QStringLiteral("quillora-no-such-program"), {}, nullptr, 100, nullptr));
}

TEST_F(DesktopOpeningTest, AnExportTheOpenerFailsOnIsReportedAndKept)
{
    FakeOpener opener(3);
    Start(false);
    const QString pdf = Export(QStringLiteral("export_1.pdf"));
    const QString doc = Export(QStringLiteral("export_2.doc"));
    // One after the other: two openers running at once may end in either order.
    commands->OpenFile(pdf);
    ASSERT_TRUE(WaitFor([&] { return commands->boxes.size() == 1; }, 20000));
    commands->OpenFile(doc);
    ASSERT_TRUE(WaitFor([&] { return commands->boxes.size() == 2; }, 20000));
    const QString why = QStringLiteral("\n\nНе найдена программа для просмотра файлов этого типа.");
    EXPECT_EQ(commands->boxes[0],
              std::make_pair(QStringLiteral("Экспорт в PDF"),
                             QStringLiteral("PDF создан, но не удалось открыть файл:\n") + pdf + why));
    EXPECT_EQ(commands->boxes[1].first, QStringLiteral("Экспорт в Word"));
    EXPECT_TRUE(commands->boxes[1].second.endsWith(doc + why));
    EXPECT_EQ(opener.Opened(), (QStringList{QUrl::fromLocalFile(pdf).toString(QUrl::FullyEncoded),
                                            QUrl::fromLocalFile(doc).toString(QUrl::FullyEncoded)}));

    // The next run keeps both for the user; a day later still, three days later no more.
    const QString folder = commands->ExportFolder();
    EXPECT_EQ(RemoveOldExports(folder, QDateTime::currentDateTime().addDays(1)), 0);
    EXPECT_TRUE(QFileInfo(pdf).isFile());
    EXPECT_EQ(RemoveOldExports(folder, QDateTime::currentDateTime().addDays(kUnopenedExportDays + 1)), 2);
    EXPECT_FALSE(QFileInfo(pdf).exists());
    EXPECT_FALSE(QFileInfo(doc).exists());
}

TEST_F(DesktopOpeningTest, AnOpenedExportAndAFollowedLinkSayNothing)
{
    FakeOpener opener(0);
    Start(false);
    commands->OpenFile(Export(QStringLiteral("export_1.pdf")));
    app->OpenUrl("https://example.com/a?b=1");
    ASSERT_TRUE(WaitFor([&] { return opener.Opened().size() == 2; }, 20000));
    // The exit codes have been read: the openers are reaped, by the watches that report what they read at once.
    ASSERT_TRUE(WaitFor([&] { return opener.AllReaped(); }, 20000));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(commands->boxes.isEmpty());
    EXPECT_TRUE(opener.Opened().contains(QStringLiteral("https://example.com/a?b=1")));
}

TEST_F(DesktopOpeningTest, ALinkNoBrowserOpensIsReported)
{
    FakeOpener opener(3);
    Start(false);
    app->OpenUrl("https://example.com/page");
    ASSERT_TRUE(WaitFor([&] { return commands->boxes.size() == 1; }, 20000));
    EXPECT_TRUE(commands->boxes[0].second.startsWith(QStringLiteral("Не удалось открыть ссылку:\n")));
    EXPECT_TRUE(commands->boxes[0].second.contains(QStringLiteral("example.com")));
}

// A query's attached PDF clicked on its page, with no program that shows PDF files: said as a file, not a link.
TEST_F(DesktopOpeningTest, AnAttachmentNoProgramOpensIsReportedAsAFile)
{
    FakeOpener opener(3);
    Start();
    const QString pdf = app->Context().FilesFolder() + QStringLiteral("/отчёт.pdf");
    ASSERT_TRUE(QDir().mkpath(app->Context().FilesFolder()));
    WriteFile(pdf, QByteArray("%PDF-1.4\n"));
    PageOrigin origin = ViewOrigin(app->ViewOf(app->FindDocument(kDocJournal, -1)));
    origin.page = kPageQuery;
    const auto call = ParseWebMessage(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J").arg(pdf));
    ASSERT_TRUE(call.has_value());
    ExecutePageCall(*app, app->Commands(), origin, *call);
    ASSERT_TRUE(WaitFor([&] { return commands->boxes.size() == 1; }, 20000));
    EXPECT_EQ(commands->boxes[0].second, QStringLiteral("Не удалось открыть файл:\n") + pdf
                                             + QStringLiteral("\n\nНе найдена программа для просмотра файлов этого "
                                                              "типа."));
    EXPECT_EQ(opener.Opened(), QStringList{QUrl::fromLocalFile(pdf).toString(QUrl::FullyEncoded)});
}

TEST_F(DesktopOpeningTest, TheFirstExportOfARunRemovesTheEarlierRunsFilesButTheKeptOnes)
{
    Start(false);
    const QString folder = app->Context().folders.TempPath + QStringLiteral("exports/");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        bool noted; // could not be opened then
        int daysOld;
        bool kept;
    } cases[] = {
        {"opened.pdf", false, 0, false},
        {"opened_long_ago.doc", false, 30, false},
        {"unopened.pdf", true, 1, true},
        {"unopened_long_ago.pdf", true, 4, false},
    };
    const QDateTime now = QDateTime::currentDateTime();
    for (const Case& c : cases) {
        QFile file(folder + QLatin1String(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        SetAge(file.fileName(), now.addDays(-c.daysOld));
        if (c.noted)
            ASSERT_TRUE(KeepUnopenedExport(folder, file.fileName()));
    }
    EXPECT_EQ(commands->ExportFolder(), folder);
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(folder + QLatin1String(c.name)), c.kept) << c.name;
    // This run's exports stay for the rest of the run.
    const QString mine = Export(QStringLiteral("export_now.pdf"));
    EXPECT_EQ(commands->ExportFolder(), folder);
    EXPECT_TRUE(QFileInfo(mine).isFile());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("unopened.pdf")));
}
