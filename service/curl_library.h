#pragma once
// libcurl, loaded on first use. It brings some twenty libraries (TLS, LDAP, SSH, IDN) whose loading and
// relocation would otherwise add to every start of the program; transfers run on workers, so the first one loads
// it there.

#include <curl/curl.h>

struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* handle);
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
    const char* (*multi_strerror)(CURLMcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The loaded and globally initialised library, or nullptr when it cannot be loaded or set up. Thread-safe; the
// library stays loaded to the end of the process.
const CurlLibrary* Curl();
