#pragma once

namespace pelmo {

// Whether anything can play sound now: a live PulseAudio or PipeWire server
// of the session (PULSE_SERVER, else the sockets in XDG_RUNTIME_DIR), or an
// ALSA "default" PCM that opens for playback. Quiet: ALSA's errors are
// silenced. Where nothing plays, an audio output asked for anyway only
// fails, and its libraries say so on standard error.
bool SoundOutputReachable();

} // namespace pelmo
