// DxgkDdiSetPalette: loads a source's colour lookup table into the IGAs that
// show it, through the VGA DAC ports in the register window.
#include "scanout/scanout.h"

#include "core/adapter.h"

namespace
{

constexpr ULONG kSequencerIndex = 0x83C4, kSequencerData = 0x83C5;
constexpr ULONG kCrtcIndex = 0x83D4;
constexpr ULONG kDacWriteIndex = 0x83C8, kDacData = 0x83C9;
// Bits 2-7 of this register are not the table select and must survive a change of table.
constexpr UCHAR kTableSelect = 0x47; // sequencer: bits 0-1 the DAC table (1 IGA1, 2 IGA2)
constexpr ULONG kPaletteEntries = 256;

UCHAR ReadSequencer(QxgmAdapter *adapter, UCHAR index)
{
    // Moves the sequencer index, so a caller that must leave it unchanged saves it before the
    // first read.
    QxgmWriteRegisterByteAt(adapter, kSequencerIndex, index);
    return QxgmReadRegisterByteAt(adapter, kSequencerData);
}

VOID WriteSequencer(QxgmAdapter *adapter, UCHAR index, UCHAR value)
{
    // One 16-bit write fills both adjacent ports, index in the low byte and value in the high
    // byte: index 0x47 with value 0x02 goes out as 0x0247.
    QxgmWriteRegisterWordAt(adapter, kSequencerIndex, static_cast<USHORT>(value << 8 | index));
}

} // namespace

VOID QxgmLoadPalette(QxgmAdapter *adapter, const DXGKARG_SETPALETTE *args, ULONG iga)
{
    // An index of QXGM_NO_IGA ends here before any register is touched, so callers may pass a
    // source's IGA unchecked.
    if (iga >= QXGM_NO_IGA || !args->pLookupTable || args->VidPnSourceId >= QXGM_SOURCE_COUNT)
        return;
    const UCHAR savedSequencer = QxgmReadRegisterByteAt(adapter, kSequencerIndex);
    const UCHAR savedCrtc = QxgmReadRegisterByteAt(adapter, kCrtcIndex);
    // Component width from the source's depth.
    const ULONG bits = adapter->Display.ModeSet.sources[args->VidPnSourceId].mode.bitsPerPixel;
    const ULONG width = bits == 8 ? 6 : bits == 16 ? 5 : 8;
    // Drops the low bits the DAC width has no room for: at 8 bpp 0xFF >> 2 gives 0x3F, at 16 bpp
    // 0xFF >> 3 gives 0x1F.
    const ULONG shift = 8 - width;
    const UCHAR select = ReadSequencer(adapter, kTableSelect);
    // Exactly one table bit ends up set: 0x0E becomes 0x0D for IGA index 0.
    WriteSequencer(adapter, kTableSelect,
                   static_cast<UCHAR>(iga == 0 ? (select & ~2u) | 1u : (select & ~1u) | 2u));
    const ULONG count = args->NumEntries < kPaletteEntries ? args->NumEntries : kPaletteEntries;
    for (ULONG i = 0; i < count; i++) {
        const D3DKMDT_PALETTEDATA &entry = args->pLookupTable[i];
        // The index wraps within the table: FirstEntry 250 with i = 10 writes entry 4.
        QxgmWriteRegisterByteAt(adapter, kDacWriteIndex, static_cast<UCHAR>((args->FirstEntry + i) & 0xFF));
        // The DAC takes red, green, blue.
        QxgmWriteRegisterByteAt(adapter, kDacData, static_cast<UCHAR>(entry.Red >> shift));
        QxgmWriteRegisterByteAt(adapter, kDacData, static_cast<UCHAR>(entry.Green >> shift));
        QxgmWriteRegisterByteAt(adapter, kDacData, static_cast<UCHAR>(entry.Blue >> shift));
    }
    // Loading index 0 leaves its table selected; loading index 1 puts the earlier selection back.
    if (iga == 1)
        WriteSequencer(adapter, kTableSelect, select);
    // Must follow the last WriteSequencer, which moves the index again.
    QxgmWriteRegisterByteAt(adapter, kSequencerIndex, savedSequencer);
    QxgmWriteRegisterByteAt(adapter, kCrtcIndex, savedCrtc);
}

NTSTATUS APIENTRY DxgkDdiSetPalette(const HANDLE hAdapter, const DXGKARG_SETPALETTE *pSetPalette)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    // Bad arguments load nothing yet still report success.
    if (!adapter || !pSetPalette || pSetPalette->VidPnSourceId >= QXGM_SOURCE_COUNT)
        return STATUS_SUCCESS;
    const QxgmSourceState &state = adapter->Display.ModeSet.sources[pSetPalette->VidPnSourceId];
    QxgmLoadPalette(adapter, pSetPalette, state.primaryIga);
    // Clone (not span): the other IGA shows the same colours.
    if (!adapter->Display.SpanMode && state.secondIga < QXGM_NO_IGA && state.secondIga != state.primaryIga)
        QxgmLoadPalette(adapter, pSetPalette, state.secondIga);
    return STATUS_SUCCESS;
}
