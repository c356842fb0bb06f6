#pragma once

#include <string>

namespace pelmo {

// The signature the content site publishes beside the client, fetched once
// (a few bytes, into the settings folder, removed with this object), so that
// a client already on the machine can be recognised as the published one
// without downloading it again.
class PublishedSignature {
public:
    PublishedSignature(const std::string& clientUrl, const std::string& folder);
    ~PublishedSignature();
    PublishedSignature(const PublishedSignature&) = delete;
    PublishedSignature& operator=(const PublishedSignature&) = delete;

    // True when the signature verifies with signingKey for the client at
    // clientPath, published as "pelmo" at version.
    bool Signs(const std::string& clientPath, const std::string& version,
               const std::string& signingKey);

private:
    std::string m_url;
    std::string m_path;
    bool m_fetched = false;
    bool m_present = false;
};

} // namespace pelmo
