// Feeds arbitrary bytes to the chats.dat reader. A tree it accepts is saved, loaded and saved
// again: both saves must be the same bytes, and a refused file must leave the tree as it was.
#include "core/tree_chats.h"

#include "tree_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckTreeRoundTrip<TreeChats>(data, size);
    return 0;
}
