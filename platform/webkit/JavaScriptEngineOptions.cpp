#include "platform/webkit/JavaScriptEngineOptions.h"

#include <glib.h>

namespace pelmo {

void SetJavaScriptEngineOptions() {
    g_setenv("JSC_useOMGJIT", "false", FALSE);
}

} // namespace pelmo
