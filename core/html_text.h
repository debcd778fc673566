#pragma once
// The one rule for outside text in a page (names from the catalogue, chat and folder names, prompts, file names,
// card fields, balance rows, error texts): & < > " ' become character references, so the text can neither open
// markup nor leave a quoted attribute, and the line and paragraph separators and the bidi embedding, override and
// isolate controls become references too, so a source reading the markup sees them and a script string cannot
// be broken by them. Bidi controls the text opens and leaves open are closed at its end, and text that holds
// right-to-left letters or bidi controls is set apart as a whole (a left-to-right mark, then the text between a
// first strong isolate and its pop, which the web engine and the light view both honour), so that a name can neither turn the page's text beside it
// around nor pull its punctuation and numbers into its own order. Text without such characters is written as
// before, byte for byte. An attribute's value (HtmlBuilder::Attr) is only closed, never set apart: scripts read it
// back as it was. The UTF-8 form (the Markdown renderer's, for answers and their attributes) closes but does not
// set apart. Line feeds and tabs are left to the caller (HtmlLines turns them into breaks).
//
// Pages are put together with HtmlBuilder: what it is given is escaped unless it is handed over by name as Raw,
// the program's own markup.

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

// The character reference that stands for c in a page, or null when c stands as it is.
const char16_t* HtmlTextReference(char16_t c);

QString HtmlEscapeText(QStringView text);
std::string HtmlEscapeText(std::string_view utf8);
// The references that close the bidi controls text leaves open (HtmlEscapeText writes them itself).
QString HtmlBidiClosers(QStringView text);
// The same closers as the characters themselves (U+202C, U+2069), for text set as text.
QString BidiClosingCharacters(QStringView text);
// Whether text holds right-to-left letters or digits, or bidi controls: the escaping then sets it apart.
bool TurnsBidiText(QStringView text);
// text set apart as the escaping sets it apart (HtmlLines), in characters, for text a page sets as text: when it
// turns, each line between a left-to-right mark with a first strong isolate and a pop, with what it leaves open
// closed at its end; otherwise text as it is.
QString BidiIsolatedText(QStringView text);
// HtmlEscapeText with each line feed as "<br>" (lineBreak) and carriage returns dropped.
QString HtmlLines(QStringView text, QStringView lineBreak = u"<br>");

class HtmlBuilder {
public:
    HtmlBuilder() = default;

    // Outside text, escaped.
    HtmlBuilder& Text(QStringView text);
    HtmlBuilder& Text(std::string_view utf8);
    // Outside text over several lines: escaped, line feeds as breaks.
    HtmlBuilder& Lines(QStringView text);
    // Markup the program wrote itself, or that the Markdown renderer made through its own allowlist.
    HtmlBuilder& Raw(QStringView markup);
    // ` name="value"` with value escaped; name is the program's own.
    HtmlBuilder& Attr(QStringView name, QStringView value);

    HtmlBuilder& operator<<(QStringView text) { return Text(text); }

    const QString& Html() const { return html_; }
    QString Take() { return std::move(html_); }

private:
    QString html_;
};
