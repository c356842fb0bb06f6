#pragma once

#include "client/server/GenericServer.h"
#include "client/server/StreamingFetches.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelmo {

// The response to the first request for a missing file: the download runs
// on the request's own thread, its header goes out with the first bytes and
// the body as it is written. Whatever becomes of that request's peer, the
// download runs to its end for the requests that joined it.
class StreamedMiss : public ResponseWork {
public:
    // Appends the header of a body of length bytes.
    using Header = std::function<void(uint64_t length, std::string& bytes)>;
    // Answers from the stored file, or that there is none: the download
    // ended before a body of known length began.
    using Answer = std::function<void(ServerResponse& response, int& keepAlive)>;

    StreamedMiss(std::unique_ptr<StreamingFetches::Download> download,
                 std::shared_ptr<GrowingFile> growing, Header header, Answer answerStored);

    void Make(ServerResponse& response, int& keepAlive,
              const std::function<void()>& sendReady) override;

private:
    std::unique_ptr<StreamingFetches::Download> m_download;
    std::shared_ptr<GrowingFile> m_growing;
    Header m_header;
    Answer m_answerStored;
};

} // namespace pelmo
