/*
 * Checks that once Qt's own translations are loaded, a yes/no question and a text field's standard
 * context menu show Russian texts. A zero-delay timer inspects the modal box that AskYesNo opens,
 * records its caption and button texts, and clicks No so the call returns false. The menu's action
 * texts are then stripped down and checked for the absence of English words and the presence of
 * Russian ones.
 */
#include "desktop_fixture.h"

#include "platform/message_box.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

namespace {

// Keeps only the text before a tab (the shortcut) and drops '&' marks, so "&Paste\tCtrl+V" becomes
// "Paste"; separators are skipped.
QStringList ActionTexts(const QMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator())
            texts.append(action->text().section(u'\t', 0, 0).remove(u'&'));
    }
    return texts;
}

} // namespace

// Qt's stock texts come in Russian once the program has loaded Qt's own translations.
TEST(RussianStockTexts, QuestionButtonsAndTextFieldMenu)
{
    ASSERT_TRUE(LoadQtTranslations(QCoreApplication::instance()));

    QStringList buttons;
    QString caption;
    // Queued before the call because AskYesNo blocks in the box's own event loop, where this timer
    // fires.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        caption = box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            buttons.append(b->text().remove(u'&'));
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(AskYesNo(nullptr, QStringLiteral("Удалить шаблон запроса?")));
    // Sorted so the check does not depend on the order the style lays the buttons out in.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    EXPECT_EQ(caption, MessageCaption());

    QLineEdit edit(QStringLiteral("текст"));
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList texts = ActionTexts(*menu);
    for (const char* english : {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"}) {
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english;
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Вставить"))) << qPrintable(texts.join(u'|'));
    // Either spelling is accepted, with ё or with е.
    EXPECT_TRUE(texts.contains(QStringLiteral("Выделить всё")) || texts.contains(QStringLiteral("Выделить все")))
        << qPrintable(texts.join(u'|'));
}
