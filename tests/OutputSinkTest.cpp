// Tests of the output sink: when it drains, what reaches the file or the memory area, and how
// failures are reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "JbgFormat.h"
#include "KernelHost.h"
#include "OutputSink.h"
#include "TestSupport.h"

namespace {

std::uintmax_t fileSize(const testsupport::TempFile& file)
{
    return std::filesystem::file_size(file.path());
}

int putBytes(OutputSink* sink, std::size_t count, std::uint8_t first = 0)
{
    int status = JbgOk;
    for (std::size_t i = 0; i < count && status == JbgOk; ++i)
        status = putByte(sink, static_cast<std::uint8_t>(first + i));
    return status;
}

TEST(OutputSink, fileDrainsExactlyAtThe1024thByte)
{
    testsupport::TempFile file("sink");
    OutputSink sink{};
    ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
    EXPECT_EQ(putBytes(&sink, 1023), JbgOk);
    EXPECT_EQ(fileSize(file), 0u);
    EXPECT_EQ(putByte(&sink, 0xFF), JbgOk);
    EXPECT_EQ(fileSize(file), 1024u);
    EXPECT_EQ(sink.stagingFill, 0u);
    EXPECT_EQ(putByte(&sink, 0x42), JbgOk);
    EXPECT_EQ(fileSize(file), 1024u);
    EXPECT_EQ(flushSink(&sink), JbgOk);
    EXPECT_EQ(flushSink(&sink), JbgOk);   // an empty buffer writes nothing
    EXPECT_EQ(closeFileSink(&sink), JbgOk);
    const std::vector<std::uint8_t> bytes = testsupport::readFile(file.path());
    ASSERT_EQ(bytes.size(), 1025u);
    EXPECT_EQ(bytes[1022], 0xFE);
    EXPECT_EQ(bytes[1023], 0xFF);
    EXPECT_EQ(bytes[1024], 0x42);
}

// The file is opened without truncation and the encoder cuts it at its end; the sink must
// neither cut it on its own (a write of nothing would) nor stand in the way of that cut.
TEST(OutputSink, leavesTruncationToTheEncoder)
{
    testsupport::TempFile file("sink-existing");
    testsupport::writeFile(file.path(), std::vector<std::uint8_t>(5000, 0xAA));
    OutputSink sink{};
    ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
    EXPECT_EQ(flushSink(&sink), JbgOk);
    EXPECT_EQ(fileSize(file), 5000u);
    EXPECT_EQ(putBytes(&sink, 10, 1), JbgOk);
    EXPECT_EQ(flushSink(&sink), JbgOk);
    EXPECT_EQ(truncateSinkHere(&sink), JbgOk);
    EXPECT_EQ(closeFileSink(&sink), JbgOk);
    EXPECT_EQ(testsupport::readFile(file.path()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Bytes written beside the staging buffer (header, table, palette segment) land behind the
// staged ones, and the moves read back and rewrite what the file holds, then cut it.
TEST(OutputSink, fileOperationsKeepTheFileInOrder)
{
    testsupport::TempFile file("sink-ops");
    OutputSink sink{};
    ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
    const std::uint8_t head[] = {0x10, 0x11};
    EXPECT_EQ(writeToSink(&sink, head, sizeof head), JbgOk);
    EXPECT_EQ(putBytes(&sink, 3, 1), JbgOk);
    EXPECT_EQ(sinkFilePosition(&sink), 2);   // staged bytes are not in the file yet
    const std::uint8_t tail[] = {0x20, 0x21, 0x22};
    EXPECT_EQ(writeToSink(&sink, tail, sizeof tail), JbgOk);
    EXPECT_EQ(sinkFilePosition(&sink), 8);
    EXPECT_EQ(sinkFileEnd(&sink), 8);

    std::uint8_t back[16] = {};
    EXPECT_EQ(readBackFromSink(&sink, 1, back, sizeof back), 7);
    EXPECT_EQ(back[0], 0x11);
    EXPECT_EQ(back[6], 0x22);
    EXPECT_EQ(appendToSink(&sink, back, 2), JbgOk);
    EXPECT_EQ(writeSinkAt(&sink, 0, back + 5, 2), JbgOk);
    EXPECT_EQ(sinkFileEnd(&sink), 10);
    ASSERT_EQ(writeSinkAt(&sink, 4, nullptr, 0), JbgOk);   // moves the position only
    EXPECT_EQ(truncateSinkHere(&sink), JbgOk);
    EXPECT_EQ(closeFileSink(&sink), JbgOk);
    EXPECT_EQ(testsupport::readFile(file.path()), (std::vector<std::uint8_t>{0x21, 0x22, 1, 2}));
}

// A write beside the staging buffer that falls short leaves a gap as a drain does: the close
// reports it, and nothing staged later reaches the file.
TEST(OutputSink, shortDirectWriteFailsTheClose)
{
    for (const std::int32_t limit : {-1, 5}) {
        SCOPED_TRACE(limit);
        testsupport::TempFile file("sink-short-head");
        OutputSink sink{};
        ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
        const std::vector<std::uint8_t> header(BIHSize, 0x33);
        kernelInjectFileFault(KernelFileWrite, 1, limit);
        EXPECT_EQ(writeToSink(&sink, header.data(), BIHSize), JbgErrWrite);
        kernelClearFileFaults();
        EXPECT_EQ(putBytes(&sink, 4), JbgOk);
        EXPECT_EQ(closeFileSink(&sink), JbgErrWrite);
        EXPECT_EQ(fileSize(file), static_cast<std::uintmax_t>(limit < 0 ? 0 : limit));
    }
}

// The file operations have no file to work on in a memory sink and say so.
TEST(OutputSink, fileOperationsRefuseAMemorySink)
{
    std::uint8_t area[64];
    std::uint32_t size = sizeof area;
    OutputSink sink{};
    ASSERT_EQ(openMemorySink(&sink, area, &size), JbgOk);
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(writeToSink(&sink, bytes, sizeof bytes), JbgErrBadParameter);
    EXPECT_EQ(truncateSinkHere(&sink), JbgErrBadParameter);
    EXPECT_EQ(sinkFilePosition(&sink), -1);
    EXPECT_EQ(sinkFileEnd(&sink), -1);
    EXPECT_EQ(readBackFromSink(&sink, 0, bytes, sizeof bytes), -1);
    EXPECT_EQ(writeSinkAt(&sink, 0, bytes, sizeof bytes), JbgErrBadParameter);
    EXPECT_EQ(appendToSink(&sink, bytes, sizeof bytes), JbgErrBadParameter);
    EXPECT_EQ(closeMemorySink(&sink), JbgOk);
    EXPECT_EQ(size, 0u);
}

TEST(OutputSink, failedWriteIsReportedUntilTheClose)
{
    const struct {
        const char* name;
        std::size_t before;
        std::int32_t limit;
    } cases[] = {
        {"short drain of a full buffer", 1024, 100},
        {"failed drain of a full buffer", 1024, -1},
        {"short flush at a stripe end", 300, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFile file("sink-fail");
        OutputSink sink{};
        ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
        kernelInjectFileFault(KernelFileWrite, 1, c.limit);
        int status = putBytes(&sink, c.before);
        if (c.before < SinkStagingSize)
            status = flushSink(&sink);
        EXPECT_EQ(status, JbgErrWrite);
        EXPECT_EQ(sink.stagingFill, c.before);   // the unsent bytes stay counted
        kernelClearFileFaults();
        // Later bytes are dropped, never stored past the buffer, and the writes that would now
        // succeed still fail: the file already has a gap.
        for (int i = 0; i < 3000; ++i)
            status = putByte(&sink, 0x55);
        EXPECT_EQ(status, JbgErrWrite);
        EXPECT_EQ(flushSink(&sink), JbgErrWrite);
        EXPECT_EQ(closeFileSink(&sink), JbgErrWrite);
        EXPECT_EQ(sink.stagingBuffer, nullptr);
        EXPECT_LE(fileSize(file), static_cast<std::uintmax_t>(c.limit < 0 ? 0 : c.limit));
    }
}

TEST(OutputSink, openFailuresLeaveNothingBehind)
{
    OutputSink sink{};
    EXPECT_EQ(openFileSink(&sink, "/nonexistent-dir/x/out.jbg"), JbgErrCreate);
    EXPECT_EQ(sink.stagingBuffer, nullptr);
    EXPECT_EQ(closeFileSink(&sink), JbgOk);

    testsupport::TempFile file("sink-nomem");
    kernelFailAllocationAt(1);
    EXPECT_EQ(openFileSink(&sink, file.c_str()), JbgErrNoMemory);
    kernelFailAllocationAt(0);
    EXPECT_EQ(putByte(&sink, 1), JbgOk);      // no buffer: nothing is stored anywhere
    EXPECT_EQ(closeFileSink(&sink), JbgOk);   // closes the file the failed open kept
    EXPECT_EQ(kernelOpenFileCount(), 0u);

    std::uint8_t area[4];
    std::uint32_t size = sizeof area;
    EXPECT_EQ(openMemorySink(&sink, nullptr, &size), JbgErrBadParameter);
    EXPECT_EQ(openMemorySink(&sink, area, nullptr), JbgErrBadParameter);
    kernelFailAllocationAt(1);
    EXPECT_EQ(openMemorySink(&sink, area, &size), JbgErrNoMemory);
    kernelFailAllocationAt(0);
    EXPECT_EQ(closeMemorySink(&sink), JbgOk);
}

TEST(OutputSink, memoryIsCutAtTheRoomGiven)
{
    const struct {
        std::uint32_t room;
        std::size_t put;
        std::uint32_t stored;
    } cases[] = {{0, 300, 0}, {100, 300, 100}, {5000, 1024, 1024}, {5000, 2500, 2500}, {1500, 3000, 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        std::vector<std::uint8_t> area(c.room + 16, 0xEE);
        std::uint32_t size = c.room;
        OutputSink sink{};
        ASSERT_EQ(openMemorySink(&sink, area.data(), &size), JbgOk);
        EXPECT_EQ(putBytes(&sink, c.put), JbgOk);
        if (c.put == SinkStagingSize) {
            EXPECT_EQ(sink.stagingFill, 0u);
            EXPECT_EQ(sink.memoryWritten, 1024u);
        }
        EXPECT_EQ(closeMemorySink(&sink), JbgOk);
        EXPECT_EQ(size, c.stored);
        for (std::uint32_t i = 0; i < c.stored; ++i)
            ASSERT_EQ(area[i], static_cast<std::uint8_t>(i));
        for (std::size_t i = c.stored; i < area.size(); ++i)
            ASSERT_EQ(area[i], 0xEE);
    }
}

}   // namespace
