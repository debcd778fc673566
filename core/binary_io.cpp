/*
 * Reads and writes little-endian binary records. BinaryReader walks a borrowed buffer, which must
 * outlive it. It records only its first error; after that every read fails and the position stops.
 * Counts are checked against the bytes left before anything is allocated, and Enter/Leave bound
 * nesting depth. The signed reads take the unsigned value and cast it, so 0xFF read by ReadI8
 * gives -1. BinaryWriter appends to a QByteArray in the same layout, and clears ok_ only for a
 * length too large for its 32-bit prefix.
 */
#include "core/binary_io.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// Byte i supplies bits 8*i up: bytes 0x34 0x12 as a uint16 give 0x1234.
template <typename T> T LoadLe(const unsigned char* at)
{
    static_assert(std::is_unsigned_v<T>);
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(at[i]) << (8 * i);
    return v;
}

// This is the mirror of LoadLe: 0x1234 is appended as 0x34, 0x12.
template <typename T> void StoreLe(QByteArray& out, T v)
{
    static_assert(std::is_unsigned_v<T>);
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out.append(bytes, static_cast<qsizetype>(sizeof(T)));
}

} // namespace

// Only the pointer is kept, not a copy. A null pointer forces size 0, so every read then fails as
// Truncated.
BinaryReader::BinaryReader(const char* data, std::size_t size, int maxDepth)
    : data_(reinterpret_cast<const unsigned char*>(data))
    , size_(data ? size : 0)
    , maxDepth_(maxDepth)
{
}

BinaryReader::BinaryReader(std::string_view bytes, int maxDepth)
    : BinaryReader(bytes.data(), bytes.size(), maxDepth)
{
}

BinaryReader::BinaryReader(const QByteArray& bytes, int maxDepth)
    : BinaryReader(bytes.constData(), static_cast<std::size_t>(bytes.size()), maxDepth)
{
}

// The first error is kept, and later ones are ignored. Error::None is turned into BadValue, so a
// failure is always recorded. It returns false, so callers can write `return Fail(...)`.
bool BinaryReader::Fail(Error error)
{
    if (error_ == Error::None)
        error_ = error == Error::None ? Error::BadValue : error;
    return false;
}

// Once an error is set, nothing more is taken. A request for more than what is left fails as
// Truncated without moving pos_.
bool BinaryReader::Take(std::size_t n, const unsigned char*& at)
{
    if (!ok())
        return false;
    if (n > Remaining())
        return Fail(Error::Truncated);
    at = data_ + pos_;
    pos_ += n;
    return true;
}

// out is zeroed before the bounds check, so a failed read always leaves 0.
#define QUILLORA_READ_UNSIGNED(Name, T)                                                                                \
    bool BinaryReader::Name(T& out)                                                                                    \
    {                                                                                                                  \
        out = 0;                                                                                                       \
        const unsigned char* at = nullptr;                                                                             \
        if (!Take(sizeof(T), at))                                                                                      \
            return false;                                                                                              \
        out = LoadLe<T>(at);                                                                                           \
        return true;                                                                                                   \
    }

QUILLORA_READ_UNSIGNED(ReadU8, std::uint8_t)
QUILLORA_READ_UNSIGNED(ReadU16, std::uint16_t)
QUILLORA_READ_UNSIGNED(ReadU32, std::uint32_t)
QUILLORA_READ_UNSIGNED(ReadU64, std::uint64_t)
#undef QUILLORA_READ_UNSIGNED

#define QUILLORA_READ_SIGNED(Name, T, U, Via)                                                                          \
    bool BinaryReader::Name(T& out)                                                                                    \
    {                                                                                                                  \
        U raw = 0;                                                                                                     \
        const bool good = Via(raw);                                                                                    \
        out = static_cast<T>(raw);                                                                                     \
        return good;                                                                                                   \
    }

QUILLORA_READ_SIGNED(ReadI8, std::int8_t, std::uint8_t, ReadU8)
QUILLORA_READ_SIGNED(ReadI16, std::int16_t, std::uint16_t, ReadU16)
QUILLORA_READ_SIGNED(ReadI32, std::int32_t, std::uint32_t, ReadU32)
QUILLORA_READ_SIGNED(ReadI64, std::int64_t, std::uint64_t, ReadU64)
#undef QUILLORA_READ_SIGNED

bool BinaryReader::ReadF64(double& out)
{
    // On failure raw stays 0, so out becomes 0.0. Otherwise the 64-bit pattern is reinterpreted
    // unchanged, the inverse of WriteF64.
    std::uint64_t raw = 0;
    const bool good = ReadU64(raw);
    out = std::bit_cast<double>(raw);
    return good;
}

bool BinaryReader::ReadBytes(std::size_t n, std::string& out)
{
    out.clear();
    const unsigned char* at = nullptr;
    if (!Take(n, at))
        return false;
    out.assign(reinterpret_cast<const char*>(at), n);
    return true;
}

// The magic's length is consumed even when the bytes differ. A mismatch fails as BadValue, and an
// empty magic always succeeds while the reader is ok.
bool BinaryReader::ExpectBytes(std::string_view magic)
{
    const unsigned char* at = nullptr;
    if (!Take(magic.size(), at))
        return false;
    if (std::memcmp(at, magic.data(), magic.size()) != 0)
        return Fail(Error::BadValue);
    return true;
}

// Every element must still fit in what is left: count 1000 with minBytesEach 4 and 100 bytes left
// fails, since 1000 > 25. minBytesEach 0 skips that test.
bool BinaryReader::CheckCount(std::uint64_t count, std::size_t minBytesEach, std::uint64_t maxCount)
{
    if (!ok())
        return false;
    if (count > maxCount)
        return Fail(Error::TooLarge);
    if (minBytesEach > 0 && count > Remaining() / minBytesEach)
        return Fail(Error::TooLarge);
    return true;
}

bool BinaryReader::ReadCount(std::uint32_t& out, std::size_t minBytesEach, std::uint32_t maxCount)
{
    // out is reset to 0 on any failure, so a caller looping up to it does nothing.
    if (!ReadU32(out) || !CheckCount(out, minBytesEach, maxCount)) {
        out = 0;
        return false;
    }
    return true;
}

bool BinaryReader::ReadSizedBytes(std::string& out, std::uint32_t maxBytes)
{
    out.clear();
    std::uint32_t n = 0;
    if (!ReadU32(n))
        return false;
    // The declared length is checked against maxBytes before ReadBytes, which still fails as
    // Truncated if fewer bytes remain.
    if (n > maxBytes)
        return Fail(Error::TooLarge);
    return ReadBytes(n, out);
}

bool BinaryReader::ReadUtf16(QString& out, std::uint32_t maxUnits)
{
    out.clear();
    std::uint32_t n = 0;
    if (!ReadU32(n))
        return false;
    if (n > maxUnits)
        return Fail(Error::TooLarge);
    const unsigned char* at = nullptr;
    // The 2*n bytes are checked before resize, so a false count fails without allocating the
    // string. Code units are copied without validation, so unpaired surrogates are kept.
    if (!Take(std::size_t(n) * 2, at))
        return false;
    out.resize(static_cast<qsizetype>(n));
    QChar* units = out.data();
    for (std::uint32_t i = 0; i < n; ++i)
        units[i] = QChar(LoadLe<std::uint16_t>(at + 2 * std::size_t(i)));
    return true;
}

// With maxDepth_ 2, two Enter calls without a Leave succeed, and the third fails as TooDeep.
bool BinaryReader::Enter()
{
    if (!ok())
        return false;
    if (depth_ >= maxDepth_)
        return Fail(Error::TooDeep);
    ++depth_;
    return true;
}

void BinaryReader::Leave()
{
    // Depth never drops below 0, even after an unmatched Leave.
    if (depth_ > 0)
        --depth_;
}

void BinaryWriter::WriteU8(std::uint8_t v) { data_.append(static_cast<char>(v)); }
void BinaryWriter::WriteU16(std::uint16_t v) { StoreLe(data_, v); }
void BinaryWriter::WriteU32(std::uint32_t v) { StoreLe(data_, v); }
void BinaryWriter::WriteU64(std::uint64_t v) { StoreLe(data_, v); }
// The value is written as its 64-bit pattern, the exact layout ReadF64 expects.
void BinaryWriter::WriteF64(double v) { StoreLe(data_, std::bit_cast<std::uint64_t>(v)); }

void BinaryWriter::WriteBytes(std::string_view bytes)
{
    data_.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void BinaryWriter::WriteSizedBytes(std::string_view bytes)
{
    // An oversized length writes nothing at all, so the stream holds no partial record, and only
    // ok_ reports the failure.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        ok_ = false;
        return;
    }
    WriteU32(static_cast<std::uint32_t>(bytes.size()));
    WriteBytes(bytes);
}

void BinaryWriter::WriteUtf16(QStringView text)
{
    // The length counts UTF-16 code units, not characters, matching the count ReadUtf16 reads.
    if (static_cast<std::uint64_t>(text.size()) > std::numeric_limits<std::uint32_t>::max()) {
        ok_ = false;
        return;
    }
    WriteU32(static_cast<std::uint32_t>(text.size()));
    for (QChar unit : text)
        WriteU16(unit.unicode());
}
