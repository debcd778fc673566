#pragma once
// The journal's rows as data: each field as the text its cell shows, in JSON that a page can hold in a
// <script type='application/json'> block. Nothing in such a text can end the block or the string: quotes,
// backslashes, angle brackets, ampersands, line and paragraph separators and control characters are written as
// escapes. A line break of a cell is "\n" in its text.

#include <QString>
#include <QStringView>

#include <string_view>

// text as a JSON string.
void AppendJsonString(QString& out, QStringView text);
// The same without the quotes around it, for a string written in pieces.
void AppendJsonText(QString& out, QStringView text);

// A name (of a model or a chat) as its cell shows it, as a JSON string: tabs are four no-break spaces, other
// control characters spaces but line feeds, and what bidi controls leave open is closed at the end; a name with
// right-to-left letters or bidi controls is set apart line by line as the page's escaping does (BidiIsolatedText).
void AppendJsonName(QString& out, std::string_view utf8);

// text as a script's string literal (double-quoted): only what a literal cannot hold as it is is escaped
// (quotes, backslashes, control characters, line and paragraph separators, unpaired surrogates), so markup keeps
// its size. The literal never ends before its closing quote, whatever text holds.
void AppendScriptString(QString& out, QStringView text);
