#include "core/catalogue_ops.h"
#include "core/damaged_file.h"

#include "support/file_size_limit.h"
#include "support/wait_for.h"
#include "test_database_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/types.h>

namespace {

// root(1)
//   folder A(2) [expanded]
//     chat a1(3) > model m(4) > queries q(5, row 11), q(6, row 12)
//     folder A1(7) > chat a2(8)
//   folder B(9)
//   chat top(10) > model n(11) > query q(12, row 13)
struct Sample {
    TreeChats tree;
    std::int32_t folderA, chatA1, model, query1, query2, folderA1, chatA2, folderB, chatTop, modelN, queryN;

    Sample()
    {
        const std::int32_t root = tree.root->id;
        folderA = tree.AddFolder(root, "A", "", "");
        chatA1 = tree.AddChat(folderA, "a1", "", "");
        model = tree.AddModelNode(chatA1, "openai/gpt-4o", 1, "", "");
        query1 = tree.AddQueryNode(model, "q1", 11, "", "");
        query2 = tree.AddQueryNode(model, "q2", 12, "", "");
        folderA1 = tree.AddFolder(folderA, "A1", "", "");
        chatA2 = tree.AddChat(folderA1, "a2", "", "");
        folderB = tree.AddFolder(root, "B", "", "");
        chatTop = tree.AddChat(root, "top", "", "");
        modelN = tree.AddModelNode(chatTop, "x/y", 0, "", "");
        queryN = tree.AddQueryNode(modelN, "q3", 13, "", "");
    }
};

std::vector<std::int32_t> ChildIds(const TreeChats& tree, std::int32_t id)
{
    std::vector<std::int32_t> ids;
    for (const auto& child : tree.FindById(id)->children)
        ids.push_back(child->id);
    return ids;
}

std::int32_t ParentId(const TreeChats& tree, std::int32_t id)
{
    const auto parent = tree.FindById(id)->parent.lock();
    return parent ? parent->id : 0;
}

TEST(CatalogueDropPlan, FollowsTheKindsAndRefusesTheRest)
{
    Sample s;
    struct Case {
        const char* what;
        std::int32_t dragged, target;
        bool shift;
        CatalogueDropOp op;
    };
    const Case cases[] = {
        {"chat onto folder", s.chatTop, s.folderB, false, CatalogueDropOp::MoveInto},
        {"chat onto folder, shift", s.chatTop, s.folderB, true, CatalogueDropOp::MoveInto},
        {"chat onto chat", s.chatA2, s.chatA1, false, CatalogueDropOp::MoveAfter},
        {"folder onto chat", s.folderB, s.chatA1, false, CatalogueDropOp::MoveAfter},
        {"folder onto chat, shift", s.folderB, s.chatA1, true, CatalogueDropOp::MoveAfter},
        {"folder onto folder", s.folderB, s.folderA1, false, CatalogueDropOp::MoveAfter},
        {"folder onto folder, shift", s.folderB, s.folderA1, true, CatalogueDropOp::MoveInto},
        {"folder into its own subfolder", s.folderA, s.folderA1, true, CatalogueDropOp::None},
        {"folder after its own chat", s.folderA, s.chatA2, false, CatalogueDropOp::None},
        {"model as source", s.model, s.chatTop, false, CatalogueDropOp::None},
        {"query as source", s.query1, s.folderB, false, CatalogueDropOp::None},
        {"model as target", s.chatTop, s.model, false, CatalogueDropOp::None},
        {"query as target", s.folderB, s.queryN, true, CatalogueDropOp::None},
        {"same node", s.folderB, s.folderB, true, CatalogueDropOp::None},
        {"root as target", s.folderB, s.tree.root->id, true, CatalogueDropOp::None},
        {"root as source", s.tree.root->id, s.folderB, true, CatalogueDropOp::None},
        {"unknown target", s.chatTop, 999, false, CatalogueDropOp::None},
        {"id 0", 0, s.folderB, false, CatalogueDropOp::None},
    };
    for (const Case& c : cases) {
        const QByteArray before = s.tree.Serialize();
        const CatalogueDropPlan plan = PlanCatalogueDrop(s.tree, c.dragged, c.target, c.shift);
        EXPECT_EQ(plan.op, c.op) << c.what;
        EXPECT_EQ(plan.Accepted(), c.op != CatalogueDropOp::None) << c.what;
        EXPECT_EQ(s.tree.Serialize(), before) << c.what << ": planning changed the tree";
    }
}

TEST(CatalogueDropPlan, AppliedMovesLandWhereThePlanSays)
{
    Sample s;
    // Shift: the folder becomes the target folder's first child, before its chat.
    ASSERT_TRUE(ApplyCatalogueDrop(s.tree, s.folderB, s.folderA1, true));
    EXPECT_EQ(ChildIds(s.tree, s.folderA1), (std::vector<std::int32_t>{s.folderB, s.chatA2}));
    // Without shift: right after the target folder, in its parent.
    ASSERT_TRUE(ApplyCatalogueDrop(s.tree, s.folderB, s.folderA1, false));
    EXPECT_EQ(ChildIds(s.tree, s.folderA), (std::vector<std::int32_t>{s.chatA1, s.folderA1, s.folderB}));
    // A chat dropped on the folder that holds it becomes its first chat.
    ASSERT_TRUE(ApplyCatalogueDrop(s.tree, s.folderA1, s.folderA, false)); // after A, at the top level
    ASSERT_TRUE(ApplyCatalogueDrop(s.tree, s.chatA1, s.folderA, false));
    EXPECT_EQ(ChildIds(s.tree, s.folderA).front(), s.chatA1);
    // The moved chat keeps its models and queries.
    EXPECT_EQ(ParentId(s.tree, s.query2), s.model);
    const QByteArray before = s.tree.Serialize();
    EXPECT_FALSE(ApplyCatalogueDrop(s.tree, s.folderA, s.chatA1, false)); // into its own subtree
    EXPECT_EQ(s.tree.Serialize(), before);
}

TEST(CatalogueNewFolder, PlacedBySelectionAndShift)
{
    struct Case {
        const char* what;
        std::int32_t Sample::*selected; // null: no selection
        bool shift;
        bool added;
        std::int32_t Sample::*parent; // null: the root
        bool last; // last child of the parent, else right after the selection
    };
    const Case cases[] = {
        {"nothing selected", nullptr, false, true, nullptr, true},
        {"nothing selected, shift", nullptr, true, true, nullptr, true},
        {"folder", &Sample::folderA1, false, true, &Sample::folderA, false},
        {"folder, shift", &Sample::folderA1, true, true, &Sample::folderA1, true},
        {"chat", &Sample::chatA1, false, true, &Sample::folderA, false},
        {"chat, shift", &Sample::chatA1, true, false, nullptr, false},
        {"model", &Sample::model, false, false, nullptr, false},
        {"query, shift", &Sample::query1, true, false, nullptr, false},
    };
    for (const Case& c : cases) {
        Sample s;
        const std::int32_t selected = c.selected ? s.*c.selected : 0;
        const QByteArray before = s.tree.Serialize();
        const std::int32_t id = AddFolderAtSelection(s.tree, selected, c.shift, "Новая папка");
        if (!c.added) {
            EXPECT_EQ(id, 0) << c.what;
            EXPECT_EQ(s.tree.Serialize(), before) << c.what;
            continue;
        }
        ASSERT_NE(id, 0) << c.what;
        const auto node = s.tree.FindById(id);
        EXPECT_EQ(node->kind, NodeKind::Folder) << c.what;
        EXPECT_EQ(node->name, "Новая папка") << c.what;
        const std::int32_t parent = c.parent ? s.*c.parent : s.tree.root->id;
        EXPECT_EQ(ParentId(s.tree, id), parent) << c.what;
        const auto siblings = ChildIds(s.tree, parent);
        if (c.last) {
            EXPECT_EQ(siblings.back(), id) << c.what;
        } else {
            const auto at = std::find(siblings.begin(), siblings.end(), selected);
            ASSERT_NE(at, siblings.end()) << c.what;
            EXPECT_EQ(*(at + 1), id) << c.what;
        }
    }
}

TEST(CatalogueStoredQueries, CollectedFromEveryQueryNodeBelow)
{
    Sample s;
    EXPECT_EQ(StoredQueriesUnder(s.tree.FindById(s.query2)), (std::vector<std::int64_t>{12}));
    EXPECT_EQ(StoredQueriesUnder(s.tree.FindById(s.model)), (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(StoredQueriesUnder(s.tree.FindById(s.chatA1)), (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(StoredQueriesUnder(s.tree.FindById(s.folderA)), (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(StoredQueriesUnder(s.tree.root), (std::vector<std::int64_t>{11, 12, 13}));
    EXPECT_TRUE(StoredQueriesUnder(s.tree.FindById(s.folderB)).empty());
    EXPECT_TRUE(StoredQueriesUnder(nullptr).empty());
}

class CatalogueFileTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        chats = dir_.filePath("chats.dat");
        ASSERT_TRUE(sample.tree.Save(chats));
        for (int row : {11, 12, 13})
            RunSql(db_.handle(),
                   "INSERT INTO queries (id, idchat, idnode) VALUES (" + std::to_string(row) + ", 3, 4);");
    }

    std::int64_t LinkedRows() { return Count("SELECT COUNT(*) FROM queries WHERE idchat <> 0 OR idnode <> 0;"); }

    // What a query worker does meanwhile: files an answer under the chat's model in the file; its node's id.
    std::int32_t FileAnAnswer()
    {
        std::int32_t filed = 0;
        const TreeChange result = ChangeTreeFile<TreeChats>(chats, [&](TreeChats& tree) {
            filed = tree.AddQueryNode(sample.model, "новый", 14, "", "");
            return filed != 0;
        });
        return result == TreeChange::Saved ? filed : 0;
    }

    Sample sample;
    QString chats;
};

TEST_F(CatalogueFileTest, RemovingAChatUnlinksItsAnswersAndSavesTheFile)
{
    TreeChats window;
    ASSERT_TRUE(window.Load(chats));
    ASSERT_TRUE(RemoveCatalogueNode(chats, &db_, sample.chatA1, window));
    EXPECT_FALSE(window.FindById(sample.chatA1));
    TreeChats reread;
    ASSERT_TRUE(reread.Load(chats));
    EXPECT_EQ(reread.Serialize(), window.Serialize());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM queries WHERE id IN (11, 12) AND idchat = 0 AND idnode = 0;"), 2);
    EXPECT_EQ(Count("SELECT idchat FROM queries WHERE id = 13;"), 3); // another chat's answer stays linked
}

TEST_F(CatalogueFileTest, RemovingAFolderUnlinksTheAnswersOfItsChats)
{
    TreeChats window;
    ASSERT_TRUE(window.Load(chats));
    ASSERT_TRUE(RemoveCatalogueNode(chats, &db_, sample.folderA, window));
    EXPECT_EQ(LinkedRows(), 1);
}

TEST_F(CatalogueFileTest, RemovingTheRootOrAnUnknownNodeChangesNothing)
{
    TreeChats window;
    ASSERT_TRUE(window.Load(chats));
    const QByteArray before = window.Serialize();
    EXPECT_FALSE(RemoveCatalogueNode(chats, &db_, window.root->id, window));
    EXPECT_FALSE(RemoveCatalogueNode(chats, &db_, 999, window));
    EXPECT_EQ(window.Serialize(), before);
    EXPECT_EQ(LinkedRows(), 3);
}

TEST_F(CatalogueFileTest, AChangeKeepsWhatAnotherWriterFiledMeanwhile)
{
    TreeChats window;
    ASSERT_TRUE(window.Load(chats));
    // A query worker files an answer under the chat while the window is open.
    const std::int32_t filed = FileAnAnswer();
    ASSERT_NE(filed, 0);
    ASSERT_FALSE(window.FindById(filed));
    // The window renames its chat: the file's answer survives and the window sees it.
    ASSERT_EQ(ChangeCatalogue(
                  chats, &db_,
                  [&](TreeChats& tree) {
                      auto node = tree.FindById(sample.chatA1);
                      if (!node)
                          return false;
                      node->name = QString();
                      return true;
                  },
                  window),
              TreeChange::Saved);
    TreeChats reread;
    ASSERT_TRUE(reread.Load(chats));
    ASSERT_TRUE(reread.FindById(filed));
    EXPECT_EQ(reread.FindById(sample.chatA1)->name, QString());
    EXPECT_TRUE(window.FindById(filed));
    EXPECT_EQ(reread.Serialize(), window.Serialize());
}

TEST_F(CatalogueFileTest, ARefusedChangeLeavesTheFileAndShowsItsContent)
{
    TreeChats window; // an empty copy: it must not be saved over the file
    const QByteArray file = [&] {
        QFile f(chats);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    EXPECT_EQ(ChangeCatalogue(
                  chats, &db_, [](TreeChats&) { return false; }, window),
              TreeChange::NotChanged);
    QFile f(chats);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), file);
    EXPECT_TRUE(window.FindById(sample.queryN)); // the window now holds the file's tree
}

TEST_F(CatalogueFileTest, AnUnreadableFileIsKeptAsideAndTheChangeStartsANewFile)
{
    {
        QFile f(chats);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("TCHTBIN2 broken");
    }
    TreeChats window;
    window.AddFolder(window.root->id, "мой", "", "");
    EXPECT_EQ(ChangeCatalogue(
                  chats, &db_, [](TreeChats& tree) { return tree.AddFolder(1, "x", "", "") != 0; }, window),
              TreeChange::Saved);
    ASSERT_EQ(window.root->children.size(), 1u);
    EXPECT_EQ(window.root->children[0]->name, "x");
    const QStringList copies = DamagedCopiesOf(chats);
    ASSERT_EQ(copies.size(), 1);
    QFile f(copies[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("TCHTBIN2 broken"));
}

TEST_F(CatalogueFileTest, ANewFolderThatCannotBeWrittenIsToldOnceAndTheOldFileStays)
{
    const QByteArray file = [&] {
        QFile f(chats);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    TreeChats window;
    ASSERT_TRUE(window.Load(chats));
    notes_.clear();
    TreeChange result = TreeChange::Saved;
    {
        const FileSizeLimit full(static_cast<rlim_t>(file.size()));
        ASSERT_TRUE(full.ok());
        result = ChangeCatalogue(
            chats, &db_, [&](TreeChats& tree) { return AddFolderAtSelection(tree, 0, false, "Новая папка") != 0; },
            window);
    }
    EXPECT_EQ(result, TreeChange::SaveFailed);
    ASSERT_EQ(notes_.messages().size(), 1) << notes_.messages().join(" | ").toStdString();
    EXPECT_TRUE(notes_.messages()[0].contains(chats));
    EXPECT_TRUE(notes_.messages()[0].contains("не сохранено"));
    QFile f(chats);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), file);
    EXPECT_EQ(window.Serialize(), file); // the window shows what the file holds
    EXPECT_TRUE(QDir(dir_.path()).entryList({"chats.dat.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace

TEST(NewFolderAnchor, InsideAChatTheChatStandsForTheSelection)
{
    Sample s;
    const struct {
        const char* what;
        std::int32_t selected, anchor;
    } cases[] = {
        {"nothing", 0, 0},
        {"folder", s.folderA1, s.folderA1},
        {"chat", s.chatA1, s.chatA1},
        {"model", s.model, s.chatA1},
        {"query", s.query2, s.chatA1},
        {"top-level query", s.queryN, s.chatTop},
        {"missing id", 999, 999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewFolderAnchor(s.tree, c.selected), c.anchor) << c.what;
    // The anchor takes the folder where the selection could not.
    const std::int32_t id = AddFolderAtSelection(s.tree, NewFolderAnchor(s.tree, s.query1), false, "Новая папка");
    ASSERT_NE(id, 0);
    EXPECT_EQ(ParentId(s.tree, id), s.folderA);
}

namespace {

// A change that renames a node of the file's tree; false when the node is not there.
std::function<bool(TreeChats&)> Rename(std::int32_t id, const QString& name)
{
    return [id, name](TreeChats& tree) {
        const auto node = tree.FindById(id);
        if (!node)
            return false;
        node->name = name;
        return true;
    };
}

QByteArray Sha1Of(const QString& path)
{
    QByteArray digest;
    EXPECT_EQ(HashRegularFile(path, qint64(1) << 30, digest), FileRead::Ok);
    return digest;
}

} // namespace

// Changes made meanwhile go in one write, in order; each says what became of it, and the digests chain from the
// file's bytes before to the bytes written.
TEST_F(CatalogueFileTest, ChangesMadeMeanwhileAreWrittenTogetherInOrder)
{
    CatalogueFileCache cache;
    const QByteArray before = Sha1Of(chats);
    const auto outs = ChangeCatalogueFileAtOnce(chats, &db_,
                                                {Rename(sample.chatA1, "первое"), Rename(999, "нет такого"),
                                                 Rename(sample.chatA1, "второе"), Rename(sample.folderB, "папка")},
                                                cache);
    ASSERT_EQ(outs.size(), 4u);
    const QByteArray after = Sha1Of(chats);
    const TreeChange expected[] = {TreeChange::Saved, TreeChange::NotChanged, TreeChange::Saved, TreeChange::Saved};
    for (std::size_t i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].result, expected[i]);
        EXPECT_EQ(outs[i].before, i == 0 ? before : after);
        EXPECT_EQ(outs[i].after, after);
        ASSERT_TRUE(outs[i].tree);
        EXPECT_EQ(outs[i].tree->Serialize(), outs[0].tree->Serialize());
    }
    TreeChats reread;
    ASSERT_TRUE(reread.Load(chats));
    EXPECT_EQ(reread.FindById(sample.chatA1)->name, QStringLiteral("второе"));
    EXPECT_EQ(reread.FindById(sample.folderB)->name, QStringLiteral("папка"));
    EXPECT_EQ(reread.Serialize(), outs[0].tree->Serialize());
    // The tree handed out is a copy: the next change does not reach it.
    ChangeCatalogueFileAtOnce(chats, &db_, {Rename(sample.folderB, "другая")}, cache);
    EXPECT_EQ(outs[0].tree->FindById(sample.folderB)->name, QStringLiteral("папка"));
}

// The writer keeps the tree it wrote between its changes; a file another writer replaced meanwhile (a query filed
// under a chat, or the file put back as it was before) is read again, and nothing of it is lost.
TEST_F(CatalogueFileTest, AKeptTreeGivesWayToAFileAnotherWriterReplaced)
{
    CatalogueFileCache cache;
    ASSERT_EQ(ChangeCatalogueFileAtOnce(chats, &db_, {Rename(sample.chatA1, "первое")}, cache)[0].result,
              TreeChange::Saved);
    const QByteArray first = Sha1Of(chats);
    const std::int32_t filed = FileAnAnswer();
    ASSERT_NE(filed, 0);
    auto outs = ChangeCatalogueFileAtOnce(chats, &db_, {Rename(sample.folderB, "папка")}, cache);
    ASSERT_EQ(outs[0].result, TreeChange::Saved);
    EXPECT_NE(outs[0].before, first); // made on the other writer's bytes
    TreeChats reread;
    ASSERT_TRUE(reread.Load(chats));
    EXPECT_TRUE(reread.FindById(filed));
    EXPECT_EQ(reread.FindById(sample.chatA1)->name, QStringLiteral("первое"));
    EXPECT_EQ(reread.FindById(sample.folderB)->name, QStringLiteral("папка"));

    // The same size and bytes of another moment: the file is another one all the same.
    TreeChats older;
    ASSERT_TRUE(older.Load(chats));
    older.FindById(sample.folderB)->name = QStringLiteral("ПАПКА"); // as long in bytes as "папка"
    ASSERT_TRUE(older.Save(chats));
    outs = ChangeCatalogueFileAtOnce(chats, &db_, {Rename(sample.chatA2, "второй")}, cache);
    ASSERT_EQ(outs[0].result, TreeChange::Saved);
    ASSERT_TRUE(reread.Load(chats));
    EXPECT_EQ(reread.FindById(sample.folderB)->name, QStringLiteral("ПАПКА"));
    EXPECT_EQ(reread.FindById(sample.chatA2)->name, QStringLiteral("второй"));
}

// A writer killed at any moment of its writes leaves chats.dat whole: every change it said was written, and at most
// the one it was writing more. The writer is this test program itself, run again as a child and killed for real.
TEST_F(CatalogueFileTest, AWriterKilledAtAnyMomentLeavesTheFileWhole)
{
    if (qEnvironmentVariableIsSet("QUILLORA_TEST_CATALOGUE_WRITER"))
        GTEST_SKIP() << "the child's own run";
    // A large catalogue, as a user's after years: every write takes a while.
    TreeChats big;
    std::int32_t renamed = 0;
    for (int c = 0; c < 4000; ++c) {
        const std::int32_t chat = big.AddChat(1, QStringLiteral("Чат %1").arg(c), {}, {});
        const std::int32_t model = big.AddModelNode(chat, QStringLiteral("maker/alpha"), 0, {}, {});
        for (int q = 0; q < 10; ++q)
            big.AddQueryNode(model, QStringLiteral("Вопрос %1 о чате %2").arg(q).arg(c), 0, {}, {});
        renamed = renamed ? renamed : chat;
    }
    ASSERT_TRUE(big.Save(chats));
    for (const int delayMs : {0, 20, 60, 150, 300}) {
        SCOPED_TRACE(delayMs);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLORA_TEST_CATALOGUE_WRITER"), chats + u'|' + QString::number(renamed));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CatalogueWriterChild.RenamesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        // Killed once it has written twice, a while into its next write.
        QByteArray said;
        ASSERT_TRUE(WaitFor(
            [&] {
                child.waitForReadyRead(50);
                said += child.readAllStandardOutput();
                return said.count("written ") >= 2;
            },
            60000))
            << said.toStdString();
        QTest::qWait(delayMs);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        said += child.readAllStandardOutput();
        int last = 0;
        for (const QByteArray& line : said.split('\n')) {
            if (line.startsWith("written "))
                last = line.mid(8).toInt();
        }
        TreeChats left;
        ASSERT_TRUE(left.Load(chats)) << "a damaged file";
        const QString name = left.FindById(renamed)->name;
        EXPECT_TRUE(name == QStringLiteral("имя %1").arg(last) || name == QStringLiteral("имя %1").arg(last + 1))
            << name.toStdString() << ", last written " << last;
        EXPECT_EQ(left.root->children.size(), 4000u);
    }
}

// The child of the test above: renames one chat again and again, saying each write once it is done.
TEST(CatalogueWriterChild, RenamesUntilKilled)
{
    const QString task = qEnvironmentVariable("QUILLORA_TEST_CATALOGUE_WRITER");
    if (task.isEmpty())
        GTEST_SKIP() << "run only as the child of AWriterKilledAtAnyMomentLeavesTheFileWhole";
    const QString path = task.section(u'|', 0, 0);
    const std::int32_t id = task.section(u'|', 1, 1).toInt();
    CatalogueFileCache cache;
    for (int i = 1; i < 100000; ++i) {
        const auto outs
            = ChangeCatalogueFileAtOnce(path, nullptr, {Rename(id, QStringLiteral("имя %1").arg(i))}, cache);
        ASSERT_EQ(outs[0].result, TreeChange::Saved);
        std::printf("written %d\n", i);
        std::fflush(stdout);
    }
}
