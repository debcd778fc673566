#pragma once
// Text, Base64, file, identifier, money and date helpers shared by every part of the program.
// Wide text is QString (UTF-16 units); narrow text is UTF-8 std::string unless said otherwise.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

std::string Utf16ToUtf8(const QString& text);
QString Utf8ToUtf16(std::string_view text);

// Escapes &, <, >, quotes; tab becomes four &nbsp;, line feed <br>, other control units a space.
QString HtmlEscape(const QString& text);

// Outside text (a service's bytes, a library's error text) quoted in a message: at most limit UTF-16 units of it,
// with an ellipsis when cut, and control, bidi and line-separator characters written as \uXXXX so that the message
// reads as it stands. A cut never splits a surrogate pair.
inline constexpr int kQuoteLimit = 80;
QString QuoteOutside(QStringView text, int limit = kQuoteLimit);

// Throws std::invalid_argument when substrOld is empty.
QString replace_substr(QString text, QStringView substrOld, QStringView replacement);

// Sets every complete "line-height:...;" declaration to 1.2em.
QString NormalizeLineHeight(const QString& html);

// Base64 of the low byte of each UTF-16 unit (the service decodes account values that way).
QString Base64Encode(const QString& text);
std::string BytesToBase64(const std::vector<std::uint8_t>& bytes);
std::string FileToBase64(const std::string& utf8Path);
// Leaves the file untouched when the text is not valid Base64; writes atomically otherwise.
bool Base64ToFile(const std::string& base64, const std::string& utf8Path);
// Throws std::runtime_error on failure.
std::vector<std::uint8_t> ReadWholeFile(const QString& path);

// 16 characters of [0-9a-z] from a per-thread generator.
std::string RandomId16();
// 32 hexadecimal digits, 128 bits of the system's secure generator: a token nobody can guess.
QString RandomHex32();

// "1 234 руб. 50 коп."; rewrites amount to the grouped form with a comma ("1 234,5").
QString FormatRoubles(QString& amount);
// What a user typed as a sum, as digits, '.', two digits.
QString NormalizeAmount(const QString& typed);

using DateRange = std::pair<std::int64_t, std::int64_t>;

// "%Y-%m-%d 00:00:00" or "... 23:59:59" of the local day holding t; empty when t cannot be converted.
std::string DayBoundaryText(std::int64_t t, bool endOfDay);
// "now" is a parameter so callers and tests can fix it; the overloads without it use the clock.
DateRange TodayRange(std::int64_t now);
DateRange LastDaysRange(int days, std::int64_t now);
DateRange PeriodToDateRange(int mode, std::int64_t now);
DateRange TodayRange();
DateRange LastDaysRange(int days);
DateRange PeriodToDateRange(int mode);
