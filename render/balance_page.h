#pragma once
// The balance page: the account's current balance, statistics of top-ups and paid requests over the period
// chosen in settings section 6, and the newest rows of the local `topups` and `costs` tables.
//
// Split between libraries: this page only reads. The download from the service and the storing of its answer
// live in service/balance_sync.h, which hands a synchroniser to BalancePageSources::synchronize; Build(true)
// runs it first. The synchroniser blocks on the network, so a build with synchronisation belongs on a worker
// thread (the synchroniser refuses to run on the application's main thread).

#include "core/balance_table.h"

#include <QString>

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class Database;
class ModelNameMap;
class SettingsTree;

// Money: 24 decimal digits.
using Money = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<24>>;

// A plain decimal text ("12", "-0.5", "1234.5678"), surrounding blanks allowed; nullopt for anything else.
std::optional<Money> ParseMoney(std::string_view text);
// Fixed notation with exactly `decimals` digits after a point, never an exponent ("0.0000000").
std::string MoneyText(const Money& value, int decimals);

// The SQL condition on `created` of the statistics period and its caption (the fields of BalanceViewSettings).
// hasStore: whether a settings store exists (period 8 needs one).
std::string BalancePeriodClause(int period, bool hasStore, std::int64_t customStart, std::int64_t customEnd,
                                std::int64_t now, QString& caption);

// "DD.MM.YY HH:MM" of a top-up time, or the stored text when it does not read as "%d-%d-%d %d:%d".
QString TopupDateText(const std::string& created);
// "DD.MM.YY HH:MM:SS" of a charge time; empty when it does not read as "%d-%d-%d %d:%d:%d".
QString CostDateText(const std::string& created);

// Figures of the statistics card.
struct BalanceStatistics {
    Money topupSum = 0;
    Money costSum = 0;
    Money average = 0;
    Money peak = 0;
    std::int64_t count = 0;
    QString peakModel = QStringLiteral("нет данных");
};

// Sums over the rows matching the period condition, in decimal arithmetic. Texts that are not decimals count
// as 0. Among equal highest costs the first row by id names the peak model.
BalanceStatistics ComputeBalanceStatistics(Database* db, const ModelNameMap* names, const std::string& condition);

struct BalancePageSources {
    Database* db = nullptr; // quillora.db; null gives empty tables
    SettingsTree* settings = nullptr; // null: period 1, 10 rows, balance "0.0"
    const ModelNameMap* modelNames = nullptr;
    bool webView2 = true; // command form of the page
    std::function<void()> synchronize; // run by Build(true); see service/balance_sync.h
};

class BalancePage {
public:
    // Creates `topups` and `costs` when they are missing.
    explicit BalancePage(BalancePageSources sources);

    // The page body; with sync the synchroniser runs first (a failure leaves the stored data). now fixes the
    // statistics period.
    QString Build(bool sync, std::int64_t now);
    QString Build(bool sync);

    QString TopupsRowsHtml();
    QString CostsRowsHtml();
    // The condition of the current settings' period; sets caption.
    std::string PeriodClause(std::int64_t now, QString& caption) const;
    // The statistics card; fills the statistics members.
    QString StatisticsHtml(std::int64_t now);
    QString StatisticsHtmlView();
    QString BalancePageHtmlView(std::int64_t now);
    static QString ExternalLinkButton(const QString& caption, const QString& commandName, int kind);

    const QString& PeriodCaption() const { return periodCaption_; }
    const QString& PeakModel() const { return peakModel_; }
    const QString& TopupSumText() const { return topupSumText_; }
    const QString& CostSumText() const { return costSumText_; }
    const QString& AverageText() const { return averageText_; }
    const QString& PeakText() const { return peakText_; }

private:
    QString BalanceCardFigures(QString& exact) const;
    int RowCount() const;
    void FillStatistics(std::int64_t now);

    BalancePageSources src_;
    QString linkButtonStyle_;
    QString rule_;
    QString periodCaption_;
    QString peakModel_;
    QString topupSumText_;
    QString costSumText_;
    QString averageText_;
    QString peakText_;
};
