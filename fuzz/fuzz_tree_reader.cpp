// Feeds arbitrary bytes to the queries.dat / prompts.dat reader (TREEBIN1). A tree it accepts keeps the tree's
// rules (root a folder, only folders hold nodes, ids unique and below the counter) and is saved, loaded and saved
// again to the same bytes; a refused file leaves the tree as it was.
#include "core/tree.h"

#include "tree_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckTreeRoundTrip<Tree>(data, size, [](const Tree& tree) {
        // An accepted tree can always make a new node.
        return tree.root->IsFolder() && tree.nextId >= 1 && static_cast<std::uint32_t>(tree.nextId) < kTreeCounterLimit
               && KeepsTreeRules(tree, static_cast<std::uint32_t>(tree.nextId),
                                 [](const CollectionNode& parent, const CollectionNode&) { return parent.IsFolder(); });
    });
    return 0;
}
