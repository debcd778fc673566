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
#include "platform/light_view.h"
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
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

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

    // The journal of three queries (OpenJournal) on paper and in a PDF, each in the print layout: every row, no
    // control of the screen page, one A4 landscape sheet with the text off its left edge, the job's title.
    void ExpectJournalOfThreeInPrintLayout(DocumentView* view)
    {
        QString title;
        commands->onPrintDialog = [&] { title = commands->PrintFlowOf(view)->Printer()->docName(); };
        for (const bool pdf : {true, false}) {
            SCOPED_TRACE(pdf ? "pdf" : "paper");
            const QString file = OnPaper(view, pdf);
            ASSERT_FALSE(file.isEmpty());
            const QString text = PdfText(file);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(text.contains(QStringLiteral("Запрос %1").arg(i))) << text.toStdString();
            for (const QString& control : {QStringLiteral("Настройка"), QStringLiteral("Поиск"), QStringLiteral("⏶")})
                EXPECT_FALSE(text.contains(control)) << control.toStdString() << " in " << text.toStdString();
            EXPECT_EQ(PdfPageCount(file), 1);
            // A4 landscape, and the text off the sheet's left edge by the layout's margin.
            const QString info = PopplerTool(QStringLiteral("pdfinfo"), {file});
            EXPECT_TRUE(
                info.contains(QRegularExpression(QStringLiteral("Page size:\\s+84[12]\\.\\d+ x 59[45]\\.\\d+"))))
                << info.toStdString();
            const QString boxes
                = PopplerTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
            const QRegularExpressionMatch first
                = QRegularExpression(QStringLiteral("<word xMin=\"([0-9.]+)\"")).match(boxes);
            ASSERT_TRUE(first.hasMatch());
            EXPECT_GT(first.captured(1).toDouble(), 30.0); // points: more than 1 cm
        }
        EXPECT_EQ(title, view->Document()->Title());
        commands->onPrintDialog = nullptr;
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
    return EvalIn(page, QStringLiteral(
                            "(function (selector, tallest) {"
                            " var s = document.querySelector('.page').getBoundingClientRect(), bad = [];"
                            " document.querySelectorAll(selector).forEach(function (e) {"
                            // The engine gives a box under a zoom in the zoomed element's own pixels.
                            "  var z = 1;"
                            "  for (var a = e; a; a = a.parentElement) z *= parseFloat(getComputedStyle(a).zoom) || 1;"
                            "  var b = e.getBoundingClientRect(), r = {left: b.left * z, right: b.right * z,"
                            "   width: b.width * z, height: b.height * z};"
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
    // As the PDF helper does, the layout is looked at once it says it may go to paper (typeset and fitted).
    bool typeset = false;
    QObject::connect(paper->Bridge(), &PageBridge::typesetFinished, paper, [&](bool done) { typeset = done; });
    paper->ShowHtml(PrintLayout(*doc, 7), root.filePath(QStringLiteral("paper.html")));
    ASSERT_TRUE(WaitFor([&] {
        return typeset
               && EvalIn(paper, QStringLiteral("document.readyState === 'complete'"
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

namespace {

// A mark a formula's \text carries, in letters only, so that the typesetter writes it as one run of text: "ш",
// the number's digits as the letters а..к, "щ".
QString Mark(int n)
{
    static const QString kDigits = QStringLiteral("абвгдежзик");
    QString mark = QStringLiteral("ш");
    for (const QChar digit : QString::number(n))
        mark += kDigits[digit.digitValue()];
    return mark + QStringLiteral("щ");
}

std::string MarkTex(int n) { return "\\text{" + Mark(n).toStdString() + "}"; }

struct LargeFormula {
    const char* what;
    std::string markdown;
    int marks; // marked lines, rows or terms, from 1
    bool broken = false; // longer than a sheet, it goes on over the next at its own size
};

std::vector<LargeFormula> LargeFormulas()
{
    std::string aligned = "$$\\begin{aligned}\n";
    for (int i = 1; i <= 80; ++i)
        aligned += "a_{" + std::to_string(i) + "} &= \\frac{b_{" + std::to_string(i) + "}}{c} + " + MarkTex(i)
                   + (i < 80 ? " \\\\\n" : "\n");
    aligned += "\\end{aligned}$$";
    std::string terms;
    for (int i = 1; i <= 60; ++i)
        terms += (i > 1 ? " + " : "") + std::string("\\frac{x_{") + std::to_string(i) + "}}{y} " + MarkTex(i);
    std::string matrix = "$$\\begin{pmatrix}\n";
    for (int i = 1; i <= 60; ++i)
        matrix += MarkTex(i) + " & \\sqrt{" + std::to_string(i) + "} & x^{" + std::to_string(i) + "}"
                  + (i < 60 ? " \\\\\n" : "\n");
    matrix += "\\end{pmatrix}$$";
    return {
        {"an 80-line derivation", "Вывод:\n\n" + aligned + "\n\nКонец ответа.\n", 80, true},
        {"a 60-term display formula", "Сумма:\n\n$$" + terms + "$$\n\nКонец ответа.\n", 60},
        {"a 60-term inline formula", "Сумма $" + terms + "$ в строке.\n\nКонец ответа.\n", 60},
        {"a tall matrix", "Матрица:\n\n" + matrix + "\n\nКонец ответа.\n", 60},
    };
}

// Scrolls the formula's mark into view as the reader would reach it; empty when it is then seen whole (nothing
// stands over its middle), else what is wrong.
QString MarkSeen(QWebEnginePage* page, const QString& mark)
{
    return EvalIn(page,
                  QStringLiteral(
                      "(function (mark) {"
                      " var found = [].filter.call(document.querySelectorAll('mjx-mtext, mjx-utext'),"
                      "  function (e) { return e.textContent === mark; });"
                      " if (!found.length) return 'no ' + mark;"
                      " var e = found[found.length - 1];"
                      " e.scrollIntoView({block: 'center', inline: 'center'});"
                      " var r = e.getBoundingClientRect(), x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;"
                      " var box = e.closest('.math-display, .math-inline'), cs = getComputedStyle(box);"
                      // A script may scroll a box whose overflow is hidden; the reader cannot.
                      " var scrolls = function (o) { return o === 'auto' || o === 'scroll' || o === 'visible'; };"
                      " if (box.scrollHeight > box.clientHeight + 1 && !scrolls(cs.overflowY))"
                      "  return mark + ' cut off below';"
                      " if (box.scrollWidth > box.clientWidth + 1 && !scrolls(cs.overflowX))"
                      "  return mark + ' cut off aside';"
                      " var host = box.getBoundingClientRect();"
                      " if (x < host.left || x > host.right || y < host.top || y > host.bottom)"
                      "  return mark + ' outside its box';"
                      " var at = document.elementFromPoint(x, y);"
                      " return at && (e.contains(at) || at.contains(e)) ? '' : mark + ' hidden under '"
                      "  + (at ? at.tagName : 'nothing'); })('%1')")
                      .arg(mark))
        .toString();
}

} // namespace

TEST_F(PaperPagesTest, EveryLineAndTermOfALargeFormulaCanBeReachedOnScreenAndIsOnASheet)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    std::int64_t id = 20;
    for (const LargeFormula& formula : LargeFormulas()) {
        SCOPED_TRACE(formula.what);
        app->Context().pages.runQuery = [markdown = formula.markdown](AppContext& ctx, QueryRun&) {
            return QString::fromStdString(Rendered(ctx, markdown));
        };
        CVantorelDoc* doc = app->OpenQueryDocument(++id);
        ASSERT_NE(doc, nullptr);
        DocumentView* view = app->ViewOf(doc);
        QWebEnginePage* screen = view->WebPage();
        ASSERT_TRUE(WaitFor(
            [&] { return EvalIn(screen, QStringLiteral("!!document.querySelector('mjx-container')")).toBool(); }));
        // On screen: the first and the last, each scrolled to.
        for (const int n : {formula.marks, 1})
            EXPECT_EQ(MarkSeen(screen, Mark(n)).toStdString(), "");

        const QString pdf = OnPaper(view, true);
        ASSERT_FALSE(pdf.isEmpty());
        const QString text = PdfText(pdf);
        QStringList missing;
        for (int n = 1; n <= formula.marks; ++n) {
            if (!text.contains(Mark(n)))
                missing << Mark(n);
        }
        EXPECT_TRUE(missing.isEmpty()) << missing.join(u' ').toStdString() << " in " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Конец ответа"))) << text.toStdString();
        EXPECT_EQ(PdfSheetsWithoutInk(pdf), QList<int>());
        if (formula.broken) {
            // Its first line on the first sheet beside the text before it, its last on a later one.
            EXPECT_TRUE(PdfText(pdf, 1).contains(Mark(1)));
            EXPECT_FALSE(PdfText(pdf, 1).contains(Mark(formula.marks)));
        }
    }
}

// The size a formula's TeX asks for is bounded on paper: a rule of ten thousand centimetres takes no more than a
// sheet, while the honest derivation as long as a sheet keeps every line (above); a formula nested so deep that
// typesetting it would bring the page process down is shown as written, while as many roots side by side are
// typeset; the page process lives on.
TEST_F(PaperPagesTest, FormulasThatAskForAnySizeOrDepthAreBoundedAndTheirHonestPeersAreNot)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    std::string deep = "x";
    std::string wide;
    for (int i = 0; i < 200; ++i) {
        deep = "\\sqrt{" + deep + "}";
        wide += "\\sqrt{x}";
    }
    const struct {
        const char* what;
        std::string markdown;
        int mostSheets;
        int roots; // typeset roots on screen
    } cases[] = {
        {"a rule of 10000 cm square", "Начало.\n\n$$\\rule{10000cm}{10000cm}$$\n\nКонец ответа.\n", 2, 0},
        {"a rule 10000 cm tall", "Начало.\n\n$$x\\rule{1cm}{10000cm}$$\n\nКонец ответа.\n", 2, 0},
        {"an inline rule", "Начало $\\rule{1cm}{10000cm}\\rule{10000cm}{1cm}$ и\n\nКонец ответа.\n", 2, 0},
        {"200 roots nested", "Начало.\n\n$$" + deep + "$$\n\nКонец ответа.\n", 2, 0},
        {"200 roots side by side", "Начало.\n\n$$" + wide + "$$\n\nКонец ответа.\n", 2, 200},
    };
    std::int64_t id = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->Context().pages.runQuery = [markdown = c.markdown](AppContext& ctx, QueryRun&) {
            return QString::fromStdString(Rendered(ctx, markdown));
        };
        CVantorelDoc* doc = app->OpenQueryDocument(++id);
        ASSERT_NE(doc, nullptr);
        DocumentView* view = app->ViewOf(doc);
        QWebEnginePage* screen = view->WebPage();
        ASSERT_TRUE(WaitFor([&] { return BodyText(screen).contains(QStringLiteral("Конец ответа")); }));
        const qint64 pid = screen->renderProcessPid();
        if (c.roots > 0) {
            ASSERT_TRUE(WaitFor([&] {
                return EvalIn(screen, QStringLiteral("document.querySelectorAll('mjx-msqrt').length")).toInt()
                       == c.roots;
            }));
        }
        const QString pdf = OnPaper(view, true);
        ASSERT_FALSE(pdf.isEmpty());
        EXPECT_LE(PdfPageCount(pdf), c.mostSheets);
        EXPECT_TRUE(PdfText(pdf).contains(QStringLiteral("Конец ответа")));
        // The window's page is still the one shown, in the process that showed it.
        EXPECT_EQ(view->WebPage(), screen);
        EXPECT_EQ(screen->renderProcessPid(), pid);
        EXPECT_TRUE(BodyText(screen).contains(QStringLiteral("Конец ответа")));
    }
}

// A table of thirty columns on paper: every head and value of up to eight letters stays one word on one line
// (the table is scaled down to the sheet instead), while a cell holding a word too long for any sheet still breaks
// it and stays on the sheet.
TEST_F(PaperPagesTest, AThirtyColumnTableOnPaperKeepsItsWordsWholeWithinTheSheet)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    const auto head = [](int i) { return QStringLiteral("Кол") + Mark(i).mid(1, Mark(i).size() - 2); };
    const auto value = [](int i) { return QStringLiteral("зн") + Mark(i).mid(1, Mark(i).size() - 2) + u'я'; };
    for (const bool longWord : {false, true}) {
        SCOPED_TRACE(longWord ? "with a word too long for a sheet" : "words of up to eight letters");
        std::string table = "|";
        std::string rule = "|";
        std::string row = "|";
        for (int i = 1; i <= 30; ++i) {
            table += " " + head(i).toStdString() + " |";
            rule += "---|";
            row += " " + value(i).toStdString() + " |";
        }
        std::string markdown = "Таблица:\n\n" + table + "\n" + rule + "\n" + row + "\n";
        if (longWord)
            markdown += "|" + std::string(600, 'w') + std::string(29, '|') + "|\n";
        markdown += "\nКонец ответа.\n";
        app->Context().pages.runQuery
            = [markdown](AppContext& ctx, QueryRun&) { return QString::fromStdString(Rendered(ctx, markdown)); };
        CVantorelDoc* doc = app->OpenQueryDocument(longWord ? 61 : 60);
        ASSERT_NE(doc, nullptr);
        DocumentView* view = app->ViewOf(doc);
        ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Конец ответа")); }));
        const QString pdf = OnPaper(view, true);
        ASSERT_FALSE(pdf.isEmpty());
        const QString text = PdfText(pdf);
        QStringList broken;
        for (int i = 1; i <= 30; ++i) {
            for (const QString& word : {head(i), value(i)}) {
                if (!QRegularExpression(QStringLiteral("(^|\\s)%1(\\s|$)").arg(word)).match(text).hasMatch())
                    broken << word;
            }
        }
        EXPECT_TRUE(broken.isEmpty()) << broken.join(u' ').toStdString() << " in " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Конец ответа")));
        // Nothing of the table is beyond the sheet's edge: the long word's letters are all on the sheets.
        if (longWord)
            EXPECT_EQ(text.count(u'w'), 600);
    }
}

// Once page processes have died and a window has fallen back to the light view (every page is then built in the
// light form), paper and PDF are still made in the print layout, through the same road, with the job's title: no
// control of the screen page, the sheet's margins, every row.
TEST_F(PaperPagesTest, AfterThePageProcessDiedPaperAndPdfAreStillThePrintLayout)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* view = OpenJournal(3, "текст", "gpt");
    ASSERT_NE(view, nullptr);
    // The page comes back once in a new process; the second death leaves the window in the light view.
    for (int death = 0; death < 2 && !view->IsLight(); ++death) {
        const qint64 pid = view->WebPage()->renderProcessPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(WaitFor([&] {
            return view->IsLight()
                   || (view->WebPage() && view->WebPage()->renderProcessPid() > 0
                       && view->WebPage()->renderProcessPid() != pid
                       && BodyText(view->WebPage()).contains(QStringLiteral("Запрос 0")));
        }));
    }
    ASSERT_TRUE(view->IsLight());
    ASSERT_FALSE(app->Context().WebView2());

    ExpectJournalOfThreeInPrintLayout(view);
}

// A right-to-left model name after a right-to-left prename keeps its place after "prename: " in the journal's PDF,
// as on screen: the prename stands left of the name on the row's line.
TEST_F(PaperPagesTest, ARightToLeftNameAfterARightToLeftPrenameStaysApartInTheJournalsPdf)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    const QString prename = QStringLiteral("אבגד");
    const QString name = QStringLiteral("הוזח");
    QueryRecord r;
    r.created = 1760000000;
    r.name = "Запрос с именами";
    r.query = "текст";
    // Each name also ends an isolate it never opened, as a catalogue's name may.
    r.model_name = (name + QChar(0x2069)).toStdString();
    r.model_prename = (prename + QChar(0x2069)).toStdString();
    ASSERT_EQ(insertRecord(app->Context().db, r), 1);
    DocumentView* view = OpenJournal(1, "второй", "gpt");
    ASSERT_NE(view, nullptr);
    const QString pdf = OnPaper(view, true);
    ASSERT_FALSE(pdf.isEmpty());
    const QString boxes = PopplerTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    // The left edge of the word of these letters, read either way round; -1 when it is not there.
    const auto left = [&](const QString& word) {
        QString reversed = word;
        std::reverse(reversed.begin(), reversed.end());
        for (const QString& w : {word, reversed}) {
            const QRegularExpressionMatch m
                = QRegularExpression(QStringLiteral("<word xMin=\"([0-9.]+)\"[^>]*>[\u200E\u2068\u2069]*%1").arg(w))
                      .match(boxes);
            if (m.hasMatch())
                return m.captured(1).toDouble();
        }
        return -1.0;
    };
    const double prenameAt = left(prename);
    const double nameAt = left(name);
    ASSERT_GE(prenameAt, 0) << boxes.toStdString();
    ASSERT_GE(nameAt, 0) << boxes.toStdString();
    EXPECT_LT(prenameAt, nameAt);
}

// Where the web engine cannot show pages (the light view from the start), paper and PDF still come from the print
// layout, through the program's PDF helper.
TEST_F(PaperPagesTest, AWindowInTheLightViewFromTheStartPrintsAndExportsThePrintLayout)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    app.reset();
    AppOptions options = Options();
    options.forceLightView = true;
    options.makeCommands = [this](CVantorelApp& made) {
        auto printing = std::make_unique<PrintingCommands>(made);
        commands = printing.get();
        return printing;
    };
    app = std::make_unique<CVantorelApp>(options);
    ASSERT_TRUE(app->InitInstance());
    ASSERT_FALSE(app->Context().WebView2());
    commands->printFile = root.filePath(QStringLiteral("printed.pdf"));
    for (int i = 0; i < 3; ++i) {
        QueryRecord r;
        r.created = 1760000000 + i;
        r.name = "Запрос " + std::to_string(i);
        r.query = "текст";
        r.model_name = "gpt";
        ASSERT_GT(insertRecord(app->Context().db, r), 0);
    }
    CVantorelDoc* doc = app->OpenDocument(kDocJournal, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(view->IsLight());
    ASSERT_TRUE(WaitFor([&] { return view->Light()->toPlainText().contains(QStringLiteral("Запрос 0")); }));
    ExpectJournalOfThreeInPrintLayout(view);
}
