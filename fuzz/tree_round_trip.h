#pragma once
// The check both tree-file fuzz targets make: a refused file leaves the tree as it was; an accepted one keeps
// every rule of its tree and is saved, loaded and saved again to the same bytes.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

// The rules, walked here on their own so that the reader's check is not checked by itself: each id at least 1,
// used once and below the counter; each child where its parent may hold it.
template <typename TreeT, typename Holds> bool KeepsTreeRules(const TreeT& tree, std::uint64_t counter, Holds&& holds)
{
    std::set<std::int32_t> ids;
    std::vector<const typename TreeT::Node*> todo{tree.root.get()};
    while (!todo.empty()) {
        const auto* node = todo.back();
        todo.pop_back();
        if (node->id < 1 || static_cast<std::uint64_t>(node->id) >= counter || !ids.insert(node->id).second)
            return false;
        for (const auto& child : node->children) {
            if (!holds(*node, *child) || child->parent.lock().get() != node)
                return false;
            todo.push_back(child.get());
        }
    }
    return true;
}

template <typename TreeT, typename Rules>
void CheckTreeRoundTrip(const std::uint8_t* data, std::size_t size, Rules&& keepsRules)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TreeT tree;
    const QByteArray fresh = tree.Serialize();
    if (!tree.Deserialize(input)) {
        if (tree.Serialize() != fresh)
            __builtin_trap();
        return;
    }
    if (!keepsRules(tree))
        __builtin_trap();
    const QByteArray saved = tree.Serialize();
    TreeT again;
    if (!again.Deserialize(saved) || again.Serialize() != saved || !keepsRules(again))
        __builtin_trap();
}
