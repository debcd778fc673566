#pragma once
// Owners of cmark's nodes and iterators (freed in render/markdown.cpp).

#include <memory>

struct cmark_node;
struct cmark_iter;

struct CmarkNodeDeleter {
    void operator()(cmark_node* node) const;
};
struct CmarkIterDeleter {
    void operator()(cmark_iter* iter) const;
};
using CmarkNodePtr = std::unique_ptr<cmark_node, CmarkNodeDeleter>;
using CmarkIterPtr = std::unique_ptr<cmark_iter, CmarkIterDeleter>;
