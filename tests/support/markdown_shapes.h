#pragma once
// Markdown texts of ordinary and pathological shapes at a chosen size, for the renderer's tests and benchmark:
// a renderer linear in its input gives four times the output, in four times the time, for four times the text.

#include <cstddef>
#include <string>

namespace markdown_shapes {

inline std::string Repeat(const std::string& piece, std::size_t size)
{
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

// An answer as models write them: headings, formulas, a table, code, a nested list, a quote.
inline std::string MakeAnswer(std::size_t size)
{
    std::string text;
    text.reserve(size + 4096);
    int section = 0;
    while (text.size() < size) {
        const std::string n = std::to_string(section++);
        text += "## Раздел " + n + "\n\n";
        text += "Рассмотрим функцию $f(x) = x^" + n
                + " + \\alpha$ и её производную \\(f'(x)\\). "
                  "Цена вопроса \\$"
                + n + ", а **важно** то, что *каждый* шаг проверяется.\n\n";
        text += "$$\\int_0^1 x^{" + n + "}\\,dx = \\frac{1}{" + n + "+1}$$\n\n";
        text += "| Параметр | Значение | Комментарий |\n|:---|:---:|---:|\n";
        for (int r = 0; r < 4; ++r) {
            text += "| `p" + std::to_string(r) + "` | " + std::to_string(r * 7) + " | **строка** " + n + " |\n";
        }
        text += "\n```cpp\n#include <vector>\nint sum(const std::vector<int>& v) {\n    int s = 0;\n"
                "    for (int x : v) s += x;  // "
                + n + "\n    return s;\n}\n```\n\n";
        text += "- пункт один с [ссылкой](https://example.com/" + n
                + ")\n  - вложенный пункт `код`\n"
                  "- пункт два\n\n";
        text += "> Цитата с формулой $e^{i\\pi} + 1 = 0$.\n\n";
    }
    return text;
}

// A table of rows with the given cells under an aligned header as wide as the rows.
inline std::string WideRows(std::size_t size, const std::string& cell)
{
    constexpr std::size_t kColumns = 2000;
    std::string text = Repeat("|h", kColumns * 2) + "|\n" + Repeat("|:-:", kColumns * 4) + "|\n";
    const std::string row = Repeat("|" + cell, kColumns * (cell.size() + 1)) + "|\n";
    while (text.size() < size)
        text += row;
    return text;
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t size);
    bool cmarkQuadratic; // bare cmark alone takes time growing with the square of the text
};

inline const Shape kShapes[] = {
    {"prose",
     [](std::size_t size) { return Repeat("Обычный абзац текста с **выделением**, *курсивом* и `кодом`.\n\n", size); },
     false},
    {"answer", [](std::size_t size) { return MakeAnswer(size); }, false},
    {"wide_header_pad",
     [](std::size_t size) {
         // A wide header whose separator matches it, then one-cell rows: every row would be padded to the header.
         const std::size_t columns = size / 8;
         std::string text = Repeat("|h", columns * 2) + "|\n" + Repeat("|-", columns * 2) + "|\n";
         while (text.size() < size)
             text += "|x|\n";
         return text;
     },
     false},
    {"wide_header_short_separator",
     [](std::size_t size) {
         std::string text = Repeat("|h", size / 4) + "|\n|-|\n";
         while (text.size() < size)
             text += "|x|\n";
         return text;
     },
     false},
    {"wide_rows_aligned", [](std::size_t size) { return WideRows(size, "x"); }, false},
    {"wide_rows_empty_cells", [](std::size_t size) { return WideRows(size, ""); }, false},
    {"long_table",
     [](std::size_t size) {
         return "| a | b | c | d | e |\n|---|---|---|---|---|\n" + Repeat("| 1 | **2** | `3` | 4 | 5 |\n", size);
     },
     false},
    {"inline_formulas", [](std::size_t size) { return Repeat("$a_1^2$ и \\(b\\) ", size); }, false},
    {"nested_lists",
     [](std::size_t size) {
         std::string text;
         for (int depth = 0; text.size() < size; depth = (depth + 1) % 40)
             text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "- пункт\n";
         return text;
     },
     false},
    {"code_fences", [](std::size_t size) { return Repeat("```cpp\nint x = 1;\n```\n", size); }, false},
    {"emphasis_runs", [](std::size_t size) { return Repeat("*a **b ", size); }, false},
    {"nested_quotes", [](std::size_t size) { return std::string(size, '>') + " текст\n"; }, false},
    {"list_markers_blank_lines",
     [](std::size_t size) { return Repeat("- ", size / 2) + "текст\n" + std::string(size / 2, '\n'); }, true},
    {"indented_lists_blank_lines",
     [](std::size_t size) {
         std::string text;
         for (std::size_t depth = 0; text.size() < size / 2; ++depth)
             text += std::string(depth % 300 * 2, ' ') + "- пункт\n";
         return text + std::string(size / 2, '\n');
     },
     true},
    {"quotes_emphases", [](std::size_t size) { return std::string(size / 3, '>') + Repeat("a*", size * 2 / 3); }, true},
    {"image_openers", [](std::size_t size) { return Repeat("![[]()", size); }, true},
};

} // namespace markdown_shapes
