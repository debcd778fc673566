/*
 * Tests the starter data copied in on first start. The app fixture is pointed at the build's seed
 * folder, and what the new profile shows is compared with the seed's JSON sources. Every source
 * card must appear on the examples page. The stored cards must point at items in the template and
 * instruction trees that carry the same texts. The help page's pictures must exist under the
 * assets folder. A second start must not copy the seed again over files the user has changed.
 */
#include "app_fixture.h"

#include "core/card_store.h"
#include "core/tree.h"
#include "support/read_file.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The starter data as the build laid it out beside the executable, and its text sources.
const QString kSeedDir = QStringLiteral(QUILLORA_TEST_SEED_DIR);
// Both paths come from macros set by the build.
const QString kSeedSource = QStringLiteral(QUILLORA_TEST_SEED_SOURCE);

// nlohmann's parse throws on malformed input, so a broken source fails the test at once.
nlohmann::json SourceJson(const char* name)
{
    const QByteArray bytes = ReadFile(kSeedSource + u'/' + QLatin1String(name));
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

// Counts item nodes in the whole subtree. Folders themselves add nothing.
int CountItems(const Tree::NodePtr& node)
{
    int n = node->IsItem() ? 1 : 0;
    for (const auto& child : node->children)
        n += CountItems(child);
    return n;
}

class StarterDataTest : public AppFixture {
protected:
    AppOptions SeededOptions() const
    {
        AppOptions options = Options();
        options.seedFolders = QStringList{kSeedDir};
        // Keeps the journal closed on start.
        options.openJournal = false;
        return options;
    }
    CVantorelApp& StartSeeded()
    {
        // Replaces any earlier app in the fixture. EXPECT rather than ASSERT lets this helper
        // return its reference even when start-up fails.
        app = std::make_unique<CVantorelApp>(SeededOptions());
        EXPECT_TRUE(app->InitInstance());
        return *app;
    }
};

TEST_F(StarterDataTest, FirstStartShowsTheStarterCardsCollectionsAndHelp)
{
    ASSERT_TRUE(QFileInfo(kSeedDir + QStringLiteral("/assets/assets.db")).isFile()) << kSeedDir.toStdString();
    CVantorelApp& first = StartSeeded();
    AppContext& ctx = first.Context();

    // Every card of the source is on the examples page.
    const QString examples = Sources().examplesPage(ctx);
    const auto cards = SourceJson("cards.json").at("cards");
    ASSERT_GE(cards.size(), 4u);
    for (const auto& card : cards) {
        const QString caption = QString::fromStdString(card.at("caption").get<std::string>());
        EXPECT_TRUE(examples.contains(QStringLiteral("<h3 class=\"caption\">") + caption + QStringLiteral("</h3>")))
            << caption.toStdString();
    }
    // Exactly one click handler per source card, so the page has no extra or doubled cards.
    EXPECT_EQ(examples.count(QStringLiteral("onclick=\"onCardClickSettings(event, ")), static_cast<int>(cards.size()));

    // Both collections hold items, and each card points at the template and instruction it carries.
    Tree templates, prompts;
    ASSERT_TRUE(templates.Load(ctx.folders.DataPath + QStringLiteral("queries.dat")));
    ASSERT_TRUE(prompts.Load(ctx.folders.DataPath + QStringLiteral("prompts.dat")));
    EXPECT_GE(CountItems(templates.root), 5);
    EXPECT_GE(CountItems(prompts.root), 4);
    CardStore store;
    ASSERT_TRUE(store.Open(ctx.folders.AssetsPath + QStringLiteral("/assets.db")));
    std::int64_t id = 0;
    int stored = 0;
    // NextId(id, id) moves the same variable on from the current id until it returns false.
    for (bool more = store.FirstId(id); more; more = store.NextId(id, id)) {
        FacadeCardData card;
        ASSERT_TRUE(store.Load(id, card));
        ++stored;
        const auto prompt = prompts.FindById(card.prompt_id);
        ASSERT_TRUE(prompt && prompt->IsItem()) << card.caption.toStdString();
        EXPECT_EQ(prompt->text, card.prompt);
        EXPECT_EQ(prompt->name, card.prompt_name);
        const auto query = templates.FindById(card.query_id);
        ASSERT_TRUE(query && query->IsItem()) << card.caption.toStdString();
        EXPECT_EQ(query->text, card.query);
        EXPECT_GT(card.pos, 0);
        EXPECT_FALSE(card.model.isEmpty());
    }
    EXPECT_EQ(stored, static_cast<int>(cards.size()));

    // The local help page, with its pictures in the assets folder.
    const QString help = Sources().helpPage(ctx, false);
    EXPECT_TRUE(help.contains(QStringLiteral("Помощь по программе Quillora")));
    // Captures the path after the assets host, so that each picture's file can be looked for under
    // AssetsPath.
    static const QRegularExpression picture(QStringLiteral("src=\"https://appassets/([^\"]+)\""));
    int pictures = 0;
    // The loop's increment counts the pictures, one per match.
    for (auto it = picture.globalMatch(help); it.hasNext(); ++pictures) {
        const QString relative = it.next().captured(1);
        EXPECT_TRUE(QFileInfo(ctx.folders.AssetsPath + u'/' + relative).isFile()) << relative.toStdString();
    }
    EXPECT_GE(pictures, 2);
    // The start must have left no messages for the user.
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(u'\n').toStdString();
}

TEST_F(StarterDataTest, SecondStartCopiesNothingOverTheUsersFiles)
{
    QString cardsFile;
    {
        CVantorelApp& first = StartSeeded();
        cardsFile = first.Context().folders.AssetsPath + QStringLiteral("/assets.db");
        CardStore store;
        ASSERT_TRUE(store.Open(cardsFile));
        std::int64_t id = 0;
        ASSERT_TRUE(store.FirstId(id));
        // Deleting a card makes assets.db differ from the seed, so a recopy would show.
        ASSERT_TRUE(store.Delete(id));
        // Ends the first app before the user's files are overwritten.
        app.reset();
    }
    const QStringList userFiles
        = {AppDir() + QStringLiteral("data/queries.dat"), AppDir() + QStringLiteral("data/prompts.dat"),
           AppDir() + QStringLiteral("data/help.html"), AppDir() + QStringLiteral("assets/img/help/card.svg")};
    for (const QString& file : userFiles)
        WriteFile(file, "user's own " + file.toUtf8());
    // The card store as it stands after the deletion. The second start must leave it byte for byte
    // the same.
    const QByteArray cards = ReadFile(cardsFile);

    StartSeeded();
    for (const QString& file : userFiles)
        EXPECT_EQ(ReadFile(file), "user's own " + file.toUtf8()) << file.toStdString();
    EXPECT_EQ(ReadFile(cardsFile), cards);
}

} // namespace
