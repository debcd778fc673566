// Pages on paper and in PDF files, made through the program's own print and export: no button or icon on a
// sheet, the whole page on the sheets (wide tables wrap, nothing scrolls), no sheet without text; and every block
// of a page within its sheet, on screen and on paper, whatever an answer, a query or a catalogue name holds.
#include "app/app_commands.h"
#include "app/application.h"
#include "app/document.h"
#include "app/document_kinds.h"
#include "app/document_view.h"
#include "app/page_sources.h"
#include "app/print_flow.h"
#include "core/database.h"
#include "render/markdown.h"
#include "render/query_fragments.h"
#include "service/stored_query.h"
#include "support/pdf_text.h"
#include "support/printing_app.h"
#include "support/seed_db.h"
#include "support/temporary_app.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <memory>
#include <string>

namespace {

class PaperPagesTest : public PrintingAppTest {
protected:
    // The document's page in a PDF file, by export (pdf) or by printing: the file, empty when none came.
    QString OnPaper(DocumentView* view, bool pdf)
    {
        commands->opened.clear();
        QFile::remove(commands->printFile);
        if (pdf)
            app->Commands().Export(view, ExportFormat::Pdf);
        else
            app->Commands().Print(view);
        PrintFlow* flow = view->findChild<PrintFlow*>();
        if (!flow || !WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }, 120000))
            return {};
        if (pdf)
            return commands->opened.size() == 1 ? commands->opened.constFirst() : QString();
        return QFileInfo(commands->printFile).isFile() ? commands->printFile : QString();
    }

    // The numbers of the sheets with no text on them.
    static QList<int> SheetsWithoutText(const QString& pdf)
    {
        QList<int> blank;
        const int sheets = PdfPageCount(pdf);
        for (int sheet = 1; sheet <= sheets; ++sheet) {
            if (PdfText(pdf, sheet).isEmpty())
                blank.append(sheet);
        }
        return blank;
    }

    // Opens the journal of `rows` stored queries, each with the text and model name given.
    DocumentView* OpenJournal(int rows, const std::string& text, const std::string& model)
    {
        Database& db = app->Context().db;
        for (int i = 0; i < rows; ++i) {
            QueryRecord r;
            r.created = 1760000000 + i;
            r.name = "Запрос " + std::to_string(i);
            r.query = text + " " + std::to_string(i);
            r.model_name = model;
            if (insertRecord(db, r) == 0)
                return nullptr;
        }
        CVantorelDoc* doc = app->OpenDocument(kDocJournal, -1, nullptr);
        DocumentView* view = doc ? app->ViewOf(doc) : nullptr;
        if (!view || !WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Запрос 0")); }))
            return nullptr;
        return view;
    }
};

// The answer renderer with the styles of the query job's (the sheet of fixed rules comes with them).
std::string Rendered(AppContext& ctx, const std::string& markdown)
{
    CMyMarkdown renderer(ctx.languageNames);
    SetAnswerStyles(renderer);
    return renderer.Render(markdown);
}

// A stored answer with a spoiler (a long query), a returned picture, a code block and a table of 12 columns.
QString AnswerPage(AppContext& ctx, const std::string& markdown)
{
    QueryBlockInput query;
    query.queryText = QStringLiteral("Вопрос ").repeated(40);
    query.modelId = QStringLiteral("openai/gpt");
    query.modelName = QStringLiteral("GPT");
    static const std::vector<QueryAttachment> parts{{"png", "picture.png", "image_url"}};
    return QueryBlockHtml(query, &parts, "") + QString::fromStdString(Rendered(ctx, markdown));
}

// Twelve columns of words too long for all of them to stand side by side on a sheet: each head and cell starts
// with its mark ("Г7h", "Ц7c"), which stays whole on the line where the word starts, however the word wraps.
std::string TwelveColumns()
{
    std::string head = "|";
    std::string rule = "|";
    std::string row = "|";
    for (int i = 0; i < 12; ++i) {
        head += " Г" + std::to_string(i) + std::string(16, 'h') + " |";
        rule += "---|";
        row += " Ц" + std::to_string(i) + std::string(16, 'c') + " |";
    }
    return head + "\n" + rule + "\n" + row + "\n";
}

} // namespace

TEST_F(PaperPagesTest, AnAnswerOnPaperAndInAPdfShowsNoButtonGlyphAndEveryColumnOfAWideTable)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    QImage picture(160, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(QDir().mkpath(app->Context().folders.AssetsPath + QStringLiteral("/files")));
    ASSERT_TRUE(picture.save(app->Context().folders.AssetsPath + QStringLiteral("/files/picture.png")));
    app->Context().pages.runQuery = [](AppContext& ctx, QueryRun&) {
        return AnswerPage(ctx, "Код:\n\n```cpp\nint main() { return 42; }\n```\n\n```python\nprint(1)\n```\n\n"
                                   + TwelveColumns() + "\nКонец ответа.\n");
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Конец ответа")); }));
    // On screen the buttons are there.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('.copy-button').length")).toInt() == 2;
    }));

    for (const bool pdf : {true, false}) {
        SCOPED_TRACE(pdf ? "pdf" : "paper");
        const QString file = OnPaper(view, pdf);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(PdfSheetsWithoutInk(file), QList<int>());
        if (!pdf)
            continue; // the engine hands the printer pictures of its sheets: the layout is the PDF's
        const QString text = PdfText(file);
        EXPECT_TRUE(text.contains(QStringLiteral("C++"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Python"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Конец ответа"))) << text.toStdString();
        // The copy, enlarge, save and scroll-to-top signs are on no sheet.
        for (const char16_t sign : {u'\u29C9', u'\uE8A3', u'\uE896', u'\u23F6'})
            EXPECT_FALSE(text.contains(QChar(sign))) << std::hex << int(sign) << " in " << text.toStdString();
        // Every column of the wide table, its head and its cell, is on a sheet.
        QStringList missing;
        for (int i = 0; i < 12; ++i) {
            for (const QString& mark : {QStringLiteral("Г%1h").arg(i), QStringLiteral("Ц%1c").arg(i)}) {
                if (!text.contains(mark))
                    missing << mark;
            }
        }
        EXPECT_TRUE(missing.isEmpty()) << missing.join(u' ').toStdString() << " in " << text.toStdString();
        EXPECT_EQ(SheetsWithoutText(file), QList<int>());
    }
}

TEST_F(PaperPagesTest, AJournalAndTheBalancePageOnPaperHaveNoSheetWithoutText)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* view = OpenJournal(5, "текст", "gpt");
    ASSERT_NE(view, nullptr);
    for (const int rows : {5, 6}) {
        SCOPED_TRACE(rows);
        if (rows == 6) { // the print layout is built from the stored queries at the time of printing
            QueryRecord r;
            r.created = 1760000100;
            r.name = "Запрос 5";
            r.query = "текст 5";
            r.model_name = "gpt";
            ASSERT_EQ(insertRecord(app->Context().db, r), 6);
        }
        for (const bool pdf : {true, false}) {
            SCOPED_TRACE(pdf ? "pdf" : "paper");
            const QString file = OnPaper(view, pdf);
            ASSERT_FALSE(file.isEmpty());
            EXPECT_EQ(PdfPageCount(file), 1);
            EXPECT_EQ(PdfSheetsWithoutInk(file), QList<int>());
            if (!pdf)
                continue;
            EXPECT_EQ(SheetsWithoutText(file), QList<int>());
            const QString text = PdfText(file);
            EXPECT_TRUE(text.contains(QStringLiteral("Запрос %1").arg(rows - 1))) << text.toStdString();
            EXPECT_FALSE(text.contains(QChar(u'\u23F6'))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("Настройка"))) << text.toStdString();
        }
    }

    SeedBalance(app->Context().db, {{"2025-01-02 10:00:00", "p1", "100.00", 1}},
                {{"a1", "2025-01-03 11:00:00", "openai/gpt", 10, 20, "0.50"}});
    CVantorelDoc* balance = app->OpenDocument(kDocBalance, -1, nullptr);
    ASSERT_NE(balance, nullptr);
    view = app->ViewOf(balance);
    ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Обновить")); }));
    for (const bool pdf : {true, false}) {
        SCOPED_TRACE(pdf ? "pdf" : "paper");
        const QString file = OnPaper(view, pdf);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(PdfSheetsWithoutInk(file), QList<int>());
        if (!pdf)
            continue;
        EXPECT_EQ(SheetsWithoutText(file), QList<int>());
        const QString text = PdfText(file);
        EXPECT_FALSE(text.contains(QStringLiteral("Обновить"))) << text.toStdString();
    }
}

namespace {

// The boxes of the elements that selector matches which leave the sheet's sides or are taller than tallest:
// one line each, empty when every one stays within.
std::string BoxesOutside(QWebEnginePage* page, const QString& selector, int tallest)
{
    return EvalIn(page, QStringLiteral("(function (selector, tallest) {"
                                       " var s = document.querySelector('.page').getBoundingClientRect(), bad = [];"
                                       " document.querySelectorAll(selector).forEach(function (e) {"
                                       "  var r = e.getBoundingClientRect();"
                                       "  if (!r.width && !r.height) return;"
                                       "  if (r.left < s.left - 1 || r.right > s.right + 1 || r.height > tallest)"
                                       "   bad.push(e.tagName + '.' + String(e.className).slice(0, 30) + ' '"
                                       "    + Math.round(r.left) + '..' + Math.round(r.right) + ' h'"
                                       "    + Math.round(r.height) + ' in ' + Math.round(s.left) + '..'"
                                       "    + Math.round(s.right)); });"
                                       " return bad.join('\\n'); })('%1', %2)")
                            .arg(selector)
                            .arg(tallest))
        .toString()
        .toStdString();
}

// An answer with everything that once left its sheet.
std::string HostileAnswer()
{
    std::string a = "Начало.\n\n$$\\rule{100000em}{100000em}$$\n\nИ в строке $\\rule{50000em}{50000em}$ тоже.\n\n";
    a += "Слово " + std::string(600, 'x') + " кончилось.\n\n";
    a += "```" + std::string(20000, 'l') + "\nint x = 1;\n```\n\n";
    a += std::string(100, '>') + " цитата на пределе вложенности " + std::string(300, 'q') + "\n\n";
    a += TwelveColumns();
    return a + "\nКонец ответа.\n";
}

} // namespace

TEST_F(PaperPagesTest, EveryBlockOfAnAnswerStaysWithinTheSheetOnScreenAndOnPaper)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    app->Context().pages.runQuery
        = [](AppContext& ctx, QueryRun&) { return QString::fromStdString(Rendered(ctx, HostileAnswer())); };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    QWebEnginePage* screen = view->WebPage();
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(screen, QStringLiteral("!!document.querySelector('.math-display mjx-container')"
                                             " && !!document.querySelector('.code-header')"))
            .toBool();
    }));

    // The paper layout, as the sheet's width shows it (A4 less the print margins).
    QWebEngineView paperView;
    auto* paper = new AppWebPage(&paperView);
    paperView.setPage(paper);
    paperView.resize(794, 1000);
    paperView.show();
    paper->ShowHtml(PrintLayout(*doc, 7), root.filePath(QStringLiteral("paper.html")));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(paper, QStringLiteral("document.readyState === 'complete'"
                                            " && !!document.querySelector('.math-display mjx-container')"))
            .toBool();
    }));

    for (QWebEnginePage* page : {screen, static_cast<QWebEnginePage*>(paper)}) {
        SCOPED_TRACE(page == screen ? "screen" : "paper");
        for (const char* selector : {".mfc-md-container > *", ".math-display", ".math-inline", ".code-container",
                                     ".language-label", ".copy-button", "blockquote", "p"}) {
            EXPECT_EQ(BoxesOutside(page, QLatin1String(selector), 1700), "") << selector;
        }
        // The page is as long as its text, not as a formula says.
        EXPECT_LT(EvalIn(page, QStringLiteral("document.documentElement.scrollHeight")).toInt(), 20000);
        // The fence's label reaches no attribute.
        EXPECT_LT(EvalIn(page, QStringLiteral("document.querySelector('pre code').className.length")).toInt(), 50);
    }
    // Nothing is wider than the paper, so nothing is cut off at its edge.
    EXPECT_LE(EvalIn(paper, QStringLiteral("document.documentElement.scrollWidth")).toInt(), 794);
    EXPECT_EQ(BoxesOutside(paper, QStringLiteral(".custom-table td, .custom-table th"), 1700), "");
}

TEST_F(PaperPagesTest, ALongWordInAJournalRowAndACatalogueNameStaysInItsCell)
{
    const std::string word(600, 'w');
    DocumentView* journal = OpenJournal(3, "Вопрос " + word, "model" + word);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(BoxesOutside(journal->WebPage(), QStringLiteral("td, table"), 100000), "");
    // The model and arrow cells keep their place beside the query's cell.
    EXPECT_GT(
        EvalIn(journal->WebPage(), QStringLiteral("document.querySelector('td.qa').getBoundingClientRect().width"))
            .toDouble(),
        10);

    SeedModels(app->Context().db.handle(),
               {NamedModel("maker/long", "Имя" + word), NamedModel("maker/short", "Короткое имя")});
    CVantorelDoc* doc = app->OpenDocument(kDocModels, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* models = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return BodyText(models->WebPage()).contains(QStringLiteral("Короткое имя")); }));
    EXPECT_EQ(BoxesOutside(models->WebPage(), QStringLiteral("td, table"), 100000), "");
}
