#pragma once
// The node operations both tree files share (TreeChats in chats.dat, Tree in queries.dat and prompts.dat):
// look-ups by id, parent links, moves and removals. A node type gives id, expanded, parent and children, plus
// HasChildren() (whether it carries children and the expanded flag) and Accepts(child) (whether a move may put
// child among its children).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Records nest no deeper than this; adds and moves that would go deeper are refused, so every tree that can
// be saved can be loaded again.
inline constexpr int kMaxTreeDepth = 1000;

// Ids are i32, 0 means "nothing added", and every id stays below the counter: the counter never passes INT32_MAX,
// and a tree whose counter has reached it can make no node. No use comes near it (one id per node made); a file
// that does was damaged, and is refused as such rather than loaded to stop every new node without a word.
inline constexpr std::uint32_t kTreeCounterLimit = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

namespace tree_ops {

template <typename NodeT> int LevelOf(const std::shared_ptr<NodeT>& node)
{
    int level = 0;
    for (auto p = node ? node->parent.lock() : nullptr; p; p = p->parent.lock())
        ++level;
    return level;
}

template <typename NodeT> int HeightOf(const NodeT& node)
{
    int below = 0;
    for (const auto& child : node.children)
        below = std::max(below, HeightOf(*child));
    return below + 1;
}

template <typename NodeT> std::ptrdiff_t IndexIn(const std::shared_ptr<NodeT>& parent, const NodeT* child)
{
    const auto& list = parent->children;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == child)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

template <typename NodeT> void Detach(const std::shared_ptr<NodeT>& node)
{
    if (auto parent = node->parent.lock()) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), node), list.end());
    }
    node->parent.reset();
}

template <typename NodeT> bool HasAncestorWithId(const std::shared_ptr<NodeT>& other, decltype(NodeT::id) id)
{
    for (auto p = other->parent.lock(); p; p = p->parent.lock())
        if (p->id == id)
            return true;
    return false;
}

// Takes every child with the id out of parent's children, keeping the others' order.
template <typename NodeT> bool RemoveChildrenWithId(const std::shared_ptr<NodeT>& parent, decltype(NodeT::id) id)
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

} // namespace tree_ops

// The base of both tree classes: the root and what works on nodes alone. Ids and the counter stay with each
// class (their counters differ in type and in what they mirror).
template <typename NodeT> class NodeTree {
public:
    using Node = NodeT;
    using NodePtr = std::shared_ptr<NodeT>;

    NodePtr root;

    // Depth-first from the root: a node before its children, later siblings before earlier ones. A tree with an
    // id index (IndexIds) answers from it instead.
    NodePtr FindById(std::int32_t id) const
    {
        if (!root)
            return nullptr;
        if (IdsIndexed()) {
            const auto found = ids_.find(id);
            if (found == ids_.end())
                return nullptr; // every node in the tree is indexed
            NodePtr node = found->second.lock();
            if (node && node->id == id && IsUnder(node, root))
                return node;
            // Removed since (or, in a tree with one id twice, another one): the walk decides.
        }
        // Walks the links in place: copying each node's pointer would count it up and down, which costs more
        // than the look-up itself in a catalogue of thousands of chats.
        std::vector<const NodePtr*> stack{&root};
        while (!stack.empty()) {
            const NodePtr* node = stack.back();
            stack.pop_back();
            if ((*node)->id == id)
                return *node;
            if ((*node)->HasChildren()) {
                for (const NodePtr& child : (*node)->children)
                    stack.push_back(&child);
            }
        }
        return nullptr;
    }

    // Indexes every node by id, so that FindById no longer walks the tree: for a large tree that is looked up
    // often. Nodes added later are indexed as they are placed; a moved node keeps its entry; a removed one fails
    // the check that it still hangs under the root. A tree given another root is walked again until indexed anew.
    void IndexIds()
    {
        ids_.clear();
        indexedRoot_.reset();
        if (!root)
            return;
        std::vector<const NodePtr*> stack{&root};
        while (!stack.empty()) {
            const NodePtr* node = stack.back();
            stack.pop_back();
            ids_.try_emplace((*node)->id, *node);
            for (const NodePtr& child : (*node)->children)
                stack.push_back(&child);
        }
        indexedRoot_ = root;
    }
    // Whether the index is that of the present root (compared by owner: a new root at the old one's address is
    // another root).
    bool IdsIndexed() const { return root && !indexedRoot_.owner_before(root) && !root.owner_before(indexedRoot_); }

    bool SetExpanded(std::int32_t id, std::uint8_t flag)
    {
        const NodePtr node = FindById(id);
        if (!node || !node->HasChildren())
            return false;
        node->expanded = flag;
        return true;
    }

    // Takes every child with the id out of the parent of the node with that id; never the root.
    bool RemoveFromParent(std::int32_t id)
    {
        if (!root || id == root->id)
            return false;
        const NodePtr node = FindById(id);
        const NodePtr parent = node ? node->parent.lock() : nullptr;
        if (!parent)
            return false;
        return tree_ops::RemoveChildrenWithId(parent, id);
    }

    // To the front of the target's children. Refused (false, nothing changed) when the target does not accept
    // the node, lies in the node's subtree, or the result would nest too deep; the root never moves.
    bool MoveInto(std::int32_t id, std::int32_t targetId)
    {
        const NodePtr node = FindById(id);
        const NodePtr target = FindById(targetId);
        if (!node || !target || node == target || node->id == target->id || !target->Accepts(*node))
            return false;
        if (IsInSubtreeOf(node, target) || node->parent.expired())
            return false;
        if (tree_ops::LevelOf(target) + tree_ops::HeightOf(*node) >= kMaxTreeDepth)
            return false;
        tree_ops::Detach(node);
        node->parent = target;
        target->children.insert(target->children.begin(), node);
        return true;
    }

    // Right after the sibling, in the sibling's parent; refused as MoveInto is.
    bool MoveAfter(std::int32_t id, std::int32_t siblingId)
    {
        const NodePtr node = FindById(id);
        const NodePtr sibling = FindById(siblingId);
        if (!node || !sibling || node == sibling || node->parent.expired())
            return false;
        const NodePtr newParent = sibling->parent.lock();
        if (!newParent || !newParent->Accepts(*node))
            return false;
        if (newParent == node || newParent->id == node->id || IsInSubtreeOf(node, newParent))
            return false;
        if (tree_ops::LevelOf(newParent) + tree_ops::HeightOf(*node) >= kMaxTreeDepth)
            return false;
        tree_ops::Detach(node);
        node->parent = newParent;
        const std::ptrdiff_t at = tree_ops::IndexIn(newParent, sibling.get());
        newParent->children.insert(newParent->children.begin() + (at + 1), node);
        return true;
    }

    // True when one of other's ancestors (other itself excluded) has node's id.
    static bool IsInSubtreeOf(const NodePtr& node, const NodePtr& other)
    {
        if (!node || !other)
            return false;
        return tree_ops::HasAncestorWithId(other, node->id);
    }

    // Largest id in the subtree, compared as unsigned; 0 for no node.
    static std::uint32_t MaxId(const NodePtr& start)
    {
        if (!start)
            return 0;
        std::uint32_t best = static_cast<std::uint32_t>(start->id);
        for (const NodePtr& child : start->children)
            best = std::max(best, MaxId(child));
        return best;
    }

protected:
    // The rules every tree keeps: each id at least 1 and used once, and each node where its parent accepts it. A
    // loaded tree that breaks one is damage, however well its records read.
    static bool KeepsNodeRules(const NodePtr& root)
    {
        std::unordered_set<std::int32_t> seen;
        std::vector<NodePtr> stack{root};
        while (!stack.empty()) {
            NodePtr node = std::move(stack.back());
            stack.pop_back();
            if (node->id < 1 || !seen.insert(node->id).second)
                return false;
            for (const NodePtr& child : node->children) {
                if (!node->Accepts(*child))
                    return false;
                stack.push_back(child);
            }
        }
        return true;
    }

    // The counter a loaded tree goes on with: the largest of the stored copies and the largest id plus 1. A
    // stored copy outside 1..INT32_MAX (a flipped bit) could only hand out 0 or wrap onto ids in use: it is not
    // taken, and the counter is recomputed from the ids. Ids are never renumbered (other files name them): a
    // result that leaves no id to hand out (kTreeCounterLimit or above) refuses the tree.
    static std::uint32_t LoadedCounter(const NodePtr& root, std::initializer_list<std::uint32_t> stored)
    {
        std::uint32_t counter = MaxId(root) + 1;
        for (const std::uint32_t value : stored) {
            if (value >= 1 && value <= kTreeCounterLimit)
                counter = std::max(counter, value);
        }
        return counter;
    }

    // Whether the node hangs under top, through its parents.
    static bool IsUnder(const NodePtr& node, const NodePtr& top)
    {
        NodePtr at = node;
        while (at && at != top)
            at = at->parent.lock();
        return at != nullptr;
    }

    NodeTree() = default;
    ~NodeTree() = default;
    NodeTree(const NodeTree&) = delete;
    NodeTree& operator=(const NodeTree&) = delete;
    NodeTree(NodeTree&&) noexcept = default;
    NodeTree& operator=(NodeTree&&) noexcept = default;

    static void LinkParents(const NodePtr& node)
    {
        for (const NodePtr& child : node->children) {
            child->parent = node;
            LinkParents(child);
        }
    }

    // Whether a new child of parent stays within kMaxTreeDepth.
    static bool HasRoomBelow(const NodePtr& parent) { return tree_ops::LevelOf(parent) + 1 < kMaxTreeDepth; }

    // Gives node the id and puts it among parent's children at position (-1 or past the end: last).
    std::int32_t Place(const NodePtr& parent, NodePtr node, std::ptrdiff_t position, std::int32_t id)
    {
        if (IdsIndexed())
            ids_.insert_or_assign(id, node);
        node->id = id;
        node->parent = parent;
        auto& list = parent->children;
        if (position < 0 || static_cast<std::size_t>(position) > list.size())
            list.push_back(node);
        else
            list.insert(list.begin() + position, node);
        return id;
    }

private:
    std::unordered_map<std::int32_t, std::weak_ptr<NodeT>> ids_;
    std::weak_ptr<NodeT> indexedRoot_; // the root the index was made for
};
