#pragma once
// How the light view cuts a page: pure text work on the page's HTML, kept apart from the widget so that it can run
// on a worker and be tested on its own.

#include <QString>
#include <QStringList>

// One tag of a page as the light view reads it.
struct HtmlTag {
    qsizetype start = 0;
    qsizetype end = 0; // one past '>'
    QString name; // lower case, without '/'
    bool closing = false;
    bool selfClosing = false;
    QString onclick;
};

// Reads the tag that starts at html[pos] == '<'; quotes may hold '>'. False when no tag starts there.
bool ReadHtmlTag(const QString& html, qsizetype pos, HtmlTag& tag);
// An element that has no end tag (br, img, ...).
bool IsVoidElement(const QString& name);

// Text with a zero-width space every few dozen characters of each word longer than a few thousand, so that the
// layout can wrap it; character references and surrogate pairs stay whole.
QString BreakLongWords(const QString& text);

// A page cut into parts of about partSize characters, each one a page of its own: a long table is cut between
// its rows (only the outermost table), and every part after the first carries the page's styles and opens again
// the elements that were open at its cut. A page shorter than partSize, or one without a place to cut, is one part.
struct LightParts {
    QStringList html;
    // For each part that goes on a cut table: a small table of that table's widest cells (the head row and, for
    // each column, the row with the longest text in it), laid out to give every part the same columns. Empty for
    // the other parts.
    QStringList columnProbes;
};
LightParts SplitIntoLightParts(const QString& html, qsizetype partSize);
