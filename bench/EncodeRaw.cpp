// Encodes raw 16-bit little-endian 22050 Hz PCM into an MP3 file through
// lame_enc.so and the client's binding, in 4096-byte capture buffers, as a
// recording does. Usage: bench_encode_raw INPUT.raw OUTPUT.mp3 [CHANNELS]

#include "client/audio/EncoderBinding.h"
#include "common/messagebox/UnattendedMessageBox.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bench_encode_raw INPUT.raw OUTPUT.mp3 [CHANNELS]\n";
        return 2;
    }
    int channels = argc > 3 ? std::stoi(argv[3]) : 1;
    std::ifstream in(argv[1], std::ios::binary);
    std::string pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }

    pelmo::PcmFormat format;
    format.channels = static_cast<uint16_t>(channels);
    format.blockAlign = static_cast<uint16_t>(2 * channels);
    format.avgBytesPerSec = 22050u * format.blockAlign;
    size_t bufferCount = channels == 1 ? 5 : 6;

    pelmo::UnattendedMessageBox messages;
    pelmo::EncoderBinding binding(messages, "pelmo");
    if (!binding.BindEncoder() ||
        !binding.OpenEncoderStream(0, argv[2], format, channels == 1 ? 0 : 1, bufferCount * 4096))
        return 1;
    for (size_t at = 0; at < pcm.size(); at += 4096)
        binding.FeedEncoder(0, pcm.data() + at, std::min<size_t>(4096, pcm.size() - at));
    binding.FinishEncoderStream(0);
    binding.UnbindEncoder();
    return 0;
}
