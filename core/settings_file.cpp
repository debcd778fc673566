#include "core/settings_file.h"

#include "core/app_folders.h"
#include "core/binary_io.h"
#include "core/damaged_file.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Record sizes when every text is empty and every array has no element: the least bytes a record can take,
// used to refuse counts that the rest of the file cannot hold before anything is allocated.
constexpr std::size_t kMinNode = 4 + 4 + 2 + 2 + 4 * 4 + 6 * 8; // 76
constexpr std::size_t kMinSection = kMinNode + 4;
constexpr std::size_t kMinGroup = kMinNode + 4;
constexpr std::size_t kMinPair = kMinNode + 2 + kMinSection;

bool ReadNode(BinaryReader& in, SettingsNode& node)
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

// An i32 element count that the rest of the input can hold, each element taking at least minSize bytes.
bool ReadSignedCount(BinaryReader& in, std::size_t minSize, std::int32_t& count)
{
    if (!in.ReadI32(count))
        return false;
    if (count < 0)
        return in.Fail();
    return in.CheckCount(static_cast<std::uint64_t>(count), minSize);
}

// A negative or oversized count fails the read; elements are appended one by one so that what was read before
// an error stays.
bool ReadSection(BinaryReader& in, SettingsSection& section);

bool ReadGroup(BinaryReader& in, SettingsGroup& group)
{
    std::int32_t count = 0;
    if (!ReadNode(in, group.node) || !ReadSignedCount(in, kMinPair, count))
        return false;
    group.pairs.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        SettingsPair& pair = group.pairs.emplace_back();
        if (!ReadNode(in, pair.Leaf.node))
            return false;
        std::uint16_t leafCount = 0;
        if (!in.ReadU16(leafCount) || !in.CheckCount(leafCount, kMinNode))
            return false;
        pair.Leaf.nodes.reserve(leafCount);
        for (std::uint16_t k = 0; k < leafCount; ++k) {
            if (!ReadNode(in, pair.Leaf.nodes.emplace_back()))
                return false;
        }
        if (!ReadSection(in, pair.Sub))
            return false;
    }
    return true;
}

bool ReadSection(BinaryReader& in, SettingsSection& section)
{
    const BinaryReader::NestingGuard nesting(in);
    if (!nesting)
        return false;
    std::int32_t count = 0;
    if (!ReadNode(in, section.node) || !ReadSignedCount(in, kMinGroup, count))
        return false;
    section.groups.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        if (!ReadGroup(in, section.groups.emplace_back()))
            return false;
    }
    return true;
}

void WriteNode(BinaryWriter& out, const SettingsNode& node)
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

void WriteSection(BinaryWriter& out, const SettingsSection& section);

void WriteGroup(BinaryWriter& out, const SettingsGroup& group)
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

void WriteSection(BinaryWriter& out, const SettingsSection& section)
{
    WriteNode(out, section.node);
    out.WriteI32(static_cast<std::int32_t>(section.groups.size()));
    for (const SettingsGroup& group : section.groups)
        WriteGroup(out, group);
}

} // namespace

SettingsReadStatus ParseSettingsBytes(const QByteArray& bytes, SettingsTree& store)
{
    // Sections themselves are the first level of nesting.
    BinaryReader in(bytes, kSettingsMaxDepth + 1);
    QString header;
    if (!in.ReadUtf16(header, kSettingsMaxStringUnits) || header != kSettingsHeader)
        return SettingsReadStatus::BadHeader;
    for (SettingsSection& section : store.sections) {
        if (!ReadSection(in, section)) {
            store.error = true;
            return SettingsReadStatus::BadBody;
        }
    }
    // Bytes after section 7 are never read: the eight sections are the file's settings.
    return SettingsReadStatus::Ok;
}

QByteArray SerializeSettings(const SettingsTree& store, const std::optional<QString>& passwordField)
{
    BinaryWriter out;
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
    return out.TakeData();
}

int SettingsFile::Read(SettingsTree& store)
{
    header_.clear();
    // Only a regular file is read (a FIFO or a device could block or never end), at most the bound, which
    // refuses files no save could have made.
    constexpr qint64 kMaxImage = 256LL * 1024 * 1024;
    QByteArray bytes;
    if (ReadRegularFile(path_, kMaxImage, bytes) != FileRead::Ok) {
        status_ = SettingsReadStatus::NoFile;
        return -1;
    }
    status_ = ParseSettingsBytes(bytes, store);
    if (status_ == SettingsReadStatus::BadHeader)
        return -1;
    header_ = kSettingsHeader;
    return 1;
}

void SettingsFile::RemoveLeftoversBesideTarget() const
{
    const QFileInfo info(path_);
    if (!info.isSymLink())
        return;
    const QFileInfo target(info.canonicalFilePath());
    if (target.isFile())
        RemoveStaleTempFiles(target.absolutePath(), {target.fileName()});
}

bool SettingsFile::Write(const SettingsTree& store, const std::optional<QString>& passwordField)
{
    // A link to the file is written through: the link stays where the user put it, and the file it leads to keeps
    // its owner and mode, with nothing of ours left beside it.
    const QFileInfo info(path_);
    if (!info.isSymLink())
        return WritePrivateFileAtomically(path_, SerializeSettings(store, passwordField));
    const QString target = info.canonicalFilePath();
    if (target.isEmpty())
        return false;
    return ReplaceFileKeepingOwner(target, SerializeSettings(store, passwordField));
}
