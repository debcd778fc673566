/*
 * Text, number and time helpers: UTF-16 and UTF-8 conversion, quoting text for display, HTML
 * escaping on top of HtmlLines, substring replacement and line-height rewriting. It also covers
 * Base64 between bytes, strings and files, random identifiers, rouble formatting and normalising
 * typed amounts. The local-day ranges are built with localtime_r and mktime. Apart from one
 * thread-local generator the functions share no state. Each range function comes both with an
 * explicit now and with an overload that reads the clock.
 */
#include "core/text_utils.h"

#include "core/html_text.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <random>
#include <stdexcept>

std::string Utf16ToUtf8(const QString& text)
{
    // Lone surrogates become U+FFFD rather than whatever the default codec picks.
    std::string out;
    // One UTF-16 unit gives at most 3 bytes, and a surrogate pair's two units give 4, so 3 bytes
    // per unit always suffices.
    out.reserve(static_cast<size_t>(text.size()) * 3);
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    auto put = [&out](char32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                // A high surrogate followed by a low one combines, e.g. D83D DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
                put(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00));
                ++i;
            } else {
                put(0xFFFD);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate reaching here had no high surrogate before it.
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

QString Utf8ToUtf16(std::string_view text)
{
    if (text.empty())
        return {};
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

bool ShownAsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
           || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

} // namespace

QString QuoteOutside(QStringView text, int limit)
{
    // A negative limit counts as 0, so a non-empty text becomes just the ellipsis.
    qsizetype cut = std::min<qsizetype>(text.size(), std::max(limit, 0));
    // Backs off one unit rather than split a surrogate pair at the cut.
    if (cut > 0 && cut < text.size() && QChar::isHighSurrogate(text[cut - 1].unicode()))
        --cut;
    QString out;
    out.reserve(cut + 8);
    for (qsizetype i = 0; i < cut; ++i) {
        const char16_t c = text[i].unicode();
        if (ShownAsEscape(c))
            out += QStringLiteral("\\u") + QString::number(c, 16).toUpper().rightJustified(4, u'0');
        else
            out += QChar(c);
    }
    // The ellipsis marks only a text that was cut short.
    if (cut < text.size())
        out += u'…';
    return out;
}

QString HtmlEscape(const QString& text)
{
    // Tabs keep their width and other control characters become spaces; the rest is the page's escaping rule.
    QString plain = text;
    for (QChar& c : plain) {
        // Every other character below U+0020 becomes a space; tab and newline pass on unchanged.
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n')
            c = u' ';
    }
    // Each tab becomes four non-breaking spaces, replaced in HtmlLines' output.
    return HtmlLines(plain).replace(u'\t', QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;"));
}

QString replace_substr(QString text, QStringView substrOld, QStringView replacement)
{
    // An empty substrOld would be found at every position, so it is refused with
    // std::invalid_argument.
    if (substrOld.isEmpty())
        throw std::invalid_argument("replace_substr: substrOld не может быть пустой строкой.");
    qsizetype pos = 0;
    while ((pos = text.indexOf(substrOld, pos)) >= 0) {
        text.replace(pos, substrOld.size(), replacement.toString());
        // Searching resumes after the inserted text, so a replacement that contains substrOld is
        // not replaced again: "a" to "aa" in "aa" gives "aaaa".
        pos += replacement.size();
    }
    return text;
}

QString NormalizeLineHeight(const QString& html)
{
    static const QString key = QStringLiteral("line-height:");
    static const QString fixed = QStringLiteral("line-height:1.2em;");
    QString out = html;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = out.indexOf(key, pos);
        if (start < 0)
            break;
        const qsizetype afterColon = start + key.size();
        // A key at the very end of the text has no value to rewrite.
        if (afterColon >= out.size())
            break;
        const qsizetype semi = out.indexOf(u';', afterColon);
        // With no semicolon after the key, this and any later declarations are left as they are.
        if (semi < 0)
            break;
        // The key through its semicolon is replaced, e.g. "line-height:150%;" becomes
        // "line-height:1.2em;", and the search resumes after the inserted text.
        out.replace(start, semi - start + 1, fixed);
        pos = start + fixed.size();
    }
    return out;
}

QString Base64Encode(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Only the low 8 bits of each UTF-16 unit are kept: "Ab" encodes as "QWI=", and U+0410
    // contributes the byte 0x10.
    for (QChar c : text)
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    return QString::fromLatin1(bytes.toBase64());
}

std::string BytesToBase64(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return {};
    // fromRawData does not copy; bytes outlives raw within this function.
    const QByteArray raw
        = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    const QByteArray b64 = raw.toBase64();
    return std::string(b64.constData(), static_cast<size_t>(b64.size()));
}

// Errors from ReadWholeFile propagate as its exceptions.
std::string FileToBase64(const std::string& utf8Path) { return BytesToBase64(ReadWholeFile(Utf8ToUtf16(utf8Path))); }

bool Base64ToFile(const std::string& base64, const std::string& utf8Path)
{
    QByteArray decoded;
    if (!base64.empty()) {
        // Line breaks and blanks are allowed between groups, anything else must be Base64.
        QByteArray compact;
        compact.reserve(static_cast<qsizetype>(base64.size()));
        for (char c : base64) {
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
                compact.append(c);
        }
        // After blanks are removed the length must be a positive multiple of 4, so unpadded "QWI"
        // or all-blank input gives false; an empty string instead writes an empty file.
        if (compact.isEmpty() || compact.size() % 4 != 0)
            return false;
        // AbortOnBase64DecodingErrors makes any character outside the Base64 alphabet fail the
        // whole decode.
        auto result = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return false;
        decoded = std::move(*result);
    }
    QSaveFile file(Utf8ToUtf16(utf8Path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(decoded) != decoded.size()) {
        // cancelWriting discards the temporary, so an existing file at the path is left untouched.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::vector<std::uint8_t> ReadWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Failed to open file for reading.");
    const qint64 size = file.size();
    if (size < 0)
        throw std::runtime_error("Failed to get file size.");
    // A zero-size file gives an empty vector without entering the loop.
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
    qint64 done = 0;
    // A single read may return less than asked; keep reading until the whole file is in.
    while (done < size) {
        const qint64 got = file.read(reinterpret_cast<char*>(bytes.data()) + done, size - done);
        // A read of zero bytes before the recorded size is reached, as when the file shrank,
        // throws rather than loops.
        if (got <= 0)
            throw std::runtime_error("Failed to read the complete file.");
        done += got;
    }
    return bytes;
}

std::string RandomId16()
{
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // One generator per thread, seeded once from std::random_device; pick 0..35 indexes the 36
    // characters of alphabet.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 35);
    std::string id;
    id.reserve(16);
    for (int i = 0; i < 16; ++i)
        id.push_back(alphabet[pick(generator)]);
    return id;
}

QString RandomHex32()
{
    quint64 random[2];
    QRandomGenerator::system()->fillRange(random);
    // Padding each 64-bit value to 16 digits keeps the result 32 characters, e.g. 0xff becomes
    // "00000000000000ff".
    return QString::number(random[0], 16).rightJustified(16, u'0')
           + QString::number(random[1], 16).rightJustified(16, u'0');
}

// Also rewrites amount in place: "1234567.5" returns "1 234 567 руб. 50 коп." and leaves amount as
// "1 234 567,5"; an empty amount is returned as zero and left unchanged.
QString FormatRoubles(QString& amount)
{
    if (amount.isEmpty())
        return QStringLiteral("0 руб. 00 коп.");
    const qsizetype dot = amount.indexOf(u'.');
    QString integer = dot < 0 ? amount : amount.left(dot);
    const QString fraction = dot < 0 ? QString() : amount.mid(dot + 1);

    // Spaces go in every three digits from the right, stopping before a leading minus: "-123456"
    // becomes "-123 456".
    for (qsizetype pos = integer.size() - 3; pos > 0; pos -= 3) {
        if (integer.at(pos - 1) == u'-')
            break;
        integer.insert(pos, u' ');
    }

    QString kopecks;
    // Kopecks are truncated, not rounded: "12.345" gives "34".
    if (fraction.isEmpty())
        kopecks = QStringLiteral("00");
    else if (fraction.size() == 1)
        kopecks = fraction + u'0';
    else
        kopecks = fraction.left(2);

    // The fraction is kept at its full length here, or "0000" when there is none.
    amount = integer + u',' + (fraction.isEmpty() ? QStringLiteral("0000") : fraction);
    return integer + QStringLiteral(" руб. ") + kopecks + QStringLiteral(" коп.");
}

QString NormalizeAmount(const QString& typed)
{
    if (typed.isEmpty())
        return QStringLiteral("0.00");
    qsizetype sep = -1;
    // The last comma or dot is the decimal separator; earlier ones are thousands marks and are
    // dropped, e.g. "1.234,5" gives "1234.50".
    for (qsizetype i = typed.size() - 1; i >= 0; --i) {
        if (typed.at(i) == u',' || typed.at(i) == u'.') {
            sep = i;
            break;
        }
    }
    QString copy;
    copy.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        if (i == sep)
            copy += u'.';
        else if (c.isDigit())
            copy += QChar(u'0' + c.digitValue()); // any decimal digit, written as ASCII so the sum parses
    }
    if (sep < 0)
        return copy.isEmpty() ? QStringLiteral("0.00") : copy + QStringLiteral(".00");

    const qsizetype point = copy.indexOf(u'.');
    QString integer = copy.left(point);
    QString fraction = copy.mid(point + 1);
    // The fraction is padded or truncated to two digits: "5" gives "50", "999" gives "99".
    if (fraction.isEmpty())
        fraction = QStringLiteral("00");
    else if (fraction.size() == 1)
        fraction += u'0';
    else
        fraction = fraction.left(2);
    // A missing integer part becomes 0, so ",5" gives "0.50".
    if (integer.isEmpty())
        integer = QStringLiteral("0");
    return integer + u'.' + fraction;
}

namespace {

bool LocalTime(std::int64_t t, std::tm& out)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

std::int64_t MakeTime(std::tm tm, int h, int m, int s)
{
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // tm_isdst -1 lets mktime work out daylight saving for that date itself.
    tm.tm_isdst = -1;
    // mktime normalises out-of-range fields such as a negative tm_mday; on failure it returns -1.
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

} // namespace

std::string DayBoundaryText(std::int64_t t, bool endOfDay)
{
    std::tm tm{};
    // A time that localtime_r cannot convert gives an empty string.
    if (!LocalTime(t, tm))
        return {};
    // Only the fields strftime prints are changed, giving text like "YYYY-MM-DD 23:59:59" for the
    // local day holding t.
    tm.tm_hour = endOfDay ? 23 : 0;
    tm.tm_min = endOfDay ? 59 : 0;
    tm.tm_sec = endOfDay ? 59 : 0;
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

DateRange TodayRange(std::int64_t now)
{
    std::tm tm{};
    LocalTime(now, tm);
    return {MakeTime(tm, 0, 0, 0), MakeTime(tm, 23, 59, 59)};
}

DateRange LastDaysRange(int days, std::int64_t now)
{
    std::tm tm{};
    LocalTime(now, tm);
    const std::int64_t end = MakeTime(tm, 23, 59, 59);
    // Stepping back days days from today: with days 7 the range runs from 00:00:00 seven days ago
    // to today's 23:59:59, eight calendar days counting today.
    tm.tm_mday -= days; // mktime carries across month and year ends
    return {MakeTime(tm, 0, 0, 0), end};
}

DateRange PeriodToDateRange(int mode, std::int64_t now)
{
    std::tm tm{};
    LocalTime(now, tm);
    const std::int64_t end = MakeTime(tm, 23, 59, 59);
    tm.tm_mday = 1;
    // Mode 2 starts the range on January 1 of the current year; any other mode starts it on the
    // first of the current month.
    if (mode == 2)
        tm.tm_mon = 0;
    return {MakeTime(tm, 0, 0, 0), end};
}

// These overloads read the clock with std::time and pass it on.
DateRange TodayRange() { return TodayRange(Now()); }

DateRange LastDaysRange(int days) { return LastDaysRange(days, Now()); }

DateRange PeriodToDateRange(int mode) { return PeriodToDateRange(mode, Now()); }
