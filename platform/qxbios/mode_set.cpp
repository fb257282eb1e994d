// The mode set on an IGA: the CRT controller timing registers of the IGA's
// group from the device timing (the detailed timing of that size in the
// driven monitor's EDID, else the GTF timing), the record kept for the
// tests, the memory-interface time-outs and the IGA state call.
#include <cmath>
#include <cstring>

#include "library_state.h"
#include "sim/adapter.h"
#include "sim/monitors.h"

namespace qxbios
{
namespace
{

struct Timing {
    ULONG hActive, hBlank, hSyncOffset, hSyncWidth;
    ULONG vActive, vBlank, vSyncOffset, vSyncWidth;
};

// The detailed timing descriptors of the EDID's base block (and, for a
// 256-byte EDID, its extension) whose active size is width x height.
bool DetailedTiming(const std::vector<uint8_t> &edid, ULONG width, ULONG height, Timing *out)
{
    auto check = [&](const uint8_t *d) {
        if ((d[0] | d[1]) == 0)
            return false;
        const ULONG hActive = d[2] | (d[4] & 0xF0u) << 4, hBlank = d[3] | (d[4] & 0x0Fu) << 8;
        const ULONG vActive = d[5] | (d[7] & 0xF0u) << 4, vBlank = d[6] | (d[7] & 0x0Fu) << 8;
        if (hActive != width || vActive != height)
            return false;
        *out = {hActive,
                hBlank,
                d[8] | (d[11] & 0xC0u) << 2,
                d[9] | (d[11] & 0x30u) << 4,
                vActive,
                vBlank,
                static_cast<ULONG>(d[10] >> 4 | (d[11] & 0x0Cu) << 2),
                static_cast<ULONG>((d[10] & 0x0Fu) | (d[11] & 0x03u) << 4)};
        return true;
    };
    if (edid.size() < 128)
        return false;
    for (ULONG offset = 54; offset <= 108; offset += 18)
        if (check(edid.data() + offset))
            return true;
    if (edid.size() >= 256 && edid[128] == 0x02 && edid[130] >= 4 && edid[130] < 128)
        for (ULONG offset = 128 + edid[130]; offset + 18 <= 255; offset += 18)
            if (check(edid.data() + offset))
                return true;
    return false;
}

// The GTF timing with the default parameter set (the sync at 8 % of the
// line, centred on the back of the blanking; three sync lines after one
// front-porch line).
Timing GtfTiming(ULONG width, ULONG height, ULONG refresh)
{
    const double hz = refresh ? refresh / 100.0 : 60.0;
    const double active = std::floor(width / 8.0 + 0.5) * 8;
    const double period = (1 / hz - 550e-6) / (height + 1) * 1e6;
    const double backPorch = std::floor(550 / period + 0.5);
    const double duty = 30 - 300 * period / 1000;
    const double blank = std::floor(active * duty / (100 - duty) / 16 + 0.5) * 16;
    const double total = active + blank;
    const ULONG syncWidth = static_cast<ULONG>(std::floor(total * 0.08 / 8 + 0.5) * 8);
    const ULONG hBlank = static_cast<ULONG>(blank);
    return {static_cast<ULONG>(active),
            hBlank,
            hBlank / 2 - syncWidth,
            syncWidth,
            height,
            static_cast<ULONG>(backPorch) + 1,
            1,
            3};
}

void WriteTimingRegister(BiosContext *c, UCHAR group, int which, ULONG value)
{
    CBiosWriteReg(c, group, CBIOS_CRTC_LOW_INDEX(which), static_cast<UCHAR>(value), 0);
    CBiosWriteReg(c, group, CBIOS_CRTC_HIGH_INDEX(which), static_cast<UCHAR>(value >> 8), 0);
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
    if (!monitor || !DetailedTiming(monitor->setup.edid, record->TimingWidth, record->TimingHeight, &t))
        t = GtfTiming(record->TimingWidth, record->TimingHeight, record->Refresh);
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
