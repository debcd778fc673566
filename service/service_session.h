#pragma once
// The program's one client of the maker's service: the router POST, plain GETs (balance, help page), the help
// page's date, the account and payment endpoints and an online test. One object is shared by the UI thread and
// every worker; each call runs its own transfer on the caller's thread and blocks until it ends.

#include "service/http_client.h"
#include "quillora_version.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The service root ("https://host[:port]", no trailing '/'): the environment variable QUILLORA_SERVICE_URL when
// set and not empty, else the value the program was built with.
std::string ServiceBaseUrl();

// The account and payment endpoints under /yoo/, with the numbers some callers address them by.
enum class ShopEndpoint {
    Buy = 0,
    Order = 2,
    Register = 4,
    Confirm = 5
};
// "buy", "quill_order", "quill_register", "quill_confirm".
QString ShopEndpointName(ShopEndpoint endpoint);

// What a download from the service carries; each kind has its own size limit after decoding.
enum class DownloadKind {
    Answer,
    Catalogue,
    Balance,
    Help
};
std::size_t DownloadLimitBytes(DownloadKind kind);
// The Russian message shown when a download of that kind went over its limit.
QString DownloadTooLargeMessage(DownloadKind kind);

struct ShopAnswer {
    int status = 0; // HTTP status; 0 when no reply arrived
    QString text; // the first 1,024 bytes of the reply as UTF-8; empty on failure
    bool truncated = false; // the reply was longer than what text holds
    bool Ok() const { return status == 200; }
};

class ServiceSession {
public:
    static constexpr int kDefaultTimeoutMs = 1'800'000;
    static constexpr const char* kUserAgent = "Quillora/" QUILLORA_VERSION;

    explicit ServiceSession(std::string baseUrl = ServiceBaseUrl());
    ~ServiceSession();
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    // Read by Recreate: connect time-out = ms, send/receive (no data moved) time-out = ms - 20,000
    // (ms itself when that would not be positive).
    void SetTimeout(int ms);
    // Both limits at once, for callers (and tests) that need short ones.
    void SetTimeouts(int connectMs, int transferMs);
    int ConnectTimeoutMs() const;
    int TransferTimeoutMs() const;
    // Both limits of the IsOnline probe (default 10,000 ms).
    void SetOnlineProbeTimeout(int ms);
    // Asked by IsOnline when the service does not answer; without one that case counts as offline.
    void SetConnectivityProbe(std::function<bool()> probe);

    // Replaces the session with a new one carrying the current time-outs. False (and no session) when the base
    // URL is not an http(s) root or the HTTP library cannot start.
    bool Recreate();
    bool HasSession() const;

    // Ends running transfers and makes later ones fail at once (used at exit). Stays in force.
    void Cancel();
    bool IsCancelled() const;

    const std::string& BaseUrl() const { return baseUrl_; }
    // BaseUrl() + path + "?" + key=value pairs joined by '&', every value percent-encoded.
    std::string ServiceUrl(std::string_view path,
                           const std::vector<std::pair<std::string, std::string>>& query = {}) const;
    // "/api/v1/balance?last_topup=...&last_cost=...&email=..." with the values percent-encoded.
    std::string BalanceUrl(const QString& lastTopup, const QString& lastCost, const QString& email) const;

    // True when the service root answers at all (any HTTP status); otherwise the connectivity probe.
    bool IsOnline();

    // POST /api/v1/router with the JSON text as a zlib stream. Never throws and shows nothing; every failure
    // comes back in error (status 0 unless a reply had started), an answer over the answer limit with tooLarge.
    // When compression fails nothing is sent.
    // stop: the caller's own flag; set, it ends the transfer within the loop's poll (a closed window).
    HttpResult PostRouter(const std::string& json, const std::atomic<bool>* stop = nullptr);

    // GET of an address; true only for status 200, with out holding the body. False without a session. A body
    // over the kind's limit gives false and is told to the user (DownloadTooLargeMessage).
    bool GetText(const std::string& url, std::string& out, DownloadKind kind);
    bool GetText(const QString& url, std::string& out, DownloadKind kind);

    // Last-Modified of /ai/help.html (HEAD) as a FILETIME count (100 ns units since 1601); 0 when absent, when the
    // status is not 200, or on failure.
    std::int64_t GetHelpLastModified();
    // The bytes of /ai/help.html; empty unless the status is 200. A page over the help limit is told to the user.
    std::string DownloadHelpPage();

    // GET /yoo/<endpoint>?zrk=..&btr=..&svo=..&fpv=.. with each pair only when its value is not empty (so an empty
    // zrk leaves the query starting with "&"). Values are Base64 texts; they are percent-encoded here. The
    // endpoint name must be made of [A-Za-z0-9_].
    ShopAnswer CallShopEndpoint(const QString& endpoint, const QString& zrk, const QString& btr = {},
                                const QString& svo = {}, const QString& fpv = {});
    ShopAnswer CallShopEndpoint(ShopEndpoint endpoint, const QString& zrk, const QString& btr = {},
                                const QString& svo = {}, const QString& fpv = {});

    // The address CallShopEndpoint requests; it carries account values and must never be logged.
    std::string ShopUrl(const QString& endpoint, const QString& zrk, const QString& btr, const QString& svo,
                        const QString& fpv) const;

private:
    struct Config {
        HttpTransferOptions transfer;
    };
    std::shared_ptr<const Config> Current() const;
    std::shared_ptr<const Config> CurrentOrRecreate();
    HttpResponse Run(const Config& config, HttpRequestSpec request) const;

    const std::string baseUrl_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Config> config_; // the "session"; replaced whole so running calls keep their copy
    int connectTimeoutMs_ = kDefaultTimeoutMs;
    int transferTimeoutMs_ = kDefaultTimeoutMs - 20'000;
    int probeTimeoutMs_ = 10'000;
    std::function<bool()> connectivityProbe_;
    std::atomic<bool> cancelled_{false};
};

// FILETIME count (100 ns units since 1601-01-01 UTC) of a time in seconds since 1970.
std::int64_t UnixSecondsToFileTime(std::int64_t seconds);
