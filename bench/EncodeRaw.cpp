// Encodes raw 16-bit little-endian 22050 Hz PCM into an MP3 file through
// lame_enc.so and the client's binding, in 4096-byte capture buffers, as a
// recording does. Usage: bench_encode_raw INPUT.raw OUTPUT.mp3 [CHANNELS]

#include "client/audio/EncoderBinding.h"
#include "common/cmdline/CommandLine.h"
#include "common/messagebox/UnattendedMessageBox.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    const pelmo::ProgramInfo info{
        "bench_encode_raw",
        "Encode raw 16-bit little-endian 22050 Hz PCM into an MP3 file through lame_enc.so, "
        "in 4096-byte buffers as a recording does. CHANNELS is 1 (default) or 2.",
        {},
        false,
        {},
        {"INPUT.raw OUTPUT.mp3 [CHANNELS]", 2, 3}};
    pelmo::Settings settings;
    int exitCode = 0;
    auto line = pelmo::CommandLine::Parse(argc, argv, info, settings, exitCode);
    if (!line)
        return exitCode;
    const auto& operands = line->Arguments();
    int channels = 1;
    if (operands.size() > 2) {
        const std::string& text = operands[2];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channels);
        if (error != std::errc() || end != text.data() + text.size() || channels < 1 ||
            channels > 2)
            return line->UsageError("invalid CHANNELS '" + text + "': takes 1 or 2");
    }
    const std::string& input = operands[0];
    const std::string& output = operands[1];
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "bench_encode_raw: cannot read " << input << ": " << std::strerror(errno)
                  << "\n";
        return pelmo::kExitFailure;
    }
    std::string pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::cerr << "bench_encode_raw: cannot read " << input << "\n";
        return pelmo::kExitFailure;
    }

    pelmo::PcmFormat format;
    format.channels = static_cast<uint16_t>(channels);
    format.blockAlign = static_cast<uint16_t>(2 * channels);
    format.avgBytesPerSec = 22050u * format.blockAlign;
    size_t bufferCount = channels == 1 ? 5 : 6;

    pelmo::UnattendedMessageBox messages;
    pelmo::EncoderBinding binding(messages, "pelmo");
    if (!binding.BindEncoder() ||
        !binding.OpenEncoderStream(0, output, format, channels == 1 ? 0 : 1, bufferCount * 4096)) {
        std::cerr << "bench_encode_raw: cannot encode into " << output << "\n";
        return pelmo::kExitFailure;
    }
    for (size_t at = 0; at < pcm.size(); at += 4096)
        binding.FeedEncoder(0, pcm.data() + at, std::min<size_t>(4096, pcm.size() - at));
    binding.FinishEncoderStream(0);
    binding.UnbindEncoder();
    return 0;
}
