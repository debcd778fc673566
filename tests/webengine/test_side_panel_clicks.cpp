// The request editor's side panel in the web engine: its rows list the files, a click on a row (answered Yes)
// removes that file, and the add link reaches the file chooser.
#include "compose/dlg_query.h"
#include "compose/html_ctrl.h"
#include "compose/marker_edit.h"
#include "compose/side_panel.h"
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

// The request editor over a throw-away profile, its panel's calls taken as the program takes them (a removal is
// asked first, and answered Yes).
class SidePanelPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString dataPath = dir.filePath(QStringLiteral("data/"));
        QDir().mkpath(dataPath);
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings, 1765500000);
        ASSERT_TRUE(openOrCreateDatabase(db, dataPath + QStringLiteral("quillora.db")));
        env.settings = settings.get();
        env.db = &db;
        env.dataPath = dataPath;
        env.assetsPath = dir.filePath(QStringLiteral("assets"));
        env.selectedModels = &selected;
        env.useWebEngine = true;
        env.message = [](QWidget*, const QString&) {};
        env.error = [](QWidget*, const QString&) {};
        env.hooks.chooseFile = [this](QWidget*) { return chosen; };
    }

    // Opens the editor with these attachments and waits until its panel lists the last of them.
    void Open(const QString& attachments, const QString& lastName)
    {
        settings->SetText(pos::kQueryAttachments, attachments);
        dialog = std::make_unique<DlgQuery>(std::move(env));
        QObject::connect(dialog.get(), &DlgQuery::panelCommand, dialog.get(), [this](const PageCall& call) {
            if (call.kind == PageCommandKind::AddFile) {
                dialog->AddFile();
            } else if (call.kind == PageCommandKind::DeleteFile) {
                asked.append(DeleteFileQuestion(call.text));
                dialog->RemoveAttachment(call.text);
            } else if (call.kind == PageCommandKind::OpenPromptsTree) {
                ++instructionsAsked;
            }
        });
        dialog->show();
        dialog->UpdatePanel();
        ASSERT_TRUE(WaitFor([&] { return BodyText(Page()).contains(lastName); }));
    }

    QWebEnginePage* Page() const { return dialog->Panel()->WebView()->page(); }
    QString Attachments() const { return settings->Text(pos::kQueryAttachments); }

    // The middle of the element, in the view's coordinates.
    QPoint CentreOf(const QString& selector) const
    {
        const QVariantList at = EvalIn(Page(), QStringLiteral("(function () { var r = document.querySelector(\"%1\")"
                                                              ".getBoundingClientRect(); return [r.left + r.width / 2,"
                                                              " r.top + r.height / 2]; })()")
                                                   .arg(selector))
                                    .toList();
        const qreal zoom = Page()->zoomFactor();
        return at.size() == 2 ? QPoint(int(at[0].toDouble() * zoom), int(at[1].toDouble() * zoom)) : QPoint(-1, -1);
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsTree> settings;
    Database db;
    std::vector<ModelEntry> selected;
    QueryEditorEnv env;
    QString chosen = QStringLiteral("/tmp/новый.png");
    std::unique_ptr<DlgQuery> dialog;
    QStringList asked;
    int instructionsAsked = 0;
};

} // namespace

TEST_F(SidePanelPage, RowsListTheFilesAClickRemovesOneAndTheLinkAddsOne)
{
    const QString odd = QStringLiteral("/tmp/it's <odd> \"name\".png");
    Open(odd + QStringLiteral(";/tmp/отчёт.pdf"), QStringLiteral("отчёт.pdf"));
    QWebEnginePage* page = Page();
    const QString text = EvalIn(page, QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("it's <odd> \"name\".png"))) << qPrintable(text);
    EXPECT_EQ(EvalIn(page, QStringLiteral("String(document.querySelectorAll('tr[onclick]').length)")).toString(),
              QStringLiteral("2"));

    // Pages send commands only in answer to a real click.
    ASSERT_TRUE(ClickElement(dialog->Panel()->WebView(), QStringLiteral("tr[onclick]")));
    ASSERT_TRUE(WaitFor([&] { return settings->Text(pos::kQueryAttachments) == QStringLiteral("/tmp/отчёт.pdf"); }));
    EXPECT_EQ(asked, QStringList{DeleteFileQuestion(odd)});
    // The panel shows the one file left.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("String(document.querySelectorAll('tr[onclick]').length)")).toString()
               == QStringLiteral("1");
    }));

    ASSERT_TRUE(ClickElement(dialog->Panel()->WebView(), QStringLiteral("a[onclick*=\"AddFile\"]")));
    ASSERT_TRUE(WaitFor(
        [&] { return settings->Text(pos::kQueryAttachments) == QStringLiteral("/tmp/отчёт.pdf;/tmp/новый.png"); }));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.body.innerText")).toString().contains(QStringLiteral("новый.png"));
    }));
}

// A click the user makes while the panel takes in a removal reaches the panel, whenever it comes: the rows the
// removal left where they were, and the add link, stay under the pointer. Each case clicks at several moments
// after the removal is stored, on a panel short enough not to scroll.
struct ClickAfterRemoval {
    const char* name;
    bool removeLast; // the row clicked first: the last, else the first
    bool thenAdd; // clicked next: the add link, else the first row
};

class SidePanelClickAfterRemoval : public SidePanelPage, public ::testing::WithParamInterface<ClickAfterRemoval> { };

TEST_P(SidePanelClickAfterRemoval, TakesEffect)
{
    const ClickAfterRemoval& c = GetParam();
    QStringList files;
    for (int i = 0; i < 10; ++i)
        files.append(QStringLiteral("/tmp/f%1.png").arg(i));
    int added = 0;
    // Outside text (the name of a file) stays text when the panel takes it in.
    env.hooks.chooseFile = [&added](QWidget*) {
        return QStringLiteral("/tmp/<img src=x onerror=\"document.title='ran'\">%1.png").arg(++added);
    };
    Open(files.join(u';'), QStringLiteral("f9.png"));
    const auto rowOf = [](const QString& path) { return QStringLiteral("tr[onclick*='%1']").arg(path); };
    for (const int delay : {0, 10, 20, 35, 60}) {
        SCOPED_TRACE(delay);
        QStringList left = Attachments().split(u';');
        const QString removed = c.removeLast ? left.takeLast() : left.takeFirst();
        const QString next = c.thenAdd ? QStringLiteral("a[onclick*='AddFile']") : rowOf(left.constFirst());
        if (c.thenAdd)
            left.append(QStringLiteral("/tmp/<img src=x onerror=\"document.title='ran'\">%1.png").arg(added + 1));
        else
            left.removeFirst();
        const QPoint point = CentreOf(next);
        ASSERT_GE(point.y(), 0);
        ASSERT_TRUE(ClickElement(dialog->Panel()->WebView(), rowOf(removed)));
        ASSERT_TRUE(WaitFor([&] { return !Attachments().contains(removed); }));
        QTest::qWait(delay);
        QWidget* target = dialog->Panel()->WebView()->focusProxy();
        QTest::mouseMove(target, point);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
        ASSERT_TRUE(WaitFor([&] { return Attachments() == left.join(u';'); }, 5000)) << qPrintable(Attachments());
        // The panel lists what is left, each name as it is written.
        QStringList names;
        for (const QString& path : left)
            names.append(QFileInfo(path).fileName());
        const QString rows = QStringLiteral("Array.from(document.querySelectorAll('tr[onclick]'))"
                                            ".map(function (r) { return r.innerText.trim(); }).join('|')");
        EXPECT_TRUE(WaitFor([&] { return EvalIn(Page(), rows).toString() == names.join(u'|'); }))
            << qPrintable(EvalIn(Page(), rows).toString());
    }
    EXPECT_EQ(
        EvalIn(Page(), QStringLiteral("document.querySelectorAll('[onerror]').length + document.title")).toString(),
        QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Panel, SidePanelClickAfterRemoval,
                         ::testing::Values(ClickAfterRemoval{"FirstRowAfterTheLast", true, false},
                                           ClickAfterRemoval{"AddLinkAfterTheFirstRow", false, true}),
                         [](const ::testing::TestParamInfo<ClickAfterRemoval>& info) {
                             return std::string(info.param.name);
                         });

// By keyboard alone: from the request text the panel's add link, each file and the instruction link are Tab stops
// in the panel's order; Enter on a file removes it (asked first), on the instruction link opens the instructions,
// and Tab past the last stop goes on to the dialog's next control.
TEST_F(SidePanelPage, KeysReachEveryControlOfThePanelAndRemoveAFile)
{
    Open(QStringLiteral("/tmp/первый.png;/tmp/второй.pdf"), QStringLiteral("второй.pdf"));
    QWidget* proxy = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (proxy = dialog->Panel()->WebView()->focusProxy()) != nullptr; }));
    const auto focused = [&] {
        return EvalIn(Page(), QStringLiteral("(function () { var e = document.activeElement;"
                                             " return e && e !== document.body ? e.getAttribute('onclick') : ''; })()"))
            .toString();
    };
    dialog->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == dialog.get(); }));
    dialog->Editor()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == dialog->Editor(); }));
    // Ctrl+Tab leaves the text; Tab goes on until the panel's page has the focus.
    QTest::keyClick(dialog->Editor(), Qt::Key_Tab, Qt::ControlModifier);
    for (int i = 0; i < 12 && QApplication::focusWidget() != proxy; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), proxy) << "the panel is no stop of the dialog";
    ASSERT_TRUE(WaitFor([&] { return focused().contains(QStringLiteral("AddFile")); }));

    // The add link, then the files in their order.
    QTest::keyClick(proxy, Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] { return focused().contains(QStringLiteral("первый.png")); }));
    QTest::keyClick(proxy, Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] { return focused().contains(QStringLiteral("второй.pdf")); }));
    QTest::keyClick(proxy, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Attachments() == QStringLiteral("/tmp/первый.png"); }));
    EXPECT_EQ(asked, QStringList{DeleteFileQuestion(QStringLiteral("/tmp/второй.pdf"))});

    // The instruction link comes after the files; Enter opens the instructions.
    for (int i = 0; i < 4 && !focused().contains(QStringLiteral("OpenPromptsTree")); ++i) {
        const QString before = focused();
        QTest::keyClick(proxy, Qt::Key_Tab);
        WaitFor([&] { return focused() != before; }, 3000);
    }
    ASSERT_TRUE(focused().contains(QStringLiteral("OpenPromptsTree"))) << focused().toStdString();
    QTest::keyClick(proxy, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return instructionsAsked == 1; }));

    // The last stop: Tab leaves the page for a control of the dialog outside it.
    QTest::keyClick(proxy, Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] {
        QWidget* now = QApplication::focusWidget();
        return now && now->window() == dialog.get() && !dialog->Panel()->isAncestorOf(now);
    }));
}
