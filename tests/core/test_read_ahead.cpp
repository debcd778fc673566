// The database file read into memory ahead of the journal's rows, from both of its ends, without giving up the
// locks the library holds on it meanwhile.
#include "test_database_fixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The share (0 to 1) of the pages between two fractions of the file's length that are in memory.
double ResidentShare(const QString& path, double from = 0, double to = 1)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0)
        return -1;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return -1;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    const bool known = ::mincore(map, size, resident.data()) == 0;
    ::munmap(map, size);
    if (!known)
        return -1;
    const auto first = static_cast<std::size_t>(from * double(resident.size()));
    const auto end = static_cast<std::size_t>(to * double(resident.size()));
    std::size_t in = 0;
    for (std::size_t k = first; k < end; ++k)
        in += resident[k] & 1;
    return end > first ? double(in) / double(end - first) : 0;
}

// The file out of memory, as after a reboot. False when the system keeps it there all the same.
bool DropFromMemory(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return ResidentShare(path) < 0.05;
}

// Whether another process finds a lock of this one on the file's bytes [start, start + length): the library's
// locks sit at 1 GB (the pending byte, the reserved byte, then the shared range).
bool OtherProcessSeesLock(const QString& path, off_t start, off_t length)
{
    const QByteArray name = path.toLocal8Bit();
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        struct flock lock { };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

class ReadAheadTest : public DatabaseTest {
protected:
    // Rows of a megabyte each, up to a file longer than the length read ahead at the start.
    void FillLongFile()
    {
        ASSERT_EQ(ExecSql(db_.handle(), "BEGIN;"), SQLITE_OK);
        const std::int64_t rows = kReadAheadFileBytes / (1 << 20) + 8;
        for (std::int64_t i = 0; i < rows; ++i) {
            QueryRecord r;
            r.created = 1700000000 + i;
            r.query = std::string(1 << 20, static_cast<char>('a' + i % 26));
            ASSERT_GT(insertRecord(db_, r), 0);
        }
        ASSERT_EQ(ExecSql(db_.handle(), "COMMIT;"), SQLITE_OK);
    }

    // The reads ReadDatabaseAhead hands to its workers, not yet run.
    std::vector<std::function<void()>> ReadsHandedOut(const std::atomic<bool>* stop = nullptr)
    {
        std::vector<std::function<void()>> reads;
        ReadDatabaseAhead(
            db_,
            [&](std::function<void()> work) {
                reads.push_back(std::move(work));
                return true;
            },
            stop);
        return reads;
    }
};

TEST_F(ReadAheadTest, ALongFileIsReadFromBothEndsAndTheLibrarysLocksStay)
{
    FillLongFile();
    if (!DropFromMemory(path_))
        GTEST_SKIP() << "the system keeps the file in memory";
    std::vector<std::function<void()>> reads = ReadsHandedOut();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(db_.ReadsAhead()->load(), 2);
    reads[1](); // the half at the file's end
    EXPECT_EQ(db_.ReadsAhead()->load(), 1);
    EXPECT_GT(ResidentShare(path_, 0.5, 1), 0.99);
    EXPECT_LT(ResidentShare(path_, 0, 0.45), 0.1);
    // The other half while a write is under way (the look at the pages above opens and closes the file: not now).
    ASSERT_EQ(ExecSql(db_.handle(), "BEGIN IMMEDIATE;"), SQLITE_OK);
    reads[0]();
    EXPECT_EQ(db_.ReadsAhead()->load(), 0);
    EXPECT_TRUE(OtherProcessSeesLock(path_, kReservedByte, 1)); // the write's lock was not given up
    ASSERT_EQ(ExecSql(db_.handle(), "COMMIT;"), SQLITE_OK);
    EXPECT_GT(ResidentShare(path_), 0.99);
}

TEST_F(ReadAheadTest, StoppedReadsLeaveTheFileAndShortFilesAreNotRead)
{
    EXPECT_TRUE(ReadsHandedOut().empty()); // a new file: a few pages
    EXPECT_EQ(db_.ReadsAhead()->load(), 0);
    FillLongFile();
    if (!DropFromMemory(path_))
        GTEST_SKIP() << "the system keeps the file in memory";
    const std::atomic<bool> stop{true};
    std::vector<std::function<void()>> reads = ReadsHandedOut(&stop);
    ASSERT_EQ(reads.size(), 2u);
    for (const auto& read : reads)
        read();
    EXPECT_EQ(db_.ReadsAhead()->load(), 0);
    EXPECT_LT(ResidentShare(path_), 0.05);
}

TEST_F(ReadAheadTest, RefusedWorkersAreNotCountedAsReading)
{
    FillLongFile();
    ReadDatabaseAhead(
        db_, [](const std::function<void()>&) { return false; }, nullptr);
    EXPECT_EQ(db_.ReadsAhead()->load(), 0);
}

// A whole read of the journal's rows reads the file ahead first; the read transaction's lock stays held while
// the rows are stepped, whichever road the order takes.
TEST_F(ReadAheadTest, TheRowsReadKeepsItsLockAfterReadingTheFileAhead)
{
    ASSERT_EQ(ExecSql(db_.handle(), "BEGIN;"), SQLITE_OK);
    for (int i = 0; i < 2500; ++i) {
        QueryRecord r;
        r.created = 1700000000 + i;
        r.idchat = i % 3;
        r.query = "q" + std::to_string(i);
        ASSERT_GT(insertRecord(db_, r), 0);
    }
    ASSERT_EQ(ExecSql(db_.handle(), "COMMIT;"), SQLITE_OK);
    ASSERT_TRUE(EnsureJournalIndex(db_));
    for (const std::string order : {"ORDER BY created DESC", "ORDER BY idchat DESC, created ASC"}) {
        SCOPED_TRACE(order);
        int rows = 0;
        bool lockSeen = false;
        EXPECT_TRUE(ForEachQueryListRow(db_, "", order, [&](const QueryListRow&) {
            if (rows++ == 0)
                lockSeen = OtherProcessSeesLock(path_, kSharedFirst, kSharedSize);
        }));
        EXPECT_EQ(rows, 2500);
        EXPECT_TRUE(lockSeen);
    }
}

} // namespace
