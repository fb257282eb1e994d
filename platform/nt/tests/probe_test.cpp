// Probes of caller buffers: what a caller address may name; and the
// assertion routine of a checked build.
#include <ntddk.h>

#include <vector>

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
