#pragma once
// Whether libcurl has been loaded into this process (it is loaded with the first transfer).

#include <dlfcn.h>

inline bool CurlInProcess()
{
    void* library = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}
