#pragma once
// Builds params.dat images field by field from the format's rules, independently of the code under test.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

class SettingsBytes {
public:
    QByteArray data;

    SettingsBytes& U16(std::uint16_t v) { return Raw(v, 2); }
    SettingsBytes& U32(std::uint32_t v) { return Raw(v, 4); }
    SettingsBytes& I32(std::int32_t v) { return Raw(static_cast<std::uint32_t>(v), 4); }
    SettingsBytes& I64(std::int64_t v) { return Raw(static_cast<std::uint64_t>(v), 8); }
    SettingsBytes& Str(const QString& s)
    {
        U32(static_cast<std::uint32_t>(s.size()));
        for (QChar c : s)
            U16(c.unicode());
        return *this;
    }
    SettingsBytes& Header() { return Str(QStringLiteral("ADF0.1")); }

    struct NodeValues {
        QString text1{}, text2{};
        std::uint16_t word1 = 0, word2 = 0;
        std::int32_t int1 = 0, int2 = 0, int3 = 0, int4 = 0;
        std::int64_t long1 = 0, long2 = 0, long3 = 0, long4 = 0, long5 = 0, long6 = 0;
    };
    SettingsBytes& Node(const NodeValues& n)
    {
        Str(n.text1).Str(n.text2).U16(n.word1).U16(n.word2);
        I32(n.int1).I32(n.int2).I32(n.int3).I32(n.int4);
        return I64(n.long1).I64(n.long2).I64(n.long3).I64(n.long4).I64(n.long5).I64(n.long6);
    }
    SettingsBytes& EmptyNode() { return Node(NodeValues{}); }
    // A section with no groups: its node and a zero count.
    SettingsBytes& EmptySection() { return EmptyNode().I32(0); }
    // A pair whose Leaf has no nodes and whose Sub is empty: node, u16 0, node, i32 0.
    SettingsBytes& EmptyPair(const NodeValues& leaf) { return Node(leaf).U16(0).EmptySection(); }
    SettingsBytes& EmptyPair() { return EmptyPair(NodeValues{}); }
    // A page group: width, height, all four margins 10, no pairs.
    SettingsBytes& PageGroup(std::int64_t width, std::int64_t height)
    {
        NodeValues n;
        n.long1 = width;
        n.long2 = height;
        n.int1 = n.int2 = n.int3 = n.int4 = 10;
        return Node(n).I32(0);
    }

    void WriteTo(const QString& path) const
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(data);
    }

private:
    SettingsBytes& Raw(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            data.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
};

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
