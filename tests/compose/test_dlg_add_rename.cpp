/*
 * Drives the add and rename dialogs directly, without exec(). Each test builds a dialog, sets its
 * radios, check box and name field as a user would, calls OnBnClickedOk and reads the public
 * result fields. The add dialog's texts follow the element kind. Its nesting argument decides
 * whether the nested check box may show while the folder radio is on. The rename dialog shows the
 * current name under a label chosen by folder and kind, and both dialogs return names exactly as
 * typed, blanks included.
 */
#include "compose/dlg_add_rename.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

TEST(DlgQueryAdd, TextsFollowTheKind)
{
    struct Case {
        int kind;
        const char* caption;
        const char* label;
        const char* radio;
    };
    // One row per kind gives the expected title, name label and radio text, and every kind opens
    // with the element radio checked and the nested box hidden.
    const Case cases[] = {
        {ElementKindTemplate, "Добавить шаблон запроса", "Название шаблона запроса", "Шаблон запроса"},
        {ElementKindChat, "Добавить чат", "Название чата", "Чат"},
        {ElementKindInstruction, "Добавить инструкцию", "Название инструкции", "Инструкция"},
        // Any other kind keeps the texts of the layout.
        {7, "Добавить элемент", "Название шаблона запроса", "Шаблон запроса"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DlgQueryAdd dialog(AddNestingElement, c.kind);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(dialog.NameBox()->title(), QString::fromUtf8(c.label));
        EXPECT_EQ(dialog.ElementRadio()->text(), QString::fromUtf8(c.radio));
        EXPECT_TRUE(dialog.ElementRadio()->isChecked());
        EXPECT_TRUE(dialog.NestedBox()->isHidden());
    }
}

TEST(DlgQueryAdd, FolderRadioRelabelsAndOffersNestingOnlyUnderAFolder)
{
    // Every nesting value is tried, and only AddNestingFolder lets the nested box appear, and only
    // while the folder radio is checked.
    for (int nesting : {AddNestingElement, AddNestingFolder, AddNestingNothing}) {
        SCOPED_TRACE(nesting);
        DlgQueryAdd dialog(nesting, ElementKindChat);
        dialog.FolderRadio()->click();
        EXPECT_EQ(dialog.NameBox()->title(), QStringLiteral("Название папки"));
        EXPECT_EQ(dialog.NestedBox()->isHidden(), nesting != AddNestingFolder);
        // Going back to the element radio restores the kind's label and radio text and hides the
        // box again.
        dialog.ElementRadio()->click();
        EXPECT_EQ(dialog.NameBox()->title(), QStringLiteral("Название чата"));
        EXPECT_EQ(dialog.ElementRadio()->text(), QStringLiteral("Чат"));
        EXPECT_TRUE(dialog.NestedBox()->isHidden());
    }
}

TEST(DlgQueryAdd, OkReturnsTheTypeAndTheNameAsTyped)
{
    struct Case {
        bool folder;
        bool nested;
        int expected;
    };
    // Each row maps radio and check box states to the type OnBnClickedOk stores; nesting is
    // AddNestingFolder so the box can be shown at all.
    const Case cases[] = {
        {false, false, ElementTypeElement},
        // The element radio wins whatever the hidden box still shows.
        {false, true, ElementTypeElement},
        {true, false, ElementTypeFolderNext},
        {true, true, ElementTypeFolderNested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.folder << c.nested);
        DlgQueryAdd dialog(AddNestingFolder, ElementKindTemplate);
        dialog.FolderRadio()->click();
        // The box is set while the folder radio is on, and keeps its state when the element radio
        // is clicked afterwards.
        dialog.NestedBox()->setChecked(c.nested);
        if (!c.folder)
            dialog.ElementRadio()->click();
        dialog.NameEdit()->setText(QStringLiteral("  имя  "));
        // OnBnClickedOk accepts the dialog itself, so result() can be read without running exec().
        dialog.OnBnClickedOk();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.elementType, c.expected);
        EXPECT_EQ(dialog.name, QStringLiteral("  имя  "));
    }
}

TEST(DlgQueryAdd, BlankNameIsReturnedUnchecked)
{
    DlgQueryAdd dialog(AddNestingNothing, ElementKindInstruction);
    // Three blanks are accepted and returned unchanged, so refusing a blank name is left to the
    // caller.
    dialog.NameEdit()->setText(QStringLiteral("   "));
    dialog.OnBnClickedOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.name, QStringLiteral("   "));
}

TEST(DlgQueryAdd, CannotBeMadeSmallerThanItOpened)
{
    DlgQueryAdd dialog(AddNestingNothing, ElementKindTemplate);
    // The size before show() is the size the dialog opens with, and halving it must be refused by
    // a minimum of that size.
    const QSize opened = dialog.size();
    dialog.show();
    dialog.resize(opened.width() / 2, opened.height() / 2);
    EXPECT_GE(dialog.width(), opened.width());
    EXPECT_GE(dialog.height(), opened.height());
    // Widening stretches the name field and keeps the buttons at the right edge.
    const int editWidth = dialog.NameEdit()->width();
    dialog.resize(opened.width() + 100, opened.height());
    // The whole extra 100 pixels go to the name field.
    EXPECT_EQ(dialog.NameEdit()->width(), editWidth + 100);
}

TEST(DlgQueryEdit, LabelAndCurrentName)
{
    struct Case {
        bool folder;
        int kind;
        const char* label;
    };
    const Case cases[] = {
        {true, ElementKindTemplate, "Название папки"},
        {false, ElementKindTemplate, "Название шаблона запроса"},
        {false, ElementKindInstruction, "Название инструкции"},
        {false, ElementKindChat, "Название чата"},
    };
    for (const Case& c : cases) {
        // The first argument tells whether the item is a folder, and a folder gets the folder
        // label whatever the kind.
        DlgQueryEdit dialog(c.folder, QStringLiteral("Старое"), c.kind);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Изменить название"));
        EXPECT_EQ(dialog.NameBox()->title(), QString::fromUtf8(c.label));
        EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("Старое"));
    }
}

TEST(DlgQueryEdit, OkReturnsTheTypedName)
{
    DlgQueryEdit dialog(false, QStringLiteral("Старое"), ElementKindTemplate);
    dialog.NameEdit()->setText(QStringLiteral(" Новое "));
    dialog.OnBnClickedOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The typed name comes back with its blanks, as in the add dialog.
    EXPECT_EQ(dialog.name, QStringLiteral(" Новое "));
}
