#pragma once
// Helpers shared by the two tree classes (TreeChats and Tree), whose nodes have the same parent and
// children members.

#include <algorithm>
#include <cstddef>
#include <memory>

namespace tree_ops {

template <typename NodeT>
int LevelOf(const std::shared_ptr<NodeT>& node)
{
    int level = 0;
    for (auto p = node ? node->parent.lock() : nullptr; p; p = p->parent.lock())
        ++level;
    return level;
}

template <typename NodeT>
int HeightOf(const NodeT& node)
{
    int below = 0;
    for (const auto& child : node.children)
        below = std::max(below, HeightOf(*child));
    return below + 1;
}

template <typename NodeT>
std::ptrdiff_t IndexIn(const std::shared_ptr<NodeT>& parent, const NodeT* child)
{
    const auto& list = parent->children;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == child)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

template <typename NodeT>
void Detach(const std::shared_ptr<NodeT>& node)
{
    if (auto parent = node->parent.lock()) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), node), list.end());
    }
    node->parent.reset();
}

template <typename NodeT>
bool HasAncestorWithId(const std::shared_ptr<NodeT>& other, decltype(NodeT::id) id)
{
    for (auto p = other->parent.lock(); p; p = p->parent.lock())
        if (p->id == id)
            return true;
    return false;
}

// Takes every child with the id out of parent's children, keeping the others' order.
template <typename NodeT>
bool RemoveChildrenWithId(const std::shared_ptr<NodeT>& parent, decltype(NodeT::id) id)
{
    auto& list = parent->children;
    const auto kept = std::remove_if(list.begin(), list.end(), [id](const auto& c) {
        if (c->id != id)
            return false;
        c->parent.reset();
        return true;
    });
    const bool removed = kept != list.end();
    list.erase(kept, list.end());
    return removed;
}

}  // namespace tree_ops
