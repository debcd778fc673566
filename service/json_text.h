#pragma once
// Reading JSON text that came from the service.

#include <nlohmann/json.hpp>

#include <QString>

#include <string_view>

// Deeper documents are refused before parsing: copying and dumping a JSON value recurse once per level.
inline constexpr int kMaxJsonNestingDepth = 512;

// The JSON reader takes a NUL byte for the end of its input, so "{...}\0garbage" would pass as the object alone.
// JSON text never holds a raw NUL (inside strings it must be escaped), so such a text is refused whole.
bool HasNulByte(std::string_view text);

// Bracket depth outside strings; the text need not be valid JSON.
bool NestsDeeperThan(std::string_view text, int limit);

// The parsed document, or a discarded value when the text is not one whole JSON document (trailing bytes, a NUL
// byte, nesting deeper than kMaxJsonNestingDepth). Never throws a parse error.
nlohmann::json ParseJsonQuietly(std::string_view text);

// A JSON library's error text for a message: the library's words as they stand, the input it quotes ("last read")
// cut and escaped as outside text.
QString JsonErrorText(const char* what);
