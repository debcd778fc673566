// Feeds arbitrary bytes to the queries.dat / prompts.dat reader (TREEBIN1). A tree it accepts is saved, loaded and saved
// again: both saves must be the same bytes, and a refused file must leave the tree as it was.
#include "core/tree.h"

#include "tree_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckTreeRoundTrip<Tree>(data, size);
    return 0;
}
