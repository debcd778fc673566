// The catalogue update against the fake service: download, export-time check, rebuild, s5.long1, and the
// catalogue window's check with its "updating" flag.
#include "service/model_catalogue.h"

#include "core/db_connection.h"
#include "service/http_client.h"
#include "core/model_names.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "support/captured_notifier.h"
#include "support/catalogue_fixtures.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

using nlohmann::json;

namespace {

class CatalogueUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<SettingsTree>(dir_.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings_, 1741338000);
        target_.databasePath = dir_.filePath(QStringLiteral("quillora.db"));
        target_.settings = settings_.get();
        target_.download.baseUrl = fake_.BaseUrl();
        target_.download.connectTimeoutMs = 2000;
        target_.download.stallTimeoutMs = 2000;
    }

    void Serve(std::int64_t exportedAt, const std::vector<json>& records)
    {
        fake_.SetReply("GET", kModelCataloguePath, FakeReply::Json(CatalogueJson(exportedAt, records)));
    }

    std::int64_t Stored() const { return settings_->Int(pos::kCatalogueExportedAt, -1); }

    // Model codes and the user's comments of the table, in row order; empty when the table is missing.
    std::vector<std::string> Table()
    {
        std::vector<std::string> rows;
        SqliteHandle db = OpenMainDatabase(target_.databasePath);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db.get(), "SELECT model, included, comment FROM models ORDER BY id", -1, &stmt, nullptr)
            != SQLITE_OK)
            return rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* comment = sqlite3_column_text(stmt, 2);
            rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + " "
                           + std::to_string(sqlite3_column_int(stmt, 1)) + " "
                           + (comment ? reinterpret_cast<const char*>(comment) : ""));
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    void Untick(const std::string& model, const std::string& comment)
    {
        SqliteHandle db = OpenMainDatabase(target_.databasePath);
        const std::string sql
            = "UPDATE models SET included = 0, comment = '" + comment + "' WHERE model = '" + model + "'";
        ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    FakeService fake_;
    QTemporaryDir dir_;
    std::unique_ptr<SettingsTree> settings_;
    CatalogueUpdateTarget target_;
};

TEST_F(CatalogueUpdate, DownloadAsksForTheCatalogueWithItsOwnUserAgent)
{
    Serve(5, SampleCatalogueRecords());
    QString error;
    const std::string body = DownloadModelCatalogue(target_.download, &error);
    EXPECT_EQ(body, CatalogueJson(5, SampleCatalogueRecords()));
    EXPECT_TRUE(error.isEmpty());
    const auto request = fake_.LastRequest(kModelCataloguePath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->Header("User-Agent"), "Quillora/1.0");
}

TEST_F(CatalogueUpdate, DownloadRefusesErrorReplies)
{
    QString error;
    fake_.SetReply("GET", kModelCataloguePath, FakeReply::Json(R"({"error": "maintenance"})", 503));
    EXPECT_EQ(DownloadModelCatalogue(target_.download, &error), "");
    EXPECT_TRUE(error.contains(QStringLiteral("503"))) << error.toStdString();

    CatalogueDownloadOptions closed = target_.download;
    closed.baseUrl = "http://127.0.0.1:1"; // nothing listens there
    error.clear();
    EXPECT_EQ(DownloadModelCatalogue(closed, &error), "");
    EXPECT_FALSE(error.isEmpty());
}

// A catalogue that trickles in ends with a message; one as long that keeps moving is taken whole.
TEST_F(CatalogueUpdate, DownloadEndsATransferThatMakesNoRealProgress)
{
    const std::string small = CatalogueJson(5, {CatalogueRecord(1, "maker/small")});
    CatalogueDownloadOptions options = target_.download;
    options.slowWindowMs = 300;
    options.minWindowBytes = 10;
    struct Case {
        const char* name;
        std::chrono::milliseconds apart;
        bool taken;
    } cases[] = {
        {"a byte each 100 ms", std::chrono::milliseconds(100), false},
        {"a byte each 10 ms", std::chrono::milliseconds(10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.SetReply("GET", kModelCataloguePath, FakeReply::Json(small).WithTrickle(c.apart));
        QString error;
        const std::string body = DownloadModelCatalogue(options, &error);
        if (c.taken) {
            EXPECT_EQ(body, small);
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        } else {
            EXPECT_EQ(body, "");
            EXPECT_EQ(error, QString::fromStdString(SlowTransferText()));
        }
    }
    // The rule is on by default for the catalogue.
    EXPECT_GT(CatalogueDownloadOptions().slowWindowMs, 0);
    EXPECT_GT(CatalogueDownloadOptions().minWindowBytes, 0);
}

TEST_F(CatalogueUpdate, NewerCatalogueIsLoadedAndItsTimeStored)
{
    CapturedNotifier notifier;
    Serve(1741338000, SampleCatalogueRecords());
    ASSERT_EQ(Stored(), 0);
    EXPECT_TRUE(UpdateModelCatalogue(target_));
    EXPECT_EQ(Stored(), 1741338000);
    EXPECT_EQ(Table().size(), 8u);

    // Equal time: nothing is done.
    Untick("openai/gpt-4o", "x");
    Serve(1741338000, GeneratedCatalogueRecords(3));
    EXPECT_FALSE(UpdateModelCatalogue(target_));
    EXPECT_EQ(Table().size(), 8u);
    // An older one neither.
    Serve(1741337999, GeneratedCatalogueRecords(3));
    EXPECT_FALSE(UpdateModelCatalogue(target_));
    EXPECT_EQ(Stored(), 1741338000);

    // A newer one replaces the table and keeps the user's marks.
    std::vector<json> next = SampleCatalogueRecords();
    next.erase(next.begin() + 1);
    Serve(1741400000, next);
    EXPECT_TRUE(UpdateModelCatalogue(target_));
    EXPECT_EQ(Stored(), 1741400000);
    const auto rows = Table();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.front(), "openai/gpt-4o 0 x");
    EXPECT_TRUE(notifier.messages().isEmpty()) << notifier.messages().join('\n').toStdString();
}

// A table that holds no model (a database started afresh after a damaged one, or a table made empty) takes the
// catalogue even when params.dat remembers its export time: else the catalogue would not come back until the
// service published a newer one.
TEST_F(CatalogueUpdate, ATableWithoutModelsTakesTheCatalogueWhateverTimeParamsDatRemembers)
{
    Serve(500, SampleCatalogueRecords());
    ASSERT_TRUE(UpdateModelCatalogue(target_));
    ASSERT_EQ(Stored(), 500);
    const struct {
        const char* name;
        std::function<void()> empty;
        bool sharedConnection;
    } cases[] = {
        {"a new database", [this] { ASSERT_TRUE(QFile::remove(target_.databasePath)); }, false},
        {"a new database seen through the program's connection",
         [this] { ASSERT_TRUE(QFile::remove(target_.databasePath)); }, true},
        {"an empty table",
         [this] {
             SqliteHandle db = OpenMainDatabase(target_.databasePath);
             ASSERT_EQ(sqlite3_exec(db.get(), "DELETE FROM models;", nullptr, nullptr, nullptr), SQLITE_OK);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.empty();
        Database shared;
        CatalogueUpdateTarget target = target_;
        if (c.sharedConnection) {
            ASSERT_TRUE(shared.Open(target_.databasePath));
            target.sharedDb = &shared;
        }
        EXPECT_EQ(CheckModelCatalogue(target, nullptr).outcome, CatalogueCheckOutcome::Updated);
        EXPECT_EQ(Table().size(), 8u);
        EXPECT_EQ(Stored(), 500);
        // Once it holds the catalogue, the same export is current again.
        EXPECT_EQ(CheckModelCatalogue(target, nullptr).outcome, CatalogueCheckOutcome::Current);
    }
}

TEST_F(CatalogueUpdate, WithoutSettingsEveryCatalogueIsNewer)
{
    target_.settings = nullptr;
    Serve(1, SampleCatalogueRecords());
    EXPECT_TRUE(UpdateModelCatalogue(target_));
    EXPECT_TRUE(UpdateModelCatalogue(target_));
    EXPECT_EQ(fake_.RequestsTo(kModelCataloguePath).size(), 2u);
}

TEST_F(CatalogueUpdate, FailuresLeaveTableAndStoredTimeAsTheyWere)
{
    Serve(100, SampleCatalogueRecords());
    ASSERT_TRUE(UpdateModelCatalogue(target_));
    Untick("anthropic/claude-3.5-sonnet", "мой выбор");
    const std::vector<std::string> before = Table();

    CapturedNotifier notifier;
    // Not reachable, or an error page: nothing shown, nothing changed.
    fake_.SetReply("GET", kModelCataloguePath, FakeReply::Html("<html>502</html>", 502));
    EXPECT_FALSE(UpdateModelCatalogue(target_));
    EXPECT_TRUE(notifier.messages().isEmpty());

    // Not a catalogue: the parse failure is shown once.
    fake_.SetReply("GET", kModelCataloguePath, FakeReply::Html("<html>maintenance</html>"));
    EXPECT_FALSE(UpdateModelCatalogue(target_));
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_TRUE(
        notifier.messages().front().startsWith(QStringLiteral("Ошибка в каталоге моделей: текст не является JSON")));

    // A newer catalogue whose rebuild fails half way (two records with one id).
    std::vector<json> broken = GeneratedCatalogueRecords(10);
    broken[7]["id"] = broken[2]["id"];
    Serve(200, broken);
    notifier.clear();
    EXPECT_FALSE(UpdateModelCatalogue(target_));
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_TRUE(notifier.messages().front().startsWith(QStringLiteral("INSERT failed for model provider7/model-7")));

    EXPECT_EQ(Table(), before);
    EXPECT_EQ(Stored(), 100);

    // The next check tries again and succeeds once the catalogue is sound.
    Serve(200, GeneratedCatalogueRecords(10));
    EXPECT_TRUE(UpdateModelCatalogue(target_));
    EXPECT_EQ(Stored(), 200);
    EXPECT_EQ(Table().size(), 10u);
}

TEST_F(CatalogueUpdate, CheckClearsTheUpdatingFlagOnEveryWayOut)
{
    Database shared;
    ASSERT_TRUE(shared.Open(target_.databasePath));
    ModelNameMap names;
    target_.names = &names;
    target_.sharedDb = &shared;
    std::atomic<bool> updating{true};

    // Newer: rebuilt, names reloaded, flag cleared.
    Serve(10, SampleCatalogueRecords());
    CatalogueCheckResult result = CheckModelCatalogue(target_, &updating);
    EXPECT_EQ(result.outcome, CatalogueCheckOutcome::Updated);
    EXPECT_FALSE(updating.load());
    ModelNamePair pair;
    ASSERT_TRUE(names.Find("openai/gpt-4o", pair));
    EXPECT_EQ(pair.prename, "OpenAI");
    EXPECT_EQ(fake_.RequestsTo(kModelCataloguePath).size(), 1u); // one download per check

    // Current.
    updating = true;
    result = CheckModelCatalogue(target_, &updating);
    EXPECT_EQ(result.outcome, CatalogueCheckOutcome::Current);
    EXPECT_FALSE(updating.load());

    CapturedNotifier notifier;
    // Failed rebuild: flag cleared, the error comes back for the page, the old table stays.
    std::vector<json> broken = GeneratedCatalogueRecords(4);
    broken[3]["id"] = broken[0]["id"];
    Serve(20, broken);
    updating = true;
    result = CheckModelCatalogue(target_, &updating);
    EXPECT_EQ(result.outcome, CatalogueCheckOutcome::Failed);
    EXPECT_FALSE(updating.load());
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("INSERT failed for model provider3/model-3")))
        << result.error.toStdString();
    EXPECT_EQ(Table().size(), 8u);
    EXPECT_EQ(Stored(), 10);
    ASSERT_TRUE(names.Find("openai/gpt-4o", pair));

    // Failed download and failed parse alike.
    fake_.SetReply("GET", kModelCataloguePath, FakeReply::Text("nope", 404));
    updating = true;
    result = CheckModelCatalogue(target_, &updating);
    EXPECT_EQ(result.outcome, CatalogueCheckOutcome::Failed);
    EXPECT_FALSE(updating.load());
    // The reason alone: the page puts its one "Не удалось обновить каталог моделей: " before it.
    EXPECT_EQ(result.error, QStringLiteral("сервер ответил кодом 404"));

    fake_.SetReply("GET", kModelCataloguePath, FakeReply::Json(R"({"records": [{"id": null}]})"));
    updating = true;
    notifier.clear();
    result = CheckModelCatalogue(target_, &updating);
    EXPECT_EQ(result.outcome, CatalogueCheckOutcome::Failed);
    EXPECT_FALSE(updating.load());
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("Ошибка в каталоге моделей: поле id — ")));
    EXPECT_EQ(notifier.messages(), QStringList{result.error});
}

TEST_F(CatalogueUpdate, GeneratedCatalogueOfAThousandModels)
{
    Serve(1741338000, GeneratedCatalogueRecords(1000));
    ASSERT_TRUE(UpdateModelCatalogue(target_));
    EXPECT_EQ(Table().size(), 1000u);
}

} // namespace
