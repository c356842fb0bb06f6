#include "client/audio/WavFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class NullMessageBox final : public pelmo::IMessageBox {
public:
    void Show(const std::string&, const std::string&) override {}
};

// The input name is fixed: work in a folder of our own.
bool EnterScratchFolder() {
    char folder[] = "/tmp/pelmo-wavfuzz-XXXXXX";
    return mkdtemp(folder) && chdir(folder) == 0;
}

} // namespace

// Any bytes as "test.wav": opening and reading it to the end must stay safe.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = EnterScratchFolder();
    if (!ready)
        std::abort();
    std::FILE* file = std::fopen(pelmo::WavFiles::kInputFileName, "wb");
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    NullMessageBox messages;
    pelmo::WavFiles wav(messages, "pelmo");
    pelmo::PcmFormat format;
    if (wav.OpenWavInput(format)) {
        char buffer[4096];
        while (wav.ReadWavData(buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}
