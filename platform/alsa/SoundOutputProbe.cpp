/*
 * Looks for a sound server first, by connecting to its local socket, and opens ALSA's default PCM
 * only when none is found; both probes are closed at once, without playing anything.
 */
#include "platform/alsa/SoundOutputProbe.h"

#include "platform/alsa/AlsaDeviceList.h"

#include <alsa/asoundlib.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pelmo {

namespace {

bool UnixSocketAnswers(const std::string& path) {
    sockaddr_un address{};
    // One byte must stay free for the terminating zero, which the zeroed address supplies because
    // the copy below leaves it out.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // Connecting tells a live server from a socket file left behind, which refuses.
    const bool answers =
        connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(socketFd);
    return answers;
}

bool SoundServerAnswers() {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
        // A set variable decides alone: "unix:/tmp/p" tests /tmp/p, and a failure there doesn't
        // lead to the runtime folder's sockets.
        const std::string name = server;
        // Another form (a host name, a list) is taken on trust.
        return name.rfind("unix:", 0) != 0 || UnixSocketAnswers(name.substr(5));
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    const std::string folder = runtime;
    return UnixSocketAnswers(folder + "/pulse/native") || UnixSocketAnswers(folder + "/pipewire-0");
}

bool AlsaDefaultPlays() {
    SilenceAlsaErrors();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that a busy device fails at once instead of holding up the caller.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

} // namespace

bool SoundOutputReachable() {
    return SoundServerAnswers() || AlsaDefaultPlays();
}

} // namespace pelmo
