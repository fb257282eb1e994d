// The clock services the private control channel calls reach the video
// BIOS's OEM clock services: a clock read answers what the BIOS says, a
// clock set reaches the BIOS with the default clock when asked for it.
#include <qxbios/script.h>

#include "command/tests/board_fixture.h"

namespace
{

class ClockServicesTest : public BoardTest
{
  protected:
    STATUS_BLOCK Request(int a, ULONG code, std::vector<ULONG> input, std::vector<ULONG> *output)
    {
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.InputBuffer = input.data();
        packet.InputBufferLength = static_cast<ULONG>(input.size() * 4);
        packet.OutputBuffer = output->data();
        packet.OutputBufferLength = static_cast<ULONG>(output->size() * 4);
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(Context(a), 0, &packet), STATUS_SUCCESS);
        return status;
    }
};

TEST_F(ClockServicesTest, ClockRequestsUseTheVideoBiosServices)
{
    int a = StartBoard();
    // The BIOS reports the engine clock (type 4) in units of 100 Hz.
    QxgmInt10Registers answer = {};
    answer.Eax = 0x004F;
    answer.Edi = 400 * 10000;
    simbios::ScriptInt10Answer(0x4F14, 0x0105, answer);
    std::vector<ULONG> out(1, 0);
    STATUS_BLOCK status = Request(a, 0x232014, {2}, &out);
    EXPECT_EQ(status.Status, 0);
    EXPECT_EQ(status.Information, 4u);
    EXPECT_EQ(out[0], 400u);

    // A set with the "default" value takes the clock bring-up read; clocks
    // are set only for a process with a device on the adapter.
    std::vector<ULONG> refused(1, 0);
    EXPECT_NE(Request(a, 0x23208C, {2, 0xFFFFFFFF}, &refused).Status, 0);
    ASSERT_NE(simdxgk::CreateDevice(a), nullptr);
    QxgmAdapter *adapter = Context(a);
    adapter->Hw.MaxEngineClock = 350;
    QxgmInt10Registers done = {};
    done.Eax = 0x004F;
    simbios::ScriptInt10Answer(0x4F14, 0x0005, done);
    std::vector<ULONG> none(1, 0);
    EXPECT_EQ(Request(a, 0x23208C, {2, 0xFFFFFFFF}, &none).Status, 0);
    EXPECT_EQ(adapter->Hw.EngineClock, 350u * 10000);
}

} // namespace
