/*
 * Sends every request to the service through one shared configuration holding the transfer
 * options. Recreate builds that configuration under the mutex from the current time-outs and the
 * cancel flag. Calls take it as a shared pointer through Current or CurrentOrRecreate, so a
 * replacement never changes a transfer already running. Each call then goes through Run, which
 * fails at once after Cancel and otherwise performs the transfer on the caller's thread. Callers
 * that need other limits or a stop flag copy the configuration and change only their copy.
 */
#include "service/service_session.h"

#include "core/notifier.h"

#include <QByteArray>
#include <QUrl>
#include <QtGlobal>

#include <exception>

#ifndef QUILLORA_DEFAULT_SERVICE_URL
// Used when the build defines no other root; ServiceBaseUrl strips trailing slashes from it just
// as from the environment value.
#define QUILLORA_DEFAULT_SERVICE_URL "https://localhost"
#endif

namespace {

// Reply bytes kept for a shop call; a longer reply is cut to this size and marked truncated rather
// than failing.
constexpr std::size_t kShopAnswerLimit = 1024;

std::string StripTrailingSlashes(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// Only a bare http(s) root is a usable service address.
bool IsServiceRoot(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return (parsed.path().isEmpty() || parsed.path() == QLatin1String("/")) && !parsed.hasQuery()
           && !parsed.hasFragment() && parsed.userInfo().isEmpty();
}

// Only ASCII letters, digits and '_' pass, and an empty name fails, so the name cannot carry '/',
// '?' or '&' into the shop address.
bool IsEndpointName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string ToUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Drops a UTF-8 sequence left incomplete by a cut at the end of the text.
void DropIncompleteTail(std::string& text)
{
    std::size_t i = text.size();
    std::size_t continuation = 0;
    // Counts up to four continuation bytes (10xxxxxx) back from the end; i then stops just after
    // the lead byte, if there is one.
    while (i > 0 && continuation < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    // Only continuation bytes remain, so there is no lead byte to judge and the text is left as it
    // is.
    if (i == 0)
        return;
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    std::size_t expected = 1;
    if ((lead & 0xE0) == 0xC0)
        expected = 2;
    else if ((lead & 0xF0) == 0xE0)
        expected = 3;
    else if ((lead & 0xF8) == 0xF0)
        expected = 4;
    // Example: a cut leaving E2 82 gives one continuation and expected 3, so 1 + 1 < 3 and both
    // bytes go; E2 82 AC gives 2 + 1 and is kept. An ASCII lead (below 0xC0) keeps stray
    // continuation bytes.
    if (lead >= 0xC0 && continuation + 1 < expected)
        text.resize(i - 1);
}

} // namespace

std::string ServiceBaseUrl()
{
    // The environment value wins over the built-in root; it is not checked here, and Recreate
    // rejects one that is not an http(s) root.
    const QByteArray fromEnv = qgetenv("QUILLORA_SERVICE_URL").trimmed();
    if (!fromEnv.isEmpty())
        return StripTrailingSlashes(fromEnv.toStdString());
    return StripTrailingSlashes(QUILLORA_DEFAULT_SERVICE_URL);
}

QString ShopEndpointName(ShopEndpoint endpoint)
{
    switch (endpoint) {
    case ShopEndpoint::Buy: return QStringLiteral("buy");
    case ShopEndpoint::Order: return QStringLiteral("quill_order");
    case ShopEndpoint::Register: return QStringLiteral("quill_register");
    case ShopEndpoint::Confirm: return QStringLiteral("quill_confirm");
    }
    // A value outside the four named ones gives an empty name, which CallShopEndpoint then refuses
    // with an empty answer.
    return {};
}

std::size_t DownloadLimitBytes(DownloadKind kind)
{
    constexpr std::size_t mib = 1024 * 1024;
    switch (kind) {
    case DownloadKind::Answer: return 32 * mib; // answers may carry returned images as Base64
    case DownloadKind::Catalogue: return 16 * mib;
    case DownloadKind::Balance: return 8 * mib;
    case DownloadKind::Help: return 4 * mib;
    }
    // Kinds outside the enum fall back to the smallest limit.
    return 4 * mib;
}

QString DownloadTooLargeMessage(DownloadKind kind)
{
    QString what;
    switch (kind) {
    case DownloadKind::Answer: what = QStringLiteral("Ответ модели не принят"); break;
    case DownloadKind::Catalogue: what = QStringLiteral("Каталог моделей не обновлён"); break;
    case DownloadKind::Balance: what = QStringLiteral("Баланс не обновлён"); break;
    case DownloadKind::Help: what = QStringLiteral("Справка не обновлена"); break;
    }
    // The text after the colon comes from BodyTooLargeText with the kind's limit in bytes.
    return what + QStringLiteral(": ") + QString::fromStdString(BodyTooLargeText(DownloadLimitBytes(kind)))
           + QStringLiteral(".");
}

// Example: 0 seconds gives 116,444,736,000,000,000, the 100 ns units from 1601 to 1970; each
// further second adds 10,000,000.
std::int64_t UnixSecondsToFileTime(std::int64_t seconds) { return seconds * 10'000'000 + 116'444'736'000'000'000; }

ServiceSession::ServiceSession(std::string baseUrl)
    : baseUrl_(StripTrailingSlashes(std::move(baseUrl)))
{
}

ServiceSession::~ServiceSession() = default;

void ServiceSession::SetTimeout(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The new limits reach transfers only through the next Recreate; a session already made keeps
    // its old ones.
    connectTimeoutMs_ = ms;
    // Example: 1,800,000 gives 1,780,000; 20,000 or 15,000 keeps the same value for both, since
    // the subtraction needs ms above 20,000.
    transferTimeoutMs_ = ms > 20'000 ? ms - 20'000 : ms;
}

void ServiceSession::SetTimeouts(int connectMs, int transferMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connectTimeoutMs_ = connectMs;
    transferTimeoutMs_ = transferMs;
}

int ServiceSession::ConnectTimeoutMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connectTimeoutMs_;
}

int ServiceSession::TransferTimeoutMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transferTimeoutMs_;
}

void ServiceSession::SetOnlineProbeTimeout(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    probeTimeoutMs_ = ms;
}

void ServiceSession::SetConnectivityProbe(std::function<bool()> probe)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connectivityProbe_ = std::move(probe);
}

bool ServiceSession::Recreate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The old session is dropped first, so a rejected URL leaves HasSession false rather than
    // keeping the previous session.
    config_.reset();
    if (!IsServiceRoot(baseUrl_))
        return false;
    auto config = std::make_shared<Config>();
    config->transfer.userAgent = kUserAgent;
    config->transfer.connectTimeoutMs = connectTimeoutMs_;
    config->transfer.stallTimeoutMs = transferTimeoutMs_;
    // Every config made here watches the one cancel flag, so Cancel also reaches transfers already
    // started.
    config->transfer.abort = &cancelled_;
    config_ = std::move(config);
    return true;
}

bool ServiceSession::HasSession() const { return Current() != nullptr; }

void ServiceSession::Cancel() { cancelled_.store(true); }

bool ServiceSession::IsCancelled() const { return cancelled_.load(); }

std::shared_ptr<const ServiceSession::Config> ServiceSession::Current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

std::shared_ptr<const ServiceSession::Config> ServiceSession::CurrentOrRecreate()
{
    if (auto config = Current())
        return config;
    // Two threads may both find no session; the second Recreate merely replaces the first one's config, which
    // the first thread still holds by its own pointer.
    Recreate();
    return Current();
}

HttpResponse ServiceSession::Run(const Config& config, HttpRequestSpec request) const
{
    // After Cancel nothing is sent: the reply has status 0 and the cancel text as its error.
    if (cancelled_.load()) {
        HttpResponse cancelled;
        cancelled.result.error = TransferCancelledText();
        return cancelled;
    }
    return PerformHttpRequest(request, config.transfer);
}

std::string ServiceSession::ServiceUrl(std::string_view path,
                                       const std::vector<std::pair<std::string, std::string>>& query) const
{
    // Only the values are percent-encoded; path and keys are appended as given. Example: path "/x"
    // with {a,"1"},{b,"2"} gives base + "/x?a=" + encoded "1" + "&b=" + encoded "2".
    std::string url = baseUrl_;
    url += path;
    char separator = '?';
    for (const auto& [key, value] : query) {
        url += separator;
        url += key;
        url += '=';
        url += PercentEncode(value);
        separator = '&';
    }
    return url;
}

std::string ServiceSession::BalanceUrl(const QString& lastTopup, const QString& lastCost, const QString& email) const
{
    return ServiceUrl("/api/v1/balance",
                      {{"last_topup", ToUtf8(lastTopup)}, {"last_cost", ToUtf8(lastCost)}, {"email", ToUtf8(email)}});
}

bool ServiceSession::IsOnline()
{
    int probeMs = 0;
    std::function<bool()> probe;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        probeMs = probeTimeoutMs_;
        probe = connectivityProbe_;
    }
    if (const auto config = CurrentOrRecreate()) {
        // A copy carrying the short probe limits, so the shared config keeps its own time-outs.
        Config quick = *config;
        quick.transfer.connectTimeoutMs = probeMs;
        quick.transfer.stallTimeoutMs = probeMs;
        HttpRequestSpec request;
        request.method = "HEAD";
        request.url = baseUrl_ + "/";
        const HttpResponse response = Run(quick, std::move(request));
        // Any HTTP status counts, even 404 or 500; status 0 means no reply, and then the probe
        // decides. Without a session the probe is asked directly.
        if (response.result.status > 0)
            return true;
    }
    return probe ? probe() : false;
}

HttpResult ServiceSession::PostRouter(const std::string& json, const std::atomic<bool>* stop)
{
    HttpResult result;
    try {
        const auto config = CurrentOrRecreate();
        if (!config) {
            result.error = "Соединение с сервисом не настроено";
            return result;
        }
        std::optional<std::string> body = DeflateZlib(json);
        if (!body) {
            result.error = "Не удалось сжать данные запроса";
            return result;
        }
        HttpRequestSpec request;
        request.method = "POST";
        request.url = baseUrl_ + "/api/v1/router";
        request.body = std::move(*body);
        // Accept-Encoding comes from acceptEncoding so that curl also decodes what it asked for; "Expect:" keeps
        // curl from waiting for a 100 Continue before sending a large body.
        request.headers = {"Content-Type: application/octet-stream", "Content-Encoding: deflate",
                           "Accept: application/json", "Accept-Language: ru", "Expect:"};
        request.acceptEncoding = "gzip, deflate";
        request.followRedirects = false;
        request.bodyLimitBytes = DownloadLimitBytes(DownloadKind::Answer);
        // The stop flag goes into a private copy of the config, so other callers sharing the
        // session never see this caller's flag.
        if (stop) {
            Config own = *config;
            own.transfer.stop = stop;
            result = Run(own, std::move(request)).result;
        } else {
            result = Run(*config, std::move(request)).result;
        }
    } catch (const std::exception&) {
        result.error = "Внутренняя ошибка при передаче данных";
    } catch (...) {
        result.error = "Внутренняя ошибка при передаче данных";
    }
    return result;
}

bool ServiceSession::GetText(const std::string& url, std::string& out, DownloadKind kind)
{
    // Uses Current, not CurrentOrRecreate: without a session it returns false at once and leaves
    // out untouched.
    const auto config = Current();
    if (!config)
        return false;
    out.clear();
    HttpRequestSpec request;
    request.url = url;
    request.bodyLimitBytes = DownloadLimitBytes(kind);
    HttpResponse response = Run(*config, std::move(request));
    // The size message is shown whatever the status; the body is handed over only for a 200 reply
    // without error.
    if (response.result.tooLarge)
        NotifyUser(DownloadTooLargeMessage(kind));
    if (!response.result.error.empty() || response.result.status != 200)
        return false;
    out = std::move(response.result.body);
    return true;
}

bool ServiceSession::GetText(const QString& url, std::string& out, DownloadKind kind)
{
    return GetText(ToUtf8(url), out, kind);
}

std::int64_t ServiceSession::GetHelpLastModified()
{
    const auto config = CurrentOrRecreate();
    if (!config)
        return 0;
    HttpRequestSpec request;
    request.method = "HEAD";
    request.url = baseUrl_ + "/ai/help.html";
    const HttpResponse response = Run(*config, std::move(request));
    // Zero stands for every failure, including a 200 reply without a Last-Modified header.
    if (!response.result.error.empty() || response.result.status != 200 || !response.lastModified)
        return 0;
    return UnixSecondsToFileTime(*response.lastModified);
}

std::string ServiceSession::DownloadHelpPage()
{
    const auto config = CurrentOrRecreate();
    if (!config)
        return {};
    HttpRequestSpec request;
    request.url = baseUrl_ + "/ai/help.html";
    request.bodyLimitBytes = DownloadLimitBytes(DownloadKind::Help);
    HttpResponse response = Run(*config, std::move(request));
    if (response.result.tooLarge)
        NotifyUser(DownloadTooLargeMessage(DownloadKind::Help));
    // A cut-off page or an error page must not replace the stored help page.
    if (!response.result.error.empty() || response.result.status != 200)
        return {};
    return std::move(response.result.body);
}

std::string ServiceSession::ShopUrl(const QString& endpoint, const QString& zrk, const QString& btr, const QString& svo,
                                    const QString& fpv) const
{
    // Each pair is added only when its value is not empty; the endpoint goes in as UTF-8 without
    // encoding, and CallShopEndpoint lets it through only after IsEndpointName.
    std::string url = baseUrl_ + "/yoo/" + ToUtf8(endpoint) + "?";
    if (!zrk.isEmpty())
        url += "zrk=" + PercentEncode(ToUtf8(zrk));
    if (!btr.isEmpty())
        url += "&btr=" + PercentEncode(ToUtf8(btr));
    if (!svo.isEmpty())
        url += "&svo=" + PercentEncode(ToUtf8(svo));
    if (!fpv.isEmpty())
        url += "&fpv=" + PercentEncode(ToUtf8(fpv));
    return url;
}

ShopAnswer ServiceSession::CallShopEndpoint(const QString& endpoint, const QString& zrk, const QString& btr,
                                            const QString& svo, const QString& fpv)
{
    ShopAnswer answer;
    if (!IsEndpointName(endpoint))
        return answer;
    const auto config = CurrentOrRecreate();
    if (!config)
        return answer;
    HttpRequestSpec request;
    request.url = ShopUrl(endpoint, zrk, btr, svo, fpv);
    // A reply longer than 1,024 bytes is cut rather than failed; response.truncated tells which.
    request.maxBodyBytes = kShopAnswerLimit;
    HttpResponse response = Run(*config, std::move(request));
    // A transfer error returns the default answer: status 0, empty text, not truncated.
    if (!response.result.error.empty())
        return answer;
    answer.status = response.result.status;
    answer.truncated = response.truncated;
    std::string& body = response.result.body;
    // A cut may split a UTF-8 sequence; its lead and continuation bytes are dropped before
    // conversion.
    if (response.truncated)
        DropIncompleteTail(body);
    answer.text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    return answer;
}

ShopAnswer ServiceSession::CallShopEndpoint(ShopEndpoint endpoint, const QString& zrk, const QString& btr,
                                            const QString& svo, const QString& fpv)
{
    return CallShopEndpoint(ShopEndpointName(endpoint), zrk, btr, svo, fpv);
}
