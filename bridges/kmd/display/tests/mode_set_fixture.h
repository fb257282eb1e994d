#pragma once
// Mode-set tests on a started board with monitors: source modes set through
// the private source-mode request (and the adapter operation the commit
// uses), the records the video BIOS accepted read back from it.
#include <qxbios/script.h>

#include "control/control.h"
#include "display/modeset/mode_set.h"
#include "mode_fixture.h"

namespace display_test
{

constexpr ULONG kDp5 = QXGM_DEVICE_DP5;

struct SourceModeRequest {
    ULONG width, height, refresh, bpp = 32, secondary = 0, scan = 0, rotation = 1;
};

class ModeSetTest : public ModeListTest
{
  protected:
    // A board with a CRT (analogue EDID), a panel, an HDMI television and a
    // DisplayPort output; which of them have a monitor is the test's choice.
    QxgmAdapter *StartBoard(ULONG monitors, ULONG os = 0x601, std::map<std::u16string, ULONG> options = {})
    {
        Board board;
        board.deviceId = deviceId_;
        board.supported = kCrt | kLcd | kHdmi1 | kDp5;
        board.os = os;
        board.options = std::move(options);
        board.acpiOutputs = acpiOutputs_;
        Add(board);
        AttachMonitors(monitors);
        BeforeStart();
        Start();
        return adapter_;
    }

    // Monitors on the board just added (its outputs of StartBoard).
    void AttachMonitors(ULONG monitors)
    {
        if (monitors & kCrt)
            Attach(kCrt, simhw::Sink::Analogue, Edid("analogue_crt.bin"), 0);
        if (monitors & kLcd)
            Attach(kLcd, simhw::Sink::Panel, Edid("panel.bin"), 1);
        if (monitors & kHdmi1)
            Attach(kHdmi1, simhw::Sink::Hdmi, Edid("hdmi_cea.bin"), 2, 0);
        if (monitors & kDp5)
            Attach(kDp5, simhw::Sink::DisplayPort, Edid("hdmi_cea.bin"), 3, 1);
    }

    // What a test adds to the board once its monitors are attached.
    virtual void BeforeStart() {}

    static QxgmSourceMode Mode(const SourceModeRequest &r, ULONG source = 0)
    {
        QxgmSourceMode mode = {};
        mode.bitsPerPixel = r.bpp;
        mode.secondaryFormat = r.secondary;
        mode.width = r.width;
        mode.height = r.height;
        mode.scan = r.scan;
        mode.refresh = r.refresh;
        mode.rotation = r.rotation;
        mode.source = source;
        return mode;
    }

    // The source-mode request from user mode (source 0): its status word.
    ULONG Request(const SourceModeRequest &r)
    {
        QxgmSourceMode mode = Mode(r);
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = 0x23040C;
        packet.StatusBlock = &status;
        packet.InputBuffer = &mode;
        packet.InputBufferLength = sizeof mode;
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(adapter_, 0, &packet), STATUS_SUCCESS);
        return static_cast<ULONG>(status.Status);
    }

    // A private request as the graphics kernel passes it to
    // DxgkDdiDispatchIoRequest (inputBytes of the input, the whole output).
    STATUS_BLOCK IoRequest(ULONG code, std::vector<ULONG> &input, ULONG inputBytes, std::vector<ULONG> &output)
    {
        STATUS_BLOCK status = {};
        VIDEO_REQUEST_PACKET packet = {};
        packet.IoControlCode = code;
        packet.StatusBlock = &status;
        packet.InputBuffer = input.empty() ? nullptr : input.data();
        packet.InputBufferLength = inputBytes;
        packet.OutputBuffer = output.empty() ? nullptr : output.data();
        packet.OutputBufferLength = static_cast<ULONG>(output.size() * 4);
        EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(adapter_, 0, &packet), STATUS_SUCCESS);
        return status;
    }

    // The adapter operation the VidPN commit hands a source's mode to.
    NTSTATUS Surface(ULONG source, QxgmSourceMode mode)
    {
        return adapter_->Ops.SetSourceSurface(adapter_, source, &mode);
    }

    // The display outputs the board's firmware lists and its chip (set
    // before StartBoard).
    std::vector<uint32_t> acpiOutputs_;
    uint16_t deviceId_ = Board{}.deviceId;

    PVOID Bios() const { return adapter_->Hw.BiosHandle; }
    bool Accepted(ULONG iga, QxgmBiosModeSet *out) const { return simbios::LastModeSet(Bios(), iga, out); }
    ULONG SetCount(ULONG iga) const { return simbios::ModeSetCount(Bios(), iga); }
    ULONG Timing(UCHAR group, int which) const
    {
        return Hw()->PeekGroup(group, CBIOS_CRTC_LOW_INDEX(which)) |
               Hw()->PeekGroup(group, CBIOS_CRTC_HIGH_INDEX(which)) << 8;
    }
};

} // namespace display_test
