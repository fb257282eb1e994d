// The video colour page (dialog 117): its start sequence, the slider rows,
// the default buttons, the profile commands, Apply and Cancel from the
// host's notifications, and the poll for a playing video. Every change goes
// to the driver at once; the host hears PSM_CHANGED while the values differ
// from the saved ones.
#include "page.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commctrl.h"
#include "dialog_skin.h"
#include "localize.h"
#include "page_skin.h"
#include "slider.h"
#include "system.h"
#include "wingdi.h"

#ifndef CBN_SELCHANGE
#define CBN_SELCHANGE 1
#endif

// Indexed by setting. The ids repeat the slider column of kRows and have to change with it; the
// last setting has no slider, hence the 0.
const int kVideoSliderIds[VC_SETTING_COUNT] = {566, 567, 564, 565, 562, 552, 553, 0};

namespace
{

VideoColorPage g_page;
HMODULE g_module = nullptr;

// The four control ids of one setting, the setting's index and the tick spacing of its slider.
struct PageRow {
    int label, slider, text, button;
    int index;
    int frequency;
};
// In the order the page sets them up.
const PageRow kRows[] = {
    {577, 562, 568, 561, VC_GAMMA, 10},     {524, 564, 569, 573, VC_BRIGHTNESS, 16},
    {525, 565, 570, 574, VC_CONTRAST, 16}, {522, 566, 571, 575, VC_HUE, 16},
    {523, 567, 572, 576, VC_SATURATION, 16}, {554, 552, 558, 580, VC_BLACK, 16},
    {555, 553, 559, 581, VC_WHITE, 16},
};

// Returns null for a setting without a row, such as the grey point. ForRow and SetRow use the
// result unchecked, so they may only be given settings listed in kRows.
const PageRow *RowOf(int index)
{
    for (const PageRow &row : kRows)
        if (row.index == index)
            return &row;
    return nullptr;
}

const PageRow *RowBySlider(HWND page, HWND control)
{
    for (const PageRow &row : kRows)
        if (GetDlgItem(page, row.slider) == control)
            return &row;
    return nullptr;
}

const PageRow *RowByButton(int id)
{
    for (const PageRow &row : kRows)
        if (row.button == id)
            return &row;
    return nullptr;
}

// A control that the dialog does not have is skipped.
void EnableItem(HWND page, int id, bool enable)
{
    if (HWND item = GetDlgItem(page, id))
        EnableWindow(item, enable);
}

void ShowItem(HWND page, int id, bool show)
{
    if (HWND item = GetDlgItem(page, id))
        ShowWindow(item, show ? SW_SHOW : SW_HIDE);
}

// Each control of a row (label, slider, value text, default button).
void ForRow(HWND page, int index, void (*apply)(HWND, int, bool), bool on)
{
    const PageRow *row = RowOf(index);
    for (int id : {row->label, row->slider, row->text, row->button})
        apply(page, id, on);
}

void EnableRow(HWND page, int index, bool enable) { ForRow(page, index, EnableItem, enable); }
void ShowRow(HWND page, int index, bool show) { ForRow(page, index, ShowItem, show); }

// The slider and its value text at a value.
void SetRow(HWND page, int index, int32_t value)
{
    // Display only: neither g_page.current nor the driver changes here, so callers store and apply
    // the value themselves.
    const PageRow *row = RowOf(index);
    SendDlgItemMessageA(page, row->slider, TBM_SETPOS, TRUE, value);
    char text[32];
    FormatVideoValue(index, value, text, sizeof text);
    SetDlgItemTextA(page, row->text, text);
}

// With gamma false a difference in the gamma value alone does not count, as it cannot be applied
// on such an adapter.
bool Differs(const VideoColorSettings &a, const VideoColorSettings &b, bool gamma)
{
    for (int i = 0; i < VC_SETTING_COUNT; i++)
        if ((i != VC_GAMMA || gamma) && a[i] != b[i])
            return true;
    return false;
}

// Gamma first (or gamma back to its default without the ramp), then the colour.
void ApplyColour(const VideoColorSettings &s)
{
    VideoAdapterState &a = VideoAdapter();
    // Setting both copies to the default keeps gamma from ever showing up as a change. The callers
    // pass g_page.current or g_page.saved by reference, so s has the default too before it is
    // sent.
    if (!a.gammaSupported)
        g_page.current.gamma = g_page.saved.gamma = kVideoColorRows[VC_GAMMA].userDefault;
    ApplyVideoColour(s);
}

// Tells the host whether there is something to apply, judged by the values and not by the modified
// flag: moving a slider back to its saved position reports the page unchanged again. The
// all-defaults button is enabled only while some value is off its default.
void UpdateSheetState()
{
    const bool gamma = VideoAdapter().gammaSupported;
    if (Differs(g_page.current, g_page.saved, gamma))
        SendMessageA(g_page.host, QX_PSM_CHANGED, reinterpret_cast<WPARAM>(g_page.page), 0);
    else
        SendMessageA(g_page.host, QX_PSM_UNCHANGED, reinterpret_cast<WPARAM>(g_page.page), 0);
    EnableItem(g_page.page, IDC_ALL_DEFAULTS, !AllVideoColorDefaults(g_page.current, gamma));
}

// Once a value is changed by hand the settings no longer match the profile, so its name is dropped
// and there is nothing to delete.
void ClearShownProfile()
{
    SendDlgItemMessageA(g_page.page, IDC_PROFILE_LIST, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    g_page.currentProfile[0] = 0;
    EnableItem(g_page.page, IDC_DELETE, false);
}

void MarkModified()
{
    g_page.applied = false;
    g_page.modified = true;
    ClearShownProfile();
    UpdateSheetState();
}

// Compares with case, which CB_FINDSTRINGEXACT would not do. Items that do not fit the buffer are
// passed over. The result -1 can go straight to CB_SETCURSEL, where it clears the selection.
int FindExact(HWND combo, const char *text)
{
    const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; i++) {
        if (SendMessageA(combo, CB_GETLBTEXTLEN, i, 0) >= 256)
            continue;
        char item[256] = {};
        SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        if (std::strcmp(item, text) == 0)
            return i;
    }
    return -1;
}

// Rebuilds the list and selects the current profile; a last profile reported by ListProfiles
// replaces the current name first. The list is disabled here when there is nothing to show but
// never enabled again, which is left to callers such as SaveAs and PollForVideo.
bool FillProfileList(HWND page)
{
    HWND combo = GetDlgItem(page, IDC_PROFILE_LIST);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    std::vector<std::string> names;
    int count = 0;
    char last[260] = {};
    if (!ListProfiles(&names, &count, last, sizeof last)) {
        EnableWindow(combo, FALSE);
        return false;
    }
    if (last[0])
        CopyStringN(g_page.currentProfile, sizeof g_page.currentProfile, last);
    for (const std::string &name : names)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    if (count > 0) {
        if (g_page.currentProfile[0])
            SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(FindExact(combo, g_page.currentProfile)), 0);
    } else {
        EnableWindow(combo, FALSE);
    }
    FitComboDroppedWidth(page, IDC_PROFILE_LIST, false);
    return true;
}

void SetAllRows(HWND page)
{
    for (int index : {VC_HUE, VC_SATURATION, VC_CONTRAST, VC_BRIGHTNESS, VC_BLACK, VC_WHITE})
        SetRow(page, index, g_page.current[index]);
    if (VideoAdapter().gammaSupported)
        SetRow(page, VC_GAMMA, g_page.current.gamma);
}

// Brings the controls in line with g_page.current without touching the driver. The result is that
// of the profile list. Controls disabled here for want of a video are enabled again by
// PollForVideo.
bool Refresh(HWND page)
{
    const VideoAdapterState &a = VideoAdapter();
    if (!a.tintora && !a.videoPresent) {
        for (int id : {IDC_PROFILE_LIST, IDC_SAVE_AS, IDC_DELETE, IDC_ADVANCED})
            EnableItem(page, id, false);
        for (int index : {VC_HUE, VC_SATURATION, VC_CONTRAST, VC_BRIGHTNESS})
            EnableRow(page, index, false);
        if (a.gammaSupported)
            EnableRow(page, VC_GAMMA, false);
    }
    SetAllRows(page);
    return FillProfileList(page);
}

// Control 579 moves down when the gamma row goes.
void MoveResetLabel(HWND page)
{
    HWND label = GetDlgItem(page, IDC_RESET_LABEL);
    if (!label)
        return;
    RECT r;
    GetWindowRect(label, &r);
    // GetWindowRect gives screen coordinates, while SetWindowPos wants them relative to the page.
    // Each call moves the label another 30 pixels, so StartSequence calls this in only one of its
    // two gamma branches.
    POINT at = {r.left, r.top + 30};
    ScreenToClient(page, &at);
    SetWindowPos(label, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ReadScreenFormat()
{
    VideoAdapterState &a = VideoAdapter();
    const char *device = VideoDisplayDevice();
    HDC dc = CreateDCA(device[0] ? device : "DISPLAY", device[0] ? device : nullptr, nullptr, nullptr);
    // Without a device context the earlier resolution and depth stay in place.
    if (!dc)
        return;
    const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
    // Width in the high word, height in the low: 1920 by 1080 is stored as 0x07800438.
    a.resolution = static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height & 0xFFFF);
    a.depth = static_cast<uint32_t>(GetDeviceCaps(dc, BITSPIXEL));
    DeleteDC(dc);
}

void SetupSliders(HWND page)
{
    for (const PageRow &row : kRows) {
        InstallPageSlider(page, row.slider);
        const VideoColorRow &range = kVideoColorRows[row.index];
        // Brightness has slider limits of its own; the other rows take the user range of their
        // setting.
        const int lo = row.index == VC_BRIGHTNESS ? 68 : range.userMin;
        const int hi = row.index == VC_BRIGHTNESS ? 188 : range.userMax;
        SendDlgItemMessageA(page, row.slider, TBM_SETRANGE, TRUE, MAKELPARAM(lo, hi));
        SendDlgItemMessageA(page, row.slider, TBM_SETTICFREQ, static_cast<WPARAM>(row.frequency), 0);
        SendDlgItemMessageA(page, row.slider, TBM_SETLINESIZE, 0, 1);
        SendDlgItemMessageA(page, row.slider, TBM_SETPAGESIZE, 0, 10);
        // The position comes after the range, because a trackbar clamps it to the range in force.
        SetRow(page, row.index, range.userDefault);
    }
}

// Runs after StartSequence, whose SetupSliders gave the black and white sliders their general
// limits; here the adapter's own limits replace them. The loop relies on VC_WHITE following
// VC_BLACK directly.
void ReadTonal(HWND page)
{
    VideoAdapterState &a = VideoAdapter();
    ReadTonalRangesAndPoints(&g_page.current);
    const bool supported[2] = {a.blackSupported, a.whiteSupported};
    for (int i = 0; i < 2; i++) {
        const PageRow *row = RowOf(VC_BLACK + i);
        if (!supported[i]) {
            for (int id : {row->label, row->slider, row->text})
                ShowItem(page, id, false);
            continue;
        }
        // The limits lie in pairs: elements 0 and 1 for black, 2 and 3 for white.
        SendDlgItemMessageA(page, row->slider, TBM_SETRANGE, TRUE,
                            MAKELPARAM(a.tonalRanges[2 * i], a.tonalRanges[2 * i + 1]));
        SendDlgItemMessageA(page, row->slider, TBM_SETLINESIZE, 0, 1);
        SendDlgItemMessageA(page, row->slider, TBM_SETPAGESIZE, 0, 10);
        SetRow(page, VC_BLACK + i, g_page.current[VC_BLACK + i]);
    }
    // The points just read become the saved ones as well, so opening the page does not count as a
    // change.
    for (int i = VC_BLACK; i <= VC_GREY; i++)
        g_page.saved[i] = g_page.current[i];
    ApplyTonalPoints(g_page.current);
}

// Used for languages other than English. The English text beside each key is handed over along
// with it.
void SetLabelTexts(HWND page)
{
    static const struct {
        int id;
        const char *key, *text;
        int mode;
    } kLabels[] = {
        {510, "IDC_SCHEME", "P&rofiles:", 0},
        {508, "IDC_SAVE_AS", "Sa&ve as...", 0},
        {509, "IDC_DELETE", "&Delete", 0},
        {524, "IDC_BRIGHTNESS_LABEL", "&Brightness", 0},
        {525, "IDC_CONTRAST_LABEL", "C&ontrast", 0},
        {522, "IDC_HUE_LABEL", "&Hue", 0},
        {523, "IDC_SATURATION_LABEL", "Sa&turation", 0},
        {577, "IDC_GAMMA_LABEL", "&Gamma", 0},
        {554, "IDC_BLACKPT_LABEL", "Blac&k Point Enhancement", 0},
        {555, "IDC_WHITEPT_LABEL", "&White Point Enhancement", 0},
        {550, "IDC_MAIN_ADVSETTINGS", "Advanced...", 2},
        {579, "IDC_RESET_LABEL", "Reset", 2},
    };
    for (const auto &label : kLabels)
        FitDlgItemText(page, label.id, label.text, label.key, label.mode);
}

// The order matters: the screen format and the unit index are needed by later steps, the values
// must be known before the rows are drawn, and gamma support must be settled before Refresh
// decides whether to show the gamma value.
void StartSequence(HWND page)
{
    VideoAdapterState &a = VideoAdapter();
    VideoColorStorage &storage = VideoStorage();
    g_page.applied = false;
    ReadScreenFormat();
    // A catch window that already exists means this process has done the check, so it is not
    // repeated. The test comes first, before a window of the same title is added.
    if (!CatchWindow()) {
        TestForAnotherCopy(page, a.caption, true);
        CreateCatchWindow(page, g_module, a.caption);
    }
    QueryVideoPresent();
    ComputeVideoUnitIndex();
    if (!a.tintora && !a.videoPresent && storage.showNoYuvDialog)
        ShowNoYuvNotice(page);
    // The stored values are the starting point; if the driver can report its own, those win. All
    // three copies start equal, so nothing counts as changed yet.
    VideoColorSettings stored;
    ReadUnitValues(a.unitIndex, &stored);
    g_page.current = g_page.saved = g_page.start = stored;
    VideoColorSettings read;
    if (ReadDriverColour(stored, &read))
        g_page.current = g_page.saved = g_page.start = read;
    if (storage.profileShown) {
        CopyStringN(g_page.currentProfile, sizeof g_page.currentProfile, storage.lastProfile);
        CopyStringN(g_page.savedProfile, sizeof g_page.savedProfile, storage.lastProfile);
    }
    SetupSliders(page);
    SetupMonitorControl(page);
    SkinPageButtons(page);
    if (!a.gammaSupported) {
        EnableRow(page, VC_GAMMA, false);
        // The value is gamma times 100, so this is 1.00. Both copies are set to keep them equal.
        g_page.current.gamma = g_page.saved.gamma = 100;
        MoveResetLabel(page);
    } else {
        uint32_t ramp[256];
        // An adapter may claim gamma support and still fail to give its ramp. The row is then
        // hidden and the flag cleared, so that later code leaves gamma alone.
        if (!ReadGammaRamp(ramp)) {
            ShowRow(page, VC_GAMMA, false);
            a.gammaSupported = false;
            MoveResetLabel(page);
        }
    }
    if (AllVideoColorDefaults(g_page.start, a.gammaSupported))
        EnableItem(page, IDC_ALL_DEFAULTS, false);
    Refresh(page);
    CreatePageTooltips(page);
    EnableItem(page, IDC_DELETE, storage.profileShown);
    ShowItem(page, IDC_ADVANCED, a.advanced);
    // Posted, not sent, so it is handled only after WM_INITDIALOG has finished, including
    // ReadTonal; the new layout and the second Refresh happen then.
    PostMessageA(page, QX_PAGE_STARTED, 0, 0);
    if (!IsVideoLanguageEnglish())
        SetLabelTexts(page);
    // Screens of 8 bits or fewer show colours through a palette, so the page needs one of its own.
    if (a.depth <= 8)
        BuildPagePalette(page);
}

void ApplyAndMark()
{
    ApplyColour(g_page.current);
    ApplyTonalPoints(g_page.current);
    g_page.modified = true;
}

// The colour values go to the driver first and the tonal points after the Refresh. The loop ends
// at the white point, so the grey point is set separately, and SetAllRows then shows the final
// values.
void AllDefaults(HWND page)
{
    const VideoAdapterState &a = VideoAdapter();
    const VideoColorSettings defaults = DefaultVideoColorSettings();
    for (int i = VC_HUE; i <= VC_WHITE; i++)
        g_page.current[i] = defaults[i];
    g_page.applied = false;
    ApplyColour(g_page.current);
    g_page.modified = true;
    ClearShownProfile();
    Refresh(page);
    if (a.blackSupported)
        g_page.current.blackPoint = defaults.blackPoint;
    if (a.whiteSupported)
        g_page.current.whitePoint = defaults.whitePoint;
    g_page.current.greyPoint = defaults.greyPoint;
    ApplyTonalPoints(g_page.current);
    g_page.modified = true;
    SetAllRows(page);
    UpdateSheetState();
}

// Resets one setting only, but sends the whole set again through ApplyAndMark and drops the shown
// profile, as a slider move does.
void DefaultButton(HWND page, const PageRow &row)
{
    g_page.current[row.index] = kVideoColorRows[row.index].userDefault;
    SetRow(page, row.index, g_page.current[row.index]);
    g_page.applied = false;
    ApplyAndMark();
    ClearShownProfile();
    UpdateSheetState();
}

void ProfileSelected(HWND page)
{
    HWND combo = GetDlgItem(page, IDC_PROFILE_LIST);
    const LRESULT selection = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    char name[256] = {};
    // The buffer takes 255 characters and the terminator. A longer name is not fetched and leaves
    // name empty, which is handled like no selection.
    if (selection >= 0 && SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(selection), 0) < 256)
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(selection), reinterpret_cast<LPARAM>(name));
    // An empty entry stands for no profile and brings back the defaults.
    if (!name[0]) {
        g_page.currentProfile[0] = 0;
        AllDefaults(page);
        return;
    }
    // LoadProfile fills g_page.current directly; the driver and the controls follow below through
    // ApplyAndMark and Refresh.
    if (LoadProfile(name, &g_page.current)) {
        CopyStringN(g_page.currentProfile, sizeof g_page.currentProfile, name);
    } else {
        SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        EnableWindow(combo, FALSE);
    }
    g_page.applied = false;
    ApplyAndMark();
    Refresh(page);
    EnableItem(page, IDC_ALL_DEFAULTS, !AllVideoColorDefaults(g_page.current, VideoAdapter().gammaSupported));
    EnableItem(page, IDC_DELETE, true);
    UpdateSheetState();
}

void SaveAs(HWND page)
{
    char name[257];
    // The dialog starts with the current profile's name, so saving under the same name needs no
    // typing. If it is cancelled, nothing changes.
    CopyStringN(name, sizeof name, g_page.currentProfile);
    if (!RunSaveDialog(page, name, sizeof name))
        return;
    g_page.applied = false;
    if (!SaveProfile(name, &g_page.current))
        return;
    CopyStringN(g_page.currentProfile, sizeof g_page.currentProfile, name);
    FillProfileList(page);
    EnableItem(page, IDC_DELETE, true);
    // FillProfileList does not enable the list, which may have been disabled while there were no
    // profiles.
    EnableItem(page, IDC_PROFILE_LIST, true);
}

void DeleteShown(HWND page)
{
    HWND combo = GetDlgItem(page, IDC_PROFILE_LIST);
    const LRESULT selection = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (selection >= 0)
        SendMessageA(combo, CB_DELETESTRING, static_cast<WPARAM>(selection), 0);
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EnableItem(page, IDC_DELETE, false);
    // The list entry goes by selection but the stored profile by g_page.currentProfile, so the
    // name must still be set at this point.
    DeleteProfile(g_page.currentProfile);
    if (VideoStorage().profileCount <= 0)
        EnableWindow(combo, FALSE);
    if (!g_page.applied)
        g_page.currentProfile[0] = 0;
    FillProfileList(page);
}

// Returns 0 if the control is no slider of this page or a gamma drag has just ended, else 1 after
// applying the new position.
LRESULT SliderMoved(HWND page, HWND control, int code)
{
    const PageRow *row = RowBySlider(page, control);
    if (!row)
        return 0;
    const VideoAdapterState &a = VideoAdapter();
    const int32_t position = static_cast<int32_t>(SendMessageA(control, TBM_GETPOS, 0, 0));
    char text[32];
    if (row->index == VC_GAMMA) {
        // The moves before have already stored and applied the value, so the end of the drag
        // writes the ramp for it once more and needs no further marking.
        if (code == TB_ENDTRACK && a.gammaSupported) {
            WriteGammaRamp(g_page.current.gamma);
            return 0;
        }
        g_page.current.gamma = position;
        FormatVideoValue(VC_GAMMA, position, text, sizeof text);
        SetDlgItemTextA(page, row->text, text);
        ApplyColour(g_page.current);
    } else if (position != g_page.current[row->index]) {
        FormatVideoValue(row->index, position, text, sizeof text);
        SetDlgItemTextA(page, row->text, text);
        g_page.current[row->index] = position;
        if (row->index == VC_BLACK || row->index == VC_WHITE)
            ApplyTonalPoints(g_page.current);
        else
            ApplyColour(g_page.current);
    }
    MarkModified();
    return 1;
}

// Storing the values and copying them to saved leaves Cancel nothing to undo. The applied flag
// also keeps Cancel from writing the last profile; later changes to the values clear it again.
void Apply()
{
    g_page.modified = false;
    WriteUnitValues(VideoAdapter().unitIndex, &g_page.current);
    g_page.saved = g_page.current;
    SendMessageA(g_page.host, QX_PSM_UNCHANGED, reinterpret_cast<WPARAM>(g_page.page), 0);
    g_page.applied = true;
    CopyStringN(g_page.savedProfile, sizeof g_page.savedProfile, g_page.currentProfile);
}

void Cancel(HWND page)
{
    // A changed profile name alone is enough to restore, even if the values are equal; the names
    // are compared without case.
    if (Differs(g_page.current, g_page.saved, true) ||
        StrCompareNoCase(g_page.currentProfile, g_page.savedProfile) != 0) {
        if (!VideoAdapter().videoPresent) {
            WriteUnitValues(VideoAdapter().unitIndex, &g_page.saved);
            Refresh(page);
        }
        // The driver gets the saved values before they are copied to current. The controls still
        // show the old ones then, which is why the caller refreshes the page afterwards.
        ApplyColour(g_page.saved);
        ApplyTonalPoints(g_page.saved);
        g_page.current = g_page.saved;
        CopyStringN(g_page.currentProfile, sizeof g_page.currentProfile, g_page.savedProfile);
    }
    g_page.modified = false;
    SendMessageA(g_page.host, QX_PSM_UNCHANGED, reinterpret_cast<WPARAM>(page), 0);
    if (!g_page.applied)
        WriteLastProfile(g_page.currentProfile);
}

// Acts only when a video has appeared or gone since the last look, and only while the page is
// active and visible.
void PollForVideo(HWND page)
{
    if (!g_page.active)
        return;
    HDC dc = GetDC(page);
    RECT clip = {};
    const int kind = dc ? GetClipBox(dc, &clip) : 0;
    if (dc)
        ReleaseDC(page, dc);
    // An empty clip box means that no part of the page is on screen, and 0 stands for an error or
    // a missing device context. The check then waits for the next tick.
    if (kind == 0 || clip.right <= clip.left || clip.bottom <= clip.top)
        return;
    // The old state must be read before the query, so that the two can be compared.
    const bool was = VideoAdapter().videoPresent;
    if (QueryVideoPresent() == was)
        return;
    // A video has started: the driver's values become current, saved and start alike, and the
    // controls disabled by Refresh are enabled again.
    if (!was) {
        VideoColorSettings stored;
        ReadUnitValues(VideoAdapter().unitIndex, &stored);
        VideoColorSettings read;
        if (ReadDriverColour(stored, &read))
            g_page.current = g_page.saved = g_page.start = read;
        EnableItem(page, IDC_PROFILE_LIST, true);
        EnableItem(page, IDC_SAVE_AS, true);
        EnableItem(page, IDC_DELETE,
                   SendDlgItemMessageA(page, IDC_PROFILE_LIST, CB_GETCURSEL, 0, 0) >= 0);
        for (int index : {VC_HUE, VC_SATURATION, VC_CONTRAST, VC_BRIGHTNESS, VC_GAMMA})
            EnableRow(page, index, true);
    } else {
        // The video has gone, so the current values are stored for the unit, from where the next
        // start reads them.
        WriteUnitValues(VideoAdapter().unitIndex, &g_page.current);
    }
    Refresh(page);
}

// A dialog procedure's return value only says that the message was handled; the answer to a
// notification has to go through DWLP_MSGRESULT.
INT_PTR Result(HWND dialog, LRESULT result)
{
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

} // namespace

VideoColorPage &VideoPage()
{
    return g_page;
}

void SetVideoColorModule(HMODULE module)
{
    g_module = module;
}

HMODULE VideoColorModule()
{
    return g_module;
}

// Gamma is held in hundredths, so 125 becomes "1.25"; the other values are padded to three places,
// so 7 becomes "  7".
void FormatVideoValue(int index, int32_t value, char *out, size_t size)
{
    if (index == VC_GAMMA)
        std::snprintf(out, size, "%.2f", value / 100.0);
    else
        std::snprintf(out, size, "%3d", value);
}

bool RefreshVideoColorPage(HWND page)
{
    return Refresh(page);
}

void ResetVideoColorPage()
{
    // The palette must be deleted before the page state is replaced, since its handle would be
    // lost with it.
    if (g_page.palette)
        DeleteObject(g_page.palette);
    g_page = VideoColorPage();
    ResetPageSkin();
}

INT_PTR CALLBACK VideoColorPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        // Page and host are set before StartSequence because the helpers it leads to work through
        // g_page.
        g_page.page = dialog;
        g_page.host = GetParent(dialog);
        StartSequence(dialog);
        ReadTonal(dialog);
        if (VideoStorage().enableTimer)
            SetTimer(dialog, QX_PAGE_POLL_TIMER, QX_PAGE_POLL_MS, nullptr);
        return TRUE;
    case WM_NOTIFY: {
        const auto *header = reinterpret_cast<const NMHDR *>(lParam);
        if (!header)
            return TRUE;
        switch (static_cast<int>(header->code)) {
        case QX_PSN_SETACTIVE:
            PostMessageA(g_page.host, QX_PSM_SETWIZBUTTONS, 0, 4);
            g_page.active = true;
            // Looks at once, since a video may have started or stopped while the page was inactive
            // and the poll returned early.
            if (VideoStorage().enableTimer)
                PollForVideo(dialog);
            return TRUE;
        case QX_PSN_KILLACTIVE:
            g_page.active = false;
            // The 0 lets the host leave the page.
            return Result(dialog, 0);
        case QX_PSN_APPLY:
            Apply();
            return TRUE;
        // Cancel restores the values, Refresh shows them, and both groups are then sent to the
        // driver once more. FALSE lets the cancel go ahead.
        case QX_PSN_QUERYCANCEL:
            Cancel(dialog);
            Refresh(dialog);
            ApplyColour(g_page.saved);
            ApplyTonalPoints(g_page.saved);
            return FALSE;
        }
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // The row buttons are found through kRows, so they need no cases of their own below.
        if (const PageRow *row = RowByButton(id)) {
            if (code == BN_CLICKED)
                DefaultButton(dialog, *row);
            return TRUE;
        }
        switch (id) {
        case IDC_ALL_DEFAULTS:
            if (code == BN_CLICKED || code == 0xF5)
                AllDefaults(dialog);
            return TRUE;
        case IDC_PROFILE_LIST:
            if (code == CBN_SELCHANGE)
                ProfileSelected(dialog);
            return TRUE;
        case IDC_SAVE_AS:
            if (code == BN_CLICKED)
                SaveAs(dialog);
            return TRUE;
        case IDC_DELETE:
            if (code == BN_CLICKED)
                DeleteShown(dialog);
            return TRUE;
        }
        return FALSE;
    }
    // The slider's handle comes in lParam and the scroll code in the low word of wParam.
    case WM_HSCROLL:
    case WM_VSCROLL:
        return SliderMoved(dialog, reinterpret_cast<HWND>(lParam), LOWORD(wParam)) ? TRUE : FALSE;
    case WM_TIMER:
        if (VideoStorage().enableTimer)
            PollForVideo(dialog);
        return TRUE;
    case WM_DESTROY:
        ReleaseInstanceGuard(g_module);
        // The profile name is written while g_page still holds it; ResetVideoColorPage clears it.
        WriteLastProfile(g_page.currentProfile);
        KillTimer(dialog, QX_PAGE_POLL_TIMER);
        ReleasePageSkin(dialog);
        // Cleared only if it is still this dialog, so that a newer page's handle would survive.
        if (g_page.page == dialog)
            g_page.page = nullptr;
        return FALSE;
    // The page background is drawn into the control first. The transparent text mode and the
    // hollow brush set below keep the control from covering it again.
    case WM_CTLCOLORSTATIC:
        PaintUnderControl(dialog, reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
        [[fallthrough]];
    case WM_CTLCOLORBTN:
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    case QX_PAGE_STARTED:
        // English keeps the layout of the dialog template; other languages are laid out anew with
        // the host's font, followed by a Refresh.
        if (!IsVideoLanguageEnglish())
            RelayoutDialogFont(dialog, reinterpret_cast<HFONT>(SendMessageA(g_page.host, WM_GETFONT, 0, 0)),
                               0x80000000u, 295, 220, 0);
        Refresh(dialog);
        return TRUE;
    // Takes the driver's values as the new saved state, so changes not yet applied are dropped. If
    // the driver cannot be read, the values stay as they are and only the controls are redrawn.
    case QX_PAGE_REREAD: {
        VideoColorSettings stored;
        ReadUnitValues(VideoAdapter().unitIndex, &stored);
        VideoColorSettings read;
        if (ReadDriverColour(stored, &read))
            g_page.current = g_page.saved = g_page.start = read;
        Refresh(dialog);
        return TRUE;
    }
    default:
        return PageSkinMessage(dialog, message, wParam, lParam);
    }
}
