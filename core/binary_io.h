#pragma once
// Bounded little-endian reading and writing of the program's binary files (chats.dat, queries.dat,
// prompts.dat, params.dat). Every count and length read from a file is checked against the bytes that
// remain before anything is allocated, and record nesting is capped, so a corrupt or hostile file ends
// as a failed read instead of a crash or a huge allocation.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

class BinaryReader {
public:
    enum class Error {
        None,
        Truncated, // fewer bytes remain than the field needs
        TooLarge, // a count or length above the caller's limit or above what the remaining bytes can hold
        TooDeep, // records nested deeper than the reader allows
        BadValue, // a value the caller rejected (wrong magic, negative count, ...)
    };

    static constexpr int kDefaultMaxDepth = 512;
    static constexpr std::uint32_t kNoLimit = std::numeric_limits<std::uint32_t>::max();

    // The reader does not own the bytes: they must outlive it.
    BinaryReader(const char* data, std::size_t size, int maxDepth = kDefaultMaxDepth);
    explicit BinaryReader(std::string_view bytes, int maxDepth = kDefaultMaxDepth);
    explicit BinaryReader(const QByteArray& bytes, int maxDepth = kDefaultMaxDepth);
    BinaryReader(QByteArray&&, int = kDefaultMaxDepth) = delete;
    BinaryReader(std::string&&, int = kDefaultMaxDepth) = delete;

    // The first error sticks: every later read fails too and leaves its output zero or empty.
    bool ok() const { return error_ == Error::None; }
    Error error() const { return error_; }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ == size_; }
    // Marks the read as failed (for checks the caller makes on values it has read); returns false.
    bool Fail(Error error = Error::BadValue);

    bool ReadU8(std::uint8_t& out);
    bool ReadU16(std::uint16_t& out);
    bool ReadU32(std::uint32_t& out);
    bool ReadU64(std::uint64_t& out);
    bool ReadI8(std::int8_t& out);
    bool ReadI16(std::int16_t& out);
    bool ReadI32(std::int32_t& out);
    bool ReadI64(std::int64_t& out);
    bool ReadF64(double& out);

    // Exactly n raw bytes.
    bool ReadBytes(std::size_t n, std::string& out);
    // Reads magic.size() bytes; BadValue when they differ.
    bool ExpectBytes(std::string_view magic);

    // u32 byte count, then that many bytes (UTF-8 by convention; not validated here).
    bool ReadSizedBytes(std::string& out, std::uint32_t maxBytes = kNoLimit);
    // u32 count of UTF-16 code units, then the units, little-endian. Unpaired surrogates are kept as read.
    bool ReadUtf16(QString& out, std::uint32_t maxUnits = kNoLimit);

    // Checks a count already read: TooLarge when it exceeds maxCount or when count items of at least
    // minBytesEach bytes cannot fit in what remains. Use before allocating or looping over records.
    bool CheckCount(std::uint64_t count, std::size_t minBytesEach, std::uint64_t maxCount = kNoLimit);
    // u32 count followed by records of at least minBytesEach bytes.
    bool ReadCount(std::uint32_t& out, std::size_t minBytesEach, std::uint32_t maxCount = kNoLimit);

    // Nesting: call Enter before reading a nested record and Leave after it; Enter fails with TooDeep
    // past the reader's depth. NestingGuard does both.
    bool Enter();
    void Leave();
    int Depth() const { return depth_; }

    class NestingGuard {
    public:
        explicit NestingGuard(BinaryReader& reader)
            : reader_(reader)
            , entered_(reader.Enter())
        {
        }
        ~NestingGuard()
        {
            if (entered_)
                reader_.Leave();
        }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        BinaryReader& reader_;
        bool entered_;
    };

private:
    bool Take(std::size_t n, const unsigned char*& at);

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int maxDepth_;
    int depth_ = 0;
    Error error_ = Error::None;
};

class BinaryWriter {
public:
    // False once a length did not fit its 32-bit count; the output is then unusable.
    bool ok() const { return ok_; }
    const QByteArray& Data() const { return data_; }
    QByteArray TakeData() { return std::move(data_); }
    std::size_t Size() const { return static_cast<std::size_t>(data_.size()); }

    void WriteU8(std::uint8_t v);
    void WriteU16(std::uint16_t v);
    void WriteU32(std::uint32_t v);
    void WriteU64(std::uint64_t v);
    void WriteI8(std::int8_t v) { WriteU8(static_cast<std::uint8_t>(v)); }
    void WriteI16(std::int16_t v) { WriteU16(static_cast<std::uint16_t>(v)); }
    void WriteI32(std::int32_t v) { WriteU32(static_cast<std::uint32_t>(v)); }
    void WriteI64(std::int64_t v) { WriteU64(static_cast<std::uint64_t>(v)); }
    void WriteF64(double v);

    void WriteBytes(std::string_view bytes);
    // u32 byte count, then the bytes.
    void WriteSizedBytes(std::string_view bytes);
    // u32 count of UTF-16 code units, then the units, little-endian.
    void WriteUtf16(QStringView text);

private:
    QByteArray data_;
    bool ok_ = true;
};
