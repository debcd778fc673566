#pragma once
// Markdown to HTML on cmark (plain CommonMark), with a math pass, a pipe-table pass and hooks for code blocks,
// formulas, links and tables. All text here is UTF-8.

#include "render/cmark_node.h"
#include "render/language_names.h"
#include "render/markdown_guard.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class InertHtml;

// Style of one element kind; an empty field is not written.
struct MdStyle {
    std::string fontFamily;
    std::string fontSize;
    std::string color;
    std::string fontWeight;
    std::string backgroundColor;
    std::string border;
    std::string padding;
    std::string borderRadius;
    std::string extraCss;

    void Assign(const MdStyle& other);
    bool IsEmpty() const;
    std::string ToCss() const;
};

// Keys of the style map.
enum MdElement : int {
    MdContainer = 0,
    MdParagraph = 1,
    MdHeading1 = 2,
    MdHeading2 = 3,
    MdHeading3 = 4,
    MdHeading4 = 5,
    MdHeading5 = 6,
    MdHeading6 = 7,
    MdBlockquote = 8,
    MdList = 9,
    MdEmphasis = 10,
    MdStrong = 11,
    MdInlineCode = 12,
};

// Alignment codes of table columns.
enum MdAlign : int {
    MdAlignNone = 0,
    MdAlignLeft = 1,
    MdAlignCenter = 2,
    MdAlignRight = 3
};

// The CSS selector of an element kind.
std::string MdSelector(int kind);

class CMarkdown {
public:
    CMarkdown() = default;
    virtual ~CMarkdown() = default;
    CMarkdown(const CMarkdown&) = default;
    CMarkdown& operator=(const CMarkdown&) = default;

    // Style sheet (when styles are set) and the HTML inside a container division; empty text gives "".
    // Throws std::runtime_error when cmark gives no document.
    std::string Render(std::string_view text);

    // Replaces the style of the kind as a whole.
    void SetStyle(int kind, const MdStyle& style);
    std::string StyleSheet() const;

    std::string MathPass(std::string_view text);
    std::string TablePass(std::string_view text);
    void RewriteAst(cmark_node* document);
    void RenderCells(std::vector<std::string>& cells);

    static std::string EscapeHtml(std::string_view text);
    static std::string AlignAttr(const std::vector<int>& aligns, std::size_t index);

    virtual std::string CodeBlockHtml(const std::string& code, const std::string& info);
    virtual std::string MathHtml(const std::string& tex, bool display);
    // open and close arrive empty; leaving both empty turns the link into its plain text.
    virtual void LinkHtml(const std::string& url, const std::string& title, std::string& open, std::string& close);
    virtual std::string TableHtml(const std::vector<std::string>& header, const std::vector<int>& aligns,
                                  const std::vector<std::vector<std::string>>& rows);

protected:
    void MathPassInto(std::string_view text, std::string& out);
    void TablePassInto(std::string_view text, std::string& out, std::vector<std::string_view>& lines);
    std::string RenderCell(const std::string& cell);
    // CodeBlockHtml appended to out; the stock renderers write it in place.
    virtual void AppendCodeBlockHtml(std::string& out, std::string_view code, const std::string& info);
    // A hook's HTML as the passes put it into the text: marked as the renderer's own while rendering.
    std::string OwnHtml(std::string html) const;
    // Renders many cells with as few cmark documents as is safe; same result as RenderCell on each.
    void RenderCellBatch(const std::vector<std::string*>& cells);

private:
    // A table of the text: its header rendered, its body still the lines of the text (or, when a subclass makes
    // its own table markup, that markup).
    struct Table {
        std::vector<std::string> header;
        std::vector<int> aligns;
        std::vector<std::string_view> rows;
        std::size_t cells = 0; // in all rows
        std::size_t filledCells = 0; // of them, those with more than blanks
        std::size_t padding = 0; // empty cells that complete short rows
        std::string html;
        bool ownMarkup = false;
        // Its lines in the pass's text, for code that cmark found where the pass saw a table.
        std::string_view source;
    };

    // The rewrite's steps: the nodes it changes, gathered in one walk, then each kind rewritten.
    struct AstNodes;
    AstNodes CollectAstNodes(cmark_node* document, bool restore) const;
    void RewriteCodeBlocks(const std::vector<cmark_node*>& blocks);
    void RewriteCodeSpans(const std::vector<cmark_node*>& spans);
    void RewriteLinks(const std::vector<cmark_node*>& links);
    // Whether tables get the stock markup of TableHtml, which the renderer then writes without the hook (and
    // formulas that of MathHtml).
    bool StockTables() const;
    // The math pass's steps: code, where formulas are no formulas, and the formulas' delimiters.
    struct MathScan;
    static std::size_t MathCodeAt(MathScan& scan, std::size_t i);
    static std::size_t MathCommentAt(MathScan& scan, std::size_t i);
    static std::size_t CommentSwallows(MathScan& scan, std::size_t begin, std::size_t end);
    std::size_t MathFormulaAt(MathScan& scan, std::size_t i);
    void AppendInlineFormula(std::string& out, std::string_view text, std::size_t begin, std::size_t end,
                             std::size_t after);
    bool AppendEscapedFormula(std::string& out, std::string_view text, std::size_t begin, std::size_t end,
                              bool display);
    bool FormulaDisplay(std::size_t index) const;
    // Text that holds placeholders of formulas after an escaping backslash gets the formulas' source; markup
    // there loses its mark.
    void RestoreTextFormulas(const std::vector<cmark_node*>& texts);
    std::string FormulaPrefix() const;
    std::string_view FormulaTex(std::size_t index) const;
    std::size_t FormulaAt(std::string_view html, std::size_t at, std::string_view prefix, std::size_t& end) const;
    // The raw HTML nodes of a document made inert, in document order, and the formulas' placeholders among them
    // replaced.
    void CleanRawHtml(const std::vector<cmark_node*>& nodes, InertHtml& inert);
    struct RawHtmlBuffers;
    bool PlaceFormulaAlone(cmark_node* node, std::string_view literal, std::string_view prefix);
    std::string_view GiveBackTakenMarkup(std::string_view literal, std::string_view prefix, std::string_view attribute,
                                         InertHtml& inert, RawHtmlBuffers& buffers);
    // The placeholders of formulas in a raw literal replaced by their markup; places: where each one's markup
    // went, with its formula's index.
    void ExpandFormulas(std::string_view literal, std::string_view prefix, std::string& out,
                        std::vector<std::pair<std::size_t, std::size_t>>* places);
    // Where a stray tag of the raw HTML takes the renderer's own markup into its text, that markup is no markup:
    // the formulas and tables there get their source back (onward: all of them from the first taken on). False
    // when the cleaning would keep all of it.
    bool MayTakeMarkup(std::string_view literal, std::string_view attribute) const;
    bool RestoreTakenMarkup(std::string_view literal, const std::vector<std::pair<std::size_t, std::size_t>>& places,
                            const InertHtml& inert, bool onward, std::string& out);
    Table ReadTable(const std::vector<std::string_view>& lines, std::size_t i, std::size_t& end);
    void SetTableAside(Table table, std::string& out);
    // The table's markup written straight into out, its rows rendered a slice at a time.
    void AppendTable(std::string& out, const Table& table, bool blankLineAfter);
    static std::size_t EstimateTableSize(const Table& table);
    // The stock markup's size, and whether it would dwarf the table's text so that a compact form is written.
    static std::size_t StockTableSize(const Table& table);
    static bool CompactTable(const Table& table);
    void AppendWithTables(std::string& out, std::string_view html);
    // A code block whose markup is made where it is placed in the finished page: its node, out of the document.
    struct CodeBlock {
        CmarkNodePtr node;
        bool math = false;
    };
    void PlaceCodeBlock(cmark_node* block, bool math);
    void AppendCodeBlock(std::string& out, CodeBlock& block);

    // A formula that the math pass replaced by the hook's markup: its place in the text, delimiters included, the
    // place of its TeX, and the place of the markup in the pass's output.
    struct PassFormula {
        std::size_t begin = 0;
        std::size_t texBegin = 0;
        std::size_t texEnd = 0;
        std::size_t end = 0;
        bool display = false;
        std::size_t outBegin = 0;
        std::size_t outEnd = 0;
    };
    // Those formulas in the order of the text, and which of them code has been given back.
    struct PassFormulas {
        std::vector<PassFormula> list;
        std::vector<char> restored;
        std::size_t next = 0;
        std::string_view output;
        // Where the TeX sits in the hook's markup, by display: the lengths before and after it (npos: unknown).
        std::size_t before[2] = {0, 0};
        std::size_t after[2] = {0, 0};
        std::string closing[2];
        bool probed = false;
        // The formulas whose TeX could end code that began before it (so their markup's end is in code).
        std::vector<std::size_t> edges;
        bool edgesListed = false;
        std::size_t tries = std::string_view::npos;
        void clear();
        bool Try();
    };
    void AppendOwnFormula(std::string& out, std::string_view text, PassFormula formula);
    // The math pass cannot see every kind of code; where cmark found code holding formulas' markup, the code
    // gets the formulas' source back, as the author wrote it.
    void RestoreCodeFormulas(const std::vector<cmark_node*>& code);
    // decoded: the literal is a fence's info string, in which cmark decoded escapes and references.
    void RestoreFormulas(std::string_view literal, bool decoded, std::string& out);
    bool RestoreFormulaEnd(std::string_view literal, std::string& out);
    std::size_t FormulaEndingIn(std::string_view head, bool display);
    void ListFormulaEdges();
    // The same for a code block's info string, and for a link's or a picture's title.
    void RestoreInfo(cmark_node* block, std::string_view key);
    void RestoreTitle(cmark_node* node, std::string_view key);
    // The table whose placeholder starts at text[at] (npos when there is none) and the placeholder's end.
    std::size_t TableAt(std::string_view text, std::size_t at, std::size_t& end) const;
    // The table's lines as the text has them, line endings as the table pass left them; consumed: it is no table.
    std::string TableSourceText(std::size_t index);
    // Code that holds table placeholders, with the tables' lines in their place.
    bool RestoreCodeTables(std::string_view literal, std::string& out);
    // The TeX of a formula in its markup, or npos when the hook does not put it there as it is escaped.
    std::size_t TexInMarkup(const PassFormula& formula, std::string_view markup) const;
    void AppendDroppedBlanks(std::string& formula, const PassFormula& f, std::string_view literal,
                             std::size_t at) const;
    bool RestoreOwnFormula(std::string_view literal, std::size_t markAt, bool decoded, std::size_t& begin,
                           std::size_t& end, std::string& formula);
    // The own markup whose mark stands at literal[markAt], as [begin, end) at or after from, and what takes its
    // place: its formula's source, or nothing in place of the mark alone when no formula accounts for it.
    void ReplaceOwnMarkup(std::string_view literal, std::size_t markAt, bool decoded, std::size_t from,
                          std::size_t& begin, std::size_t& end, std::string& formula);
    std::string_view FormulaSource(std::size_t index) const;
    void ProbeFormulaMarkup();

    std::map<int, MdStyle> m_styles;
    // While Render runs: the secret that marks the renderer's own markup in the text, and the tables that the
    // table pass set aside (the text holds placeholders for them; their rows point into the pass's text).
    std::string m_mark;
    std::vector<Table> m_tables;
    // While Render rewrites the document: the code blocks set aside (placeholders in the document).
    std::vector<CodeBlock> m_codeBlocks;
    bool m_setAside = false;
    // While the table pass hands a table to TableHtml: the stock markup would dwarf its text.
    bool m_compactTable = false;
    // While Render runs: the inline formulas that the math pass left placeholders for, as places in its text.
    std::vector<std::pair<std::size_t, std::size_t>> m_formulas;
    std::string_view m_formulaText;
    // How many formulas the math pass wrote after a backslash.
    std::size_t m_escapedFormulas = 0;
    PassFormulas m_passFormulas;
};

// The renderer of the application's pages: labelled code blocks with a copy button, links that open in the
// external browser through a page command.
class CMyMarkdown : public CMarkdown {
public:
    explicit CMyMarkdown(const LanguageNames& languageNames = StandardLanguageNames());

    std::string CodeBlockHtml(const std::string& code, const std::string& info) override;
    void AppendCodeBlockHtml(std::string& out, std::string_view code, const std::string& info) override;
    void LinkHtml(const std::string& url, const std::string& title, std::string& open, std::string& close) override;

private:
    const LanguageNames* m_languageNames;
};

// Table helpers of the pipe-table pass.
std::string TrimAscii(std::string_view text);
bool IsPipeTableStart(const std::vector<std::string_view>& lines, std::size_t i);
std::vector<std::string> SplitTableCells(std::string_view line);
// The same cells written into cells[used...], reusing the strings there; returns the number of cells then used.
std::size_t SplitTableCellsInto(std::string_view line, std::vector<std::string>& cells, std::size_t used);
std::vector<int> ParseTableAligns(std::string_view line);

// Text for the inside of a single-quoted JavaScript string literal: backslash, quotes, line breaks, "<" and
// the characters JavaScript treats as line terminators are written as escapes. The result still has to be
// escaped for the HTML attribute that holds the script.
std::string EscapeJsString(std::string_view text);
