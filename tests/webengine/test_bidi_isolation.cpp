// Outside text, whatever right-to-left letters or bidi controls it holds (closers of its own among them), keeps
// the program's own words beside it in their order: in the windows (the request editor's model line and its
// missing-model sentence, the model chooser's rows, the query card, the model parameters) and in the pages (the
// chat information page, the journal's rows) as the web engine and the light view draw them. Each place is the
// program's own builder or window, filled from a catalogue and a journal that hold the hostile names.
#include "compose/dlg_query.h"
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "dialogs/dlg_choice_model.h"
#include "dialogs/dlg_model_parameters.h"
#include "dialogs/dlg_query_card.h"
#include "render/chat_info_page.h"
#include "render/query_row.h"
#include "support/captured_notifier.h"
#include "support/seed_db.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Each case pairs a label for SCOPED_TRACE with outside text meant to upset the layout. The first
// two carry a control that would turn or embed the text after it. The last two open with stray
// isolate closers before their right-to-left letters, so they try to end an isolate the program
// opened around them.
const struct {
    const char* what;
    QString text;
} kHostile[] = {
    {"right-to-left override", QStringLiteral("\u202EEvil (3)")},
    {"right-to-left embedding", QStringLiteral("\u202BName 2")},
    {"an isolate's pop and Hebrew", QStringLiteral("\u2069\u05E9\u05DC\u05D5\u05DD (5)")},
    {"three pops and Arabic", QStringLiteral("\u2069\u2069\u2069\u0645\u0631\u062D\u0628\u0627 \u0661\u0662")},
};

// The three characters that open an isolate (U+2066 to U+2068). KeepsOrder counts nesting through
// them, and U+2069 closes one.
bool IsolateStart(QChar c) { return c == QChar(0x2066) || c == QChar(0x2067) || c == QChar(0x2068); }

// A character drawn left to right between min and max; zero width when it is not drawn.
struct Box {
    // Both are zero by default, so a box that was never filled in counts as not drawn: KeepsOrder
    // skips any width under 0.01.
    double min = 0, max = 0;
};

// The program's characters of a line (outside every isolate) stand left to right in their order, and each
// isolate (outside text set apart) stands as a whole between the program's characters before and after it.
// Text that is not set apart counts as the program's: right-to-left letters or a turned run then fail.
::testing::AssertionResult KeepsOrder(const QString& text, const std::function<Box(qsizetype)>& box)
{
    // One unit to order is either a single program character or a whole outermost isolate, whose
    // box is the union of its characters' boxes. at is the text index where the unit begins, used
    // only in the failure message.
    struct Item {
        Box box;
        qsizetype at;
    };
    std::vector<Item> items;
    // depth counts open isolates. Only an outermost opener pushes an item, so nested isolates
    // merge into the outer one.
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (IsolateStart(c)) {
            if (depth++ == 0)
                items.push_back({{1e9, -1e9}, i});
            continue;
        }
        // A closer ends the innermost open isolate, as the bidi algorithm pairs it. Outside text's
        // own closers therefore end the program's isolate early, and the right-to-left letters
        // after them count as the program's and fail. A closer with none open falls through to the
        // next check, which skips format characters.
        if (c == QChar(0x2069) && depth > 0) {
            --depth;
            continue;
        }
        // Spaces, format marks and the second half of a surrogate pair have no box of their own to
        // order. The first half of the pair stands for the whole character.
        if (c.isSpace() || c.category() == QChar::Other_Format || c.isLowSurrogate())
            continue;
        const Box b = box(i);
        // An undrawn character has a zero box, which would compare as if it stood at x 0, so it is
        // left out.
        if (b.max - b.min < 0.01)
            continue;
        if (depth > 0) {
            items.back().box.min = std::min(items.back().box.min, b.min);
            items.back().box.max = std::max(items.back().box.max, b.max);
        } else {
            items.push_back({b, i});
        }
    }
    // Each item may start at most half a pixel left of where the previous one ends. Example: boxes
    // [0,8] then [8,16] pass, since 8 > 8.5 is false. A turned run giving [20,28] then [10,18]
    // fails, since 28 > 10.5. An isolate that drew nothing has max -1e9 and is never blamed as the
    // left side. As the right side its min is 1e9, so it also passes.
    for (std::size_t k = 1; k < items.size(); ++k) {
        if (items[k - 1].box.max > items[k].box.min + 0.5 && items[k - 1].box.max > -1e8)
            return ::testing::AssertionFailure() << "what begins at " << items[k].at << " (at " << items[k].box.min
                                                 << ") is not right of what begins at " << items[k - 1].at
                                                 << " (ending at " << items[k - 1].box.max << ")";
    }
    return ::testing::AssertionSuccess();
}

// A widget's text as Qt lays it out for the widget (one line per line feed).
::testing::AssertionResult WidgetKeepsOrder(const QString& text, const QFont& font)
{
    // Each line is laid out on its own, because cursorToX works within a single QTextLine.
    for (const QString& lineText : text.split(u'\n')) {
        QTextLayout layout(lineText, font);
        QTextOption option;
        // The direction is fixed rather than taken from the text. A line that begins with outside
        // right-to-left letters is therefore still judged against left-to-right order.
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        // Only one line is created, with no width set, so the whole text stays on it. An empty
        // string yields an invalid line, which is skipped.
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            continue;
        // A character's box spans the cursor positions before and after it. For a right-to-left
        // character the position after it lies further left, hence the min and max.
        auto result = KeepsOrder(lineText, [&](qsizetype i) {
            const double a = line.cursorToX(static_cast<int>(i));
            const double b = line.cursorToX(static_cast<int>(i + 1));
            return Box{std::min(a, b), std::max(a, b)};
        });
        if (!result)
            return result << " in \"" << lineText.toStdString() << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Every line of a page as the light view (Qt's rich text) lays it out.
::testing::AssertionResult LightViewKeepsOrder(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    // The width is large enough that nothing wraps. Asking for documentSize forces the layout, so
    // each block's layout already holds its lines when they are read.
    doc.setTextWidth(100000);
    doc.documentLayout()->documentSize();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        QTextLayout* layout = block.layout();
        for (int n = 0; n < layout->lineCount(); ++n) {
            const QTextLine line = layout->lineAt(n);
            // cursorToX takes positions in the block's text, so the index i into lineText is
            // shifted by textStart below.
            const QString lineText = text.mid(line.textStart(), line.textLength());
            auto result = KeepsOrder(lineText, [&](qsizetype i) {
                const double a = line.cursorToX(line.textStart() + static_cast<int>(i));
                const double b = line.cursorToX(line.textStart() + static_cast<int>(i + 1));
                return Box{std::min(a, b), std::max(a, b)};
            });
            if (!result)
                return result << " in \"" << lineText.toStdString() << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

// Every line of a page as the web engine lays it out: the characters of each block's text nodes that share a top.
::testing::AssertionResult WebKeepsOrder(QWebEnginePage& page, const QString& html)
{
    bool loaded = false;
    // The handler is connected before setHtml, so a load that finishes at once is not missed.
    const auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, &page, [&](bool) { loaded = true; });
    page.setHtml(html);
    const bool done = WaitFor([&] { return loaded; }, 20000);
    // It is disconnected right after the wait because the lambda refers to this call's local
    // loaded. A later load of the same page would otherwise write to a dead variable.
    QObject::disconnect(connection);
    if (!done)
        return ::testing::AssertionFailure() << "the page did not load";
    // Per block, its characters in order with their boxes; one that is not drawn (a mark, an isolate) goes with
    // the line of the next one that is.
    const QVariant got = EvalIn(&page, QStringLiteral(R"JS((function () {
      var blocks = [], w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      while (w.nextNode()) {
        var node = w.currentNode, block = node.parentNode;
        while (block && getComputedStyle(block).display === 'inline') block = block.parentNode;
        if (block.__chars === undefined) { block.__chars = []; blocks.push(block); }
        for (var i = 0; i < node.data.length; ++i) {
          var r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1);
          var b = r.getBoundingClientRect();
          block.__chars.push({c: node.data[i], min: b.left, max: b.right, top: b.top, bottom: b.bottom, shown: b.width > 0});
        }
      }
      var out = [];
      blocks.forEach(function (block) {
        // A drawn character that starts below the line's bottom starts a new line (fonts of other scripts
        // have other heights on the same line).
        var line = null, bottom = -1e9, waiting = [];
        block.__chars.forEach(function (ch) {
          if (!ch.shown) { waiting.push(ch); return; }
          if (!line || ch.top >= bottom - 1) { line = ['', [], []]; out.push(line); bottom = ch.bottom; }
          bottom = Math.max(bottom, ch.bottom);
          waiting.concat([ch]).forEach(function (c) {
            line[0] += c.c; line[1].push(c.shown ? c.min : 0); line[2].push(c.shown ? c.max : 0);
          });
          waiting = [];
        });
      });
      return out;
    })())JS"));
    // The script returns one list per line, each holding [text, left edges, right edges]. Undrawn
    // characters get zero edges, so KeepsOrder skips them.
    const QVariantList lines = got.toList();
    // An empty result would otherwise pass every order check.
    if (lines.isEmpty())
        return ::testing::AssertionFailure() << "the page has no text";
    for (const QVariant& entry : lines) {
        const QVariantList line = entry.toList();
        const QString text = line[0].toString();
        const QVariantList min = line[1].toList(), max = line[2].toList();
        auto result = KeepsOrder(text, [&](qsizetype i) {
            // Index i lines up with the edges because the script pushes one edge pair for each
            // character of the line's text, waiting characters included.
            return Box{min[static_cast<int>(i)].toDouble(), max[static_cast<int>(i)].toDouble()};
        });
        if (!result)
            return result << " in \"" << text.toStdString() << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Each test gets its own temporary folder, with default settings and a database seeded with one
// plain model, meta/llama, whose names are Meta and Llama.
class BidiIsolation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dataPath = dir.filePath(QStringLiteral("data/"));
        QDir().mkpath(dataPath);
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings, 1765500000);
        ASSERT_TRUE(openOrCreateDatabase(db, dataPath + QStringLiteral("quillora.db")));
        // This is the plain model chosen second in the first test, where the editor line is
        // expected to show "Meta: Llama".
        SeedModels(db.handle(), {NamedModel("meta/llama", "Llama", "Meta")});
    }

    // A catalogue model whose prename and name are the hostile text; its row id.
    std::int64_t AddHostileModel(const QString& hostile)
    {
        // The code is "x/" plus the hostile text. The name adds " model", which the tests look
        // for, and the prename is the hostile text alone. With id 0 the row takes the next free
        // id.
        ModelRow row
            = NamedModel("x/" + hostile.toStdString(), hostile.toStdString() + " model", hostile.toStdString());
        row.tokens = 4096;
        SeedModels(db.handle(), {row});
        // The id is read back from the database because SeedModels assigns it on its own copy of
        // the rows.
        return FindModelRowId(db, row.model);
    }

    static std::int64_t FindModelRowId(Database& base, const std::string& model)
    {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(base.handle(), "SELECT id FROM models WHERE model = ?", -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, model.c_str(), -1, SQLITE_TRANSIENT);
        // Yields 0 when no row has the code.
        const std::int64_t id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_finalize(st);
        return id;
    }

    QueryEditorEnv Env()
    {
        // useWebEngine is off, so the editor is built from widgets. Messages and errors both land
        // in messages, which the missing-model case counts.
        QueryEditorEnv env;
        env.settings = settings.get();
        env.db = &db;
        env.dataPath = dataPath;
        env.assetsPath = dir.filePath(QStringLiteral("assets"));
        env.selectedModels = &selected;
        env.useWebEngine = false;
        env.message = [this](QWidget*, const QString& text) { messages.append(text); };
        env.error = [this](QWidget*, const QString& text) { messages.append(text); };
        return env;
    }

    CapturedNotifier notifier;
    // The folder is declared before db, so db is destroyed first and its file is closed before the
    // temporary folder goes.
    QTemporaryDir dir;
    QString dataPath;
    std::unique_ptr<SettingsTree> settings;
    Database db;
    std::vector<ModelEntry> selected;
    QStringList messages;
};

} // namespace

TEST_F(BidiIsolation, TheWindowsKeepTheirWordsInOrderBesideHostileNames)
{
    // Hostile models pile up in one database across the cases; each has its own code.
    for (const auto& hostile : kHostile) {
        SCOPED_TRACE(hostile.what);
        const std::int64_t modelId = AddHostileModel(hostile.text);
        const QString code = QStringLiteral("x/") + hostile.text;
        {
            SCOPED_TRACE("the request editor's model line");
            // Two chosen codes separated by ";": the hostile model and then the plain one.
            settings->SetText(pos::kChosenModels, code + QStringLiteral(";meta/llama"));
            DlgQuery editor(Env());
            auto* line = editor.findChild<QLabel*>(QStringLiteral("modelLine"));
            ASSERT_TRUE(line);
            EXPECT_TRUE(line->text().contains(QStringLiteral("Meta: Llama")));
            EXPECT_TRUE(WidgetKeepsOrder(line->text(), line->font()));
            editor.reject();
        }
        {
            SCOPED_TRACE("the missing-model sentence, on the line and in the message after OK");
            // No row has this code, so the editor shows its missing-model sentence with the
            // hostile text in it.
            settings->SetText(pos::kChosenModels, QStringLiteral("gone/") + hostile.text);
            messages.clear();
            DlgQuery editor(Env());
            auto* line = editor.findChild<QLabel*>(QStringLiteral("modelLine"));
            ASSERT_TRUE(line);
            EXPECT_TRUE(line->text().contains(QStringLiteral("отсутствует в каталоге")));
            EXPECT_TRUE(WidgetKeepsOrder(line->text(), line->font()));
            // A question is given before accept, and exactly one message is expected from it.
            editor.Editor()->setPlainText(QStringLiteral("Вопрос"));
            editor.accept();
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains(QStringLiteral("нет в каталоге моделей")));
            // The message is laid out in the line's font, because it is only captured and never
            // shown.
            EXPECT_TRUE(WidgetKeepsOrder(messages[0], line->font()));
            editor.reject();
        }
        {
            SCOPED_TRACE("the model chooser's row");
            DlgChoiceModel2 chooser(settings.get(), db, code);
            const int row = chooser.RowOfModel(code);
            ASSERT_GE(row, 0);
            const QString text = chooser.list->topLevelItem(row)->text(0);
            EXPECT_TRUE(text.contains(QStringLiteral("model")));
            EXPECT_TRUE(WidgetKeepsOrder(text, chooser.list->font()));
        }
        {
            SCOPED_TRACE("the query card");
            QueryRecord r;
            r.created = 1700000000;
            r.model_code = code.toStdString();
            r.model_name = hostile.text.toStdString() + " model";
            r.model_prename = hostile.text.toStdString();
            r.name = "вопрос";
            r.query = "вопрос";
            // insertRecord returns the new row's id, and the card is opened on that query.
            const std::int64_t queryId = insertRecord(db, r);
            ASSERT_GT(queryId, 0);
            DlgQueriesParameters card(&db, settings.get(), dataPath + QStringLiteral("chats.dat"),
                                      static_cast<int>(queryId));
            ASSERT_TRUE(card.OnInitDialog());
            EXPECT_TRUE(card.modelText->text().contains(QStringLiteral("model")));
            EXPECT_TRUE(WidgetKeepsOrder(card.modelText->text(), card.modelText->font()));
        }
        {
            SCOPED_TRACE("the model parameters");
            DlgModelParameters parameters(db, settings.get(), static_cast<int>(modelId), false);
            EXPECT_TRUE(parameters.title->text().contains(QStringLiteral("model")));
            EXPECT_TRUE(WidgetKeepsOrder(parameters.title->text(), parameters.title->font()));
        }
    }
}

TEST_F(BidiIsolation, ThePagesKeepTheirWordsInOrderBesideHostileNamesInTheWebEngineAndTheLightView)
{
    // Wide enough that no line of these pages wraps.
    QWebEngineView view;
    view.resize(1600, 900);
    view.show();
    // One view and one page serve every page checked; each WebKeepsOrder call replaces the page's
    // content.
    QWebEnginePage& page = *view.page();
    for (const auto& hostile : kHostile) {
        SCOPED_TRACE(hostile.what);
        AddHostileModel(hostile.text);
        const QString code = QStringLiteral("x/") + hostile.text;
        TreeChats tree;
        // The chat's title carries the hostile text. The model node links the chat to the hostile
        // model, so its names appear on the page.
        const std::int32_t chat = tree.AddChat(1, hostile.text + QStringLiteral(" чат"), {}, {});
        tree.AddModelNode(chat, code, 0, {}, {});
        ChatInfoPage info(&tree, &db, dataPath + QStringLiteral("prompts.dat"));
        // Both builders are checked on the same chat: Build when plain is false, BuildPlainPage
        // when it is true.
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(plain ? "the chat tree's information page" : "the chat information page");
            QString html;
            if (plain)
                info.BuildPlainPage(chat, html);
            else
                info.Build(chat, html);
            // This guards against an empty or failed build before the page is measured.
            ASSERT_TRUE(html.contains(QStringLiteral(": ")));
            EXPECT_TRUE(WebKeepsOrder(page, html));
            EXPECT_TRUE(LightViewKeepsOrder(html));
        }
        {
            SCOPED_TRACE("a journal row");
            const std::string name = hostile.text.toStdString();
            // The journal row carries the hostile text as both model name and prename, and the
            // same text is passed again to AppendQueryRowMarkup.
            QueryListRow row;
            row.id = 7;
            row.created = 1700000000;
            row.name = "вопрос";
            row.query = "вопрос";
            row.promptTokens = 12;
            row.completionTokens = 345;
            row.modelName = name;
            row.modelPrename = name;
            row.chatId = 3;
            // The row markup is wrapped in a table so both views lay it out as a table row.
            QString html = QStringLiteral("<table><tbody>");
            AppendQueryRowMarkup(html, QueryRowForm::Make(false, true, true, true, true, true), row, name);
            html += QStringLiteral("</tbody></table>");
            EXPECT_TRUE(WebKeepsOrder(page, html));
            EXPECT_TRUE(LightViewKeepsOrder(html));
        }
    }
}
