// The program stopped from outside (a logout's SIGTERM, a terminal's SIGINT or SIGHUP) keeps what the user changed:
// settings reach params.dat soon after a change, and the signal ends the program the way its own exit does.

#include "core/app_folders.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "support/program_start.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/types.h>

namespace {

constexpr int kProgramMs = 120000; // a guard against a hang, not a measure
constexpr int kStepMs = 50000; // one step's guard, so that a step that never comes fails inside ctest's time-out

// The export format as the program's own file says it, -1 when it cannot be read.
std::int64_t StoredExportFormat(const QString& params)
{
    auto store = LoadSettingsTree(params, nullptr);
    if (!store || store->error || store->fileName.isEmpty() || !QFileInfo(params).isFile())
        return -1;
    return store->Int(pos::kExportFormat, -1);
}

// A profile in folders whose last export was to Word; its settings file.
QString ProfileLastExportedToWord(const AppFolders& folders)
{
    const QString params = folders.SetsPath + "params.dat";
    auto store = LoadSettingsTree(params, nullptr);
    ResetSettingsToDefaults(*store);
    if (!store->SetInt(pos::kExportFormat, 1) || !SaveSettingsTree(*store) || !QDir().mkpath(folders.TempPath))
        return {};
    return params;
}

// Runs a tool to its end, on the given X display when there is one; true when it exited with 0.
bool RunQuietly(const QString& program, const QStringList& args, QByteArray* out = nullptr, const QString& display = {})
{
    QProcess p;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The place the frame's saved geometry gives its window (its normal geometry), invalid when none is stored.
QRect StoredFramePlace(const QString& config)
{
    const QByteArray stored
        = QSettings(config, QSettings::IniFormat).value(QStringLiteral("MainFrame/Geometry")).toByteArray();
    QDataStream stream(stored);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    QRect normal;
    stream >> magic >> major >> minor >> frame >> normal;
    return stream.status() == QDataStream::Ok && magic == 0x1D9D0CB ? normal : QRect();
}

// Gives the window the keyboard focus and presses Ctrl+E, which exports the journal to PDF and remembers PDF as the
// format chosen; pressed again until the change is stored. Bounded: a window that never takes the focus (no window
// manager gives it) fails here, well inside the test's time-out.
bool ChooseExportToPdf(const QString& xdotool, const QString& window, const QString& params,
                       const QString& display = {})
{
    return QTest::qWaitFor(
        [&] {
            RunQuietly(xdotool, {"windowactivate", window}, nullptr, display);
            RunQuietly(xdotool, {"windowfocus", window}, nullptr, display);
            QByteArray focused;
            if (!RunQuietly(xdotool, {"getwindowfocus"}, &focused, display) || focused.trimmed() != window.toLatin1())
                return false;
            RunQuietly(xdotool, {"key", "--clearmodifiers", "ctrl+e"}, nullptr, display);
            return QTest::qWaitFor([&] { return StoredExportFormat(params) == 0; }, 3000);
        },
        kStepMs);
}

// Moves and sizes the program's window as a user would; true once the display has done it.
bool PlaceWindow(const QString& xdotool, const QString& window, const QRect& placed, const QString& display = {})
{
    return RunQuietly(
               xdotool,
               {"windowsize", "--sync", window, QString::number(placed.width()), QString::number(placed.height())},
               nullptr, display)
           && RunQuietly(xdotool,
                         {"windowmove", "--sync", window, QString::number(placed.x()), QString::number(placed.y())},
                         nullptr, display);
}

// The real program on an X display, changing a setting through its own road (the export command of the journal
// window, which remembers the chosen format), then stopped by a signal.
TEST(StopSignals, SettingChangedThroughTheWindowSurvivesEachStopSignal)
{
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (qEnvironmentVariableIsEmpty("DISPLAY") || xdotool.isEmpty())
        GTEST_SKIP() << "needs an X display and xdotool (ctest runs under xvfb-run with a window manager)";
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QTemporaryDir root;
        const AppFolders folders(root.filePath("share"), root.filePath("Documents"), root.filePath("Pictures"));
        const QString params = ProfileLastExportedToWord(folders);
        ASSERT_EQ(StoredExportFormat(params), 1);

        QProcess program;
        QProcessEnvironment onDisplay;
        onDisplay.insert("QUILLORA_LIGHT_VIEW", "1");
        onDisplay.insert("QT_QPA_PLATFORM", "xcb");
        StartProgramAtHome(program, root.path(), onDisplay);
        ASSERT_TRUE(program.waitForStarted());
        const QString pid = QString::number(program.processId());

        QByteArray windows;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return RunQuietly(xdotool, {"search", "--onlyvisible", "--pid", pid}, &windows);
            },
            kStepMs))
            << "no window";
        const QString window = QString::fromLatin1(windows.split('\n').first().trimmed());
        // The window's place is kept only by the program's exit: the signal comes before any save of it. The
        // frame's place, as the window manager puts it, and the inside's size.
        const QRect placed(QPoint(110 + sig, 80), QSize(720, 520));
        ASSERT_TRUE(PlaceWindow(xdotool, window, placed));
        // The setting reaches params.dat soon after the change, while the program runs on. The key comes after
        // the moves on the display, so once it is taken the program knows its window's new place too.
        ASSERT_TRUE(ChooseExportToPdf(xdotool, window, params));
        EXPECT_EQ(program.state(), QProcess::Running);
        const QString config = root.filePath(".config/Kelvatri/Quillora.conf");
        ASSERT_NE(StoredFramePlace(config), placed);

        ::kill(static_cast<pid_t>(program.processId()), sig);
        ASSERT_TRUE(program.waitForFinished(kProgramMs));
        // Ended by its own exit (a modal box of the export included): a normal end, the profile's lock let go, the
        // setting and the window's place kept for the next start.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(folders.AppPath + "quillora.lock"));
        EXPECT_EQ(StoredExportFormat(params), 0);
        EXPECT_EQ(StoredFramePlace(config), placed);
    }
}

// A display of its own for the program, gone when the test says so (a logout, a crashed X server).
class OwnDisplay {
public:
    bool Start()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            return false;
        server_.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!server_.waitForStarted())
            return false;
        QByteArray number;
        const bool told = QTest::qWaitFor(
            [&] {
                number += server_.readAllStandardOutput();
                return number.contains('\n') || server_.state() != QProcess::Running;
            },
            30000);
        name_ = ":" + QString::fromLatin1(number.trimmed());
        return told && number.endsWith('\n');
    }
    void Lose()
    {
        server_.kill();
        server_.waitForFinished();
    }
    QString Name() const { return name_; }
    ~OwnDisplay() { Lose(); }

private:
    QProcess server_;
    QString name_;
};

// The display goes away under the running program (the X server ends): the toolkit ends the process at once, and
// what its own exit would keep is kept all the same: the frame's place and size, and the settings.
TEST(StopSignals, LostDisplayKeepsTheWindowPlaceAndTheSettings)
{
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    OwnDisplay display;
    if (xdotool.isEmpty() || !display.Start())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    QTemporaryDir root;
    const AppFolders folders(root.filePath("share"), root.filePath("Documents"), root.filePath("Pictures"));
    const QString params = ProfileLastExportedToWord(folders);
    ASSERT_EQ(StoredExportFormat(params), 1);

    QProcess program;
    QProcessEnvironment onDisplay;
    onDisplay.insert("QUILLORA_LIGHT_VIEW", "1");
    onDisplay.insert("QT_QPA_PLATFORM", "xcb");
    onDisplay.insert("DISPLAY", display.Name());
    StartProgramAtHome(program, root.path(), onDisplay);
    ASSERT_TRUE(program.waitForStarted());
    const QString pid = QString::number(program.processId());
    QByteArray windows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return RunQuietly(xdotool, {"search", "--onlyvisible", "--pid", pid}, &windows, display.Name());
        },
        kStepMs))
        << "no window";
    const QString window = QString::fromLatin1(windows.split('\n').first().trimmed());
    const QRect placed(QPoint(120, 90), QSize(700, 500));
    ASSERT_TRUE(PlaceWindow(xdotool, window, placed, display.Name()));
    // A setting changed through the window (Ctrl+E remembers PDF as the export format): once it is stored, the
    // program has also taken in the window's new place, which the display told it before the key.
    ASSERT_TRUE(ChooseExportToPdf(xdotool, window, params, display.Name()));

    display.Lose();
    ASSERT_TRUE(program.waitForFinished(kProgramMs));
    EXPECT_EQ(StoredExportFormat(params), 0);
    const QRect stored = StoredFramePlace(root.filePath(".config/Kelvatri/Quillora.conf"));
    EXPECT_EQ(stored.size(), placed.size()) << program.readAllStandardError().toStdString();
    EXPECT_EQ(stored.topLeft(), placed.topLeft());
}

} // namespace
