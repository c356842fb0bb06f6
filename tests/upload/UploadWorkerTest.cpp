/*
 * Drives the upload worker, directly and through UploadQueue, against a local receiver and checks
 * both ends: the bytes the host got and the finished messages the window got. Direct calls run on
 * the test's own thread and hand back an UploadResult, while queued jobs are followed through
 * window.WaitForFinished. Timing checks compare the receiver's times with MonotonicSeconds, which
 * works because both use the same clock.
 */
#include "client/upload/UploadWorker.h"

#include "client/upload/CSendData.h"
#include "client/upload/Outbox.h"
#include "client/upload/UploadQueue.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/upload/UploadReceiver.h"
#include "tests/upload/UploadTestSupport.h"
#include "tests/upload/UploadWindow.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

class UploadWorkerTest : public ::testing::Test {
protected:
    // A folder of its own: the worker sends ./test.mp3.
    ScopedWorkingFolder folder;
    // Jobs carry a plain pointer to window.target. As a fixture member it outlives the queues that
    // the tests create locally.
    UploadWindow window;
};

TEST_F(UploadWorkerTest, PostsTheRecordingToThePathOfEnFlag) {
    UploadReceiver receiver;
    // More than 64 KiB of binary data, so zeros and line break bytes inside the file must survive
    // as well.
    const std::string recording = SomeBytes(70000);
    WriteWholeFile("test.mp3", recording);
    // Just the exact text "1" selects the English path. Spaces around it, a leading zero or an
    // empty flag fall back to the default one.
    const std::pair<std::string, std::string> cases[] = {
        {"1", "/Upfile_en.ashx"}, {"0", "/Upfile.ashx"},  {"", "/Upfile.ashx"},
        {"1 ", "/Upfile.ashx"},   {" 1", "/Upfile.ashx"}, {"01", "/Upfile.ashx"},
        {"en", "/Upfile.ashx"},
    };
    CSendData sendData;
    int n = 0;
    for (const auto& [enFlag, path] : cases) {
        SCOPED_TRACE("enFlag '" + enFlag + "'");
        UploadJob job{"uid-" + enFlag, "tid", enFlag, &window.target};
        UploadResult result;
        // The worker runs on this thread, so result is filled in on return and the message is
        // already posted. That is why the wait below can use 0 ms.
        EXPECT_EQ(UploadWorker(&job, sendData, receiver.HostSetting(),
                               [&](const UploadResult& sent) { result = sent; }),
                  1);
        EXPECT_TRUE(result.sent);
        // One receiver serves all the cases, so the request number runs on with them.
        auto request = receiver.WaitForRequest(++n);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->requestLine, "POST " + path + " HTTP/1.1");
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print 70000 binary bytes.
        EXPECT_TRUE(request->body ==
                    ExpectedTextPart("uid", job.uid) + ExpectedTextPart("tid", "tid") +
                        ExpectedFilePart("txtfile", "test.mp3", recording) + kExpectedTrailer);
        ASSERT_TRUE(window.WaitForFinished(0ms));
    }
    ASSERT_EQ(window.finished.size(), std::size(cases));
    for (const auto& message : window.finished) {
        EXPECT_EQ(message.wParam, 1u);
        EXPECT_EQ(message.lParam, 0);
    }
}

TEST_F(UploadWorkerTest, UnreachableHostStillFinishesAbout100msLater) {
    // Nothing listens on the free port, so the connection is refused.
    UploadQueue queue("127.0.0.1:" + std::to_string(FindFreeLoopbackPort()));
    const double started = MonotonicSeconds();
    queue.Start({"u", "t", "0", &window.target});
    ASSERT_TRUE(window.WaitForFinished());
    ASSERT_EQ(window.finished.size(), 1u);
    const auto& message = window.finished[0];
    EXPECT_EQ(message.wParam, 1u);
    EXPECT_EQ(message.lParam, 0);
    // The handler must run on the thread that runs the loop, not on the one that did the upload.
    EXPECT_EQ(message.thread, std::this_thread::get_id());
    // A refused connection fails at once; the message follows the 100 ms wait.
    EXPECT_GE(message.postedAt - started, 0.100);
    EXPECT_LT(message.postedAt - started, 2.0);
}

TEST_F(UploadWorkerTest, SecondUploadWaitsForTheFirstAndBothFinish) {
    // The slow reply opens a gap of 0.3 s in which a second upload running in parallel would show
    // up before the first answer.
    UploadReceiver receiver({.replyDelaySeconds = 0.3});
    WriteWholeFile("test.mp3", SomeBytes(1000));
    UploadQueue queue(receiver.HostSetting());

    // The movie's one job record, rewritten by the second RecUpload at once.
    UploadJob record{"first", "t1", "0", &window.target};
    // Start has to take its own copy of the record: the changes below come while the first job may
    // still be unsent, yet its request must keep "first" and the default path.
    queue.Start(record);
    record.uid = "second";
    record.enFlag = "1";
    queue.Start(record);

    ASSERT_TRUE(window.WaitForFinished());
    ASSERT_TRUE(window.WaitForFinished());
    ASSERT_EQ(window.finished.size(), 2u);
    auto first = receiver.WaitForRequest(1);
    auto second = receiver.WaitForRequest(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->requestLine, "POST /Upfile.ashx HTTP/1.1");
    EXPECT_NE(first->body.find(ExpectedTextPart("uid", "first")), std::string::npos);
    EXPECT_EQ(second->requestLine, "POST /Upfile_en.ashx HTTP/1.1");
    EXPECT_NE(second->body.find(ExpectedTextPart("uid", "second")), std::string::npos);
    // One after the other: the second begins once the first was answered,
    // and each upload has its own message after its own answer.
    EXPECT_GE(second->firstByte, first->responded);
    EXPECT_GE(window.finished[0].postedAt, first->responded);
    // The second answer takes at least another 0.3 s, which leaves the first message time to be
    // handled before it.
    EXPECT_LT(window.finished[0].postedAt, second->responded);
    EXPECT_GE(window.finished[1].postedAt, second->responded);
    EXPECT_EQ(receiver.Received(), 2);
}

TEST_F(UploadWorkerTest, NoMessageOnceTheQueueIsGone) {
    UploadReceiver receiver({.replyDelaySeconds = 0.3});
    {
        UploadQueue queue(receiver.HostSetting());
        queue.Start({"running", "t", "0", &window.target});
        queue.Start({"waiting", "t", "0", &window.target});
        // Waits until the first request is arriving, so that the queue is destroyed during a
        // transfer and not before it.
        while (receiver.Received() == 0)
            std::this_thread::sleep_for(5ms);
    }
    // The running transfer ends on its own; the waiting one never starts.
    ASSERT_TRUE(receiver.WaitForRequest(1));
    // The reply is already out here, and a message would follow it by about 100 ms, so 500 ms of
    // silence is long enough to tell.
    EXPECT_FALSE(window.loop.WaitForPost(500ms));
    EXPECT_EQ(receiver.Received(), 1);
}

TEST_F(UploadWorkerTest, AUidOrTidThatWouldAddPartsIsRefusedWithOneRunLogLine) {
    UploadReceiver receiver;
    WriteWholeFile("test.mp3", SomeBytes(1000));
    const std::filesystem::path data = folder.Path() / "data";
    const std::string boundary = CSendData().Boundary();
    // Placed in a body unescaped, this uid would end its own part and open a second uid part with
    // the value "victim".
    const std::string injected =
        "1\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\nvictim";
    // The pairs cover both fields and the single triggers: CR LF, LF alone, CR alone, and the
    // boundary text without a line break.
    const std::pair<std::string, std::string> hostile[] = {
        {injected, "t"}, {"u", "t\r\n"}, {"u\n", "t"}, {"u\r", "t"}, {"u", "x" + boundary + "y"},
    };

    // The plain worker sends nothing and says why.
    CSendData sendData;
    UploadJob job{injected, "t", "0", &window.target};
    UploadResult result;
    UploadWorker(&job, sendData, receiver.HostSetting(),
                 [&](const UploadResult& sent) { result = sent; });
    EXPECT_TRUE(result.refused);
    EXPECT_FALSE(result.sent);
    ASSERT_TRUE(window.WaitForFinished());

    {
        auto outbox = std::make_shared<Outbox>((data / "outbox").string(), (data / "log").string());
        UploadQueue queue(receiver.HostSetting(), outbox);
        for (const auto& [uid, tid] : hostile)
            queue.Start(UploadJob{uid, tid, "0", &window.target});
        // A sound upload after them is the first request the host sees.
        queue.Start(UploadJob{"pupil-7", "task-3", "0", &window.target});
        // Runs once more than there are hostile pairs, for the sound upload: 5 + 1 = 6 messages.
        for (size_t i = 0; i <= std::size(hostile); ++i)
            ASSERT_TRUE(window.WaitForFinished());
        ASSERT_TRUE(queue.WaitUntilIdle(20s));
        // Refused for good: nothing waits in the outbox for another try.
        EXPECT_TRUE(outbox->Pending().empty());
    }
    // The movie still hears UPOK for every attempt.
    EXPECT_EQ(window.finished.size(), std::size(hostile) + 2);
    auto request = receiver.WaitForRequest(1);
    ASSERT_TRUE(request);
    EXPECT_NE(request->body.find(ExpectedTextPart("uid", "pupil-7")), std::string::npos);
    EXPECT_EQ(receiver.Received(), 1);

    // One line each, the values escaped so that they cannot break the log.
    std::string log = ReadWholeFile(data / "log/RunLog.log");
    // Exactly one line per hostile job, so neither the sound upload nor the direct call, which has
    // no outbox, may add to this log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(std::size(hostile)))
        << log;
    size_t refusals = 0;
    for (size_t at = log.find("Upload refused, nothing sent: uid="); at != std::string::npos;
         at = log.find("Upload refused, nothing sent: uid=", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, std::size(hostile)) << log;
    EXPECT_NE(log.find("uid or tid holds CR, LF or the form boundary.\t[UploadWorker]\t[0]"),
              std::string::npos)
        << log;
    // The line count would reveal a raw LF from a value, but not a lone CR.
    EXPECT_EQ(log.find("\r"), std::string::npos);
}

} // namespace
} // namespace pelmo
