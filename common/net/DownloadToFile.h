#pragma once

#include <string>

namespace pelmo {

// Fetches url over HTTP(S) and stores the body at localPath. The body goes to
// a temporary file beside the target and replaces it only when the transfer
// ended without error (with exactly Content-Length bytes when the site sent
// one), so a reader never sees a partial file and a failed refresh keeps the
// older copy. Only a final status of 200 is stored; a 407 is retried once with
// empty proxy credentials. Two calls for the same local path never run at
// once. Returns true when the file was stored.
bool DownloadToFile(const std::string& url, const std::string& localPath);

} // namespace pelmo
