/*
 * Tests CardStore, a SQLite store of FacadeCardData rows in a cards table, together with the
 * damaged-file handling it shares with EnsureCardsFile. Each fixture test uses a path inside a
 * fresh temporary folder and runs Open, then EnsureSchema. It then drives Save, Load, Delete,
 * navigation by id and column migration, sometimes changing the file behind the store with
 * RunSqlOnFile. Errors reach the user through onError or the captured notifier, so the tests check
 * exact message counts alongside the file's contents. CardNumberFromText is tested on its own as a
 * text parser.
 */
#include "core/card_store.h"
#include "core/damaged_file.h"

#include "support/captured_notifier.h"
#include "support/cards_file.h"
#include "support/run_sql.h"
#include "support/read_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <climits>
#include <string>

namespace {

// The path lies in an assets subfolder that is not created beforehand, so tests can see whether
// Open creates it. The notes member captures every message sent during a test.
class CardStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("assets/assets.db"));
    }

    static QStringList Columns(CardStore& store)
    {
        QStringList names;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(store.handle(), "PRAGMA table_info(cards);", -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        sqlite3_finalize(stmt);
        return names;
    }

    static QString SchemaText(CardStore& store)
    {
        QString text;
        sqlite3_stmt* stmt = nullptr;
        // Ordering by name makes the concatenated text stable, so the schema after two opens can
        // be compared for equality.
        sqlite3_prepare_v2(store.handle(), "SELECT sql FROM sqlite_master ORDER BY name;", -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            text += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + u'\n';
        sqlite3_finalize(stmt);
        return text;
    }

    static int Count(CardStore& store) { return CountCards(store.handle()); }

    void OpenWithSchema(CardStore& store)
    {
        ASSERT_TRUE(store.Open(path));
        ASSERT_TRUE(store.EnsureSchema());
    }

    // Every field gets a non-default value, including multi-line text, markup and non-ASCII, so
    // any field dropped or swapped by Save or Load breaks equality.
    static FacadeCardData Full()
    {
        FacadeCardData card;
        card.pos = 3;
        card.caption = QStringLiteral("Письмо «клиенту»");
        card.description = QStringLiteral("Две строки\nописания");
        card.category = QStringLiteral("Работа");
        card.subcategory = QStringLiteral("Почта");
        card.color = QStringLiteral("#112233");
        card.color_extra = QStringLiteral("#445566");
        card.image_svg = QStringLiteral("<svg viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"9\"/></svg>");
        card.query = QStringLiteral("Напиши письмо про <<тема>>");
        card.query_id = 17;
        card.prompt = QStringLiteral("Ты вежливый секретарь.");
        card.prompt_id = 42;
        card.prompt_name = QStringLiteral("Секретарь");
        card.model = QStringLiteral("openai/gpt-4o;anthropic/claude-3.5-sonnet");
        return card;
    }

    QTemporaryDir dir;
    QString path;
    CapturedNotifier notes;
};

// This is the expected column order after EnsureSchema, with prompt_id and prompt_name last.
const QStringList kAllColumns
    = {"id",        "pos",         "caption", "description", "category",    "subcategory", "image_id",
       "image_svg", "image_blob",  "color",   "color_extra", "query",       "query_id",    "prompt",
       "prompt_id", "prompt_name", "model",   "model_free",  "reserve_int", "reserve_text"};

TEST_F(CardStoreTest, SchemaOnAnEmptyFileInAMissingFolder)
{
    CardStore store;
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
    OpenWithSchema(store);
    EXPECT_EQ(Columns(store), kAllColumns);
    EXPECT_TRUE(SchemaText(store).contains("CREATE INDEX idx_cards_pos ON cards(pos)"));
    EXPECT_TRUE(notes.messages().isEmpty());
}

TEST_F(CardStoreTest, OldTableGainsTheTwoColumnsAtTheEndOnce)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The hand-made table lacks prompt_id and prompt_name and already holds one row. EnsureSchema
    // must append the two columns. A second open must change neither the columns nor the schema
    // text, so the migration is not applied twice.
    RunSqlOnFile(path,
                 "CREATE TABLE cards ( id INTEGER PRIMARY KEY AUTOINCREMENT, pos INTEGER, caption TEXT, "
                 "description TEXT, category TEXT, subcategory TEXT, image_id TEXT, image_svg TEXT, image_blob BLOB, "
                 "color TEXT, color_extra TEXT, query TEXT, query_id INTEGER, prompt TEXT, model TEXT, "
                 "model_free TEXT, reserve_int INTEGER, reserve_text TEXT);"
                 "INSERT INTO cards(pos, caption) VALUES (1, 'Старая');");
    CardStore store;
    OpenWithSchema(store);
    const QStringList columns = Columns(store);
    ASSERT_EQ(columns.size(), 20);
    EXPECT_EQ(columns.mid(18), (QStringList{"prompt_id", "prompt_name"}));
    const QString schema = SchemaText(store);

    CardStore again;
    OpenWithSchema(again);
    EXPECT_EQ(Columns(again), columns);
    EXPECT_EQ(SchemaText(again), schema);

    FacadeCardData old;
    ASSERT_TRUE(again.Load(1, old));
    EXPECT_EQ(old.caption, "Старая");
    // The row written before the migration reads its new columns as 0 and empty.
    EXPECT_EQ(old.prompt_id, 0);
    EXPECT_TRUE(old.prompt_name.isEmpty());
}

TEST_F(CardStoreTest, HasColumnIgnoresCase)
{
    CardStore store;
    // Before Open there is no connection, and HasColumn simply answers false.
    EXPECT_FALSE(store.HasColumn("pos")); // no connection
    OpenWithSchema(store);
    EXPECT_TRUE(store.HasColumn("PROMPT_ID"));
    EXPECT_TRUE(store.HasColumn("Color_Extra"));
    EXPECT_TRUE(store.HasColumn("Prompt"));
    EXPECT_FALSE(store.HasColumn("promp"));
    EXPECT_FALSE(store.HasColumn(""));
}

TEST_F(CardStoreTest, EmptyNewCardWritesNothingACaptionInsertsOnceThenUpdates)
{
    CardStore store;
    OpenWithSchema(store);
    FacadeCardData empty;
    // An unsaved card with nothing filled makes Save report success, yet no row is written and the
    // id stays 0.
    EXPECT_TRUE(store.Save(empty));
    EXPECT_EQ(Count(store), 0);
    EXPECT_EQ(empty.id, 0);

    FacadeCardData card;
    card.caption = QStringLiteral("Только заголовок");
    ASSERT_TRUE(store.Save(card));
    // The first Save of a card with a caption inserts a row and writes the new id back into the
    // card. Later Saves update that same row.
    EXPECT_GT(card.id, 0);
    EXPECT_EQ(Count(store), 1);
    const std::int64_t id = card.id;

    card.caption = QStringLiteral("Новый заголовок");
    ASSERT_TRUE(store.Save(card));
    EXPECT_EQ(card.id, id);
    EXPECT_EQ(Count(store), 1);
    FacadeCardData read;
    ASSERT_TRUE(store.Load(id, read));
    EXPECT_EQ(read.caption, "Новый заголовок");
    EXPECT_TRUE(notes.messages().isEmpty());
}

TEST_F(CardStoreTest, EveryFieldSurvivesSaveAndLoad)
{
    CardStore store;
    OpenWithSchema(store);
    FacadeCardData card = Full();
    ASSERT_TRUE(store.Save(card));
    FacadeCardData read;
    ASSERT_TRUE(store.Load(card.id, read));
    EXPECT_EQ(read, card);
    // Missing ids, 0 included, make Load return false.
    EXPECT_FALSE(store.Load(card.id + 1, read));
    EXPECT_FALSE(store.Load(0, read));
    EXPECT_EQ(read, card); // a failed load leaves the record alone
}

TEST_F(CardStoreTest, NullColumnsReadAsEmpty)
{
    CardStore store;
    OpenWithSchema(store);
    // This row has only an id, with every other column NULL. Load must turn each NULL into the
    // field's default and overwrite every value of the pre-filled record.
    RunSqlOnFile(path, "INSERT INTO cards(id) VALUES (5);");
    FacadeCardData read = Full();
    ASSERT_TRUE(store.Load(5, read));
    FacadeCardData expected;
    expected.id = 5;
    EXPECT_EQ(read, expected);
}

TEST(CardNumberFromText, LeadingIntegerAfterTrimming)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {{"  12abc ", 12},
                 {"abc", 0},
                 {"", 0},
                 {"   ", 0},
                 {"\t7\n", 7},
                 {"-5", -5},
                 {"+8x", 8},
                 {"1 2", 1},
                 {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN},
                 {"- 3", 0}};
    // The cases show how the parser behaves. Surrounding whitespace is trimmed, and a leading sign
    // is accepted. Digits are read up to the first non-digit, and out-of-range values clamp to
    // INT_MAX or INT_MIN. Text without a leading number, including a sign followed by a space,
    // gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(CardNumberFromText(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(CardStoreTest, NavigationFollowsIdsNotPositions)
{
    CardStore store;
    OpenWithSchema(store);
    std::int64_t id = -1;
    EXPECT_FALSE(store.FirstId(id));
    // Positions disagree with id order (id 9 has pos 30), so the results prove that navigation
    // orders by id.
    RunSqlOnFile(path, "INSERT INTO cards(id, pos) VALUES (4, 1), (9, 30), (12, 2);");
    ASSERT_TRUE(store.FirstId(id));
    EXPECT_EQ(id, 4);
    ASSERT_TRUE(store.NextId(4, id));
    EXPECT_EQ(id, 9);
    ASSERT_TRUE(store.NextId(9, id));
    EXPECT_EQ(id, 12);
    ASSERT_TRUE(store.PreviousId(12, id));
    EXPECT_EQ(id, 9);
    // PreviousId returns the largest id below 10 even though no row has id 10.
    ASSERT_TRUE(store.PreviousId(10, id)); // from an id that is gone
    EXPECT_EQ(id, 9);
    id = 77;
    EXPECT_FALSE(store.NextId(12, id));
    EXPECT_FALSE(store.PreviousId(4, id));
    EXPECT_FALSE(store.NextId(0, id));
    EXPECT_FALSE(store.PreviousId(-3, id));
    // Every failed lookup above left the output at 77.
    EXPECT_EQ(id, 77);
}

TEST_F(CardStoreTest, BlankCardsHavePositionZeroAndIdsAreNeverReused)
{
    CardStore store;
    OpenWithSchema(store);
    const std::int64_t first = store.InsertBlank();
    ASSERT_GT(first, 0);
    FacadeCardData blank;
    ASSERT_TRUE(store.Load(first, blank));
    EXPECT_EQ(blank.pos, 0);
    EXPECT_TRUE(blank.caption.isEmpty());
    ASSERT_TRUE(store.Delete(first));
    const std::int64_t second = store.InsertBlank();
    // The new id is larger even after the first row was deleted, so the deleted id is not handed
    // out again.
    EXPECT_GT(second, first);
}

TEST_F(CardStoreTest, DeleteThatDoesNotCompleteKeepsTheRowAndSaysSo)
{
    CardStore store;
    OpenWithSchema(store);
    FacadeCardData card = Full();
    ASSERT_TRUE(store.Save(card));
    // The trigger aborts every DELETE. Delete must therefore fail, send exactly one message and
    // keep the row.
    RunSqlOnFile(path,
                 "CREATE TRIGGER keep_cards BEFORE DELETE ON cards BEGIN SELECT RAISE(ABORT, 'карточка занята'); END;");
    EXPECT_FALSE(store.Delete(card.id));
    ASSERT_EQ(notes.messages().size(), 1);
    EXPECT_EQ(notes.messages().first(), "Ошибка удаления записи.");
    FacadeCardData read;
    EXPECT_TRUE(store.Load(card.id, read));
    // Delete(0) fails without a second message.
    EXPECT_FALSE(store.Delete(0));
    EXPECT_EQ(notes.messages().size(), 1);
}

TEST_F(CardStoreTest, FailedUpdateIsRolledBackAndReported)
{
    CardStore store;
    OpenWithSchema(store);
    FacadeCardData card = Full();
    ASSERT_TRUE(store.Save(card));
    // The trigger aborts every UPDATE with its own text. The expected message ends with that text,
    // which shows the SQLite error text is appended after the store's prefix.
    RunSqlOnFile(path, "CREATE TRIGGER frozen BEFORE UPDATE ON cards BEGIN SELECT RAISE(ABORT, 'только чтение'); END;");
    card.caption = QStringLiteral("Правка");
    EXPECT_FALSE(store.Save(card));
    ASSERT_EQ(notes.messages().size(), 1);
    EXPECT_EQ(notes.messages().first(), "Ошибка сохранения записи: только чтение");
    // sqlite3_get_autocommit returns 1 only when no transaction is open, which shows the failed
    // Save rolled back.
    EXPECT_EQ(sqlite3_get_autocommit(store.handle()), 1); // no transaction left open
    FacadeCardData read;
    ASSERT_TRUE(store.Load(card.id, read));
    EXPECT_EQ(read.caption, Full().caption);
}

TEST_F(CardStoreTest, ReadOnlyFileKeepsTheStoredCard)
{
    {
        CardStore store;
        OpenWithSchema(store);
        FacadeCardData card = Full();
        ASSERT_TRUE(store.Save(card));
    }
    // Write version 3 in the header: the library opens the file but refuses every write, also for root.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(18));
    ASSERT_EQ(file.write("\x03", 1), 1);
    file.close();

    CardStore store;
    ASSERT_TRUE(store.Open(path));
    ASSERT_TRUE(store.EnsureSchema());
    std::int64_t id = 0;
    ASSERT_TRUE(store.FirstId(id));
    FacadeCardData card;
    ASSERT_TRUE(store.Load(id, card));
    card.caption.clear();
    // The file's header makes SQLite refuse writes. Save of the loaded card therefore fails, the
    // last message names readonly, and the stored caption stays unchanged.
    EXPECT_FALSE(store.Save(card));
    ASSERT_FALSE(notes.messages().isEmpty());
    EXPECT_TRUE(notes.messages().last().contains("readonly")) << notes.messages().join('\n').toStdString();
    FacadeCardData read;
    ASSERT_TRUE(store.Load(id, read));
    EXPECT_EQ(read.caption, Full().caption);
    EXPECT_EQ(sqlite3_get_autocommit(store.handle()), 1);
}

TEST_F(CardStoreTest, OpenFailsOnAFolderAndLeavesNoConnection)
{
    // A folder at the file's path makes Open fail. Afterwards IsOpen is false, Save fails, and
    // InsertBlank returns 0.
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be
    CardStore store;
    EXPECT_FALSE(store.Open(path));
    EXPECT_FALSE(store.IsOpen());
    FacadeCardData card = Full();
    EXPECT_FALSE(store.Save(card));
    EXPECT_EQ(store.InsertBlank(), 0);
}

TEST_F(CardStoreTest, FailedSchemaStepIsReported)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The table lacks most columns, and a view takes the name of the index that EnsureSchema
    // creates, so one schema step fails with a single message.
    RunSqlOnFile(path, "CREATE TABLE cards (id INTEGER PRIMARY KEY, caption TEXT);"
                       "CREATE VIEW idx_cards_pos AS SELECT 1;");
    CardStore store;
    ASSERT_TRUE(store.Open(path));
    EXPECT_FALSE(store.EnsureSchema());
    ASSERT_EQ(notes.messages().size(), 1);
    EXPECT_TRUE(notes.messages().first().startsWith("SQLite error: ")) << notes.messages().first().toStdString();
}

} // namespace

namespace {

// assets.db with enough cards for many pages, cut inside its last page: the quick check alone passes it.
QByteArray CutCardsFile(const QString& path)
{
    {
        CardStore store;
        EXPECT_TRUE(store.Open(path));
        EXPECT_TRUE(store.EnsureSchema());
    }
    // SQLite's printf with %.800c repeats the character 800 times. A hundred such captions spread
    // the rows over many pages.
    RunSqlOnFile(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                       "INSERT INTO cards (pos, caption) SELECT i, printf('%.800c', 'a') FROM n;");
    const QByteArray whole = ReadFile(path);
    // Dropping the last 10 bytes cuts the final page short.
    const QByteArray cut = whole.left(whole.size() - 10);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(cut);
    return cut;
}

} // namespace

TEST_F(CardStoreTest, DamagedFileIsCopiedAsideAndReportedOnceBeforeTheEditorWrites)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray cut = CutCardsFile(path);
    QStringList told;
    // The list of messages lives outside the loop, and it must hold exactly one entry after each
    // of the three opens. Only the first open reports the damage and makes a copy. Later opens,
    // even after a Save, add neither a message nor a second copy.
    for (int open = 0; open < 3; ++open) {
        CardStore store;
        store.onError = [&told](const QString& text) { told << text; };
        ASSERT_TRUE(store.Open(path));
        ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
        const QStringList copies = DamagedCopiesOf(path);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(told[0].startsWith("Файл базы данных " + path + " повреждён: ")) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(copies[0]));
        // The copy equals the cut bytes, which shows it was taken before this store wrote
        // anything.
        EXPECT_EQ(ReadFile(copies[0]), cut); // as found, before this store wrote anything
        ASSERT_TRUE(store.EnsureSchema());
        FacadeCardData card;
        card.caption = "после";
        EXPECT_TRUE(store.Save(card));
    }
}

TEST_F(CardStoreTest, ExamplesPageChecksTheFileBeforeItsFirstWrite)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray cut = CutCardsFile(path);
    CapturedNotifier notes;
    // EnsureCardsFile on the damaged file sends one message and makes one copy. The store opened
    // afterwards must then report nothing and add no copy.
    EnsureCardsFile(path);
    ASSERT_EQ(notes.messages().size(), 1);
    ASSERT_EQ(DamagedCopiesOf(path).size(), 1);
    EXPECT_EQ(ReadFile(DamagedCopiesOf(path)[0]), cut);
    // The card editor opened afterwards finds the same damaged file already reported.
    CardStore store;
    QStringList told;
    store.onError = [&told](const QString& text) { told << text; };
    ASSERT_TRUE(store.Open(path));
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(DamagedCopiesOf(path).size(), 1);
}
