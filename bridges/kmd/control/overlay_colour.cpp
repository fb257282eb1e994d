// Utility function 0x2884: the overlay colour controls, the overlay's
// display device and the tonal adjustment, kept in the adapter and under
// the driver key, and what the video paths ask about the overlay. Every
// size a sub-function needs is checked before anything is read or written.
#include "control/escape_handlers.h"
#include "control/video_settings.h"

namespace
{

constexpr ULONG OVERLAY_COUNT = 2;
// The video formats (written by the video command that records a source's
// format) that make a source's overlay one the colour controls apply to.
const ULONG kColourFormats[] = {0x80A, 0x80B, 0x1027, 0x102A};
const ULONG kRangeWords[] = {0, 60, 195, 255, 0xFFFFFFFF, 0xFFFFFFFF};

// The stored display-device word keeps DVI and HDTV where the driver's
// device encoding has them; the other bits are the same in both.
constexpr ULONG UTILITY_DVI = 0x10, STORED_DVI = 0x20;
constexpr ULONG UTILITY_HDTV = 0x40, STORED_HDTV = 0x08;

ULONG MoveBit(ULONG word, ULONG from, ULONG to)
{
    return (word & ~from) | ((word & from) ? to : 0);
}
ULONG StoredDevices(ULONG utility)
{
    return MoveBit(MoveBit(utility, UTILITY_DVI, STORED_DVI), UTILITY_HDTV, STORED_HDTV);
}
ULONG UtilityDevices(ULONG stored)
{
    return MoveBit(MoveBit(stored, STORED_DVI, UTILITY_DVI), STORED_HDTV, UTILITY_HDTV);
}

VOID Answer(QxgmUtilPacket *packet, const ULONG *words, ULONG count)
{
    for (ULONG i = 0; i < count; i++)
        QxgmPacketOutputWord(packet, i, words[i]);
    packet->OutputSize = 4 * count;
}

NTSTATUS AnswerOne(QxgmUtilPacket *packet, ULONG value)
{
    Answer(packet, &value, 1);
    return STATUS_SUCCESS;
}

NTSTATUS ColourFormats(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    const QxgmVideoPlaybackState &session = QxgmControl(adapter)->VideoPlayback;
    ULONG sources = 0;
    for (ULONG source = 0; source < OVERLAY_COUNT; source++)
        for (ULONG format : kColourFormats)
            if (session.VideoFormat[source] == format)
                sources |= 1u << source;
    return AnswerOne(packet, sources);
}

NTSTATUS GetColour(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    const QxgmVideoSettings &settings = QxgmVideoSettingsOf(adapter);
    const ULONG words[] = {settings.OverlayBrightness, settings.OverlayContrast, settings.OverlayHue,
                           settings.OverlaySaturation};
    Answer(packet, words, 4);
    return STATUS_SUCCESS;
}

// One set of controls serves both overlays.
NTSTATUS SetColour(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    QxgmVideoSettings &settings = QxgmVideoSettingsOf(adapter);
    QxgmStoreVideoSetting(adapter, u"QxGDW_OverlayBrightness", &settings.OverlayBrightness,
                          QxgmPacketInputWord(packet, 2));
    QxgmStoreVideoSetting(adapter, u"QxGDW_OverlayContrast", &settings.OverlayContrast,
                          QxgmPacketInputWord(packet, 3));
    QxgmStoreVideoSetting(adapter, u"QxGDW_OverlayHue", &settings.OverlayHue, QxgmPacketInputWord(packet, 4));
    QxgmStoreVideoSetting(adapter, u"QxGDW_OverlaySaturation", &settings.OverlaySaturation,
                          QxgmPacketInputWord(packet, 5));
    return STATUS_SUCCESS;
}

NTSTATUS GetDisplayDevice(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    QxgmPacketOutputWord(packet, 0, UtilityDevices(QxgmVideoSettingsOf(adapter).OverlayDisplayDevice));
    return STATUS_SUCCESS;
}

NTSTATUS SetDisplayDevice(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    QxgmStoreVideoSetting(adapter, u"QxGDW_OverlayDisplayDevice",
                          &QxgmVideoSettingsOf(adapter).OverlayDisplayDevice,
                          StoredDevices(QxgmPacketInputWord(packet, 1)));
    return STATUS_SUCCESS;
}

NTSTATUS Ranges(QxgmAdapter *, QxgmUtilPacket *packet)
{
    Answer(packet, kRangeWords, sizeof kRangeWords / sizeof kRangeWords[0]);
    return STATUS_SUCCESS;
}

constexpr PCWSTR TONAL_VALUE = u"QxGDW_TonalAdjustment";

// Reloads the stored tonal adjustment and answers its first two levels.
NTSTATUS GetTonal(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    ULONG &tonal = QxgmVideoSettingsOf(adapter).TonalAdjustment;
    tonal = QxgmReadVideoSetting(adapter, TONAL_VALUE, QXGM_TONAL_ADJUSTMENT_DEFAULT);
    const ULONG words[] = {tonal & 0xFF, (tonal >> 8) & 0xFF, 0xFFFFFFFF};
    Answer(packet, words, 3);
    return STATUS_SUCCESS;
}

// Each level keeps to its own byte of the word.
NTSTATUS SetTonal(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    const ULONG tonal = (QxgmPacketInputWord(packet, 2) & 0xFF) |
                        (QxgmPacketInputWord(packet, 3) & 0xFF) << 8 |
                        (QxgmPacketInputWord(packet, 4) & 0xFF) << 16;
    QxgmStoreVideoSetting(adapter, TONAL_VALUE, &QxgmVideoSettingsOf(adapter).TonalAdjustment, tonal);
    return STATUS_SUCCESS;
}

// Per sub-function: the input it reads and the output it writes (bytes,
// the sub-function dword included; a sub-function that reads no more than
// that dword needs none, as the capture pads it), whether it names an
// overlay, and what it does; no routine: not implemented.
struct SubFunction {
    ULONG InputBytes;
    ULONG OutputBytes;
    bool TakesOverlay;
    NTSTATUS (*Run)(QxgmAdapter *, QxgmUtilPacket *);
};

NTSTATUS AnswerFirst(QxgmAdapter *, QxgmUtilPacket *packet)
{
    return AnswerOne(packet, 1);
}
NTSTATUS AnswerSecond(QxgmAdapter *, QxgmUtilPacket *packet)
{
    return AnswerOne(packet, 2);
}
NTSTATUS AnswerZero(QxgmAdapter *, QxgmUtilPacket *packet)
{
    return AnswerOne(packet, 0);
}

const SubFunction kSubFunctions[] = {
    {0, 4, false, AnswerFirst},      // 0
    {0, 4, false, AnswerSecond},     // 1
    {0, 4, false, ColourFormats},    // 2
    {8, 16, true, GetColour},        // 3
    {24, 0, true, SetColour},        // 4
    {0, 0, false, nullptr},          // 5
    {4, 4, false, AnswerZero},       // 6
    {0, 4, false, GetDisplayDevice}, // 7
    {8, 0, false, SetDisplayDevice}, // 8
    {0, 0, false, nullptr},          // 9
    {0, 0, false, nullptr},          // 10
    {8, 24, true, Ranges},           // 11
    {8, 12, true, GetTonal},         // 12
    {20, 0, true, SetTonal},         // 13
};

} // namespace

NTSTATUS QxgmOverlayColourEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    // The first dword is always readable (the capture pads it).
    const ULONG subFunction = *static_cast<const ULONG *>(QxgmWordAddress(packet->InputBuffer));
    if (subFunction >= sizeof kSubFunctions / sizeof kSubFunctions[0])
        return STATUS_NOT_IMPLEMENTED;
    const SubFunction &row = kSubFunctions[subFunction];
    if (!row.Run || packet->InputSize < row.InputBytes ||
        (row.OutputBytes && !QxgmPacketHasOutput(packet, row.OutputBytes)))
        return STATUS_NOT_IMPLEMENTED;
    if (row.TakesOverlay && QxgmPacketInputWord(packet, 1) >= OVERLAY_COUNT)
        return STATUS_NOT_IMPLEMENTED;
    return row.Run(adapter, packet);
}
