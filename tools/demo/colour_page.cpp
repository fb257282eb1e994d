// The video colour section: a family-14 board without the colour-enhancement
// escape (the overlay path), video command 6 recording a YUV format on
// overlay unit 0 as the Direct3D 9 driver does, the page started in a host
// window, then two Page Down keys on the brightness slider. The page is
// saved as "video_colour_page.png".
#include "colour_page.h"

#include <cstdio>
#include <string>

#include "commctrl.h"
#include "d3dkmthk.h"
#include "dialog_skin.h"
#include "escape_channel.h"
#include "gdiplus_flat.h"
#include "page.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "slider.h"
#include "video_colour.h"
#include "wire/control_records.h"

namespace
{

// Boots a simulated board, works the colour page through real window messages and key presses, and
// prints the brightness that slider, kernel driver and registry hold before and after. The order
// is strict: the board must be running before RecordYuvOverlay sends its escape, the video must be
// recorded before the adapter check and the page look for it, and the page exists only if that
// check passes. The simulators and the page's modules keep global state, so DemonstrateVideoColour
// resets it after the boot and again at the end.
constexpr uint16_t kDeviceId = 0x6122;

void PrintState(const char *when, HWND page, int board)
{
    // The first word selects the sub-function and the second the overlay unit. The four answer
    // words are brightness, contrast, hue and saturation in that order, and hue is printed as
    // signed. They start at zero, so a query that writes nothing prints zeros and only the answer
    // value tells the two apart.
    const uint32_t query[2] = {3, 0};
    uint32_t stored[4] = {};
    const int answer = SendDriverEscape(QX_ESCAPE_OVERLAY_COLOUR, sizeof query, query, sizeof stored, stored);
    uint32_t option = 0;
    // An option that is absent still prints its initial 0, with "(not written)" in front to set it
    // apart from a stored 0.
    const bool found = sim::reg::ReadDword(simd3dkmt::BoardDriverKey(board), "QxGDW_OverlayBrightness", &option);
    std::printf("    %-6s brightness slider %ld; qxkmd's overlay 0 (sub-function 3, answer %d): brightness %u, "
                "contrast %u, hue %d, saturation %u; QxGDW_OverlayBrightness %s%u\n",
                when, static_cast<long>(SendDlgItemMessageA(page, 564, TBM_GETPOS, 0, 0)), answer, stored[0],
                stored[1], static_cast<int>(stored[2]), stored[3], found ? "" : "(not written) ", option);
}

} // namespace

// Sends the packet straight through the D3DKMT calls with an adapter of its own, not through
// SendDriverEscape. If the adapter can't be opened nothing is recorded and nothing is reported
// here; the "video present" value printed after the adapter check is where it would show.
void RecordYuvOverlay()
{
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = dc;
    if (D3DKMTOpenAdapterFromHdc(&open) == STATUS_SUCCESS) {
        QxgmVideoEscape command = {};
        command.Command = 6;
        command.Argument1 = 0;
        command.Argument2 = 0x80A;
        D3DKMT_ESCAPE escape = {};
        escape.hAdapter = open.hAdapter;
        escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
        escape.pPrivateDriverData = &command;
        escape.PrivateDriverDataSize = sizeof command;
        D3DKMTEscape(&escape);
        D3DKMT_CLOSEADAPTER close = {open.hAdapter};
        D3DKMTCloseAdapter(&close);
    }
    // Outside the condition, because the device context exists whether or not the adapter opened.
    DeleteDC(dc);
}

void DemonstrateVideoColour()
{
    std::printf("video colour page:\n");
    int board = -1;
    simd3dkmt::DisplayBoard setup;
    setup.deviceId = kDeviceId;
    // Nothing but the boot has been tried at this point, so the early return skips the teardown at
    // the end.
    if (simd3dkmt::BootDisplayBoard(QXKMD_PATH, setup, &board) != STATUS_SUCCESS) {
        std::printf("    the board did not start\n");
        return;
    }
    simdesktop::Reset();
    simdesktop::ResetGdi();
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
    ResetEscapeChannel();
    ResetVideoColour();
    // qxkmd answers the adapter identity itself; the colour-enhancement
    // escape is refused, so the page takes the overlay path.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_TINTORA, 0);
    RecordYuvOverlay();
    // GDI+ runs, as the plug-in's start-up checks leave it.
    ULONG_PTR gdiplus = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&gdiplus, &input, nullptr);
    // The control classes must be registered before the dialog is created, since a dialog template
    // naming an unknown window class normally makes the creation fail.
    InitCommonControls();
    RegisterBitmapControlClass(GetModuleHandleA(nullptr), QX_BITMAP_CONTROL_CLASS);
    SetVideoColorModule(GetModuleHandleA(nullptr));
    SetVideoDisplayDevice("\\\\.\\DISPLAY1");
    const bool checked = RunAdapterCheck();
    std::printf("    adapter check %s: device 0x%04X from qxkmd, chip family 0x%X, %s path, video present %d, caption \"%s\"\n",
                checked ? "passed" : "failed", VideoAdapter().deviceId, VideoAdapter().chipFamily,
                VideoAdapter().tintora ? "colour-enhancement" : "overlay", QueryVideoPresent(),
                VideoAdapter().caption);
    WNDCLASSA cls = {};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "VideoColourHost";
    RegisterClassA(&cls);
    HWND host = CreateWindowExA(0, "VideoColourHost", "Display Properties", WS_POPUP | WS_VISIBLE, 0, 0, 516, 358,
                                nullptr, nullptr, nullptr, nullptr);
    // A failed adapter check and a failed creation both end as a null page, so one test covers
    // both and the teardown below still runs.
    HWND page = checked ? CreateDialogParamA(GetModuleHandleA(nullptr),
                                             MAKEINTRESOURCEA(QX_VIDCOLOR_PAGE_DIALOG), host, VideoColorPageProc, 0)
                        : nullptr;
    if (!page) {
        std::printf("    no page\n");
    } else {
        ShowWindow(page, SW_SHOW);
        // Lets the messages queued by creating and showing the page run out, so that "before"
        // reads a settled slider.
        simdesktop::PumpUntilIdle();
        PrintState("before", page, board);
        HWND slider = GetDlgItem(page, 564);
        SetFocus(slider);
        // Each key press is a down and an up, then the queue is drained. Without the drain,
        // LastVideoEscape could be read before the slider had moved and its escape had been sent.
        for (int i = 0; i < 2; i++) {
            simdesktop::Key(0x22, true); // Page Down
            simdesktop::Key(0x22, false);
            simdesktop::PumpUntilIdle();
            const LastEscape &sent = LastVideoEscape();
            std::printf("    Page Down: escape 0x%X {", sent.code);
            for (size_t w = 0; w < sent.input.size(); w++)
                std::printf("%s%d", w ? ", " : "", static_cast<int>(sent.input[w]));
            std::printf("} answered %d\n", sent.answer);
        }
        PrintState("after", page, board);
        // Paints any part of the host still waiting for WM_PAINT, so the capture doesn't miss it.
        UpdateWindow(host);
        const bool saved = simdesktop::WritePng(simdesktop::Capture(host), "video_colour_page.png");
        std::printf("    the page in its host window: %s\n", saved ? "video_colour_page.png" : "not saved");
        DestroyWindow(page);
    }
    // The windows go before GdiplusShutdown, because GDI+ must not be used once it has been shut
    // down. The page, if there was one, is already gone.
    DestroyWindow(host);
    GdiplusShutdown(gdiplus);
    ResetVideoColorPage();
    ResetEscapeChannel();
    ResetVideoColour();
    simdesktop::Reset();
    simdesktop::ResetGdi();
    // Comes last, so whatever the kernel side still holds after all the clean-up is listed; an
    // empty string means nothing was left.
    const std::string leaks = simd3dkmt::ShutDownBoard();
    std::printf("    board removed; kernel leaks: %s\n", leaks.empty() ? "none" : leaks.c_str());
}
