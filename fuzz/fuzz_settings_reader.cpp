// Feeds arbitrary bytes to the params.dat reader. A file it accepts must be written back byte for byte up to the
// end of section 7 (the format has one spelling of every value; what follows is never read), and read again to
// the same bytes.
#include "core/settings_file.h"
#include "core/settings_tree.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SettingsTree first;
    const SettingsReadStatus status = ParseSettingsBytes(input, first);
    if ((status == SettingsReadStatus::BadBody) != first.error)
        __builtin_trap();
    if (status != SettingsReadStatus::Ok)
        return 0;
    const QByteArray saved = SerializeSettings(first);
    if (!input.startsWith(saved))
        __builtin_trap();
    SettingsTree second;
    if (ParseSettingsBytes(saved, second) != SettingsReadStatus::Ok || SerializeSettings(second) != saved)
        __builtin_trap();
    return 0;
}
