#include "app_fixture.h"

#include "app/frame_commands.h"
#include "app/main_frame.h"
#include "support/catalogue_fixtures.h"

class ModelCardTest : public AppFixture {
protected:
    void TearDown() override
    {
        SetShellCommandHandler(ShellCommand::Query, {});
        SetModelCardDialog({});
        AppFixture::TearDown();
    }
};

TEST_F(ModelCardTest, AcceptedModelCardMakesThatModelTheOnlyChoiceOutsideChatsAndOpensTheEditor)
{
    CVantorelApp& a = Start(false);
    auto* frame = dynamic_cast<CMainFrame*>(a.Host());
    ASSERT_NE(frame, nullptr);
    SettingsTree& settings = *a.Context().settings;
    ASSERT_TRUE(settings.SetInt("s1.g0.word1", 1));
    ASSERT_TRUE(settings.SetText("s1.g0.p1.leaf.text1", QStringLiteral("a/one;b/two")));
    ASSERT_TRUE(FillModelsTable(a.Context().db.handle(), {CatalogueRecord(7, "maker/model-x")}));

    int queries = 0;
    SetShellCommandHandler(ShellCommand::Query, [&queries](const ShellCommandArgs&) { ++queries; });
    bool accept = false;
    std::int64_t shownRow = 0;
    SetModelCardDialog([&](std::int64_t row) {
        shownRow = row;
        return accept;
    });

    // Cancel changes nothing.
    RunShellCommand(ShellCommand::ModelCard, ShellCommandArgs{nullptr, 7, {}});
    QCoreApplication::processEvents();
    EXPECT_EQ(shownRow, 7);
    EXPECT_EQ(settings.Int("s1.g0.word1"), 1);
    EXPECT_EQ(settings.Text("s1.g0.p1.leaf.text1"), QStringLiteral("a/one;b/two"));
    EXPECT_EQ(queries, 0);

    accept = true;
    RunShellCommand(ShellCommand::ModelCard, ShellCommandArgs{nullptr, 7, {}});
    EXPECT_EQ(queries, 0); // the editor opens after the card's message returns
    QCoreApplication::processEvents();
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(settings.Int("s1.g0.word1"), 0);
    EXPECT_EQ(settings.Text("s1.g0.p1.leaf.text1"), QStringLiteral("maker/model-x"));
    EXPECT_EQ(GetChosenModels(&settings), QStringLiteral("maker/model-x"));

    // Without the dialog the user is told it is not there yet.
    SetModelCardDialog({});
    frame->ShowModelCard(7);
    ASSERT_FALSE(notes.messages().isEmpty());
    EXPECT_EQ(notes.messages().last(), NotYetMessage(ShellCommand::ModelCard));
}

