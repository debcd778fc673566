// Feeds arbitrary bytes to the chats.dat reader. A tree it accepts keeps the catalogue's rules (root a Folder
// with id 1; folders hold folders and chats, chats hold models, models hold queries) and is saved, loaded and
// saved again to the same bytes; a refused file leaves the tree as it was.
#include "core/tree_chats.h"

#include "tree_round_trip.h"

namespace {

bool Holds(const ChatTreeNode& parent, const ChatTreeNode& child)
{
    switch (child.kind) {
    case NodeKind::Folder:
    case NodeKind::Chat: return parent.kind == NodeKind::Folder;
    case NodeKind::Model: return parent.kind == NodeKind::Chat;
    case NodeKind::Query: return parent.kind == NodeKind::Model;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckTreeRoundTrip<TreeChats>(data, size, [](const TreeChats& tree) {
        // An accepted tree can always make a new node.
        return tree.root->kind == NodeKind::Folder && tree.root->id == 1 && tree.nextId >= 1
               && tree.nextId < kTreeCounterLimit && tree.root->number == static_cast<std::int32_t>(tree.nextId)
               && KeepsTreeRules(tree, tree.nextId, Holds);
    });
    return 0;
}
