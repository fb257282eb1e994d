// CRT position and size adjustment on the IGA that drives the CRT.
#include "display/outputs/crt_adjust.h"

#include "core/adapter.h"
#include "display/detect/detection.h"
#include "display/display.h"
#include "display/outputs/gamma.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "hardware/chip_caps.h"
#include "hardware/hw_steps.h"
#include "services/services.h"

namespace
{

// The chip's unlock values of the extended sequencer (SR08) and extended
// CRTC (CR39) registers.
constexpr UCHAR kCaSequencerUnlock = 0x06, kCaCrtcUnlock = 0xA8;
constexpr ULONG kCaCrts = QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2;
// The longest name takes 31 characters with its terminator: 9 for the prefix, a digit, a dot,
// three numbers of 4 with two underscores, 5 for the suffix and the null.
constexpr ULONG kCaNameChars = 64;
constexpr ULONG kMaxSetting = 100;
// Settings (QxgmDisplayState::CrtAdjust) and timing record words.
enum : ULONG { kHSize = 0, kVSize = 1, kHPos = 2, kVPos = 3 };
// Word indexes into a timing record. Words 1 to 5 mean different things in a horizontal and a
// vertical record, while 0 and 6 to 11 are common to both, which lets CaAdjust treat the two
// alike. Horizontal values count characters of 8 pixels, vertical ones count lines.
enum : ULONG {
    kTotal = 0,
    kH1DisplayEnd = 1,
    kH2BlankStart = 2,
    kH3BlankEnd = 3,
    kH4SyncStart = 4,
    kH5SyncEnd = 5,
    kV1SyncStart = 1,
    kV2SyncEnd = 2,
    kV3DisplayEnd = 3,
    kV4BlankStart = 4,
    kV5BlankEnd = 5,
    kWidth = 6,
    kActive = 7,
    kFront = 8,
    kBack = 9,
    kOverhead = 10,
    kBorder = 11,
};
using CaRecord = LONG[12];

UCHAR CaSr(QxgmAdapter *a, UCHAR i)
{
    return QxgmHwSeqRead(&a->Hw, i);
}
VOID CaSetSr(QxgmAdapter *a, UCHAR i, UCHAR v)
{
    QxgmHwSeqWrite(&a->Hw, i, v);
}
UCHAR CaCr(QxgmAdapter *a, UCHAR i)
{
    return QxgmHwCrtcRead(&a->Hw, i);
}
VOID CaSetCr(QxgmAdapter *a, UCHAR i, UCHAR v)
{
    QxgmHwCrtcWrite(&a->Hw, i, v);
}
// Sets or clears one bit of a CRTC register.
VOID CaCrBit(QxgmAdapter *a, UCHAR i, UCHAR bit, bool on)
{
    const UCHAR v = CaCr(a, i);
    CaSetCr(a, i, static_cast<UCHAR>(on ? v | bit : v & ~bit));
}
LONG CaBit(UCHAR v, int n)
{
    return (v >> n) & 1;
}

// The CRT ports reach IGA2's controller with SR26 bits 1-3 set.
VOID CaSelectCrtcBank(QxgmAdapter *a, ULONG iga)
{
    const UCHAR sr26 = CaSr(a, 0x26);
    // For IGA2, 0x40 becomes 0x4E; for IGA1 the low nibble goes to 0. The high nibble is kept
    // either way.
    CaSetSr(a, 0x26, static_cast<UCHAR>(iga == 0 ? sr26 & 0xF0 : (sr26 & 0xFE) | 0x0E));
}

// Sets bits 1 and 5 of CR71 at a retrace start and skips the write when both are set already.
// CaCloseTiming clears bit 5 again and leaves bit 1 set.
VOID CaOpenTiming(QxgmAdapter *a)
{
    QxgmWaitRetraceStart(a);
    const UCHAR v = CaCr(a, 0x71);
    if ((v & 0x22) != 0x22)
        CaSetCr(a, 0x71, v | 0x22);
}

VOID CaCloseTiming(QxgmAdapter *a)
{
    QxgmWaitRetraceStart(a);
    const UCHAR v = CaCr(a, 0x71);
    if ((v & 0x22) != 0x02)
        CaSetCr(a, 0x71, static_cast<UCHAR>((v | 0x02) & ~0x20));
}

// Bank, open and unlock before a timing rewrite; lock, close and IGA1's
// bank again after it.
VOID CaBegin(QxgmAdapter *a, ULONG iga)
{
    // The bank has to come first: the retrace wait and all the CRTC writes after it go to
    // whichever controller is selected.
    CaSelectCrtcBank(a, iga);
    CaOpenTiming(a);
    CaSetSr(a, 0x08, kCaSequencerUnlock);
    // Bit 7 of CR11 write-protects CR00 to CR07 on a VGA. While it is set, the totals and the
    // overflow bits could not be rewritten.
    CaCrBit(a, 0x11, 0x80, false);
    CaSetCr(a, 0x35, 0);
    CaSetCr(a, 0x39, kCaCrtcUnlock);
}

VOID CaEnd(QxgmAdapter *a, ULONG iga)
{
    CaSetCr(a, 0x35, 0x30);
    CaCrBit(a, 0x11, 0x80, true);
    CaCloseTiming(a);
    // For IGA1 the bank is already the right one. The switch comes last because the writes above
    // still belong to IGA2.
    if (iga == 1)
        CaSelectCrtcBank(a, 0);
}

// Decodes the registers into whole positions and derives the porches from them. Example: total
// 100, display end 80, blank start 80, sync start 84 and a sync end field of 0 give width 12,
// overhead 2, active 18, front 4, back 2 and border 0. Front, width and back add up to active, and
// CaAdjust relies on that.
VOID CaReadHorizontal(QxgmAdapter *a, CaRecord h)
{
    const UCHAR x = CaCr(a, 0x5D), cr05 = CaCr(a, 0x05);
    // The register holds the total less 5; bit 8 comes from CR5D. CaWriteHorizontal takes the same
    // 5 off again.
    h[kTotal] = CaCr(a, 0x00) + 256 * CaBit(x, 0) + 5;
    h[kH1DisplayEnd] = CaCr(a, 0x01) + 256 * CaBit(x, 1) + 1;
    h[kH2BlankStart] = CaCr(a, 0x02) + 256 * CaBit(x, 2);
    h[kH3BlankEnd] = (CaCr(a, 0x03) & 0x1F) | CaBit(cr05, 7) << 5;
    h[kH4SyncStart] = CaCr(a, 0x04) + 256 * CaBit(x, 4);
    h[kH5SyncEnd] = cr05 & 0x1F;
    // The register keeps only the low five bits of the sync end, so the width is a difference
    // modulo 32: (0 - 84) & 0x1F is 12.
    h[kWidth] = (h[kH5SyncEnd] - h[kH4SyncStart]) & 0x1F;
    // From 128 characters (1024 pixels) on, a width of 9 or less is taken as one that wrapped past
    // 32, so 5 is read as 37.
    if (h[kH1DisplayEnd] >= 128 && h[kWidth] <= 9)
        h[kWidth] += 32;
    // The limit of 69 is 64 + 5 and agrees with CaAdjust, which picks 2 for an active part below
    // 64 and 5 from there on.
    h[kOverhead] = h[kTotal] - h[kH2BlankStart] < 69 ? 2 : 5;
    h[kActive] = h[kTotal] - h[kOverhead] - h[kH2BlankStart];
    h[kFront] = h[kH4SyncStart] - h[kH2BlankStart];
    h[kBack] = h[kTotal] - h[kOverhead] - h[kWidth] - h[kH4SyncStart];
    h[kBorder] = h[kH2BlankStart] - h[kH1DisplayEnd];
}

// The inverse of CaReadHorizontal; the registers must be unlocked by CaBegin. Bits that are not
// part of the record are read back and kept in CR03, CR05 and CR5D.
VOID CaWriteHorizontal(QxgmAdapter *a, const CaRecord h)
{
    // A total of 300 is stored as 295, or 0x127: 0x27 goes to CR00 and the ninth bit to bit 0 of
    // CR5D.
    const LONG total = h[kTotal] - 5, end = h[kH1DisplayEnd] - 1;
    CaSetCr(a, 0x00, static_cast<UCHAR>(total));
    CaSetCr(a, 0x01, static_cast<UCHAR>(end));
    CaSetCr(a, 0x02, static_cast<UCHAR>(h[kH2BlankStart]));
    CaSetCr(a, 0x03, static_cast<UCHAR>((CaCr(a, 0x03) & 0xE0) | (h[kH3BlankEnd] & 0x1F)));
    CaSetCr(a, 0x04, static_cast<UCHAR>(h[kH4SyncStart]));
    // The blank end has six bits: five sit in CR03 and the sixth in bit 7 of CR05, beside the sync
    // end.
    CaSetCr(a, 0x05, static_cast<UCHAR>((CaCr(a, 0x05) & 0x60) | (h[kH5SyncEnd] & 0x1F) |
                                        CaBit(static_cast<UCHAR>(h[kH3BlankEnd]), 5) << 7));
    UCHAR x = CaCr(a, 0x5D) & 0xE0;
    x |= CaBit(static_cast<UCHAR>(total >> 8), 0) | CaBit(static_cast<UCHAR>(end >> 8), 0) << 1 |
         CaBit(static_cast<UCHAR>(h[kH2BlankStart] >> 8), 0) << 2 | (h[kActive] >= 69 ? 8 : 0) |
         CaBit(static_cast<UCHAR>(h[kH4SyncStart] >> 8), 0) << 4;
    CaSetCr(a, 0x5D, x);
}

// Bits 8, 9 and 10 of a vertical value.
LONG CaHigh(UCHAR r07, int b8, int b9, UCHAR r5e, int b10)
{
    return 256 * CaBit(r07, b8) + 512 * CaBit(r07, b9) + 1024 * CaBit(r5e, b10);
}

// The vertical counterpart, with high bits spread over CR07, CR09 and CR5E. Example: total 525,
// sync start 490 with end field 12, display end 480, blank start 488 and blank end 4 give width 2,
// overhead 9, active 28, front 2, back 24 and border 8.
VOID CaReadVertical(QxgmAdapter *a, CaRecord v)
{
    const UCHAR r07 = CaCr(a, 0x07), r5e = CaCr(a, 0x5E), r09 = CaCr(a, 0x09);
    v[kTotal] = CaCr(a, 0x06) + CaHigh(r07, 0, 5, r5e, 0) + 2;
    v[kV1SyncStart] = CaCr(a, 0x10) + CaHigh(r07, 2, 7, r5e, 4);
    v[kV2SyncEnd] = CaCr(a, 0x11) & 0x0F;
    v[kV3DisplayEnd] = CaCr(a, 0x12) + CaHigh(r07, 1, 6, r5e, 1) + 1;
    // Bit 9 of the blank start lives in CR09, not in CR07, so CaHigh cannot be used here.
    v[kV4BlankStart] = CaCr(a, 0x15) + 256 * CaBit(r07, 3) + 512 * CaBit(r09, 5) + 1024 * CaBit(r5e, 2) + 1;
    v[kV5BlankEnd] = CaCr(a, 0x16);
    v[kWidth] = (v[kV2SyncEnd] - v[kV1SyncStart]) & 0x0F;
    // The blank end register has eight bits only, so the distance from it to the total is taken
    // modulo 16: (525 - 4) & 0x0F is 9.
    v[kOverhead] = (v[kTotal] - v[kV5BlankEnd]) & 0x0F;
    v[kActive] = v[kTotal] - v[kOverhead] - v[kV4BlankStart];
    v[kFront] = v[kV1SyncStart] - v[kV4BlankStart];
    v[kBack] = v[kTotal] - v[kOverhead] - v[kV1SyncStart] - v[kWidth];
    v[kBorder] = v[kV4BlankStart] - v[kV3DisplayEnd];
}

VOID CaWriteVertical(QxgmAdapter *a, const CaRecord v)
{
    const LONG total = v[kTotal] - 2, sync = v[kV1SyncStart], end = v[kV3DisplayEnd] - 1,
               blank = v[kV4BlankStart] - 1;
    auto bit = [](LONG value, int n) { return static_cast<UCHAR>((value >> n) & 1); };
    CaSetCr(a, 0x06, static_cast<UCHAR>(total));
    CaSetCr(a, 0x10, static_cast<UCHAR>(sync));
    // Keeping the high nibble also keeps bit 7 clear, as CaBegin left it. Setting it here would
    // protect CR07 before its write below.
    CaSetCr(a, 0x11, static_cast<UCHAR>((CaCr(a, 0x11) & 0xF0) | (v[kV2SyncEnd] & 0x0F)));
    CaSetCr(a, 0x12, static_cast<UCHAR>(end));
    CaSetCr(a, 0x15, static_cast<UCHAR>(blank));
    CaSetCr(a, 0x16, static_cast<UCHAR>(v[kV5BlankEnd]));
    // Bit 4 of CR07 is part of the VGA line compare value, not of this timing, so it is carried
    // over.
    const UCHAR r07 = static_cast<UCHAR>(bit(total, 8) | bit(end, 8) << 1 | bit(sync, 8) << 2 |
                                         bit(blank, 8) << 3 | (CaCr(a, 0x07) & 0x10) | bit(total, 9) << 5 |
                                         bit(end, 9) << 6 | bit(sync, 9) << 7);
    CaSetCr(a, 0x07, r07);
    CaSetCr(a, 0x09, static_cast<UCHAR>((CaCr(a, 0x09) & ~0x20) | bit(blank, 9) << 5));
    // Mask 0xE8 keeps bits 3 and 5 to 7; the other four are the eleventh bits of the four vertical
    // values.
    CaSetCr(a, 0x5E, static_cast<UCHAR>((CaCr(a, 0x5E) & 0xE8) | bit(total, 10) | bit(end, 10) << 1 |
                                        bit(blank, 10) << 2 | bit(sync, 10) << 4));
}

// Moves (b) and widens (a) the porches of a record; false when they
// cannot absorb it (the record is then unchanged).
bool CaAdjust(CaRecord r, LONG a, LONG b, bool horizontal)
{
    // A negative part means the registers did not decode to a usable timing. All checks come
    // before the first change to the record.
    if (r[kFront] < 0 || r[kBack] < 0 || r[kOverhead] < 0 || r[kBorder] < 0 || r[kBack] < a || r[kFront] < b)
        return false;
    const LONG blankStart = r[horizontal ? kH2BlankStart : kV4BlankStart];
    const LONG displayEnd = r[horizontal ? kH1DisplayEnd : kV3DisplayEnd];
    // a is taken from the back porch and b from the front. A move passes opposite signs, so the
    // total stays; a size change passes equal ones, so the total shifts by twice the step. With
    // the 100-character example, a move of 3 gives front 1, back 5 and total 100, while a size
    // step of 1 gives front 3, back 1 and total 98.
    r[kBack] -= a;
    r[kFront] -= r[kFront] < b ? r[kFront] : b;
    const LONG e = r[kBack] + r[kWidth] + r[kFront];
    if (horizontal)
        r[kOverhead] = e < 64 ? 2 : 5;
    r[kActive] = e;
    r[kTotal] = displayEnd + r[kOverhead] + e + r[kBorder];
    if (horizontal) {
        r[kH4SyncStart] = r[kFront] + blankStart;
        // The end fields are cut to the width their registers hold: 5 and 6 bits here, 4 and 8
        // bits in the vertical case.
        r[kH5SyncEnd] = (r[kWidth] + r[kFront] + blankStart) & 0x1F;
        r[kH3BlankEnd] = (e + blankStart) & 0x3F;
    } else {
        r[kV1SyncStart] = r[kFront] + blankStart;
        r[kV2SyncEnd] = (r[kWidth] + r[kFront] + blankStart) & 0x0F;
        r[kV5BlankEnd] = (e + blankStart) & 0xFF;
    }
    return true;
}

VOID CaSetPixelClock(QxgmAdapter *a, ULONG iga, ULONGLONG pixelsPerSecond)
{
    // Rounds to units of 100 Hz, so 25,200,000 becomes 252000. Zero, which CaPixels gives for an
    // unusable total, and values beyond 32 bits leave the clock as it is.
    const ULONGLONG clock = (pixelsPerSecond + 50) / 100;
    if (clock == 0 || clock > 0xFFFFFFFFull)
        return;
    // SR26 is saved around the video BIOS call so that the CRTC writes that follow still reach the
    // chosen IGA.
    const UCHAR sr26 = CaSr(a, 0x26);
    QxgmVbiosSetClock(&a->Hw, iga == 1 ? 2 : 1, static_cast<ULONG>(clock));
    CaSetSr(a, 0x26, sr26);
}

ULONGLONG CaPixels(LONG hTotal, LONG vTotal, ULONG refresh)
{
    // Characters times 8 pixels, lines and whole hertz: 100, 525 and 60 give 25,200,000. The
    // leading 8ull makes the product 64 bits wide.
    return hTotal > 0 && vTotal > 0 ? 8ull * static_cast<ULONG>(hTotal) * static_cast<ULONG>(vTotal) * refresh : 0;
}

bool CaBothCrts(QxgmAdapter *a)
{
    return (a->Display.IgaDevices[0] & kCaCrts) && (a->Display.IgaDevices[1] & kCaCrts);
}

QxgmCrtMode CaModeOf(QxgmAdapter *a, ULONG iga)
{
    // Words 2, 3 and 5 are width, height and refresh in hundredths of a hertz. The clock works
    // with the whole hertz, the registry name with the hundredths: 7500 gives 75 and 7500.
    const ULONG *m = a->Display.Modes.igas[iga].mode;
    return {m[2], m[3], m[5] / 100, iga, m[5]};
}

// Builds names such as "QxCRT.IGA1.1024_768_7500.POSI". Numbers from 16000 up are refused because
// QxgmFormatDecimal cannot write them, so such a mode has no stored settings.
BOOLEAN CaValueName(QxgmAdapter *a, const QxgmCrtMode *mode, PCWSTR suffix, PWSTR out, ULONG capacity)
{
    if (!mode || !out || capacity < kCaNameChars || mode->width >= 16000 || mode->height >= 16000 ||
        mode->refresh100 >= 16000)
        return FALSE;
    ULONG n = 0;
    for (PCWSTR s = u"QxCRT.IGA"; *s; s++)
        out[n++] = *s;
    // The IGA number matters only while both IGAs drive a CRT. A lone CRT uses 1 on either IGA, so
    // its settings follow it.
    out[n++] = static_cast<WCHAR>('0' + (CaBothCrts(a) ? mode->iga + 1 : 1));
    out[n++] = '.';
    n += QxgmFormatDecimal(out + n, mode->width);
    out[n++] = '_';
    n += QxgmFormatDecimal(out + n, mode->height);
    out[n++] = '_';
    n += QxgmFormatDecimal(out + n, mode->refresh100);
    for (PCWSTR s = suffix; *s; s++)
        out[n++] = *s;
    out[n] = 0;
    return TRUE;
}

ULONG CaReadValue(QxgmAdapter *a, PCWSTR name, PULONG value)
{
    return QxgmGetRegistryParameter(a, name, FALSE, QxgmRegistryCopyCallback, value, 4);
}

// A stored value 13 or more away from 50 is not taken.
ULONG CaNear(ULONG v)
{
    // 38 and 62 are kept, 37 and 63 turn into 50. The limit matches the 12 steps CaRange allows
    // for a position.
    return (v > 50 ? v - 50 : 50 - v) >= 13 ? 50 : v;
}

// Position (first = kHPos) or size (first = kHSize) from a request.
ULONG CaSet(QxgmAdapter *a, const ULONG *request, const QxgmCrtMode *mode, ULONG first, ULONG other)
{
    const ULONG iga = request[2];
    // Words 2, 3 and 4 of the request are the IGA, the horizontal and the vertical value; all ones
    // in a value asks for a reset to the neutral 50.
    if (iga > 1 || !mode)
        return 0;
    ULONG *s = a->Display.CrtAdjust[iga];
    const bool resetH = request[3] == 0xFFFFFFFF, resetV = request[4] == 0xFFFFFFFF;
    const ULONG h = resetH ? 50 : request[3], v = resetV ? 50 : request[4];
    // Settings lie within 0-100 (the ranges answered stay inside it); a
    // value beyond is no move the porches could take.
    if (h > kMaxSetting || v > kMaxSetting)
        return 0;
    const bool position = first == kHPos;
    // Only a full reset of settings already at 50 is cut short.
    if (h == s[first] && v == s[first + 1] && resetH && resetV)
        return 1;
    if (!resetH && !resetV) {
        // The registers already hold the current setting, so the step is taken from it and not
        // from 50. The unsigned difference wraps and the cast makes it negative: 47 - 50 gives -3.
        const LONG dh = static_cast<LONG>(h - s[first]), dv = static_cast<LONG>(v - s[first + 1]);
        const ULONG ok = position ? QxgmAdjustCrtTiming(a, iga, dh, dv, 0, 0, mode)
                                  : QxgmAdjustCrtTiming(a, iga, 0, 0, dh, dv, mode);
        // Settings change only after the registers did, so the next step starts from what is
        // really programmed.
        if (ok) {
            s[first] = h;
            s[first + 1] = v;
        }
        return ok;
    }
    // A reset: the saved timing, then the other kind's settings and the
    // value not reset again.
    QxgmRestoreCrtTiming(a, iga, mode);
    // The restore undid both kinds of adjustment, so the other kind is applied again from the
    // neutral timing. If it is refused, its settings become 50 to match the registers.
    s[first] = 50;
    s[first + 1] = 50;
    if (s[other] != 50 || s[other + 1] != 50) {
        const LONG oh = static_cast<LONG>(s[other] - 50), ov = static_cast<LONG>(s[other + 1] - 50);
        if (!(position ? QxgmAdjustCrtTiming(a, iga, 0, 0, oh, ov, mode)
                       : QxgmAdjustCrtTiming(a, iga, oh, ov, 0, 0, mode))) {
            s[other] = 50;
            s[other + 1] = 50;
        }
    }
    // True when only one axis was reset: the other still carries its requested value. A refusal
    // here leaves 50 in place, and the call still returns 1.
    if (h != 50 || v != 50) {
        const LONG dh = static_cast<LONG>(h - 50), dv = static_cast<LONG>(v - 50);
        if (position ? QxgmAdjustCrtTiming(a, iga, dh, dv, 0, 0, mode)
                     : QxgmAdjustCrtTiming(a, iga, 0, 0, dh, dv, mode)) {
            s[first] = h;
            s[first + 1] = v;
        }
    }
    return 1;
}

VOID CaRange(QxgmAdapter *a, ULONG iga, ULONG kind, ULONG refresh, PULONG out)
{
    // The ranges come from the saved neutral timing, so they stay centred on 50 and do not shift
    // with the current settings.
    const LONG *h = a->Display.CrtSavedTiming[iga][0], *v = a->Display.CrtSavedTiming[iga][1];
    auto lo = [](LONG x, LONG y) { return x < y ? x : y; };
    // Lowest value, highest value and step. An unknown kind keeps 0, 0 and 1.
    out[0] = 0, out[1] = 0, out[2] = 1;
    switch (kind) {
    case 1: {
        // Back 2 and front 4 give r = 2, a range of 48 to 52.
        const LONG r = lo(lo(h[kBack], h[kFront]), 12);
        out[0] = static_cast<ULONG>(50 - r), out[1] = static_cast<ULONG>(50 + r);
        break;
    }
    case 2: {
        const LONG back = lo(v[kBack], 12), f = v[kFront];
        const bool index2 = a->Hw.ChipClass == QXGM_CHIP_CLASS_900F || a->Hw.ChipClass == QXGM_CHIP_CLASS_6122;
        // d is the upper end the front porch allows, at most 62; the two chip classes give up one
        // more line. With back 24 and front 2, d is 52 and the range 48 to 52, or 51 and 49 to 51
        // on those classes. The smaller porch decides both ends.
        const LONG d = (index2 ? f - 1 > 12 : f > 12) ? 62 : f + (index2 ? 49 : 50);
        if (back < d - 50)
            out[0] = static_cast<ULONG>(50 - back), out[1] = static_cast<ULONG>(50 + back);
        else
            out[0] = static_cast<ULONG>(100 - d), out[1] = static_cast<ULONG>(d);
        break;
    }
    case 4:
    case 8: {
        // Without a refresh or a total there is no range to give.
        const ULONGLONG div = 16ull * refresh * static_cast<ULONG>(kind == 4 ? (v[kTotal] > 0 ? v[kTotal] : 0)
                                                                              : (h[kTotal] > 0 ? h[kTotal] : 0));
        if (div == 0) {
            out[0] = 50, out[1] = 50;
            break;
        }
        // One size step changes the total by two characters or two lines, so div is the change of
        // the pixel clock per step. s counts the steps that fit into 1,000,000 Hz: 60 Hz and 525
        // lines give 504000 and one step.
        const LONG s = static_cast<LONG>(1000000ull / div);
        const LONG *r = kind == 4 ? h : v;
        out[0] = static_cast<ULONG>(50 - lo(s, r[kBack])), out[1] = static_cast<ULONG>(50 + lo(s, r[kFront]));
        break;
    }
    default:
        break;
    }
}

} // namespace

// Writes at most four characters without a terminator and returns how many. From 10000 on, the
// first character stands for the thousands in hexadecimal style: 12345 becomes "C345". Zero and
// values from 16000 up write nothing.
ULONG QxgmFormatDecimal(PWSTR buffer, ULONG value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (value == 0 || value >= 16000)
        return 0;
    WCHAR digits[4];
    ULONG n = 0;
    if (value >= 10000) {
        buffer[0] = static_cast<WCHAR>(kDigits[value / 1000]);
        value %= 1000;
        for (ULONG d = 100; d; d /= 10)
            buffer[++n] = static_cast<WCHAR>('0' + value / d % 10);
        return 4;
    }
    while (value && n < 4) {
        // Digits come out lowest first and are reversed below.
        digits[n++] = static_cast<WCHAR>('0' + value % 10);
        value /= 10;
    }
    for (ULONG i = 0; i < n; i++)
        buffer[i] = digits[n - 1 - i];
    return n;
}

BOOLEAN QxgmCrtPositionValueName(QxgmAdapter *adapter, const QxgmCrtMode *mode, PWSTR buffer, ULONG capacity)
{
    return CaValueName(adapter, mode, u".POSI", buffer, capacity);
}

BOOLEAN QxgmCrtSizeValueName(QxgmAdapter *adapter, const QxgmCrtMode *mode, PWSTR buffer, ULONG capacity)
{
    return CaValueName(adapter, mode, u".SIZE", buffer, capacity);
}

// Reads the timing of the IGA, shifts the porches and writes it back, all between CaBegin and
// CaEnd. dx and dy move the picture, dw and dh resize it, each as a step relative to the registers
// and not to the saved timing. Returns 0 when a porch is too small.
ULONG QxgmAdjustCrtTiming(QxgmAdapter *adapter, ULONG iga, LONG dx, LONG dy, LONG dw, LONG dh,
                          const QxgmCrtMode *mode)
{
    if (!adapter || iga > 1 || !mode)
        return 0;
    CaBegin(adapter, iga);
    CaRecord h, v;
    CaReadHorizontal(adapter, h);
    CaReadVertical(adapter, v);
    // Taken before CaAdjust overwrites them, to tell whether the clock has to follow.
    const LONG hTotal = h[kTotal], vTotal = v[kTotal];
    // Both records are checked before either is written: a refusal leaves
    // every register as it was.
    const bool horizontal = dx || dw, vertical = dy || dh;
    if ((horizontal && !CaAdjust(h, dw - dx, dx + dw, true)) || (vertical && !CaAdjust(v, dh - dy, dy + dh, false))) {
        CaEnd(adapter, iga);
        return 0;
    }
    if (horizontal) {
        CaWriteHorizontal(adapter, h);
        // The refresh rate stays put only if the clock follows the total. A pure move keeps the
        // total and the clock.
        if (h[kTotal] != hTotal)
            CaSetPixelClock(adapter, iga, CaPixels(h[kTotal], vTotal, mode->refresh));
    }
    if (vertical) {
        CaWriteVertical(adapter, v);
        // When both totals change, this second call sets the final clock, because h already holds
        // the new horizontal total.
        if (v[kTotal] != vTotal)
            CaSetPixelClock(adapter, iga, CaPixels(h[kTotal], v[kTotal], mode->refresh));
    }
    CaEnd(adapter, iga);
    return 1;
}

VOID QxgmRestoreCrtTiming(QxgmAdapter *adapter, ULONG iga, const QxgmCrtMode *mode)
{
    if (!adapter || iga > 1 || !mode)
        return;
    const LONG *h = adapter->Display.CrtSavedTiming[iga][0], *v = adapter->Display.CrtSavedTiming[iga][1];
    // Either total at zero is enough, which is why QxgmClearCrtAdjustments need only zero the
    // horizontal record.
    if (h[kTotal] == 0 || v[kTotal] == 0)
        return; // nothing saved
    CaBegin(adapter, iga);
    CaWriteHorizontal(adapter, h);
    CaWriteVertical(adapter, v);
    CaSetPixelClock(adapter, iga, CaPixels(h[kTotal], v[kTotal], mode->refresh));
    CaEnd(adapter, iga);
}

ULONG QxgmSetCrtPosition(QxgmAdapter *adapter, const ULONG *request, const QxgmCrtMode *mode)
{
    return adapter && request ? CaSet(adapter, request, mode, kHPos, kHSize) : 0;
}

ULONG QxgmSetCrtSize(QxgmAdapter *adapter, const ULONG *request, const QxgmCrtMode *mode)
{
    return adapter && request ? CaSet(adapter, request, mode, kHSize, kHPos) : 0;
}

VOID QxgmClearCrtAdjustments(QxgmAdapter *adapter, QxgmDeviceRecord *)
{
    for (ULONG iga = 0; iga < 2; iga++) {
        // Zero lies outside the neutral state: QxgmCrtAdjustRequest answers 2 while a setting is
        // zero.
        for (ULONG &s : adapter->Display.CrtAdjust[iga])
            s = 0;
        for (LONG &w : adapter->Display.CrtSavedTiming[iga][0])
            w = 0;
    }
}

// Takes the current registers as the neutral timing, so it has to run before stored adjustments
// are applied; otherwise an adjusted timing would count as 50. Only reading takes place, so the
// bank is selected without the unlocking of CaBegin.
VOID QxgmSaveCrtTiming(QxgmAdapter *adapter, ULONG iga)
{
    if (!adapter || iga > 1)
        return;
    for (ULONG &s : adapter->Display.CrtAdjust[iga])
        s = 50;
    CaSelectCrtcBank(adapter, iga);
    CaReadHorizontal(adapter, adapter->Display.CrtSavedTiming[iga][0]);
    CaReadVertical(adapter, adapter->Display.CrtSavedTiming[iga][1]);
    if (iga == 1)
        CaSelectCrtcBank(adapter, 0);
}

VOID QxgmSaveCrtAdjustments(QxgmAdapter *adapter, const QxgmCrtMode *mode)
{
    if (!adapter || !mode || mode->iga > 1)
        return;
    const ULONG *s = adapter->Display.CrtAdjust[mode->iga];
    WCHAR name[kCaNameChars];
    if (QxgmCrtPositionValueName(adapter, mode, name, kCaNameChars)) {
        // Horizontal goes in the high word, vertical in the low one: 53 and 47 are stored as
        // 0x0035002F.
        const ULONG value = s[kHPos] << 16 | s[kVPos];
        QxgmSetRegistryParameter(adapter, name, &value, 4);
    }
    if (QxgmCrtSizeValueName(adapter, mode, name, kCaNameChars)) {
        const ULONG value = s[kHSize] << 16 | s[kVSize];
        QxgmSetRegistryParameter(adapter, name, &value, 4);
    }
}

// Expects the neutral timing in the registers, since both settings are put to 50 and the stored
// values applied as steps from there. A missing value or a refused step leaves 50.
VOID QxgmLoadCrtAdjustments(QxgmAdapter *adapter, ULONG iga, const ULONG *modeRecord)
{
    if (!adapter || iga > 1 || !modeRecord)
        return;
    const QxgmCrtMode mode = {modeRecord[2], modeRecord[3], modeRecord[5] / 100, iga, modeRecord[5]};
    ULONG *s = adapter->Display.CrtAdjust[iga];
    WCHAR name[kCaNameChars];
    ULONG value = 0;
    s[kHPos] = s[kVPos] = 50;
    if (QxgmCrtPositionValueName(adapter, &mode, name, kCaNameChars) && CaReadValue(adapter, name, &value) == 0) {
        // CaSet reads words 2 to 4 only; the first word repeats the request code of
        // QxgmCrtAdjustRequest.
        const ULONG request[5] = {11, 0, iga, CaNear(value >> 16), CaNear(value & 0xFF)};
        QxgmSetCrtPosition(adapter, request, &mode);
    }
    s[kHSize] = s[kVSize] = 50;
    if (QxgmCrtSizeValueName(adapter, &mode, name, kCaNameChars) && CaReadValue(adapter, name, &value) == 0) {
        const ULONG request[5] = {13, 0, iga, CaNear(value >> 16), CaNear(value & 0xFF)};
        QxgmSetCrtSize(adapter, request, &mode);
    }
}

ULONG QxgmCrtAdjustRequest(QxgmAdapter *adapter, const ULONG *request, PULONG output)
{
    if (!adapter || !request || !output)
        return 0;
    QxgmDisplayState &display = adapter->Display;
    if (display.SeparateSources) {
        output[0] = 1;
        return 2;
    }
    const ULONG d0 = display.IgaDevices[0], d1 = display.IgaDevices[1];
    if (!((d0 | d1) & kCaCrts))
        return 2;
    ULONG iga = (d0 & kCaCrts) ? 0 : 1;
    // The caller's choice of IGA counts only when both drive a CRT; otherwise the one that does is
    // used, and local carries it on.
    if ((d0 & kCaCrts) && (d1 & kCaCrts))
        iga = request[2];
    if (iga > 1)
        return 2;
    const QxgmCrtMode mode = CaModeOf(adapter, iga);
    const ULONG *s = display.CrtAdjust[iga];
    if (!s[0] || !s[1] || !s[2] || !s[3])
        return 2;
    ULONG local[5] = {request[0], request[1], iga, request[3], request[4]};
    ULONG result = 1;
    switch (request[0]) {
    case 1: {
        if (request[2] > 1)
            return 0;
        const bool isCrt = display.IgaDevices[iga] & QXGM_DEVICE_CRT;
        const bool ask = adapter->Hw.ChipClass == 0x8C30 ? !isCrt : isCrt;
        UCHAR edid[256];
        const ULONG e = ask && QxgmReadEdid(adapter, edid, sizeof edid, QXGM_DEVICE_CRT) ? 2 : 1;
        output[0] = 1, output[1] = 15, output[2] = 0, output[3] = e;
        return 1;
    }
    case 2:
        // Word 3 must be 0 and word 4 selects the kind of range; three output words are filled.
        if (request[3] != 0)
            return 0;
        CaRange(adapter, iga, request[4], mode.refresh, output);
        return 1;
    case 10:
        output[0] = s[kHPos], output[1] = s[kVPos];
        return 1;
    case 12:
        output[0] = s[kHSize], output[1] = s[kVSize];
        return 1;
    case 11:
        result = QxgmSetCrtPosition(adapter, local, &mode);
        break;
    case 13:
        result = QxgmSetCrtSize(adapter, local, &mode);
        break;
    default:
        return 2;
    }
    // Reached by the two set requests only. After a refusal it stores the settings still in force.
    QxgmSaveCrtAdjustments(adapter, &mode);
    return result;
}
