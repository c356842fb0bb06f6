#pragma once

#include <curl/curl.h>
#include <memory>

namespace pelmo {

// libcurl's global set-up is not thread-safe when it is left to the first easy
// handle; every user of curl calls this first, and it runs once per process.
void InitialiseCurl();

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;

} // namespace pelmo
