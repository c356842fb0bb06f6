#include "platform/webkit/JavaScriptEngineOptions.h"

#include <glib.h>

namespace pelmo {

void SetJavaScriptEngineOptions() {
    g_setenv("JSC_useOMGJIT", "false", FALSE);
    // 256 MiB.
    g_setenv("JSC_forceRAMSize", "268435456", FALSE);
}

} // namespace pelmo
