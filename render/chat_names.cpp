#include "render/chat_names.h"

#include "core/text_utils.h"
#include "core/tree_chats.h"

#include <functional>

namespace {

ChatNames NamesOf(const TreeChats& tree)
{
    ChatNames names;
    // The same order as TreeChats::FindById, so that a repeated id names the node FindById would find.
    std::function<void(const TreeChats::NodePtr&)> visit = [&](const TreeChats::NodePtr& node) {
        if (!node)
            return;
        names.emplace(node->id, Utf16ToUtf8(node->name));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            visit(*it);
    };
    visit(tree.root);
    return names;
}

} // namespace

ChatNames ReadChatNames(const QString& chatsFile)
{
    TreeChats tree;
    if (!chatsFile.isEmpty())
        tree.Load(chatsFile); // a file that cannot be read leaves the new tree, so every chat is "not found"
    return NamesOf(tree);
}

std::shared_ptr<const ChatNames> ChatNamesCache::Names(const QString& chatsFile)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != chatsFile) {
        file_ = chatsFile;
        digest_.clear();
    }
    TreeChats tree;
    const TreeChats::LoadChange change
        = chatsFile.isEmpty() ? TreeChats::LoadChange::Failed : tree.LoadIfChanged(chatsFile, digest_);
    if (change == TreeChats::LoadChange::Loaded || !names_) {
        names_ = std::make_shared<const ChatNames>(NamesOf(tree));
    } else if (change == TreeChats::LoadChange::Failed) {
        digest_.clear();
        names_ = std::make_shared<const ChatNames>(NamesOf(TreeChats()));
    }
    return names_;
}
