// The manager's tests' fixture (deck_board.h).
#include "deck_board.h"

#include "dialog_skin.h"
#include "sim/d3dkmt_sim.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "sim/session_sim.h"
#include "sim/shell_sim.h"
#include "sim/win32_sim.h"
#include "toolkit_board.h"

void DeckBoard::SetUp()
{
    simdesktop::Reset();
    simshell::Reset();
    index_ = toolkitboard::Start(QXKMD_PATH, 0);
    ASSERT_GE(index_, 0);
    simwin32::ListAdapterDisplays();
    simwin32::SetModulePath(u"c:\\qx\\qxdeck.exe");
    ResetEscapeChannel();
    ResetStartupState();
    sim::debug::Clear();
    AnswerIdentity(0x6122);
    RegisterBitmapControlClass(GetModuleHandleA(nullptr), "QxUtlBmp");
}

void DeckBoard::TearDown()
{
    EXPECT_EQ(simdesktop::Unfinished(), "");
    ReleaseAppContext();
    ResetStartupState();
    ResetEscapeChannel();
    if (index_ >= 0) {
        EXPECT_EQ(toolkitboard::Stop(), "");
    }
    simwin32::Reset();
    simdesktop::Reset();
    simshell::Reset();
}

void DeckBoard::AnswerIdentity(uint16_t deviceId, uint16_t subsystem, uint16_t vendor)
{
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_ADAPTER_IDENTITY, 1, 0,
                                    {uint8_t(deviceId), uint8_t(deviceId >> 8), 0, 0, uint8_t(subsystem),
                                     uint8_t(subsystem >> 8), uint8_t(vendor), uint8_t(vendor >> 8), 0, 0, 1, 0, 0,
                                     0x80, 0, 0});
}

void DeckBoard::PressInBox(int id)
{
    simdesktop::AddStep([id] {
        HWND box = GetActiveWindow();
        ASSERT_NE(GetDlgItem(box, id), nullptr);
        simdesktop::ClickWindow(GetDlgItem(box, id));
    });
}
