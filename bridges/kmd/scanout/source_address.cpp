// DxgkDdiSetVidPnSourceAddress: a flip or a mode change makes a source scan
// out from a new primary, on every IGA that shows the source.
#include "memory/allocation.h"
#include "scanout/scanout.h"

#include "command/device.h"
#include "command/video.h"
#include "core/adapter.h"
#include "display/display.h"
#include "services/services.h"

namespace
{

constexpr ULONG kProgressEnter = 0x22, kProgressLeave = 0x23;
// Format code 10 scans out with its own format registers.
constexpr ULONG kFormatTenBits = 10, kFormatTenBitsWord = 0x3C000000;

VOID PushHistory(ULONG (&history)[QXGM_SCANOUT_HISTORY], ULONG value)
{
    for (ULONG i = QXGM_SCANOUT_HISTORY - 1; i > 0; i--)
        history[i] = history[i - 1];
    history[0] = value;
}

VOID PushTime(LONGLONG (&history)[QXGM_SCANOUT_HISTORY], LONGLONG value)
{
    for (ULONG i = QXGM_SCANOUT_HISTORY - 1; i > 0; i--)
        history[i] = history[i - 1];
    history[0] = value;
}

// The allocation behind a flip, when it is this adapter's.
const QxgmAllocation *FlipAllocation(QxgmAdapter *adapter, HANDLE handle)
{
    const auto *allocation = static_cast<const QxgmAllocation *>(handle);
    return allocation && allocation->adapter == adapter ? allocation : nullptr;
}

ULONG StrideOf(const QxgmAllocation *allocation)
{
    return QxgmStrideWord(allocation->bitsPerElement, allocation->formatCode,
                          allocation->tiled ? allocation->tilesAcross : allocation->pitch, allocation->tiled);
}

bool SpanState(const QxgmAdapter *adapter)
{
    return adapter->Display.SpanMode != 0;
}

// The surround's partner takes its share only after this write.
constexpr ULONG kSurroundPartnerControl = 0x8867;
constexpr UCHAR kSurroundPartnerControlValue = 0xD8;

// Where screen 'screen' of a surround desktop starts: whole tiles of the
// screens before it (a tile is 256 bytes across), or their bytes on a linear
// surface; the pixels short of a whole tile go into the stride word.
ULONGLONG SurroundScreenAddress(const QxgmAllocation *allocation, ULONGLONG base, ULONG screen, ULONG width)
{
    const ULONG bits = allocation->bitsPerElement ? allocation->bitsPerElement : 32;
    const ULONGLONG x = static_cast<ULONGLONG>(screen) * width;
    if (!allocation->tiled)
        return base + x * bits / 8;
    const ULONG unit = 2048 / bits; // pixels across a tile
    return base + x / unit * QXGM_TILE_BYTES;
}

// Surround across linked adapters: this adapter's second IGA shows screen
// 1, the partner's IGAs screens 2 and 3.
VOID FlipSurround(QxgmAdapter *adapter, const QxgmAllocation *allocation, QxgmSourceState &state,
                  ULONG source, ULONG views, BOOLEAN immediate, BOOLEAN modeChange)
{
    const ULONG width = state.mode.width, bits = allocation->bitsPerElement;
    const ULONG format = allocation->formatCode;
    auto program = [&](QxgmAdapter *target, ULONG iga, ULONG screen) {
        const ULONGLONG address = SurroundScreenAddress(allocation, state.scanoutAddress, screen, width);
        const ULONG stride = state.strideWord | QxgmSubPixelOffset(screen * width, bits, allocation->tiled);
        QxgmProgramScanout(address, iga, target, source, stride, immediate, format, modeChange);
    };
    program(adapter, 1, 1);
    QxgmAdapter *partner = QxgmSurroundPartner(adapter);
    if (views < 3 || !partner)
        return;
    QxgmWriteRegisterByteAt(partner, kSurroundPartnerControl, kSurroundPartnerControlValue);
    program(partner, 0, 2);
    if (views >= 4)
        program(partner, 1, 3);
}

// The vertical blank's stereo flips show the two eyes by turns (dual output
// or frame-sequential): while they run, the start addresses are theirs.
bool StereoOwnsScanout(const QxgmAdapter *adapter)
{
    const QxgmStereoState &stereo = adapter->Stereo;
    return stereo.Enabled &&
           (stereo.Type == QXGM_STEREO_DUAL_OUTPUT || stereo.Type == QXGM_STEREO_FRAME_SEQUENTIAL) &&
           stereo.Surfaces.AddressLow[0] && stereo.Surfaces.AddressLow[1];
}

} // namespace

BOOLEAN QxgmAllocationCoversMode(const QxgmAllocation *allocation, ULONG width, ULONG height)
{
    if (!allocation->pitch || allocation->width < width || allocation->height < height)
        return FALSE;
    return static_cast<ULONGLONG>(allocation->pitch) * height <= allocation->size;
}

ULONG QxgmStrideWord(ULONG bitsPerPixel, ULONG format, ULONG pitch, BOOLEAN tiled)
{
    ULONG word;
    if (tiled) {
        word = (pitch | 0xFC000000u) << 5;
        if (bitsPerPixel == 32)
            word += 0x40000000u;
        else if (bitsPerPixel == 64)
            word += 1;
    } else {
        word = (pitch + 63) & ~63u;
    }
    switch (format) {
    case 10:
    case 24:
    case 28:
    case 29:
    case 87:
        word += 2;
        break;
    default:
        break;
    }
    return word;
}

ULONG QxgmSubPixelOffset(ULONG x, ULONG bitsPerPixel, BOOLEAN tiled)
{
    switch (bitsPerPixel) {
    case 16:
        return (x & 0xF) << 16 | (x & 0x70) << 17;
    case 32:
        return (x & 7) << 16 | (x & 0x38) << 18;
    case 8:
        return tiled ? 0 : (x & 0x1F) << 16;
    default:
        return 0;
    }
}

VOID QxgmProgramScanout(ULONGLONG address, ULONG iga, QxgmAdapter *adapter, ULONG source, ULONG strideWord,
                        BOOLEAN immediate, ULONG format, BOOLEAN modeChange)
{
    if (iga > 1)
        return;
    const ULONG start = static_cast<ULONG>(address >> 2);
    QxgmScanoutIgaHistory &history = adapter->Scanout.Igas[iga];
    history.LastAddress = start;
    history.LastStride = strideWord;
    adapter->Scanout.LastRequestedAddress = static_cast<ULONG>(address);
    PushHistory(history.Source, source);
    PushHistory(history.Address, start);
    PushHistory(history.ModeChange, modeChange ? 1 : 0);
    history.Flips++;
    if (!immediate) {
        PushTime(history.FlipTime, QxgmSystemTime());
        history.HaveTimestamp = TRUE;
        // The vertical-blank report counts the flip once the blank latched it.
        QxgmIgaFlip &flip = adapter->Interrupt.IgaFlip[iga];
        flip.FlipPending = 1;
        flip.FlipLatency = QxgmSystemTime();
    } else {
        history.ImmediateFlips++;
    }
    QxgmWriteRegisterAt(adapter, QXGM_REG_SCANOUT_ADDRESS[iga],
                        start | (immediate ? 0 : QXGM_SCANOUT_AT_VSYNC));
    if (!modeChange)
        return;
    QxgmWriteRegisterAt(adapter, QXGM_REG_SCANOUT_STRIDE[iga], strideWord);
    const ULONG formatWord = format == kFormatTenBits ? kFormatTenBitsWord : 0;
    for (ULONG reg : QXGM_REG_SCANOUT_FORMAT[iga])
        QxgmWriteRegisterAt(adapter, reg, formatWord);
}

VOID QxgmFlipSource(QxgmAdapter *adapter, const DXGKARG_SETVIDPNSOURCEADDRESS *args)
{
    const ULONG source = args->VidPnSourceId;
    const QxgmAllocation *allocation = FlipAllocation(adapter, args->hAllocation);
    QxgmSourceState *sources = adapter->Display.ModeSet.sources;
    QxgmSourceState &state = sources[source];
    const BOOLEAN immediate = args->Flags.FlipImmediate;
    const BOOLEAN modeChange = args->Flags.ModeChange;
    state.strideWord = StrideOf(allocation);
    const ULONG format = allocation->formatCode;
    if (SpanState(adapter)) {
        // One source across both IGAs: each shows its own source's words.
        for (ULONG s = 0; s < QXGM_SOURCE_COUNT; s++)
            QxgmProgramScanout(sources[s].scanoutAddress, s, adapter, s, sources[s].strideWord, immediate,
                               format, modeChange);
        return;
    }
    QxgmProgramScanout(state.scanoutAddress, state.primaryIga, adapter, source, state.strideWord, immediate,
                       format, modeChange);
    if (const ULONG views = QxgmSurroundViews(adapter)) {
        FlipSurround(adapter, allocation, state, source, views, immediate, modeChange);
        return;
    }
    if (state.secondIga < QXGM_NO_IGA && state.secondIga != state.primaryIga) {
        // Clone: the second IGA shows the same image, or with the clone-view
        // rotation its rotated copy in the allocation's second half.
        LONGLONG second = state.scanoutAddress;
        if (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION)
            second += allocation->size / 2;
        state.secondScanoutAddress = second;
        QxgmProgramScanout(second, state.secondIga, adapter, source, state.strideWord, immediate, format,
                           modeChange);
    }
}

NTSTATUS APIENTRY DxgkDdiSetVidPnSourceAddress(const HANDLE hAdapter,
                                               const DXGKARG_SETVIDPNSOURCEADDRESS *pSetVidPnSourceAddress)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    const DXGKARG_SETVIDPNSOURCEADDRESS *args = pSetVidPnSourceAddress;
    if (!adapter || !args)
        return STATUS_SUCCESS;
    QxgmPostCode(adapter, kProgressEnter);
    QxgmLastSourceAddress &last = adapter->Scanout.LastCall;
    last.Source = args->VidPnSourceId;
    last.Segment = args->PrimarySegment;
    last.Address = static_cast<ULONG>(args->PrimaryAddress.QuadPart);
    last.Flags = args->Flags.Value;
    const ULONG source = args->VidPnSourceId;
    const QxgmAllocation *allocation = FlipAllocation(adapter, args->hAllocation);
    if (source < QXGM_SOURCE_COUNT) {
        // Source rates are kept in 1/100 Hz.
        adapter->Scanout.LastRefresh.Numerator = 10 * QxgmSourceRefreshRate(adapter, source);
        adapter->Scanout.LastRefresh.Denominator = 1000;
    }
    const ULONG *routines = adapter->Engine.PeerRangeOther;
    if (adapter->Hw.HybridPeer && routines[QXGM_HYBRID_FLIP_ROUTINE]) {
        // The hybrid manager shows the sources: the flip is its to make.
        const ULONGLONG address = static_cast<ULONGLONG>(args->PrimaryAddress.QuadPart);
        const ULONG record[6] = {source,
                                 args->Flags.Value,
                                 static_cast<ULONG>(address),
                                 static_cast<ULONG>(address >> 32),
                                 allocation ? allocation->regionAddress : 0,
                                 0};
        auto flip =
            reinterpret_cast<QxgmHybridFlipFn>(static_cast<ULONG_PTR>(routines[QXGM_HYBRID_FLIP_ROUTINE]));
        return flip(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(routines[QXGM_HYBRID_CONTEXT])), record);
    }
    // A surround desktop is as wide as all its screens.
    const ULONG screens = QxgmSurroundViews(adapter) ? QxgmSurroundViews(adapter) : 1;
    if (source >= QXGM_SOURCE_COUNT || !allocation ||
        !QxgmAllocationCoversMode(allocation, adapter->Display.ModeSet.sources[source].mode.width * screens,
                                  adapter->Display.ModeSet.sources[source].mode.height)) {
        // Answered as success, as the graphics kernel expects of a flip, but
        // the old scan-out stays: nothing may scan past an allocation.
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "SetVidPnSourceAddress: source %u keeps its scan-out\n", source);
        QxgmPostCode(adapter, kProgressLeave);
        return STATUS_SUCCESS;
    }
    QxgmSourceState &state = adapter->Display.ModeSet.sources[source];
    state.scanoutAddress = args->PrimaryAddress.QuadPart;
    state.scanoutSegment = args->PrimarySegment;
    if (args->Flags.ModeChange)
        QxgmResetVideoQueue(adapter);
    if (StereoOwnsScanout(adapter)) {
        QxgmPostCode(adapter, kProgressLeave);
        return STATUS_SUCCESS;
    }
    QxgmFlipSource(adapter, args);
    QxgmPostCode(adapter, kProgressLeave);
    return STATUS_SUCCESS;
}
