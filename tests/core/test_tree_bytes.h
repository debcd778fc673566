#pragma once
// Builds tree-file bytes by hand from the format's rules, independently of the code under test.

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>

class Bytes {
public:
    Bytes& raw(std::string_view s)
    {
        data_.append(s.data(), qsizetype(s.size()));
        return *this;
    }
    Bytes& u8(std::uint8_t v)
    {
        data_.append(char(v));
        return *this;
    }
    Bytes& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data_.append(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    // u32 byte count, then the UTF-8 bytes.
    Bytes& str(std::string_view utf8) { return u32(std::uint32_t(utf8.size())).raw(utf8); }
    const QByteArray& data() const { return data_; }
    operator QByteArray() const { return data_; }

private:
    QByteArray data_;
};
