#include "render/chat_names.h"

#include "core/text_utils.h"
#include "core/tree_chats.h"

#include <QFile>

#include <functional>

#include <sys/stat.h>

ChatNames ReadChatNames(const QString& chatsFile)
{
    ChatNames names;
    TreeChats tree;
    if (!chatsFile.isEmpty())
        tree.Load(chatsFile); // a file that cannot be read leaves the new tree, so every chat is "not found"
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

std::shared_ptr<const ChatNames> ChatNamesCache::Names(const QString& chatsFile)
{
    struct stat st { };
    const bool exists = !chatsFile.isEmpty() && ::stat(QFile::encodeName(chatsFile).constData(), &st) == 0;
    const std::int64_t size = exists ? static_cast<std::int64_t>(st.st_size) : -1;
    const std::int64_t modified
        = exists ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!names_ || file_ != chatsFile || size_ != size || modifiedNs_ != modified) {
        names_ = std::make_shared<const ChatNames>(ReadChatNames(chatsFile));
        file_ = chatsFile;
        size_ = size;
        modifiedNs_ = modified;
    }
    return names_;
}
