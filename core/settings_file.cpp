#include "core/settings_file.h"

#include "core/app_folders.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

// Record sizes when every text is empty and every array has no element: the least bytes a record can take,
// used to refuse counts that the rest of the file cannot hold before anything is allocated.
constexpr std::size_t kMinNode = 4 + 4 + 2 + 2 + 4 * 4 + 6 * 8; // 76
constexpr std::size_t kMinSection = kMinNode + 4;
constexpr std::size_t kMinGroup = kMinNode + 4;
constexpr std::size_t kMinPair = kMinNode + 2 + kMinSection;

// Bounded little-endian reader over the file image; the first failure sticks.
class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.constData())), size_(static_cast<std::size_t>(bytes.size()))
    {
    }

    bool ok() const { return ok_; }
    std::size_t Remaining() const { return size_ - pos_; }
    bool Fail() { return ok_ = false; }

    bool ReadU16(std::uint16_t& out)
    {
        const unsigned char* at = Take(2);
        out = at ? qFromLittleEndian<std::uint16_t>(at) : 0;
        return at != nullptr;
    }
    bool ReadU32(std::uint32_t& out)
    {
        const unsigned char* at = Take(4);
        out = at ? qFromLittleEndian<std::uint32_t>(at) : 0;
        return at != nullptr;
    }
    bool ReadI32(std::int32_t& out)
    {
        std::uint32_t v = 0;
        const bool r = ReadU32(v);
        out = static_cast<std::int32_t>(v);
        return r;
    }
    bool ReadI64(std::int64_t& out)
    {
        const unsigned char* at = Take(8);
        out = at ? static_cast<std::int64_t>(qFromLittleEndian<std::uint64_t>(at)) : 0;
        return at != nullptr;
    }
    bool ReadUtf16(QString& out, std::uint32_t maxUnits)
    {
        out.clear();
        std::uint32_t count = 0;
        if (!ReadU32(count))
            return false;
        if (count > maxUnits || !CheckCount(count, 2))
            return Fail();
        const unsigned char* at = Take(std::size_t(count) * 2);
        if (!at)
            return false;
        out.resize(count);
        QChar* dst = out.data();
        for (std::uint32_t i = 0; i < count; ++i)
            dst[i] = QChar(qFromLittleEndian<std::uint16_t>(at + 2 * i));
        return true;
    }
    // count records of at least minBytesEach must fit in what remains.
    bool CheckCount(std::uint64_t count, std::size_t minBytesEach)
    {
        if (!ok_)
            return false;
        if (minBytesEach != 0 && count > Remaining() / minBytesEach)
            return Fail();
        return true;
    }

private:
    const unsigned char* Take(std::size_t n)
    {
        if (!ok_ || n > Remaining()) {
            ok_ = false;
            return nullptr;
        }
        const unsigned char* at = data_ + pos_;
        pos_ += n;
        return at;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    QByteArray data;

    void WriteU16(std::uint16_t v)
    {
        char b[2];
        qToLittleEndian(v, b);
        data.append(b, 2);
    }
    void WriteU32(std::uint32_t v)
    {
        char b[4];
        qToLittleEndian(v, b);
        data.append(b, 4);
    }
    void WriteI32(std::int32_t v) { WriteU32(static_cast<std::uint32_t>(v)); }
    void WriteI64(std::int64_t v)
    {
        char b[8];
        qToLittleEndian(static_cast<std::uint64_t>(v), b);
        data.append(b, 8);
    }
    void WriteUtf16(const QString& text)
    {
        const auto count = static_cast<std::uint32_t>(text.size());
        WriteU32(count);
        for (std::uint32_t i = 0; i < count; ++i)
            WriteU16(text.at(i).unicode());
    }
};

bool ReadNode(Reader& in, SettingsNode& node)
{
    in.ReadUtf16(node.text1, kSettingsMaxStringUnits);
    in.ReadUtf16(node.text2, kSettingsMaxStringUnits);
    in.ReadU16(node.word1);
    in.ReadU16(node.word2);
    in.ReadI32(node.int1);
    in.ReadI32(node.int2);
    in.ReadI32(node.int3);
    in.ReadI32(node.int4);
    in.ReadI64(node.long1);
    in.ReadI64(node.long2);
    in.ReadI64(node.long3);
    in.ReadI64(node.long4);
    in.ReadI64(node.long5);
    in.ReadI64(node.long6);
    return in.ok();
}

// A negative or oversized count fails the read; elements are appended one by one so that what was read before
// an error stays.
bool ReadSection(Reader& in, SettingsSection& section, int depth);

bool ReadGroup(Reader& in, SettingsGroup& group, int depth)
{
    if (!ReadNode(in, group.node))
        return false;
    std::int32_t count = 0;
    if (!in.ReadI32(count))
        return false;
    if (count < 0 || !in.CheckCount(static_cast<std::uint64_t>(count), kMinPair))
        return in.Fail();
    group.pairs.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        SettingsPair& pair = group.pairs.emplace_back();
        if (!ReadNode(in, pair.Leaf.node))
            return false;
        std::uint16_t leafCount = 0;
        if (!in.ReadU16(leafCount) || !in.CheckCount(leafCount, kMinNode))
            return in.Fail();
        pair.Leaf.nodes.reserve(leafCount);
        for (std::uint16_t k = 0; k < leafCount; ++k) {
            if (!ReadNode(in, pair.Leaf.nodes.emplace_back()))
                return false;
        }
        if (!ReadSection(in, pair.Sub, depth + 1))
            return false;
    }
    return true;
}

bool ReadSection(Reader& in, SettingsSection& section, int depth)
{
    if (depth > kSettingsMaxDepth)
        return in.Fail();
    if (!ReadNode(in, section.node))
        return false;
    std::int32_t count = 0;
    if (!in.ReadI32(count))
        return false;
    if (count < 0 || !in.CheckCount(static_cast<std::uint64_t>(count), kMinGroup))
        return in.Fail();
    section.groups.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        if (!ReadGroup(in, section.groups.emplace_back(), depth))
            return false;
    }
    return true;
}

void WriteNode(Writer& out, const SettingsNode& node)
{
    out.WriteUtf16(node.text1);
    out.WriteUtf16(node.text2);
    out.WriteU16(node.word1);
    out.WriteU16(node.word2);
    out.WriteI32(node.int1);
    out.WriteI32(node.int2);
    out.WriteI32(node.int3);
    out.WriteI32(node.int4);
    out.WriteI64(node.long1);
    out.WriteI64(node.long2);
    out.WriteI64(node.long3);
    out.WriteI64(node.long4);
    out.WriteI64(node.long5);
    out.WriteI64(node.long6);
}

void WriteSection(Writer& out, const SettingsSection& section);

void WriteGroup(Writer& out, const SettingsGroup& group)
{
    WriteNode(out, group.node);
    out.WriteI32(static_cast<std::int32_t>(group.pairs.size()));
    for (const SettingsPair& pair : group.pairs) {
        WriteNode(out, pair.Leaf.node);
        // The count is 16 bits: never write more nodes than it says.
        const std::size_t leafCount = std::min<std::size_t>(pair.Leaf.nodes.size(), 0xFFFF);
        out.WriteU16(static_cast<std::uint16_t>(leafCount));
        for (std::size_t k = 0; k < leafCount; ++k)
            WriteNode(out, pair.Leaf.nodes[k]);
        WriteSection(out, pair.Sub);
    }
}

void WriteSection(Writer& out, const SettingsSection& section)
{
    WriteNode(out, section.node);
    out.WriteI32(static_cast<std::int32_t>(section.groups.size()));
    for (const SettingsGroup& group : section.groups)
        WriteGroup(out, group);
}

} // namespace

SettingsReadStatus ParseSettingsBytes(const QByteArray& bytes, SettingsTree& store)
{
    Reader in(bytes);
    QString header;
    if (!in.ReadUtf16(header, kSettingsMaxStringUnits) || header != kSettingsHeader)
        return SettingsReadStatus::BadHeader;
    for (SettingsSection& section : store.sections) {
        if (!ReadSection(in, section, 0)) {
            store.error = true;
            return SettingsReadStatus::BadBody;
        }
    }
    return SettingsReadStatus::Ok;
}

QByteArray SerializeSettings(const SettingsTree& store, const std::optional<QString>& passwordField)
{
    Writer out;
    out.WriteUtf16(kSettingsHeader);
    for (int s = 0; s < SettingsTree::kSectionCount; ++s) {
        const SettingsSection& section = store.sections[s];
        if (s == 0 && passwordField && !section.groups.empty() && section.groups[0].node.text2 != *passwordField) {
            SettingsSection copy = section;
            copy.groups[0].node.text2 = *passwordField;
            WriteSection(out, copy);
            continue;
        }
        WriteSection(out, section);
    }
    return std::move(out.data);
}

int SettingsFile::Read(SettingsTree& store)
{
    header_.clear();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        status_ = SettingsReadStatus::NoFile;
        return -1;
    }
    const QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed && bytes.isEmpty()) {
        status_ = SettingsReadStatus::NoFile;
        return -1;
    }
    status_ = ParseSettingsBytes(bytes, store);
    if (status_ == SettingsReadStatus::BadHeader)
        return -1;
    header_ = kSettingsHeader;
    if (readFailed && status_ == SettingsReadStatus::Ok) {
        // Everything parsed from a read that stopped early is not to be trusted as the whole file.
        store.error = true;
        status_ = SettingsReadStatus::BadBody;
    }
    return 1;
}

bool SettingsFile::Write(const SettingsTree& store, const std::optional<QString>& passwordField)
{
    return WritePrivateFileAtomically(path_, SerializeSettings(store, passwordField));
}
