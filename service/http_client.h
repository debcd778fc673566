#pragma once
// Blocking HTTP(S) transfers over libcurl, one easy handle per call, safe to run on several threads at once.
// Certificate checks are always on. Time-outs are a connect time-out and a "no data moved" limit; there is
// never a limit on the whole transfer, so a slow but steady answer is never cut.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The outcome of one call to the service: status 0 when no reply arrived; error empty on a completed exchange.
struct HttpResult {
    int status = 0;
    std::string body;
    std::string error;
    // The decoded body went over the request's limit; body is then empty and error says so.
    bool tooLarge = false;
};

struct HttpTransferOptions {
    std::string userAgent;
    long connectTimeoutMs = 30000;
    // The transfer fails when neither a byte is sent nor received for this long once connected.
    long stallTimeoutMs = 30000;
    // Checked while the transfer runs; a set flag ends it with an error. abort is the session's (shut-down), stop
    // the one caller's (a closed window).
    const std::atomic<bool>* abort = nullptr;
    const std::atomic<bool>* stop = nullptr;
    // 0: off. Otherwise, once connected, each slowWindowMs must move at least minWindowBytes, or the transfer
    // ends (SlowTransferText): a reply that trickles a byte now and then makes no real progress but never stalls.
    long slowWindowMs = 0;
    long long minWindowBytes = 0;
};

struct HttpRequestSpec {
    std::string method = "GET"; // GET, POST or HEAD
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body; // sent for POST
    // Value of Accept-Encoding. Empty: the header is not sent. gzip and deflate replies are delivered decoded
    // either way.
    std::string acceptEncoding;
    // 0: no limit. Otherwise the body is cut at this many bytes and the transfer ends there without error.
    std::size_t maxBodyBytes = 0;
    // 0: no limit. Otherwise a decoded body longer than this ends the transfer as a failure (tooLarge, empty
    // body): a small compressed reply cannot make us hold more than the limit.
    std::size_t bodyLimitBytes = 0;
    // Redirects within the first address's scheme, host and port; one elsewhere ends the call with an error.
    bool followRedirects = true;
};

struct HttpResponse {
    HttpResult result;
    // Headers of the final reply, names as the server wrote them.
    std::vector<std::pair<std::string, std::string>> headers;
    // Last-Modified as seconds since 1970, when the reply had a parsable one.
    std::optional<std::int64_t> lastModified;
    bool truncated = false;

    // Case-insensitive lookup of the first header with that name.
    std::optional<std::string> Header(std::string_view name) const;
};

// Never throws; transport failures come back as status 0 (unless a reply had started) and an error text that
// is Russian ("Нет соединения с сервером (код 7)", ...): libcurl's own English text is never passed on.
HttpResponse PerformHttpRequest(const HttpRequestSpec& request, const HttpTransferOptions& options);

// The error text of a transfer ended by its abort or stop flag.
std::string TransferCancelledText();
// The error text of a transfer ended by the slow-transfer rule.
std::string SlowTransferText();

// "Ответ сервиса больше N МБ после распаковки", the error text of a body over its limit.
std::string BodyTooLargeText(std::size_t limitBytes);

// RFC 3986 percent-encoding of every byte outside the unreserved set (so '+', '/', '=', ' ', '@', '&' are encoded).
std::string PercentEncode(std::string_view text);

// The text compressed as one zlib stream (RFC 1950, default level); nullopt when compression fails.
std::optional<std::string> DeflateZlib(std::string_view text);
