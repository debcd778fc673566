#pragma once
// Raw HTML that arrives from outside the program (answers, reasoning, system prompts, card texts) made inert:
// a few formatting tags without attributes stay, everything else is shown as text. Markup that the renderer
// itself put into the text is recognised by a per-rendering mark and passes unchanged.

#include <string>
#include <string_view>
#include <vector>

class InertHtml {
public:
    // mark: the secret that the renderer's own start tags carry as the attribute data-qn="<mark>" (empty: no
    // trusted markup); tables: how many tables the renderer set aside, each referred to as
    // <div data-qt="<mark>-<index>"></div>, which passes unchanged for an index below it (the renderer puts the
    // table there afterwards).
    explicit InertHtml(std::string mark = {}, std::size_t tables = 0);

    // One piece of raw HTML, in document order; state carries over between pieces of one document.
    std::string Clean(std::string_view raw);
    // Closing tags of the formatting elements still open, for the end of the document.
    std::string CloseOpen();

    // The attribute text that marks a start tag as the renderer's own.
    static std::string MarkAttribute(std::string_view mark);
    // html with every start tag marked (the tags of a renderer hook).
    static std::string MarkTags(std::string_view html, std::string_view mark);

private:
    bool KeepStartTag(std::string_view rawName, const std::string& name, std::string_view rawAttributes,
                      bool selfClosing, std::string& out);
    bool KeepTablePlaceholder(std::string_view attributes, std::string& out);
    bool KeepEndTag(const std::string& name, std::string_view whole, std::string& out);

    std::string mark_;
    std::string markAttribute_; // MarkAttribute(mark_), empty without a mark
    std::string tablePrefix_; // the placeholder's attribute up to its index
    std::size_t tables_;
    std::vector<std::string> open_; // formatting elements opened by the raw HTML
    std::vector<std::string> trustedOpen_; // the renderer's own elements, waiting for their end tags
    int placeholderEnds_ = 0; // end tags of table placeholders
};

// The formatting tags that raw HTML may keep (without attributes).
bool IsInertFormattingTag(std::string_view lowerName);

// Whether a Markdown image may be loaded from url: data:image/..., the program's assets, or the service's
// image host (see SetServiceImageOrigin).
bool IsAllowedImageUrl(std::string_view url);

// The service whose host's images pages may show, given by any of its addresses; set once at start-up.
void SetServiceImageOrigin(const std::string& serviceUrl);
// "https://host[:port]", empty when none is set.
std::string ServiceImageOrigin();

// Text with every "<" and ">" and "&" written as a character reference.
std::string EscapeAsText(std::string_view text);
