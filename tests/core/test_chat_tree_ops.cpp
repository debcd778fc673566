/*
 * Tests the operations on a TreeChats chat tree. These cover listing a node's child names and
 * active model names, and removing a chat's model through a confirmation callback. They also cover
 * placing a new chat or folder from the selection and an element type, and replacing a chat's
 * models with a chosen list. Sample builds one fixed tree under root id 1. AddChatWithModels and
 * ModelOutline turn a short text notation into a chat's models and back, so cases read as strings.
 * A model node whose number is 1 is excluded from its chat, and a query child marks it as
 * answered.
 */
#include "core/chat_tree_ops.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// root
//   folder "Папка" { chat "Первый" { alpha { q11 }, beta (excluded) { q12 }, "" }, folder "Вложенная" {} }
//   chat "Второй" { gamma { q13 } }
struct Sample {
    TreeChats tree;
    // These hold the ids the Add calls return, so tests can reach each node after the tree
    // changes.
    std::int32_t folder = 0, first = 0, alpha = 0, beta = 0, unnamed = 0, inner = 0, second = 0, gamma = 0;

    Sample()
    {
        const QString none;
        folder = tree.AddFolder(1, QStringLiteral("Папка"), none, none);
        first = tree.AddChat(folder, QStringLiteral("Первый"), none, none);
        alpha = tree.AddModelNode(first, QStringLiteral("maker/alpha"), 0, none, none);
        tree.AddQueryNode(alpha, QStringLiteral("вопрос 1"), 11, none, none);
        beta = tree.AddModelNode(first, QStringLiteral("maker/beta"), 0, none, none);
        // Setting number to 1 excludes beta, which keeps it out of ListActiveModelNames.
        tree.FindById(beta)->number = 1;
        tree.AddQueryNode(beta, QStringLiteral("вопрос 2"), 12, none, none);
        // This model has no name and no queries, so RemoveChatModel drops it without asking.
        unnamed = tree.AddModelNode(first, QString(), 0, none, none);
        inner = tree.AddFolder(folder, QStringLiteral("Вложенная"), none, none);
        second = tree.AddChat(1, QStringLiteral("Второй"), none, none);
        gamma = tree.AddModelNode(second, QStringLiteral("maker/gamma"), 0, none, none);
        tree.AddQueryNode(gamma, QStringLiteral("вопрос 3"), 13, none, none);
    }
};

// Returns the child names in order, printed when a placement assertion fails.
QStringList Names(const TreeChats::NodePtr& parent)
{
    QStringList names;
    for (const auto& child : parent->children)
        names.append(child->name);
    return names;
}

} // namespace

TEST(ChatTreeOps, ChildNamesAndActiveModelNames)
{
    Sample s;
    // The chat has three children, but only two names come back, because the unnamed model is left
    // out.
    EXPECT_EQ(ListChildNames(s.tree, s.first),
              (QStringList{QStringLiteral("maker/alpha"), QStringLiteral("maker/beta")}));
    EXPECT_EQ(ListActiveModelNames(s.tree, s.first), QStringList{QStringLiteral("maker/alpha")});
    EXPECT_EQ(ListChildNames(s.tree, 1), (QStringList{QStringLiteral("Папка"), QStringLiteral("Второй")}));
    // An unknown id gives an empty list, not a failure.
    EXPECT_TRUE(ListChildNames(s.tree, 999).isEmpty());
    EXPECT_TRUE(ListActiveModelNames(s.tree, 999).isEmpty());
}

TEST(ChatTreeOps, RemoveChatModelAsksOnlyForAModelWithAnswers)
{
    Sample s;
    QStringList asked;
    bool answer = false;
    // The callback records each question and returns the current answer, so the test sees whether
    // RemoveChatModel asked and with what text.
    const auto ask = [&](const QString& q) {
        asked << q;
        return answer;
    };

    // A model without queries goes without a question; an unknown name is no failure.
    EXPECT_TRUE(RemoveChatModel(s.tree, s.first, QString(), ask));
    EXPECT_EQ(s.tree.FindById(s.unnamed), nullptr);
    EXPECT_TRUE(RemoveChatModel(s.tree, s.first, QStringLiteral("maker/none"), ask));
    EXPECT_TRUE(asked.isEmpty());

    // A model with answers: No keeps it and reports false; Yes removes it with its queries.
    EXPECT_FALSE(RemoveChatModel(s.tree, s.first, QStringLiteral("maker/alpha"), ask));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], QStringLiteral("С моделью maker/alpha, которую вы исключаете из этого чата, связаны ее "
                                       "ответы на ваши запросы в чате. \n\nУдалить модель maker/alpha вместе с "
                                       "ответами для этого диалога?"));
    EXPECT_NE(s.tree.FindById(s.alpha), nullptr);
    answer = true;
    EXPECT_TRUE(RemoveChatModel(s.tree, s.first, QStringLiteral("maker/alpha"), ask));
    EXPECT_EQ(s.tree.FindById(s.alpha), nullptr);
    EXPECT_EQ(ListChildNames(s.tree, s.first), QStringList{QStringLiteral("maker/beta")});

    // Not a chat, or no such node.
    EXPECT_FALSE(RemoveChatModel(s.tree, s.folder, QStringLiteral("maker/beta"), ask));
    EXPECT_FALSE(RemoveChatModel(s.tree, 999, QStringLiteral("maker/beta"), ask));
    // A case-different name is another model.
    EXPECT_TRUE(RemoveChatModel(s.tree, s.first, QStringLiteral("MAKER/BETA"), ask));
    EXPECT_NE(s.tree.FindById(s.beta), nullptr);
}

TEST(ChatTreeOps, AddPlacementBySelectionAndElementType)
{
    struct Case {
        const char* what;
        int selection; // -1: nothing selected; otherwise an index into the sample's ids below
        // This is the element type passed to AddChatTreeNode: 0 is a chat, 1 a folder after the
        // selection, 2 a folder inside it, as the case names show.
        int type;
        bool adds;
        NodeKind kind;
        // The place and the kept position can differ. In "folder, chat", the new chat becomes the
        // folder's third child, after "Первый" and "Вложенная", although its place is
        // FirstChildOfSelected.
        int parentIndex; // where the model keeps the node: parent by index into ids (0 = root)
        int position; // index among the parent's children
        AddedItemPlace place;
    };
    // ids: 0 root, 1 folder, 2 first chat, 3 second chat, 4 selected id 0, 5 a node not in the tree,
    // 6 a model node
    const Case cases[] = {
        {"nothing, chat", -1, 0, true, NodeKind::Chat, 0, 2, AddedItemPlace::LastTopLevel},
        {"nothing, folder after", -1, 1, true, NodeKind::Folder, 0, 2, AddedItemPlace::LastTopLevel},
        {"nothing, folder inside", -1, 2, false, {}, 0, 0, AddedItemPlace::None},
        {"chat in a folder, chat", 2, 0, true, NodeKind::Chat, 1, 1, AddedItemPlace::AfterSelected},
        {"top chat, chat", 3, 0, true, NodeKind::Chat, 0, 2, AddedItemPlace::AfterSelected},
        {"folder, chat", 1, 0, true, NodeKind::Chat, 1, 2, AddedItemPlace::FirstChildOfSelected},
        {"folder, folder after", 1, 1, true, NodeKind::Folder, 0, 1, AddedItemPlace::AfterSelected},
        {"chat, folder after", 2, 1, true, NodeKind::Folder, 1, 1, AddedItemPlace::AfterSelected},
        {"folder, folder inside", 1, 2, true, NodeKind::Folder, 1, 2, AddedItemPlace::FirstChildOfSelected},
        {"chat, folder inside", 2, 2, false, {}, 0, 0, AddedItemPlace::None},
        {"id 0, chat", 4, 0, false, {}, 0, 0, AddedItemPlace::None},
        {"id 0, folder after", 4, 1, false, {}, 0, 0, AddedItemPlace::None},
        {"id 0, folder inside", 4, 2, false, {}, 0, 0, AddedItemPlace::None},
        {"gone, chat", 5, 0, false, {}, 0, 0, AddedItemPlace::None},
        {"model, chat", 6, 0, false, {}, 0, 0, AddedItemPlace::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample s;
        // Index 4 gives id 0 and index 5 an id absent from the tree, and both must be refused.
        const std::int32_t ids[] = {1, s.folder, s.first, s.second, 0, 999, s.alpha};
        // A refused case must not use up an id, so the counter is compared afterwards.
        const std::uint32_t counter = s.tree.nextId;
        const std::optional<std::int32_t> selected
            = c.selection < 0 ? std::nullopt : std::optional<std::int32_t>(ids[c.selection]);
        // The leading spaces must survive, because the name is expected to be kept untrimmed.
        const AddedNode added = AddChatTreeNode(s.tree, selected, c.type, QStringLiteral("  Новый"));
        EXPECT_EQ(added.place, c.place);
        if (!c.adds) {
            EXPECT_EQ(added.id, 0);
            EXPECT_EQ(s.tree.nextId, counter);
            continue;
        }
        ASSERT_NE(added.id, 0);
        const auto node = s.tree.FindById(added.id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->kind, c.kind);
        EXPECT_EQ(node->name, QStringLiteral("  Новый"));
        EXPECT_TRUE(node->files.isEmpty());
        EXPECT_TRUE(node->text3.isEmpty());
        // The parent is held weakly, so lock() yields the owning node or null.
        const auto parent = node->parent.lock();
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->id, ids[c.parentIndex]);
        ASSERT_LT(c.position, static_cast<int>(parent->children.size())) << Names(parent).join(u'|').toStdString();
        EXPECT_EQ(parent->children[c.position], node) << Names(parent).join(u'|').toStdString();
    }
}

namespace {

// A chat's models from "name" items separated by ", ": a trailing '!' marks the model excluded, '*' gives it a
// query; the same notation comes back from ModelOutline.
std::int32_t AddChatWithModels(TreeChats& tree, const QString& models)
{
    const std::int32_t chat = tree.AddChat(1, QStringLiteral("Чат"), QString(), QString());
    for (QString spec : models.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        // '*' is stripped before '!', so a spec reads name, then '!', then '*', as in "a!*".
        const bool answered = spec.endsWith(u'*');
        if (answered)
            spec.chop(1);
        const bool excluded = spec.endsWith(u'!');
        if (excluded)
            spec.chop(1);
        const std::int32_t model = tree.AddModelNode(chat, spec, 0, QString(), QString());
        tree.FindById(model)->number = excluded ? 1 : 0;
        if (answered)
            tree.AddQueryNode(model, QStringLiteral("вопрос"), 5, QString(), QString());
    }
    return chat;
}

QString ModelOutline(const TreeChats& tree, std::int32_t chat)
{
    QStringList parts;
    for (const auto& child : tree.FindById(chat)->children) {
        // The output follows the parser's order: the name, '!' when number is 1, and '*' when the
        // model has any child.
        parts << child->name + (child->number == 1 ? QStringLiteral("!") : QString())
                     + (child->children.empty() ? QString() : QStringLiteral("*"));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

TEST(ChatTreeOps, ModelChoiceKeepsAnsweredModelsExcludedAndAddsNewOnes)
{
    struct Case {
        const char* models;
        QStringList chosen;
        const char* after;
    };
    // Traces: "a*, b" with {"b"} keeps the answered a but excludes it, giving "a!*, b". "a, a"
    // with {} removes both unanswered models. "a" with {"c","a","c"} adds c once, at the end. "a"
    // with {"A"} replaces a, since case differs.
    const Case cases[] = {
        {"a*, b", {"a", "b"}, "a*, b"}, {"a*, b", {"a"}, "a*"},
        {"a*, b", {"b"}, "a!*, b"},     {"a!*, b", {"a", "b"}, "a*, b"},
        {"a!*, b", {"b"}, "a!*, b"},    {"a", {"c", "a", "c"}, "a, c"},
        {"a*, b, c!*", {}, "a!*, c!*"}, {"a, a", {}, ""},
        {"a*, a", {}, "a!*, a!"},       {"a", {"A"}, "A"},
        {"", {"x", "y"}, "x, y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.models) + " <- " + c.chosen.join(u',').toStdString());
        TreeChats tree;
        const std::int32_t chat = AddChatWithModels(tree, QString::fromUtf8(c.models));
        // Every case applies to a real chat and returns true, even when an answered model is only
        // excluded.
        EXPECT_TRUE(ApplyChatModelChoice(tree, chat, c.chosen));
        EXPECT_EQ(ModelOutline(tree, chat), QString::fromUtf8(c.after));
        // The chooser then offers exactly the chosen models, each once.
        QStringList once;
        for (const QString& name : c.chosen)
            if (!once.contains(name))
                once << name;
        // The order of ChatModelChoice is not checked here, so both lists are sorted first.
        QStringList offered = ChatModelChoice(tree, chat);
        offered.sort();
        once.sort();
        EXPECT_EQ(offered, once);
    }
}

TEST(ChatTreeOps, ModelChoiceOffersActiveModelsOnceAndRefusesWhatIsNotAChat)
{
    TreeChats tree;
    const std::int32_t chat = AddChatWithModels(tree, QStringLiteral("a, b!, a, c*"));
    // The duplicate a is offered once, the excluded b is left out, and the answered c is included.
    EXPECT_EQ(ChatModelChoice(tree, chat), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_TRUE(ChatModelChoice(tree, 999).isEmpty());

    const std::int32_t folder = tree.AddFolder(1, QStringLiteral("Папка"), QString(), QString());
    // Refused calls must leave the id counter, the folder and the chat untouched.
    const std::uint32_t counter = tree.nextId;
    EXPECT_FALSE(ApplyChatModelChoice(tree, folder, {QStringLiteral("a")}));
    EXPECT_FALSE(ApplyChatModelChoice(tree, 999, {QStringLiteral("a")}));
    EXPECT_TRUE(tree.FindById(folder)->children.empty());
    EXPECT_EQ(tree.nextId, counter);
    EXPECT_EQ(ModelOutline(tree, chat), QStringLiteral("a, b!, a, c*"));
}
