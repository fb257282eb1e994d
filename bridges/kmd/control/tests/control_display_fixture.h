#pragma once
// The private I/O control families on a board with monitors: requests as
// the graphics kernel hands them to DxgkDdiDispatchIoRequest, and utility
// commands as a utility sends them through D3DKMTEscape and the utility
// command table.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "control/control_core.h"
#include "control/tests/util_escape.h"
#include "d3dkmthk.h"
#include "display/tests/mode_set_fixture.h"
#include "sim/d3dkmt_sim.h"

namespace display_test
{

// The packet's result word of a request that succeeded.
constexpr ULONG kUtilOk = 0x40000001;
constexpr ULONG kInvalidVidPn = static_cast<ULONG>(STATUS_GRAPHICS_INVALID_VIDPN);

// The marker an output's dwords are sent with.
constexpr ULONG kUntouched = 0xEEEEEEEE;

// A request and its expected answer: status, Information and the first
// output dword afterwards.
struct RequestRow {
    const char *what;
    ULONG code;
    std::vector<ULONG> input;
    ULONG outputBytes;
    ULONG status, information;
    ULONG first;
};

struct IoAnswer {
    ULONG status;
    ULONG information;
    std::vector<ULONG> output;
};

struct UtilityAnswer {
    ULONG result; // the packet's result word
    std::vector<ULONG> output;
};

class ControlFamilyTest : public ModeSetTest
{
  protected:
    void SetUp() override
    {
        ModeSetTest::SetUp();
        simd3dkmt::Reset();
    }
    void TearDown() override
    {
        if (thunkAdapter_) {
            D3DKMT_CLOSEADAPTER close = {thunkAdapter_};
            EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        }
        simd3dkmt::Reset();
        ModeSetTest::TearDown();
    }

    // A request through the graphics kernel's I/O request DDI: the input
    // dwords (inputBytes of them when given), an output of outputBytes
    // pre-filled with a marker.
    IoAnswer Io(ULONG code, std::vector<ULONG> input, ULONG outputBytes, ULONG inputBytes = ~0u)
    {
        std::vector<ULONG> output((outputBytes + 3) / 4 + 1, 0xEEEEEEEE);
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.InputBuffer = input.empty() ? nullptr : input.data();
        packet.InputBufferLength = inputBytes != ~0u ? inputBytes : static_cast<ULONG>(input.size() * 4);
        packet.OutputBuffer = outputBytes ? output.data() : nullptr;
        packet.OutputBufferLength = outputBytes;
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(adapter_, 0, &packet), STATUS_SUCCESS);
        return {static_cast<ULONG>(status.Status), static_cast<ULONG>(status.Information), output};
    }

    // Each row through the I/O request DDI; nothing lands past the output.
    template <size_t N> void ExpectAnswers(const RequestRow (&rows)[N])
    {
        for (const RequestRow &row : rows) {
            SCOPED_TRACE(row.what);
            const IoAnswer answer = Io(row.code, row.input, row.outputBytes);
            EXPECT_EQ(answer.status, row.status);
            EXPECT_EQ(answer.information, row.information);
            EXPECT_EQ(answer.output[0], row.first);
            EXPECT_EQ(answer.output.back(), kUntouched);
        }
    }

    // A utility command (function 0x3000) with its arguments, from user mode.
    UtilityAnswer Utility(ULONG number, std::vector<ULONG> arguments, ULONG outputBytes)
    {
        if (!thunkAdapter_) {
            D3DKMT_OPENADAPTERFROMHDC open = {};
            open.hDc = simd3dkmt::DisplayDc(index_);
            EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
            thunkAdapter_ = open.hAdapter;
        }
        arguments.insert(arguments.begin(), number);
        std::vector<ULONG> output((outputBytes + 3) / 4 + 1, 0xEEEEEEEE);
        QxgmUtilPacket packet;
        EXPECT_EQ(SendUtilityPacket(thunkAdapter_, &packet, QXGM_UTIL_COMMAND, arguments.data(),
                                    static_cast<ULONG>(arguments.size() * 4), output.data(), outputBytes),
                  STATUS_SUCCESS);
        return {packet.FunctionCode, output};
    }

    ULONG Utility(ULONG bits) const { return QxgmDeviceBitsToUtilityBits(adapter_, bits); }

    // Shows the devices at 1024 x 768 at 60 Hz through the source-mode request.
    void Show(ULONG devices)
    {
        adapter_->Display.DisplayOutsPreferred = devices;
        ASSERT_EQ(Request({1024, 768, 6000}), 0u);
        ASSERT_EQ(adapter_->Display.DisplayDevices, devices);
    }

    D3DKMT_HANDLE thunkAdapter_ = 0;
};

} // namespace display_test
