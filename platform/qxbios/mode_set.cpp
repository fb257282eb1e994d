// The mode set on an IGA: the CRT controller timing registers of the IGA's
// group from the device timing (the driven monitor's detailed timing of
// that size, scan type and refresh, else the timing of a CEA format it
// lists, else the GTF timing), the record kept for the
// tests, the memory-interface time-outs and the IGA state call.
#include <cmath>
#include <cstring>

#include "edid_view.h"
#include "library_state.h"
#include "sim/adapter.h"
#include "sim/monitors.h"

namespace qxbios
{
namespace
{

using Timing = edid::Detailed;

// The monitor's own detailed timing of that size and scan type whose
// refresh is nearest the one asked, less than half a hertz away.
bool DetailedTiming(const std::vector<uint8_t> &edid, const QxgmBiosModeSet &record, Timing *out)
{
    ULONG best = 50;
    for (const edid::Detailed &d : edid::DetailedTimings(edid)) {
        const ULONG refresh = d.Refresh();
        const ULONG distance = refresh > record.Refresh ? refresh - record.Refresh : record.Refresh - refresh;
        if (d.hActive == record.TimingWidth && d.Height() == record.TimingHeight &&
            d.interlaced == (record.Interlaced != 0) && distance < best) {
            *out = d;
            best = distance;
        }
    }
    return best < 50;
}

void WriteTimingRegister(BiosContext *c, UCHAR group, int which, ULONG value)
{
    CBiosWriteReg(c, group, CBIOS_CRTC_LOW_INDEX(which), static_cast<UCHAR>(value), 0);
    CBiosWriteReg(c, group, CBIOS_CRTC_HIGH_INDEX(which), static_cast<UCHAR>(value >> 8), 0);
}

// The same timing in the VGA CRT controller's registers and their
// extension bits (horizontal values in 8-pixel character clocks): CR00 total
// - 5, CR01 display end - 1, CR02 blank start, CR03/CR05 bit 7 blank end,
// CR04 sync start, CR05 sync end, their bit 8 in CR5D bits 0, 1, 2 and 4
// (bit 3: a blanking of 69 clocks or more); CR06 total - 2, CR10 sync
// start, CR11 sync end, CR12 display end - 1, CR15 blank start - 1, CR16
// blank end, bits 8 and 9 in CR07 and CR09 bit 5, bit 10 in CR5E.
void WriteVgaTiming(BiosContext *c, UCHAR group, const Timing &t)
{
    auto set = [&](UCHAR index, ULONG value) { CBiosWriteReg(c, group, index, static_cast<UCHAR>(value), 0); };
    auto bit = [](ULONG value, int n) { return (value >> n) & 1; };
    const ULONG hTotal = (t.hActive + t.hBlank) / 8, hEnd = t.hActive / 8, hBlank = t.hActive / 8;
    const ULONG hSync = (t.hActive + t.hSyncOffset) / 8, hSyncEnd = (t.hActive + t.hSyncOffset + t.hSyncWidth) / 8;
    const ULONG hBlankEnd = hTotal & 0x3F;
    set(0x00, hTotal - 5);
    set(0x01, hEnd - 1);
    set(0x02, hBlank);
    set(0x03, 0x80 | (hBlankEnd & 0x1F));
    set(0x04, hSync);
    set(0x05, (hSyncEnd & 0x1F) | bit(hBlankEnd, 5) << 7);
    set(0x5D, bit(hTotal - 5, 8) | bit(hEnd - 1, 8) << 1 | bit(hBlank, 8) << 2 | (hTotal - 2 - hBlank >= 69) << 3 |
                  bit(hSync, 8) << 4);
    const ULONG vTotal = t.vActive + t.vBlank - 2, vEnd = t.vActive - 1, vBlank = t.vActive - 1;
    const ULONG vSync = t.vActive + t.vSyncOffset, vSyncEnd = t.vActive + t.vSyncOffset + t.vSyncWidth;
    set(0x06, vTotal);
    set(0x07, bit(vTotal, 8) | bit(vEnd, 8) << 1 | bit(vSync, 8) << 2 | bit(vBlank, 8) << 3 | 0x10 |
                  bit(vTotal, 9) << 5 | bit(vEnd, 9) << 6 | bit(vSync, 9) << 7);
    set(0x09, bit(vBlank, 9) << 5);
    set(0x10, vSync);
    set(0x11, 0x80 | (vSyncEnd & 0x0F));
    set(0x12, vEnd);
    set(0x15, vBlank);
    set(0x16, (t.vActive + t.vBlank) & 0xFF);
    set(0x5E, bit(vTotal, 10) | bit(vEnd, 10) << 1 | bit(vBlank, 10) << 2 | bit(vSync, 10) << 4);
}

// The monitor the IGA drives: the lowest device of its routing with one.
const simhw::Monitor *DrivenMonitor(BiosContext *c, ULONG iga)
{
    simhw::Monitors *monitors = MonitorsOf(c);
    if (!monitors)
        return nullptr;
    for (ULONG devices = c->igaDevices[iga]; devices; devices &= devices - 1)
        if (const simhw::Monitor *m = monitors->At(devices & (0u - devices)))
            return m;
    return nullptr;
}

ULONG SetMode(BiosContext *c, QxgmBiosModeSet *record)
{
    if (!record || record->Size != sizeof(QxgmBiosModeSet) || record->Version != 1 || record->Iga > 1 ||
        record->TimingWidth == 0 || record->TimingHeight == 0 || record->ViewWidth == 0 ||
        record->ViewHeight == 0)
        return CBIOS_FAILURE;
    Timing t{};
    const simhw::Monitor *monitor = DrivenMonitor(c, record->Iga);
    if ((!monitor || (!DetailedTiming(monitor->setup.edid, *record, &t) &&
                      !CeaFormatTiming(monitor->setup.edid, record->TimingWidth, record->TimingHeight,
                                       record->Refresh, record->Interlaced != 0, &t))) &&
        !edid::Gtf(record->TimingWidth, record->TimingHeight, record->Refresh, &t))
        return CBIOS_FAILURE;
    const UCHAR group = record->Iga ? simhw::kGroupCrtc2 : simhw::kGroupCrtc1;
    const ULONG values[CBIOS_CRTC_TIMING_COUNT] = {
        t.hActive + t.hBlank,
        t.hActive,
        t.hActive,
        t.hActive + t.hBlank,
        t.hActive + t.hSyncOffset,
        t.hActive + t.hSyncOffset + t.hSyncWidth,
        t.vActive + t.vBlank,
        t.vActive,
        t.vActive,
        t.vActive + t.vBlank,
        t.vActive + t.vSyncOffset,
        t.vActive + t.vSyncOffset + t.vSyncWidth,
    };
    for (int i = 0; i < CBIOS_CRTC_TIMING_COUNT; i++)
        WriteTimingRegister(c, group, i, values[i]);
    WriteVgaTiming(c, group, t);
    // The colour mode in CR67 bits 4-7: 8 bits 0, 16 bits 5, 32 bits 13.
    const ULONG depth = record->FormatCode & ~3u;
    CBiosWriteReg(c, group, 0x67, depth == 32 ? 0xD0 : depth == 16 ? 0x50 : 0x00, 0x0F);
    // A palettised mode starts with the video BIOS's grey ramp in the DAC.
    if (record->FormatCode == 8 && c->callbacks.WriteRegisterUchar) {
        c->callbacks.WriteRegisterUchar(c->info.Adapter, simhw::kVgaRegisterOffset + 0x08, 0);
        for (ULONG i = 0; i < 256; i++)
            for (int component = 0; component < 3; component++)
                c->callbacks.WriteRegisterUchar(c->info.Adapter, simhw::kVgaRegisterOffset + 0x09,
                                                static_cast<UCHAR>(i >> 2));
    }
    // The IGA now scans the programmed frame: its pixel clock and its lines.
    const ULONG refresh = record->Refresh ? record->Refresh : 6000;
    c->pixelClock[record->Iga] =
        static_cast<ULONG>(1ull * values[CBIOS_CRTC_HTOTAL] * values[CBIOS_CRTC_VTOTAL] * refresh / 10000);
    if (c->adapter)
        c->adapter->SetFrameLines(record->Iga, values[CBIOS_CRTC_VTOTAL]);
    c->timing[record->Iga] = t;
    c->modeSet[record->Iga] = *record;
    c->modeSetCount[record->Iga]++;
    return CBIOS_SUCCESS;
}

// Time-outs grow with the bandwidth the two modes fetch: bytes per second
// in units of 64 MB, at least 1.
UCHAR TimeoutOf(const QxgmBiosIgaDescriptor *iga)
{
    if (!iga || iga->TimingWidth == 0)
        return 0;
    const ULONG bytes = (iga->FormatCode & ~3u) / 8;
    const unsigned long long rate = 1ull * iga->TimingWidth * iga->TimingHeight * (bytes ? bytes : 1) *
                                    (iga->RefreshHz ? iga->RefreshHz : 60);
    const unsigned long long units = rate >> 26;
    return static_cast<UCHAR>(units == 0 ? 1 : units > 0xFF ? 0xFF : units);
}

} // namespace

} // namespace qxbios

using namespace qxbios;

extern "C" {

ULONG CBIOSAPI CBiosSetModeToIGA(PVOID Context, PVOID Record)
{
    if (auto forced = Enter("CBiosSetModeToIGA", Context, {reinterpret_cast<uintptr_t>(Record)}))
        return *forced;
    BiosContext *c = FromHandle(Context);
    if (!c)
        return CBIOS_FAILURE;
    if (auto scripted = Scripted("CBiosSetModeToIGA"))
        return *scripted;
    return SetMode(c, static_cast<QxgmBiosModeSet *>(Record));
}

ULONG CBIOSAPI CBiosGetMIUTimeout(PVOID Context, PVOID Record)
{
    if (auto forced = Enter("CBiosGetMIUTimeout", Context, {reinterpret_cast<uintptr_t>(Record)}))
        return *forced;
    BiosContext *c = FromHandle(Context);
    auto *record = static_cast<QxgmBiosMiuTimeout *>(Record);
    if (!c || !record || record->Size != sizeof(QxgmBiosMiuTimeout))
        return CBIOS_FAILURE;
    if (auto scripted = Scripted("CBiosGetMIUTimeout"))
        return *scripted;
    record->Result[0] = TimeoutOf(record->Iga1);
    record->Result[1] = TimeoutOf(record->Iga2);
    return CBIOS_SUCCESS;
}

} // extern "C"
