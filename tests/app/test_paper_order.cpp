// What the print dialog chose, handed to the print queue's program: every value stays the value of its option,
// whatever a queue name or a document title holds.
#include "app/print_flow.h"

#include <gtest/gtest.h>

#include <QPageRanges>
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LpArguments(c.order, file), c.expected);
    }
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
    QPageRanges ranges;
    ranges.addRange(2, 4);
    ranges.addPage(9);
    printer.setPageRanges(ranges);
    printer.setPrintRange(QPrinter::PageRange);

    const PaperOrder order = PaperOrderOf(printer);
    EXPECT_TRUE(order.toFile);
    EXPECT_EQ(order.file, QStringLiteral("/tmp/out.pdf"));
    EXPECT_TRUE(order.queue.isEmpty());
    EXPECT_EQ(order.title, QStringLiteral("Запрос #7"));
    EXPECT_EQ(order.copies, 2);
    EXPECT_TRUE(order.collate);
    EXPECT_EQ(order.pages, (QList<QPair<int, int>>{{2, 4}, {9, 9}}));

    // Every sheet: no ranges, whatever was typed before.
    printer.setPrintRange(QPrinter::AllPages);
    EXPECT_TRUE(PaperOrderOf(printer).pages.isEmpty());
}
