/*
 * Builds the HTML of the balance page, in one of two layouts, along with the helpers it needs:
 * money parsing and printing, the SQL condition for the chosen statistics period, date
 * reformatting and the statistics sums. Build may first run the synchronize callback. With
 * WebView2 it writes a flex/grid layout whose buttons call BalanceDialogCall; otherwise it hands
 * over to BalancePageHtmlView, a table layout whose links call window.external methods. Both
 * layouts read the stored balance and call StatisticsHtml, which runs FillStatistics before
 * reading the member texts that call fills. Both then list the newest top-ups and charges up to
 * the configured row count.
 */
#include "render/balance_page.h"

#include "core/balance_table.h"
#include "core/html_text.h"
#include "core/model_names.h"
#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "core/text_utils.h"
#include "render/filter_captions.h"
#include "render/page_commands.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <ios>

namespace {

const QString kCellStyle = QStringLiteral("padding:8px; border-bottom:1px solid #edebe9;");
const QString kHeaderCell = QStringLiteral("padding:8px; border-bottom:2px solid #0078D4;");

// Splits t into local calendar fields; returns false when localtime_r fails, which callers turn
// into the error caption.
bool LocalTm(std::int64_t t, std::tm& out)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

// Converts local fields back into a timestamp. mktime normalises out-of-range fields, so a day of
// 0 becomes the last day of the previous month. tm_isdst = -1 lets it choose whether daylight time
// applies on that date.
std::int64_t MakeLocal(std::tm tm)
{
    tm.tm_hour = 12; // noon: a day shift of the clock cannot move it into another day
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// Seven decimals, then FormatRoubles for display; used for all four statistics figures.
QString Roubles(const Money& value)
{
    QString text = QString::fromStdString(MoneyText(value, 7));
    return FormatRoubles(text);
}

// A single centred grey row spanning columns cells, shown in place of an empty list.
QString EmptyRow(int columns, const QString& text)
{
    return QStringLiteral("<tr><td colspan='") + QString::number(columns)
           + QStringLiteral("' style='text-align:center; color:#888; padding:20px;'>") + text
           + QStringLiteral("</td></tr>\n");
}

} // namespace

// Accepts optional spaces or tabs around an optional sign, digits, and an optional point with more
// digits, with at least one digit in all. "12.50", ".5", "5." and "-3" pass; "", "-", "1e3" and
// "1,5" give nullopt. Only text that passes reaches the Money constructor, and an exception from
// it also gives nullopt.
std::optional<Money> ParseMoney(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    const std::string_view t = text.substr(b, e - b);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0 || i != t.size())
        return std::nullopt;
    try {
        return Money(std::string(t));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Scales by 10^decimals, rounds to a whole number, scales back and prints exactly that many
// decimals. With 2 decimals, 0.125 becomes 12.5, rounds to 13 and prints "0.13".
std::string MoneyText(const Money& value, int decimals)
{
    // Halves round away from zero, as money is rounded (the library's own printing rounds them to even).
    Money scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const Money rounded = boost::multiprecision::round(value * scale) / scale;
    std::string text = rounded.str(decimals, std::ios_base::fixed);
    // A negative value that rounds to zero prints as "-0.00"; show it as zero.
    if (!text.empty() && text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string BalancePeriodClause(int period, bool hasStore, std::int64_t customStart, std::int64_t customEnd,
                                std::int64_t now, QString& caption)
{
    std::tm tm{};
    auto failed = [&caption]() {
        caption = QStringLiteral("Ошибка");
        return std::string(kBalanceEveryRow);
    };
    // Condition for rows from the day boundary of t onward; an empty boundary text counts as
    // failure.
    auto openFrom = [&](std::int64_t t, const QString& text) {
        const std::string start = DayBoundaryText(t, false);
        if (start.empty())
            return failed();
        caption = text;
        return BalanceCreatedFrom(start);
    };

    switch (period) {
    case 0: return openFrom(now, QStringLiteral("за сегодня"));
    case 1: {
        if (!LocalTm(now, tm))
            return failed();
        tm.tm_mday -= 1;
        // Yesterday's start and end boundaries both come from the same noon timestamp.
        const std::int64_t yesterday = MakeLocal(tm);
        const std::string start = DayBoundaryText(yesterday, false);
        const std::string end = DayBoundaryText(yesterday, true);
        if (start.empty() || end.empty())
            return failed();
        caption = QStringLiteral("за вчерашний день");
        return BalanceCreatedBetween(start, end);
    }
    // tm_wday counts from Sunday = 0, so (wday + 6) % 7 is the number of days since Monday: a
    // Wednesday (3) goes back 2.
    case 2: {
        if (!LocalTm(now, tm))
            return failed();
        tm.tm_mday -= (tm.tm_wday + 6) % 7; // back to Monday; a Sunday goes six days back
        return openFrom(MakeLocal(tm), QStringLiteral("за период с начала текущей недели"));
    }
    // The rolling windows subtract fixed seconds from now: 604800 is 7 × 86400, 2592000 is 30 days
    // and 31536000 is 365 days.
    case 3: return openFrom(now - 604800, QStringLiteral("за последние 7 дней"));
    case 4:
        if (!LocalTm(now, tm))
            return failed();
        // Day 1 of the current month; case 6 also sets month 0, which gives the first day of the
        // current year.
        tm.tm_mday = 1;
        return openFrom(MakeLocal(tm), QStringLiteral("за период с начала текущего месяца"));
    case 5: return openFrom(now - 2592000, QStringLiteral("за последние 30 дней"));
    case 6:
        if (!LocalTm(now, tm))
            return failed();
        tm.tm_mday = 1;
        tm.tm_mon = 0;
        return openFrom(MakeLocal(tm), QStringLiteral("за период с начала текущего года"));
    case 7: return openFrom(now - 31536000, QStringLiteral("за последние 365 дней"));
    case 8: {
        // The custom range needs settings and two non-zero bounds; otherwise all rows are counted
        // under an all-data caption. A start with no boundary text also falls back to all rows. An
        // end with no boundary text leaves the range open after the start.
        if (!hasStore || customStart == 0 || customEnd == 0) {
            caption = QStringLiteral("Все данные");
            return kBalanceEveryRow;
        }
        const std::string start = DayBoundaryText(customStart, false);
        if (start.empty()) {
            caption = QStringLiteral("Диапазон дат");
            return kBalanceEveryRow;
        }
        caption = QStringLiteral("за период с ") + FormatDateDMY(customStart);
        const std::string end = DayBoundaryText(customEnd, true);
        if (end.empty())
            return BalanceCreatedFrom(start);
        caption += QStringLiteral(" по ") + FormatDateDMY(customEnd);
        return BalanceCreatedBetween(start, end);
    }
    default: caption = QStringLiteral("Неизвестный период"); return kBalanceEveryRow;
    }
}

// Reformats "Y-M-D H:M" text as DD.MM.YY HH:MM, keeping the last two digits of the year; trailing
// seconds are ignored. Text that does not yield five numbers is shown as it is, HTML-escaped.
QString TopupDateText(const std::string& created)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    if (std::sscanf(created.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi) != 5)
        return HtmlEscape(Utf8ToUtf16(created));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d", d, mo, y % 100, h, mi);
    return QString::fromLatin1(buf);
}

// The same reformatting including seconds, used for charges. All six numbers are required;
// otherwise the cell stays empty.
QString CostDateText(const std::string& created)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(created.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return {};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d", d, mo, y % 100, h, mi, s);
    return QString::fromLatin1(buf);
}

// Sums the top-ups and charges that match condition; without a database the default statistics are
// returned. An unparseable top-up sum is skipped, but an unparseable charge still counts as one
// request at cost 0. The peak changes only on a strictly larger cost, so among equal costs the
// first row seen keeps its model. The average is the cost sum divided by the count.
BalanceStatistics ComputeBalanceStatistics(Database* db, const ModelNameMap* names, const std::string& condition)
{
    BalanceStatistics stats;
    if (!db)
        return stats;
    DbLock lock = db->Lock(); // both sums over the same rows
    // Summed here rather than by SQL's SUM, which adds the texts as binary floating point.
    ForEachTopupSum(*db, condition, [&stats](const std::string& sum) {
        if (const auto value = ParseMoney(sum))
            stats.topupSum += *value;
    });
    ForEachCharge(*db, condition, [&stats, names](const std::string& model, const std::string& text) {
        const Money cost = ParseMoney(text).value_or(Money(0));
        stats.costSum += cost;
        ++stats.count;
        if (cost > stats.peak) {
            stats.peak = cost;
            stats.peakModel = names ? ModelDisplayName(*names, model) : QString();
        }
    });
    if (stats.count > 0)
        stats.average = stats.costSum / stats.count;
    return stats;
}

// Calls CreateBalanceTables on the page's database once, at construction, before any Build reads
// from it.
BalancePage::BalancePage(BalancePageSources sources)
    : src_(std::move(sources))
    , linkButtonStyle_(QStringLiteral(
          "display:inline-block;padding:8px 20px;background-color:#f3f2f1;color:#8a8886;border:1px solid #8a8886;"
          "border-radius:4px;cursor:pointer;font-weight:600;text-decoration:none;margin:5px;"))
    , rule_(QStringLiteral("<hr style=\"border: none; border-top: 3px solid #0078D4; border-bottom: 1px solid #a3a2a1; "
                           "height: 2px; background-color: transparent;\">\n"))
{
    CreateBalanceTables(src_.db);
}

// Uses the current wall-clock time as now; the two-argument overload lets a caller fix the time.
QString BalancePage::Build(bool sync) { return Build(sync, static_cast<std::int64_t>(std::time(nullptr))); }

// Reads the row limit from settings on every call, so a change applies to the next build; both
// lists use it.
int BalancePage::RowCount() const { return BalanceViewSettings::Read(src_.settings).rowLimit; }

std::string BalancePage::PeriodClause(std::int64_t now, QString& caption) const
{
    const BalanceViewSettings view = BalanceViewSettings::Read(src_.settings);
    // hasStore is whether settings exist, which the custom range requires.
    return BalancePeriodClause(view.period, src_.settings != nullptr, view.periodStart, view.periodEnd, now, caption);
}

// Returns the display figure and sets exact to the seven-decimal text; a stored balance that does
// not parse is shown as zero.
QString BalancePage::BalanceCardFigures(QString& exact) const
{
    const QString stored = GetLastBalance(src_.settings);
    const Money balance = ParseMoney(Utf16ToUtf8(stored)).value_or(Money(0));
    exact = QString::fromStdString(MoneyText(balance, 7));
    return FormatRoubles(exact);
}

// Must run before the statistics markup reads periodCaption_ and the figure texts. The peak model
// name is HTML-escaped here; the caption is not.
void BalancePage::FillStatistics(std::int64_t now)
{
    const std::string condition = PeriodClause(now, periodCaption_);
    const BalanceStatistics stats = ComputeBalanceStatistics(src_.db, src_.modelNames, condition);
    topupSumText_ = Roubles(stats.topupSum);
    costSumText_ = Roubles(stats.costSum);
    averageText_ = Roubles(stats.average);
    peakText_ = Roubles(stats.peak);
    peakModel_ = HtmlEscape(stats.peakModel);
}

QString BalancePage::TopupsRowsHtml()
{
    QString out;
    // Without a database the list is empty and the placeholder row is shown.
    const std::vector<TopupRow> rows = src_.db ? NewestTopups(*src_.db, RowCount()) : std::vector<TopupRow>();
    for (const TopupRow& row : rows) {
        const auto amount = ParseMoney(row.sum);
        out += QStringLiteral("<tr>");
        out += QStringLiteral("<td style='") + kCellStyle + QStringLiteral(" white-space:nowrap;'>")
               + TopupDateText(row.created) + QStringLiteral("</td>");
        out += QStringLiteral("<td style='") + kCellStyle + QStringLiteral("'>")
               + HtmlEscape(Utf8ToUtf16(row.payment_id)) + QStringLiteral("</td>");
        // Amounts are printed with two decimals after a plus sign; a sum that does not parse
        // appears as its escaped raw text.
        out += QStringLiteral("<td style='") + kCellStyle
               + QStringLiteral(" color:green; font-weight:600; text-align:right; font-family:Consolas, monospace;'>+")
               + (amount ? QString::fromStdString(MoneyText(*amount, 2)) : HtmlEscape(Utf8ToUtf16(row.sum)))
               + QStringLiteral("</td>");
        out += QStringLiteral("</tr>\n");
    }
    // Every row adds markup, so out is still empty only when there were no rows.
    if (out.isEmpty())
        out = EmptyRow(3, QStringLiteral("Операции пополнения счета отсутствуют"));
    return out;
}

QString BalancePage::CostsRowsHtml()
{
    QString out;
    const std::vector<CostRow> rows = src_.db ? NewestCosts(*src_.db, RowCount()) : std::vector<CostRow>();
    for (const CostRow& row : rows) {
        // A model missing from the name map, or having no map at all, leaves the model cell empty.
        ModelNamePair names;
        const QString modelName = src_.modelNames && src_.modelNames->Find(row.model, names)
                                      ? HtmlEscape(Utf8ToUtf16(names.name))
                                      : QString();
        const auto amount = ParseMoney(row.cost);
        // Clicking a row opens the answer with that row's id, through the call built by
        // OpenQueryByIdAswerCall.
        out += QStringLiteral("<tr style=\"cursor:pointer;\" onclick=\"")
               + OpenQueryByIdAswerCall(Utf8ToUtf16(row.answer_id), src_.webView2) + QStringLiteral("\">");
        out += QStringLiteral("<td style='") + kCellStyle + QStringLiteral(" white-space:nowrap;'>")
               + CostDateText(row.created) + QStringLiteral("</td>");
        out += QStringLiteral("<td style='") + kCellStyle + QStringLiteral("'>") + modelName + QStringLiteral("</td>");
        // Token counts are shown as prompt → completion.
        out += QStringLiteral("<td style='") + kCellStyle + QStringLiteral(" color:#666;'>")
               + QString::number(row.prompt_tokens) + QStringLiteral(" &rarr; ")
               + QString::number(row.completion_tokens) + QStringLiteral("</td>");
        // Costs keep seven decimals after a minus sign, so small charges stay visible; a cost that
        // does not parse shows its escaped text.
        out += QStringLiteral("<td style='") + kCellStyle
               + QStringLiteral(
                   " font-weight:600; text-align:right; color:#0078D4; font-family:Consolas, monospace;'>-")
               + (amount ? QString::fromStdString(MoneyText(*amount, 7)) : HtmlEscape(Utf8ToUtf16(row.cost)))
               + QStringLiteral("</td>");
        out += QStringLiteral("</tr>\n");
    }
    if (out.isEmpty())
        out = EmptyRow(4, QStringLiteral("Нет оплаченных запросов"));
    return out;
}

QString BalancePage::StatisticsHtml(std::int64_t now)
{
    // The statistics are refilled on every call, so the figures follow the current period
    // settings.
    FillStatistics(now);
    if (!src_.webView2)
        return StatisticsHtmlView();
    // In the WebView2 layout this card is the second child of the flex row that Build opens. The
    // extra closing div at the end of this method ends that row, so Build does not close it.
    QString out = QStringLiteral("<div style='flex:1; padding:20px; border-radius:8px; border:1px solid #e1dfdd; "
                                 "background-color:#faf9f8;'>\n");
    out += QStringLiteral("<div style='font-size:12pt; margin-bottom:15px;'>Статистика <span style='font-size:10pt; "
                          "font-weight:200;'>")
           + periodCaption_ + QStringLiteral("</span></div>\n");
    out += QStringLiteral("<div style='display:grid; grid-template-columns:1.5fr 1fr; gap:8px; font-size:9.5pt;'>\n");
    out += QStringLiteral("<div>Сумма пополнений:</div><div style='font-weight:600; color:green; "
                          "font-family:Consolas, monospace;'>")
           + topupSumText_ + QStringLiteral("</div>\n");
    out += QStringLiteral("<div>Стоимость запросов:</div><div style='font-weight:600; color:#0078D4;'>") + costSumText_
           + QStringLiteral("</div>\n");
    out += QStringLiteral("<div>Средний чек:</div><div style='font-weight:600;'>") + averageText_
           + QStringLiteral("</div>\n");
    out += QStringLiteral("<div>Пиковый запрос:</div><div><span style='font-weight:600; white-space:nowrap;'>")
           + peakText_ + QStringLiteral("</span><span style='font-size:9pt; font-weight:200;'> (") + peakModel_
           + QStringLiteral(")</span></div>\n");
    out += QStringLiteral("</div>\n</div>\n");
    out += QStringLiteral("</div>\n"); // closes the row of the two cards
    return out;
}

// Table variant of the statistics card for the non-WebView2 layout. It reads the texts filled by
// the FillStatistics call in StatisticsHtml and closes only its own div, because
// BalancePageHtmlView places it inside a table cell.
QString BalancePage::StatisticsHtmlView()
{
    QString out = QStringLiteral("<div style='padding:20px; border-radius:8px; border:1px solid #e1dfdd; "
                                 "background-color:#faf9f8;'>\n");
    out += QStringLiteral("<div style='font-size:12pt; margin-bottom:15px;'>Статистика <span style='font-size:10pt; "
                          "font-weight:200;'>")
           + periodCaption_ + QStringLiteral("</span></div>\n");
    out += QStringLiteral("<table cellpadding='4' style='font-size:9.5pt; width:100%;'>\n");
    auto row = [](const QString& label, const QString& value) {
        return QStringLiteral("<tr><td>") + label
               + QStringLiteral("</td><td style='text-align:right; font-weight:600;'>") + value
               + QStringLiteral("</td></tr>\n");
    };
    out += row(QStringLiteral("Сумма пополнений:"), topupSumText_);
    out += row(QStringLiteral("Стоимость запросов:"), costSumText_);
    out += row(QStringLiteral("Средний чек:"), averageText_);
    out += row(QStringLiteral("Пиковый запрос:"), peakText_);
    out += QStringLiteral("<tr><td colspan='2' style='text-align:right; font-size:8pt; color:#666;'>(") + peakModel_
           + QStringLiteral(")</td></tr>\n");
    out += QStringLiteral("</table>\n</div>\n");
    return out;
}

// Returns an anchor whose onclick calls a window.external method chosen by kind: 1 payment, 2
// balance update, 3 setup. Any other kind gives an anchor with no click handler. caption is
// inserted as given.
QString BalancePage::ExternalLinkButton(const QString& caption, const QString& /*commandName*/, int kind)
{
    QString onclick;
    switch (kind) {
    case 1: onclick = QStringLiteral("window.external.MakePayment()"); break;
    case 2: onclick = QStringLiteral("window.external.BalanceUpdate()"); break;
    case 3: onclick = QStringLiteral("window.external.BalanceSetup()"); break;
    default: break;
    }
    QString out = QStringLiteral("<a");
    if (!onclick.isEmpty())
        out += QStringLiteral(" onclick=\"") + onclick + u'"';
    out += QStringLiteral(" style=\"display:inline-block; padding:8px 20px; background-color:#f3f2f1; color:#323130; "
                          "border:1px solid #8a8886; border-radius:4px; cursor:pointer; font-weight:600; "
                          "text-decoration:none;\">")
           + caption + QStringLiteral("</a>");
    return out;
}

QString BalancePage::Build(bool sync, std::int64_t now)
{
    // Synchronisation runs only when sync is asked for and a callback is set. It runs before
    // anything is read, so a successful sync shows up in this build.
    if (sync && src_.synchronize) {
        try {
            src_.synchronize();
        } catch (const std::exception&) {
            // The page is built from what is stored.
        }
    }
    // Without WebView2, the table layout is built instead.
    if (!src_.webView2)
        return BalancePageHtmlView(now);

    QString exact;
    const QString figure = BalanceCardFigures(exact);
    const QString email = GetAccountEmail(src_.settings);

    QString out = QStringLiteral("<div style=\"padding:20px; background-color:white; color:#0A3D4A; "
                                 "font-family:'Segoe UI', Tahoma, sans-serif;\">\n");
    out += QStringLiteral("<div style='display:flex; align-items:center; justify-content:space-between; "
                          "margin-bottom:25px;'>\n");
    out += QStringLiteral(
               "<div><h1 style='font-size:28pt; font-weight:300; margin:0;'>Управление балансом</h1><br>"
               "<span style='font-size:8pt; font-weight:600; font-family:Segoe UI, sans-serif;'>Пользователь: </span>"
               "<span style='font-size:8pt; font-weight:200;'>")
           + HtmlEscapeText(email) + QStringLiteral("</span></div>\n");
    // BalanceDialogCall gets the same kind numbers that ExternalLinkButton uses: 3 for the
    // settings button, 1 for top-up and 2 for refresh.
    out += QStringLiteral("<button style=\"") + linkButtonStyle_ + QStringLiteral("\" onclick=\"")
           + BalanceDialogCall(3, true) + QStringLiteral("\">Настройка</button>\n");
    out += QStringLiteral("</div>\n");

    // This row holds the balance card and the statistics card; StatisticsHtml writes its closing
    // tag.
    out += QStringLiteral("<div style='display:flex; gap:20px; margin-bottom:30px;'>\n");
    out += QStringLiteral("<div style='flex:1; padding:20px; border-radius:8px; background:linear-gradient(135deg, "
                          "#0078D4 0%, #005A9E 100%); color:white; box-shadow:0 4px 12px rgba(0,0,0,0.1);'>\n");
    out += QStringLiteral("<div style='font-size:10pt; opacity:0.9; border-bottom:1px solid #edebe9;'>Текущий "
                          "остаток</div>\n");
    out += QStringLiteral("<div style='font-size:24pt; font-weight:700; font-family:Consolas, monospace;'>") + figure
           + QStringLiteral("</div>\n");
    out += QStringLiteral(
               "<div style='font-size:10pt; font-weight:200; opacity:0.8; font-family:Consolas, monospace;'>Точное "
               "значение: ")
           + exact + QStringLiteral("</div>\n");
    out += QStringLiteral("<button style='margin-top:35px; padding:10px 25px; border:none; border-radius:4px; "
                          "background-color:white; color:#0078D4; font-weight:bold; cursor:pointer;' onclick=\"")
           + BalanceDialogCall(1, true) + QStringLiteral("\">Пополнить</button>\n");
    out += QStringLiteral("</div>\n");
    out += StatisticsHtml(now);

    out += QStringLiteral("<div style='display:flex; gap:20px;'>\n");
    out += QStringLiteral("<div style='flex:1;'>\n<h3 style='font-size:12pt;'>Пополнения</h3>\n");
    out += QStringLiteral("<table style='width:100%; border-collapse:collapse; font-size:9pt;'>\n");
    out += QStringLiteral("<tr style='background-color:#f3f2f1; text-align:left;'><th style='") + kHeaderCell
           + QStringLiteral("'>Дата</th><th style='") + kHeaderCell
           + QStringLiteral("'>Идентификатор платежа</th><th style='") + kHeaderCell
           + QStringLiteral("'>Сумма</th></tr>\n");
    out += TopupsRowsHtml();
    out += QStringLiteral("</table>\n</div>\n");
    out += QStringLiteral("<div style='flex:1.5;'>\n<h3 style='font-size:12pt;'>Оплаченные запросы</h3>\n");
    out += QStringLiteral("<table style='width:100%; border-collapse:collapse; font-size:9pt;'>\n");
    out += QStringLiteral("<tr style='background-color:#f3f2f1; text-align:left;'><th style='") + kHeaderCell
           + QStringLiteral("'>Дата/Время</th><th style='") + kHeaderCell + QStringLiteral("'>Модель</th><th style='")
           + kHeaderCell + QStringLiteral("'>Токены</th><th style='") + kHeaderCell
           + QStringLiteral("'>Стоимость</th></tr>\n");
    out += CostsRowsHtml();
    out += QStringLiteral("</table>\n</div>\n");
    out += QStringLiteral("</div>\n");

    out += QStringLiteral("</div>\n");
    out += rule_;
    // The refresh button reuses the link button style on a copy, with the grey text colour swapped
    // for a darker one; linkButtonStyle_ itself is left unchanged.
    out += QStringLiteral("<button style=\"font-family:Segoe UI, sans-serif; ")
           + QString(linkButtonStyle_).replace(QStringLiteral("color:#8a8886;"), QStringLiteral("color:#323130;"))
           + QStringLiteral("font-weight:200;\" onclick=\"") + BalanceDialogCall(2, true)
           + QStringLiteral("\">Обновить</button>\n");
    return out;
}

// Table-based page for views without WebView2. It has the same content, with percentage widths
// (48/4/48 for the cards, 40/4/56 for the lists) and ExternalLinkButton anchors in place of
// BalanceDialogCall buttons.
QString BalancePage::BalancePageHtmlView(std::int64_t now)
{
    QString exact;
    const QString figure = BalanceCardFigures(exact);
    const QString email = GetAccountEmail(src_.settings);
    // Shared opening of each outer table; its style attribute is left open so that each use
    // appends its own margin and closes the quote.
    const QString table = QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0' border='0' "
                                         "style='font-family:Segoe UI, sans-serif; text-align:left;");

    QString out = table + QStringLiteral(" margin-bottom:25px;'>\n<tr><td>");
    out += QStringLiteral("<h1 style='font-size:28pt; font-weight:300; margin:0;'>Управление балансом</h1>\n");
    out += QStringLiteral("<div style='font-size:9pt;'><b>Пользователь:</b> ") + HtmlEscapeText(email)
           + QStringLiteral("</div>");
    out += QStringLiteral("</td>\n<td style='text-align:right; vertical-align:middle;'>")
           + ExternalLinkButton(QStringLiteral("Настройка"), QStringLiteral("BalanceSetup"), 3)
           + QStringLiteral("</td></tr>\n</table>\n");

    out += table + QStringLiteral(" margin-bottom:30px;'>\n<tr>");
    out += QStringLiteral("<td width='48%' style='padding:20px; border-radius:8px; background-color:#0078D4; "
                          "color:white; vertical-align:top;'>\n");
    out += QStringLiteral("<div style='font-size:10pt;'>Текущий остаток</div>\n");
    out += QStringLiteral("<div style='font-size:28pt; font-weight:700; font-family:Consolas, monospace;'>") + figure
           + QStringLiteral("</div>\n");
    out += QStringLiteral("<div style='font-size:10pt; font-family:Consolas, monospace;'>Точное значение: ") + exact
           + QStringLiteral("</div>\n");
    out += QStringLiteral("<div style='margin-top:15px;'>")
           + ExternalLinkButton(QStringLiteral("Пополнить"), QStringLiteral("MakePayment"), 1)
           + QStringLiteral("</div>\n</td>\n");
    out += QStringLiteral("<td width='4%'></td>\n<td width='48%' style='vertical-align:top;'>\n");
    out += StatisticsHtml(now);
    out += QStringLiteral("</td></tr>\n</table>\n");

    out += table + QStringLiteral("'>\n<tr>");
    out += QStringLiteral(
        "<td width='40%' style='vertical-align:top;'>\n<h3 style='font-size:12pt;'>Пополнения</h3>\n");
    out += QStringLiteral("<table cellpadding='9' style='border-collapse:collapse; font-size:9pt; width:100%;'>\n");
    out += QStringLiteral("<tr><th style='text-align:left;'>Дата</th><th style='text-align:left;'>Идентификатор "
                          "платежа</th><th style='text-align:right;'>Сумма</th></tr>\n");
    out += TopupsRowsHtml();
    out += QStringLiteral("</table>\n</td>\n<td width='4%'></td>\n");
    out += QStringLiteral("<td width='56%' style='vertical-align:top;'>\n<h3 style='font-size:12pt;'>Оплаченные "
                          "запросы</h3>\n");
    out += QStringLiteral("<table cellpadding='9' style='border-collapse:collapse; font-size:9pt; width:100%;'>\n");
    out += QStringLiteral(
        "<tr><th style='text-align:left;'>Дата/Время</th><th style='text-align:left;'>Модель</th>"
        "<th style='text-align:left;'>Токены</th><th style='text-align:right;'>Стоимость</th></tr>\n");
    out += CostsRowsHtml();
    out += QStringLiteral("</table>\n</td></tr>\n</table>\n");

    out += QStringLiteral("<hr style=\"margin-top:25px; border: none; border-top: 3px solid #0078D4; border-bottom: "
                          "1px solid #a3a2a1; height: 2px; background-color: transparent;\">\n");
    out += QStringLiteral("<p>") + ExternalLinkButton(QStringLiteral("Обновить"), QStringLiteral("BalanceUpdate"), 2)
           + QStringLiteral("</p>\n");
    return out;
}
