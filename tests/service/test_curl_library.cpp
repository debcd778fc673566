/*
 * Checks that the HTTP library is loaded lazily. Creating and recreating a `ServiceSession` does
 * not load it, the first `PerformHttpRequest` does, and later requests keep using it. The test
 * skips itself when an earlier test in the same process has already made a transfer, because from
 * then on the library stays reported as present.
 */
#include "service/http_client.h"
#include "service/service_session.h"
#include "support/fake_service.h"
#include "support/curl_in_process.h"

#include <gtest/gtest.h>

TEST(CurlLibrary, ComesWithTheFirstTransferOnly)
{
    // All tests of one gtest binary share a process, so this result depends on the order in which
    // the tests run.
    if (CurlInProcess())
        GTEST_SKIP() << "an earlier test of this process made a transfer";
    FakeService fake;
    fake.SetReply("GET", "/ping", FakeReply::Text("pong"));
    ServiceSession session(fake.BaseUrl());
    ASSERT_TRUE(session.Recreate());
    EXPECT_FALSE(CurlInProcess()) << "a session alone must not load the library";

    HttpRequestSpec request;
    request.url = fake.BaseUrl() + "/ping";
    const HttpResponse first = PerformHttpRequest(request, {});
    // An empty error string is how a transfer reports success.
    EXPECT_EQ(first.result.error, "");
    EXPECT_EQ(first.result.status, 200);
    EXPECT_EQ(first.result.body, "pong");
    EXPECT_TRUE(CurlInProcess());

    const HttpResponse second = PerformHttpRequest(request, {}); // the loaded library serves the next ones
    EXPECT_EQ(second.result.body, "pong");
}
