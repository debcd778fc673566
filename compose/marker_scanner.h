#pragma once
// Template markers: "[", blanks, "*", the shortest run of characters without a line break, "*", blanks, "]".
// The scan is linear in the text length, whatever the text holds.

#include <QList>
#include <QString>

#include <cstdint>

struct MarkerRange {
    std::int32_t start = 0; // position of the "["
    std::int32_t end = 0; // just after the "]"
    std::uint32_t colour = 0xFF0000;
    bool flag = false;
    bool operator==(const MarkerRange& o) const { return start == o.start && end == o.end; }
};

// Every marker, left to right, without overlap. Positions are UTF-16 units of text (without carriage returns).
QList<MarkerRange> ScanAllMarkers(const QString& text);
// The first marker whose range holds caret (both ends included), or an empty list.
QList<MarkerRange> ScanMarkerAtCaret(const QString& text, int caret);
// True when the text holds at least one marker.
bool ContainsTemplateMarker(const QString& text);
