// The balance page: decimal money, the statistics periods, the statistics over the stored rows and the page in
// both command forms. Local time is Europe/Moscow; "now" is fixed.
#include "render/balance_page.h"

#include "core/database.h"
#include "core/model_names.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "support/captured_notifier.h"
#include "html_probe.h"
#include "support/local_time.h"
#include "support/seed_db.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace {

// Sunday 15 March 2026, 14:30 in Moscow (a function: the zone is set once main has started).
std::int64_t Now() { return LocalTime(2026, 3, 15, 14, 30); }

// Shorthand for the cases below. The results show that MoneyText rounds half away from zero to the
// given number of places: 0.00000005 becomes 0.0000001 and -0.00000005 becomes -0.0000001.
std::string Text(const Money& m, int decimals) { return MoneyText(m, decimals); }

} // namespace

// ParseMoney accepts surrounding spaces and a bare leading point. It rejects exponents, commas, a
// second point, a lone sign, nan and empty text. A value that rounds to zero prints without its
// sign, so -0.00000004 gives 0.0000000.
TEST(BalanceMoney, ParsesOnlyPlainDecimals)
{
    struct Case {
        const char* text;
        // A null pointer marks input for which ParseMoney must return an empty optional.
        const char* seven; // nullptr: not a decimal
    };
    const Case cases[] = {
        {"0.0", "0.0000000"},
        {"12", "12.0000000"},
        {" 1234.5 ", "1234.5000000"},
        {"-3.25", "-3.2500000"},
        {".5", "0.5000000"},
        {"123456789012345.1234567", "123456789012345.1234567"},
        {"0.00000004", "0.0000000"},
        {"-0.00000004", "0.0000000"},
        {"0.00000005", "0.0000001"},
        {"-0.00000005", "-0.0000001"},
        {"", nullptr},
        {"abc", nullptr},
        {"1e5", nullptr},
        {"1,5", nullptr},
        {"12.3.4", nullptr},
        {"-", nullptr},
        {"nan", nullptr},
    };
    for (const Case& c : cases) {
        const auto value = ParseMoney(c.text);
        if (!c.seven) {
            EXPECT_FALSE(value.has_value()) << c.text;
            continue;
        }
        // ASSERT rather than EXPECT, so the test stops before an empty optional is dereferenced.
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(Text(*value, 7), c.seven) << c.text;
    }
    // Ties go up, not to even: 100.125 gives 100.13 and 100.135 gives 100.14, while 99.994 goes
    // down to 99.99.
    EXPECT_EQ(Text(*ParseMoney("100.125"), 2), "100.13");
    EXPECT_EQ(Text(*ParseMoney("100.135"), 2), "100.14");
    EXPECT_EQ(Text(*ParseMoney("99.994"), 2), "99.99");
}

// Ten additions of 0.1 must equal exactly 1 even at twenty places, which binary floating point
// cannot give.
TEST(BalanceMoney, DecimalArithmeticHasNoBinaryError)
{
    Money sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += *ParseMoney("0.1");
    EXPECT_EQ(Text(sum, 20), "1.00000000000000000000");
    // The eighth digit of 1/3 is 3, so seven places give 0.3333333 with no rounding up.
    const Money third = Money(1) / 3;
    EXPECT_EQ(Text(third, 7), "0.3333333");
    // A tiny average is still plain text, never an exponent.
    const Money tiny = *ParseMoney("0.0000001") / 7;
    // 0.0000001 / 7 is about 0.0000000143, which rounds to zero at seven places.
    EXPECT_EQ(Text(tiny, 7), "0.0000000");
}

// Each period number gives a SQL condition on created and a caption, with dates taken from Now().
// Period 5 goes back 30 days to 13 February and period 7 goes back 365 days to 15 March 2025.
// Numbers with no period fall back to 1=1.
TEST(BalancePeriod, ClausesAndCaptions)
{
    struct Case {
        int period;
        const char* clause;
        const char* caption;
    };
    // Now is Sunday 15 March 2026.
    const Case cases[] = {
        {0, "created >= datetime('2026-03-15 00:00:00')", "за сегодня"},
        {1, "created >= datetime('2026-03-14 00:00:00') AND created <= datetime('2026-03-14 23:59:59')",
         "за вчерашний день"},
        {2, "created >= datetime('2026-03-09 00:00:00')", "за период с начала текущей недели"},
        {3, "created >= datetime('2026-03-08 00:00:00')", "за последние 7 дней"},
        {4, "created >= datetime('2026-03-01 00:00:00')", "за период с начала текущего месяца"},
        {5, "created >= datetime('2026-02-13 00:00:00')", "за последние 30 дней"},
        {6, "created >= datetime('2026-01-01 00:00:00')", "за период с начала текущего года"},
        {7, "created >= datetime('2025-03-15 00:00:00')", "за последние 365 дней"},
        {9, "1=1", "Неизвестный период"},
        {-1, "1=1", "Неизвестный период"},
    };
    for (const Case& c : cases) {
        QString caption;
        // The range arguments are zero here; only the custom period 8, tested below, is given one.
        EXPECT_EQ(BalancePeriodClause(c.period, true, 0, 0, Now(), caption), c.clause) << c.period;
        EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << c.period;
    }
}

// The week starts at midnight on Monday. One second into Monday 9 March still gives 9 March, and
// Sunday 1 March reaches back to Monday 23 February.
TEST(BalancePeriod, WeekStartsOnMonday)
{
    QString caption;
    // Monday itself, and a Wednesday.
    EXPECT_EQ(BalancePeriodClause(2, true, 0, 0, LocalTime(2026, 3, 9, 0, 0, 1), caption),
              "created >= datetime('2026-03-09 00:00:00')");
    EXPECT_EQ(BalancePeriodClause(2, true, 0, 0, LocalTime(2026, 3, 11, 23, 59), caption),
              "created >= datetime('2026-03-09 00:00:00')");
    // A week that begins in the month before.
    EXPECT_EQ(BalancePeriodClause(2, true, 0, 0, LocalTime(2026, 3, 1, 12), caption),
              "created >= datetime('2026-02-23 00:00:00')");
}

// The range is widened to whole days: 15:00 on 3 February becomes 00:00:00 and 01:00 on 20
// February becomes 23:59:59. The caption shows both dates as dd.MM.yyyy.
TEST(BalancePeriod, CustomRange)
{
    QString caption;
    const std::int64_t start = LocalTime(2026, 2, 3, 15);
    const std::int64_t end = LocalTime(2026, 2, 20, 1);
    EXPECT_EQ(BalancePeriodClause(8, true, start, end, Now(), caption),
              "created >= datetime('2026-02-03 00:00:00') AND created <= datetime('2026-02-20 23:59:59')");
    EXPECT_EQ(caption, QStringLiteral("за период с 03.02.2026 по 20.02.2026"));

    // Any one of these drops the filter to 1=1 with the all-data caption: a zero start, a zero
    // end, or the flag set to false.
    for (const auto& [s, e, store] : {std::tuple{std::int64_t(0), end, true}, std::tuple{start, std::int64_t(0), true},
                                      std::tuple{start, end, false}}) {
        EXPECT_EQ(BalancePeriodClause(8, store, s, e, Now(), caption), "1=1");
        EXPECT_EQ(caption, QStringLiteral("Все данные"));
    }
}

// TopupDateText turns an ISO date, with or without seconds, into dd.MM.yy hh:mm and returns text
// it cannot read unchanged. CostDateText keeps the seconds and returns an empty string when they
// are missing.
TEST(BalanceRows, DateTexts)
{
    EXPECT_EQ(TopupDateText("2026-03-05 07:08:09"), QStringLiteral("05.03.26 07:08"));
    EXPECT_EQ(TopupDateText("2026-03-05 07:08"), QStringLiteral("05.03.26 07:08"));
    EXPECT_EQ(TopupDateText("5 March"), QStringLiteral("5 March"));
    EXPECT_EQ(CostDateText("2026-03-05 07:08:09"), QStringLiteral("05.03.26 07:08:09"));
    EXPECT_EQ(CostDateText("2026-03-05 07:08"), QString());
}

// Each test gets a fresh database and settings file in a temporary directory, default settings
// dated at Now(), the balance tables, and a name map holding two models.
class BalancePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(openOrCreateDatabase(db_, dir_.filePath("quillora.db")));
        settings_ = std::make_unique<SettingsTree>(dir_.filePath("params.dat"));
        ResetSettingsToDefaults(*settings_, Now());
        settings_->SetInt(pos::kBalancePeriod, 9); // all rows unless a test picks a period
        CreateBalanceTables(&db_);
        ModelNameTable table;
        table["openai/gpt-4o"] = {"GPT-4o", "OpenAI"};
        table["anthropic/claude"] = {"Claude", "Anthropic"};
        names_.Replace(table);
    }

    // Adds one top-up row. The sum is a string so that a test can store text that is not a number.
    void Topup(const std::string& created, const std::string& paymentId, const std::string& sum)
    {
        SeedBalance(db_, {{created, paymentId, sum, 1}});
    }

    // Adds one paid-request row with token counts of 10 and 20 by default. The cost is a string
    // for the same reason as in Topup.
    void Cost(const std::string& answerId, const std::string& created, const std::string& model,
              const std::string& cost, int prompt = 10, int completion = 20)
    {
        SeedBalance(db_, {}, {{answerId, created, model, prompt, completion, cost}});
    }

    // Points the page at the fixture's database, settings and names. webView2 selects which
    // command form the page's scripts use.
    BalancePageSources Sources(bool webView2 = true)
    {
        BalancePageSources s;
        s.db = &db_;
        s.settings = settings_.get();
        s.modelNames = &names_;
        s.webView2 = webView2;
        return s;
    }

    QTemporaryDir dir_;
    CapturedNotifier notes_;
    Database db_{0};
    std::unique_ptr<SettingsTree> settings_;
    ModelNameMap names_;
};

// The top-up sum is exactly 0.3, and the row that is not a number adds nothing to it. The average
// is 0.0000005 / 3, printed as 0.000000166667 at twelve places. The model name is shown as prefix,
// colon and name.
TEST_F(BalancePageTest, StatisticsAreDecimal)
{
    Topup("2026-03-15 10:00:00", "p1", "0.1");
    Topup("2026-03-15 11:00:00", "p2", "0.2");
    Topup("2026-03-15 12:00:00", "p3", "not a number");
    Cost("a1", "2026-03-15 10:00:00", "openai/gpt-4o", "0.0000001");
    Cost("a2", "2026-03-15 10:00:01", "anthropic/claude", "0.0000002");
    Cost("a3", "2026-03-15 10:00:02", "openai/gpt-4o", "0.0000002"); // same peak: the first row names it
    const BalanceStatistics stats = ComputeBalanceStatistics(&db_, &names_, "1=1");
    EXPECT_EQ(MoneyText(stats.topupSum, 20), "0.30000000000000000000");
    EXPECT_EQ(MoneyText(stats.costSum, 10), "0.0000005000");
    EXPECT_EQ(stats.count, 3);
    EXPECT_EQ(MoneyText(stats.average, 12), "0.000000166667");
    EXPECT_EQ(MoneyText(stats.peak, 7), "0.0000002");
    EXPECT_EQ(stats.peakModel, QStringLiteral("Anthropic: Claude"));
}

// Zero and unparseable costs still count as rows, but none is positive. So the peak and the
// average stay zero and the model is given as the no-data phrase.
TEST_F(BalancePageTest, StatisticsWithoutPositiveCosts)
{
    Cost("a1", "2026-03-15 10:00:00", "openai/gpt-4o", "0");
    Cost("a2", "2026-03-15 10:00:00", "openai/gpt-4o", "garbage");
    const BalanceStatistics stats = ComputeBalanceStatistics(&db_, &names_, "1=1");
    EXPECT_EQ(stats.count, 2);
    EXPECT_EQ(MoneyText(stats.peak, 7), "0.0000000");
    EXPECT_EQ(stats.peakModel, QStringLiteral("нет данных"));
    EXPECT_EQ(MoneyText(stats.average, 7), "0.0000000");

    // A condition SQLite cannot run yields zero rows and the no-data phrase.
    const BalanceStatistics broken = ComputeBalanceStatistics(&db_, &names_, "no_such_column = 1");
    EXPECT_EQ(broken.count, 0);
    EXPECT_EQ(broken.peakModel, QStringLiteral("нет данных"));
}

TEST_F(BalancePageTest, StatisticsFollowThePeriodButTablesShowTheNewestRows)
{
    settings_->SetInt(pos::kBalancePeriod, 0); // today
    settings_->SetInt(pos::kBalanceRowLimit, 2); // two rows per table
    Topup("2026-03-14 23:59:59", "old", "100");
    Topup("2026-03-15 09:00:00", "new1", "5.5");
    Topup("2026-03-15 10:00:00", "new2", "4.5");
    Cost("c-old", "2026-03-14 10:00:00", "openai/gpt-4o", "9");
    Cost("c-new", "2026-03-15 10:00:00", "openai/gpt-4o", "0.0123456");
    Cost("c-newer", "2026-03-15 11:00:00", "unknown/model", "0.5");

    BalancePage page(Sources());
    const QString html = page.Build(false, Now());
    EXPECT_EQ(page.PeriodCaption(), QStringLiteral("за сегодня"));
    EXPECT_EQ(page.TopupSumText(), QStringLiteral("10 руб. 00 коп."));
    EXPECT_EQ(page.CostSumText(), QStringLiteral("0 руб. 51 коп."));
    EXPECT_EQ(page.PeakText(), QStringLiteral("0 руб. 50 коп."));
    EXPECT_EQ(page.PeakModel(), QString()); // the map lacks the model

    EXPECT_TRUE(html.contains(QStringLiteral("new2")));
    EXPECT_TRUE(html.contains(QStringLiteral("new1")));
    EXPECT_FALSE(html.contains(QStringLiteral(">old<")));
    // Top-ups are shown with a plus sign and two places, costs with a minus sign and seven places.
    EXPECT_TRUE(html.contains(QStringLiteral("+5.50")));
    EXPECT_TRUE(html.contains(QStringLiteral("-0.0123456")));
    // Top-up dates lack seconds while cost dates keep them, as DateTexts checks.
    EXPECT_TRUE(html.contains(QStringLiteral("15.03.26 09:00")));
    EXPECT_TRUE(html.contains(QStringLiteral("15.03.26 11:00:00")));
    EXPECT_FALSE(html.contains(QStringLiteral("c-old")));
    EXPECT_TRUE(html.contains(QStringLiteral(">GPT-4o<"))); // the name without its prefix
}

// With no rows, both tables show their empty messages. The balance is zero in both forms, and the
// exact form uses a decimal comma. Period 9 from SetUp gives the unknown-period caption.
TEST_F(BalancePageTest, EmptyTablesAndZeroBalance)
{
    BalancePage page(Sources());
    const QString html = page.Build(false, Now());
    EXPECT_TRUE(html.contains(QStringLiteral("Операции пополнения счета отсутствуют")));
    EXPECT_TRUE(html.contains(QStringLiteral("Нет оплаченных запросов")));
    EXPECT_TRUE(html.contains(QStringLiteral(">0 руб. 00 коп.<")));
    EXPECT_TRUE(html.contains(QStringLiteral("Точное значение: 0,0000000")));
    EXPECT_EQ(page.PeakModel(), QStringLiteral("нет данных"));
    EXPECT_TRUE(html.contains(QStringLiteral("(нет данных)")));
    EXPECT_TRUE(html.contains(QStringLiteral("Неизвестный период")));
}

// The stored balance 12345.678 is grouped by thousands with a space. Its kopecks show as 67, so
// the third decimal is cut off rather than rounded up. The exact form keeps seven places after a
// comma.
TEST_F(BalancePageTest, BalanceFigureAndAccount)
{
    settings_->SetText(pos::kLastBalance, QStringLiteral("12345.678"));
    settings_->SetText(pos::kAccountEmail, QStringLiteral("user@example.com"));
    const QString html = BalancePage(Sources()).Build(false, Now());
    EXPECT_TRUE(html.contains(QStringLiteral(">12 345 руб. 67 коп.<")));
    EXPECT_TRUE(html.contains(QStringLiteral("Точное значение: 12 345,6780000")));
    EXPECT_TRUE(html.contains(QStringLiteral("user@example.com")));
}

// The webView2 form posts BalanceDialog messages with ids 1, 2 and 3 through
// window.chrome.webview. The other form calls window.external methods and contains no
// chrome.webview text.
TEST_F(BalancePageTest, CommandsOfBothForms)
{
    // The id holds a quote, a double quote and angle brackets, so the script literal must escape
    // it.
    Cost("it's\"<id>", "2026-03-15 10:00:00", "openai/gpt-4o", "1");
    const QString web = BalancePage(Sources(true)).Build(false, Now());
    for (int id : {1, 2, 3})
        EXPECT_TRUE(web.contains(
            QStringLiteral("window.chrome.webview.postMessage({command: 'BalanceDialog', id: %1})").arg(id)));

    // The answer id stays one string of the script, whatever it holds.
    const HtmlDocument doc = ParseHtml(web);
    // Finds the cost row whose click handler opens the answer.
    const HtmlNode* row = doc.root->Find([](const HtmlNode& n) {
        return n.tag == "tr" && n.Attr("onclick").find("OpenQueryByIdAswer") != std::string::npos;
    });
    ASSERT_NE(row, nullptr);
    const std::string onclick = row->Attr("onclick");
    const std::string prefix = "window.chrome.webview.postMessage({command: 'OpenQueryByIdAswer', idanswer: ";
    // rfind from position 0 checks that onclick begins with the prefix.
    ASSERT_EQ(onclick.rfind(prefix, 0), 0u) << onclick;
    // The single-quoted literal read right after the prefix must give back the raw id, so the id
    // is one script string.
    EXPECT_EQ(JsSingleQuotedAt(onclick, prefix.size()), "it's\"<id>");

    const QString external = BalancePage(Sources(false)).Build(false, Now());
    EXPECT_TRUE(external.contains(QStringLiteral("window.external.MakePayment()")));
    EXPECT_TRUE(external.contains(QStringLiteral("window.external.BalanceUpdate()")));
    EXPECT_TRUE(external.contains(QStringLiteral("window.external.BalanceSetup()")));
    EXPECT_FALSE(external.contains(QStringLiteral("chrome.webview")));
    EXPECT_TRUE(external.contains(QStringLiteral("window.external.OpenQueryByIdAswer(")));
}

// Build(true) runs the synchronize callback before the rows are read, and Build(false) never runs
// it. The row the callback inserts appears only in the second page, which proves that order.
TEST_F(BalancePageTest, SynchroniserRunsOnlyWhenAsked)
{
    int runs = 0;
    BalancePageSources sources = Sources();
    sources.synchronize = [&]() {
        ++runs;
        Topup("2026-03-15 10:00:00", "fresh", "1");
    };
    BalancePage page(sources);
    EXPECT_FALSE(page.Build(false, Now()).contains(QStringLiteral("fresh")));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(page.Build(true, Now()).contains(QStringLiteral("fresh")));
    EXPECT_EQ(runs, 1);

    // A callback that throws does not stop the page. It still renders the stored rows, including
    // the row added above.
    BalancePageSources failing = Sources();
    failing.synchronize = []() { throw std::runtime_error("network down"); };
    EXPECT_TRUE(BalancePage(failing).Build(true, Now()).contains(QStringLiteral("fresh")));
}

// Default sources have no database or settings. The page still renders, with the yesterday
// caption, the empty cost table and a zero exact balance.
TEST_F(BalancePageTest, WithoutSettingsOrDatabase)
{
    BalancePageSources sources;
    BalancePage page(sources);
    const QString html = page.Build(false, Now());
    EXPECT_EQ(page.PeriodCaption(), QStringLiteral("за вчерашний день"));
    EXPECT_TRUE(html.contains(QStringLiteral("Нет оплаченных запросов")));
    EXPECT_TRUE(html.contains(QStringLiteral("Точное значение: 0,0000000")));
}
