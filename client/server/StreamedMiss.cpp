#include "client/server/StreamedMiss.h"

namespace pelmo {

StreamedMiss::StreamedMiss(std::unique_ptr<StreamingFetches::Download> download,
                           std::shared_ptr<GrowingFile> growing, Header header, Answer answerStored)
    : m_download(std::move(download)), m_growing(std::move(growing)), m_header(std::move(header)),
      m_answerStored(std::move(answerStored)) {}

void StreamedMiss::Make(ServerResponse& response, int& keepAlive,
                        const std::function<void()>& sendReady) {
    response.bytes.clear();
    response.file.reset();
    response.fileLength = 0;
    response.growing.reset();
    m_growing->SetWriterHook([&] {
        if (!response.file) {
            std::optional<GrowingFile::Body> body = m_growing->Began();
            if (!body)
                return;
            m_header(body->length, response.bytes);
            response.fileLength = body->length;
            response.file = std::move(body->reader);
            response.growing = m_growing;
        }
        sendReady();
    });
    m_download->Run();
    m_growing->SetWriterHook(nullptr);
    if (!response.file)
        m_answerStored(response, keepAlive);
}

} // namespace pelmo
