#pragma once
// A started adapter, reached from user mode through the D3DKMT thunks the
// way the utilities and user-mode drivers reach it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/control_core.h"
#include "control/handle_table.h"
#include "control/user_buffers.h"
#include "core/ddi.h"
#include "d3dkmthk.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

struct UtilAnswer {
    NTSTATUS status;
    QxgmUtilPacket packet;
    std::vector<ULONG> output;
};

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simdxgk::Reset();
        simnt::ResetAll();
        simd3dkmt::Reset();
        QxgmNextChainUid = 0;
        ASSERT_EQ(simdxgk::LoadMiniport(DriverEntry), STATUS_SUCCESS);
        index_ = simdxgk::AddAdapter();
        ASSERT_GE(index_, 0);
        ASSERT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        adapter_ = open.hAdapter;
    }

    void TearDown() override
    {
        D3DKMT_CLOSEADAPTER close = {adapter_};
        EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
        simdxgk::Unload();
        EXPECT_EQ(simnt::LeakReport(), "");
        simdxgk::Reset();
    }

    QxgmAdapter *Adapter() const { return static_cast<QxgmAdapter *>(simdxgk::MiniportContext(index_)); }

    NTSTATUS Escape(void *data, UINT size, UINT flags = 0) const
    {
        D3DKMT_ESCAPE escape = {};
        escape.hAdapter = adapter_;
        escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
        escape.Flags.Value = flags;
        escape.pPrivateDriverData = data;
        escape.PrivateDriverDataSize = size;
        return D3DKMTEscape(&escape);
    }

    // A utility packet with the given input dwords and an output buffer of
    // outputBytes (pre-filled with outputInit).
    UtilAnswer Util(ULONG function, std::vector<ULONG> input, ULONG outputBytes, ULONG flag = 0,
                    UINT escapeFlags = 0, std::vector<ULONG> outputInit = {}) const
    {
        std::vector<ULONG> output((outputBytes + 3) / 4 + 1, 0);
        for (size_t i = 0; i < outputInit.size() && i < output.size(); i++)
            output[i] = outputInit[i];
        QxgmUtilPacket packet = {};
        packet.FunctionCode = function;
        packet.InputBuffer = QxgmAddressWord(input.data());
        packet.InputSize = static_cast<ULONG>(input.size() * 4);
        packet.OutputBuffer = outputBytes ? QxgmAddressWord(output.data()) : 0;
        packet.OutputSize = outputBytes;
        packet.Tag = QXGM_UTIL_TAG;
        packet.Flag = flag;
        UtilAnswer answer;
        answer.status = Escape(&packet, sizeof(packet), escapeFlags);
        answer.packet = packet;
        answer.output = output;
        return answer;
    }

    // One utility command (function 0x3000).
    UtilAnswer Command(ULONG number, std::vector<ULONG> arguments, ULONG outputBytes,
                       std::vector<ULONG> outputInit = {}, ULONG flag = 0, UINT escapeFlags = 0) const
    {
        arguments.insert(arguments.begin(), number);
        return Util(QXGM_UTIL_COMMAND, arguments, outputBytes, flag, escapeFlags, outputInit);
    }

    int index_ = -1;
    D3DKMT_HANDLE adapter_ = 0;
};
