// Feeds arbitrary reply bodies (and statuses) through the answer classification and the error page.
#include "service/answer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first two bytes choose the HTTP status and whether a transport error is reported.
    int status = 200;
    std::string_view transport;
    if (size >= 2) {
        status = (data[0] << 8 | data[1]) % 600;
        if (data[0] & 0x80)
            transport = "SendRequest failed";
        data += 2;
        size -= 2;
    }
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const RouterAnswer answer = ClassifyAnswer(status, body, transport);
    const bool ok = answer.status == AnswerStatus::Ok;
    if (ok != answer.completion.has_value() || ok == answer.error.has_value())
        __builtin_trap(); // every answer holds exactly one part
    const QString page = BuildErrorPage(answer, QStringLiteral("vendor/model:free"), QStringLiteral("q"), QString());
    if (ok != page.isEmpty())
        __builtin_trap();
    return 0;
}
