// A query window with the real query job: sent to the fake service, stored, shown, and found again by its id.
#include "app/application.h"
#include "app/document.h"
#include "app/document_view.h"
#include "app/main_frame.h"
#include "app_fixture.h"
#include "core/database.h"
#include "support/router_reply.h"

#include <gtest/gtest.h>

#include <QMdiSubWindow>

#include <nlohmann/json.hpp>

TEST_F(AppFixture, AQueryWindowSendsStoresAndShowsItsAnswer)
{
    fake.SetReply("POST", "/api/v1/router", RouterCompletion("gen-road-1", "Ответ **модели**"));

    CVantorelApp& a = Start(false);
    QueryRequest request;
    request.text = QStringLiteral("Как устроен двигатель?");
    request.model = QStringLiteral("maker/alpha");
    request.modelName = QStringLiteral("Alpha");
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("<strong>модели</strong>")); }));
    ASSERT_TRUE(WaitFor([&] { return doc->Id() > 0; }));

    QueryRecord row;
    ASSERT_TRUE(getRecordById(a.Context().db, doc->Id(), row));
    EXPECT_EQ(row.response_id, "gen-road-1");
    ASSERT_EQ(fake.Requests().size(), 1u);

    // The stored query is the same window when asked for by its id, and nothing is sent again.
    EXPECT_EQ(a.OpenDocument(kDocQuery, doc->Id(), nullptr), doc);
    EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(AppFixture, AQueryWindowShowsAnErrorPageForABombOrATrailingNulAndStoresNothing)
{
    struct Case {
        const char* name;
        FakeReply reply;
        QString shown;
    };
    const std::string good = R"({"id":"gen-1","choices":[{"message":{"content":"ok"}}]})";
    const Case cases[] = {
        {"gzip bomb of 1 GiB",
         FakeReply::Bytes(FakeService::GzipOfZeros(1024), "application/json")
             .WithEncodedBody(FakeReply::Encoding::Gzip),
         QStringLiteral("Ответ сервиса больше 32 МБ после распаковки; он не принят")},
        {"NUL byte and garbage after a good answer", FakeReply::Json(good + std::string(1, '\0') + "garbage"),
         QStringLiteral("Response is not valid JSON")},
    };
    CVantorelApp& a = Start(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.SetReply("POST", "/api/v1/router", c.reply);
        QueryRequest request;
        request.text = QString::fromUtf8(c.name);
        request.model = QStringLiteral("maker/alpha");
        CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
        ASSERT_NE(doc, nullptr);
        DocumentView* view = a.ViewOf(doc);
        ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("Не удалось выполнить запрос")); }));
        EXPECT_TRUE(view->ShownPage().contains(c.shown));
        EXPECT_EQ(doc->Id(), 0);
    }
    SqliteStatement count(a.Context().db.handle(), "SELECT COUNT(*) FROM queries;");
    ASSERT_TRUE(count.ok());
    ASSERT_EQ(count.Step(), SQLITE_ROW);
    EXPECT_EQ(count.ColumnInt64(0), 0);
}

// A service that sends its answer a byte a second holds the query's transfer only while its window is open:
// closing the window ends the transfer at once, and the connection goes with it.
TEST_F(AppFixture, ClosingAQueryWindowEndsItsTricklingTransfer)
{
    fake.SetReply("POST", "/api/v1/router",
                  FakeReply::Json(std::string(600, ' ') + R"({"id":"gen-slow"})").WithTrickle(std::chrono::seconds(1)));
    CVantorelApp& a = Start(false);
    QueryRequest request;
    request.text = QStringLiteral("Медленный ответ");
    request.model = QStringLiteral("maker/alpha");
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return fake.TrickleState().bytesSent >= 2; }));

    auto* frame = dynamic_cast<CMainFrame*>(a.Host());
    ASSERT_NE(frame, nullptr);
    QMdiSubWindow* sub = frame->SubWindowOf(a.ViewOf(doc));
    ASSERT_NE(sub, nullptr);
    const std::size_t sentBeforeClose = fake.TrickleState().bytesSent;
    sub->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The service sees the client leave before it has sent a second byte more: within a second.
    ASSERT_TRUE(WaitFor([&] { return fake.TrickleState().clientsGone == 1; }, 10000));
    EXPECT_LE(fake.TrickleState().bytesSent, sentBeforeClose + 1);
    // Nothing was stored for the closed window.
    SqliteStatement count(a.Context().db.handle(), "SELECT COUNT(*) FROM queries;");
    ASSERT_TRUE(count.ok());
    ASSERT_EQ(count.Step(), SQLITE_ROW);
    EXPECT_EQ(count.ColumnInt64(0), 0);
}
