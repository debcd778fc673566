// What the service sends is held to a size limit after decoding: a compressed bomb costs at most the limit, and
// each kind of download says so in Russian. A JSON body with a NUL byte and garbage after it is never taken.
#include "service/answer.h"
#include "service/http_client.h"
#include "service/model_catalogue.h"
#include "service/service_session.h"
#include "support/captured_notifier.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Download kind limits and bomb sizes are written in whole MiB.
constexpr std::size_t kMiB = 1024 * 1024;

// Every test request gets 5-second connect and stall timeouts, so a stuck fake fails the test
// instead of hanging it.
HttpResponse Get(const FakeService& fake, const std::string& path, std::size_t limit)
{
    HttpRequestSpec request;
    request.url = fake.BaseUrl() + path;
    request.bodyLimitBytes = limit;
    HttpTransferOptions options;
    options.connectTimeoutMs = 5000;
    options.stallTimeoutMs = 5000;
    return PerformHttpRequest(request, options);
}

// A figure of /proc/self/status in KiB: "VmRSS" (resident set now) or "VmHWM" (its peak).
long StatusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Tests the prefix together with its colon, so a key is never matched by a longer key that
        // starts with the same letters. `stol` skips the spaces after the colon and stops at "
        // kB".
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    // -1 is returned when the key is absent or `/proc` cannot be read.
    return -1;
}

} // namespace

TEST(DownloadLimit, BodyUpToTheLimitPassesAndOneByteMoreFailsWhateverTheEncoding)
{
    FakeService fake;
    const std::size_t limit = 100'000;
    const std::string exact(limit, 'a');
    const std::string over(limit + 1, 'a');
    // The limit applies after decoding, so each encoding must give the same result whatever the
    // compressed size.
    const FakeReply::Encoding encodings[]
        = {FakeReply::Encoding::Identity, FakeReply::Encoding::Gzip, FakeReply::Encoding::Deflate};
    for (const auto encoding : encodings) {
        // Failures inside the loop are tagged with the encoding's integer value.
        SCOPED_TRACE(static_cast<int>(encoding));
        fake.SetReply("GET", "/exact", FakeReply::Text(exact).WithEncoding(encoding));
        fake.SetReply("GET", "/over", FakeReply::Text(over).WithEncoding(encoding));

        const HttpResponse fits = Get(fake, "/exact", limit);
        EXPECT_EQ(fits.result.error, "");
        EXPECT_FALSE(fits.result.tooLarge);
        EXPECT_EQ(fits.result.body, exact);

        const HttpResponse big = Get(fake, "/over", limit);
        EXPECT_TRUE(big.result.tooLarge);
        // A body over the limit is dropped entirely, while the HTTP status stays 200. For example,
        // 100001 bytes against a limit of 100000 gives the error text with "100000 байт".
        EXPECT_EQ(big.result.body, "");
        EXPECT_EQ(big.result.status, 200);
        EXPECT_EQ(big.result.error, "Ответ сервиса больше 100000 байт после распаковки; он не принят");
    }
}

TEST(DownloadLimit, EachKindIsToldToTheUserAndLeavesNothing)
{
    FakeService fake;
    ServiceSession session(fake.BaseUrl());
    session.SetTimeouts(5000, 5000);
    ASSERT_TRUE(session.Recreate());
    CapturedNotifier notes;
    // The argument is a byte count, but the fake takes whole MiB, so integer division rounds down.
    // A limit that is a whole number of MiB plus `kMiB` therefore yields exactly one MiB of zeros
    // over the limit.
    auto bomb = [](std::size_t bytes) {
        return FakeReply::Bytes(FakeService::GzipOfZeros(bytes / kMiB), "application/json")
            .WithEncodedBody(FakeReply::Encoding::Gzip);
    };

    fake.SetReply("GET", "/api/v1/balance", bomb(DownloadLimitBytes(DownloadKind::Balance) + kMiB));
    // Preset to "old" to show that a rejected download clears the output.
    std::string out = "old";
    EXPECT_FALSE(session.GetText(session.ServiceUrl("/api/v1/balance"), out, DownloadKind::Balance));
    EXPECT_EQ(out, "");
    // Exactly one notification is expected for each rejected download.
    EXPECT_EQ(notes.messages(), QStringList{DownloadTooLargeMessage(DownloadKind::Balance)});
    EXPECT_EQ(DownloadTooLargeMessage(DownloadKind::Balance),
              QStringLiteral("Баланс не обновлён: Ответ сервиса больше 8 МБ после распаковки; он не принят."));

    notes.clear();
    fake.SetReply("GET", "/ai/help.html", bomb(DownloadLimitBytes(DownloadKind::Help) + kMiB));
    EXPECT_EQ(session.DownloadHelpPage(), "");
    EXPECT_EQ(notes.messages(), QStringList{DownloadTooLargeMessage(DownloadKind::Help)});

    notes.clear();
    fake.SetReply("GET", kModelCataloguePath, bomb(DownloadLimitBytes(DownloadKind::Catalogue) + kMiB));
    EXPECT_FALSE(session.GetText(session.ServiceUrl(kModelCataloguePath), out, DownloadKind::Catalogue));
    EXPECT_EQ(notes.messages(), QStringList{DownloadTooLargeMessage(DownloadKind::Catalogue)});
    CatalogueDownloadOptions options;
    options.baseUrl = fake.BaseUrl();
    QString error;
    // Downloading the catalogue without a session reports the same message through `error` instead
    // of the notifier.
    EXPECT_EQ(DownloadModelCatalogue(options, &error), "");
    EXPECT_EQ(error, DownloadTooLargeMessage(DownloadKind::Catalogue));

    // A body just within a kind's limit still comes through.
    notes.clear();
    // A body of exactly the limit passes, and its decoded size equals the limit.
    fake.SetReply("GET", "/api/v1/balance", bomb(DownloadLimitBytes(DownloadKind::Balance)));
    EXPECT_TRUE(session.GetText(session.ServiceUrl("/api/v1/balance"), out, DownloadKind::Balance));
    EXPECT_EQ(out.size(), DownloadLimitBytes(DownloadKind::Balance));
    EXPECT_TRUE(notes.messages().isEmpty());
}

// A 1 MB answer inflating to 1 GiB, received in a child process so that its peak resident set is its own.
TEST(DownloadLimit, GzipBombAnswerEndsInAnErrorPageWithBoundedMemory)
{
    FakeService fake;
    const std::string bomb = FakeService::GzipOfZeros(1024);
    // Under 2 MiB on the wire, yet 1 GiB of zeros once inflated.
    ASSERT_LT(bomb.size(), 2 * kMiB);
    fake.SetReply("POST", "/api/v1/router",
                  FakeReply::Bytes(bomb, "application/json").WithEncodedBody(FakeReply::Encoding::Gzip));

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Flushes stdio buffers before `fork`, so buffered output is not written twice by parent and
    // child.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        // Measured in the child: pages it shares with the parent count only once touched.
        const long start = StatusKiB("VmRSS");
        ServiceSession session(fake.BaseUrl());
        session.SetTimeouts(10000, 10000);
        int code = 1;
        if (session.Recreate()) {
            const RouterAnswer answer = ClassifyAnswer(session.PostRouter(R"({"model":"m"})"));
            const QString page = BuildErrorPage(answer, QStringLiteral("m"), QStringLiteral("q"), QString());
            // The expected outcome is an `HttpError` carrying code `RESPONSE_TOO_LARGE`, and a
            // page naming the 32 MB answer limit.
            const bool ok = answer.status == AnswerStatus::HttpError && answer.error
                            && answer.error->code == "RESPONSE_TOO_LARGE"
                            && page.contains(QStringLiteral("Ответ сервиса больше 32 МБ после распаковки"));
            code = ok ? 0 : 2;
        }
        const long figures[2] = {start, StatusKiB("VmHWM")};
        const bool written = write(pipeEnds[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        // `_exit` skips the atexit handlers and static destructors inherited from the test
        // process. The exit code is 0 on success, 1 if `Recreate` failed, 2 on a wrong answer and
        // 3 if the figures could not be written.
        _exit(written ? code : 3);
    }
    close(pipeEnds[1]);
    long figures[2] = {0, 0};
    // A short read leaves the figures at zero, which the later assertion on `read` catches.
    const bool read = ::read(pipeEnds[0], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal, for instance for running out of memory, does not count as
    // exited.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the answer did not end in the too-large error page";
    ASSERT_TRUE(read);

    // Growth is the child's peak resident set minus its resident set before the session was built,
    // both in KiB.
    const long growthKiB = figures[1] - figures[0];
    std::cout << "[ figure ] gzip bomb of " << bomb.size() << " bytes (1 GiB inflated): peak resident set "
              << figures[1] / 1024 << " MiB, " << growthKiB / 1024 << " MiB above the process before the download"
              << std::endl;
    // The answer limit is 32 MiB; the body string may double once while it grows.
    EXPECT_LT(growthKiB, 100 * 1024);
}
