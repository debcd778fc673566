#include "service/service_session.h"
#include "core/text_utils.h"
#include "support/fake_service.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <QString>
#include <QtGlobal>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A text the user reads in Russian holds no Latin letter (libcurl's texts are English).
bool NoLatinLetters(const std::string& text)
{
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A JSON text of about the given size with non-ASCII text and little repetition, so it does not shrink to nothing.
std::string SampleJson(std::size_t size)
{
    std::string json = R"({"messages":[{"role":"user","content":"Привет, мир! )";
    unsigned state = 12345;
    while (json.size() < size) {
        state = state * 1103515245u + 12345u;
        json += static_cast<char>('a' + (state >> 16) % 26);
        if ((state >> 8) % 17 == 0)
            json += ' ';
    }
    json += R"("}],"model":"m"})";
    return json;
}

// The port of a service that was started and stopped again: nothing listens there.
int ClosedPort()
{
    FakeService fake;
    const int port = fake.Port();
    fake.Stop();
    return port;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The router POST

class RouterPost : public ::testing::TestWithParam<std::size_t> { };

TEST_P(RouterPost, ArrivesWithFixedHeadersAndInflatesToTheSentJson)
{
    FakeService fake;
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json(R"({"status":"success"})"));
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());

    const std::string json = GetParam() == 0 ? std::string() : SampleJson(GetParam());
    const HttpResult result = session.PostRouter(json);

    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"status":"success"})");
    const auto request = fake.LastRequest("/api/v1/router");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, json);
    EXPECT_EQ(request->Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(request->Header("Content-Encoding"), "deflate");
    EXPECT_EQ(request->Header("Accept"), "application/json");
    EXPECT_EQ(request->Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(request->Header("Accept-Language"), "ru");
    EXPECT_EQ(request->Header("User-Agent"), "Quillora/0.9.1");
    EXPECT_FALSE(request->HasHeader("Expect"));
    EXPECT_EQ(fake.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BodySizes, RouterPost, ::testing::Values(0, 2, 5000, 3'000'000),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

struct ReplyCase {
    const char* name;
    int status;
    FakeReply::Encoding encoding;
};

class RouterReply : public ::testing::TestWithParam<ReplyCase> { };

TEST_P(RouterReply, ArrivesDecodedWithItsStatus)
{
    const ReplyCase& c = GetParam();
    const std::string answer = SampleJson(20000);
    FakeService fake;
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json(answer, c.status).WithEncoding(c.encoding));
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());

    const HttpResult result = session.PostRouter("{}");

    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, answer);
}

INSTANTIATE_TEST_SUITE_P(Encodings, RouterReply,
                         ::testing::Values(ReplyCase{"plain", 200, FakeReply::Encoding::Identity},
                                           ReplyCase{"gzip", 200, FakeReply::Encoding::Gzip},
                                           ReplyCase{"deflate", 200, FakeReply::Encoding::Deflate},
                                           ReplyCase{"gzipError", 402, FakeReply::Encoding::Gzip},
                                           ReplyCase{"serverError", 500, FakeReply::Encoding::Identity}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RouterPost, CreatesTheSessionWhenThereIsNone)
{
    FakeService fake;
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json("{}"));
    ServiceSession session(fake.BaseUrl());
    ASSERT_FALSE(session.HasSession());

    EXPECT_EQ(session.PostRouter("{}").status, 200);
    EXPECT_TRUE(session.HasSession());
}

TEST(RouterPost, ConcurrentCallsEachGetTheirOwnAnswer)
{
    FakeService fake;
    fake.SetHandler("POST", "/api/v1/router",
                    [](const RecordedRequest& r) { return FakeReply::Json(r.body).WithDelay(20ms); });
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());

    constexpr int kThreads = 8;
    std::vector<HttpResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = session.PostRouter(R"({"n":)" + std::to_string(i) + "}"); });
    for (auto& t : threads)
        t.join();

    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i].error, "") << i;
        EXPECT_EQ(results[i].body, R"({"n":)" + std::to_string(i) + "}") << i;
    }
}

TEST(DeflateZlib, MakesOneZlibStreamOfTheWholeText)
{
    for (const std::string& text : {std::string(), std::string("{}"), SampleJson(100000)}) {
        const auto compressed = DeflateZlib(text);
        ASSERT_TRUE(compressed);
        ASSERT_GE(compressed->size(), 2u);
        // RFC 1950 header: deflate method, and the two bytes form a multiple of 31.
        const auto b0 = static_cast<unsigned char>((*compressed)[0]);
        const auto b1 = static_cast<unsigned char>((*compressed)[1]);
        EXPECT_EQ(b0 & 0x0F, 8);
        EXPECT_EQ((b0 * 256 + b1) % 31, 0);
        EXPECT_EQ(FakeService::Inflate(*compressed), text);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Transport failures: status 0 and an error text, never an exception or a hang

TEST(TransportFailure, ClosedPort)
{
    ServiceSession session("http://127.0.0.1:" + std::to_string(ClosedPort()));
    ASSERT_TRUE(session.Recreate());

    const HttpResult result = session.PostRouter("{}");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error.rfind("Нет соединения с сервером (", 0), 0u) << result.error;
    EXPECT_TRUE(NoLatinLetters(result.error)) << result.error; // libcurl's own English text is not passed on
    EXPECT_EQ(result.body, "");

    std::string out = "stale";
    EXPECT_FALSE(session.GetText(session.ServiceUrl("/json/models.json"), out, DownloadKind::Catalogue));
    EXPECT_EQ(out, "");
    EXPECT_EQ(session.GetHelpLastModified(), 0);
    EXPECT_EQ(session.DownloadHelpPage(), "");
    const ShopAnswer shop = session.CallShopEndpoint(ShopEndpoint::Register, "eEB5LnJ1");
    EXPECT_EQ(shop.status, 0);
    EXPECT_TRUE(shop.text.isEmpty());
}

TEST(TransportFailure, ReplySlowerThanTheTransferTimeOut)
{
    FakeService fake;
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json("{}").WithDelay(30s));
    fake.SetReply("GET", "/ai/help.html", FakeReply::Html("<html></html>").WithDelay(30s));
    ServiceSession session(fake.BaseUrl());
    session.SetTimeouts(5000, 150);
    ASSERT_TRUE(session.Recreate());

    const HttpResult result = session.PostRouter("{}");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error.rfind("Сервер не ответил вовремя (", 0), 0u) << result.error;
    EXPECT_TRUE(NoLatinLetters(result.error)) << result.error;
    EXPECT_EQ(fake.RequestsTo("/api/v1/router").size(), 1u);

    EXPECT_EQ(session.DownloadHelpPage(), "");
}

// A reply whose redirect address is a megabyte long is refused in Russian, as a short foreign one is.
TEST(TransportFailure, AMegabyteRedirectAddressIsToldInRussian)
{
    FakeService fake;
    fake.SetReply("GET", "/ai/help.html",
                  FakeReply::Text("moved", 302).WithHeader("Location", "/" + std::string(1 << 20, 'a')));
    HttpRequestSpec request;
    request.url = fake.BaseUrl() + "/ai/help.html";
    const HttpResponse response = PerformHttpRequest(request, HttpTransferOptions());
    EXPECT_EQ(response.result.body, "");
    ASSERT_FALSE(response.result.error.empty());
    EXPECT_TRUE(NoLatinLetters(response.result.error)) << response.result.error;
}

TEST(TransportFailure, SelfSignedCertificateIsRefused)
{
    const auto fake = FakeService::StartWithSelfSignedTls();
    ASSERT_TRUE(fake->IsRunning());
    fake->SetReply("POST", "/api/v1/router", FakeReply::Json("{}"));
    // The server itself works: a client that skips the check gets through.
    httplib::SSLClient unchecked("127.0.0.1", fake->Port());
    unchecked.enable_server_certificate_verification(false);
    const auto probe = unchecked.Get("/");
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->status, 200);
    fake->ClearRequests();

    ServiceSession session(fake->BaseUrl());
    ASSERT_TRUE(session.Recreate());
    const HttpResult result = session.PostRouter("{}");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error.rfind("Не удалось установить защищённое соединение с сервером (", 0), 0u) << result.error;
    EXPECT_TRUE(NoLatinLetters(result.error)) << result.error;
    std::string out;
    EXPECT_FALSE(session.GetText(session.ServiceUrl("/json/models.json"), out, DownloadKind::Catalogue));
    EXPECT_EQ(session.CallShopEndpoint(ShopEndpoint::Order, "eA==").status, 0);
    EXPECT_EQ(fake->RequestCount(), 0u);
}

TEST(TransportFailure, CancelEndsARunningTransferAndLaterOnes)
{
    FakeService fake;
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json("{}").WithDelay(60s));
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());

    std::thread canceller([&] {
        while (fake.RequestCount() == 0)
            std::this_thread::sleep_for(5ms);
        session.Cancel();
    });
    const HttpResult result = session.PostRouter("{}");
    canceller.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, TransferCancelledText());

    fake.ClearRequests();
    EXPECT_EQ(session.PostRouter("{}").error, TransferCancelledText());
    EXPECT_FALSE(session.IsOnline());
    EXPECT_EQ(fake.RequestCount(), 0u);
}

class InvalidBaseUrl : public ::testing::TestWithParam<const char*> { };

TEST_P(InvalidBaseUrl, LeavesNoSessionAndEveryCallFailsQuietly)
{
    ServiceSession session(GetParam());
    EXPECT_FALSE(session.Recreate());
    EXPECT_FALSE(session.HasSession());

    const HttpResult result = session.PostRouter("{}");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, "Соединение с сервисом не настроено");
    std::string out;
    EXPECT_FALSE(session.GetText(std::string("http://127.0.0.1:1/"), out, DownloadKind::Balance));
    EXPECT_EQ(session.GetHelpLastModified(), 0);
    EXPECT_EQ(session.DownloadHelpPage(), "");
    EXPECT_EQ(session.CallShopEndpoint(ShopEndpoint::Buy, "eA==").status, 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, InvalidBaseUrl,
                         ::testing::Values("", "not a url", "ftp://127.0.0.1", "https://example.com/api",
                                           "https://example.com/?q=1", "https://user:secret@example.com"),
                         [](const auto& info) {
                             // The address with every character a test name cannot hold as '_'.
                             std::string name = *info.param ? info.param : "empty";
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------------------------------
// Time-outs and the service address

struct TimeoutCase {
    int timeout;
    int connect;
    int transfer;
};

class SessionTimeout : public ::testing::TestWithParam<TimeoutCase> { };

TEST_P(SessionTimeout, SendAndReceiveAllowTwentySecondsLessThanConnect)
{
    ServiceSession session("https://example.com");
    session.SetTimeout(GetParam().timeout);
    EXPECT_EQ(session.ConnectTimeoutMs(), GetParam().connect);
    EXPECT_EQ(session.TransferTimeoutMs(), GetParam().transfer);
}

INSTANTIATE_TEST_SUITE_P(Values, SessionTimeout,
                         ::testing::Values(TimeoutCase{ServiceSession::kDefaultTimeoutMs, 1'800'000, 1'780'000},
                                           TimeoutCase{60'000, 60'000, 40'000},
                                           // Too short to subtract from: the receive limit stays usable.
                                           TimeoutCase{5'000, 5'000, 5'000}),
                         [](const auto& info) { return "Ms" + std::to_string(info.param.timeout); });

TEST(ServiceSession, DefaultTimeOutsAreTheLongOnes)
{
    ServiceSession session("https://example.com");
    EXPECT_EQ(session.ConnectTimeoutMs(), 1'800'000);
    EXPECT_EQ(session.TransferTimeoutMs(), 1'780'000);
}

TEST(ServiceBaseUrl, EnvironmentOverridesTheBuiltInAddress)
{
    const QByteArray saved = qgetenv("QUILLORA_SERVICE_URL");
    qunsetenv("QUILLORA_SERVICE_URL");
    const std::string builtIn = ServiceBaseUrl();
    EXPECT_TRUE(ServiceSession(builtIn).Recreate()) << builtIn;

    qputenv("QUILLORA_SERVICE_URL", "http://127.0.0.1:8123/");
    EXPECT_EQ(ServiceBaseUrl(), "http://127.0.0.1:8123");
    EXPECT_EQ(ServiceSession().BaseUrl(), "http://127.0.0.1:8123");

    qputenv("QUILLORA_SERVICE_URL", "");
    EXPECT_EQ(ServiceBaseUrl(), builtIn);

    if (saved.isNull())
        qunsetenv("QUILLORA_SERVICE_URL");
    else
        qputenv("QUILLORA_SERVICE_URL", saved);
}

// ---------------------------------------------------------------------------------------------------------------
// Plain GETs, balance and help page

TEST(GetText, YieldsTheBodyOnlyForStatus200)
{
    FakeService fake;
    fake.SetReply("GET", "/json/models.json",
                  FakeReply::Json(R"({"count":0})").WithEncoding(FakeReply::Encoding::Gzip));
    fake.SetReply("GET", "/api/v1/balance", FakeReply::Json(R"({"status":"error"})", 500));
    ServiceSession session(fake.BaseUrl());

    std::string out;
    // GetText does not create a session of its own.
    EXPECT_FALSE(session.GetText(session.ServiceUrl("/json/models.json"), out, DownloadKind::Catalogue));
    EXPECT_EQ(fake.RequestCount(), 0u);

    ASSERT_TRUE(session.Recreate());
    EXPECT_TRUE(
        session.GetText(QString::fromStdString(session.ServiceUrl("/json/models.json")), out, DownloadKind::Catalogue));
    EXPECT_EQ(out, R"({"count":0})");
    EXPECT_EQ(fake.LastRequest("/json/models.json")->Header("User-Agent"), "Quillora/0.9.1");

    out = "stale";
    EXPECT_FALSE(session.GetText(session.ServiceUrl("/api/v1/balance"), out, DownloadKind::Balance));
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_FALSE(session.GetText(session.ServiceUrl("/missing"), out, DownloadKind::Balance));
    EXPECT_EQ(out, "");
}

TEST(GetText, BalanceValuesReachTheServiceUnchanged)
{
    FakeService fake;
    fake.SetReply("GET", "/api/v1/balance", FakeReply::Json(R"({"status":"success","data":{}})"));
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());

    const QString topup = "2024-05-01 10:20:30";
    const QString cost = "2000-01-01 00:00:00";
    const QString email = "ivan+test@пример.рф";
    std::string out;
    ASSERT_TRUE(session.GetText(session.BalanceUrl(topup, cost, email), out, DownloadKind::Balance));

    const auto request = fake.LastRequest("/api/v1/balance");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Param("last_topup"), topup.toStdString());
    EXPECT_EQ(request->Param("last_cost"), cost.toStdString());
    EXPECT_EQ(request->Param("email"), email.toStdString());
    EXPECT_EQ(request->target.find(' '), std::string::npos) << request->target;
    EXPECT_EQ(request->target.find('+'), std::string::npos) << request->target;
}

TEST(GetText, NoReadOfTheServiceAsksForACompressedReply)
{
    FakeService fake;
    fake.SetReply("GET", "/json/models.json", FakeReply::Json(R"({"count":0})"));
    fake.SetReply("GET", "/api/v1/balance", FakeReply::Json(R"({"status":"success","data":{}})"));
    fake.SetReply("GET", "/ai/help.html", FakeReply::Html("<html>help</html>").WithLastModified(1704164645));
    fake.SetReply("GET", "/yoo/*", FakeReply::Text("ok"));
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());

    std::string out;
    EXPECT_TRUE(session.GetText(session.ServiceUrl("/json/models.json"), out, DownloadKind::Catalogue));
    EXPECT_TRUE(session.GetText(session.BalanceUrl("", "", "a@b.ru"), out, DownloadKind::Balance));
    EXPECT_NE(session.GetHelpLastModified(), 0);
    EXPECT_NE(session.DownloadHelpPage(), "");
    EXPECT_EQ(session.CallShopEndpoint(ShopEndpoint::Order, "eA==").status, 200);
    EXPECT_TRUE(session.IsOnline());
    ASSERT_EQ(fake.RequestCount(), 6u);
    for (const RecordedRequest& request : fake.Requests()) {
        SCOPED_TRACE(request.method + " " + request.path);
        EXPECT_FALSE(request.HasHeader("Accept-Encoding"));
    }
}

struct RedirectCase {
    const char* name;
    // The Location sent; "{port}" becomes the fake service's port, "{other}" a port where nothing listens.
    std::string location;
    bool followed;
};

class DownloadRedirect : public ::testing::TestWithParam<RedirectCase> { };

TEST_P(DownloadRedirect, IsFollowedOnlyWithinTheSameSchemeHostAndPort)
{
    const RedirectCase& c = GetParam();
    FakeService fake;
    std::string location = c.location;
    auto put = [&](const std::string& key, const std::string& value) {
        if (const auto at = location.find(key); at != std::string::npos)
            location.replace(at, key.size(), value);
    };
    put("{port}", std::to_string(fake.Port()));
    put("{other}", std::to_string(ClosedPort()));
    fake.SetReply("GET", "/ai/help.html", FakeReply::Text("moved", 302).WithHeader("Location", location));
    fake.SetReply("GET", "/moved/help.html", FakeReply::Html("<html>help</html>"));
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());

    HttpRequestSpec request;
    request.url = fake.BaseUrl() + "/ai/help.html";
    const HttpResponse response = PerformHttpRequest(request, HttpTransferOptions());
    if (c.followed) {
        EXPECT_EQ(response.result.error, "");
        EXPECT_EQ(response.result.status, 200);
        EXPECT_EQ(response.result.body, "<html>help</html>");
        EXPECT_EQ(session.DownloadHelpPage(), "<html>help</html>");
    } else {
        // The address is quoted short, with no raw control or bidi character left in the sentence.
        const std::string head = "Сервер перенаправил запрос на другой адрес (";
        const std::string tail = "); переход не выполнен";
        const std::string& error = response.result.error;
        ASSERT_GT(error.size(), head.size() + tail.size());
        EXPECT_EQ(error.substr(0, head.size()), head);
        EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
        const QString quoted
            = QString::fromStdString(error.substr(head.size(), error.size() - head.size() - tail.size()));
        EXPECT_EQ(quoted, QuoteOutside(QString::fromStdString(location)));
        EXPECT_LE(quoted.size(), kQuoteLimit + 1) << error;
        for (const QChar ch : quoted)
            EXPECT_TRUE(ch.unicode() >= 0x20 && ch.category() != QChar::Other_Format
                        && ch.category() != QChar::Separator_Line && ch.category() != QChar::Separator_Paragraph)
                << error;
        EXPECT_EQ(response.result.body, "");
        EXPECT_EQ(session.DownloadHelpPage(), "");
        EXPECT_TRUE(fake.RequestsTo("/moved/help.html").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DownloadRedirect,
    ::testing::Values(RedirectCase{"samePlace", "/moved/help.html", true},
                      RedirectCase{"sameOriginWritten", "http://127.0.0.1:{port}/moved/help.html", true},
                      RedirectCase{"otherPort", "http://127.0.0.1:{other}/moved/help.html", false},
                      RedirectCase{"otherHost", "http://localhost:{port}/moved/help.html", false},
                      RedirectCase{"otherScheme", "https://127.0.0.1:{port}/moved/help.html", false},
                      RedirectCase{"userInfo", "http://evil@127.0.0.2:{port}/moved/help.html", false},
                      RedirectCase{"long", "http://127.0.0.2:{port}/" + std::string(300, 'a'), false},
                      RedirectCase{"bidi", "http://127.0.0.2:{port}/\u202Etxt.exe", false},
                      RedirectCase{"lineSeparator", "http://127.0.0.2:{port}/a\u2028b", false},
                      RedirectCase{"markup", "http://127.0.0.2:{port}/<b>bold</b>", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelpPage, LastModifiedComesFromAHeadOfTheHelpPage)
{
    FakeService fake;
    // 2024-01-02 03:04:05 UTC.
    fake.SetReply("GET", "/ai/help.html", FakeReply::Html("<html>help</html>").WithLastModified(1704164645));
    ServiceSession session(fake.BaseUrl());

    EXPECT_EQ(session.GetHelpLastModified(), 133486382450000000LL);
    const auto request = fake.LastRequest("/ai/help.html");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "HEAD");
}

TEST(HelpPage, NoDateWithoutTheHeaderOrForAMissingPage)
{
    FakeService fake;
    fake.QueueReply("GET", "/ai/help.html", FakeReply::Html("<html>help</html>"));
    fake.QueueReply("GET", "/ai/help.html", FakeReply::Html("gone", 404).WithLastModified(1704164645));
    ServiceSession session(fake.BaseUrl());

    EXPECT_EQ(session.GetHelpLastModified(), 0);
    EXPECT_EQ(session.GetHelpLastModified(), 0);
    EXPECT_EQ(fake.RequestsTo("/ai/help.html").size(), 2u);
}

TEST(HelpPage, DownloadAcceptsOnlyStatus200)
{
    const std::string page = "<html><body>Справка <img src=\"/img/a.png\"></body></html>";
    FakeService fake;
    fake.QueueReply("GET", "/ai/help.html", FakeReply::Html(page).WithEncoding(FakeReply::Encoding::Gzip));
    fake.QueueReply("GET", "/ai/help.html", FakeReply::Html("<html>Not found</html>", 404));
    ServiceSession session(fake.BaseUrl());

    EXPECT_EQ(session.DownloadHelpPage(), page);
    EXPECT_EQ(session.DownloadHelpPage(), "");
}

// ---------------------------------------------------------------------------------------------------------------
// Account and payment endpoints

struct EndpointCase {
    ShopEndpoint endpoint;
    const char* path;
};

class ShopEndpointPath : public ::testing::TestWithParam<EndpointCase> { };

TEST_P(ShopEndpointPath, NumberedEndpointsUseTheirPaths)
{
    FakeService fake;
    fake.SetReply("GET", "/yoo/*", FakeReply::Text("ok"));
    ServiceSession session(fake.BaseUrl());

    const ShopAnswer answer = session.CallShopEndpoint(GetParam().endpoint, "eA==");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.text, "ok");
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShopEndpointPath,
                         ::testing::Values(EndpointCase{ShopEndpoint::Buy, "/yoo/buy"},
                                           EndpointCase{ShopEndpoint::Order, "/yoo/quill_order"},
                                           EndpointCase{ShopEndpoint::Register, "/yoo/quill_register"},
                                           EndpointCase{ShopEndpoint::Confirm, "/yoo/quill_confirm"}),
                         [](const auto& info) { return std::string(std::strrchr(info.param.path, '/') + 1); });

TEST(CallShopEndpoint, Base64ValuesArriveDecodedToTheOriginalText)
{
    FakeService fake;
    fake.SetReply("GET", "/yoo/quill_order", FakeReply::Text("https://pay.example/order?id=1"));
    ServiceSession session(fake.BaseUrl());

    // Base64 texts carry '+', '/' and '='; a '+' sent as it is would arrive as a space.
    const ShopAnswer answer
        = session.CallShopEndpoint("quill_order", "dXNlckBleC5ydQ==", "p+a/s+s=", "MTAwMA==", "MC45LjEtd3Yy");

    EXPECT_TRUE(answer.Ok());
    EXPECT_EQ(answer.text, "https://pay.example/order?id=1");
    const auto request = fake.LastRequest("/yoo/quill_order");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Param("zrk"), "dXNlckBleC5ydQ==");
    EXPECT_EQ(request->Param("btr"), "p+a/s+s=");
    EXPECT_EQ(request->Param("svo"), "MTAwMA==");
    EXPECT_EQ(request->Param("fpv"), "MC45LjEtd3Yy");
    EXPECT_EQ(request->target, "/yoo/quill_order?zrk=dXNlckBleC5ydQ%3D%3D&btr=p%2Ba%2Fs%2Bs%3D&svo=MTAwMA%3D%3D"
                               "&fpv=MC45LjEtd3Yy");
}

TEST(CallShopEndpoint, EmptyValuesAreLeftOut)
{
    FakeService fake;
    fake.SetReply("GET", "/yoo/*", FakeReply::Text("ok"));
    ServiceSession session(fake.BaseUrl());

    session.CallShopEndpoint("quill_register", "", "MC45LjE=");
    session.CallShopEndpoint("quill_register", "eA==", "", "", "dg==");
    session.CallShopEndpoint("quill_register", "");

    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/yoo/quill_register?&btr=MC45LjE%3D");
    EXPECT_EQ(requests[1].target, "/yoo/quill_register?zrk=eA%3D%3D&fpv=dg%3D%3D");
    EXPECT_EQ(requests[2].target, "/yoo/quill_register?");
}

TEST(CallShopEndpoint, ReturnsTheStatusWithTheText)
{
    FakeService fake;
    fake.SetReply("GET", "/yoo/quill_confirm", FakeReply::Html("<h1>Forbidden</h1>", 403));
    ServiceSession session(fake.BaseUrl());

    const ShopAnswer answer = session.CallShopEndpoint(ShopEndpoint::Confirm, "eA==", "eQ==", "eg==");
    EXPECT_EQ(answer.status, 403);
    EXPECT_FALSE(answer.Ok());
    EXPECT_EQ(answer.text, "<h1>Forbidden</h1>");
}

TEST(CallShopEndpoint, LongAnswerIsCutAt1024BytesOnACharacterBoundary)
{
    FakeService fake;
    std::string cyrillic = "a";
    for (int i = 0; i < 600; ++i)
        cyrillic += "я"; // two bytes each: byte 1024 falls inside a letter
    fake.QueueReply("GET", "/yoo/quill_order", FakeReply::Text(std::string(5000, 'x')));
    fake.QueueReply("GET", "/yoo/quill_order", FakeReply::Text(cyrillic));
    ServiceSession session(fake.BaseUrl());

    const ShopAnswer ascii = session.CallShopEndpoint(ShopEndpoint::Order, "eA==");
    EXPECT_EQ(ascii.status, 200);
    EXPECT_EQ(ascii.text, QString(1024, 'x'));

    const ShopAnswer cut = session.CallShopEndpoint(ShopEndpoint::Order, "eA==");
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.text, "a" + QString(511, QChar(u'я')));
}

TEST(CallShopEndpoint, RefusesAnEndpointThatIsNotAName)
{
    FakeService fake;
    ServiceSession session(fake.BaseUrl());
    for (const char* name : {"", "../api/v1/router", "buy?x=1", "a/b", "quill order"})
        EXPECT_EQ(session.CallShopEndpoint(QString::fromUtf8(name), "eA==").status, 0) << name;
    EXPECT_EQ(fake.RequestCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Online test

TEST(IsOnline, AnyAnswerOfTheServiceRootCounts)
{
    FakeService fake;
    ServiceSession session(fake.BaseUrl());
    int probeCalls = 0;
    session.SetConnectivityProbe([&] {
        ++probeCalls;
        return false;
    });

    EXPECT_TRUE(session.IsOnline());
    fake.SetReply("GET", "/", FakeReply::Text("nope", 503));
    EXPECT_TRUE(session.IsOnline());
    EXPECT_EQ(probeCalls, 0);
    const auto request = fake.LastRequest("/");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "HEAD");
}

TEST(IsOnline, FallsBackToTheConnectivityProbe)
{
    ServiceSession session("http://127.0.0.1:" + std::to_string(ClosedPort()));
    EXPECT_FALSE(session.IsOnline());
    session.SetConnectivityProbe([] { return true; });
    EXPECT_TRUE(session.IsOnline());
}

TEST(IsOnline, SelfSignedServiceIsNotOnline)
{
    const auto fake = FakeService::StartWithSelfSignedTls();
    ServiceSession session(fake->BaseUrl());
    EXPECT_FALSE(session.IsOnline());
}
