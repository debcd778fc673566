#pragma once
// Delivery of long row tables to the web view: the journal's rows come as tables of a few hundred rows each
// ("parts", each a <div class='part'> in a <div class='rows'>). Shown whole, ten thousand rows hold the window's
// first page back while the engine reads them, so the view keeps the first part of each table in the page, in
// place of the others a placeholder, and hands the page the other parts one at a time after it has loaded. Every
// row still reaches the page, in its order. A page that loads the rows script (quillora/rows.js) keeps each part
// handed over as its markup, in a box of class kHeldRowsClass, and makes rows of it only near the screen.

#include <QString>

#include <vector>

struct LaterRows {
    QString page; // the page with the first part of each table and a placeholder after it
    // The parts held back, in page order, as places in the page they were cut from, a run of parts of one table
    // handed over together; each goes before its table's placeholder, the last of a table removes it.
    struct Part {
        qsizetype from = 0;
        qsizetype size = 0;
        int table = 0; // which of the page's placeholders, counted from 0
        bool lastOfTable = false;
        int ordinal = 0; // its place among the page's parts: a part goes in only after the one before it
        // The finished script that places the part (LaterRowsScript), made where the page was split when the
        // page it was cut from is not kept; empty otherwise.
        QString script;
    };
    std::vector<Part> parts;
};

// Characters of rows that one script hands over, a run of whole parts (at the least one).
inline constexpr qsizetype kLaterRowsCharsPerScript = 256 * 1024;

// Splits a page's tables in parts. The placeholders have the ids kLaterRowsClass + "-" + table and carry pageTag,
// so that a part goes only into the page it was cut from. A page without a table of more than one part comes back
// whole, with no parts held back. A page with parts held back loads the rows script.
LaterRows SplitLaterRows(const QString& page, int pageTag, qsizetype charsPerScript = kLaterRowsCharsPerScript);

// Gives each held-back part its finished script, so that neither the whole page need be kept for them nor the
// scripts be written where the parts are handed over (the UI thread).
void ScriptLaterRows(LaterRows& split, const QString& page, int pageTag);

// The script that puts a run of parts (their HTML) in its place in the page made with pageTag, run in one script
// world for all the parts of a page; its value is true when the page had the place and had taken every run before
// this one, so that runs sent without waiting for each other still go in in their order. It finds the place by
// id, so a run costs the same however many rows came before it.
QString LaterRowsScript(QStringView partsHtml, const LaterRows::Part& part, int pageTag);

// The script, run once in the page of a split before its parts come, that takes the End key to the page's real end:
// parts not yet drawn stand in with an estimated height, so the first jump may stop short of where the end turns
// out to be once the last rows are drawn.
QString LaterRowsEndKeyScript();

// The class of the placeholders; none is left once every row is in the page.
inline constexpr char kLaterRowsClass[] = "later-rows";
// The class of a part held as markup (its number of rows in data-rows); hidden while its rows are shown.
inline constexpr char kHeldRowsClass[] = "held-rows";
