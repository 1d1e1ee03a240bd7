/*
 * Exercises an owning wrapper for descriptors and the functions that move whole blocks of bytes,
 * against real pipes and temporary files. Ownership is judged from outside, by asking the kernel
 * whether a raw number is still open once wrappers have been moved, reset or destroyed. The
 * transfer tests hold their descriptors in those wrappers and compare returned counts, buffers and
 * the file position with known contents.
 */
#include "foundation/FileHandles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing. The answer holds only
// until something else opens a descriptor, because the kernel hands out the lowest free number
// again.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, MovingHandsTheDescriptorOnAndItIsClosedOnce) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int readEnd = ends[0], writeEnd = ends[1];
    {
        FileDescriptor first(readEnd);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), readEnd);

        // Assigning over a held descriptor closes the old one.
        FileDescriptor third(writeEnd);
        third = std::move(second);
        EXPECT_FALSE(isOpen(writeEnd));
        EXPECT_EQ(third.get(), readEnd);
        EXPECT_TRUE(isOpen(readEnd));
    }
    EXPECT_FALSE(isOpen(readEnd));
}

TEST(FileDescriptor, ReleaseAndResetTellWhoCloses) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int released;
    {
        FileDescriptor held(ends[0]);
        released = held.release();
        // The wrapper is empty after the release, so this reset takes over ends[1] without closing
        // ends[0].
        held.reset(ends[1]);
    }
    EXPECT_TRUE(isOpen(released));
    EXPECT_FALSE(isOpen(ends[1]));
    close(released);
}

// An empty handler rather than SIG_IGN: an ignored signal would not interrupt a blocked call, and
// the default action of SIGUSR1 would end the process.
void ignoreSignal(int) {}

// Signals without SA_RESTART make blocked reads and writes end early or with
// EINTR; the transfers must carry every byte all the same.
TEST(WholeTransfers, EveryByteCrossesAPipeWhileSignalsInterruptBothSides) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    // 4 MiB is far more than a pipe holds by default, so the writer has to block and needs a
    // thread of its own.
    std::vector<unsigned char> sent(4 << 20);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so lost or shifted blocks
    // show: byte 0 is 0, byte 256 is 1.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 7 + i / 251);

    std::atomic<bool> done{false};
    bool wrote = false;
    std::thread writer([&] { wrote = writeAll(writeEnd.get(), sent.data(), sent.size()); });
    const pthread_t reader = pthread_self();
    const pthread_t writing = writer.native_handle();
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(reader, SIGUSR1);
            pthread_kill(writing, SIGUSR1);
            std::this_thread::yield();
        }
    });
    std::vector<unsigned char> got(sent.size() + 16);
    // Asks for exactly what was sent. This thread still holds the write end, so no end of file
    // would stop a longer read.
    const ssize_t count = readAll(readEnd.get(), got.data(), sent.size());
    // The writer is only joined once nobody signals it any more.
    done = true;
    interrupter.join();
    writer.join();
    // Comes after the interrupter has ended, since a late SIGUSR1 under the default action would
    // end the process.
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(wrote);
    ASSERT_EQ(count, static_cast<ssize_t>(sent.size()));
    got.resize(sent.size());
    EXPECT_TRUE(got == sent);
}

TEST(WholeTransfers, AReadStopsShortOnlyAtTheEnd) {
    qwtest::TempDir dir;
    const std::string path = dir.file("data");
    qwtest::writeFile(path, std::string("0123456789"));
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    char buffer[32] = {};
    EXPECT_EQ(readAll(file.get(), buffer, 4), 4);
    EXPECT_EQ(readAll(file.get(), buffer + 4, sizeof buffer - 4), 6);
    EXPECT_EQ(std::string(buffer), "0123456789");
    EXPECT_EQ(readAll(file.get(), buffer, sizeof buffer), 0);

    // At an offset the file position stays where it was.
    char middle[8] = {};
    EXPECT_EQ(readAllAt(file.get(), middle, 3, 5), 3);
    EXPECT_EQ(std::string(middle), "567");
    // Eight bytes are asked for at offset 8 of a ten-byte file, so two arrive.
    EXPECT_EQ(readAllAt(file.get(), middle, 8, 8), 2);
    EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), 10);

    uint8_t exact[4];
    EXPECT_TRUE(readExactly(file.get(), 6, exact, 4));
    // Offset 6 plus 4 bytes ends exactly at 10; offset 7 would need an eleventh byte.
    EXPECT_FALSE(readExactly(file.get(), 7, exact, 4));
}

TEST(WholeTransfers, FailuresAreReportedNotTakenForSuccess) {
    qwtest::TempDir dir;
    const std::string path = dir.file("data");
    qwtest::writeFile(path, std::string("abc"));
    FileDescriptor readOnly(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A starting value no call here could give, which shows that the failing write sets the count
    // itself.
    size_t written = 99;
    EXPECT_FALSE(writeAll(readOnly.get(), "xyz", 3, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(writeAllAt(readOnly.get(), "xyz", 3, 0));

    FileDescriptor writeOnly(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    char buffer[4];
    EXPECT_EQ(readAll(writeOnly.get(), buffer, sizeof buffer), -1);
    EXPECT_EQ(readAll(-1, buffer, sizeof buffer), -1);

    // Nothing to move is a success.
    EXPECT_TRUE(writeAll(writeOnly.get(), "", 0));
    EXPECT_EQ(readAll(readOnly.get(), buffer, 0), 0);
}

TEST(WholeTransfers, WritesAtAnOffsetLeaveTheRestAlone) {
    qwtest::TempDir dir;
    const std::string path = dir.file("data");
    qwtest::writeFile(path, std::string("aaaaaaaa"));
    {
        FileDescriptor file(open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(writeAllAt(file.get(), "XY", 2, 3));
        ASSERT_TRUE(writeAllAt(file.get(), "Z", 1, 9));
    }
    qwtest::Bytes bytes = qwtest::readFile(path);
    // Z lands at offset 9 of an eight-byte file, and the gap at offset 8 reads as zero. The
    // explicit length 10 keeps that zero byte in the expected string.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("aaaXYaaa\0Z", 10));
}

}  // namespace
