/*
 * Finds template markers with two backward passes and one forward pass, so the work stays linear
 * however many unmatched brackets or stars the text holds. The backward passes fill two tables:
 * where each usable closing star ends, and the nearest such star on the same line from each
 * position. The forward pass walks the opening brackets and jumps past each marker it takes.
 * ScanMarkerAtCaret and ContainsTemplateMarker both run the full scan and only read its result.
 */
#include "compose/marker_scanner.h"

#include <vector>

namespace {

bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

bool IsBlank(char16_t c) { return QChar(c).isSpace() || c == 0xFEFF; }

} // namespace

QList<MarkerRange> ScanAllMarkers(const QString& text)
{
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    QList<MarkerRange> out;
    // The shortest marker, "[**]", has four units, so a shorter text cannot hold one.
    if (n < 4)
        return out;

    // closeEnd[p]: for a '*' at p followed by blanks and ']', the position after the ']'; else -1.
    // goodStar[x]: the first such '*' at or after x that lies before the next line break; else -1.
    std::vector<std::int32_t> closeEnd(static_cast<size_t>(n), -1);
    std::vector<std::int32_t> goodStar(static_cast<size_t>(n) + 1, -1);
    {
        qsizetype nextNonBlank = n; // first non-blank position after p
        for (qsizetype p = n - 1; p >= 0; --p) {
            if (s[p] == u'*' && nextNonBlank < n && s[nextNonBlank] == u']')
                closeEnd[p] = static_cast<std::int32_t>(nextNonBlank + 1);
            if (!IsBlank(s[p]))
                nextNonBlank = p;
        }
        for (qsizetype x = n - 1; x >= 0; --x) {
            if (IsLineBreak(s[x]))
                goodStar[x] = -1;
            else if (closeEnd[x] >= 0)
                goodStar[x] = static_cast<std::int32_t>(x);
            else
                goodStar[x] = goodStar[x + 1];
        }
    }

    qsizetype i = 0;
    while (i < n) {
        if (s[i] != u'[') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && IsBlank(s[j]))
            ++j;
        // The closing star is searched from j+1, so the opening star cannot also close the marker;
        // "a [* x *] b" gives star 7, end 9 and the range from 2 to 9, and the scan resumes at 9.
        if (j + 1 < n && s[j] == u'*') {
            const std::int32_t star = goodStar[j + 1];
            if (star >= 0) {
                const std::int32_t end = closeEnd[star];
                out.append({static_cast<std::int32_t>(i), end, 0xFF0000, false});
                i = end;
                continue;
            }
        }
        ++i;
    }
    return out;
}

QList<MarkerRange> ScanMarkerAtCaret(const QString& text, int caret)
{
    for (const MarkerRange& r : ScanAllMarkers(text)) {
        if (r.start <= caret && caret <= r.end)
            return {r};
        if (r.start > caret)
            break;
    }
    return {};
}

bool ContainsTemplateMarker(const QString& text) { return !ScanAllMarkers(text).isEmpty(); }
