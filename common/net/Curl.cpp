/*
 * Guards curl_global_init with a once flag; concurrent callers wait until it has returned.
 */
#include "common/net/Curl.h"

#include <mutex>

namespace pelmo {

void InitialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace pelmo
