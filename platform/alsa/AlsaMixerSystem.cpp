/*
 * Gives access to the capture volume and switches of a sound card and reports changes to them. A
 * mixer is opened by device number or control name, and a control's id is the index of its element
 * in m_elements. Reads and writes go straight to ALSA. For watching, a thread polls the mixer's
 * descriptors and posts a task to the main loop; there ALSA runs the element callbacks, which
 * collect the ids that are then reported. The two sides share a WatchState, which outlives the
 * mixer as long as a task or the thread holds it.
 */
#include "platform/alsa/AlsaMixerSystem.h"

#include "platform/alsa/AlsaDeviceList.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmo {

class AlsaInputMixer;

namespace {

// Mono elements are taken as one channel; others are asked about each channel ALSA knows, so the
// list follows ALSA's channel order.
std::vector<snd_mixer_selem_channel_id_t> CaptureChannels(snd_mixer_elem_t* elem) {
    std::vector<snd_mixer_selem_channel_id_t> channels;
    if (snd_mixer_selem_is_capture_mono(elem)) {
        channels.push_back(SND_MIXER_SCHN_MONO);
        return channels;
    }
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (snd_mixer_selem_has_capture_channel(elem, id))
            channels.push_back(id);
    }
    return channels;
}

// Sets every capture channel of the element, the last value standing for
// the channels beyond the list; true when every channel took its value.
template <typename Value, typename Setter>
bool SetEveryCaptureChannel(snd_mixer_elem_t* elem, const std::vector<Value>& values, Setter set) {
    // values must not be empty, as size() - 1 would wrap; the callers check this. Values {10, 20}
    // on four channels write 10, 20, 20, 20. A failed channel does not stop the rest.
    bool ok = true;
    const std::vector<snd_mixer_selem_channel_id_t> channels = CaptureChannels(elem);
    for (size_t i = 0; i < channels.size(); ++i)
        ok &= set(elem, channels[i], values[std::min(i, values.size() - 1)]) >= 0;
    return ok;
}

// What the poll thread and the main loop share; the mixer clears `owner`
// (on the main thread) before it goes.
struct WatchState {
    std::mutex mutex;
    std::condition_variable handled;
    // True from the posting of a task until the main loop has handled it; the thread does not poll
    // meanwhile.
    bool pending = false;
    bool quit = false;
    AlsaInputMixer* owner = nullptr;
};

} // namespace

class AlsaInputMixer final : public IInputMixer {
public:
    // Takes over the open mixer. ALSA keeps this as callback data, so the object must stay at its
    // address.
    AlsaInputMixer(IMainLoop& loop, snd_mixer_t* mixer) : m_loop(loop), m_mixer(mixer) {
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
             elem = snd_mixer_elem_next(elem)) {
            snd_mixer_elem_set_callback_private(elem, this);
            snd_mixer_elem_set_callback(elem, &AlsaInputMixer::OnElementEvent);
            m_elements.push_back(elem);
        }
    }

    ~AlsaInputMixer() override {
        // Both fields change under the lock: the thread then leaves, and a task still in the main
        // loop's queue finds no owner. The thread may be in either of its waits, so the condition
        // variable and the eventfd are both signalled.
        if (m_watch) {
            {
                std::lock_guard lock(m_watch->mutex);
                m_watch->quit = true;
                m_watch->owner = nullptr;
            }
            m_watch->handled.notify_all();
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
            // The join comes before the descriptors are closed, since the thread polls them.
            m_watcher.join();
            ::close(m_wakeFd);
        }
        snd_mixer_close(m_mixer);
    }

    std::optional<VolumeControl> RecordingVolume() override {
        for (size_t i = 0; i < m_elements.size(); ++i) {
            snd_mixer_elem_t* elem = m_elements[i];
            if (!snd_mixer_selem_has_capture_volume(elem))
                continue;
            long minimum = 0, maximum = 0;
            snd_mixer_selem_get_capture_volume_range(elem, &minimum, &maximum);
            VolumeControl control;
            control.id = static_cast<unsigned>(i);
            control.channels = static_cast<unsigned>(CaptureChannels(elem).size());
            control.minimum = minimum;
            control.maximum = maximum;
            // A range of 0 to 63 gives 63 steps.
            control.steps = static_cast<unsigned>(maximum - minimum);
            control.enabled = snd_mixer_selem_is_active(elem);
            return control;
        }
        return std::nullopt;
    }

    std::optional<std::vector<long>> ReadVolume(unsigned controlId) override {
        snd_mixer_elem_t* elem = Element(controlId);
        if (!elem || !snd_mixer_selem_has_capture_volume(elem))
            return std::nullopt;
        std::vector<long> values;
        for (snd_mixer_selem_channel_id_t ch : CaptureChannels(elem)) {
            long value = 0;
            // One unreadable channel drops the whole result, so a caller gets a value for each
            // channel or nothing.
            if (snd_mixer_selem_get_capture_volume(elem, ch, &value) < 0)
                return std::nullopt;
            values.push_back(value);
        }
        return values;
    }

    bool WriteVolume(unsigned controlId, const std::vector<long>& values) override {
        snd_mixer_elem_t* elem = Element(controlId);
        if (!elem || values.empty())
            return false;
        return SetEveryCaptureChannel(elem, values, &snd_mixer_selem_set_capture_volume);
    }

    std::vector<SwitchControl> RecordingSwitches() override {
        std::vector<SwitchControl> switches;
        for (size_t i = 0; i < m_elements.size(); ++i) {
            snd_mixer_elem_t* elem = m_elements[i];
            const unsigned id = static_cast<unsigned>(i);
            // An enum with three items is listed as {id, 3, 1}, a stereo switch as {id, 1, 2}.
            // WriteSwitch makes the same distinction.
            if (snd_mixer_selem_is_enum_capture(elem)) {
                const int items = snd_mixer_selem_get_enum_items(elem);
                if (items > 0)
                    switches.push_back({id, static_cast<unsigned>(items), 1});
            } else if (snd_mixer_selem_has_capture_switch(elem)) {
                switches.push_back({id, 1, static_cast<unsigned>(CaptureChannels(elem).size())});
            }
        }
        return switches;
    }

    bool WriteSwitch(unsigned controlId, const std::vector<bool>& values) override {
        snd_mixer_elem_t* elem = Element(controlId);
        if (!elem || values.empty())
            return false;
        if (snd_mixer_selem_is_enum_capture(elem)) {
            // The first true value picks the item: {false, true, true} selects item 1. With none
            // true nothing is written.
            unsigned item = 0;
            while (item < values.size() && !values[item])
                ++item;
            if (item == values.size())
                return false;
            return snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_MONO, item) >= 0;
        }
        return SetEveryCaptureChannel(elem, values, &snd_mixer_selem_set_capture_switch);
    }

    void WatchChanges(std::function<void(unsigned controlId)> changed) override {
        m_changed = std::move(changed);
        if (m_watch)
            return;
        const int count = snd_mixer_poll_descriptors_count(m_mixer);
        if (count <= 0)
            return;
        // Slot 0 is for the wake eventfd and ALSA's descriptors follow; with two of them there are
        // three slots.
        std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
        const int filled =
            snd_mixer_poll_descriptors(m_mixer, fds.data() + 1, static_cast<unsigned>(count));
        if (filled <= 0)
            return;
        fds.resize(static_cast<size_t>(filled) + 1);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0)
            return;
        fds[0] = {m_wakeFd, POLLIN, 0};
        m_watch = std::make_shared<WatchState>();
        m_watch->owner = this;
        // The thread gets the shared state and the loop, not this, so the mixer object is reached
        // only through owner.
        m_watcher = std::thread(
            [watch = m_watch, fds, loop = &m_loop]() mutable { Watch(*loop, watch, fds); });
    }

private:
    snd_mixer_elem_t* Element(unsigned id) const {
        return id < m_elements.size() ? m_elements[id] : nullptr;
    }

    static int OnElementEvent(snd_mixer_elem_t* elem, unsigned int mask) {
        auto* self = static_cast<AlsaInputMixer*>(snd_mixer_elem_get_callback_private(elem));
        // The remove mask has all bits set, the value bit too, so it is tested by equality first.
        if (!self || mask == SND_CTL_EVENT_MASK_REMOVE || !(mask & SND_CTL_EVENT_MASK_VALUE))
            return 0;
        for (size_t i = 0; i < self->m_elements.size(); ++i)
            if (self->m_elements[i] == elem)
                self->m_changedIds.push_back(static_cast<unsigned>(i));
        return 0;
    }

    // Main thread: lets ALSA read the events, then reports the changed controls.
    void HandleEvents() {
        m_changedIds.clear();
        // OnElementEvent runs inside this call and fills m_changedIds; the ids then move to a
        // local list, so the walk does not depend on the member.
        snd_mixer_handle_events(m_mixer);
        std::vector<unsigned> changed;
        changed.swap(m_changedIds);
        for (unsigned id : changed)
            if (m_changed)
                m_changed(id);
    }

    // The poll thread: waits for mixer events and hands each batch to the
    // main loop, then waits until it was handled before polling again.
    static void Watch(IMainLoop& loop, std::shared_ptr<WatchState> watch, std::vector<pollfd> fds) {
        for (;;) {
            for (pollfd& fd : fds)
                fd.revents = 0;
            ::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1);
            std::unique_lock lock(watch->mutex);
            if (watch->quit)
                return;
            // The lock is held across Post, so the task cannot clear pending before the wait below
            // begins.
            watch->pending = true;
            loop.Post([watch] {
                AlsaInputMixer* owner = nullptr;
                {
                    std::lock_guard lock(watch->mutex);
                    owner = watch->owner;
                }
                // Called without the lock; owner is still valid here because it is cleared on this
                // same main thread.
                if (owner)
                    owner->HandleEvents();
                std::lock_guard lock(watch->mutex);
                watch->pending = false;
                watch->handled.notify_all();
            });
            // Until the main loop has read the events, the descriptors stay readable and poll
            // would return at once, again and again.
            watch->handled.wait(lock, [&] { return !watch->pending || watch->quit; });
            if (watch->quit)
                return;
        }
    }

    IMainLoop& m_loop;
    snd_mixer_t* m_mixer;
    std::vector<snd_mixer_elem_t*> m_elements;
    std::vector<unsigned> m_changedIds;
    std::function<void(unsigned)> m_changed;
    // Null until WatchChanges has set up the watch; the destructor uses it to tell whether there
    // is a thread to stop.
    std::shared_ptr<WatchState> m_watch;
    std::thread m_watcher;
    int m_wakeFd = -1;
};

AlsaMixerSystem::AlsaMixerSystem(IMainLoop& loop) : m_loop(loop) {
    SilenceAlsaErrors();
}

bool AlsaMixerSystem::HasMixers() {
    return CaptureDeviceCount() > 0;
}

uint32_t AlsaMixerSystem::CaptureDeviceCount() {
    return static_cast<uint32_t>(ListAlsaPcms(WaveDirection::Capture).size());
}

std::unique_ptr<IInputMixer> AlsaMixerSystem::OpenMixer(uint32_t deviceIndex) {
    const std::string pcm = AlsaPcmNameFor(WaveDirection::Capture, deviceIndex);
    if (pcm.empty())
        return nullptr;
    return OpenMixerNamed(AlsaControlNameFor(pcm));
}

std::unique_ptr<IInputMixer> AlsaMixerSystem::OpenMixerNamed(const std::string& controlName) {
    SilenceAlsaErrors();
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0)
        return nullptr;
    // The load comes last, as it creates the elements that the AlsaInputMixer constructor walks. A
    // failure closes the mixer here; success hands it over.
    if (snd_mixer_attach(mixer, controlName.c_str()) < 0 ||
        snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    return std::make_unique<AlsaInputMixer>(m_loop, mixer);
}

} // namespace pelmo
