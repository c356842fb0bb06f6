#include "client/upload/CSendData.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"
#include "tests/upload/UploadReceiver.h"
#include "tests/upload/UploadTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>

namespace pelmo {
namespace {

struct BodyCase {
    std::string uid;
    std::string tid;
    // A size of 0 is not the same as none: an empty file still gets its own part in the body.
    std::optional<size_t> fileSize; // none: no test.mp3
};

const BodyCase kBodyCases[] = {
    {"12345", "678", 3000},   {"", "", 0},
    {"u", "t", std::nullopt}, {"学生 \"7\" & <b>", "line\r\nbreak", 65536},
    {"a", "b", 65537},        {"pupil-42", "task-9", 3 * 65536 + 17},
};

std::string ExpectedBody(const BodyCase& c, const std::string& content) {
    std::string body = ExpectedTextPart("uid", c.uid) + ExpectedTextPart("tid", c.tid);
    if (c.fileSize)
        body += ExpectedFilePart("txtfile", "test.mp3", content);
    return body + kExpectedTrailer;
}

// AddFile is called even when the file does not exist, because a missing file must simply leave
// out its part.
void AddClientFields(CSendData& sendData, const BodyCase& c, const std::string& file) {
    sendData.Reset();
    sendData.AddTextField("uid", c.uid);
    sendData.AddTextField("tid", c.tid);
    sendData.AddFile("txtfile", file);
}

TEST(CSendDataLayout, CountsTheDesignedLengths) {
    EXPECT_EQ(kExpectedTrailer.size(), 152u);
    TempDir dir;
    for (const auto& c : kBodyCases) {
        SCOPED_TRACE(c.uid);
        const std::string file = dir / "test.mp3";
        std::filesystem::remove(file);
        if (c.fileSize)
            WriteWholeFile(file, SomeBytes(*c.fileSize));
        CSendData sendData;
        AddClientFields(sendData, c, file);
        EXPECT_EQ(sendData.TextParts(),
                  ExpectedTextPart("uid", c.uid) + ExpectedTextPart("tid", c.tid));
        EXPECT_EQ(sendData.BuildTrailer(), kExpectedTrailer);
        const uint64_t lengths = c.uid.size() + c.tid.size();
        EXPECT_EQ(sendData.ContentLength(),
                  c.fileSize ? 499 + lengths + *c.fileSize : 340 + lengths);
    }
}

// Adding a path again, a missing file or a folder changes nothing and does not spoil what was
// added before.
TEST(CSendDataLayout, SamePathTwiceCountsOnce) {
    TempDir dir;
    WriteWholeFile(dir / "test.mp3", SomeBytes(100));
    CSendData sendData;
    sendData.Reset();
    sendData.AddFile("txtfile", dir / "test.mp3");
    const uint64_t once = sendData.ContentLength();
    sendData.AddFile("txtfile", dir / "test.mp3");
    sendData.AddFile("txtfile", dir / "missing.mp3");
    sendData.AddFile("txtfile", dir.Path().string()); // a folder is no file
    EXPECT_EQ(sendData.ContentLength(), once);
    EXPECT_EQ(once, ExpectedFilePart("txtfile", "test.mp3", SomeBytes(100)).size());
}

TEST(CSendDataLayout, ResetAndSetTargetReplaceEverything) {
    CSendData sendData;
    EXPECT_EQ(sendData.Port(), 80);
    sendData.SetTarget("uploads.example:8080", "/Upfile_en.ashx");
    sendData.AddTextField("uid", "1");
    // Drops the field but not the target, so one object can send several times to the same host.
    sendData.Reset();
    EXPECT_EQ(sendData.ContentLength(), 0u);
    EXPECT_EQ(sendData.TextParts(), "");
    EXPECT_EQ(sendData.Host(), "uploads.example");
    EXPECT_EQ(sendData.Port(), 8080);
    // A host without a port goes back to 80 instead of keeping the 8080 set before.
    sendData.SetTarget("uploads.example", "/Upfile.ashx");
    EXPECT_EQ(sendData.Port(), 80);
    EXPECT_EQ(sendData.RequestPath(), "/Upfile.ashx");
    sendData.SetTarget("", "/Upfile.ashx");
    EXPECT_EQ(sendData.Host(), "");
}

TEST(CSendDataWire, BodyHeadersAndLengthMatchTheLayout) {
    UploadReceiver receiver;
    TempDir dir;
    int n = 0;
    for (const auto& c : kBodyCases) {
        SCOPED_TRACE(c.uid + " / " + std::to_string(c.fileSize.value_or(-1)));
        const std::string file = dir / "test.mp3";
        std::filesystem::remove(file);
        const std::string content = c.fileSize ? SomeBytes(*c.fileSize, ++n) : "";
        if (c.fileSize)
            WriteWholeFile(file, content);
        CSendData sendData;
        sendData.SetTarget(receiver.HostSetting(), "/Upfile.ashx");
        AddClientFields(sendData, c, file);
        ASSERT_TRUE(sendData.Send());

        auto request = receiver.WaitForRequest(receiver.Received());
        ASSERT_TRUE(request);
        const std::string expected = ExpectedBody(c, content);
        EXPECT_EQ(request->requestLine, "POST /Upfile.ashx HTTP/1.1");
        EXPECT_TRUE(request->HasHeader("Accept: */*"));
        EXPECT_TRUE(request->HasHeader("Connection:Keep-Alive"));
        EXPECT_TRUE(request->HasHeader("Content-Type: multipart/form-data; boundary=" + kBoundary));
        EXPECT_TRUE(request->HasHeader("Content-Length: " + std::to_string(expected.size())));
        EXPECT_TRUE(request->HasHeader("User-Agent: upload_tests"));
        EXPECT_TRUE(request->HasHeader("Host: " + receiver.HostSetting()));
        EXPECT_FALSE(request->Header("Expect"));
        EXPECT_EQ(request->body.size(), expected.size());
        EXPECT_TRUE(request->body == expected) << "body differs from the layout";
    }
}

// Linux gives ru_maxrss in KiB. It is the highest value since the process started and does not
// fall when memory is freed, so only the growth between two readings tells something.
long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes and compares in blocks, so that the test itself stays small.
void WriteLargeFile(const std::string& path, size_t blocks) {
    std::ofstream out(path, std::ios::binary);
    std::string block = SomeBytes(1 << 20);
    for (size_t i = 0; i < blocks; ++i) {
        block[i] = static_cast<char>(i); // no two blocks alike
        out << block;
    }
}

// Compares the whole of the first file with the second from the offset on; bytes that follow in
// the second, such as the trailer, do not matter. The last read of the first file is usually
// short, so the second is asked for just that many bytes. If the size is an exact multiple of 1
// MiB, one more round compares zero bytes and ends the loop.
bool FileEqualsAt(const std::string& path, const std::string& other, size_t offset) {
    std::ifstream a(path, std::ios::binary);
    std::ifstream b(other, std::ios::binary);
    b.seekg(static_cast<std::streamoff>(offset));
    std::string blockA(1 << 20, '\0'), blockB(1 << 20, '\0');
    while (a) {
        a.read(blockA.data(), static_cast<std::streamsize>(blockA.size()));
        b.read(blockB.data(), a.gcount());
        if (b.gcount() != a.gcount() || blockA.compare(0, a.gcount(), blockB, 0, a.gcount()) != 0)
            return false;
    }
    return true;
}

TEST(CSendDataWire, LargeFileStreamsWithFlatMemory) {
    UploadReceiver receiver;
    TempDir dir;
    const std::string file = dir / "test.mp3";
    CSendData sendData;
    sendData.SetTarget(receiver.HostSetting(), "/Upfile.ashx");
    // A 1 MiB upload first, so that libcurl's own start-up is in the baseline.
    long peakAfter[2] = {};
    // In MiB. The small upload must come first, since a peak left by the large one would hide any
    // growth.
    const size_t blocks[2] = {1, 64};
    for (int i = 0; i < 2; ++i) {
        WriteLargeFile(file, blocks[i]);
        sendData.Reset();
        sendData.AddFile("txtfile", file);
        ASSERT_TRUE(sendData.Send());
        peakAfter[i] = PeakResidentKiB();
    }
    // Holding the file would add 63 MiB; the sanitizers' own bookkeeping
    // adds a few.
    const long growth = peakAfter[1] - peakAfter[0];
    // 8192 KiB is 8 MiB, well below the 64512 KiB that holding the additional 63 MiB would cost.
    EXPECT_LT(growth, 8192) << "peak memory grew by " << growth << " KiB for 63 MiB more";

    ASSERT_TRUE(receiver.WaitForRequest(2));
    const std::string raw = receiver.RequestFile(2);
    std::string head(4096, '\0');
    std::ifstream(raw, std::ios::binary).read(head.data(), 4096);
    // Looks for the end of the file part's own header; the file's bytes start right after it. The
    // 28 added below is the length of this text, 24 characters and two CR LF.
    const size_t fileStart = head.find("application/octet-stream\r\n\r\n");
    ASSERT_NE(fileStart, std::string::npos);
    EXPECT_TRUE(FileEqualsAt(file, raw, fileStart + 28));
    // The first blank line ends the HTTP headers, so the stored request must be those headers plus
    // exactly the declared length.
    EXPECT_EQ(std::filesystem::file_size(raw),
              head.find("\r\n\r\n") + 4 + sendData.ContentLength());
}

// A whole answer, whatever its status, means the host has the post: sending
// it again would deliver the recording twice.
TEST(CSendDataWire, AnyWholeAnswerCountsAsSent) {
    for (const int status : {200, 204, 302, 404, 500}) {
        SCOPED_TRACE(status);
        UploadReceiver receiver({.status = status});
        CSendData sendData;
        sendData.SetTarget(receiver.HostSetting(), "/Upfile.ashx");
        sendData.Reset();
        sendData.AddTextField("uid", "1");
        EXPECT_TRUE(sendData.Send());
        EXPECT_EQ(sendData.ResponseStatus(), status);
        EXPECT_EQ(sendData.FailureReason(), "");
        EXPECT_FALSE(sendData.HostUnreachable());
        EXPECT_TRUE(receiver.WaitForRequest(1));
    }
}

TEST(CSendDataWire, TransferFailuresGiveFalse) {
    UploadReceiver hangsUp({.hangUp = true});
    // The second value says whether the host counts as unreachable. A connection that is accepted
    // and then dropped does not, while a refused one, an empty host, a port that is no number and
    // an unknown name do. Names under .invalid are reserved and never resolve.
    const std::pair<std::string, bool> targets[] = {
        {"127.0.0.1:" + std::to_string(FindFreeLoopbackPort()), true}, // refused
        {hangsUp.HostSetting(), false},                                // no answer
        {"", true},                                                    // no upload host set
        {"127.0.0.1:http", true},                                      // no port
        {"no-such-host.invalid", true},                                // no name
    };
    for (const auto& [target, unreachable] : targets) {
        SCOPED_TRACE(target);
        CSendData sendData;
        sendData.SetTarget(target, "/Upfile.ashx");
        sendData.Reset();
        sendData.AddTextField("uid", "1");
        EXPECT_FALSE(sendData.Send());
        EXPECT_FALSE(sendData.FailureReason().empty());
        // No response arrived, so the status stays 0 and only the reason text tells what happened.
        EXPECT_EQ(sendData.ResponseStatus(), 0);
        EXPECT_EQ(sendData.HostUnreachable(), unreachable);
    }
}

TEST(CSendDataWire, FileChangedAfterAddingNeverBreaksTheRequest) {
    UploadReceiver receiver;
    TempDir dir;
    const std::string file = dir / "test.mp3";
    const std::string content = SomeBytes(100000);

    // Grown: the counted bytes go out, the request stays well-formed.
    WriteWholeFile(file, content);
    CSendData sendData;
    sendData.SetTarget(receiver.HostSetting(), "/Upfile.ashx");
    sendData.Reset();
    sendData.AddFile("txtfile", file);
    WriteWholeFile(file, content + "more bytes");
    EXPECT_TRUE(sendData.Send());
    auto request = receiver.WaitForRequest(1);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->body ==
                ExpectedFilePart("txtfile", "test.mp3", content) + kExpectedTrailer);

    // Shrunk or gone: the declared length cannot be met, so the send fails.
    for (bool removed : {false, true}) {
        WriteWholeFile(file, content);
        sendData.Reset();
        sendData.AddFile("txtfile", file);
        if (removed)
            std::filesystem::remove(file);
        else
            WriteWholeFile(file, content.substr(0, 70000));
        EXPECT_FALSE(sendData.Send());
    }
}

// A Send uses up the request, so each one needs its own Reset and Add calls. The second call
// returns false and leaves the receiver's count at 1, which keeps a recording from being delivered
// twice.
TEST(CSendDataWire, SecondSendWithoutResetSendsNothing) {
    UploadReceiver receiver;
    CSendData sendData;
    sendData.SetTarget(receiver.HostSetting(), "/Upfile.ashx");
    sendData.Reset();
    sendData.AddTextField("uid", "1");
    EXPECT_TRUE(sendData.Send());
    EXPECT_FALSE(sendData.Send());
    ASSERT_TRUE(receiver.WaitForRequest(1));
    EXPECT_EQ(receiver.Received(), 1);
}

} // namespace
} // namespace pelmo
