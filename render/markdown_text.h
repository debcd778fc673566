#pragma once
// Small text and cmark helpers that more than one pass of the Markdown renderer needs.

#include "render/cmark_node.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace markdown_text {

// Empty cells any table may add to short rows, beyond one per cell of its own.
constexpr std::size_t kTablePadBase = 4096;

inline bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid (overlong forms, surrogates and
// code points above U+10FFFF included).
inline std::size_t Utf8SequenceAt(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    const auto continuation = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2))
            return 0;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
            return 0;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

inline bool IsAsciiPunctuation(unsigned char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// HtmlEscapeText appended to out (see markdown_text.cpp).
void AppendEscapedHtml(std::string& out, std::string_view text);

// The text parsed by cmark; throws std::runtime_error when cmark gives no document.
CmarkNodePtr Parse(std::string_view text);

} // namespace markdown_text
