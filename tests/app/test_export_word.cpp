// The kind tables of printing and export, and Word export to the temporary folder.
#include "app/default_page_sources.h"
#include "app/app_context.h"
#include "app/document.h"
#include "app/document_kinds.h"
#include "app/export_word.h"
#include "app/pdf_helper.h"
#include "app/pdf_join.h"
#include "app/print_flow.h"
#include "app_fixture.h"
#include "core/settings_positions.h"
#include "support/pdf_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryDir>

#include <atomic>

namespace {

// The tag the stubbed wrap puts before a body, so each expected string shows which wrap was
// chosen; None adds nothing, leaving unwrapped pages (EX, HP) as built.
const char* WrapName(PageWrap wrap)
{
    switch (wrap) {
    case PageWrap::None: return "";
    case PageWrap::Sheet: return "[sheet]";
    case PageWrap::SheetWithHighlight: return "[sheet+hl]";
    case PageWrap::Plain: return "[plain]";
    case PageWrap::PlainWithHighlight: return "[plain+hl]";
    }
    // Reached only for a value outside the listed cases.
    return "?";
}

// Every builder gives a marker; the query job tells its row and mode and carries the three button icons, an
// assets address and a line height.
void StubPages(PageSources& pages, std::atomic<int>& queryRuns)
{
    pages.examplesPage = [](AppContext&) { return QStringLiteral("EX"); };
    pages.journalBody = [](AppContext&, bool, const HeldPartSink&) { return QStringLiteral("JR"); };
    pages.modelsBody = [](AppContext&, const QString&) { return QStringLiteral("MD"); };
    pages.balanceBody = [](AppContext&, bool sync) { return sync ? QStringLiteral("SYNCED") : QStringLiteral("BL"); };
    pages.helpPage = [](AppContext&, bool download) { return download ? QStringLiteral("NET") : QStringLiteral("HP"); };
    // Counts every run, so tests can tell whether building a page sent the query again.
    pages.runQuery = [&queryRuns](AppContext&, QueryRun& run) {
        ++queryRuns;
        // The three entities, the appassets address and the 3em line height are what the print
        // layout and the Word body change. The expected rows below show what each one keeps or
        // replaces.
        return QStringLiteral("Q%1m%2 &#x29C9;&#xE8A3;&#xE896; <link href=\"https://appassets/hl/a.css\">"
                              "<p style=\"line-height: 3em;\">")
            .arg(run.rowId)
            .arg(run.mode);
    };
    // The int argument is ignored; only the wrap kind marks the result.
    pages.wrap = [](AppContext&, const QString& body, int, PageWrap wrap) {
        return QString::fromLatin1(WrapName(wrap)) + body;
    };
}

// Empty text when the file cannot be opened; `raw` gets the bytes as read, for checks on the
// file's first bytes.
QString ReadUtf8(const QString& path, QByteArray* raw = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (raw)
        *raw = bytes;
    return QString::fromUtf8(bytes);
}

} // namespace

TEST_F(AppFixture, KindTablesOfTheNormalPagePrintLayoutAndWordBody)
{
    // A bare context with no app around it: the table functions are called straight on documents
    // built from it.
    AppContext ctx(AppFolders(DataRoot(), {}, {}), DefaultPageSources());
    std::atomic<int> queryRuns{0};
    StubPages(ctx.pages, queryRuns);
    const QString assets = ctx.folders.AssetsPath;
    // The Word form of the stored query in mode 1. The appassets address becomes the local assets
    // folder, the three entities are dropped and the line height becomes 1.2em. Example: "Q12m1
    // &#x29C9;&#xE8A3;&#xE896; <link" keeps both spaces and gives "Q12m1  <link".
    const QString localQuery = QStringLiteral("Q12m1  <link href=\"") + assets
                               + QStringLiteral("/hl/a.css\"><p style=\"line-height:1.2em;\">");
    struct Row {
        int kind;
        std::int64_t id;
        QString normal;
        QString print; // also the PDF layout
        QString word;
        bool pdf;
    };
    // The normal page runs the query in mode 0 and keeps everything, while print and Word run it
    // in mode 1. The print layout drops only the entities, keeping the appassets link and 3em. The
    // examples and help pages have no wrap on screen but are plain-wrapped for print and Word.
    const Row rows[] = {
        {kDocExamples, -1, "EX", "[plain]EX", "[plain]EX", true},
        {kDocQuery, 12,
         "[sheet+hl]Q12m0 &#x29C9;&#xE8A3;&#xE896; <link href=\"https://appassets/hl/a.css\"><p style=\"line-height: "
         "3em;\">",
         "[plain+hl]Q12m1  <link href=\"https://appassets/hl/a.css\"><p style=\"line-height: 3em;\">",
         "[plain+hl]" + localQuery, true},
        {kDocJournal, -1, "[sheet]JR", "[plain]JR", "[plain]JR", true},
        // The catalogue's page pane without a chosen query: the empty query layout; no PDF.
        {kDocCatalogue, -1, "[sheet+hl]", "[plain+hl]", "[plain+hl]", false},
        {kDocModels, -1, "[sheet]MD", "[plain]MD", "[plain]MD", true},
        {kDocBalance, -1, "[sheet]BL", "[plain]BL", "[plain]BL", true},
        {kDocHelp, -1, "HP", "[plain]HP", "[plain]HP", true},
    };
    for (const Row& row : rows) {
        // A fresh document for each row, so no kind inherits another's state.
        CVantorelDoc doc(ctx);
        ASSERT_TRUE(InitDocument(doc, row.kind, row.id, nullptr)) << row.kind;
        EXPECT_EQ(NormalPage(doc, row.id), row.normal) << row.kind;
        EXPECT_EQ(PrintLayout(doc, row.id), row.print) << row.kind;
        EXPECT_EQ(WordBody(doc, row.id), row.word) << row.kind;
        EXPECT_EQ(KindInfo(row.kind)->pdfApplies, row.pdf) << row.kind;
    }
    EXPECT_EQ(queryRuns.load(), 3); // the stored query only, once per table; the catalogue has no query
}

TEST_F(AppFixture, AnUnsentQueryIsNeverSentByExportPrintOrPageSetup)
{
    AppContext ctx(AppFolders(DataRoot(), {}, {}), DefaultPageSources());
    std::atomic<int> queryRuns{0};
    StubPages(ctx.pages, queryRuns);
    QueryRequest request;
    request.text = QStringLiteral("{\"q\":1}");
    CVantorelDoc doc(ctx);
    ASSERT_TRUE(InitDocument(doc, kDocQuery, 0, &request));
    // Stands in for the answer received so far; every output below must be built from this text,
    // since queryRuns stays 0.
    doc.SetHtml(QStringLiteral("<p>answer so far &#xE896;</p>"));
    // The print layout drops the entity that the normal page keeps.
    EXPECT_EQ(PrintLayout(doc, 0), QStringLiteral("[plain+hl]<p>answer so far </p>"));
    EXPECT_EQ(NormalPage(doc, 0), QStringLiteral("[sheet+hl]<p>answer so far &#xE896;</p>"));
    WordExportEnv env;
    // The folder ends with a slash because the export appends the file name to it.
    env.tempFolder = root.path() + QStringLiteral("/");
    const QString text = ExportWordDocument(doc, 0, env);
    // The returned text ends with the body in its print form, the same as PrintLayout's.
    EXPECT_TRUE(text.endsWith(QStringLiteral("[plain+hl]<p>answer so far </p>")));
    EXPECT_EQ(queryRuns.load(), 0);
}

TEST(WordExport, FileNamesOfTitles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/");
    // ": " becomes " - ", while quotes, the comma, braces, star and apostrophe are dropped: "a:
    // \"b\",{c}*'" gives "a - bc". A colon with no space after it is kept.
    EXPECT_EQ(WordExportPath(folder, QStringLiteral("a: \"b\",{c}*'")), folder + QStringLiteral("a - bc.doc"));
    EXPECT_EQ(WordExportPath(folder, QStringLiteral("x:y")), folder + QStringLiteral("x:y.doc"));
    // A title never names a file outside the folder.
    EXPECT_EQ(WordExportPath(folder, QStringLiteral("../up/x")), folder + QStringLiteral(".._up_x.doc"));
}

TEST_F(AppFixture, WordExportWritesTheDocumentOnceThenUnderTheSecondNameAndOpensIt)
{
    // Records the paths it is asked to open instead of opening them, so the order of exports can
    // be checked.
    struct OpenRecorder : AppCommands {
        using AppCommands::AppCommands;
        QStringList opened;
        void OpenFile(const QString& path) override { opened.append(path); }
    };
    OpenRecorder* commands = nullptr;
    makeCommands = [&commands](CVantorelApp& app) {
        auto made = std::make_unique<OpenRecorder>(app);
        commands = made.get();
        return made;
    };
    std::atomic<int> queryRuns{0};
    // Stubbed before Start, so the app built by Start uses these builders.
    StubPages(Sources(), queryRuns);
    CVantorelApp& a = Start(false);
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 12, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("Q12m0")); }));
    const QString temp = a.Context().folders.TempPath + QStringLiteral("exports/");
    const QString first = temp + QStringLiteral("Запрос #12.doc");
    // The first export takes the title's name and each later one the "(1)" name, overwriting it,
    // so the folder ends with exactly two .doc files.
    const QString second = temp + QStringLiteral("Запрос #12(1).doc");

    a.Commands().Export(view, ExportFormat::Word);
    // An explicit Word export stores 1 as the export format, which the Chosen exports below then
    // follow.
    EXPECT_EQ(a.Context().Settings()->Int(pos::kExportFormat), 1);
    ASSERT_TRUE(QFileInfo(first).isFile());
    EXPECT_FALSE(QFileInfo::exists(second));
    a.Commands().Export(view, ExportFormat::Chosen); // the stored target: Word
    ASSERT_TRUE(QFileInfo(second).isFile());
    a.Commands().Export(view, ExportFormat::Chosen); // the second name is overwritten
    EXPECT_EQ(commands->opened, (QStringList{first, second, second}));
    EXPECT_EQ(QDir(temp).entryList({QStringLiteral("*.doc")}, QDir::Files).size(), 2);

    QByteArray raw;
    const QString text = ReadUtf8(second, &raw);
    EXPECT_TRUE(raw.startsWith("<html")); // no byte-order mark
    // The Word page section is A4 (210 by 297 mm) with 19 mm margins on all four sides.
    EXPECT_TRUE(text.contains(QStringLiteral("size:210mm 297mm; margin:19mm 19mm 19mm 19mm;")));
    EXPECT_TRUE(text.contains(QStringLiteral("mso-page-orientation: portrait;")));
    EXPECT_TRUE(text.contains(QStringLiteral("<body><div class=Section1>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Q12m1")));
    // None of the three button entities and no appassets address reach the file.
    for (const char* absent : {"&#x29C9;", "&#xE8A3;", "&#xE896;", "https://appassets"})
        EXPECT_FALSE(text.contains(QLatin1String(absent))) << absent;
    // The stylesheet link points into the local assets folder instead.
    EXPECT_TRUE(text.contains(a.Context().folders.AssetsPath + QStringLiteral("/hl/a.css")));
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("Q12m0"))); // the page on screen is unchanged
}

TEST_F(AppFixture, WordExportOfALandscapeKindDeclaresA4Portrait)
{
    CVantorelApp& a = Start(false);
    SettingsTree* settings = a.Context().Settings();
    ASSERT_NE(settings, nullptr);
    a.Context().useWebView2 = 1; // the web form of the plain layout, which asks for landscape paper
    CVantorelDoc doc(a.Context());
    ASSERT_TRUE(InitDocument(doc, kDocJournal, -1, nullptr));
    WordExportEnv env;
    env.tempFolder = a.Context().folders.TempPath;
    QString opened;
    env.openFile = [&opened](const QString& path) { opened = path; };
    const QString text = ExportWordDocument(doc, -1, env);
    ASSERT_FALSE(opened.isEmpty());
    // The file on disk holds exactly the text returned.
    EXPECT_EQ(ReadUtf8(opened), text);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<html")));
    // The journal's own layout asks for landscape paper; the Word page section stays A4 portrait.
    EXPECT_TRUE(text.contains(QStringLiteral("landscape")));
    // Everything before <body>, where the Word page section is declared; the landscape request
    // sits only after it, in the layout.
    const QString head = text.left(text.indexOf(QStringLiteral("<body>")));
    EXPECT_TRUE(head.contains(QStringLiteral("size:210mm 297mm; margin:19mm 19mm 19mm 19mm;")));
    EXPECT_TRUE(head.contains(QStringLiteral("mso-page-orientation: portrait;")));
    EXPECT_FALSE(head.contains(QStringLiteral("landscape")));
}

TEST_F(AppFixture, WordExportThatCannotWriteSaysSoAndOpensNothing)
{
    AppContext ctx(AppFolders(DataRoot(), {}, {}), DefaultPageSources());
    std::atomic<int> queryRuns{0};
    StubPages(ctx.pages, queryRuns);
    CVantorelDoc doc(ctx);
    ASSERT_TRUE(InitDocument(doc, kDocExamples, -1, nullptr));
    WordExportEnv env;
    // A folder that does not exist, so the file cannot be created.
    env.tempFolder = root.path() + QStringLiteral("/no/such/folder/");
    QString reported;
    bool opened = false;
    env.report = [&reported](const QString& text) { reported = text; };
    env.openFile = [&opened](const QString&) { opened = true; };
    ExportWordDocument(doc, -1, env);
    // The message names the full path it tried, folder plus the examples page's title, and
    // openFile is never called.
    EXPECT_EQ(reported, QStringLiteral("Не удалось создать файл:\n") + env.tempFolder + QStringLiteral("Примеры.doc"));
    EXPECT_FALSE(opened);
}

TEST(PdfExport, FileNameOfTheLocalTime)
{
    // The milliseconds, 42, are padded to three digits, giving "_042".
    const QDateTime at(QDate(2025, 3, 7), QTime(9, 5, 3, 42));
    EXPECT_EQ(MakePdfExportPath(QStringLiteral("/tmp/q/"), at),
              QStringLiteral("/tmp/q/export_20250307_090503_042.pdf"));
    // A folder given without a trailing slash gets one.
    EXPECT_EQ(MakePdfExportPath(QStringLiteral("/tmp/q"), at), QStringLiteral("/tmp/q/export_20250307_090503_042.pdf"));
}

TEST(PdfExport, TheHelperReadsBackEveryOptionItIsGivenAndRefusesWhatItCannotRun)
{
    PdfJobOptions options;
    // The paths hold spaces, so the round trip also proves that each value survives as one
    // argument.
    options.layoutFile = QStringLiteral("/tmp/q w/print_1.html");
    options.output = QStringLiteral("/tmp/q w/print_1.html.3.pdf.part");
    options.assetsRoot = QStringLiteral("/tmp/assets");
    // An empty value must come back empty and not be lost or shifted.
    options.webAssets = QString(); // none linked
    options.landscape = true;
    options.waitsForTypesetting = true;
    options.loadTimeoutMs = 1234;
    options.viewSize = QSize(1100, 900);
    options.partBytes = 50000;
    options.parallel = 3;
    const auto read = ParsePdfJobArguments(PdfJobArguments(options));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->layoutFile, options.layoutFile);
    EXPECT_EQ(read->output, options.output);
    EXPECT_EQ(read->assetsRoot, options.assetsRoot);
    EXPECT_EQ(read->webAssets, options.webAssets);
    EXPECT_TRUE(read->landscape);
    EXPECT_TRUE(read->waitsForTypesetting);
    EXPECT_EQ(read->loadTimeoutMs, 1234);
    EXPECT_EQ(read->viewSize, QSize(1100, 900));
    EXPECT_EQ(read->partBytes, 50000);
    EXPECT_EQ(read->parallel, 3);

    // The smallest accepted list, holding only the layout and the output; the flags are off when
    // not given.
    const QStringList base{QStringLiteral("--layout"), QStringLiteral("a.html"), QStringLiteral("--output"),
                           QStringLiteral("a.pdf")};
    const auto plain = ParsePdfJobArguments(base);
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->landscape);
    EXPECT_FALSE(plain->waitsForTypesetting);
    // Each list lacks a required option, adds an unknown one, ends before a value, or gives a
    // value that is not a number.
    const struct {
        const char* what;
        QStringList args;
    } refused[] = {
        {"no output", {QStringLiteral("--layout"), QStringLiteral("a.html")}},
        {"no layout", {QStringLiteral("--output"), QStringLiteral("a.pdf")}},
        {"an unknown option", base + QStringList{QStringLiteral("--print-to"), QStringLiteral("lp")}},
        {"a value missing", base + QStringList{QStringLiteral("--assets")}},
        {"a timeout that is no number", base + QStringList{QStringLiteral("--load-timeout"), QStringLiteral("x")}},
        {"a part size that is no number", base + QStringList{QStringLiteral("--part-bytes"), QStringLiteral("1e")}},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ParsePdfJobArguments(c.args).has_value()) << c.what;
}

TEST(PdfExport, OnlyALongLayoutWithFormulasIsMadeInPartsAndNeverInTooMany)
{
    // With 1000 bytes per part and formulas present, parts equal bytes divided by 1000 and rounded
    // up, at least 1 and at most kPdfMostParts. So 1001 gives 2 and 4001 gives 5, while 1000000 is
    // capped. Without formulas a layout is one part at any size.
    PdfJobOptions options;
    options.waitsForTypesetting = true;
    options.partBytes = 1000;
    const struct {
        qint64 bytes;
        bool formulas;
        int parts;
    } cases[] = {
        {0, true, 1},
        {1000, true, 1},
        {1001, true, 2},
        {4000, true, 4},
        {4001, true, 5},
        {4000, false, 1},
        {1000000, true, kPdfMostParts},
    };
    for (const auto& c : cases) {
        options.waitsForTypesetting = c.formulas;
        EXPECT_EQ(PdfPartCount(c.bytes, options), c.parts) << c.bytes << (c.formulas ? " with formulas" : "");
    }
    // A zero lets the count be chosen, somewhere from 2 to kPdfMostPartsAtOnce; a given count is
    // kept as it is.
    options.parallel = 0;
    EXPECT_GE(PdfPartsAtOnce(options), 2);
    EXPECT_LE(PdfPartsAtOnce(options), kPdfMostPartsAtOnce);
    options.parallel = 2;
    EXPECT_EQ(PdfPartsAtOnce(options), 2);
}

namespace {

// A PDF of the given pages, each holding its one line of text.
bool WritePdf(const QString& path, const QStringList& pages)
{
    // Returns false when painting cannot begin, otherwise the result of ending it.
    QPdfWriter writer(path);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // A new page starts before every page but the first, so the PDF has exactly as many pages
        // as strings.
        if (i > 0)
            writer.newPage();
        painter.drawText(QPointF(200, 400), pages[i]);
    }
    return painter.end();
}

} // namespace

TEST(PdfExport, PartsAreJoinedPageByPageInOrderAndABadPartFailsTheJoin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.pdf"));
    const QString b = dir.filePath(QStringLiteral("b.pdf"));
    ASSERT_TRUE(WritePdf(a, {QStringLiteral("one")}));
    ASSERT_TRUE(WritePdf(b, {QStringLiteral("two"), QStringLiteral("three")}));
    const QString joined = dir.filePath(QStringLiteral("joined.pdf"));
    QString error;
    // The first part is listed twice, to show that a part may recur and that its pages are copied
    // again at that place.
    ASSERT_TRUE(JoinPdfFiles({a, b, a}, joined, &error)) << error.toStdString();
    EXPECT_EQ(PdfText(joined), QStringLiteral("one two three one"));
    EXPECT_EQ(PdfPageCount(joined), 4);

    const QString notPdf = dir.filePath(QStringLiteral("not.pdf"));
    QFile text(notPdf);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("plain text, no PDF\n") > 0);
    text.close();
    // A file that is not a PDF and a file that is missing must each fail the join and fill in the
    // error text.
    for (const QString& bad : {notPdf, dir.filePath(QStringLiteral("missing.pdf"))}) {
        error.clear();
        EXPECT_FALSE(JoinPdfFiles({a, bad}, dir.filePath(QStringLiteral("out.pdf")), &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}
