// Rows, header and price cells of the model catalogue page, the settings it reads, and a chat's model card.
#include "render/models_page.h"

#include "core/database.h"
#include "core/db_connection.h"
#include "core/model_entry.h"
#include "core/models_table.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "support/captured_notifier.h"
#include "support/catalogue_fixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using nlohmann::json;

namespace {

// The same per-test temporary database as in the page tests. RowHtml and HeaderRowHtml are called
// with entries built in the test, so these tests need no catalogue rows.
class ModelsPageRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(db_.Open(dir_.filePath(QStringLiteral("quillora.db"))));
    }

    // Fields not set here keep the ModelsPageSettings defaults.
    static ModelsPageSettings AllColumns()
    {
        ModelsPageSettings s;
        s.showLogo = s.showDescription = s.showDate = s.showContext = s.showMaxOutput = true;
        s.showPrice = s.showInput = s.showOutput = true;
        return s;
    }

    QTemporaryDir dir_;
    Database db_;
};

TEST_F(ModelsPageRows, WebViewRowWithEveryColumn)
{
    ModelsPage page(db_, AllColumns(), true);
    // The logo file name comes from the part of the model code before the slash. The name is
    // HTML-escaped, and the created time is shown as dd.MM.yyyy. The two prices are joined by
    // `<br>` with seven decimals each. The tick cell stops event propagation, so toggling the tick
    // does not also open the model card.
    const QString row = page.RowHtml({.id = 42,
                                      .model = "anthropic/claude-3.5-sonnet",
                                      .included = 1,
                                      .name = "Claude <b>3.5</b>",
                                      .prename = "Anthropic",
                                      .created = 1718884800,
                                      .description_ru = "Описание модели",
                                      .context = 200000,
                                      .max_output = 8192,
                                      .input_price = 0.0003,
                                      .output_price = 0.0015,
                                      .input_modalities = "text,image",
                                      .output_modalities = "text"});
    const QString expected
        = QStringLiteral("<tr style='cursor:pointer;' onclick=\"window.chrome.webview.postMessage({command: "
                         "'OpenModelCard', id: 42})\">\n"
                         "<td id=\"42\" style=\"cursor:pointer; text-align:center; width:30px;font-size:12pt;"
                         "color:green;padding: 10px; \" data-tick=\"&#10003;\" onclick=\"(function(el){   const "
                         "isChecked = el.innerText === "
                         "'';   el.innerHTML = isChecked ? '&#10003;' : '';   window.chrome.webview.postMessage("
                         "{command: 'ChangeCheckOnModel', id: 42, state: isChecked}); })(this); "
                         "event.stopPropagation();\"><font color=green>&#10003;</font></td>"
                         "<td><div style=\"text-align:center;margin:0;padding:0;\"><img "
                         " src=\"https://appassets/img/models/anthropic.png\" width=\"24px\" /></div>"
                         "<div style='text-align:center;margin:0;padding:0;align:center;color:#050608; "
                         "font-weight:600;'>Anthropic: Claude &lt;b&gt;3.5&lt;/b&gt;</div></td>\n"
                         "<td style='padding-left:16px;'>Описание модели</td>\n"
                         "<td align='center'>20.06.2024</td>\n"
                         "<td align='right'>200000</td>\n"
                         "<td align='right'>8192</td>\n"
                         "<td align='center'>text,image</td>\n"
                         "<td align='center'>text</td>\n"
                         "<td align='right'>0.0003000<br>0.0015000</td>\n"
                         "</tr>\n");
    EXPECT_EQ(row, expected);
}

TEST_F(ModelsPageRows, LightViewRowCallsWindowExternalAndHasNoLogo)
{
    ModelsPage page(db_, AllColumns(), false);
    // Even with showLogo on, the light-view row has no image. The tick cell id gets the "fav_"
    // prefix, and the handler stops the event both through cancelBubble and, when it exists,
    // stopPropagation. With included 0, the font tag is empty.
    const QString row = page.RowHtmlExternal({.id = 7,
                                              .included = 0,
                                              .name = "R1",
                                              .prename = "DeepSeek",
                                              .created = 1737374400,
                                              .context = 64000,
                                              .max_output = 48000,
                                              .input_price = 0.000055,
                                              .output_price = 0.000219,
                                              .input_modalities = "text",
                                              .output_modalities = "text"});
    EXPECT_TRUE(row.startsWith(QStringLiteral(
        "<tr style='cursor:pointer;' onclick=\"window.external.OpenModelCard(7)\">\n"
        "<td id=\"fav_7\" style='cursor:pointer; text-align:center; width:30px; font-size:12pt; color:green; "
        "padding:10px;' onclick=\"(function(el){   var isChecked = el.innerText === '';   el.innerHTML = isChecked ? "
        "'&#10003;' : '';   window.external.ChangeCheckOnModel(7); })(this); event.cancelBubble=true; "
        "if(event.stopPropagation) event.stopPropagation();\"><font color='green'></font></td>\n"
        "<td>DeepSeek: <span style='color:#050608; font-weight:600;'>R1</span></td>\n")))
        << row.toStdString();
    EXPECT_FALSE(row.contains(QStringLiteral("<img")));
    EXPECT_FALSE(row.contains(QStringLiteral("chrome.webview")));
}

TEST_F(ModelsPageRows, ModelCellWithoutLogoAndOptionalColumnsFollowTheFlags)
{
    ModelsPageSettings s;
    s.showContext = true;
    ModelsPage page(db_, s, true);
    // Only the context column is on, so the row holds the tick, the model name and the context.
    // Without the logo flag, the model cell shows the name in bold without the prename.
    const QString row = page.RowHtml({.id = 3,
                                      .model = "x/y",
                                      .included = 0,
                                      .name = "Name",
                                      .prename = "Pre",
                                      .description_ru = "desc",
                                      .context = 4096,
                                      .max_output = 1,
                                      .input_price = 0.1,
                                      .output_price = 0.2,
                                      .input_modalities = "text",
                                      .output_modalities = "text"});
    EXPECT_TRUE(row.contains(QStringLiteral("</td><td><span style='font-weight:600;'>Name</span></td>\n"
                                            "<td align='right'>4096</td>\n</tr>\n")))
        << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("<font color=green></font>")));
    EXPECT_FALSE(row.contains(QStringLiteral("Pre")));

    // The header always opens with the star column above the ticks, then one caption for each
    // column that is switched on.
    EXPECT_EQ(page.HeaderRowHtml(),
              QStringLiteral("<tr style='background-color:#f3f2f1;'>\n"
                             "<th style='padding:12px; border-bottom:2px solid #911830; text-align:center;'>&#9734;"
                             "</th>\n<th style='padding:8px; border-bottom:2px solid #911830;'>Модель</th>\n"
                             "<th style='padding:8px; border-bottom:2px solid #911830;'>Ёмкость</th>\n</tr>\n"));
    ModelsPage all(db_, AllColumns(), true);
    const QString header = all.HeaderRowHtml();
    QStringList order;
    for (const char* caption : {"Модель", "Описание", "Дата", "Ёмкость", "Макс.вывод", "Вход", "Выход", "Стоимость"})
        order << QString::fromUtf8(caption);
    qsizetype at = 0;
    for (const QString& caption : order) {
        // Each search starts where the previous caption was found, so every caption must come
        // after the one before it. With `at` at 0, the first caption cannot sit at the very start
        // of the header.
        const qsizetype next = header.indexOf(QStringLiteral(">") + caption + QStringLiteral("</th>"), at);
        EXPECT_GT(next, at) << caption.toStdString();
        at = next;
    }
}

TEST_F(ModelsPageRows, PriceCell)
{
    ModelsPageSettings s;
    s.showPrice = true;
    ModelsPage page(db_, s, true);
    auto price = [&page](double in, double out) {
        const QString row = page.RowHtml(
            {.id = 1, .model = "a/b", .included = 1, .name = "n", .input_price = in, .output_price = out});
        const qsizetype start = row.lastIndexOf(QStringLiteral("<td align='right'>"));
        // The price is the last right-aligned cell in this row. 18 is the length of `<td
        // align='right'>`, so the slice is the text between that tag and the next `</td>`.
        return row.mid(start + 18, row.indexOf(QStringLiteral("</td>"), start) - start - 18);
    };
    // Only both prices at zero give "бесплатно". A zero input with a positive output is printed as
    // numbers.
    EXPECT_EQ(price(0, 0), QStringLiteral("бесплатно"));
    EXPECT_EQ(price(-1, 0.5), QStringLiteral("неизвестно"));
    // Any negative price, however small, gives "неизвестно".
    EXPECT_EQ(price(0.5, -0.0000001), QStringLiteral("неизвестно"));
    EXPECT_EQ(price(0, 0.00004), QStringLiteral("0.0000000<br>0.0000400"));
    EXPECT_EQ(price(1.25, 12.5), QStringLiteral("1.2500000<br>12.5000000"));
}

TEST(ModelsPageSettingsRead, DefaultsAndShortStores)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsTree store(dir.filePath(QStringLiteral("params.dat")));
    // The defaults sort descending by date and show logo, description and price, while date and
    // input stay hidden.
    ResetSettingsToDefaults(store, 1741338000);
    ModelsPageSettings s = ModelsPageSettings::Read(&store);
    EXPECT_EQ(s.sortKey, 0);
    EXPECT_EQ(s.sortDirection, 1);
    EXPECT_TRUE(s.showLogo);
    EXPECT_TRUE(s.showDescription);
    EXPECT_TRUE(s.showPrice);
    EXPECT_FALSE(s.showDate);
    EXPECT_FALSE(s.showInput);

    ASSERT_TRUE(store.SetInt(pos::kModelSortKey, 3));
    ASSERT_TRUE(store.SetInt(pos::kModelGrouping, 2));
    ASSERT_TRUE(store.SetInt(pos::kModelSearchOn, 1));
    ASSERT_TRUE(store.SetText(pos::kModelSearchText, QStringLiteral("gpt")));
    ASSERT_TRUE(store.SetInt(pos::kModelContextUpperOn, 1));
    ASSERT_TRUE(store.SetInt(pos::kModelContextUpper, 64000));
    ASSERT_TRUE(store.SetInt(pos::kModelPriceLower, 3000000000LL)); // stored in an i32, read back unsigned
    s = ModelsPageSettings::Read(&store);
    EXPECT_EQ(s.sortKey, 3);
    EXPECT_EQ(s.grouping, 2);
    EXPECT_EQ(s.searchOn, 1);
    EXPECT_EQ(s.searchText, QStringLiteral("gpt"));
    EXPECT_EQ(s.contextUpperOn, 1);
    EXPECT_EQ(s.contextUpper, 64000u);
    EXPECT_EQ(s.priceLower, 3000000000u);

    // Group 1 with fewer than 8 pairs: every flag and bound off, the section's own values still read.
    store.sections[5].groups[1].pairs.resize(7);
    s = ModelsPageSettings::Read(&store);
    EXPECT_EQ(s.sortKey, 3);
    EXPECT_FALSE(s.showLogo);
    EXPECT_EQ(s.searchOn, 0);
    EXPECT_TRUE(s.searchText.isEmpty());

    // Without a store, every field keeps its zero or false value. That differs from the stored
    // defaults, for example in sortDirection.
    s = ModelsPageSettings::Read(nullptr);
    EXPECT_EQ(s.sortDirection, 0);
    EXPECT_FALSE(s.showPrice);
}

// One chat holds three model nodes: one found in the catalogue, one whose label has no prename
// prefix, and one whose code has no catalogue row.
class ModelCard : public ModelsPageRows {
protected:
    void SetUp() override
    {
        ModelsPageRows::SetUp();
        std::vector<json> records = SampleCatalogueRecords();
        ASSERT_TRUE(FillModelsTable(db_.handle(), records));
        chat_ = tree_.AddChat(1, QStringLiteral("Мой чат"), {}, {});
        gpt_ = tree_.AddModelNode(chat_, QStringLiteral("openai/gpt-4o"), 0, {}, {});
        tiny_ = tree_.AddModelNode(chat_, QStringLiteral("acme/tiny-free"), 0, {}, {});
        gone_ = tree_.AddModelNode(chat_, QStringLiteral("left/the-catalogue"), 0, {}, {});
        // The last node is checked for a positive id before any test uses the tree.
        ASSERT_GT(gone_, 0);
    }

    TreeChats tree_;
    std::int32_t chat_ = 0, gpt_ = 0, tiny_ = 0, gone_ = 0;
};

TEST_F(ModelCard, ShowsTheModelAndTheChatAndFillsTheEntry)
{
    ModelEntry entry;
    // The card writes the entry from the catalogue row and the node: id, code, name, prename and
    // provider, along with the tokens, temperature and top_p values checked below.
    const QString card = ModelInfoCard(tree_, chat_, gpt_, entry, db_);
    EXPECT_TRUE(card.contains(QStringLiteral("<sup>Модель ИИ</sup></span><br>OpenAI: GPT-4o</td>")))
        << card.toStdString();
    EXPECT_TRUE(card.contains(QStringLiteral("<sup>в чате</sup></span><br>Мой чат</td>")));
    EXPECT_TRUE(card.endsWith(QStringLiteral("<br><br>")));
    EXPECT_EQ(entry.id, 101);
    EXPECT_EQ(entry.model, QStringLiteral("openai/gpt-4o"));
    EXPECT_EQ(entry.name, QStringLiteral("GPT-4o"));
    EXPECT_EQ(entry.prename, QStringLiteral("OpenAI"));
    EXPECT_EQ(entry.provider, QStringLiteral("openai"));
    EXPECT_EQ(entry.tokens, 1024);
    EXPECT_FLOAT_EQ(entry.temperature, 0.5f);
    EXPECT_FLOAT_EQ(entry.top_p, 0.95f);
    EXPECT_DOUBLE_EQ(entry.outputPrice, static_cast<double>(0.001f)); // rounded to single precision
}

TEST_F(ModelCard, LabelsWithoutPrenameOrRow)
{
    ModelEntry entry;
    // Without a prename, the label is the name alone.
    EXPECT_TRUE(ModelInfoCard(tree_, chat_, tiny_, entry, db_).contains(QStringLiteral("<br>Tiny Free</td>")));
    ModelEntry missing;
    // With no catalogue row, the card falls back to the model code. The entry keeps id 0 and an
    // empty name.
    const QString card = ModelInfoCard(tree_, chat_, gone_, missing, db_);
    EXPECT_TRUE(card.contains(QStringLiteral("<br>left/the-catalogue</td>"))) << card.toStdString();
    EXPECT_EQ(missing.id, 0);
    EXPECT_TRUE(missing.name.isEmpty());
}

TEST_F(ModelCard, NotFoundWithoutAModelNode)
{
    const QString notFound = QStringLiteral(
        "<div style=\"font-family:Segoe UI, sans-serif;font-size:13pt;\">Информация о модели ИИ не найдена</div>");
    ModelEntry entry;
    // Once the node is removed, the same id no longer resolves, and the card is the single
    // not-found div.
    ASSERT_TRUE(tree_.RemoveById(gpt_));
    EXPECT_EQ(ModelInfoCard(tree_, chat_, gpt_, entry, db_), notFound);
    // A chat node passed as the model node is no model.
    EXPECT_EQ(ModelInfoCard(tree_, chat_, chat_, entry, db_), notFound);
    // A missing chat only leaves the chat name empty.
    EXPECT_TRUE(ModelInfoCard(tree_, 9999, tiny_, entry, db_).contains(QStringLiteral("<br></td>")));
}

// Both an empty and a dropped table show the code and the chat with a "not yet loaded" notice.
TEST_F(ModelCard, BeforeTheCatalogueExistsShowsTheCodeAndTheChatAndSaysSo)
{
    // An empty table (the models window made it before its first download) or none at all.
    for (const char* sql : {"DELETE FROM models", "DROP TABLE models"}) {
        SCOPED_TRACE(sql);
        CapturedNotifier notifier;
        ASSERT_EQ(sqlite3_exec(db_.handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
        ModelEntry entry;
        const QString card = ModelInfoCard(tree_, chat_, gpt_, entry, db_);
        EXPECT_TRUE(card.contains(QStringLiteral("<sup>Модель ИИ</sup></span><br>openai/gpt-4o</td>")))
            << card.toStdString();
        EXPECT_TRUE(card.contains(QStringLiteral("<sup>в чате</sup></span><br>Мой чат</td>")));
        EXPECT_TRUE(card.contains(QStringLiteral("каталог моделей ещё не загружен")));
        EXPECT_EQ(entry.id, 0);
        // The notifier must stay silent: a missing catalogue is shown on the card, not raised as a
        // message.
        EXPECT_TRUE(notifier.messages().isEmpty()) << notifier.messages().join(u'|').toStdString();
    }
}

} // namespace
