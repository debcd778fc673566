#pragma once
// The guard of cmark's input (render/markdown_guard.cpp), a pass of the Markdown renderer of its own.

#include <string>
#include <string_view>

// The text cmark is given, with the shapes that cmark 0.30 parses in more than linear time taken out: a
// container marker that would open a container too deep, and image openers past a number in one paragraph, get a
// backslash and stay text. Ordinary text is left alone. Returns false, leaving out as it was, when nothing
// needed it.
bool GuardCmarkInput(std::string_view text, std::string& out);
