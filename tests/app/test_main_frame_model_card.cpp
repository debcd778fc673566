/*
 * Checks what accepting a model card does. The app starts in chat mode 1 with two chosen models
 * and a models table holding row 7, and the modelParameters hook records the row it is shown and
 * returns accept. Cancelling leaves the settings and the query count as they were. Accepting
 * switches chat mode to 0, makes "maker/model-x" the only chosen model, and opens the query editor
 * only once queued events run.
 */
#include "app_fixture.h"

#include "app/main_frame.h"
#include "core/settings_positions.h"
#include "support/catalogue_fixtures.h"
#include "support/recording_commands.h"

TEST_F(AppFixture, AcceptedModelCardMakesThatModelTheOnlyChoiceOutsideChatsAndOpensTheEditor)
{
    ScriptedCommands* commands = nullptr;
    makeCommands = ScriptedCommands::Factory(commands);
    CVantorelApp& a = Start(false);
    // Counting only the queries lets the test see whether the editor was opened.
    commands->countQueriesOnly = true;
    SettingsTree& settings = *a.Context().settings;
    ASSERT_TRUE(settings.SetInt(pos::kChatMode, 1));
    ASSERT_TRUE(settings.SetText(pos::kChosenModels, QStringLiteral("a/one;b/two")));
    ASSERT_TRUE(FillModelsTable(a.Context().db.handle(), {CatalogueRecord(7, "maker/model-x")}));

    bool accept = false;
    std::int64_t shownRow = 0;
    commands->modelParameters = [&](std::int64_t row) {
        shownRow = row;
        return accept;
    };

    // Cancel changes nothing.
    a.Commands().ModelCard(nullptr, 7);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownRow, 7);
    EXPECT_EQ(settings.Int(pos::kChatMode), 1);
    EXPECT_EQ(settings.Text(pos::kChosenModels), QStringLiteral("a/one;b/two"));
    EXPECT_EQ(commands->queries, 0);

    accept = true;
    a.Commands().ModelCard(nullptr, 7);
    EXPECT_EQ(commands->queries, 0); // the editor opens after the card's page command returns
    QCoreApplication::processEvents();
    EXPECT_EQ(commands->queries, 1);
    EXPECT_EQ(settings.Int(pos::kChatMode), 0);
    EXPECT_EQ(settings.Text(pos::kChosenModels), QStringLiteral("maker/model-x"));
    EXPECT_EQ(GetChosenModels(&settings), QStringLiteral("maker/model-x"));
}
