/*
 * Parses HTML for tests into a tree of HtmlNode. Children are owned through unique_ptr, and raw
 * parent pointers lead back up. Text runs become "#text" nodes under a "#document" root. The query
 * methods walk the tree depth first in document order through Walk, and only element nodes are
 * offered to a match. DocumentIndex numbers nodes in that same order, and JsSingleQuotedAt reads
 * one single-quoted script literal. The parser is lenient about nesting, ignoring unmatched end
 * tags and leaving unclosed elements open, but it throws std::runtime_error on unterminated tags,
 * attribute values, script or style blocks, and literals.
 */
#include "html_probe.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

// HTML void elements. A start tag with one of these names never becomes current, so the markup
// after it becomes its sibling.
bool IsVoid(const std::string& tag)
{
    static const char* const kVoid[]
        = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"};
    return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return tag == v; });
}

// Lowercases byte by byte. The unsigned char cast keeps tolower defined for bytes above 127, such
// as UTF-8 sequences.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decodes only these six entities; any other '&' is copied literally. The output is not rescanned,
// so "&amp;lt;" becomes "&lt;" and not "<".
std::string DecodeEntities(const std::string& s)
{
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&quot;", "\""}, {"&amp;", "&"}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"},
    };
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [entity, value] : kEntities) {
                if (s.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += value;
                    i += std::char_traits<char>::length(entity);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// Preorder walk: the node first, then each child subtree in order.
void Walk(const HtmlNode& node, const std::function<void(const HtmlNode&)>& visit)
{
    visit(node);
    for (const auto& child : node.children)
        Walk(*child, visit);
}

} // namespace

bool HtmlNode::Has(const std::string& name) const
{
    return std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
}

// Returns the first attribute with that name. A missing attribute and an empty value both give "",
// so use Has to tell them apart.
std::string HtmlNode::Attr(const std::string& name) const
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return {};
}

// Direct children only, with text nodes dropped.
std::vector<const HtmlNode*> HtmlNode::Elements() const
{
    std::vector<const HtmlNode*> out;
    for (const auto& child : children) {
        if (child->tag != "#text")
            out.push_back(child.get());
    }
    return out;
}

// Joins the text of this node and all descendants in document order. Script and style content is
// stored in text, so it is included.
std::string HtmlNode::Text() const
{
    std::string out;
    Walk(*this, [&](const HtmlNode& n) { out += n.text; });
    return out;
}

// Returns the first preorder match, which can be this node itself since Walk visits it, or nullptr
// when nothing matches.
const HtmlNode* HtmlNode::Find(const std::function<bool(const HtmlNode&)>& match) const
{
    const auto all = FindAll(match);
    return all.empty() ? nullptr : all.front();
}

std::vector<const HtmlNode*> HtmlNode::FindAll(const std::function<bool(const HtmlNode&)>& match) const
{
    std::vector<const HtmlNode*> out;
    Walk(*this, [&](const HtmlNode& n) {
        if (n.tag != "#text" && match(n))
            out.push_back(&n);
    });
    return out;
}

const HtmlNode* HtmlNode::ById(const std::string& id) const
{
    return Find([&](const HtmlNode& n) { return n.Attr("id") == id; });
}

// The parser stores tags lowercased, so wanted must be lowercase to match.
std::vector<const HtmlNode*> HtmlNode::ByTag(const std::string& wanted) const
{
    return FindAll([&](const HtmlNode& n) { return n.tag == wanted; });
}

// Walks parent links only, so a node is not inside itself, and a null ancestor gives false.
bool HtmlNode::IsInside(const HtmlNode* ancestor) const
{
    for (const HtmlNode* p = parent; p; p = p->parent) {
        if (p == ancestor)
            return true;
    }
    return false;
}

// Parses the UTF-8 bytes, so every offset the parser handles is a byte offset.
HtmlDocument ParseHtml(const QString& html) { return ParseHtml(html.toUtf8().toStdString()); }

HtmlDocument ParseHtml(const std::string& html)
{
    HtmlDocument doc;
    doc.root = std::make_unique<HtmlNode>();
    doc.root->tag = "#document";
    HtmlNode* current = doc.root.get();
    const std::size_t n = html.size();
    std::size_t i = 0;

    // Empty runs are skipped. Text is stored raw, without entity decoding.
    auto addText = [&](const std::string& text) {
        if (text.empty())
            return;
        auto node = std::make_unique<HtmlNode>();
        node->tag = "#text";
        node->text = text;
        node->parent = current;
        current->children.push_back(std::move(node));
    };

    while (i < n) {
        if (html[i] != '<') {
            const std::size_t next = html.find('<', i);
            const std::size_t end = next == std::string::npos ? n : next;
            addText(html.substr(i, end - i));
            i = end;
            continue;
        }
        // Comments are dropped; an unterminated comment consumes the rest of the input.
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string::npos ? n : end + 3;
            continue;
        }
        // Other "<!" declarations are skipped up to the next '>'. Only a doctype, matched
        // case-insensitively, is recorded.
        if (html.compare(i, 2, "<!") == 0) {
            const std::size_t end = html.find('>', i);
            if (Lower(html.substr(i, 9)) == "<!doctype")
                doc.hasDoctype = true;
            i = end == std::string::npos ? n : end + 1;
            continue;
        }
        // Searches up from current for the nearest open element with that tag and closes it,
        // together with anything opened inside it. With no match the tag is ignored, and the root
        // is never closed.
        if (html.compare(i, 2, "</") == 0) {
            const std::size_t end = html.find('>', i);
            if (end == std::string::npos)
                throw std::runtime_error("unterminated end tag");
            const std::string tag = Lower(html.substr(i + 2, end - i - 2));
            for (HtmlNode* p = current; p && p != doc.root.get(); p = p->parent) {
                if (p->tag == tag) {
                    current = p->parent;
                    break;
                }
            }
            i = end + 1;
            continue;
        }
        // Start tag.
        std::size_t j = i + 1;
        // The tag name ends at whitespace, '>' or '/'.
        while (j < n && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '>' && html[j] != '/')
            ++j;
        auto node = std::make_unique<HtmlNode>();
        node->tag = Lower(html.substr(i + 1, j - i - 1));
        bool selfClosing = false;
        while (j < n && html[j] != '>') {
            if (std::isspace(static_cast<unsigned char>(html[j]))) {
                ++j;
                continue;
            }
            // Any '/' inside the tag, not only a trailing one, marks it self-closing.
            if (html[j] == '/') {
                selfClosing = true;
                ++j;
                continue;
            }
            std::size_t k = j;
            while (k < n && html[k] != '=' && html[k] != '>' && !std::isspace(static_cast<unsigned char>(html[k]))
                   && html[k] != '/')
                ++k;
            std::string name = Lower(html.substr(j, k - j));
            std::string value;
            // An attribute without '=' gets an empty value, so disabled gives ("disabled", "").
            if (k < n && html[k] == '=') {
                ++k;
                // A quoted value runs to the same quote character and may contain spaces and '>'.
                // An unquoted value stops at whitespace or '>'.
                if (k < n && (html[k] == '"' || html[k] == '\'')) {
                    const char quote = html[k];
                    const std::size_t close = html.find(quote, k + 1);
                    if (close == std::string::npos)
                        throw std::runtime_error("unterminated attribute value of " + name);
                    value = DecodeEntities(html.substr(k + 1, close - k - 1));
                    k = close + 1;
                } else {
                    const std::size_t start = k;
                    while (k < n && html[k] != '>' && !std::isspace(static_cast<unsigned char>(html[k])))
                        ++k;
                    value = DecodeEntities(html.substr(start, k - start));
                }
            }
            // Attributes keep their source order, duplicates included.
            node->attributes.emplace_back(std::move(name), std::move(value));
            j = k;
        }
        if (j >= n)
            throw std::runtime_error("unterminated start tag <" + node->tag);
        i = j + 1;
        node->parent = current;
        HtmlNode* raw = node.get();
        current->children.push_back(std::move(node));
        // Script and style content is kept raw in text with no child nodes, up to the first
        // lowercase "</script" or "</style", so markup inside is never parsed.
        if (raw->tag == "script" || raw->tag == "style") {
            const std::string close = "</" + raw->tag;
            const std::size_t end = html.find(close, i);
            if (end == std::string::npos)
                throw std::runtime_error("unterminated " + raw->tag);
            raw->text = html.substr(i, end - i);
            const std::size_t gt = html.find('>', end);
            i = gt == std::string::npos ? n : gt + 1;
            continue;
        }
        // Only non-void elements that are not self-closing become the parent of what follows.
        if (!selfClosing && !IsVoid(raw->tag))
            current = raw;
    }
    return doc;
}

// Preorder position counting the root (0) and text nodes alike; -1 when the node is not in this
// document.
int DocumentIndex(const HtmlDocument& doc, const HtmlNode* node)
{
    int index = 0;
    int found = -1;
    Walk(*doc.root, [&](const HtmlNode& n) {
        if (&n == node)
            found = index;
        ++index;
    });
    return found;
}

// Decodes the single-quoted literal that starts at pos and returns its content without quotes. For
// example 'a\n' gives "a" followed by a newline.
std::string JsSingleQuotedAt(const std::string& text, std::size_t pos)
{
    if (pos >= text.size() || text[pos] != '\'')
        throw std::runtime_error("no string literal at the position");
    std::string out;
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'')
            return out;
        if (c == '\n')
            throw std::runtime_error("line break inside a string literal");
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end leaves the loop and throws as unterminated.
        if (++i >= text.size())
            break;
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // \x reads the next two hex digits as one byte.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        }
        case 'u': {
            const int code = std::stoi(text.substr(i + 1, 4), nullptr, 16);
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
            i += 4;
            break;
        }
        default: out += text[i]; break;
        }
    }
    throw std::runtime_error("unterminated string literal");
}
