/*
 * Runs a cpp-httplib server, plain or TLS, on a background thread and answers each request from
 * scripts kept per route. Serve copies the httplib request into a RecordedRequest. ReplyFor
 * records it and, under the shared mutex, picks a queued one-shot reply first, then a handler,
 * then the fixed reply. Serve then applies the delay and compression and sends the body through a
 * plain content provider or one that trickles it byte by byte. The mutex guards routes, recorded
 * requests and trickle counters; the condition variable with the stopped flag lets Stop cut delays
 * and trickles short before joining the thread.
 */
#include "support/fake_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The size check comes first so std::equal never reads past b; the casts to unsigned char keep
    // tolower defined for bytes above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Deflates in one call. windowBits 15 gives a zlib wrapper and 15+16 a gzip wrapper. Returns empty
// when init fails or the stream did not reach its end.
std::string Compress(std::string_view data, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Sized so that a single Z_FINISH call can hold the whole stream; if it could not, rc would
    // not be Z_STREAM_END and the result would be empty.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string HttpDate(std::int64_t unixSeconds)
{
    // Day and month names come from these tables, not strftime, so the locale cannot change them.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

// The script for one "METHOD path" key: queued replies are used first, and a handler takes
// precedence over the fixed reply.
struct Route {
    std::deque<FakeReply> queued;
    std::optional<FakeReply> fixed;
    FakeService::Handler handler;
};

// A key and certificate made for one run; the certificate names 127.0.0.1 so that only its issuer is wrong.
struct SelfSignedIdentity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    SelfSignedIdentity()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert)
            return;
        // Value 2 means X.509 v3, which the subjectAltName extension below needs.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour before now to a day after, so small clock differences between the
        // test and the client do not make the certificate not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer equals subject, which makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // Clients match an IP host against the SAN IP entry, so the host check passes and only the
        // chain check fails.
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert, key, EVP_sha256());
    }
    // X509_free and EVP_PKEY_free accept null, so a construction that stopped early is released
    // too.
    ~SelfSignedIdentity()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

} // namespace

std::string RecordedRequest::Header(std::string_view name) const
{
    // The first matching header in arrival order wins; later repeats of the name are ignored.
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            return value;
    return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

// When the key repeats, multimap::find returns one of its values.
std::string RecordedRequest::Param(const std::string& key) const
{
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

bool RecordedRequest::HasParam(const std::string& key) const { return query.count(key) > 0; }

FakeReply FakeReply::Text(std::string body, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::Json(std::string body, int status)
{
    FakeReply reply = Text(std::move(body), status);
    reply.contentType = "application/json";
    return reply;
}

FakeReply FakeReply::Html(std::string body, int status)
{
    FakeReply reply = Text(std::move(body), status);
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}

// The status is always 200 here; the other factories take a status.
FakeReply FakeReply::Bytes(std::string body, std::string contentType)
{
    FakeReply reply = Text(std::move(body));
    reply.contentType = std::move(contentType);
    return reply;
}

// Appended, not replaced, so the same name given twice is kept twice.
FakeReply& FakeReply::WithHeader(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeReply& FakeReply::WithDelay(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

FakeReply& FakeReply::WithTrickle(std::chrono::milliseconds apart)
{
    trickle = apart;
    return *this;
}

FakeReply& FakeReply::WithEncoding(Encoding how)
{
    encoding = how;
    return *this;
}

// Serve then skips compressing the body but still sets the Content-Encoding header.
FakeReply& FakeReply::WithEncodedBody(Encoding how)
{
    encoding = how;
    encodedBody = true;
    return *this;
}

FakeReply& FakeReply::WithLastModified(std::int64_t unixSeconds)
{
    return WithHeader("Last-Modified", HttpDate(unixSeconds));
}

// State shared between the test thread and httplib's worker threads. Fields from mutex down are
// guarded by it; listening is atomic because the server thread writes it while the constructor
// polls it.
struct FakeService::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;
    bool tls = false;
    std::atomic<bool> listening{false};

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::map<std::string, Route> routes; // "METHOD path"
    std::vector<RecordedRequest> requests;
    Trickles trickles;
    bool tricklesEnded = false;

    // One byte each `apart`, the connection watched in between: a client that has gone ends the reply at once.
    // True when the whole body went out.
    bool Trickle(std::shared_ptr<std::string> body, std::chrono::milliseconds apart, httplib::DataSink& sink)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counted once per trickled reply, before its first byte.
            ++trickles.started;
        }
        // Each byte first checks tricklesEnded. For example, with body "abc" and EndTrickles
        // called after "a", the next pass writes "bc" in one go and ends the reply.
        for (std::size_t at = 0; at < body->size(); ++at) {
            bool ended = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ended = tricklesEnded;
            }
            if (ended) {
                if (!sink.write(body->data() + at, body->size() - at))
                    return false;
                break;
            }
            if (!sink.write(body->data() + at, 1))
                return false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++trickles.bytesSent;
            }
            // The gap is waited in 10 ms slices, so a departed client, Stop or EndTrickles is
            // noticed within about 10 ms rather than after the whole gap; a 1000 ms gap takes up
            // to 100 slices.
            const auto next = std::chrono::steady_clock::now() + apart;
            while (std::chrono::steady_clock::now() < next) {
                // clientsGone counts only a departure seen between bytes; a failed write returns
                // false without counting.
                if (!sink.is_writable()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++trickles.clientsGone;
                    return false;
                }
                std::unique_lock<std::mutex> lock(mutex);
                // Stop ends the reply without sink.done(). The lock is released while waiting.
                if (stopping.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopped; }))
                    return false;
                // Leaves the wait early; the check at the top of the next pass then sends the
                // rest.
                if (tricklesEnded)
                    break;
            }
        }
        sink.done();
        return true;
    }

    static std::string Key(const std::string& method, const std::string& path) { return method + " " + path; }

    // Exact path first, then the longest matching "prefix*" route.
    Route* FindRoute(const std::string& method, const std::string& path)
    {
        if (auto it = routes.find(Key(method, path)); it != routes.end())
            return &it->second;
        Route* best = nullptr;
        std::size_t bestLength = 0;
        const std::string head = method + " ";
        for (auto& [key, route] : routes) {
            // The key must start with "METHOD ", so a GET route never serves a POST.
            if (key.rfind(head, 0) != 0 || key.empty() || key.back() != '*')
                continue;
            const std::string prefix = key.substr(head.size(), key.size() - head.size() - 1);
            if (path.rfind(prefix, 0) == 0 && (!best || prefix.size() > bestLength)) {
                best = &route;
                bestLength = prefix.size();
            }
        }
        return best;
    }

    // Every request is recorded before a script is chosen, so 404s are recorded too. The handler
    // is copied out and called after the lock is released, so a handler may call back into this
    // service (Requests, SetReply) without deadlocking on the non-recursive mutex.
    FakeReply ReplyFor(const RecordedRequest& request)
    {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
            Route* route = FindRoute(request.method, request.path);
            // HEAD uses the GET script when it has none of its own; the recorded method stays
            // "HEAD".
            if (!route && request.method == "HEAD")
                route = FindRoute("GET", request.path);
            if (route) {
                if (!route->queued.empty()) {
                    FakeReply reply = std::move(route->queued.front());
                    route->queued.pop_front();
                    return reply;
                }
                if (route->handler)
                    handler = route->handler;
                else if (route->fixed)
                    return *route->fixed;
            }
        }
        if (handler)
            return handler(request);
        // Also reached when a route exists but has nothing left, such as a drained queue with no
        // handler or fixed reply.
        if (request.path == "/" && (request.method == "GET" || request.method == "HEAD"))
            return FakeReply::Text("ok");
        return FakeReply::Text("Not found", 404);
    }

    // Runs on httplib's worker threads, possibly several at once.
    void Serve(const httplib::Request& req, httplib::Response& res)
    {
        RecordedRequest request;
        request.method = req.method;
        request.path = req.path;
        request.target = req.target;
        for (const auto& [key, value] : req.params)
            request.query.emplace(key, value);
        for (const auto& [key, value] : req.headers) {
            // httplib adds the socket's addresses as if they were headers.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT")
                continue;
            request.headers.emplace_back(key, value);
        }
        request.body = req.body; // httplib has already undone a deflate or gzip Content-Encoding

        FakeReply reply = ReplyFor(request);
        // The wait is on the condition variable with the mutex released, so Stop wakes it early
        // and other requests are not blocked meanwhile.
        if (reply.delay.count() > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            stopping.wait_for(lock, reply.delay, [this] { return stopped; });
        }

        res.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            res.set_header(name, value);
        std::string body = std::move(reply.body);
        if (reply.encoding == FakeReply::Encoding::Gzip) {
            if (!reply.encodedBody)
                body = Gzip(body);
            res.set_header("Content-Encoding", "gzip");
        } else if (reply.encoding == FakeReply::Encoding::Deflate) {
            if (!reply.encodedBody)
                body = Zlib(body);
            res.set_header("Content-Encoding", "deflate");
        }
        // httplib keeps asking a provider of length 0 for more, so an empty body is sent as plain content.
        if (body.empty()) {
            res.set_content(std::string(), reply.contentType);
            return;
        }
        // A content provider keeps httplib from compressing the body on its own.
        auto shared = std::make_shared<std::string>(std::move(body));
        // A chunked provider sends no Content-Length. Each lambda holds its own pointer to the
        // body, which keeps the body alive for as long as httplib keeps the provider.
        if (reply.trickle.count() > 0) {
            res.set_chunked_content_provider(reply.contentType,
                                             [this, shared, apart = reply.trickle](size_t, httplib::DataSink& sink) {
                                                 return Trickle(shared, apart, sink);
                                             });
            return;
        }
        res.set_content_provider(shared->size(), reply.contentType,
                                 [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // httplib asks by offset; the min keeps the last piece from
                                     // reading past the body's end.
                                     sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
                                     return true;
                                 });
    }
};

FakeService::FakeService()
    : FakeService(false)
{
}

// Any failure (no key or certificate, an invalid server, no port) returns early with port -1 or no
// thread, so IsRunning is false and Stop finds nothing to join.
FakeService::FakeService(bool tls)
    : impl_(std::make_unique<Impl>())
{
    impl_->tls = tls;
    if (tls) {
        SelfSignedIdentity identity;
        if (identity.key && identity.cert)
            impl_->server = std::make_unique<httplib::SSLServer>(identity.cert, identity.key);
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    if (!impl_->server || !impl_->server->is_valid())
        return;
    Impl* impl = impl_.get();
    // Captures the raw Impl pointer; the destructor's Stop joins the thread before impl_ is
    // destroyed.
    auto serve = [impl](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); };
    // ".*" sends every GET and POST path to Serve, where all scripting happens; methods with no
    // registered handler never reach Serve and are not recorded.
    impl->server->Get(".*", serve);
    impl->server->Post(".*", serve);
    // Idle kept-alive connections are closed after a second.
    impl->server->set_keep_alive_timeout(1);
    // Binding port 0 lets the system pick a free port; the call returns -1 on failure.
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
    if (impl->port <= 0)
        return;
    // Set before the thread starts so the wait loop below cannot see false too early; the thread
    // clears it when listen_after_bind returns, which also ends the loop if listening fails.
    impl->listening = true;
    impl->thread = std::thread([impl] {
        impl->server->listen_after_bind();
        impl->listening = false;
    });
    // stop() is ignored until the accept loop runs, so a quick Stop() would otherwise never end.
    while (impl->listening && !impl->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::unique_ptr<FakeService> FakeService::StartWithSelfSignedTls()
{
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<FakeService>(new FakeService(true));
}

FakeService::~FakeService() { Stop(); }

// Waiters are woken first so delayed and trickled replies return; then the server stops and the
// thread is joined. A second call finds the thread already joined.
void FakeService::Stop()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopped = true;
    }
    impl_->stopping.notify_all();
    if (impl_->server)
        impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

// False after Stop, since the joined thread is no longer joinable.
bool FakeService::IsRunning() const { return impl_->server && impl_->port > 0 && impl_->thread.joinable(); }

int FakeService::Port() const { return impl_->port; }

std::string FakeService::BaseUrl() const
{
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeService::SetReply(const std::string& method, const std::string& path, FakeReply reply)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // operator[] creates the route when missing and keeps its queued replies and handler.
    impl_->routes[Impl::Key(method, path)].fixed = std::move(reply);
}

void FakeService::QueueReply(const std::string& method, const std::string& path, FakeReply reply)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[Impl::Key(method, path)].queued.push_back(std::move(reply));
}

void FakeService::SetHandler(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // On the same route a handler takes precedence over a fixed reply.
    impl_->routes[Impl::Key(method, path)].handler = std::move(handler);
}

void FakeService::ClearScripts()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Unused queued replies go too; recorded requests stay.
    impl_->routes.clear();
}

std::vector<RecordedRequest> FakeService::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::vector<RecordedRequest> FakeService::RequestsTo(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<RecordedRequest> found;
    // Matches the path exactly; the query is not part of it.
    for (const RecordedRequest& r : impl_->requests)
        if (r.path == path)
            found.push_back(r);
    return found;
}

std::optional<RecordedRequest> FakeService::LastRequest(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto it = impl_->requests.rbegin(); it != impl_->requests.rend(); ++it)
        if (it->path == path)
            return *it;
    return std::nullopt;
}

std::size_t FakeService::RequestCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests.size();
}

void FakeService::ClearRequests()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
}

std::string FakeService::Gzip(std::string_view data) { return Compress(data, 15 + 16); }

std::string FakeService::Zlib(std::string_view data) { return Compress(data, 15); }

namespace {

// Deflates `in` into the stream with the given flush mode and returns what came out.
std::string DeflatePiece(z_stream& stream, std::string_view in, int flush)
{
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    // Repeats while deflate filled the whole buffer, since it may have more output to give.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, flush);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
}

} // namespace

std::string FakeService::GzipOfZeros(std::uint64_t mebibytes)
{
    // After a full flush the compressor forgets what came before, so every further mebibyte of zeros compresses
    // to the same bytes: the middle is one piece repeated, and only the trailer (CRC, length) is computed.
    static const std::string zeros(1 << 20, '\0');
    // Below three there is no middle piece to repeat, so the zeros are compressed directly.
    if (mebibytes < 3)
        return Gzip(std::string(static_cast<std::size_t>(mebibytes) << 20, '\0'));
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The first piece differs from the rest because it carries the gzip header. Only three
    // mebibytes are deflated; for 5 the result is first, middle three times, then last.
    std::string out = DeflatePiece(stream, zeros, Z_FULL_FLUSH);
    const std::string middle = DeflatePiece(stream, zeros, Z_FULL_FLUSH);
    const std::string last = DeflatePiece(stream, zeros, Z_FINISH);
    deflateEnd(&stream);
    out.reserve(out.size() + middle.size() * (mebibytes - 2) + last.size());
    for (std::uint64_t i = 2; i < mebibytes; ++i)
        out += middle;
    out += last;
    // crc32_combine folds in each further mebibyte, so the CRC of n mebibytes comes from the CRC
    // of one.
    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = pieceCrc;
    for (std::uint64_t i = 1; i < mebibytes; ++i)
        crc = crc32_combine(crc, pieceCrc, static_cast<z_off_t>(zeros.size()));
    // gzip stores the length modulo 2^32; 4,096 mebibytes give 0.
    const auto length = static_cast<std::uint32_t>(mebibytes << 20);
    // The trailer written by Z_FINISH describes only the three mebibytes deflated, so its last 8
    // bytes are rewritten: CRC, then length, each little-endian.
    const std::size_t trailer = out.size() - 8;
    for (int i = 0; i < 4; ++i) {
        out[trailer + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
        out[trailer + 4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return out;
}

std::optional<std::string> FakeService::Inflate(std::string_view data)
{
    z_stream stream{};
    // 15+32 makes zlib detect a zlib or gzip header on its own.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    // Runs until inflate reports anything but Z_OK. Truncated or empty input ends with Z_BUF_ERROR
    // and gives nullopt.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    // Bytes left after the first complete stream also give nullopt.
    if (rc != Z_STREAM_END || stream.avail_in != 0)
        return std::nullopt;
    return out;
}

FakeService::Trickles FakeService::TrickleState() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->trickles;
}

void FakeService::EndTrickles()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->tricklesEnded = true;
    }
    // Wakes trickles waiting in their 10 ms slices; nothing resets the flag.
    impl_->stopping.notify_all();
}
