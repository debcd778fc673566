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

// A part's data (a JSON array) as its block holds it. The page holds every part as long as it is shown, so a part
// of Russian text is held in one byte a character: the Cyrillic block U+0400-U+047F is written in the places of
// U+0080-U+00FF, whose own characters (and any other past ASCII) are then escapes. A part that would not be the
// smaller so (other scripts) keeps its characters, U+0080-U+00FF escaped. Either way a character of the text in
// U+0080-U+00FF stands for one of the Cyrillic block (HeldPartJson), and nothing else changes.
QString HeldPartText(QStringView json);
// The JSON array a part's held text stands for.
QString HeldPartJson(QStringView text);
