// Small text and cmark helpers that more than one pass of the Markdown renderer needs.
#include "render/markdown_text.h"

#include "render/markdown_guard.h"

#include "core/html_text.h"

#include <cmark.h>

#include <stdexcept>

namespace markdown_text {

// HtmlEscapeText appended to out. Separators and bidi controls, which it also writes as references, are all
// three-byte sequences led by 0xE2; text without that byte needs only the five ASCII references.
void AppendEscapedHtml(std::string& out, std::string_view text)
{
    if (text.find('\xE2') != std::string_view::npos) {
        out += HtmlEscapeText(text);
        return;
    }
    out.reserve(out.size() + text.size() + text.size() / 8 + 8);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view reference;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&apos;"; break;
        default: continue;
        }
        out.append(text.substr(copied, i - copied));
        out += reference;
        copied = i + 1;
    }
    out.append(text.substr(copied));
}

CmarkNodePtr Parse(std::string_view text)
{
    std::string guarded;
    if (GuardCmarkInput(text, guarded))
        text = guarded;
    CmarkNodePtr document(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
    if (!document)
        throw std::runtime_error("Failed to parse markdown document.");
    return document;
}

} // namespace markdown_text
