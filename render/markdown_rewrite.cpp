// The rewrite of cmark's tree: links, code blocks and the placeholders of the passes become the hooks' markup,
// and code blocks are set aside so that their markup goes into the page once, at the end.
#include "render/markdown.h"

#include "render/inert_html.h"

#include <cmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

void InsertHtmlBefore(cmark_node* anchor, cmark_node_type type, const std::string& html)
{
    cmark_node* node = cmark_node_new(type);
    if (!node)
        throw std::bad_alloc();
    cmark_node_set_literal(node, html.c_str());
    cmark_node_insert_before(anchor, node);
}

// Closing tags at the end of the document: inside its last paragraph, or as a block of their own.
void AppendClosers(cmark_node* document, const std::string& closers)
{
    cmark_node* last = cmark_node_last_child(document);
    const bool inParagraph = last && cmark_node_get_type(last) == CMARK_NODE_PARAGRAPH;
    cmark_node* node = cmark_node_new(inParagraph ? CMARK_NODE_HTML_INLINE : CMARK_NODE_HTML_BLOCK);
    if (!node)
        throw std::bad_alloc();
    cmark_node_set_literal(node, closers.c_str());
    cmark_node_append_child(inParagraph ? last : document, node);
}

} // namespace

void CMarkdown::PlaceCodeBlock(cmark_node* block, bool math)
{
    InsertHtmlBefore(block, CMARK_NODE_HTML_BLOCK,
                     "<div data-qc=\"" + m_mark + "-" + std::to_string(m_codeBlocks.size()) + "\"></div>");
    cmark_node_unlink(block);
    m_codeBlocks.push_back({CmarkNodePtr(block), math});
}

// cmark writes a line feed after an HTML block unless the block ends with one; the placeholder has none, so the
// block's own is left out here.
void CMarkdown::AppendCodeBlock(std::string& out, CodeBlock& block)
{
    const char* literal = cmark_node_get_literal(block.node.get());
    const std::string_view code = literal ? literal : "";
    const char* info = cmark_node_get_fence_info(block.node.get());
    const std::size_t before = out.size();
    if (block.math)
        out += MathHtml(std::string(code), true);
    else
        AppendCodeBlockHtml(out, code, info ? info : "");
    if (out.size() > before && out.back() == '\n')
        out.pop_back();
    block.node.reset();
}

void CMarkdown::AppendCodeBlockHtml(std::string& out, std::string_view code, const std::string& info)
{
    out += CodeBlockHtml(std::string(code), info);
}

std::string CMarkdown::OwnHtml(std::string html) const
{
    return m_mark.empty() ? html : InertHtml::MarkTags(html, m_mark);
}

// The nodes of the document that the rewrite changes, each kind in document order.
struct CMarkdown::AstNodes {
    std::vector<cmark_node*> codeBlocks;
    std::vector<cmark_node*> codeSpans;
    std::vector<cmark_node*> links;
    std::vector<cmark_node*> rawHtml;
    std::vector<cmark_node*> images;
    // Code in document order, when it may hold formulas' markup.
    std::vector<cmark_node*> code;
    std::vector<cmark_node*> texts;
};

namespace {

std::string NodeText(const char* s) { return std::string(s ? s : ""); }

// An image from anywhere else would be a request leaving the machine: its description stays as text.
void DropForeignImages(const std::vector<cmark_node*>& images)
{
    for (cmark_node* image : images) {
        if (IsAllowedImageUrl(NodeText(cmark_node_get_url(image))))
            continue;
        while (cmark_node* child = cmark_node_first_child(image))
            cmark_node_insert_before(image, child);
        cmark_node_free(image);
    }
}

} // namespace

CMarkdown::AstNodes CMarkdown::CollectAstNodes(cmark_node* document, bool restore) const
{
    AstNodes nodes;
    CmarkIterPtr iter(cmark_iter_new(document));
    if (!iter)
        throw std::bad_alloc();
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node* node = cmark_iter_get_node(iter.get());
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_CODE:
            (cmark_node_get_type(node) == CMARK_NODE_CODE ? nodes.codeSpans : nodes.codeBlocks).push_back(node);
            if (restore)
                nodes.code.push_back(node);
            break;
        case CMARK_NODE_LINK: nodes.links.push_back(node); break;
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE: nodes.rawHtml.push_back(node); break;
        case CMARK_NODE_IMAGE: nodes.images.push_back(node); break;
        case CMARK_NODE_TEXT:
            if (m_escapedFormulas > 0)
                nodes.texts.push_back(node);
            break;
        default: break;
        }
    }
    return nodes;
}

void CMarkdown::RewriteAst(cmark_node* document)
{
    const bool restore = !m_mark.empty() && (!m_passFormulas.list.empty() || !m_formulas.empty() || !m_tables.empty());
    // A placeholder in text comes in pieces, split where cmark saw syntax.
    if (m_escapedFormulas > 0)
        cmark_consolidate_text_nodes(document);
    const AstNodes nodes = CollectAstNodes(document, restore);
    if (restore)
        RestoreCodeFormulas(nodes.code);
    RestoreTextFormulas(nodes.texts);
    if (restore) {
        const std::string_view key = std::string_view(m_mark).substr(0, 8);
        for (const std::vector<cmark_node*>* titled : {&nodes.links, &nodes.images}) {
            for (cmark_node* node : *titled)
                RestoreTitle(node, key);
        }
    }

    // Raw HTML of the text (the hooks' HTML is added below and is not in the list), in document order.
    InertHtml inert(m_mark, m_tables.size());
    CleanRawHtml(nodes.rawHtml, inert);
    if (const std::string closers = inert.CloseOpen(); !closers.empty())
        AppendClosers(document, closers);
    DropForeignImages(nodes.images);
    RewriteCodeBlocks(nodes.codeBlocks);
    RewriteCodeSpans(nodes.codeSpans);
    RewriteLinks(nodes.links);
}

void CMarkdown::RewriteCodeBlocks(const std::vector<cmark_node*>& blocks)
{
    for (cmark_node* block : blocks) {
        const char* rawInfo = cmark_node_get_fence_info(block);
        const std::string_view info = rawInfo ? rawInfo : "";
        const bool math = info == "math" || info == "latex";
        if (m_setAside && StockTables()) {
            // The stock markup of a code block is made once, straight into the finished page.
            PlaceCodeBlock(block, math);
            continue;
        }
        const std::string literal = NodeText(cmark_node_get_literal(block));
        InsertHtmlBefore(block, CMARK_NODE_HTML_BLOCK,
                         math ? MathHtml(literal, true) : CodeBlockHtml(literal, std::string(info)));
        cmark_node_free(block);
    }
}

// A code span between dollars is a formula.
void CMarkdown::RewriteCodeSpans(const std::vector<cmark_node*>& spans)
{
    for (cmark_node* span : spans) {
        const std::string literal = NodeText(cmark_node_get_literal(span));
        if (literal.size() < 2 || literal.front() != '$' || literal.back() != '$')
            continue;
        InsertHtmlBefore(span, CMARK_NODE_HTML_INLINE, MathHtml(literal.substr(1, literal.size() - 2), false));
        cmark_node_free(span);
    }
}

void CMarkdown::RewriteLinks(const std::vector<cmark_node*>& links)
{
    for (cmark_node* link : links) {
        std::string open;
        std::string close;
        LinkHtml(NodeText(cmark_node_get_url(link)), NodeText(cmark_node_get_title(link)), open, close);
        InsertHtmlBefore(link, CMARK_NODE_HTML_INLINE, open);
        while (cmark_node* child = cmark_node_first_child(link))
            cmark_node_insert_before(link, child);
        InsertHtmlBefore(link, CMARK_NODE_HTML_INLINE, close);
        cmark_node_free(link);
    }
}
