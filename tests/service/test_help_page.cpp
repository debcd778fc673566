#include "service/help_download.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "support/fake_service.h"
#include "render/help_page.h"
#include "service/service_session.h"

#include "support/read_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

// Unix seconds. The stored setting is compared through UnixSecondsToFileTime, so expectations
// convert this value rather than using it directly.
constexpr std::int64_t kPublished = 1'700'000'000; // seconds since 1970
constexpr char kHelpPath[] = "/ai/help.html";

class HelpPageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs, so no test reaches HelpPage
        // without a folder, a running fake and a recreated session.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(fake_.IsRunning());
        dataFolder_ = dir_.path() + "/data/";
        ASSERT_TRUE(QDir().mkpath(dataFolder_));
        session_.SetTimeouts(5000, 5000);
        // Recreate must succeed after the timeouts are set, because every download test goes
        // through this session.
        ASSERT_TRUE(session_.Recreate());
    }

    QString HelpFile() const { return dataFolder_ + "help.html"; }

    // The ASSERTs here return only from this helper, so a failed write still lets the test body
    // run on and fail on its own checks.
    void WriteLocal(const QByteArray& bytes)
    {
        QFile file(HelpFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Comparing the byte count proves the whole page reached disk, not just part of it.
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray ReadLocal() const { return ReadFile(HelpFile()); }

    // The service's page with its date, for both HEAD and GET.
    void Publish(const std::string& body, std::int64_t when = kPublished)
    {
        fake_.SetReply("GET", kHelpPath, FakeReply::Html(body).WithLastModified(when));
    }

    std::string ImagePrefix() const { return fake_.BaseUrl() + "/img/"; }

    // Only GETs are counted, so date checks made with HEAD never show up as downloads. Each bool
    // adds 0 or 1.
    std::size_t Downloads() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : fake_.RequestsTo(kHelpPath))
            n += r.method == "GET";
        return n;
    }

    QTemporaryDir dir_;
    QString dataFolder_;
    FakeService fake_;
    // This initializer reads fake_, which works only because fake_ is declared above session_ and
    // so is constructed first.
    ServiceSession session_{fake_.BaseUrl()};
    SettingsTree settings_;
};

} // namespace

// With downloading off, a missing file gives the open-failure text and an empty file gives an
// empty string. Only links that begin with the service's /img/ prefix are rewritten. A link to
// another service path or to another host stays as written. The final check proves that no request
// was made.
TEST_F(HelpPageFixture, LocalPage)
{
    EXPECT_EQ(HelpPage(false, dataFolder_, &settings_, &session_), QStringLiteral("Не удалось открыть файл"));

    WriteLocal({});
    EXPECT_EQ(HelpPage(false, dataFolder_, &settings_, &session_), QString());

    const std::string page = "<p>Справка\r\n<img src=\"" + ImagePrefix() + "a.png\"><img src=\"" + ImagePrefix()
                             + "b/c.png\"><a href=\"" + fake_.BaseUrl()
                             + "/ai/other.html\">x</a>"
                               "<img src=\"https://elsewhere.example/img/d.png\"></p>";
    WriteLocal(QByteArray::fromStdString(page));
    EXPECT_EQ(HelpPage(false, dataFolder_, &settings_, &session_),
              QStringLiteral("<p>Справка\r\n<img src=\"https://appassets/img/a.png\">"
                             "<img src=\"https://appassets/img/b/c.png\"><a href=\"")
                  + QString::fromStdString(fake_.BaseUrl())
                  + QStringLiteral("/ai/other.html\">x</a><img src=\"https://elsewhere.example/img/d.png\"></p>"));
    EXPECT_EQ(fake_.RequestCount(), 0u);
}

// Settings start empty, so the stored date is 0 and any dated page counts as newer. The file keeps
// the raw bytes while the returned HTML has its links rewritten.
TEST_F(HelpPageFixture, FirstDownloadSavesPageAndDate)
{
    WriteLocal("old page");
    const std::string page = "<html>Новая справка <img src=\"" + ImagePrefix() + "x.png\"></html>";
    Publish(page);

    const QString html = HelpPage(true, dataFolder_, &settings_, &session_);
    EXPECT_EQ(html, QStringLiteral("<html>Новая справка <img src=\"https://appassets/img/x.png\"></html>"));
    EXPECT_EQ(ReadLocal(), QByteArray::fromStdString(page));
    EXPECT_EQ(settings_.Int(pos::kHelpDownloadedAt), UnixSecondsToFileTime(kPublished));
    // The local page shows the new copy too.
    EXPECT_EQ(HelpPage(false, dataFolder_, &settings_, &session_), html);
}

TEST_F(HelpPageFixture, NotModifiedDownloadsNothing)
{
    WriteLocal("kept");
    Publish("newer?");
    // Both a stored date equal to the page's and one a minute later block the GET. Each call
    // returns an empty string and leaves the date unchanged.
    for (std::int64_t stored : {UnixSecondsToFileTime(kPublished), UnixSecondsToFileTime(kPublished + 60)}) {
        settings_.SetInt(pos::kHelpDownloadedAt, stored);
        EXPECT_EQ(HelpPage(true, dataFolder_, &settings_, &session_), QString());
        EXPECT_EQ(settings_.Int(pos::kHelpDownloadedAt), stored);
    }
    EXPECT_EQ(Downloads(), 0u);
    EXPECT_EQ(ReadLocal(), QByteArray("kept"));

    // A later date downloads again.
    Publish("newer", kPublished + 3600);
    EXPECT_EQ(HelpPage(true, dataFolder_, &settings_, &session_), QStringLiteral("newer"));
    EXPECT_EQ(settings_.Int(pos::kHelpDownloadedAt), UnixSecondsToFileTime(kPublished + 3600));
}

// The HEAD succeeds with a date but the GET answers 404. Exactly one GET is made, yet neither the
// old file nor the stored 42 is touched.
TEST_F(HelpPageFixture, FailedDownloadKeepsTheOldCopyAndDate)
{
    WriteLocal("old page");
    settings_.SetInt(pos::kHelpDownloadedAt, 42);
    fake_.SetReply("HEAD", kHelpPath, FakeReply::Html("").WithLastModified(kPublished));
    fake_.SetReply("GET", kHelpPath, FakeReply::Html("<h1>404 Not Found</h1>", 404));

    EXPECT_EQ(HelpPage(true, dataFolder_, &settings_, &session_), QString());
    EXPECT_EQ(Downloads(), 1u);
    EXPECT_EQ(ReadLocal(), QByteArray("old page"));
    EXPECT_EQ(settings_.Int(pos::kHelpDownloadedAt), 42);
}

// The folder does not exist, so the page cannot be saved. The date stays at its default 0, which
// shows it is written only after the file.
TEST_F(HelpPageFixture, UnwritableFileKeepsTheDate)
{
    Publish("page");
    const QString missing = dir_.path() + "/no/such/folder/";
    EXPECT_EQ(HelpPage(true, missing, &settings_, &session_), QString());
    EXPECT_EQ(settings_.Int(pos::kHelpDownloadedAt), 0);
    EXPECT_FALSE(QFile::exists(missing + "help.html"));
}

// A reply without Last-Modified never leads to a GET, whether or not settings are given.
TEST_F(HelpPageFixture, WithoutDateNeverDownloads)
{
    WriteLocal("kept");
    fake_.SetReply("GET", kHelpPath, FakeReply::Html("no date"));
    EXPECT_EQ(HelpPage(true, dataFolder_, &settings_, &session_), QString());
    EXPECT_EQ(HelpPage(true, dataFolder_, nullptr, &session_), QString());
    EXPECT_EQ(Downloads(), 0u);
    EXPECT_EQ(ReadLocal(), QByteArray("kept"));
}

// With no settings to hold a date, every dated page counts as new: two calls make two GETs.
TEST_F(HelpPageFixture, WithoutSettingsDownloadsWheneverDated)
{
    Publish("page one");
    EXPECT_EQ(HelpPage(true, dataFolder_, nullptr, &session_), QStringLiteral("page one"));
    EXPECT_EQ(HelpPage(true, dataFolder_, nullptr, &session_), QStringLiteral("page one"));
    EXPECT_EQ(Downloads(), 2u);
}

// A null session returns an empty string and leaves the local file as it was.
TEST_F(HelpPageFixture, WithoutSessionNothingHappens)
{
    WriteLocal("kept");
    EXPECT_EQ(HelpPage(true, dataFolder_, &settings_, nullptr), QString());
    EXPECT_EQ(ReadLocal(), QByteArray("kept"));
}

// HelpImagePrefix appends /img/ to the base URL. Every occurrence of the prefix is replaced, a
// bare prefix at the end included. An empty prefix changes nothing, and empty text stays empty.
TEST(HelpImageLinks, Rewrite)
{
    EXPECT_EQ(HelpImagePrefix("https://host.example"), QStringLiteral("https://host.example/img/"));
    EXPECT_EQ(
        RewriteHelpImageLinks(QStringLiteral("a https://h/img/x.png https://h/img/"), QStringLiteral("https://h/img/")),
        QStringLiteral("a https://appassets/img/x.png https://appassets/img/"));
    EXPECT_EQ(RewriteHelpImageLinks(QStringLiteral("https://h/img/x"), QString()), QStringLiteral("https://h/img/x"));
    EXPECT_EQ(RewriteHelpImageLinks(QString(), QStringLiteral("https://h/img/")), QString());
}
