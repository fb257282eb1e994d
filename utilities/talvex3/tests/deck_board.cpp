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
    index_ = toolkitboard::Start(QXKMD_PATH, 0, extended_);
    ASSERT_GE(index_, 0);
    simwin32::ListAdapterDisplays();
    simwin32::SetModulePath(u"c:\\qx\\qxdeck.exe");
    ResetEscapeChannel();
    ResetStartupState();
    sim::debug::Clear();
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

void DeckBoard::PressInBox(int id)
{
    simdesktop::AddStep([id] {
        HWND box = GetActiveWindow();
        ASSERT_NE(GetDlgItem(box, id), nullptr);
        simdesktop::ClickWindow(GetDlgItem(box, id));
    });
}

int DeckBoard::RunManager(const std::function<void()> &body)
{
    simdesktop::AddStep([body] {
        body();
        if (HWND main = GetAppContext()->paths->mainWindow)
            PostMessageA(main, WM_CLOSE, 0, 0);
    });
    return QxDeckMain(GetModuleHandleA(nullptr), "-s");
}
