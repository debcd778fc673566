#pragma once
// A forgiving HTML reader for structural checks of generated pages: elements with attributes (entities of the
// five escaped characters decoded), text, and raw script and style contents. Not a browser: it does no foster
// parenting and closes an element only at its own end tag or at the end of an enclosing one.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HtmlNode {
    std::string tag; // lower case; "#text" for text
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text; // text nodes, and the raw contents of script and style elements
    std::vector<std::unique_ptr<HtmlNode>> children;
    HtmlNode* parent = nullptr;

    bool Has(const std::string& name) const;
    std::string Attr(const std::string& name) const;
    std::vector<const HtmlNode*> Elements() const; // element children only
    std::string Text() const; // all text below, concatenated
    const HtmlNode* Find(const std::function<bool(const HtmlNode&)>& match) const; // first in document order
    std::vector<const HtmlNode*> FindAll(const std::function<bool(const HtmlNode&)>& match) const;
    const HtmlNode* ById(const std::string& id) const;
    std::vector<const HtmlNode*> ByTag(const std::string& tag) const;
    bool IsInside(const HtmlNode* ancestor) const;
};

struct HtmlDocument {
    bool hasDoctype = false;
    std::unique_ptr<HtmlNode> root; // tag "#document"
};

HtmlDocument ParseHtml(const std::string& html);
HtmlDocument ParseHtml(const QString& html);

// Position of a node in document order, for order checks.
int DocumentIndex(const HtmlDocument& doc, const HtmlNode* node);

// The value of a single-quoted JavaScript string literal starting at text[pos] (the quote), with the escapes
// that the pages write decoded.
std::string JsSingleQuotedAt(const std::string& text, std::size_t pos);
