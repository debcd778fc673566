// Feeds arbitrary bytes to the queries.dat / prompts.dat reader (TREEBIN1). A tree it accepts is saved, loaded
// and saved again: both saves must be the same bytes, and a refused file must leave the tree as it was.
#include "core/tree.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Tree tree;
    const QByteArray fresh = tree.Serialize();
    if (!tree.Deserialize(input)) {
        if (tree.Serialize() != fresh)
            __builtin_trap();
        return 0;
    }
    const QByteArray saved = tree.Serialize();
    Tree again;
    if (!again.Deserialize(saved) || again.Serialize() != saved)
        __builtin_trap();
    return 0;
}
