// What the start of the program leaves for later.
#include "app_fixture.h"

#include <dlfcn.h>

namespace {

bool CurlInProcess()
{
    void* library = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}

} // namespace

using StartupWork = AppFixture;

TEST_F(StartupWork, TheNetworkLibraryWaitsForTheFirstTransfer)
{
    if (CurlInProcess())
        GTEST_SKIP() << "an earlier test of this process made a transfer";
    Start();
    EXPECT_FALSE(CurlInProcess());
}
