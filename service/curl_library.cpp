/*
 * Loads libcurl on the first call to Curl(), fills the CurlLibrary table from its symbols and runs
 * its global initialisation. A once flag makes the load, lookup and initialisation happen a single
 * time per process. Every later caller, on any thread, gets the same table or the same nullptr.
 */
#include "service/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// Casts the symbol's address to the type of the field it fills. It returns false when the library
// lacks the name, which makes the && chain in Load stop at the first missing symbol.
template <typename F> bool Resolve(void* library, const char* name, F& target)
{
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

const CurlLibrary* Load()
{
    // The soname of libcurl's ABI 4, which the headers describe.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static CurlLibrary api{};
    const bool all = Resolve(library, "curl_global_init", api.global_init)
                     && Resolve(library, "curl_easy_init", api.easy_init)
                     && Resolve(library, "curl_easy_cleanup", api.easy_cleanup)
                     && Resolve(library, "curl_easy_setopt", api.easy_setopt)
                     && Resolve(library, "curl_easy_getinfo", api.easy_getinfo)
                     && Resolve(library, "curl_easy_strerror", api.easy_strerror)
                     && Resolve(library, "curl_multi_init", api.multi_init)
                     && Resolve(library, "curl_multi_cleanup", api.multi_cleanup)
                     && Resolve(library, "curl_multi_add_handle", api.multi_add_handle)
                     && Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle)
                     && Resolve(library, "curl_multi_perform", api.multi_perform)
                     && Resolve(library, "curl_multi_poll", api.multi_poll)
                     && Resolve(library, "curl_multi_info_read", api.multi_info_read)
                     && Resolve(library, "curl_multi_strerror", api.multi_strerror)
                     && Resolve(library, "curl_slist_append", api.slist_append)
                     && Resolve(library, "curl_slist_free_all", api.slist_free_all);
    // Never unloaded: its TLS library keeps thread-exit handlers and global state.
    if (!all || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return nullptr;
    return &api;
}

} // namespace

const CurlLibrary* Curl()
{
    static std::once_flag once;
    static const CurlLibrary* api = nullptr;
    // A failed load is cached as nullptr too, so it is not tried again within the process.
    std::call_once(once, [] { api = Load(); });
    return api;
}
