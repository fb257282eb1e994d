// Hostile packets from user mode: each is refused, nothing in the kernel
// is read or written on its behalf, and nothing crashes.
#include "control_fixture.h"

namespace {

using HostileTest = ControlTest;

TEST_F(HostileTest, UtilityPacketsNamingBadBuffersAreRefused)
{
    // The adapter record stands for kernel memory.
    auto *adapter = Adapter();
    std::vector<UCHAR> before(reinterpret_cast<UCHAR *>(adapter),
                              reinterpret_cast<UCHAR *>(adapter) + sizeof(QxgmAdapter));
    // Both at a page's end, so a size past them leaves the caller's memory.
    PageEndWords inputWords(4), smallWords(2);
    ULONG *input = inputWords.data(), *small = smallWords.data();
    ASSERT_TRUE(input && small);
    input[0] = 193, input[1] = input[2] = input[3] = 0;
    small[0] = small[1] = 0;
    struct Case {
        const char *name;
        ULONG input, inputSize, output, outputSize;
    };
    const Case cases[] = {
        {"input in kernel memory", QxgmAddressWord(adapter), 16, QxgmAddressWord(small), 4},
        {"output in kernel memory", QxgmAddressWord(input), 4, QxgmAddressWord(adapter), 8},
        {"huge input", QxgmAddressWord(input), 0x7FFFFFFF, QxgmAddressWord(small), 4},
        {"huge output", QxgmAddressWord(input), 4, QxgmAddressWord(small), 0xFFFFFFF0},
        {"wrapping input", 0xFFFFFFF0, 0x20, QxgmAddressWord(small), 4},
        {"null output, size 4", QxgmAddressWord(input), 4, 0, 4},
        {"input past the caller's buffer", QxgmAddressWord(input), 4096, QxgmAddressWord(small), 4},
        {"output past the caller's buffer", QxgmAddressWord(input), 4, QxgmAddressWord(small), 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QxgmUtilPacket packet = {QXGM_UTIL_COMMAND, 0, c.input, c.inputSize, c.output, c.outputSize,
                                 QXGM_UTIL_TAG, 0, 0};
        EXPECT_EQ(Escape(&packet, sizeof(packet)), STATUS_SUCCESS);
        EXPECT_EQ(packet.FunctionCode, QXGM_UTIL_RESULT_BIT);
    }
    EXPECT_EQ(memcmp(before.data(), adapter, sizeof(QxgmAdapter)), 0);
    EXPECT_EQ(small[0], 0u);
    EXPECT_EQ(small[1], 0u);
}

TEST_F(HostileTest, PrivateDataTheCallerCannotHandIsRefused)
{
    ULONG packet[9] = {};
    EXPECT_EQ(Escape(nullptr, 36), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Escape(packet, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Escape(Adapter(), 36), STATUS_INVALID_PARAMETER);   // kernel memory
    PageEndWords shortData(5); // at a page's end: 20 bytes declared as 36 leave the caller's memory
    ASSERT_NE(shortData.data(), nullptr);
    std::memset(shortData.data(), 0, 20);
    EXPECT_EQ(Escape(shortData.data(), 36), STATUS_INVALID_PARAMETER);
    std::vector<UCHAR> big(70000, 0);
    EXPECT_EQ(Escape(big.data(), static_cast<UINT>(big.size())), STATUS_INVALID_PARAMETER);

    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = 0x1234; // not an open adapter
    escape.pPrivateDriverData = packet;
    escape.PrivateDriverDataSize = 36;
    EXPECT_EQ(D3DKMTEscape(&escape), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(D3DKMTEscape(nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(HostileTest, PrivateRequestsNamingKernelObjectsAreRefused)
{
    // Unmapping a buffer by a forged record: only a handle the driver gave
    // this process is accepted.
    ULONG record[6] = {QxgmAddressWord(Adapter()), 4096, QxgmAddressWord(Adapter()), 1, 0, 0x10000};
    UtilAnswer answer = Command(0, {}, 0);
    (void)answer;
    std::vector<ULONG> input(record, record + 6);
    QxgmUtilPacket packet = {};
    // 0x2325E4 has no utility number of its own; reach it the graphics
    // kernel's way.
    STATUS_BLOCK status = {};
    VIDEO_REQUEST_PACKET request = {0x2325E4, &status, input.data(), 24, nullptr, 0};
    EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(Adapter(), 0, &request), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<ULONG>(status.Status), 87u);
    (void)packet;
}

} // namespace
