// What the start of the program leaves for later.
#include "app_fixture.h"
#include "support/curl_in_process.h"

using StartupWork = AppFixture;

TEST_F(StartupWork, TheNetworkLibraryWaitsForTheFirstTransfer)
{
    if (CurlInProcess())
        GTEST_SKIP() << "an earlier test of this process made a transfer";
    Start();
    EXPECT_FALSE(CurlInProcess());
}
