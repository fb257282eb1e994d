// System metrics, system colours and the system parameters the utilities
// read, in the classic look; tests may set any of them.
#include <cstring>
#include <map>
#include <mutex>
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "user_state.h"

namespace
{

// State behind the functions below, which hold lock around their reads and writes of it. An entry
// in overrides is looked up before metrics, and before any value computed from the displays.
struct MetricsState {
    std::mutex lock;
    std::map<int, int> metrics;
    std::map<int, int> overrides; // set by tests
    COLORREF colours[31] = {};
    NONCLIENTMETRICSA nonClient{};
    RECT workArea{};
    // While this is false workArea is not read; SPI_GETWORKAREA measures the primary display on
    // each call.
    bool workAreaSet = false;
    BOOL fontSmoothing = TRUE;
    UINT fontSmoothingType = FE_FONTSMOOTHINGSTANDARD;
    BOOL tooltipAnimation = TRUE;
    BOOL tooltipFade = TRUE;
    UINT hoverTime = 400; // ms
};

// Zeroing the record first leaves the fields not set here at 0. A negative height asks for a
// character height instead of a cell height, so -11 means characters 11 units high.
void ClassicFont(LOGFONTA *f, LONG height, LONG weight)
{
    *f = {};
    f->lfHeight = height;
    f->lfWeight = weight;
    f->lfCharSet = 1; // DEFAULT_CHARSET
    std::strcpy(f->lfFaceName, "Tahoma");
}

// Does not lock: once the state is shared, the caller must hold the lock. It leaves overrides
// alone, so ResetMetrics clears those itself.
void SetDefaults(MetricsState &s)
{
    // The primary display's width and height have no entry, because GetSystemMetrics measures
    // them.
    s.metrics = {
        {SM_CXVSCROLL, 17},     {SM_CYHSCROLL, 17},
        {SM_CYCAPTION, 19},    {SM_CXBORDER, 1},      {SM_CYBORDER, 1},       {SM_CXDLGFRAME, 3},
        {SM_CYDLGFRAME, 3},    {SM_CYVTHUMB, 17},     {SM_CXHTHUMB, 17},      {SM_CXICON, 32},
        {SM_CYICON, 32},       {SM_CXCURSOR, 32},     {SM_CYCURSOR, 32},      {SM_CYMENU, 19},
        {SM_CYVSCROLL, 17},  {SM_CXHSCROLL, 17},
        {SM_MOUSEPRESENT, 1},  {SM_SWAPBUTTON, 0},    {SM_CXMIN, 112},        {SM_CYMIN, 27},
        {SM_CXSIZE, 18},       {SM_CYSIZE, 18},       {SM_CXFRAME, 4},        {SM_CYFRAME, 4},
        {SM_CXDOUBLECLK, 4},   {SM_CYDOUBLECLK, 4},   {SM_CXEDGE, 2},         {SM_CYEDGE, 2},
        {SM_CXSMICON, 16},     {SM_CYSMICON, 16},     {SM_CYSMCAPTION, 15},   {SM_CXMENUCHECK, 13},
        {SM_CYMENUCHECK, 13},  {SM_CXDRAG, 4},        {SM_CYDRAG, 4},         {SM_XVIRTUALSCREEN, 0},
        {SM_YVIRTUALSCREEN, 0}, {SM_CMONITORS, 1},
        {SM_TABLETPC, 0},
    };
    // Indexed by the COLOR_ constants. A COLORREF holds blue, green, red from the high byte down,
    // so 0x6A240A is red 0x0A, green 0x24, blue 0x6A: a dark blue.
    static const COLORREF kClassic[31] = {
        0xC8C8C8, 0x000000, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
        0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
        0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
        0xE1FFFF, 0x000000, 0x800000, 0xF0CAA6, 0xC0C0C0, 0x6A240A, 0xC8D0D4};
    std::memcpy(s.colours, kClassic, sizeof s.colours);
    NONCLIENTMETRICSA &n = s.nonClient;
    n = {};
    n.cbSize = sizeof n;
    n.iBorderWidth = 1;
    n.iScrollWidth = 17;
    n.iScrollHeight = 17;
    n.iCaptionWidth = 18;
    n.iCaptionHeight = 18;
    ClassicFont(&n.lfCaptionFont, -11, 700);
    n.iSmCaptionWidth = 12;
    n.iSmCaptionHeight = 15;
    ClassicFont(&n.lfSmCaptionFont, -11, 700);
    n.iMenuWidth = 18;
    n.iMenuHeight = 18;
    ClassicFont(&n.lfMenuFont, -11, 400);
    ClassicFont(&n.lfStatusFont, -11, 400);
    ClassicFont(&n.lfMessageFont, -11, 400);
    n.iPaddedBorderWidth = 0;
    s.workAreaSet = false;
    s.fontSmoothing = TRUE;
    s.fontSmoothingType = FE_FONTSMOOTHINGSTANDARD;
    s.tooltipAnimation = TRUE;
    s.tooltipFade = TRUE;
}

MetricsState &Metrics()
{
    // The static initialiser runs once even when threads race to the first call, and needs no lock
    // because nobody else has the object yet. The state is never freed, so it can still be used
    // while other statics are destroyed.
    static MetricsState *state = [] {
        auto *s = new MetricsState;
        SetDefaults(*s);
        return s;
    }();
    return *state;
}

// A boolean parameter: read into pvParam, or set from uiParam.
BOOL Flag(BOOL *value, bool get, UINT uiParam, PVOID pvParam)
{
    // Reading needs somewhere to write and fails on null. Setting turns any nonzero value into
    // TRUE, so 5 is stored as 1.
    if (get) {
        if (!pvParam)
            return FALSE;
        *static_cast<BOOL *>(pvParam) = *value;
    } else {
        *value = uiParam ? TRUE : FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" {

WINUSERAPI int WINAPI GetSystemMetrics(int nIndex)
{
    MetricsState &s = Metrics();
    {
        // The lock is let go at the end of this block. The SM_CYFULLSCREEN path below calls this
        // function again, and a std::mutex held across that call would deadlock.
        std::lock_guard<std::mutex> guard(s.lock);
        auto set = s.overrides.find(nIndex);
        if (set != s.overrides.end())
            return set->second;
    }
    // The virtual screen spans every display; the rest is the primary's.
    if (nIndex == SM_XVIRTUALSCREEN || nIndex == SM_YVIRTUALSCREEN || nIndex == SM_CXVIRTUALSCREEN ||
        nIndex == SM_CYVIRTUALSCREEN) {
        // Left and top can be negative. With v running from -1280 to 1920, SM_XVIRTUALSCREEN is
        // -1280 and SM_CXVIRTUALSCREEN is 3200.
        const RECT v = simdesktop::VirtualScreen();
        return nIndex == SM_XVIRTUALSCREEN    ? v.left
               : nIndex == SM_YVIRTUALSCREEN  ? v.top
               : nIndex == SM_CXVIRTUALSCREEN ? v.right - v.left
                                              : v.bottom - v.top;
    }
    if (nIndex == SM_CMONITORS)
        return 1 + static_cast<int>(simwin32::OtherDisplays().size());
    const bool width = nIndex == SM_CXSCREEN || nIndex == SM_CXFULLSCREEN;
    const bool height = nIndex == SM_CYSCREEN || nIndex == SM_CYFULLSCREEN;
    if (width || height) {
        HDC screen = simdesktop::ScreenDc();
        int value = GetDeviceCaps(screen, width ? HORZRES : VERTRES);
        DeleteDC(screen);
        // The caption height is fetched through this function so that an override of it counts:
        // 1080 rows with the default caption of 19 give 1061.
        if (nIndex == SM_CYFULLSCREEN)
            value -= GetSystemMetrics(SM_CYCAPTION);
        return value;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.metrics.find(nIndex);
    // An index that is not in the table reads as 0, which a caller cannot tell from a metric whose
    // value is 0.
    return it == s.metrics.end() ? 0 : it->second;
}

WINUSERAPI DWORD WINAPI GetSysColor(int nIndex)
{
    MetricsState &s = Metrics();
    std::lock_guard<std::mutex> guard(s.lock);
    return nIndex >= 0 && nIndex < 31 ? s.colours[nIndex] : 0;
}

// One shared solid brush per colour; it follows SetSysColors.
WINUSERAPI HBRUSH WINAPI GetSysColorBrush(int nIndex)
{
    if (nIndex < 0 || nIndex >= 31)
        return nullptr;
    // GetSysColor has released the lock by the time SystemBrush runs. The range check above is
    // needed because GetSysColor answers 0 for a bad index, which would pass for black here.
    return simdesktop::SystemBrush(GetSysColor(nIndex));
}

WINUSERAPI BOOL WINAPI SetSysColors(int cElements, const INT *lpaElements, const COLORREF *lpaRgbValues)
{
    // The arguments are checked before any colour changes. An element count of 0 succeeds even
    // with null arrays.
    if (cElements < 0 || (cElements && (!lpaElements || !lpaRgbValues)))
        return FALSE;
    MetricsState &s = Metrics();
    std::lock_guard<std::mutex> guard(s.lock);
    // An index outside 0 to 30 is skipped and the call still succeeds. When an index is repeated,
    // its last value stays. The mask drops the top byte, which is no part of the colour.
    for (int i = 0; i < cElements; i++)
        if (lpaElements[i] >= 0 && lpaElements[i] < 31)
            s.colours[lpaElements[i]] = lpaRgbValues[i] & 0xFFFFFF;
    return TRUE;
}

WINUSERAPI BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni)
{
    (void)fWinIni;
    MetricsState &s = Metrics();
    // Held through the whole switch, so nothing called from a case may come back into a function
    // that takes this lock.
    std::lock_guard<std::mutex> guard(s.lock);
    switch (uiAction) {
    case SPI_GETNONCLIENTMETRICS:
    case SPI_SETNONCLIENTMETRICS: {
        // The record is 340 bytes, or 344 with the padded border width.
        auto *n = static_cast<NONCLIENTMETRICSA *>(pvParam);
        // Both sizes are accepted, but cbSize and uiParam must agree, since cbSize decides how
        // many bytes are copied either way.
        if (!n || (n->cbSize != 340 && n->cbSize != 344) || uiParam != n->cbSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const UINT size = n->cbSize;
        if (uiAction == SPI_GETNONCLIENTMETRICS) {
            // The copy overwrites the caller's cbSize with the stored full size, so the caller's
            // own value is put back afterwards.
            std::memcpy(n, &s.nonClient, size);
            n->cbSize = size;
        } else {
            // A 340-byte record leaves the stored padded border width as it was. The stored cbSize
            // must then go back to the full size.
            std::memcpy(&s.nonClient, n, size);
            s.nonClient.cbSize = sizeof s.nonClient;
        }
        return TRUE;
    }
    case SPI_GETWORKAREA: {
        if (!pvParam)
            return FALSE;
        // The primary display less nothing, unless a work area was set.
        if (s.workAreaSet) {
            *static_cast<RECT *>(pvParam) = s.workArea;
        } else {
            HDC screen = simdesktop::ScreenDc();
            *static_cast<RECT *>(pvParam) = {0, 0, GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES)};
            DeleteDC(screen);
        }
        return TRUE;
    }
    case SPI_SETWORKAREA:
        if (!pvParam)
            return FALSE;
        s.workArea = *static_cast<const RECT *>(pvParam);
        s.workAreaSet = true;
        simwin32::SetWorkArea(s.workArea.left, s.workArea.top, s.workArea.right, s.workArea.bottom);
        return TRUE;
    case SPI_GETFONTSMOOTHING:
    case SPI_SETFONTSMOOTHING:
        return Flag(&s.fontSmoothing, uiAction == SPI_GETFONTSMOOTHING, uiParam, pvParam);
    // The set forms of the tooltip switches take their value in pvParam.
    case SPI_GETTOOLTIPANIMATION:
        return Flag(&s.tooltipAnimation, true, 0, pvParam);
    // Here pvParam is the value itself and not an address: null means off and anything else means
    // on. It must not be dereferenced.
    case SPI_SETTOOLTIPANIMATION:
        s.tooltipAnimation = pvParam != nullptr;
        return TRUE;
    case SPI_GETTOOLTIPFADE:
        return Flag(&s.tooltipFade, true, 0, pvParam);
    case SPI_SETTOOLTIPFADE:
        s.tooltipFade = pvParam != nullptr;
        return TRUE;
    case SPI_GETFONTSMOOTHINGTYPE:
        if (!pvParam)
            return FALSE;
        *static_cast<UINT *>(pvParam) = s.fontSmoothingType;
        return TRUE;
    case SPI_SETFONTSMOOTHINGTYPE:
        // The smoothing type also travels in the pointer itself, cut down to a UINT.
        s.fontSmoothingType = static_cast<UINT>(reinterpret_cast<uintptr_t>(pvParam));
        return TRUE;
    case SPI_GETMOUSEHOVERTIME:
        if (!pvParam)
            return FALSE;
        *static_cast<UINT *>(pvParam) = s.hoverTime;
        return TRUE;
    case SPI_SETMOUSEHOVERTIME:
        s.hoverTime = uiParam;
        return TRUE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

} // extern "C"

namespace simdesktop
{

// The value wins over defaults and measured sizes alike until ResetMetrics clears it. Presence
// decides, so 0 is a valid override.
void SetSystemMetric(int index, int value)
{
    MetricsState &s = Metrics();
    std::lock_guard<std::mutex> guard(s.lock);
    s.overrides[index] = value;
}

namespace detail
{

// Defaults and overrides change under one hold of the lock, so no reader meets the new defaults
// with the old overrides.
void ResetMetrics()
{
    MetricsState &s = Metrics();
    std::lock_guard<std::mutex> guard(s.lock);
    SetDefaults(s);
    s.overrides.clear();
}

} // namespace detail
} // namespace simdesktop
