/*
 * Tests DlgPageSetup, which shows the paper size, orientation and margins stored for one document
 * kind and writes them back on OK. StorePage and Page address the kind's page node as section kind
 * + 1, group 0. In that node long1 and long2 are width and height, and int1 to int4 are top,
 * bottom, left and right. The tests cover how stored or typed values are corrected and how typed
 * sizes pick a paper and orientation. They also cover which kinds, or a null store, write nothing.
 */
#include "dialogs/dlg_page_setup.h"

#include "core/settings_tree.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>

#include <memory>

// Each test gets its own settings file in a temporary directory, reset to defaults before use.
class DlgPageSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings, 1700000000);
    }

    void StorePage(int kind, int w, int h, int top, int bottom, int left, int right)
    {
        // Kind 4 gives the prefix "s5.g0."; because of the + 1, kind k lives in section k + 1.
        const std::string g = "s" + std::to_string(kind + 1) + ".g0.";
        settings->SetInt(g + "long1", w);
        settings->SetInt(g + "long2", h);
        settings->SetInt(g + "int1", top);
        settings->SetInt(g + "int2", bottom);
        settings->SetInt(g + "int3", left);
        settings->SetInt(g + "int4", right);
    }

    // Dereferences the node without a check, so the default reset must have created group 0 for
    // that section.
    SettingsNode Page(int kind) { return *settings->Node("s" + std::to_string(kind + 1) + ".g0"); }

    QTemporaryDir dir;
    std::unique_ptr<SettingsTree> settings;
};

TEST_F(DlgPageSetupTest, OpensWithTheStoredPage)
{
    // 297 × 210 is A4 turned sideways: the paper list matches either orientation, and a width
    // greater than the height ticks landscape.
    StorePage(4, 297, 210, 12, 14, 20, 21);
    DlgPageSetup dlg(settings.get(), 4);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Параметры страницы"));
    EXPECT_EQ(dlg.paper->currentText(), QStringLiteral(" A4 (210x297mm)"));
    EXPECT_TRUE(dlg.landscape->isChecked());
    EXPECT_FALSE(dlg.portrait->isChecked());
    EXPECT_EQ(dlg.width->text(), QStringLiteral("297"));
    EXPECT_EQ(dlg.height->text(), QStringLiteral("210"));
    EXPECT_EQ(dlg.top->text(), QStringLiteral("12"));
    EXPECT_EQ(dlg.bottom->text(), QStringLiteral("14"));
    EXPECT_EQ(dlg.left->text(), QStringLiteral("20"));
    EXPECT_EQ(dlg.right->text(), QStringLiteral("21"));
}

TEST_F(DlgPageSetupTest, DisplayCorrectsUnusableStoredValues)
{
    // A too-small or zero size and a zero or negative top or bottom margin are shown as defaults,
    // while left and right replace only zero.
    StorePage(1, 5, 0, 0, -3, 0, -4);
    DlgPageSetup dlg(settings.get(), 1);
    EXPECT_EQ(dlg.width->text(), QStringLiteral("210"));
    EXPECT_EQ(dlg.height->text(), QStringLiteral("297"));
    EXPECT_EQ(dlg.top->text(), QStringLiteral("19"));
    EXPECT_EQ(dlg.bottom->text(), QStringLiteral("19"));
    EXPECT_EQ(dlg.left->text(), QStringLiteral("19"));
    EXPECT_EQ(dlg.right->text(), QStringLiteral("-4")); // only 0 is replaced at the sides
    // The corrected 210 × 297 is upright, so portrait is ticked.
    EXPECT_TRUE(dlg.portrait->isChecked());
}

TEST_F(DlgPageSetupTest, TypedSizesSelectPaperAndOrientation)
{
    // One dialog runs all the cases in turn, so each check also shows that the previous case's
    // state is overwritten.
    DlgPageSetup dlg(settings.get(), 2);
    const struct {
        const char* w;
        const char* h;
        const char* paper;
        bool landscape;
    } cases[] = {
        {"200", "100", " User Defined", true},
        {"145", "210", " A5 (145x210mm)", false},
        {"420", "297", " A3 (297x420mm)", true},
        {"216", "216", " User Defined", true}, // equal sides count as landscape
        {"140", "216", " SemiLetter (5.5x11')", false},
    };
    // Each edit of width or height re-matches the paper list and resets the orientation, and
    // exactly one of the two radio buttons stays ticked.
    for (const auto& c : cases) {
        dlg.width->setText(QString::fromLatin1(c.w));
        dlg.height->setText(QString::fromLatin1(c.h));
        EXPECT_EQ(dlg.paper->currentText(), QString::fromLatin1(c.paper)) << c.w << "x" << c.h;
        EXPECT_EQ(dlg.landscape->isChecked(), c.landscape) << c.w << "x" << c.h;
        EXPECT_NE(dlg.portrait->isChecked(), dlg.landscape->isChecked());
    }
    // A zero side selects " User Defined" and leaves the orientation as it was.
    dlg.width->setText(QStringLiteral("145"));
    dlg.height->setText(QStringLiteral("210"));
    ASSERT_TRUE(dlg.portrait->isChecked());
    // "0" and "abc" both give no usable width, so the paper falls back to index 0 and the
    // orientation keeps its last value.
    dlg.width->setText(QStringLiteral("0"));
    EXPECT_EQ(dlg.paper->currentIndex(), 0);
    EXPECT_TRUE(dlg.portrait->isChecked());
    dlg.width->setText(QStringLiteral("abc"));
    EXPECT_EQ(dlg.paper->currentIndex(), 0);
    EXPECT_TRUE(dlg.portrait->isChecked());
}

TEST_F(DlgPageSetupTest, OrientationButtonsSwapTheSides)
{
    StorePage(1, 297, 210, 10, 10, 19, 19);
    DlgPageSetup dlg(settings.get(), 1);
    // Clicking portrait on a landscape page swaps width and height, and the re-matched paper is A4
    // again.
    dlg.portrait->click();
    EXPECT_EQ(dlg.width->text(), QStringLiteral("210"));
    EXPECT_EQ(dlg.height->text(), QStringLiteral("297"));
    EXPECT_TRUE(dlg.portrait->isChecked());
    EXPECT_EQ(dlg.paper->currentText(), QStringLiteral(" A4 (210x297mm)"));
    dlg.portrait->click(); // already upright: nothing to swap
    EXPECT_EQ(dlg.width->text(), QStringLiteral("210"));
    dlg.landscape->click();
    EXPECT_EQ(dlg.width->text(), QStringLiteral("297"));
    EXPECT_EQ(dlg.height->text(), QStringLiteral("210"));
    EXPECT_TRUE(dlg.landscape->isChecked());
}

TEST_F(DlgPageSetupTest, PickedPaperFollowsTheStoredOrientation)
{
    StorePage(5, 297, 210, 10, 10, 19, 19);
    DlgPageSetup landscape(settings.get(), 5);
    // activated is emitted only by user choice, so the test sets the index and emits the signal
    // itself. The picked paper's sides are laid out for the page's current landscape orientation:
    // 279 wide and 216 high.
    landscape.paper->setCurrentIndex(2);
    emit landscape.paper->activated(2);
    EXPECT_EQ(landscape.width->text(), QStringLiteral("279"));
    EXPECT_EQ(landscape.height->text(), QStringLiteral("216"));
    EXPECT_TRUE(landscape.landscape->isChecked());
    EXPECT_EQ(landscape.paper->currentIndex(), 2);

    DlgPageSetup upright(settings.get(), 6);
    // Kind 6 keeps its default upright page, so picking index 9 (A5) gives 145 × 210 with the
    // short side as the width.
    emit upright.paper->activated(9);
    EXPECT_EQ(upright.width->text(), QStringLiteral("145"));
    EXPECT_EQ(upright.height->text(), QStringLiteral("210"));
    EXPECT_TRUE(upright.portrait->isChecked());

    emit upright.paper->activated(0); // " User Defined" changes nothing
    EXPECT_EQ(upright.width->text(), QStringLiteral("145"));
}

TEST_F(DlgPageSetupTest, OkStoresCorrectedValuesForTheKind)
{
    DlgPageSetup dlg(settings.get(), 3);
    // Every field holds a bad value except left: empty width, tiny height, zero top, negative
    // bottom and a non-numeric right.
    dlg.width->setText(QString());
    dlg.height->setText(QStringLiteral("5"));
    dlg.top->setText(QStringLiteral("0"));
    dlg.bottom->setText(QStringLiteral("-5"));
    dlg.left->setText(QStringLiteral("25"));
    dlg.right->setText(QStringLiteral("x"));
    dlg.accept();
    const SettingsNode page = Page(3);
    // Saving applies the display corrections: 210 × 297 and 19 for each bad margin, while the
    // valid left of 25 is kept. Unlike on display, the right margin "x" is replaced too.
    EXPECT_EQ(page.long1, 210);
    EXPECT_EQ(page.long2, 297);
    EXPECT_EQ(page.int1, 19);
    EXPECT_EQ(page.int2, 19);
    EXPECT_EQ(page.int3, 25);
    EXPECT_EQ(page.int4, 19);

    DlgPageSetup second(settings.get(), 3);
    // A valid custom size, 250 × 353, is stored unchanged on the second pass.
    second.width->setText(QStringLiteral("250"));
    second.height->setText(QStringLiteral("353"));
    second.accept();
    EXPECT_EQ(Page(3).long1, 250);
    EXPECT_EQ(Page(3).long2, 353);
}

TEST_F(DlgPageSetupTest, CancelAndTheExamplesPageStoreNothing)
{
    // Page returns a copy, so "before" survives the dialog's edits for the comparison.
    const SettingsNode before = Page(1);
    {
        DlgPageSetup dlg(settings.get(), 1);
        dlg.width->setText(QStringLiteral("100"));
        dlg.reject();
    }
    EXPECT_EQ(Page(1), before);

    // Snapshots the first group of all eight sections, using an empty node where a section has no
    // groups, to prove that kind 0 touches none of them.
    std::array<SettingsNode, 8> pages;
    for (int s = 0; s < 8; ++s)
        pages[s] = settings->sections[s].groups.empty() ? SettingsNode{} : settings->sections[s].groups[0].node;
    DlgPageSetup examples(settings.get(), 0);
    // Kind 0 shows fixed example values: 210 × 297 with margins 10, 8, 19 and 19.
    EXPECT_EQ(examples.width->text(), QStringLiteral("210"));
    EXPECT_EQ(examples.height->text(), QStringLiteral("297"));
    EXPECT_EQ(examples.top->text(), QStringLiteral("10"));
    EXPECT_EQ(examples.bottom->text(), QStringLiteral("8"));
    EXPECT_EQ(examples.left->text(), QStringLiteral("19"));
    EXPECT_EQ(examples.right->text(), QStringLiteral("19"));
    examples.width->setText(QStringLiteral("300"));
    examples.accept();
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(settings->sections[s].groups.empty() ? SettingsNode{} : settings->sections[s].groups[0].node,
                  pages[s])
            << s;

    // Without a store the dialog still builds with fallback margins (bottom 10 here), and accept
    // must not try to write.
    DlgPageSetup noStore(nullptr, 2);
    EXPECT_EQ(noStore.bottom->text(), QStringLiteral("10"));
    noStore.accept();
}
