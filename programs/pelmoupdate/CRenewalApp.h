#pragma once

#include "updater/UpdateCheck.h"

namespace pelmo {

// The updater's application: GTK, the main loop, the splash window and its
// dialog, run until the window closes.
class CRenewalApp {
public:
    explicit CRenewalApp(UpdateJob job) : m_job(std::move(job)) {}

    // The program's exit status.
    int Run(int argc, char** argv);

private:
    UpdateJob m_job;
};

} // namespace pelmo
