/*
 * Runs EncoderBinding against small fake encoder libraries and checks what it did from three
 * sides: the fake's call log, the bytes in the output file and the message boxes shown. A test
 * binds the library, opens a slot, feeds PCM that the binding stages and encodes in chunks, then
 * finishes the slot or unbinds. FakeLibrary opens the same shared object a second time, so the
 * test and the binding share one log and one set of switches. Settings that act on the opening of
 * a stream, such as the chunk size, must be made before the slot is opened.
 */
#include "client/audio/EncoderBinding.h"

#include "tests/support/RecordingMessageBox.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/TempDir.h"

#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace pelmo;

namespace {

// The build passes this folder in as a macro; it has one subfolder per variant, each with its own
// lame_enc.so.
const std::string kFakes = FAKE_ENCODERS_DIR;

PcmFormat Mono() {
    return PcmFormat{};
}

// Two channels of 2 bytes make a 4-byte block, and 22050 blocks a second make 88200 bytes. The
// remaining fields keep the defaults that Mono() uses.
PcmFormat Stereo() {
    PcmFormat format;
    format.channels = 2;
    format.blockAlign = 4;
    format.avgBytesPerSec = 88200;
    return format;
}

// The test's own handle on a fake library: the same instance the binding
// loads, kept alive so its log survives UnbindEncoder.
class FakeLibrary {
public:
    // dlopen counts references per loaded object, so opening the path the binding also opens gives
    // the same instance with the same static state. The handle is null when loading fails; check
    // Loaded() where that matters.
    explicit FakeLibrary(const std::string& variant)
        : m_folder(kFakes + "/" + variant),
          m_handle(dlopen((m_folder + "/lame_enc.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~FakeLibrary() {
        if (m_handle)
            dlclose(m_handle);
    }
    // A copy would call dlclose a second time on the one reference held.
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

    const std::string& Folder() const { return m_folder; }
    bool Loaded() const { return m_handle != nullptr; }

    std::string Log() const { return Call<const char* (*)()>("fakeLog")(); }
    void ClearLog() const { Call<void (*)()>("fakeClearLog")(); }
    // Returned by value, so a later stream opening cannot change a record the test already holds.
    BeConfig LastConfig() const { return *Call<const BeConfig* (*)()>("fakeLastConfig")(); }
    void SetChunkSamples(uint32_t samples) const {
        Call<void (*)(uint32_t)>("fakeSetChunkSamples")(samples);
    }
    void FailEncodeWith(BeResult result) const {
        Call<void (*)(BeResult)>("fakeFailEncodeWith")(result);
    }

private:
    // `Function` must match the exported function's real signature, since nothing checks the cast.
    // The handle must be loaded and the name exported, because the result is called at once.
    template <typename Function> Function Call(const char* name) const {
        return reinterpret_cast<Function>(dlsym(m_handle, name));
    }

    // Must stay declared before m_handle, whose initializer builds the library path from it.
    std::string m_folder;
    void* m_handle;
};

class EncoderBindingTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return ReadWholeFile(m_dir.Path() / name); }

    // Opens slot 0 on "test.mp3" through the named fake, staging 20480 bytes.
    void OpenThrough(EncoderBinding& binding) {
        // A failed ASSERT here only returns from this helper; the calling test runs on.
        ASSERT_TRUE(binding.BindEncoder());
        ASSERT_TRUE(binding.OpenEncoderStream(0, "test.mp3", Mono(), 0, 20480));
    }

    ScopedWorkingFolder m_dir;
    RecordingMessageBox m_messages;
};

// Copies the value in the machine's own byte order, as the fake does when it writes a sample
// count, so the two agree.
std::string Le32(uint32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

} // namespace

TEST_F(EncoderBindingTest, FinishingWritesTheFlushThenClosesThenTagsTheClosedFile) {
    FakeLibrary fake("complete");
    ASSERT_TRUE(fake.Loaded());
    WriteWholeFile(m_dir.Path() / "test.mp3", std::string(50000, 'x'));
    EncoderBinding binding(m_messages, "pelmo", fake.Folder());
    OpenThrough(binding);
    std::string pcm(4096, '\1');
    // 4096 bytes are 2048 samples: one chunk of 1152 is encoded now and 896 samples stay staged
    // until the stream is finished.
    binding.FeedEncoder(0, pcm.data(), pcm.size());
    binding.FinishEncoderStream(0);
    EXPECT_FALSE(binding.HasEncoderOutput(0));

    // The partial chunk left over (896 samples) is encoded before the flush.
    EXPECT_EQ(fake.Log(), "init\nencode 77 1152\nencode 77 896\ndeinit 77\nclose 77\n"
                          "infotag 77 test.mp3\n");
    // The old file is gone; the new one holds exactly the library's output.
    EXPECT_EQ(File("test.mp3"), Le32(1152) + Le32(896) + "END!");
    EXPECT_TRUE(m_messages.Texts().empty());
    // The log and file were checked before this, but `fake` would keep the log readable afterwards
    // too.
    binding.UnbindEncoder();
    EXPECT_FALSE(binding.IsEncoderBound());
}

TEST_F(EncoderBindingTest, ConfigurationRecordIsTheDesignedOne) {
    FakeLibrary fake("complete");
    // Offset and value of every non-zero field; all other bytes are zero.
    auto expected = [](uint32_t mode) {
        // 331 is the size of the whole record, which also appears as the value at offset 8. Each
        // replacement swaps 4 bytes for 4, so the length stays the same.
        std::string record(331, '\0');
        std::pair<size_t, uint32_t> fields[] = {{0, 256},   {4, 1},   {8, 331}, {12, 22050},
                                                {20, mode}, {24, 64}, {32, 4},  {36, 1},
                                                {60, 1},    {64, 1},  {84, 1}};
        for (auto [offset, value] : fields)
            record.replace(offset, 4, Le32(value));
        return record;
    };
    struct Case {
        PcmFormat format;
        int channelMode;
        // The value expected at offset 20. Stereo input with channel mode 2 is encoded with the
        // same mode, 3, as mono input.
        uint32_t mode;
    } cases[] = {{Mono(), 0, 3}, {Stereo(), 1, 1}, {Stereo(), 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channelMode);
        EncoderBinding binding(m_messages, "pelmo", fake.Folder());
        ASSERT_TRUE(binding.BindEncoder());
        ASSERT_TRUE(binding.OpenEncoderStream(1, "test.mp3", c.format, c.channelMode, 24576));
        BeConfig config = fake.LastConfig();
        // Comparing raw bytes also catches a stray value in a field the table doesn't list, and a
        // record of another size.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&config), sizeof config),
                  expected(c.mode));
    }
}

// A chunk is encoded only while strictly more than one chunk is staged, so a buffer of exactly one
// chunk waits. That leaves a tail for the finish to encode. For example, 4096 bytes twice with K =
// 2304: the first feed leaves 1792, the second brings 5888, and two more calls leave 1280.
TEST_F(EncoderBindingTest, StagingEncodesOnlyWhileMoreThanAChunkIsHeld) {
    FakeLibrary fake("complete");
    struct Case {
        uint32_t chunkSamples;
        std::vector<size_t> feeds;
        int encodeCalls;
        size_t staged;
    } cases[] = {
        // K = 2304 bytes: one call for the first 4096-byte buffer, two for the next.
        {1152, {4096}, 1, 1792},
        {1152, {4096, 4096}, 3, 1280},
        {1152, {2304}, 0, 2304},
        {1152, {2304, 1}, 1, 1},
        // K = 1152 bytes, the chunk of lame_enc.so at 22050 Hz mono.
        {576, {4096}, 3, 640},
        {576, {1152}, 0, 1152},
        {576, {1152, 1152}, 1, 1152},
        {576, {100, 100, 1000}, 1, 48},
        // What does not fit into the staging buffer is dropped.
        {576, {30000}, 17, 896},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chunkSamples << " samples, " << c.feeds.size()
                                          << " feeds of " << c.feeds[0]);
        // beInitStream hands this value to the binding, so it has to be set before OpenThrough. It
        // stays in force in the fake until the next case replaces it.
        fake.SetChunkSamples(c.chunkSamples);
        EncoderBinding binding(m_messages, "pelmo", fake.Folder());
        OpenThrough(binding);
        EXPECT_EQ(binding.ChunkBytes(), c.chunkSamples * 2u);
        // Drops the "init" line, so that the log holds nothing but encode calls when its length is
        // checked below.
        fake.ClearLog();
        for (size_t n : c.feeds) {
            // The 30000-byte feed meets a staging buffer of 20480 bytes: 9520 are dropped, 17
            // chunks of 1152 use up 19584, and 896 stay.
            std::string pcm(n, '\2');
            binding.FeedEncoder(0, pcm.data(), pcm.size());
        }
        std::string log = fake.Log();
        std::string call = "encode 77 " + std::to_string(c.chunkSamples) + "\n";
        int calls = 0;
        for (size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1))
            ++calls;
        EXPECT_EQ(calls, c.encodeCalls);
        EXPECT_EQ(log.size(), call.size() * static_cast<size_t>(calls)); // nothing else
        EXPECT_EQ(binding.StagedBytes(0), c.staged);
        fake.ClearLog();
        binding.FinishEncoderStream(0);
        // The staged tail (whole samples of it) is encoded before the flush.
        size_t tailSamples = c.staged / 2;
        std::string finish =
            tailSamples > 0 ? "encode 77 " + std::to_string(tailSamples) + "\n" : "";
        // The 6 extra characters are the length of "deinit".
        EXPECT_EQ(fake.Log().substr(0, finish.size() + 6), finish + "deinit");
        // Each encode call writes 4 bytes and the flush writes 4 more. One chunk plus a tail
        // therefore gives a file of 12 bytes.
        EXPECT_EQ(File("test.mp3").size(),
                  4u * static_cast<size_t>(c.encodeCalls + (tailSamples > 0)) + 4u);
    }
}

TEST_F(EncoderBindingTest, ALibraryWithoutInfoTagIsCompletedWithTheVbrHeader) {
    FakeLibrary fake("no_info_tag");
    EncoderBinding binding(m_messages, "pelmo", fake.Folder());
    OpenThrough(binding);
    binding.FinishEncoderStream(0);
    // The fallback gets only the file name, not the stream, and comes after the stream is closed.
    // Nothing was fed, so no encode call precedes the flush.
    EXPECT_EQ(fake.Log(), "init\ndeinit 77\nclose 77\nvbrheader test.mp3\n");
    EXPECT_TRUE(m_messages.Texts().empty());
}

// The VBR header function is required for binding, whereas the test above shows that a library
// without the info tag function is accepted.
TEST_F(EncoderBindingTest, MissingOrIncompleteLibrariesAreRefused) {
    struct Case {
        std::string folder;
        std::string message;
    } cases[] = {
        {m_dir.Path().string(), "Error loading lame_enc.DLL"},
        {kFakes + "/no_vbr_header", "Unable to get LAME interfaces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_messages.Clear();
        EncoderBinding binding(m_messages, "pelmo", c.folder);
        EXPECT_FALSE(binding.BindEncoder());
        EXPECT_FALSE(binding.IsEncoderBound());
        EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(binding.OpenEncoderStream(0, "test.mp3", Mono(), 0, 20480));
        // Opening a slot on an unbound encoder has to fail before it creates a file.
        EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "test.mp3"));
    }
    std::string refused = kFakes + "/no_vbr_header/lame_enc.so";
    // RTLD_NOLOAD finds a library only if it is already in memory, so null shows that the refused
    // one was unloaded.
    EXPECT_EQ(dlopen(refused.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr); // released again
}

// No FakeLibrary is used here: its own reference would keep the library in memory and hide a
// missing release.
TEST_F(EncoderBindingTest, EachCaptureLoadsAndReleasesTheLibrary) {
    std::string path = kFakes + "/complete/lame_enc.so";
    EncoderBinding binding(m_messages, "pelmo", kFakes + "/complete");
    for (int capture = 0; capture < 2; ++capture) {
        binding.ResetEncoderSlots();
        OpenThrough(binding);
        EXPECT_TRUE(binding.BindEncoder()); // bound already: no second load
        void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(loaded, nullptr);
        // A successful RTLD_NOLOAD lookup also adds a reference. Without this dlclose the library
        // would still be loaded at the check after UnbindEncoder.
        if (loaded)
            dlclose(loaded);
        binding.FinishEncoderStream(0);
        binding.UnbindEncoder();
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(EncoderBindingTest, ABusySlotKeepsItsStream) {
    FakeLibrary fake("complete");
    EncoderBinding binding(m_messages, "pelmo", fake.Folder());
    OpenThrough(binding);
    // Opening a slot in use reports success but starts no stream and creates no file; the first
    // stream stays as it was.
    EXPECT_TRUE(binding.OpenEncoderStream(0, "other.mp3", Mono(), 0, 20480));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "other.mp3"));
    EXPECT_EQ(fake.Log(), "init\n");
    EXPECT_FALSE(binding.HasEncoderOutput(1));
}

TEST_F(EncoderBindingTest, AFailedChunkClosesTheStreamAndTheCaptureGoesOn) {
    FakeLibrary fake("complete");
    fake.FailEncodeWith(7);
    EncoderBinding binding(m_messages, "pelmo", fake.Folder());
    OpenThrough(binding);
    std::string pcm(4096, '\3');
    binding.FeedEncoder(0, pcm.data(), pcm.size());
    // The error message must appear once only, and the log must show a single encode call,
    // although two buffers were fed.
    binding.FeedEncoder(0, pcm.data(), pcm.size()); // no longer encoded
    EXPECT_EQ(m_messages.Texts(),
              std::vector<std::string>{"m_ForMp3_Proc_hEncodeChunk() failed (7)"});
    // The slot still counts as having output after the error, until FinishEncoderStream closes the
    // file. No flush and no tag follow.
    EXPECT_TRUE(binding.HasEncoderOutput(0));
    binding.FinishEncoderStream(0); // only closes the file
    EXPECT_FALSE(binding.HasEncoderOutput(0));
    EXPECT_EQ(fake.Log(), "init\nencode 77 1152\nclose 77\n");
    EXPECT_EQ(File("test.mp3"), "");
}

TEST_F(EncoderBindingTest, StreamAndFileFailuresAreReportedAndCleanedUp) {
    {
        FakeLibrary fake("init_fails");
        EncoderBinding binding(m_messages, "pelmo", fake.Folder());
        ASSERT_TRUE(binding.BindEncoder());
        EXPECT_FALSE(binding.OpenEncoderStream(0, "test.mp3", Mono(), 0, 20480));
        // The stream is opened before the file, so a refused stream leaves no empty file behind.
        EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "test.mp3"));
        EXPECT_EQ(m_messages.Texts(),
                  std::vector<std::string>{"Error opening encoding stream (42)"});
    }
    m_messages.Clear();
    {
        // The stream that cannot get its file is ended, not left open.
        FakeLibrary fake("complete");
        EncoderBinding binding(m_messages, "pelmo", fake.Folder());
        ASSERT_TRUE(binding.BindEncoder());
        EXPECT_FALSE(binding.OpenEncoderStream(0, "no-folder/test.mp3", Mono(), 0, 20480));
        EXPECT_EQ(m_messages.Texts(),
                  std::vector<std::string>{"Error creating file no-folder/test.mp3"});
        // The stream had no output, so it is closed without a flush.
        EXPECT_EQ(fake.Log(), "init\nclose 77\n");
        EXPECT_FALSE(binding.HasEncoderOutput(0));
    }
    m_messages.Clear();
    {
        // A failed flush still closes stream and file; no tag is written.
        FakeLibrary fake("deinit_fails");
        EncoderBinding binding(m_messages, "pelmo", fake.Folder());
        OpenThrough(binding);
        binding.FinishEncoderStream(0);
        EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{"beExitStream failed (9)"});
        EXPECT_EQ(fake.Log(), "init\ndeinit 77\nclose 77\n");
        EXPECT_FALSE(binding.HasEncoderOutput(0));
        binding.UnbindEncoder();
        EXPECT_EQ(fake.Log(), "init\ndeinit 77\nclose 77\n"); // closed once
    }
}

TEST_F(EncoderBindingTest, AWriteErrorAtTheEndIsReportedAndTheSlotStillCloses) {
    FakeLibrary fake("complete");
    EncoderBinding binding(m_messages, "pelmo", fake.Folder());
    OpenThrough(binding);
    // A file size limit of 0 makes every write to the disk fail, like a full disk.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    binding.FinishEncoderStream(0);
    // Restored before the checks, since the limit holds for the whole process and would also stop
    // a test report written to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{"Output file write error"});
    EXPECT_EQ(fake.Log(), "init\ndeinit 77\nclose 77\n"); // closed, not tagged
    EXPECT_FALSE(binding.HasEncoderOutput(0));
}

// Destroying the binding closes both streams without flushing or tagging them. The fake gives
// every stream the handle 77, so the two close lines look alike. `fake` is declared outside the
// block so that the log outlives the binding.
TEST_F(EncoderBindingTest, UnbindingEndsStreamsThatWereNeverFinished) {
    FakeLibrary fake("complete");
    {
        EncoderBinding binding(m_messages, "pelmo", fake.Folder());
        OpenThrough(binding);
        ASSERT_TRUE(binding.OpenEncoderStream(1, "second.mp3", Mono(), 2, 24576));
    }
    EXPECT_EQ(fake.Log(), "init\ninit\nclose 77\nclose 77\n");
    EXPECT_TRUE(m_messages.Texts().empty());
}
