// Pages in the light view: readable (dark text on light ground, bordered tables, formulas as TeX source) and
// nesting cut so that a deep answer cannot stall the layout.

#include "app_fixture.h"
#include "core/database.h"
#include "platform/light_view.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"
#include "support/light_view_click.h"
#include "support/recording_commands.h"
#include "support/seed_db.h"
#include "support/wait_for.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <ctime>

namespace {

// A ground counts as light when it has no brush, is fully transparent, or has an HSL lightness of
// at least 0.85; white (1.0) passes and #333 (0.2) fails.
bool LightGround(const QBrush& brush)
{
    return brush.style() == Qt::NoBrush || brush.color().alpha() == 0 || brush.color().lightnessF() >= 0.85;
}

// Every piece of text in the document: its colour dark, every ground under it light.
void ExpectReadable(const QTextDocument& doc)
{
    // Only fragments with visible text are counted, so the final check fails a document that holds
    // nothing but whitespace.
    int fragments = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextCursor at(block);
        // A block is checked against its own ground, the table cell it sits in and every frame
        // around it up to the root, since any of them can paint behind its text.
        EXPECT_TRUE(LightGround(block.blockFormat().background())) << block.text().toStdString();
        if (QTextTable* table = at.currentTable())
            EXPECT_TRUE(LightGround(table->cellAt(at).format().background())) << block.text().toStdString();
        for (QTextFrame* frame = at.currentFrame(); frame; frame = frame->parentFrame())
            EXPECT_TRUE(LightGround(frame->frameFormat().background())) << block.text().toStdString();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.text().trimmed().isEmpty())
                continue;
            ++fragments;
            const QTextCharFormat format = fragment.charFormat();
            EXPECT_TRUE(LightGround(format.background())) << fragment.text().toStdString();
            const QBrush text = format.foreground();
            // A foreground with no brush uses the default colour and is not checked; a colour that
            // is set must have a lightness below 0.6.
            if (text.style() != Qt::NoBrush)
                EXPECT_LT(text.color().lightnessF(), 0.6) << fragment.text().toStdString();
        }
    }
    EXPECT_GT(fragments, 0);
}

// Tag names must match exactly and case-sensitively: "<blockquote" adds one and "</blockquote"
// takes one away, so "<b><b></b><b>" gives depths 1, 2, 1, 2 and returns 2.
int MaxNesting(const QString& html, const QString& tag)
{
    static const QRegularExpression tags(QStringLiteral("<(/?)([a-zA-Z0-9]+)"));
    int depth = 0;
    int deepest = 0;
    for (auto it = tags.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(2) != tag)
            continue;
        depth += m.captured(1).isEmpty() ? 1 : -1;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// An empty subclass, so these tests run with AppFixture's setup under their own name.
class LightPagesTest : public AppFixture { };

} // namespace

TEST_F(LightPagesTest, JournalStatisticsAreReadable)
{
    // The icon font as the build lays it out, so that the scroll-to-top sign shows.
    const QString font
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../../web-assets/fonts/quillora-icons.ttf");
    // Without a built font the test still runs; only the icon is missing.
    if (QFileInfo::exists(font)) {
        QDir().mkpath(WebAssetsDir() + QStringLiteral("/fonts"));
        QFile::copy(font, WebAssetsDir() + QStringLiteral("/fonts/quillora-icons.ttf"));
    }
    Start(false);
    const std::int64_t now = std::time(nullptr);
    for (int i = 0; i < 6; ++i) {
        QueryRecord r;
        // Records are spaced seven hours apart going back from now: i = 0 is one hour old and i =
        // 5 is 36 hours old (5 * 7 + 1).
        r.created = now - 3600 * (i * 7 + 1);
        r.query = "Вопрос номер " + std::to_string(i);
        r.query_edited = r.query;
        r.response_edited = "Ответ";
        // Alternating models gives the statistics two models to group by.
        r.model_name = i % 2 ? "GPT-4o" : "Claude Sonnet";
        r.model_prename = i % 2 ? "OpenAI" : "Anthropic";
        r.prompt_tokens = 100 + i;
        r.completion_tokens = 200 + i;
        ASSERT_GT(insertRecord(app->Context().db, r), 0);
    }
    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->IsLight());
    app->MainWindow()->resize(1100, 900);
    app->MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    // The page comes from the page workers: wait for it rather than for a time.
    const QTextDocument& doc = *view->Light()->document();
    // The statistics heading appears only once the page workers have filled the document, so this
    // waits for content rather than for a fixed time.
    ASSERT_TRUE(WaitFor([&] { return doc.toPlainText().contains(QStringLiteral("Всего запросов")); }));
    ExpectReadable(doc);
    // The screenshot is saved next to the executable for a person to look at; nothing checks it.
    view->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/light_journal.png"));
}

TEST(LightPage, AnswerWithTableFormulaAndDeepQuotesIsReadableAndFlat)
{
    CMyMarkdown renderer;
    // One answer combines an inline formula, a pipe table, a display formula and 5000 quote
    // markers on a single line.
    const std::string answer
        = "Формула $a^2+b^2$ и таблица:\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n$$\\int_0^1 x\\,dx$$\n\n"
          + std::string(5000, '>') + " глубоко\n";
    // The leading div puts light text on a dark gradient, which would be unreadable on a light
    // page; the checks below expect the rewrite to drop both the colour and the gradient.
    const QString page = SheetPageHtmlWithHighlight(
        QStringLiteral("<div style='color:#ECF0F1; background: linear-gradient(#000, #333);'>Итоги</div>")
            + QString::fromStdString(renderer.Render(answer)),
        PageSetup{}, false);
    const QString shown = LightView::RewriteExternalCalls(page);
    EXPECT_LE(MaxNesting(shown, QStringLiteral("blockquote")), 32);
    // The renderer keeps 100 of the 5000 quotes (the rest stay text), still deeper than the light view shows.
    EXPECT_EQ(MaxNesting(page, QStringLiteral("blockquote")), 100);
    EXPECT_FALSE(shown.contains(QStringLiteral("#ECF0F1")));
    EXPECT_FALSE(shown.contains(QStringLiteral("linear-gradient")));

    LightView view;
    view.resize(900, 700);
    // The view gets the page before the rewrite, so the checks below cover the rewrite the view
    // does itself.
    view.ShowPage(page);
    const QString text = view.toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("глубоко")));
    EXPECT_TRUE(text.contains(QStringLiteral("\\int_0^1 x\\,dx"))); // the formula's TeX source
    ExpectReadable(*view.document());
    // Tables and the display formula are drawn with borders.
    int bordered = 0;
    // Each block inside a bordered table adds one, so a table counts once for each block in its
    // cells.
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        if (QTextTable* table = QTextCursor(block).currentTable())
            bordered += table->format().border() > 0 ? 1 : 0;
    }
    EXPECT_GE(bordered, 2);
}

TEST_F(LightPagesTest, StoredQueryShowsItsQuestionAndAnswer)
{
    Start(false);
    QueryRecord r;
    r.created = std::time(nullptr) - 60;
    // Rows keep the request and the answer as the service's JSON.
    r.query = R"({"messages":[{"role":"user","content":"Сколько будет два плюс два?"}]})";
    r.query_edited = "Сколько будет два плюс два?";
    r.response = R"({"choices":[{"message":{"content":"Ответ: **четыре**, см. [пример](https://example.com)."},)"
                 R"("finish_reason":"stop"}]})";
    r.response_edited = "Ответ: четыре";
    r.inc_query = 1;
    r.inc_response = 1;
    r.model_name = "GPT-4o";
    r.model_prename = "OpenAI";
    const std::int64_t id = insertRecord(app->Context().db, r);
    ASSERT_GT(id, 0);
    app->MainWindow()->resize(1100, 900);
    app->MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    ASSERT_NE(app->OpenDocument(kDocQuery, static_cast<int>(id), nullptr), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocQuery, static_cast<int>(id)));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->IsLight());
    // shown reads the document again on every call, so WaitFor sees the text as it arrives, and a
    // failure prints whatever was shown.
    const auto shown = [&] { return view->Light()->document()->toPlainText(); };
    EXPECT_TRUE(WaitFor([&] { return shown().contains(QStringLiteral("четыре")); })) << shown().toStdString();
    EXPECT_TRUE(shown().contains(QStringLiteral("Сколько будет два плюс два?")));
}

// The header buttons of the journal and the models page, and the models' ticks, do in the light view what they
// do in the web view: the dialogs open, a tick flips (empty or not) and the page shows it.
TEST_F(LightPagesTest, JournalAndModelsButtonsAndTicksAct)
{
    RecordingCommands* recorder = nullptr;
    // recorder is filled in only when the app builds its commands, which is why it is used only
    // after Start.
    makeCommands = RecordingCommands::Factory(recorder);
    // The catalogue check always reports Current and does nothing else.
    Sources().checkCatalogue = [](AppContext&) {
        CatalogueCheckResult result;
        result.outcome = CatalogueCheckOutcome::Current;
        return result;
    };
    Start(false);
    // The tick checks below need a click to change the model's row in the database, not just to be
    // recorded.
    recorder->actOnModelChecks = true;
    app->MainWindow()->resize(1100, 900);
    app->MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    ModelRow off = NamedModel("maker/off", "Выключенная");
    off.included = 0;
    // Seeded in this order, maker/on gets id 1 and maker/off gets id 2, which included relies on.
    SeedModels(app->Context().db.handle(), {NamedModel("maker/on", "Включённая"), off});
    QueryRecord r;
    r.created = std::time(nullptr) - 60;
    r.query = "Вопрос";
    r.model_name = "Включённая";
    ASSERT_GT(insertRecord(app->Context().db, r), 0);
    // seen scans every recorded command by name, so a command recorded more than once still
    // counts.
    const auto seen = [&](const char* name) {
        return std::any_of(recorder->seen.begin(), recorder->seen.end(),
                           [&](const RecordedCommand& c) { return c.name == QLatin1String(name); });
    };
    const auto shows = [](DocumentView* view, const QString& text) {
        return WaitFor([&] { return view->Light()->toPlainText().contains(text); });
    };

    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* journal = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_TRUE(journal && journal->IsLight());
    ASSERT_TRUE(shows(journal, QStringLiteral("Вопрос")));
    // Clicking the header labels must reach the matching column and filter commands.
    ClickText(*journal->Light(), QStringLiteral("Настройка"));
    EXPECT_TRUE(WaitFor([&] { return seen("QueriesColumns"); }));
    ClickText(*journal->Light(), QStringLiteral("Фильтр"));
    EXPECT_TRUE(WaitFor([&] { return seen("QueriesFilter"); }));

    ASSERT_NE(app->OpenDocument(kDocModels, -1, nullptr), nullptr);
    DocumentView* models = app->ViewOf(app->FindDocument(kDocModels, -1));
    ASSERT_TRUE(models && models->IsLight());
    ASSERT_TRUE(shows(models, QStringLiteral("Выключенная")));
    ClickText(*models->Light(), QStringLiteral("Настройка"));
    EXPECT_TRUE(WaitFor([&] { return seen("ModelColumns"); }));
    ClickText(*models->Light(), QStringLiteral("Фильтр"));
    EXPECT_TRUE(WaitFor([&] { return seen("ModelsFilter"); }));

    const auto included = [&](const char* model) {
        ModelRow row;
        const std::int64_t id = std::string(model) == "maker/on" ? 1 : 2; // as seeded
        // The model name is checked as well, so a row whose id does not hold the expected model
        // gives -1 instead of a wrong flag.
        return getModelRecord(app->Context().db, id, row) && row.model == model ? row.included : -1;
    };
    const auto ticks = [&] { return models->Light()->toPlainText().count(QChar(0x2713)); };
    // Only maker/on starts out included, so the page shows exactly one tick.
    ASSERT_EQ(ticks(), 1);
    // U+2610 is the sign the light view gives a calling cell that shows no text.
    ClickMiddleOf(*models->Light(), QStringLiteral("\u2610")); // the empty cell of the model that is off
    ASSERT_TRUE(WaitFor([&] { return included("maker/off") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return ticks() == 2; })) << models->Light()->toPlainText().toStdString();
    // A tick, clicked, goes: one model of the two stays on.
    ClickMiddleOf(*models->Light(), QStringLiteral("\u2713"));
    // ClickMiddleOf hits the first tick, whichever model's row that is, so the sum accepts either
    // model being switched off.
    ASSERT_TRUE(WaitFor([&] { return included("maker/on") + included("maker/off") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return ticks() == 1; }));
}
