// A damaged quillora.db replaced by a new one keeps what it still reads: every row with its id, so that
// chats.dat's query nodes, a chat's history and the catalogue name the same rows as before, and no new row takes
// an id that the old file or chats.dat names.

#include "test_database_fixture.h"

#include "core/catalogue_ops.h"
#include "core/damaged_file.h"
#include "core/tree_chats.h"
#include "support/read_file.h"
#include "support/seed_db.h"
#include "support/write_file.h"

#include <QFile>

#include <functional>
#include <map>
#include <set>

namespace {

constexpr qsizetype kPage = 4096;
constexpr int kModels = 20;
// A query node of chat A whose row was lost before: its id is named by chats.dat alone.
constexpr std::int64_t kLostRowNamed = 50;

struct Answer {
    std::int64_t id = 0;
    QueryRecord record;
    QByteArray marker; // a text of the row's own, found on its page
};

// Three answers in two chats and twenty models, through the program's own stores; chats.dat files the answers
// under their chats (and one more row, lost long ago, under chat A).
class DatabaseSalvageTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        chatsPath_ = dir_.filePath("chats.dat");
        std::vector<ModelRow> models;
        for (int i = 0; i < kModels; ++i) {
            models.push_back(NamedModel(ModelMarker(i).toStdString(), "Модель " + std::to_string(i)));
            models.back().description_ru = std::string(600, 'd'); // the table spans several pages
        }
        SeedModels(db_.handle(), models);

        chatA_ = chats_.AddChat(1, "Чат А", {}, {});
        chatB_ = chats_.AddChat(1, "Чат Б", {}, {});
        const std::int32_t modelA = chats_.AddModelNode(chatA_, "vendor/model-01", 1, {}, {});
        const std::int32_t modelB = chats_.AddModelNode(chatB_, "vendor/model-02", 1, {}, {});
        const std::pair<std::int32_t, std::int32_t> placed[] = {{chatA_, modelA}, {chatA_, modelA}, {chatB_, modelB}};
        for (int i = 0; i < 3; ++i) {
            Answer a;
            a.marker = QStringLiteral("ОТВЕТ-%1-").arg(i + 1).toUtf8();
            a.record.created = 1765000000 + i;
            a.record.idchat = placed[i].first;
            a.record.model_code = i < 2 ? "vendor/model-01" : "vendor/model-02";
            a.record.query = "вопрос " + std::to_string(i + 1);
            // Each answer fills a page of its own, so that one page's damage takes one answer.
            a.record.response = (a.marker + QByteArray(3000, 'x')).toStdString();
            const std::int32_t node = chats_.AddQueryNode(placed[i].second, "вопрос", 0, {}, {});
            a.record.idnode = node;
            a.id = insertRecord(db_, a.record);
            ASSERT_GT(a.id, 0);
            chats_.FindById(node)->number = static_cast<std::int32_t>(a.id);
            answers_.push_back(a);
        }
        chats_.AddQueryNode(modelA, "давний вопрос", kLostRowNamed, {}, {});
        ASSERT_TRUE(chats_.Save(chatsPath_));
        db_.Close();
        whole_ = ReadFile(path_);
        ASSERT_EQ(whole_.size() % kPage, 0);
    }

    // The page that holds a text of a row.
    qsizetype PageOf(const QByteArray& marker) const
    {
        const qsizetype at = whole_.indexOf(marker);
        EXPECT_GE(at, 0);
        return at / kPage;
    }
    static QByteArray ModelMarker(int i)
    {
        return QStringLiteral("vendor/model-%1").arg(i, 2, 10, QChar('0')).toUtf8();
    }

    // The program's start: the open, then the background check once the window is up.
    void StartOnce()
    {
        const DatabaseOpening opening{chatsPath_};
        openOrCreateDatabase(db_, path_, opening);
        DatabaseCheck check;
        const QString finding = check.Run(path_);
        if (!finding.isEmpty())
            ASSERT_TRUE(ReplaceDamagedDatabase(db_, path_, finding, opening));
    }

    QString chatsPath_;
    TreeChats chats_;
    std::int32_t chatA_ = 0, chatB_ = 0;
    std::vector<Answer> answers_;
    QByteArray whole_;
};

struct SalvageCase {
    const char* name;
    // The damaged bytes, and the pages of the old file that no longer read.
    std::function<QByteArray(const QByteArray&, std::set<qsizetype>& lost)> damage;
};

TEST_F(DatabaseSalvageTest, EveryRowThatStillReadsKeepsItsIdAndNoNewIdNamesAnOldRow)
{
    const SalvageCase cases[] = {
        {"a leaf page of the queries table overwritten",
         [this](QByteArray b, std::set<qsizetype>& lost) {
             const qsizetype page = PageOf(answers_[1].marker);
             b.replace(page * kPage, kPage, QByteArray(kPage, '\x55'));
             lost.insert(page);
             return b;
         }},
        {"the last page cut",
         [](const QByteArray& b, std::set<qsizetype>& lost) {
             lost.insert(b.size() / kPage - 1);
             return b.left(b.size() - kPage);
         }},
        {"a page of the models table overwritten, found by the background check",
         [this](QByteArray b, std::set<qsizetype>& lost) {
             const qsizetype page = PageOf(ModelMarker(kModels - 1));
             b.replace(page * kPage, kPage, QByteArray(kPage, '\x55'));
             lost.insert(page);
             return b;
         }},
    };
    for (const SalvageCase& c : cases) {
        SCOPED_TRACE(c.name);
        db_.Close();
        for (const QString& old : DamagedCopiesOf(path_))
            QFile::remove(old);
        std::set<qsizetype> lost;
        const QByteArray damaged = c.damage(whole_, lost);
        WriteFile(path_, damaged);
        notes_.clear();

        StartOnce();
        ASSERT_TRUE(db_.isOpen());
        const QStringList copies = DamagedCopiesOf(path_);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(ReadFile(copies[0]), damaged); // the damaged copy is left as it was

        // Every answer whose page still reads is there with its id and every column; the others are not.
        std::int64_t kept = 0;
        for (const Answer& a : answers_) {
            QueryRecord now;
            const bool readable = !lost.count(PageOf(a.marker));
            EXPECT_EQ(FindRecordById(db_, a.id, now) == RecordLookup::Found, readable) << a.id;
            if (readable) {
                EXPECT_EQ(now, a.record) << a.id;
                ++kept;
            }
        }
        EXPECT_GT(kept, 0);
        int modelsKept = 0;
        for (int i = 0; i < kModels; ++i)
            modelsKept += lost.count(PageOf(ModelMarker(i))) ? 0 : 1;
        EXPECT_GT(modelsKept, 0);
        EXPECT_EQ(CountModels(db_, {}), modelsKept);

        ASSERT_EQ(notes_.messages().size(), 1) << notes_.messages().join(" | ").toStdString();
        const QString message = notes_.messages()[0];
        EXPECT_TRUE(message.contains(QStringLiteral("сохранено ответов: %1.").arg(kept))) << message.toStdString();
        EXPECT_TRUE(message.contains(copies[0])) << message.toStdString();

        // A new answer in chat B takes an id above every old one and the one chats.dat names alone.
        QueryRecord next = answers_[2].record;
        next.response = "новый ответ";
        next.created += 100;
        const std::int64_t newId = insertRecord(db_, next);
        EXPECT_GT(newId, kLostRowNamed);
        for (const Answer& a : answers_)
            EXPECT_NE(newId, a.id);

        // Deleting chat A unlinks its own rows only; chat B's history is its old answer (when kept) and the new.
        const std::vector<std::int64_t> rowsOfA = StoredQueriesUnder(chats_.FindById(chatA_));
        EXPECT_EQ(UnlinkStoredQueries(db_, rowsOfA),
                  static_cast<int>(kept - (lost.count(PageOf(answers_[2].marker)) ? 0 : 1)));
        std::vector<ChatTurnRow> turns;
        ASSERT_TRUE(ReadChatTurns(db_, chatB_, "vendor/model-02", turns));
        std::vector<std::int64_t> ids;
        for (const ChatTurnRow& t : turns)
            ids.push_back(t.rowId);
        std::vector<std::int64_t> expected;
        if (!lost.count(PageOf(answers_[2].marker)))
            expected.push_back(answers_[2].id);
        expected.push_back(newId);
        EXPECT_EQ(ids, expected);

        // The next start finds the new file sound and says nothing.
        db_.Close();
        notes_.clear();
        StartOnce();
        EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join(" | ").toStdString();
    }
}

// A file started afresh beside a chats.dat that names rows (the database was lost, not damaged): its ids start
// above them too.
TEST_F(DatabaseSalvageTest, ANewFileBesideChatsDatStartsItsIdsAboveTheRowsItNames)
{
    ASSERT_TRUE(QFile::remove(path_));
    ASSERT_TRUE(openOrCreateDatabase(db_, path_, DatabaseOpening{chatsPath_}));
    EXPECT_EQ(insertRecord(db_, answers_[0].record), kLostRowNamed + 1);
    EXPECT_TRUE(notes_.messages().isEmpty());
}

} // namespace
