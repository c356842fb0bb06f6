#include "updater/PublishedSignature.h"

#include "common/net/DownloadToFile.h"
#include "common/signing/SignedStatement.h"

#include <unistd.h>

namespace pelmo {

namespace {

constexpr const char* kClientName = "pelmo";
// Raw or base64, with white space: far below this.
constexpr uint64_t kMaxSignatureSize = 4096;

} // namespace

PublishedSignature::PublishedSignature(const std::string& clientUrl, const std::string& folder)
    : m_url(clientUrl + ".sig"), m_path(folder + "/.pelmo.sig.published") {}

PublishedSignature::~PublishedSignature() {
    if (m_present)
        unlink(m_path.c_str());
}

bool PublishedSignature::Signs(const std::string& clientPath, const std::string& version,
                               const std::string& signingKey) {
    if (signingKey.empty() || version.empty())
        return false;
    if (!m_fetched) {
        m_fetched = true;
        DownloadLimits limits;
        limits.maxSize = kMaxSignatureSize;
        m_present = DownloadToFile(m_url, m_path, limits);
    }
    return m_present && IsFileSignedAs(clientPath, m_path, kClientName, version, signingKey);
}

} // namespace pelmo
