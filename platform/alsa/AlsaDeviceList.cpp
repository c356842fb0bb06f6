/*
 * Finds the PCMs that can be opened for a direction and turns wave device numbers into PCM names,
 * PCM names into control names and ALSA errors into wave results. Listing walks ALSA's name hints
 * and test-opens the candidates, with ALSA's and JACK's messages silenced first. The list is not
 * kept, so a number looked up later refers to the PCMs that open then.
 */
#include "platform/alsa/AlsaDeviceList.h"

#include <alsa/asoundlib.h>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace pelmo {

namespace {

// ALSA allocates hint strings with malloc, so they go back through free.
struct FreeString {
    void operator()(char* text) const { std::free(text); }
};
using HintString = std::unique_ptr<char, FreeString>;

HintString HintOf(void* hint, const char* id) {
    return HintString(snd_device_name_get_hint(hint, id));
}

bool ListedFor(const char* ioid, WaveDirection direction) {
    // A hint without an IOID serves both directions.
    if (!ioid)
        return true;
    const std::string io = ioid;
    return direction == WaveDirection::Capture ? io == "Input" : io == "Output";
}

bool CanOpen(const std::string& name, WaveDirection direction) {
    snd_pcm_t* pcm = nullptr;
    const snd_pcm_stream_t stream =
        direction == WaveDirection::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    // Non-blocking, so that a PCM in use fails at once instead of holding up the listing.
    if (snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void IgnoreJackMessage(const char*) {}

// Probing the "jack" PCM while no JACK server runs makes libjack print to
// standard error. The ALSA plugin uses the libjack loaded here, so its
// message functions are set once, before any probe; the library stays loaded.
void SilenceJackMessages() {
    void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!jack)
        return;
    using MessageFunction = void (*)(const char*);
    using Setter = void (*)(MessageFunction);
    // A function this libjack does not export is skipped.
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<Setter>(dlsym(jack, name)))
            set(&IgnoreJackMessage);
}

} // namespace

void SilenceAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&IgnoreAlsaError);
        SilenceJackMessages();
    });
}

std::vector<AlsaPcmInfo> ListAlsaPcms(WaveDirection direction) {
    SilenceAlsaErrors();
    std::vector<AlsaPcmInfo> pcms;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return pcms;
    for (void** hint = hints; *hint; ++hint) {
        HintString name = HintOf(*hint, "NAME");
        if (!name || std::string(name.get()) == "null")
            continue;
        HintString ioid = HintOf(*hint, "IOID");
        if (!ListedFor(ioid.get(), direction) || !CanOpen(name.get(), direction))
            continue;
        HintString description = HintOf(*hint, "DESC");
        std::string text = description ? description.get() : name.get();
        // Without a line break find gives npos and substr keeps the whole text.
        text = text.substr(0, text.find('\n'));
        pcms.push_back({name.get(), text});
    }
    snd_device_name_free_hint(hints);
    return pcms;
}

std::string AlsaPcmNameFor(WaveDirection direction, uint32_t deviceIndex) {
    if (deviceIndex == kDefaultWaveDevice)
        return "default";
    std::vector<AlsaPcmInfo> pcms = ListAlsaPcms(direction);
    return deviceIndex < pcms.size() ? pcms[deviceIndex].name : std::string();
}

std::string AlsaControlNameFor(const std::string& pcmName) {
    const size_t card = pcmName.find("CARD=");
    if (card == std::string::npos) {
        // "hw:1,0" and "plughw:1" name their card by number.
        const size_t colon = pcmName.find(':');
        // "hw:1,0" has its colon at 2 and its comma at 4, so one character is taken: "hw:1".
        // "plughw:1" has no comma; the huge length runs to the end and also gives "hw:1".
        if (colon != std::string::npos && colon + 1 < pcmName.size() &&
            std::isdigit(static_cast<unsigned char>(pcmName[colon + 1])))
            return "hw:" + pcmName.substr(colon + 1, pcmName.find(',', colon) - colon - 1);
        return pcmName.substr(0, colon);
    }
    const size_t start = card + 5;
    // "hw:CARD=PCH,DEV=0" gives start 8 and end 11, hence "hw:CARD=PCH".
    const size_t end = pcmName.find(',', start);
    return "hw:CARD=" + pcmName.substr(start, end == std::string::npos ? end : end - start);
}

WaveResult AlsaResult(int alsaError) {
    // -ENODEV becomes ENODEV; zero and positive values count as success.
    return alsaError < 0 ? static_cast<WaveResult>(-alsaError) : kWaveOk;
}

std::string AlsaErrorText(WaveResult code) {
    // snd_strerror takes the negative form, so the sign is put back.
    return snd_strerror(-static_cast<int>(code));
}

} // namespace pelmo
