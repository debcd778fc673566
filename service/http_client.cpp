/*
 * Performs one HTTP GET, HEAD or POST through the loaded libcurl and returns the status, the final
 * reply's headers, the body, the file time and an error text for the user. PerformHttpRequest
 * follows redirects itself and calls Perform once per hop. Perform prepares an easy handle in
 * SetUpTransfer and drives it on a multi handle in RunTransfer, where TransferWatch and
 * ProgressWindow judge stalls and slow transfers. It then reduces the outcome to one message. The
 * callbacks OnBody and OnHeader share a TransferState with Perform. The remaining functions are
 * standalone helpers for messages, percent-encoding and zlib compression.
 */
#include "service/http_client.h"

#include "service/curl_library.h"

#include "core/text_utils.h"

#include <QString>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Up to this many redirects are followed; the next one ends with an error.
constexpr int kMaxRedirects = 5;

// Case folding covers ASCII letters only, which is enough for header names.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// At the end CR and LF go too, since curl hands header lines over with their line ending.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Reaches both callbacks through curl's user pointer, so it must outlive the transfer.
// maxBodyBytes cuts the body quietly and marks the reply truncated, while bodyLimitBytes rejects
// the whole reply; zero turns either off.
struct TransferState {
    HttpResponse* response = nullptr;
    std::size_t maxBodyBytes = 0;
    std::size_t bodyLimitBytes = 0;
    bool limitReached = false;
    bool overLimit = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    const size_t n = size * count;
    std::string& body = state->response->result.body;
    // Compares n with the room left instead of adding, so nothing can overflow. With a limit of
    // 10, 8 bytes held and 3 arriving, 3 > 2 and the reply is rejected.
    if (state->bodyLimitBytes != 0 && n > state->bodyLimitBytes - std::min(body.size(), state->bodyLimitBytes)) {
        // curl hands over decoded pieces, so this stops a compressed bomb after at most the limit.
        state->overLimit = true;
        // Swapping with an empty string releases the memory, which clear() would keep.
        std::string().swap(body);
        return 0;
    }
    if (state->maxBodyBytes == 0) {
        body.append(data, n);
        return n;
    }
    // With a cap of 100, 90 bytes held and 20 arriving, room is 10. Those 10 are kept and the
    // transfer stops, and Perform treats the resulting write error as success because limitReached
    // is set.
    const size_t room = state->maxBodyBytes > body.size() ? state->maxBodyBytes - body.size() : 0;
    body.append(data, std::min(room, n));
    if (n > room) {
        // Returning less than given makes curl stop the transfer; the caller asked for no more.
        state->limitReached = true;
        state->response->truncated = true;
        return 0;
    }
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<TransferState*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new reply starts (redirect or interim answer): only the final one's headers count.
        state->response->headers.clear();
        return n;
    }
    // Lines without a colon, such as the blank line that ends the headers, are skipped, and so is
    // a line whose colon comes first.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        state->response->headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                              std::string(Trim(line.substr(colon + 1))));
    return n;
}

// Deleters go through Curl(), which by then has a loaded table, since handles and lists are only
// made after Perform checked it.
struct EasyDeleter {
    void operator()(CURL* h) const { Curl()->easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { Curl()->multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { Curl()->slist_free_all(l); }
};

// Said in Russian; libcurl's own (English) text never reaches the user, its code follows for whoever must look
// further.
std::string TransportErrorText(CURLcode code, const std::string& detail = {})
{
    // Several codes share one lead text. The result is the lead, then in parentheses the detail if
    // given, and the numeric CURLcode.
    const char* lead = "Ошибка передачи данных";
    switch (code) {
    case CURLE_OUT_OF_MEMORY:
        lead = "Ответ сервера не поместился в памяти (слишком длинный заголовок или адрес)";
        break;
    case CURLE_URL_MALFORMAT: lead = "Неверный адрес сервера"; break;
    case CURLE_TOO_MANY_REDIRECTS: lead = "Слишком много перенаправлений"; break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: lead = "Нет соединения с сервером"; break;
    case CURLE_OPERATION_TIMEDOUT: lead = "Сервер не ответил вовремя"; break;
    case CURLE_GOT_NOTHING: lead = "Сервер закрыл соединение, не прислав ответа"; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: lead = "Соединение с сервером прервано"; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: lead = "Не удалось установить защищённое соединение с сервером"; break;
    default: break;
    }
    return std::string(lead) + " (" + (detail.empty() ? "" : detail + ", ") + "код " + std::to_string(code) + ")";
}

// Scheme, host and port of an absolute http(s) address; empty when it is not one.
std::string OriginOf(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return {};
    const int port = parsed.port(scheme == u"https" ? 443 : 80);
    return (scheme + QStringLiteral("://") + parsed.host().toLower() + u':' + QString::number(port)).toStdString();
}

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The request's headers and options on the handle; false (error set) when the request cannot be made.
bool SetUpTransfer(const CurlLibrary* curl, CURL* h, const HttpRequestSpec& request, const HttpTransferOptions& options,
                   TransferState& state, char* errorText, HeaderList& headers, std::string& error)
{
    // The headers are copied so the empty Accept-Encoding line can be added without changing the
    // request.
    std::vector<std::string> lines = request.headers;
    if (request.acceptEncoding.empty())
        lines.emplace_back("Accept-Encoding:"); // a name with nothing after the colon removes curl's own header
    for (const std::string& header : lines) {
        // curl_slist_append returns the list head, the same pointer once the list exists.
        // Releasing before reset keeps unique_ptr from freeing the list that next still heads. On
        // failure the old list stays owned and is freed.
        curl_slist* next = curl->slist_append(headers.get(), header.c_str());
        if (!next) {
            error = "Не удалось подготовить запрос к серверу";
            return false;
        }
        headers.release();
        headers.reset(next);
    }

    curl->easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Signals are kept out of curl's time-outs, as transfers run on worker threads.
    curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.userAgent.empty())
        curl->easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
    // Zero or below becomes 1 ms, since zero would select curl's default connect time-out.
    curl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, options.connectTimeoutMs));
    // A reply compressed although nobody asked is still decoded; the header itself goes out only when asked.
    curl->easy_setopt(h, CURLOPT_ACCEPT_ENCODING,
                      request.acceptEncoding.empty() ? "gzip, deflate" : request.acceptEncoding.c_str());
    // The file time asked for here is read back in ReadReplyInfo as lastModified.
    curl->easy_setopt(h, CURLOPT_FILETIME, 1L);
    curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl->easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl->easy_setopt(h, CURLOPT_HEADERDATA, &state);
    if (request.method == "POST") {
        curl->easy_setopt(h, CURLOPT_POST, 1L);
        // curl reads the body from request.body without copying it, so it must stay unchanged
        // until the transfer ends. The explicit size lets it hold zero bytes.
        curl->easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "HEAD") {
        curl->easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        error = "Неподдерживаемый вид запроса";
        return false;
    }
    if (headers)
        curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    return true;
}

// How the multi loop ended.
struct LoopEnd {
    // code is meaningful only when done is set. TransferWatch sets at most one of stalled and
    // slow.
    CURLcode code = CURLE_OK;
    bool done = false;
    bool stalled = false;
    bool aborted = false;
    bool slow = false;
};

// The slow-transfer rule: the bytes moved since the window began, checked as each window ends.
class ProgressWindow {
public:
    explicit ProgressWindow(const HttpTransferOptions& options)
        : windowMs_(options.slowWindowMs)
        , minBytes_(options.minWindowBytes)
    {
    }
    // False when a whole window ended with less than the least progress.
    bool Enough(Clock::time_point now, long long moved)
    {
        // A window of zero or below turns the rule off.
        if (windowMs_ <= 0)
            return true;
        // The first call only marks the start, so no window is judged before it has run its full
        // length.
        if (!started_) {
            started_ = true;
            begin_ = now;
            movedAtBegin_ = moved;
            return true;
        }
        if (now - begin_ < std::chrono::milliseconds(windowMs_))
            return true;
        // With a 5000 ms window and 1024 bytes required, a window that moved 800 bytes ends the
        // transfer. One that moved 2000 starts the next window from now.
        if (moved - movedAtBegin_ < minBytes_)
            return false;
        begin_ = now;
        movedAtBegin_ = moved;
        return true;
    }

private:
    long windowMs_;
    long long minBytes_;
    bool started_ = false;
    Clock::time_point begin_{};
    long long movedAtBegin_ = 0;
};

// What the transfer has moved, watched between polls: the stall limit and the slow-transfer rule.
class TransferWatch {
public:
    TransferWatch(const HttpTransferOptions& options, long stallMs)
        : stallMs_(stallMs)
        , progress_(options)
    {
    }
    // Reads the handle's counts; true (with the reason in end) when the transfer must end.
    bool MustEnd(const CurlLibrary* curl, CURL* h, LoopEnd& end)
    {
        // Header bytes count as activity, so a server still sending headers is not taken as
        // stalled.
        curl_off_t up = 0, down = 0, pretransfer = 0;
        long headerBytes = 0;
        curl->easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
        curl->easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl->easy_getinfo(h, CURLINFO_HEADER_SIZE, &headerBytes);
        curl->easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        const auto now = Clock::now();
        if (!connected_ && (pretransfer > 0 || up > 0 || headerBytes > 0)) {
            // Until here the connect time-out (TCP and TLS) governs.
            connected_ = true;
            lastActivity_ = now;
        }
        if (up != lastUp_ || down != lastDown_ || headerBytes != lastHeaderBytes_) {
            lastUp_ = up;
            lastDown_ = down;
            lastHeaderBytes_ = headerBytes;
            lastActivity_ = now;
        }
        if (!connected_)
            return false;
        // A stall is measured from the last change in any count. The slow rule runs only when
        // there is no stall.
        end.stalled = now - lastActivity_ >= std::chrono::milliseconds(stallMs_);
        end.slow = !end.stalled && !progress_.Enough(now, static_cast<long long>(up + down) + headerBytes);
        return end.stalled || end.slow;
    }

private:
    long stallMs_;
    ProgressWindow progress_;
    curl_off_t lastUp_ = -1, lastDown_ = -1;
    long lastHeaderBytes_ = -1;
    bool connected_ = false;
    Clock::time_point lastActivity_ = Clock::now();
};

// The multi loop lets the stall limit and the abort flag act within milliseconds; curl's own low-speed check
// only counts whole seconds. A multi error is left in error.
LoopEnd RunTransfer(const CurlLibrary* curl, CURLM* multi, CURL* h, const HttpTransferOptions& options, long stallMs,
                    std::string& error)
{
    // A quarter of the stall limit, kept between 5 and 100 ms, lets a stall be seen soon after it
    // starts. 30000 ms gives 100 and 10 ms gives 5.
    const int pollMs = static_cast<int>(std::clamp(stallMs / 4, 5L, 100L));
    TransferWatch watch(options, stallMs);
    LoopEnd end;
    for (;;) {
        int running = 0;
        // A multi error leaves end unset; Perform finds the error text first and reports it.
        const CURLMcode mc = curl->multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            error = curl->multi_strerror(mc);
            return end;
        }
        int queued = 0;
        while (CURLMsg* msg = curl->multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                end.code = msg->data.result;
                end.done = true;
            }
        }
        // running at zero without a DONE message leaves done false, which Perform reports as an
        // unexpected break.
        if (end.done || running == 0)
            return end;
        // Both flags are read once per turn, so cancelling takes effect within one poll interval.
        if ((options.abort && options.abort->load()) || (options.stop && options.stop->load())) {
            end.aborted = true;
            return end;
        }
        if (watch.MustEnd(curl, h, end))
            return end;
        int ignored = 0;
        curl->multi_poll(multi, nullptr, 0, pollMs, &ignored);
    }
}

// Status, file time and, for a redirect, where it points.
void ReadReplyInfo(const CurlLibrary* curl, CURL* h, HttpResponse& response, std::string& redirect)
{
    // Runs however the loop ended, so an aborted or stalled transfer still reports the status it
    // got, or 0 when no reply came.
    long status = 0;
    curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.result.status = static_cast<int>(status);
    curl_off_t fileTime = -1;
    if (curl->easy_getinfo(h, CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime >= 0)
        response.lastModified = static_cast<std::int64_t>(fileTime);
    // Only a 3xx reply yields a redirect, taken from the address curl reports it would have gone
    // to.
    if (response.result.status >= 300 && response.result.status < 400) {
        char* location = nullptr;
        if (curl->easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            redirect = location;
    }
}

void Perform(const HttpRequestSpec& request, const HttpTransferOptions& options, HttpResponse& response,
             std::string& redirect)
{
    HttpResult& result = response.result;
    const CurlLibrary* curl = Curl();
    if (!curl) {
        result.error = "Не удалось загрузить библиотеку передачи данных";
        return;
    }
    // Fresh handles are made for every hop; nothing is reused between requests.
    std::unique_ptr<CURL, EasyDeleter> easy(curl->easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl->multi_init());
    if (!easy || !multi) {
        result.error = "Не удалось подготовить запрос к серверу";
        return;
    }
    CURL* h = easy.get();
    char errorText[CURL_ERROR_SIZE] = {};
    TransferState state;
    state.response = &response;
    state.maxBodyBytes = request.maxBodyBytes;
    state.bodyLimitBytes = request.bodyLimitBytes;
    HeaderList headers;
    if (!SetUpTransfer(curl, h, request, options, state, errorText, headers, result.error))
        return;
    if (curl->multi_add_handle(multi.get(), h) != CURLM_OK) {
        result.error = "Не удалось начать запрос к серверу";
        return;
    }
    const long stallMs = std::max(1L, options.stallTimeoutMs);
    const LoopEnd end = RunTransfer(curl, multi.get(), h, options, stallMs, result.error);
    // The reply is read before the handle leaves the multi handle. Scope exit then frees the
    // headers, the multi handle and the easy handle, in that order.
    ReadReplyInfo(curl, h, response, redirect);
    curl->multi_remove_handle(multi.get(), h);

    // A rejected body outranks every other outcome, including the write error that the rejection
    // itself caused.
    if (state.overLimit) {
        result.body.clear();
        result.tooLarge = true;
        result.error = BodyTooLargeText(request.bodyLimitBytes);
        return;
    }
    if (!result.error.empty())
        return;
    // The order decides which reason is reported when several hold: abort, slow, stall, an end
    // without DONE, then curl's code. A write error from the maxBodyBytes cut is no error, and the
    // truncated body is kept.
    if (end.aborted)
        result.error = TransferCancelledText();
    else if (end.slow)
        result.error = SlowTransferText();
    else if (end.stalled)
        result.error = TransportErrorText(CURLE_OPERATION_TIMEDOUT, "нет данных " + std::to_string(stallMs) + " мс");
    else if (!end.done)
        result.error = "Передача данных неожиданно прервалась";
    else if (end.code == CURLE_WRITE_ERROR && state.limitReached)
        ; // cut on purpose
    else if (end.code != CURLE_OK)
        result.error = TransportErrorText(end.code);
}

} // namespace

// Returns the first matching header, matched without ASCII case, out of the final reply's lines
// kept in arrival order.
std::optional<std::string> HttpResponse::Header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            return value;
    return std::nullopt;
}

HttpResponse PerformHttpRequest(const HttpRequestSpec& request, const HttpTransferOptions& options)
{
    // Any exception becomes a generic error instead of leaving the function, so callers need only
    // check result.error.
    HttpResponse response;
    try {
        // Redirects are followed here, not by curl, so that each hop is checked: only within the first address's
        // scheme, host and port, which also keeps an https download from going on over plain http.
        const std::string origin = OriginOf(request.url);
        // hop keeps the request's method, headers and body; only its url changes.
        HttpRequestSpec hop = request;
        for (int hops = 0;; ++hops) {
            // Each hop starts from an empty response so nothing from an earlier reply carries
            // over.
            response = HttpResponse();
            std::string redirect;
            Perform(hop, options, response, redirect);
            // With followRedirects off, a 3xx reply is returned as it is, body included.
            if (!request.followRedirects || redirect.empty() || !response.result.error.empty())
                break;
            response.result.body.clear();
            // A first address that is not absolute http(s) has no origin, and then every redirect
            // is refused.
            if (origin.empty() || OriginOf(redirect) != origin) {
                // The address is the server's text: short, its controls shown, never reordering the sentence.
                response.result.error = "Сервер перенаправил запрос на другой адрес ("
                                        + Utf16ToUtf8(QuoteOutside(Utf8ToUtf16(redirect))) + "); переход не выполнен";
                break;
            }
            // hops counts the requests already made: the sixth redirect, seen at hops 5, is
            // refused.
            if (hops == kMaxRedirects) {
                response.result.error = "Слишком много перенаправлений; переход не выполнен";
                break;
            }
            hop.url = redirect;
        }
    } catch (const std::exception&) {
        response.result.error = "Внутренняя ошибка при передаче данных";
    } catch (...) {
        response.result.error = "Внутренняя ошибка при передаче данных";
    }
    return response;
}

std::string TransferCancelledText() { return "Передача данных прервана"; }

std::string SlowTransferText() { return "Сервер передаёт данные слишком медленно: передача прервана"; }

// The limit is shown in MiB when it is a whole non-zero multiple of 1 MiB, and in bytes otherwise.
// For example, 8388608 gives 8 and 1000000 stays in bytes.
std::string BodyTooLargeText(std::size_t limitBytes)
{
    const std::size_t mib = 1024 * 1024;
    const std::string size = limitBytes >= mib && limitBytes % mib == 0 ? std::to_string(limitBytes / mib) + " МБ"
                                                                        : std::to_string(limitBytes) + " байт";
    return "Ответ сервиса больше " + size + " после распаковки; он не принят";
}

// Encodes every byte outside the RFC 3986 unreserved set with upper-case hex. A space becomes %20,
// and the two UTF-8 bytes of é become %C3%A9.
std::string PercentEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                                || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> DeflateZlib(std::string_view text)
{
    // Keeps the size and its bound within zlib's 32-bit counts, since the whole input goes in at
    // once.
    if (text.size() > 0xFFFFFFFFu / 2)
        return std::nullopt;
    z_stream stream{};
    // deflateInit gives the zlib format with header and checksum, not raw deflate.
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::nullopt;
    // deflateBound is the worst case, so the single Z_FINISH call must reach Z_STREAM_END;
    // anything else counts as failure.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd releases the stream.
    const auto produced = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.resize(produced);
    return out;
}
