// The VidPN mode records the driver fills: a source mode of a colour-format
// bit, a target mode with its signal (the monitor's own timing, else GTF),
// and adding either to a new mode
// set (a mode the set refuses is released and the refusal returned).
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/modes/mode_lists.h"
#include "display/vidpn/vidpn.h"

namespace
{

// One colour format as the driver knows it: its capability bit, the Direct3D format code, the
// pixel size in bits and how pixel values are accessed.
struct FormatRow {
    ULONG bit;
    UINT format;
    ULONG bits;
    UINT accessMode; // 1 direct, 2 preset palette
};

// A format bit without a row here is refused by QxgmFormatOfBit, and through it by
// QxgmFillSourceModeFormat, so a new format needs a row before a source mode can carry it.
constexpr FormatRow kFormats[] = {
    {QXGM_FORMAT_A8R8G8B8, D3DDDIFMT_A8R8G8B8, 32, 1},
    {QXGM_FORMAT_R5G6B5, D3DDDIFMT_R5G6B5, 16, 1},
    {QXGM_FORMAT_P8, D3DDDIFMT_P8, 8, 2},
    {QXGM_FORMAT_A8B8G8R8, D3DDDIFMT_A8B8G8R8, 32, 1},
    {QXGM_FORMAT_A2R10G10B10, D3DDDIFMT_A2R10G10B10, 32, 1},
    {QXGM_FORMAT_A2B10G10R10, D3DDDIFMT_A2B10G10R10, 32, 1},
    {QXGM_FORMAT_A16B16G16R16F, D3DDDIFMT_A16B16G16R16F, 64, 1},
    {QXGM_FORMAT_X8R8G8B8, D3DDDIFMT_X8R8G8B8, 32, 1},
};

} // namespace

// Compares for equality, so the argument must be one single bit; a mask of two formats matches no
// row. The three outputs are written together on a match and stay untouched when FALSE is
// returned.
BOOLEAN QxgmFormatOfBit(ULONG bit, UINT *format, PULONG bits, UINT *accessMode)
{
    for (const FormatRow &row : kFormats)
        if (row.bit == bit) {
            *format = row.format;
            *bits = row.bits;
            *accessMode = row.accessMode;
            return TRUE;
        }
    return FALSE;
}

// Builds the graphics format that QxgmAddSourceMode later copies into a mode. An unknown format
// bit returns FALSE before anything is written to out.
BOOLEAN QxgmFillSourceModeFormat(ULONG width, ULONG height, ULONG formatBit, D3DKMDT_GRAPHICS_RENDERING_FORMAT *out)
{
    UINT format = 0, access = 0;
    ULONG bits = 0;
    if (!QxgmFormatOfBit(formatBit, &format, &bits, &access))
        return FALSE;
    out->PrimSurfSize = {width, height};
    out->VisibleRegionSize = {width, height};
    // Bytes per line with no padding: 1920 pixels at 32 bits give 7680, at 16 bits 3840.
    out->Stride = width * bits / 8;
    out->PixelFormat = format;
    out->ColorBasis = D3DKMDT_CB_SRGB;
    out->PixelValueAccessMode = access;
    return TRUE;
}

// Fills the signal for a target mode. The monitor's timing is tried first and always ends in TRUE;
// otherwise the result is that of QxgmGtfSignal. By then out already holds sizes and rates, so the
// return value tells whether they count.
BOOLEAN QxgmModeSignal(QxgmAdapter *adapter, const QxgmDeviceRecord *record, const QxgmModeRecord *mode, ULONG width,
                       ULONG height, ULONG interlaced, D3DKMDT_VIDEO_SIGNAL_INFO *out)
{
    std::memset(out, 0, sizeof *out);
    out->ActiveSize = {width, height};
    // The refresh rate is held in hundredths of a hertz: 6000 becomes 60000 / 1000, which is 60
    // Hz.
    out->VSyncFreq = {mode->refreshRate * 10, 1000};
    out->ScanLineOrdering = interlaced ? D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST : D3DDDI_VSSLO_PROGRESSIVE;
    QxgmEdidTiming timing;
    // The EDID is searched only when the requested size is the mode's own size; any other size
    // goes to the GTF calculation. A missing record passes a null EDID.
    if (width == mode->width && height == mode->height &&
        QxgmEdidFindTiming(record ? record->edid : nullptr, QxgmRecordEdidSize(record), width, height,
                           mode->refreshRate, interlaced, &timing)) {
        // The monitor's own timing: what the mode set programs for it.
        const ULONGLONG pixelRate = static_cast<ULONGLONG>(timing.pixelClock) * 10000;
        out->VideoStandard = D3DKMDT_VSS_OTHER;
        out->TotalSize = {timing.hTotal, timing.vTotal};
        // The line rate is given in thousandths of a hertz. A pixel clock of 14850 is 148500000
        // Hz, and with 2200 pixels per line the numerator is 67500000, so 67.5 kHz. The product
        // exceeds 32 bits, hence the 64-bit pixelRate.
        out->HSyncFreq = {static_cast<UINT>(pixelRate * 1000 / timing.hTotal), 1000};
        // The extra hertz go into the reported pixel rate alone; the line rate above comes from
        // the unchanged clock.
        out->PixelRate = static_cast<SIZE_T>(pixelRate + QxgmRecommitExtraHz(adapter, record));
        return TRUE;
    }
    out->VideoStandard = interlaced ? static_cast<D3DKMDT_VIDEO_SIGNAL_STANDARD>(2) : D3DKMDT_VSS_OTHER;
    // Without a monitor timing the total size is reported equal to the active size, with no
    // blanking.
    out->TotalSize = {width, height};
    ULONG hsync = 0;
    ULONGLONG pixelRate = 0;
    const BOOLEAN timed = QxgmGtfSignal(adapter, record, mode, &hsync, &pixelRate);
    out->HSyncFreq = {hsync, 1000};
    out->PixelRate = static_cast<SIZE_T>(pixelRate);
    return timed;
}

NTSTATUS QxgmAddSourceMode(D3DKMDT_HVIDPNSOURCEMODESET set, const DXGK_VIDPNSOURCEMODESET_INTERFACE *itf,
                           const D3DKMDT_GRAPHICS_RENDERING_FORMAT *format, PULONG idOut)
{
    D3DKMDT_VIDPN_SOURCE_MODE *mode = nullptr;
    NTSTATUS status = itf->pfnCreateNewModeInfo(set, &mode);
    // Success with a null record is also treated as a failure, so the code below can rely on mode.
    if (!NT_SUCCESS(status) || !mode)
        return NT_SUCCESS(status) ? STATUS_NO_MEMORY : status;
    mode->Type = 1; // graphics
    mode->Format.Graphics = *format;
    // The id is read before the add, because an accepted record belongs to the set afterwards. It
    // is written even if the set then refuses the mode, so it counts only when the status is a
    // success.
    if (idOut)
        *idOut = mode->Id;
    status = itf->pfnAddMode(set, mode);
    // A refused record still belongs to this function and must go back to the set; an accepted one
    // must not be released here.
    if (!NT_SUCCESS(status))
        itf->pfnReleaseModeInfo(set, mode);
    return status;
}

// Follows the same create, fill, add and release-on-refusal order as QxgmAddSourceMode. The signal
// is copied, so the caller may reuse its structure for the next mode.
NTSTATUS QxgmAddTargetMode(D3DKMDT_HVIDPNTARGETMODESET set, const DXGK_VIDPNTARGETMODESET_INTERFACE *itf,
                           const D3DKMDT_VIDEO_SIGNAL_INFO *signal, PULONG idOut, ULONG preference)
{
    D3DKMDT_VIDPN_TARGET_MODE *mode = nullptr;
    NTSTATUS status = itf->pfnCreateNewModeInfo(set, &mode);
    if (!NT_SUCCESS(status) || !mode)
        return NT_SUCCESS(status) ? STATUS_NO_MEMORY : status;
    mode->VideoSignalInfo = *signal;
    mode->Preference = static_cast<D3DKMDT_MODE_PREFERENCE>(preference);
    if (idOut)
        *idOut = mode->Id;
    status = itf->pfnAddMode(set, mode);
    if (!NT_SUCCESS(status))
        itf->pfnReleaseModeInfo(set, mode);
    return status;
}
