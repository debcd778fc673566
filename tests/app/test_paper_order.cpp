// What the print dialog chose, handed to the print queue's program: every value stays the value of its option,
// whatever a queue name or a document title holds.
#include "app/print_flow.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QPageLayout>
#include <QPageRanges>
#include <QPageSize>
#include <QPrintEngine>
#include <QPrinter>

namespace {

PaperOrder Order(const QString& queue, const QString& title, int copies, bool collate,
                 const QList<QPair<int, int>>& pages, PaperOrder::Sides sides)
{
    PaperOrder order;
    order.queue = queue;
    order.title = title;
    order.copies = copies;
    order.collate = collate;
    order.pages = pages;
    order.sides = sides;
    return order;
}

} // namespace

TEST(PaperOrder, LpArgumentsKeepOutsideValuesAsValuesAndMapTheDialogsChoices)
{
    const QString file = QStringLiteral("/tmp/quillora/print_1.html.1.pdf.part");
    using Sides = PaperOrder::Sides;
    const struct {
        const char* what;
        PaperOrder order;
        QStringList expected;
    } cases[] = {
        {"plain",
         Order(QStringLiteral("office"), QString(), 1, false, {}, Sides::AsQueue),
         {"-d", "office", "-n", "1", file}},
        {"a queue named as an option",
         Order(QStringLiteral("-o"), QStringLiteral("-h evil:631"), 1, false, {}, Sides::AsQueue),
         {"-d", "-o", "-t", "-h evil:631", "-n", "1", file}},
        {"a queue name with blanks and '='",
         Order(QStringLiteral("a b=c -n 99"), QString(), 1, false, {}, Sides::AsQueue),
         {"-d", "a b=c -n 99", "-n", "1", file}},
        {"copies collated, ranges, long edge",
         Order(QStringLiteral("q"), QStringLiteral("Запрос #12"), 3, true, {{1, 2}, {5, 5}}, Sides::LongEdge),
         {"-d", "q", "-t", "Запрос #12", "-n", "3", "-o", "collate=true", "-o", "page-ranges=1-2,5", "-o",
          "sides=two-sided-long-edge", file}},
        {"copies not collated, one side, a reversed range dropped",
         Order(QStringLiteral("q"), QString(), 2, false, {{4, 3}}, Sides::One),
         {"-d", "q", "-n", "2", "-o", "collate=false", "-o", "sides=one-sided", file}},
        {"no copies read as one, short edge",
         Order(QStringLiteral("q"), QString(), 0, false, {}, Sides::ShortEdge),
         {"-d", "q", "-n", "1", "-o", "sides=two-sided-short-edge", file}},
    };
    // Worked cases from the table: copies 0 becomes "-n 1"; the range {5,5} is written "5" and
    // {1,2} "1-2", joined by commas; the reversed {4,3} is dropped, so no page-ranges option is
    // left at all; collate appears, true or false, only in the cases with more than one copy.
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case name on any failure inside the loop, so a failing row can be
        // told apart from the others.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LpArguments(c.order, file), c.expected);
    }
}

TEST(PaperOrder, ReverseOrderAndTheDialogsQueueOptionsReachLp)
{
    const QString file = QStringLiteral("/tmp/quillora/print_1.html.1.pdf.part");
    // Order leaves every field it does not take at PaperOrder's defaults, which the "plain" case
    // shows give no outputorder and no queue option.
    PaperOrder reverse = Order(QStringLiteral("q"), QString(), 1, false, {}, PaperOrder::Sides::AsQueue);
    reverse.reverse = true;
    // Copied from reverse and then cleared, so this order differs from reverse only by its queue
    // options.
    PaperOrder even = reverse;
    even.reverse = false;
    // The queue options come after the program's own options and keep the order in which they are
    // listed here.
    even.queueOptions = {{QStringLiteral("page-set"), QStringLiteral("even")},
                         {QStringLiteral("job-sheets"), QStringLiteral("standard,none")}};
    // A range the program sets itself is not set twice by the dialog's option of the same name.
    PaperOrder ranged = Order(QStringLiteral("q"), QString(), 1, false, {{2, 3}}, PaperOrder::Sides::AsQueue);
    // number-up still follows page-ranges=2-3, so only the clashing name is left out and the
    // dialog's other options pass unchanged.
    ranged.queueOptions
        = {{QStringLiteral("page-ranges"), QStringLiteral("1-9")}, {QStringLiteral("number-up"), QStringLiteral("2")}};
    const struct {
        const char* what;
        PaperOrder order;
        QStringList expected;
    } cases[] = {
        {"reverse", reverse, {"-d", "q", "-n", "1", "-o", "outputorder=reverse", file}},
        {"even sheets with banners",
         even,
         {"-d", "q", "-n", "1", "-o", "page-set=even", "-o", "job-sheets=standard,none", file}},
        {"the program's range first",
         ranged,
         {"-d", "q", "-n", "1", "-o", "page-ranges=2-3", "-o", "number-up=2", file}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LpArguments(c.order, file), c.expected);
    }
}

namespace {

// A print engine that keeps whatever the dialog sets on it, as the print system's engine does.
class KeepingEngine : public QPrintEngine {
public:
    // Keeps each property in a hash keyed by its number, so property() returns exactly what was
    // set; a key never set gives an invalid QVariant.
    void setProperty(PrintEnginePropertyKey key, const QVariant& value) override { values_[key] = value; }
    QVariant property(PrintEnginePropertyKey key) const override { return values_.value(key); }
    // The remaining overrides return fixed values, enough for a QPrinter to be built and queried
    // without a real device.
    bool newPage() override { return true; }
    bool abort() override { return true; }
    int metric(QPaintDevice::PaintDeviceMetric) const override { return 1; }
    QPrinter::PrinterState printerState() const override { return QPrinter::Idle; }

private:
    QHash<int, QVariant> values_;
};

class EnginePrinter : public QPrinter {
public:
    // engine_ is built before this body runs, so its address is valid here; the null second
    // argument installs no paint engine.
    EnginePrinter() { setEngines(&engine_, nullptr); }
    // Public so that the test can set a property on the engine directly, as the dialog would.
    KeepingEngine engine_;
};

} // namespace

TEST(PaperOrder, TheQueueOptionsTheDialogKeepsOnItsPrinterAreReadAndOddOnesDropped)
{
    EnginePrinter printer;
    // As the dialog's page set, banner and sheets-per-side choices leave them: name, value, name, value.
    printer.engine_.setProperty(QPrintEngine::PrintEnginePropertyKey(0xfe00),
                                QStringList{QStringLiteral("page-set"), QStringLiteral("even"),
                                            QStringLiteral("job-sheets"), QStringLiteral("none,standard"),
                                            QStringLiteral("-d evil"), QStringLiteral("x"), QStringLiteral("number-up"),
                                            QStringLiteral("2\n-d x"), QStringLiteral("empty"), QString(),
                                            QStringLiteral("dangling")});
    // Of the five name/value entries only the first two survive: the name "-d evil", the value
    // holding a newline, the empty value and the trailing name with no value are all dropped.
    const QList<QPair<QString, QString>> expected{{QStringLiteral("page-set"), QStringLiteral("even")},
                                                  {QStringLiteral("job-sheets"), QStringLiteral("none,standard")}};
    EXPECT_EQ(DialogQueueOptions(printer), expected);
    // A plain QPrinter never had the property set, so it gives no options at all.
    EXPECT_TRUE(DialogQueueOptions(QPrinter()).isEmpty());
}

TEST(PaperOrder, TheDialogsPrinterSettingsBecomeTheOrder)
{
    QPrinter printer;
    // Printing into a file: the machine needs no print system for it, and the other choices are read all the same.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QStringLiteral("/tmp/out.pdf"));
    printer.setDocName(QStringLiteral("Запрос #7"));
    printer.setCopyCount(2);
    printer.setCollateCopies(true);
    // addPage(9) becomes the pair {9,9}, so a single page is read as a range whose two ends are
    // equal.
    QPageRanges ranges;
    ranges.addRange(2, 4);
    ranges.addPage(9);
    printer.setPageRanges(ranges);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setPageOrder(QPrinter::LastPageFirst);

    const PaperOrder order = PaperOrderOf(printer);
    EXPECT_TRUE(order.toFile);
    EXPECT_EQ(order.file, QStringLiteral("/tmp/out.pdf"));
    EXPECT_TRUE(order.queue.isEmpty());
    EXPECT_EQ(order.title, QStringLiteral("Запрос #7"));
    EXPECT_EQ(order.copies, 2);
    EXPECT_TRUE(order.collate);
    // The ranges are read only because the print range was set to PageRange above.
    EXPECT_EQ(order.pages, (QList<QPair<int, int>>{{2, 4}, {9, 9}}));
    EXPECT_TRUE(order.reverse);

    // Every sheet: no ranges, whatever was typed before.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageOrder(QPrinter::FirstPageFirst);
    // The ranges are still stored on the printer; AllPages alone is what empties the order's
    // pages.
    EXPECT_TRUE(PaperOrderOf(printer).pages.isEmpty());
    EXPECT_FALSE(PaperOrderOf(printer).reverse);
}

TEST(PaperOrder, SheetsDifferByTheirSizeOrientationOrMargins)
{
    // An A4 portrait sheet with 8 mm top and bottom margins and no side margins, the reference
    // every case is compared against.
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 8, 0, 8),
                         QPageLayout::Millimeter);
    const struct {
        const char* what;
        QPageLayout other;
        bool same;
    } cases[] = {
        {"the same", a4, true},
        {"landscape", QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 8, 0, 8)), false},
        {"letter", QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 8, 0, 8)), false},
        {"a 40 mm top margin", QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 40, 0, 8)),
         false},
        {"the same in points",
         QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 8 * 72 / 25.4, 0, 8 * 72 / 25.4),
                     QPageLayout::Point),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The points case gives its margins as 8 * 72 / 25.4, about 22.68 points, so the same
        // sheet stated in another unit must compare equal, while a different orientation, page
        // size or top margin must not.
        EXPECT_EQ(SameSheets(a4, c.other), c.same);
    }
}
