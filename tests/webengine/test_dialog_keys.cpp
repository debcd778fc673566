// The dialogs with a text box and a page by keyboard alone, the pages shown by the web engine: Escape cancels
// wherever the focus is, Ctrl+Tab leaves the text (Tab is text there), Tab leaves the page, and the dialog's OK is
// reached with no stop on the way that does nothing.
#include "windows/desktop_fixture.h"

#include "compose/dlg_query.h"
#include "compose/dlg_tree_chats.h"
#include "compose/dlg_tree_collections.h"
#include "compose/html_ctrl.h"
#include "compose/marker_edit.h"
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "support/wait_for.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

#include <functional>
#include <memory>

namespace {

// The program's dialogs over the throw-away profile of the desktop tests, their pages in the web engine.
class DialogKeys : public DesktopDialogs {
protected:
    // A dialog of the table: how it is made, the widget the user types in, the page (or the other pane) and OK.
    struct Made {
        std::unique_ptr<QDialog> dialog;
        QWidget* text = nullptr;
        QWidget* pane = nullptr;
        QAbstractButton* ok = nullptr;
    };

    Made Editor()
    {
        QueryEditorEnv env = QueryEnv();
        env.useWebEngine = true;
        auto dialog = std::make_unique<DlgQuery>(std::move(env));
        Made made;
        made.text = dialog->Editor();
        made.pane = dialog->Panel()->WebView();
        made.ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
        made.dialog = std::move(dialog);
        return made;
    }

    Made Chats()
    {
        ChatTreeEnv env;
        static_cast<CollectionEnv&>(env) = Collections();
        env.db = &db;
        env.useWebEngine = true;
        chatsModel.Load(dataPath + QStringLiteral("chats.dat"));
        auto dialog = std::make_unique<DlgTreeChats>(env, chatsModel, 0);
        Made made;
        made.text = dialog->findChild<QTreeWidget*>();
        made.pane = dialog->findChild<HtmlCtrl*>()->WebView();
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("Выбрать"))
                made.ok = b;
        }
        made.dialog = std::move(dialog);
        return made;
    }

    Made Templates()
    {
        auto dialog = std::make_unique<DlgTreeQueries>(Collections(), CollectionChoose);
        Made made;
        made.text = dialog->findChild<CMyRichEditCtrl*>();
        made.pane = dialog->findChild<QTreeWidget*>();
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("OK") || b->text() == QStringLiteral("Вставить"))
                made.ok = b;
        }
        made.dialog = std::move(dialog);
        return made;
    }

    static void Show(Made& made)
    {
        made.dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(made.dialog.get()));
        made.dialog->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == made.dialog.get(); }));
    }

    // Puts the focus into the widget as a click would; a web view's page takes it through its focus proxy.
    static QWidget* FocusInto(QWidget* widget)
    {
        if (auto* web = qobject_cast<QWebEngineView*>(widget)) {
            EXPECT_TRUE(WaitFor([web] { return web->focusProxy() != nullptr; }));
            widget = web->focusProxy() ? web->focusProxy() : widget;
        }
        widget->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(WaitFor([widget] { return QApplication::focusWidget() == widget; }));
        return QApplication::focusWidget();
    }
};

} // namespace

TEST_F(DialogKeys, EscapeCancelsAndTabsReachOkFromTheTextAndFromThePane)
{
    const std::pair<const char*, std::function<Made()>> dialogs[] = {
        {"request editor", [this] { return Editor(); }},
        {"Чаты", [this] { return Chats(); }},
        {"collections", [this] { return Templates(); }},
    };
    for (const auto& [name, make] : dialogs) {
        for (const bool inPane : {false, true}) {
            SCOPED_TRACE(std::string(name) + (inPane ? ", focus in the pane" : ", focus in the text"));
            // Escape cancels.
            {
                Made made = make();
                ASSERT_NE(made.ok, nullptr);
                Show(made);
                QWidget* focus = FocusInto(inPane ? made.pane : made.text);
                QTest::keyClick(focus, Qt::Key_Escape);
                EXPECT_TRUE(WaitFor([&] { return !made.dialog->isVisible(); }, 5000));
                EXPECT_EQ(made.dialog->result(), QDialog::Rejected);
            }
            // Ctrl+Tab from the text, Tab from the pane, then Tab: OK comes; a stop in a page on the way is one of
            // its controls, never the page alone.
            Made made = make();
            Show(made);
            // Where the focus is: the widget, and in a page the element (empty for the page alone).
            const auto where = [] {
                QWidget* now = QApplication::focusWidget();
                auto* web = now && now->parentWidget() ? qobject_cast<QWebEngineView*>(now->parentWidget()) : nullptr;
                const QString element
                    = web ? EvalIn(web->page(), QStringLiteral("(function () { var e = document.activeElement;"
                                                               " return e && e !== document.body && (e.hasAttribute("
                                                               "'onclick') || e.matches('a[href]')) ?"
                                                               " e.outerHTML.slice(0, 200) : ''; })()"))
                                .toString()
                          : QStringLiteral("-");
                return std::make_pair(now, element);
            };
            QWidget* focus = FocusInto(inPane ? made.pane : made.text);
            auto at = where();
            QTest::keyClick(focus, Qt::Key_Tab, inPane ? Qt::NoModifier : Qt::ControlModifier);
            int stops = 1;
            for (; stops < 16; ++stops) {
                const auto before = at;
                // A page takes its keys in turn with the engine: the focus moves a moment later; a widget moves it
                // (or keeps it) before the key is back.
                const bool fromPage = before.first && before.first->parentWidget()
                                      && qobject_cast<QWebEngineView*>(before.first->parentWidget());
                if (fromPage) {
                    ASSERT_TRUE(WaitFor([&] { return (at = where()) != before; }, 5000)) << "Tab did not move";
                } else {
                    at = where();
                }
                ASSERT_NE(at.first, nullptr);
                // The page takes the focus first, then gives it to its first control.
                EXPECT_TRUE(!at.second.isEmpty() || WaitFor([&] { return !(at = where()).second.isEmpty(); }, 5000))
                    << "a stop in a page that is none of its controls";
                if (at.first == made.ok)
                    break;
                // A text box takes Tab as text: Ctrl+Tab leaves it.
                QTest::keyClick(at.first, Qt::Key_Tab,
                                qobject_cast<CMyRichEditCtrl*>(at.first) ? Qt::ControlModifier : Qt::NoModifier);
            }
            EXPECT_EQ(QApplication::focusWidget(), made.ok) << "after " << stops << " stops";
            if (auto* typed = qobject_cast<CMyRichEditCtrl*>(made.text)) {
                EXPECT_FALSE(typed->toPlainText().contains(u'\t')) << "Ctrl+Tab typed a tab";
            }
            made.dialog->reject();
        }
    }
}

// In the request text Tab is text, as in every text box of the toolkit; Shift+Ctrl+Tab goes back out of it.
TEST_F(DialogKeys, TabIsTextInTheRequestAndCtrlShiftTabLeavesBackwards)
{
    Made made = Editor();
    Show(made);
    auto* editor = static_cast<CMyRichEditCtrl*>(made.text);
    FocusInto(editor);
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(editor->toPlainText().count(u'\t'), 1);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), editor);
    EXPECT_EQ(editor->toPlainText().count(u'\t'), 1);
    made.dialog->reject();
}
