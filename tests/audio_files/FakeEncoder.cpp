// A stand-in lame_enc.so for the binding's tests. Each build leaves out or
// breaks one thing (FAKE_* definitions); every call is logged, and the log and
// the last configuration record are reachable through the fake* functions.
//
// Encoded "MP3" bytes: per encode call the sample count (4 bytes), then "END!"
// from the flush, so a file shows the calls it went through.

#include "encoder/BladeEnc.h"

#include <cstring>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr BeStream kStream = 77;

struct FakeState {
    std::string log;
    BeConfig lastConfig{};
    uint32_t chunkSamples = 1152;
    BeResult encodeResult = 0;
};

FakeState& State() {
    static FakeState state;
    return state;
}

void Log(const std::string& line) {
    State().log += line + "\n";
}

} // namespace

FAKE_EXPORT const char* fakeLog() {
    return State().log.c_str();
}
FAKE_EXPORT void fakeClearLog() {
    State().log.clear();
}
FAKE_EXPORT const BeConfig* fakeLastConfig() {
    return &State().lastConfig;
}
FAKE_EXPORT void fakeSetChunkSamples(uint32_t samples) {
    State().chunkSamples = samples;
}
FAKE_EXPORT void fakeFailEncodeWith(BeResult result) {
    State().encodeResult = result;
}

FAKE_EXPORT BeResult beInitStream(const BeConfig* config, uint32_t* chunkSamples,
                                  uint32_t* mp3BufferSize, BeStream* stream) {
    State().lastConfig = *config;
    Log("init");
#ifdef FAKE_INIT_FAILS
    return FAKE_INIT_FAILS;
#endif
    *chunkSamples = State().chunkSamples;
    *mp3BufferSize = 64;
    *stream = kStream;
    return 0;
}

FAKE_EXPORT BeResult beEncodeChunk(BeStream stream, uint32_t sampleCount, const int16_t*,
                                   uint8_t* mp3Buffer, uint32_t* mp3Bytes) {
    Log("encode " + std::to_string(stream) + " " + std::to_string(sampleCount));
    if (State().encodeResult)
        return State().encodeResult;
    std::memcpy(mp3Buffer, &sampleCount, 4);
    *mp3Bytes = 4;
    return 0;
}

FAKE_EXPORT BeResult beDeinitStream(BeStream stream, uint8_t* mp3Buffer, uint32_t* mp3Bytes) {
    Log("deinit " + std::to_string(stream));
#ifdef FAKE_DEINIT_FAILS
    return FAKE_DEINIT_FAILS;
#endif
    std::memcpy(mp3Buffer, "END!", 4);
    *mp3Bytes = 4;
    return 0;
}

FAKE_EXPORT BeResult beCloseStream(BeStream stream) {
    Log("close " + std::to_string(stream));
    return 0;
}

FAKE_EXPORT BeResult beVersion(BeVersionInfo*) {
    return 0;
}

#ifndef FAKE_NO_VBR_HEADER
FAKE_EXPORT BeResult beWriteVBRHeader(const char* fileName) {
    Log(std::string("vbrheader ") + fileName);
    return 0;
}
#endif

#ifndef FAKE_NO_INFO_TAG
FAKE_EXPORT BeResult beWriteInfoTag(BeStream stream, const char* fileName) {
    Log("infotag " + std::to_string(stream) + " " + fileName);
    return 0;
}
#endif
