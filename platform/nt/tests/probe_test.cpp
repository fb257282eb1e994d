// Probes of caller buffers: what a caller address may name; and the
// assertion routine of a checked build.
#include <ntddk.h>

#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "nt_fixture.h"

namespace
{

NTSTATUS ProbeRead(const void *address, SIZE_T length)
{
    ProbeForRead(address, length, 1);
    return SimTakeException();
}

NTSTATUS ProbeWrite(void *address, SIZE_T length)
{
    ProbeForWrite(address, length, 1);
    return SimTakeException();
}

using ProbeTest = NtTest;

TEST_F(ProbeTest, CallerMemoryPassesAndKernelMemoryFaults)
{
    std::vector<UCHAR> caller(64);
    EXPECT_EQ(ProbeRead(caller.data(), caller.size()), STATUS_SUCCESS);
    EXPECT_EQ(ProbeWrite(caller.data(), caller.size()), STATUS_SUCCESS);
    EXPECT_EQ(ProbeRead(nullptr, 0), STATUS_SUCCESS);

    EXPECT_EQ(ProbeRead(nullptr, 4), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ProbeRead(reinterpret_cast<void *>(0x91), 4), STATUS_ACCESS_VIOLATION); // never mapped
    EXPECT_EQ(ProbeRead(reinterpret_cast<void *>(~ULONG_PTR(0) - 7), 16), STATUS_ACCESS_VIOLATION);

    auto *block = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPool, 32, simnt::kDriverTag));
    EXPECT_EQ(ProbeRead(block, 32), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ProbeWrite(block + 31, 1), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ProbeRead(block - 4, 8), STATUS_ACCESS_VIOLATION); // straddles the start
    ExFreePoolWithTag(block, simnt::kDriverTag);

    static const ULONG readOnly[4] = {1, 2, 3, 4};
    EXPECT_EQ(ProbeRead(readOnly, sizeof(readOnly)), STATUS_SUCCESS);
    EXPECT_EQ(ProbeWrite(const_cast<ULONG *>(readOnly), sizeof(readOnly)), STATUS_ACCESS_VIOLATION);

    static ULONG driverRecord[4];
    simnt::AddKernelRange(driverRecord, sizeof(driverRecord));
    EXPECT_EQ(ProbeRead(&driverRecord[2], 4), STATUS_ACCESS_VIOLATION);
    simnt::RemoveKernelRange(driverRecord);
    EXPECT_EQ(ProbeRead(&driverRecord[2], 4), STATUS_SUCCESS);
}

// A range is readable only when every page of it is mapped: one hole in the
// middle of a long range faults it, and the pages on either side still pass.
TEST_F(ProbeTest, UnmappedPageInsideTheRangeFaults)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *pages = static_cast<UCHAR *>(
        mmap(nullptr, 5 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    EXPECT_EQ(ProbeRead(pages + 8, 5 * page - 8), STATUS_SUCCESS);
    ASSERT_EQ(munmap(pages + 3 * page, page), 0);
    EXPECT_EQ(ProbeRead(pages + 8, 5 * page - 8), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ProbeRead(pages + 3 * page - 4, 8), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ProbeRead(pages + 4 * page, page), STATUS_SUCCESS);
    EXPECT_EQ(ProbeRead(pages, 3 * page), STATUS_SUCCESS);
    munmap(pages, 3 * page);
    munmap(pages + 4 * page, page);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(ProbeTest, RangePastTheCallersBufferFaultsUnderTheSanitizer)
{
    std::vector<UCHAR> caller(16);
    EXPECT_EQ(ProbeRead(caller.data(), 16), STATUS_SUCCESS);
    EXPECT_EQ(ProbeRead(caller.data(), 17), STATUS_ACCESS_VIOLATION);
}
#endif

// A failed assertion names the condition, the file and the line, then stops
// the run.
TEST(AssertionTest, FailedAssertionStopsTheRun)
{
    char condition[] = "count <= limit", file[] = "ring.cpp";
    EXPECT_DEATH(RtlAssert(condition, file, 42, nullptr),
                 "Assertion failed: count <= limit\n\\*\\*\\*   Source File: ring.cpp, line 42");
}

} // namespace
