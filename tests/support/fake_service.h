#pragma once
// A stand-in for the maker's service, run in-process by tests: cpp-httplib on 127.0.0.1 with an ephemeral port.
// It records every request (headers, decoded query, inflated body) and answers from a script: per method and
// path a fixed reply, a queue of one-shot replies, or a handler. A path ending in '*' matches by prefix
// ("/yoo/*", "/img/*"). Unscripted requests get 404, except GET and HEAD of "/", which get 200 "ok".
//
//   FakeService fake;
//   ServiceSession session(fake.BaseUrl());
//   fake.SetReply("POST", "/api/v1/router", FakeReply::Json(R"({"status":"success"})"));
//   ... session.PostRouter(json) ...
//   EXPECT_EQ(fake.LastRequest("/api/v1/router")->body, json);

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RecordedRequest {
    std::string method; // "GET", "HEAD", "POST"
    std::string path; // without the query
    std::string target; // path and query exactly as sent (still percent-encoded)
    std::multimap<std::string, std::string> query; // decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // after the Content-Encoding (deflate, gzip) was undone

    // Case-insensitive; empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // Empty when absent.
    std::string Param(const std::string& key) const;
    bool HasParam(const std::string& key) const;
};

struct FakeReply {
    enum class Encoding {
        Identity,
        Gzip,
        Deflate
    };

    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // The body is sent compressed this way, with the matching Content-Encoding header.
    Encoding encoding = Encoding::Identity;
    // The body is already compressed in `encoding` and goes out as it is.
    bool encodedBody = false;
    // Waited before any byte of the reply is sent (cut short when the server stops).
    std::chrono::milliseconds delay{0};
    // The body sent one byte at a time, this far apart (a stalled service that never quite stops); the reply
    // ends when the client goes away (TrickleState) or the server stops.
    std::chrono::milliseconds trickle{0};

    static FakeReply Text(std::string body, int status = 200);
    static FakeReply Json(std::string body, int status = 200);
    static FakeReply Html(std::string body, int status = 200);
    static FakeReply Bytes(std::string body, std::string contentType);

    FakeReply& WithHeader(std::string name, std::string value);
    FakeReply& WithDelay(std::chrono::milliseconds wait);
    FakeReply& WithTrickle(std::chrono::milliseconds apart);
    FakeReply& WithEncoding(Encoding how);
    // Sends a body that is already compressed that way (a gzip bomb, say), with the matching header.
    FakeReply& WithEncodedBody(Encoding how);
    // Last-Modified in the HTTP date form of a time in seconds since 1970.
    FakeReply& WithLastModified(std::int64_t unixSeconds);
};

class FakeService {
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    // Plain HTTP.
    FakeService();
    // HTTPS with a certificate made up for this run and signed by itself (for tests that must see it refused).
    static std::unique_ptr<FakeService> StartWithSelfSignedTls();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool IsRunning() const;
    int Port() const;
    // "http://127.0.0.1:<port>" (https for the TLS variant), no trailing '/'.
    std::string BaseUrl() const;

    // Replies to every such request from now on (after any queued ones). HEAD falls back to the GET script.
    void SetReply(const std::string& method, const std::string& path, FakeReply reply);
    // One-shot replies, used in order before the fixed reply.
    void QueueReply(const std::string& method, const std::string& path, FakeReply reply);
    void SetHandler(const std::string& method, const std::string& path, Handler handler);
    // Forgets every script (the defaults for "/" stay).
    void ClearScripts();

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    std::optional<RecordedRequest> LastRequest(const std::string& path) const;
    std::size_t RequestCount() const;
    void ClearRequests();

    // Stops accepting and ends delayed replies; also done by the destructor.
    void Stop();

    // The trickled replies so far: how many began, how many saw their client close the connection, and the bytes
    // sent in all (each client's last byte before it left among them).
    struct Trickles {
        int started = 0;
        int clientsGone = 0;
        std::size_t bytesSent = 0;
    };
    Trickles TrickleState() const;
    // Every trickled reply, now and later, sends the rest of its body at once.
    void EndTrickles();

    // zlib helpers shared with tests.
    static std::string Gzip(std::string_view data);
    static std::string Zlib(std::string_view data);
    // A gzip stream of that many mebibytes of zero bytes, made without holding them (1,024 give about 1 MB).
    static std::string GzipOfZeros(std::uint64_t mebibytes);
    // Inflates a zlib or gzip stream; nullopt when it is not a complete one.
    static std::optional<std::string> Inflate(std::string_view data);

    struct Impl;

private:
    explicit FakeService(bool tls);
    std::unique_ptr<Impl> impl_;
};
