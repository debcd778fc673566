#pragma once
// The check both tree-file fuzz targets make: a refused file leaves the tree as it was; an accepted one is saved,
// loaded and saved again to the same bytes.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

template <typename TreeT>
void CheckTreeRoundTrip(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TreeT tree;
    const QByteArray fresh = tree.Serialize();
    if (!tree.Deserialize(input)) {
        if (tree.Serialize() != fresh)
            __builtin_trap();
        return;
    }
    const QByteArray saved = tree.Serialize();
    TreeT again;
    if (!again.Deserialize(saved) || again.Serialize() != saved)
        __builtin_trap();
}
