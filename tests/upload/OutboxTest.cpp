/*
 * Runs the upload queue and its on-disk outbox against a loopback receiver and checks what
 * arrives, what stays on disk and what the run log says. Many of the tests make uploads with a
 * ClientRun in an inner scope, let it be destroyed, then build a second one on the same data
 * folder to act as the next program start. The two runs share just the outbox and log folders, so
 * what the second one sends it must have read from disk. Sending happens on a worker thread, so
 * checks of the outbox and log mostly wait for the finished message and for WaitUntilIdle first.
 * The last tests work on Outbox directly: Add gives an entry held by its sender, Keep or Remove
 * ends that hold, and Pending and Claim show what other senders may take.
 */
#include "client/upload/Outbox.h"

#include "client/upload/OutboxJob.h"
#include "client/upload/UploadQueue.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/upload/UploadReceiver.h"
#include "tests/upload/UploadTestSupport.h"
#include "tests/upload/UploadWindow.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <thread>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// A final newline adds no empty element: "a\nb\n" gives two lines and empty text gives none. The
// size can therefore be compared directly with the expected number of log entries.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Entries of a folder, dot names (unfinished outbox entries) included.
size_t FolderCount(const std::string& folder) {
    // The error_code overload makes a missing folder count as empty instead of throwing; an outbox
    // that was never created thus equals one that was emptied.
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored))
        return 0;
    // Counts direct children only, so an outbox entry with its job file and recording inside
    // counts once. The iterator leaves out "." and "..", and its constructor throws if the path is
    // an ordinary file.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                             std::filesystem::directory_iterator()));
}

// The order of the parts matters, since callers compare whole bodies byte for byte. The file name
// is test.mp3 also for a recording sent later from its outbox copy.
std::string ExpectedBody(const std::string& uid, const std::string& tid,
                         const std::string& recording) {
    return ExpectedTextPart("uid", uid) + ExpectedTextPart("tid", tid) +
           ExpectedFilePart("txtfile", "test.mp3", recording) + kExpectedTrailer;
}

// One run of the client: its outbox (in the per-user data folder of the
// test) and its upload queue.
struct ClientRun {
    ClientRun(const TempDir& data, const std::string& uploadHost, OutboxLimits limits = {})
        : outbox(std::make_shared<Outbox>(data / "outbox", data / "log", limits)),
          queue(uploadHost, outbox) {}

    // Must stay declared before the queue: members are built in this order, and the queue's
    // initializer reads this pointer. Destruction runs the other way, so the queue goes first.
    std::shared_ptr<Outbox> outbox;
    UploadQueue queue;
};

class OutboxTest : public ::testing::Test {
protected:
    std::string RunLog() const { return ReadWholeFile(data / "log/RunLog.log"); }
    std::string OutboxFolder() const { return data / "outbox"; }

    // Asks for the upload of ./test.mp3 holding `recording` and waits for its
    // finished message.
    void UploadAndWait(ClientRun& run, const std::string& uid, const std::string& tid,
                       const std::string& recording) {
        // A relative path, so it lands in the temporary working folder, where the queue looks for
        // the recording.
        WriteWholeFile("test.mp3", recording);
        // The window collects messages over the whole test, so the check is for exactly one more
        // than before, not for a total of one.
        const size_t before = window.finished.size();
        run.queue.Start({uid, tid, "0", &window.target});
        // A failed ASSERT in a helper returns from the helper only; the calling test carries on
        // after it.
        ASSERT_TRUE(window.WaitForFinished());
        ASSERT_EQ(window.finished.size(), before + 1);
    }

    ScopedWorkingFolder working; // ./test.mp3
    TempDir data;
    // As a fixture member it outlives each ClientRun made in a test body, which matters because
    // the queue is handed a raw pointer to its target.
    UploadWindow window;
};

// Each recording reaches the upload host once, across restarts: a whole
// answer of any status delivers it (a host may store the file, then redirect
// or fail), so the next start sends nothing; no answer keeps it, logged, and
// the next start delivers it once.
TEST_F(OutboxTest, EachRecordingArrivesOnceWhateverTheHostAnswers) {
    // Delivery and logging are separate: 302 and 500 count as delivered and still log a line,
    // while "cut" and "down" log one and stay in the outbox. An empty `logged` means that the log
    // must have no line at all.
    const struct {
        const char* name;
        UploadReceiver::Options host; // unused when down
        bool down;
        bool delivered; // by the first run
        std::string logged;
    } cases[] = {
        {"200", {}, false, true, ""},
        {"302", {.status = 302}, false, true, "though the upload host answered HTTP status 302"},
        {"500", {.status = 500}, false, true, "though the upload host answered HTTP status 500"},
        {"cut", {.hangUp = true}, false, false, "Upload failed, kept in the outbox: "},
        {"down", {}, true, false, "Upload failed, kept in the outbox: "},
    };
    // A new seed per case gives each its own bytes, so a recording left over from an earlier case
    // could not pass for the current one.
    int seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the lines of the previous case so that the count below covers this one. The
        // outbox needs no clearing, as each case ends by checking that it is empty.
        std::filesystem::remove_all(data / "log");
        // Non-ASCII text, a percent sequence and a quote have to come through both the direct
        // upload and the job file unchanged.
        const std::string uid = std::string("学生 ") + c.name, tid = "t%41\"";
        const std::string recording = SomeBytes(150000, seed++);
        // Lives outside the inner scope so that its count can be read again after the next start,
        // which shows whether the first host was sent anything more.
        std::optional<UploadReceiver> first;
        if (!c.down)
            first.emplace(c.host);
        const std::string host =
            first ? first->HostSetting() : "127.0.0.1:" + std::to_string(FindFreeLoopbackPort());
        {
            ClientRun run(data, host);
            UploadAndWait(run, uid, tid, recording);
            // The finished message can come while the worker is still busy, so the outbox and the
            // log are read only after it is idle.
            EXPECT_TRUE(run.queue.WaitUntilIdle(20s));
            if (c.delivered) {
                auto request = first->WaitForRequest(1);
                ASSERT_TRUE(request);
                EXPECT_TRUE(request->body == ExpectedBody(uid, tid, recording));
            }
            // By the finished message an undelivered upload is kept whole,
            // with its job, for the next attempt.
            auto pending = run.outbox->Pending();
            // An ASSERT, because pending[0] is read next and would be out of range on an empty
            // list.
            ASSERT_EQ(pending.size(), c.delivered ? 0u : 1u);
            if (!c.delivered) {
                EXPECT_TRUE(ReadWholeFile(pending[0].RecordingPath()) == recording);
            }
            const auto log = Lines(RunLog());
            ASSERT_EQ(log.size(), c.logged.empty() ? 0u : 1u) << RunLog();
            if (!log.empty()) {
                EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
                EXPECT_NE(log[0].find(DescribeUpload(uid, tid)), std::string::npos) << log[0];
                EXPECT_NE(log[0].find("[UploadWorker]"), std::string::npos) << log[0];
            }
        }
        // The next start, with the upload host answering 200.
        UploadReceiver receiver;
        // Same data folder but a new host: the kept entry goes to the host of the current run.
        ClientRun next(data, receiver.HostSetting());
        next.queue.FlushOutbox();
        EXPECT_TRUE(next.queue.WaitUntilIdle(20s));
        if (!c.delivered) {
            auto request = receiver.WaitForRequest(1);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->requestLine, "POST /Upfile.ashx HTTP/1.1");
            EXPECT_TRUE(request->body == ExpectedBody(uid, tid, recording));
        }
        // Read after the queue is idle, so a zero here means that a delivered recording was not
        // sent again, not that it is still on its way.
        EXPECT_EQ(receiver.Received(), c.delivered ? 0 : 1);
        if (first) {
            // A connection the host cuts does not add to Received(), hence 0 for "cut".
            EXPECT_EQ(first->Received(), c.delivered ? 1 : 0); // stored whole
        }
        EXPECT_EQ(FolderCount(OutboxFolder()), 0u);
        // The flush tells no movie anything.
        EXPECT_FALSE(window.loop.WaitForPost(0ms));
    }
}

TEST_F(OutboxTest, TwoFailedUploadsArriveInOrderAfterTheNextSuccess) {
    const std::string down = "127.0.0.1:" + std::to_string(FindFreeLoopbackPort());
    const std::string first = SomeBytes(70000, 1), second = SomeBytes(90000, 2);
    {
        ClientRun run(data, down);
        UploadAndWait(run, "first", "t1", first);
        // The next recording overwrites test.mp3 at once: the kept one is a copy.
        UploadAndWait(run, "second", "t2", second);
        WriteWholeFile("test.mp3", "overwritten");
        EXPECT_TRUE(run.queue.WaitUntilIdle(20s));
        EXPECT_EQ(run.outbox->Pending().size(), 2u);
        // One line per failed upload: the second failure must not set off another try of the
        // first, which would log a third.
        EXPECT_EQ(Lines(RunLog()).size(), 2u);
    }
    // The movie's own upload goes first; its success sends the outbox.
    UploadReceiver receiver;
    // No FlushOutbox call follows, so the two kept entries can only go out because the third
    // upload succeeded.
    ClientRun next(data, receiver.HostSetting());
    const std::string third = SomeBytes(1000, 3);
    UploadAndWait(next, "third", "t3", third);
    std::vector<std::optional<UploadReceiver::Request>> requests;
    // Requests are numbered from 1 in order of arrival, so requests[0] is the movie's own upload
    // and the next two are the outbox, oldest first.
    for (int n = 1; n <= 3; ++n)
        requests.push_back(receiver.WaitForRequest(n));
    ASSERT_TRUE(requests[0] && requests[1] && requests[2]);
    EXPECT_TRUE(requests[0]->body == ExpectedBody("third", "t3", third));
    EXPECT_TRUE(requests[1]->body == ExpectedBody("first", "t1", first));
    EXPECT_TRUE(requests[2]->body == ExpectedBody("second", "t2", second));
    EXPECT_TRUE(next.queue.WaitUntilIdle(20s));
    EXPECT_EQ(FolderCount(OutboxFolder()), 0u);
    EXPECT_EQ(receiver.Received(), 3);
}

// The program may exit right after the queue: nothing of its worker may run
// then (libraries' exit handlers would race with it).
TEST_F(OutboxTest, AQueueThatEndsWithNothingToDoLeavesNoThreadBehind) {
    // ThreadSanitizer starts a thread of its own with the first new thread.
    std::thread([] {}).join();
    const size_t before = FolderCount("/proc/self/task"); // an entry per thread
    for (int round = 0; round < 20; ++round) {
        // The data folder is fresh and its outbox empty, so the flushes below find nothing to
        // send.
        ClientRun run(data, "127.0.0.1:1");
        run.queue.FlushOutbox();
        ASSERT_TRUE(run.queue.WaitUntilIdle(20s));
        run.queue.FlushOutbox(); // the next worker, once the first has ended
        ASSERT_TRUE(run.queue.WaitUntilIdle(20s));
    }
    // Twenty rounds with two flushes each give up to 40 workers; even one that outlived its queue
    // would raise the count above `before`.
    EXPECT_EQ(FolderCount("/proc/self/task"), before);
}

TEST_F(OutboxTest, AnUnreachableHostEndsTheRoundAndKeepsEverything) {
    const std::string down = "127.0.0.1:" + std::to_string(FindFreeLoopbackPort());
    {
        ClientRun run(data, down);
        UploadAndWait(run, "a", "t", "1");
        UploadAndWait(run, "b", "t", "2");
    }
    // Drops the two lines logged by the first run, so that the single line expected below comes
    // from the flush.
    std::filesystem::remove_all(data / "log");
    ClientRun next(data, down);
    next.queue.FlushOutbox();
    EXPECT_TRUE(next.queue.WaitUntilIdle(20s));
    EXPECT_EQ(next.outbox->Pending().size(), 2u);
    // The oldest was tried; the host is down, so the rest waits.
    const auto log = Lines(RunLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(DescribeUpload("a", "t")), std::string::npos);
}

TEST_F(OutboxTest, AnEntryTheHostRefusesDoesNotHoldUpTheOthers) {
    const std::string down = "127.0.0.1:" + std::to_string(FindFreeLoopbackPort());
    {
        ClientRun run(data, down);
        UploadAndWait(run, "refused", "t", "1");
        UploadAndWait(run, "accepted", "t", "2");
    }
    std::filesystem::remove_all(data / "log");
    // Hangs up on the first connection and answers the later ones. The oldest entry goes first, so
    // "refused" is the one that is cut off.
    UploadReceiver receiver({.hangUpFirst = 1});
    ClientRun next(data, receiver.HostSetting());
    next.queue.FlushOutbox();
    EXPECT_TRUE(next.queue.WaitUntilIdle(20s));
    auto pending = next.outbox->Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].uid, "refused");
    // The cut connection counts as request 1 here, so "accepted" is request 2 and the retry
    // further down is request 3.
    ASSERT_TRUE(receiver.WaitForRequest(2));
    EXPECT_NE(receiver.WaitForRequest(2)->body.find(ExpectedTextPart("uid", "accepted")),
              std::string::npos);
    const auto log = Lines(RunLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Upload failed, kept in the outbox: " + DescribeUpload("refused", "t")),
              std::string::npos);

    // Its turn comes again at the next round.
    next.queue.FlushOutbox();
    auto request = receiver.WaitForRequest(3);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->body == ExpectedBody("refused", "t", "1"));
    EXPECT_TRUE(next.queue.WaitUntilIdle(20s));
    EXPECT_EQ(FolderCount(OutboxFolder()), 0u);
}

// A link would send whatever it names (a file of the home folder): refused
// with a run-log line, from the working folder and from the outbox alike.
TEST_F(OutboxTest, ARecordingThatIsASymbolicLinkIsNeverSent) {
    WriteWholeFile(data / "secret", "a file of the home folder");
    UploadReceiver receiver;
    {
        ClientRun run(data, receiver.HostSetting());
        std::filesystem::create_symlink(data / "secret", "test.mp3");
        // Started directly because UploadAndWait would first write to test.mp3, which is now the
        // link. The movie must still get its finished message although nothing is sent.
        run.queue.Start({"linked", "t", "0", &window.target});
        ASSERT_TRUE(window.WaitForFinished());
        EXPECT_TRUE(run.queue.WaitUntilIdle(20s));
    }
    EXPECT_EQ(FolderCount(OutboxFolder()), 0u);
    // Removes the link itself, not the file it names, so that the next upload starts from an
    // ordinary test.mp3.
    std::filesystem::remove("test.mp3");

    const std::string down = "127.0.0.1:" + std::to_string(FindFreeLoopbackPort());
    {
        ClientRun run(data, down);
        UploadAndWait(run, "kept", "t", "recording");
    }
    // The temporary client ends with this statement; the entries are values and stay usable, and
    // nothing holds the outbox while its recording is swapped.
    auto entries = ClientRun(data, down).outbox->Pending();
    ASSERT_EQ(entries.size(), 1u);
    // create_symlink fails if the path exists, so the kept recording has to go first.
    std::filesystem::remove(entries[0].RecordingPath());
    std::filesystem::create_symlink(data / "secret", entries[0].RecordingPath());
    ClientRun next(data, receiver.HostSetting());
    next.queue.FlushOutbox();
    EXPECT_TRUE(next.queue.WaitUntilIdle(20s));
    // The receiver served both halves of the test, so no first request means that neither link was
    // sent. The 300 ms give a wrong upload time to show up.
    EXPECT_FALSE(receiver.WaitForRequest(1, 300ms));
    // A refused entry is removed, not kept for another try as after a failed connection.
    EXPECT_EQ(FolderCount(OutboxFolder()), 0u);
    const std::string log = RunLog();
    for (const char* uid : {"linked", "kept"})
        EXPECT_NE(log.find("Upload refused, nothing sent: " + DescribeUpload(uid, "t")),
                  std::string::npos)
            << log;
    EXPECT_NE(log.find("is a symbolic link"), std::string::npos) << log;
}

TEST_F(OutboxTest, UploadsNotYetSentWhenTheClientEndsGoAtTheNextStart) {
    // The late answer keeps the first transfer open while the client is destroyed, with the second
    // upload still waiting behind it.
    UploadReceiver receiver({.replyDelaySeconds = 0.5});
    const std::string first = SomeBytes(3000, 1), second = SomeBytes(4000, 2);
    {
        ClientRun run(data, receiver.HostSetting());
        WriteWholeFile("test.mp3", first);
        run.queue.Start({"running", "t", "0", &window.target});
        WriteWholeFile("test.mp3", second);
        run.queue.Start({"waiting", "t", "0", &window.target});
        // Leaving the scope before the first request has arrived could end the client with nothing
        // in transfer, which is a different case.
        ASSERT_TRUE(WaitUntil(20s, [&] { return receiver.Received() == 1; }));
    }
    // The running transfer ends on its own and takes its entry with it.
    ASSERT_TRUE(receiver.WaitForRequest(1));
    // Two entries become one: the running transfer outlives its queue and removes its own entry,
    // while "waiting" stays on disk.
    ASSERT_TRUE(WaitUntil(20s, [&] { return FolderCount(OutboxFolder()) == 1; }));
    // The queue is gone, so the transfer that ended after it must not post to the window.
    EXPECT_FALSE(window.loop.WaitForPost(0ms));

    ClientRun next(data, receiver.HostSetting());
    next.queue.FlushOutbox();
    auto request = receiver.WaitForRequest(2);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->body == ExpectedBody("waiting", "t", second));
    EXPECT_TRUE(next.queue.WaitUntilIdle(20s));
    EXPECT_EQ(FolderCount(OutboxFolder()), 0u);
    // Two in total over both runs: "running" was not sent again at the next start.
    EXPECT_EQ(receiver.Received(), 2);
}

TEST_F(OutboxTest, AnOutboxThatCannotBeWrittenStillLetsTheUploadGo) {
    // An ordinary file at this path keeps the outbox folder from being created.
    WriteWholeFile(OutboxFolder(), "a file where the folder should be");
    UploadReceiver receiver;
    ClientRun run(data, receiver.HostSetting());
    UploadAndWait(run, "u", "t", "recording");
    auto request = receiver.WaitForRequest(1);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->body == ExpectedBody("u", "t", "recording"));
    EXPECT_NE(RunLog().find("Upload not kept in the outbox, it cannot be written: " +
                            DescribeUpload("u", "t")),
              std::string::npos);
}

TEST_F(OutboxTest, ValuesSurviveTheJobFileAndCannotBreakALogLine) {
    Outbox outbox(OutboxFolder(), data / "log");
    // The length 3 is needed because a plain literal would end at the zero byte. The "%0A" in uid
    // is literal text and must not come back as a line feed.
    const std::string uid = "u\r\nforged line %0A\t\x7f", tid = std::string("t\0z", 3);
    WriteWholeFile("test.mp3", "mp3");
    auto entry = outbox.Add({uid, tid, "1", nullptr}, "test.mp3");
    ASSERT_TRUE(entry);
    // The text becomes the end of the log message and the number its last bracketed column, as the
    // expected line below shows.
    outbox.Keep(*entry, "HTTP status 500", 500);
    auto pending = outbox.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].uid, uid);
    EXPECT_EQ(pending[0].tid, tid);
    EXPECT_EQ(pending[0].enFlag, "1");
    EXPECT_EQ(pending[0].Job().recordingFile, pending[0].folder + "/test.mp3");
    // enFlag "1" selects this path; the first test, with "0", sees /Upfile.ashx in the request
    // line.
    EXPECT_NE(ReadWholeFile(pending[0].folder + "/job").find("path=/Upfile_en.ashx\n"),
              std::string::npos);
    const auto log = Lines(RunLog());
    ASSERT_EQ(log.size(), 1u);
    // Control bytes are written as \x and two hex digits, so CR LF in uid becomes \x0d\x0a and the
    // entry stays on one line. The percent sign is left as it is.
    EXPECT_NE(log[0].find("uid=\"u\\x0d\\x0aforged line %0A\\x09\\x7f\", tid=\"t\\x00z\": HTTP "
                          "status 500.\t[UploadWorker]\t[500]"),
              std::string::npos)
        << log[0];
}

TEST(OutboxJob, OnlyAWholeJobFileParses) {
    // Percent escapes keep each value on its own line: %25 stands for "%" and %0D%0A for CR LF.
    // Formatting the decoded values must give back exactly this text, with the path derived from
    // enFlag.
    const std::string whole = "uid=a%25b\ntid=%0D%0A\nenFlag=1\npath=/Upfile_en.ashx\ncreated=17\n";
    auto job = ParseOutboxJob(whole);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->uid, "a%b");
    EXPECT_EQ(job->tid, "\r\n");
    EXPECT_EQ(job->enFlag, "1");
    EXPECT_EQ(job->created, 17);
    EXPECT_EQ(FormatOutboxJob({"a%b", "\r\n", "1", nullptr}, 17), whole);
    // In turn: nothing at all, no uid, no tid, no created, an empty number, a number followed by a
    // letter, an escape cut after one digit and one with digits that are not hex.
    for (const char* broken : {"", "tid=t\ncreated=1\n", "uid=u\ncreated=1\n", "uid=u\ntid=t\n",
                               "uid=u\ntid=t\ncreated=\n", "uid=u\ntid=t\ncreated=12x\n",
                               "uid=%4\ntid=t\ncreated=1\n", "uid=%ZZ\ntid=t\ncreated=1\n"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(ParseOutboxJob(broken));
    }
}

TEST_F(OutboxTest, LeftoversOfADeadSenderGoAfterAnHour) {
    Outbox outbox(OutboxFolder(), data / "log");
    auto kept = outbox.Add({"u", "t", "0", nullptr}, "missing.mp3");
    ASSERT_TRUE(kept);
    // Keep ends the hold that Add took; without it Pending would not list this entry and the count
    // of 1 below would fail.
    outbox.Keep(*kept, "refused", 0);
    const std::string folder = OutboxFolder();
    for (const char* name : {".half-built.part", "no-job", "fresh-no-job"})
        std::filesystem::create_directories(folder + "/" + name);
    // Has to come before the times are set back, since creating a file in a folder renews the
    // folder's modification time.
    WriteWholeFile(folder + "/no-job/test.mp3", "x");
    // One second past the hour. fresh-no-job keeps its current time and so falls on the other side
    // of the limit.
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - 3601s;
    std::filesystem::last_write_time(folder + "/.half-built.part", hourAgo);
    std::filesystem::last_write_time(folder + "/no-job", hourAgo);

    // Pending does the cleaning as it lists, so the checks below depend on this call.
    ASSERT_EQ(outbox.Pending().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/.half-built.part"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/no-job"));
    // Perhaps being removed by another sender right now.
    EXPECT_TRUE(std::filesystem::exists(folder + "/fresh-no-job"));
    EXPECT_NE(RunLog().find("Unreadable upload removed from the outbox: " + folder + "/no-job"),
              std::string::npos);
}

TEST_F(OutboxTest, AnEntryHasOneSenderAtATime) {
    Outbox mine(OutboxFolder(), data / "log");
    // A second Outbox on the same folder acts as another process: it knows nothing of what `mine`
    // holds except through the files.
    Outbox otherProcess(OutboxFolder(), data / "log");
    auto entry = mine.Add({"u", "t", "0", nullptr}, "no-such.mp3");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(std::filesystem::exists(entry->RecordingPath()));
    // Held by the sender that added it, here and (by its lock) elsewhere.
    EXPECT_TRUE(mine.Pending().empty());
    // A locked entry is still listed to others; it is Claim that turns them away. A sender must
    // therefore claim an entry before using it.
    ASSERT_EQ(otherProcess.Pending().size(), 1u);
    EXPECT_FALSE(otherProcess.Claim(otherProcess.Pending()[0]));
    mine.Keep(*entry, "refused", 0);
    ASSERT_EQ(mine.Pending().size(), 1u);
    ASSERT_TRUE(otherProcess.Claim(otherProcess.Pending()[0]));
    EXPECT_FALSE(mine.Claim(mine.Pending()[0]));
    // The entry came from `mine`, yet the other outbox can remove it. After that, a stale copy of
    // the entry can no longer be claimed.
    otherProcess.Remove(*entry);
    EXPECT_TRUE(mine.Pending().empty());
    EXPECT_FALSE(mine.Claim(*entry));
}

TEST_F(OutboxTest, LimitsDropTheOldestEntriesAndLogThem) {
    Outbox outbox(OutboxFolder(), data / "log", {.maxEntries = 2, .maxAge = 24h});
    std::vector<OutboxEntry> added;
    // Added within moments of each other, the three may carry the same `created` second, so their
    // order cannot rest on that value alone.
    for (const char* uid : {"one", "two", "three"}) {
        auto entry = outbox.Add({uid, "t", "0", nullptr}, "missing.mp3");
        ASSERT_TRUE(entry);
        outbox.Keep(*entry, "refused", 0);
        added.push_back(*entry);
    }
    // With a limit of 2 and three entries, the oldest, "one", has to be gone by now.
    auto pending = outbox.Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].uid, "two");
    EXPECT_EQ(pending[1].uid, "three");

    // A day and a second old: past the age limit.
    const std::string job = pending[0].folder + "/job";
    std::string text = ReadWholeFile(job);
    const auto created = text.find("created=");
    // `created` is the last line of the job file, so cutting there and adding a new one changes
    // nothing else. The entry is then at least 24 * 3600 + 1 = 86401 seconds old, against a limit
    // of 86400.
    text = text.substr(0, created) +
           "created=" + std::to_string(pending[0].created - 24 * 3600 - 1) + "\n";
    WriteWholeFile(job, text);
    pending = outbox.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].uid, "three");
    // Counts folders on disk: dropped entries are deleted, not merely left out of the list.
    EXPECT_EQ(FolderCount(OutboxFolder()), 1u);

    const std::string log = RunLog();
    EXPECT_NE(log.find("Upload dropped from the outbox, beyond its count limit: " +
                       DescribeUpload("one", "t")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Upload dropped from the outbox, older than its age limit: " +
                       DescribeUpload("two", "t")),
              std::string::npos)
        << log;
}

} // namespace
} // namespace pelmo
