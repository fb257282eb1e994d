// The hardware pointer: DxgkDdiSetPointerShape converts the system's pointer
// image into the chip's 64 x 64 cursor image (rotated with its source) in
// the cursor area; DxgkDdiSetPointerPosition programs the cursor registers
// of each IGA that shows the source.
//
// Input policy: the shape record comes from the graphics kernel. A shape
// wider or taller than 64, without pixels, or whose pitch is shorter than
// one of its rows is refused before anything is written; mask rows are
// copied in whole 16-pixel words, never past the pitch.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "power/power.h"
#include "display/display.h"
#include "scanout/scanout.h"
#include "services/services.h"

namespace
{

constexpr ULONG kCursorSize = 64;
constexpr ULONG kImageBytes = kCursorSize * kCursorSize * 4; // 16 KB
constexpr ULONG kMaskRowBytes = 16;
// Image slots in the cursor window: AND/XOR mask, masked colour, colour.
constexpr ULONG kSlotMask[2] = {0x0, 0xC000};
constexpr ULONG kSlotMaskedColour[2] = {0x4000, 0x10000};
constexpr ULONG kSlotColour[2] = {0x8000, 0x14000};
enum : ULONG { kFormatMask = 1, kFormatMaskedColour = 2, kFormatColour = 4 };
// Cursor registers of the IGA's CRT controller group.
constexpr UCHAR kControl = 0x45, kXHigh = 0x46, kXLow = 0x47, kYHigh = 0x48, kYLow = 0x49,
                kAddressHigh = 0x4C, kAddressLow = 0x4D, kOffsetX = 0x4E, kOffsetY = 0x4F, kAddressTop = 0x54,
                kAddressBit24 = 0x57;
constexpr LONG kHiddenX = 4095;
constexpr LONG kPositionLimit = 0x10000;
// The wait for the pointer word the clock change also takes.
constexpr ULONG kLockTries = 100;
constexpr LONGLONG kLockRetryDelay = -1 * 10000; // 1 ms, relative
constexpr ULONG kWorkPlaneBytes = kCursorSize * kCursorSize / 8;

bool LowResolution(ULONG width, ULONG height)
{
    const ULONG packed = width << 16 | height;
    return packed == (320u << 16 | 200) || packed == (320u << 16 | 240) || packed == (400u << 16 | 300) ||
           packed == (512u << 16 | 384);
}

bool IgaLowResolution(const QxgmAdapter *adapter, ULONG iga)
{
    return LowResolution(adapter->Display.IgaModeWidth[iga], adapter->Display.IgaModeHeight[iga]);
}

volatile LONG *PointerWord(QxgmAdapter *adapter)
{
    return &adapter->Power.ClockChangeBusy[1];
}

// Bounded: a clock change holds the word only briefly.
bool LockCursor(QxgmAdapter *adapter)
{
    for (ULONG i = 0; i < kLockTries; i++) {
        if (InterlockedCompareExchange(PointerWord(adapter), 1, 0) == 0)
            return true;
        LARGE_INTEGER interval;
        interval.QuadPart = kLockRetryDelay;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return false;
}

VOID UnlockCursor(QxgmAdapter *adapter)
{
    InterlockedCompareExchange(PointerWord(adapter), 0, 1);
}

ULONG SourceRotation(const QxgmAdapter *adapter, ULONG source)
{
    const ULONG rotation = adapter->Display.ModeSet.sources[source].mode.rotation;
    return rotation >= 1 && rotation <= 4 ? rotation : 1;
}

// Source 0 on both IGAs with the clone-view rotation option: the second
// pipe shows a rotated copy with its own cursor image (source 1's slots).
bool RotatedClone(const QxgmAdapter *adapter, ULONG source)
{
    const QxgmSourceState &state = adapter->Display.ModeSet.sources[source];
    return source == 0 && (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) &&
           !adapter->Display.SpanMode && state.secondIga < QXGM_NO_IGA && state.secondIga != state.primaryIga;
}

// Where pixel (x, y) of the system's image goes in the 64 x 64 image, by
// rotation code.
ULONG RotatedIndex(ULONG rotation, ULONG x, ULONG y)
{
    switch (rotation) {
    case 2:
        return (kCursorSize - 1 - x) * kCursorSize + y;
    case 3:
        return (kCursorSize - 1 - y) * kCursorSize + (kCursorSize - 1 - x);
    case 4:
        return x * kCursorSize + (kCursorSize - 1 - y);
    default:
        return y * kCursorSize + x;
    }
}

bool PlaneBit(const UCHAR *plane, ULONG index)
{
    return (plane[index / 8] >> (7 - index % 8)) & 1;
}

VOID SetPlaneBit(UCHAR *plane, ULONG index, bool on)
{
    const UCHAR bit = static_cast<UCHAR>(0x80 >> (index % 8));
    plane[index / 8] = static_cast<UCHAR>(on ? plane[index / 8] | bit : plane[index / 8] & ~bit);
}

// The AND/XOR mask image: rows of AND word, XOR word pairs.
NTSTATUS LoadMask(const DXGKARG_SETPOINTERSHAPE *shape, ULONG rotation, PUCHAR image)
{
    for (ULONG i = 0; i < kCursorSize * kMaskRowBytes / 4; i++) {
        const ULONG cleared = 0x0000FFFF;
        std::memcpy(image + i * 4, &cleared, 4);
    }
    const auto *andMask = static_cast<const UCHAR *>(shape->pPixels);
    const UCHAR *xorMask = andMask + shape->Height * shape->Pitch;
    // Whole 16-pixel words, as far as the pitch has them.
    const ULONG rowBytes = ((shape->Width + 15) / 16) * 2;
    const ULONG copyBytes = rowBytes < shape->Pitch ? rowBytes : shape->Pitch;
    if (rotation == 1) {
        for (ULONG y = 0; y < shape->Height; y++)
            for (ULONG b = 0; b < copyBytes; b++) {
                const ULONG pair = b / 2, half = b % 2;
                image[y * kMaskRowBytes + pair * 4 + half] = andMask[y * shape->Pitch + b];
                image[y * kMaskRowBytes + pair * 4 + 2 + half] = xorMask[y * shape->Pitch + b];
            }
        return STATUS_SUCCESS;
    }
    // Rotated: expand both masks into 64 x 64 planes (AND padded with ones,
    // XOR with zeros), rotate them bit by bit, then write the pairs.
    auto *andPlane = static_cast<UCHAR *>(QxgmAllocatePool(0, kWorkPlaneBytes, QXGM_POOL_TAG));
    auto *xorPlane = static_cast<UCHAR *>(QxgmAllocatePool(0, kWorkPlaneBytes, QXGM_POOL_TAG));
    if (!andPlane || !xorPlane) {
        if (andPlane)
            QxgmFreePool(andPlane);
        if (xorPlane)
            QxgmFreePool(xorPlane);
        return STATUS_NO_MEMORY;
    }
    std::memset(andPlane, 0xFF, kWorkPlaneBytes);
    std::memset(xorPlane, 0, kWorkPlaneBytes);
    for (ULONG y = 0; y < shape->Height; y++)
        for (ULONG x = 0; x < copyBytes * 8 && x < kCursorSize; x++) {
            const ULONG to = RotatedIndex(rotation, x, y);
            SetPlaneBit(andPlane, to, PlaneBit(andMask + y * shape->Pitch, x));
            SetPlaneBit(xorPlane, to, PlaneBit(xorMask + y * shape->Pitch, x));
        }
    for (ULONG y = 0; y < kCursorSize; y++)
        for (ULONG b = 0; b < kCursorSize / 8; b++) {
            const ULONG pair = b / 2, half = b % 2;
            image[y * kMaskRowBytes + pair * 4 + half] = andPlane[y * 8 + b];
            image[y * kMaskRowBytes + pair * 4 + 2 + half] = xorPlane[y * 8 + b];
        }
    QxgmFreePool(andPlane);
    QxgmFreePool(xorPlane);
    return STATUS_SUCCESS;
}

// Colour and masked colour: one double word per pixel, placed by rotation.
VOID LoadPixels(const DXGKARG_SETPOINTERSHAPE *shape, ULONG rotation, PUCHAR image, bool masked)
{
    const ULONG cleared = masked ? 0x2000000 : 0;
    for (ULONG i = 0; i < kCursorSize * kCursorSize; i++)
        std::memcpy(image + i * 4, &cleared, 4);
    const auto *pixels = static_cast<const UCHAR *>(shape->pPixels);
    for (ULONG y = 0; y < shape->Height; y++)
        for (ULONG x = 0; x < shape->Width; x++) {
            ULONG p;
            std::memcpy(&p, pixels + y * shape->Pitch + x * 4, 4);
            if (masked) {
                // High byte 0: opaque colour; 0xFF: XOR with the colour
                // (white inverts).
                if (p == 0xFFFFFFFF)
                    p = 0x3FFFFFF;
                else if ((p >> 24) == 0xFF)
                    p = 0x2000000 + (p & 0xFFFFFF);
                else
                    p &= 0xFFFFFF;
            }
            std::memcpy(image + RotatedIndex(rotation, x, y) * 4, &p, 4);
        }
}

VOID RecordShape(QxgmAdapter *adapter, ULONG source, ULONG slot, ULONG format)
{
    QxgmPointerSource &pointer = adapter->Scanout.Pointer[source];
    pointer.ImageOffset = adapter->Hw.Layout.CursorArea + slot;
    pointer.Format = format;
    pointer.ShapeValid = TRUE;
    adapter->Scanout.PointerShapeSet = TRUE;
}

// A surround that reaches the linked adapter shows the pointer there too:
// the image goes to the same slot of its cursor area.
VOID MirrorToPartner(QxgmAdapter *adapter, ULONG source, ULONG slot, ULONG format)
{
    QxgmAdapter *partner = QxgmSurroundPartner(adapter);
    if (!partner || !partner->Hw.CursorWindow)
        return;
    std::memcpy(partner->Hw.CursorWindow + slot, adapter->Hw.CursorWindow + slot, kImageBytes);
    RecordShape(partner, source, slot, format);
}

NTSTATUS LoadPointerShape(QxgmAdapter *adapter, const DXGKARG_SETPOINTERSHAPE *shape, ULONG rotation)
{
    if (IgaLowResolution(adapter, 0) || IgaLowResolution(adapter, 1))
        return STATUS_UNSUCCESSFUL; // the graphics kernel draws a software pointer
    if (shape->Width > kCursorSize || shape->Height > kCursorSize)
        return STATUS_NO_MEMORY;
    const bool mask = shape->Flags.Monochrome;
    const ULONG rowBytes = mask ? (shape->Width + 7) / 8 : shape->Width * 4;
    if (!shape->pPixels || shape->Pitch < rowBytes)
        return STATUS_INVALID_PARAMETER;
    if (!adapter->Hw.CursorWindow)
        return STATUS_UNSUCCESSFUL;
    const ULONG source = shape->VidPnSourceId;
    if (!LockCursor(adapter))
        return STATUS_UNSUCCESSFUL;
    ULONG slot, format;
    NTSTATUS status = STATUS_SUCCESS;
    if (mask) {
        slot = kSlotMask[source];
        format = kFormatMask;
        status = LoadMask(shape, rotation, adapter->Hw.CursorWindow + slot);
    } else if (shape->Flags.Color) {
        slot = kSlotColour[source];
        format = kFormatColour;
        LoadPixels(shape, rotation, adapter->Hw.CursorWindow + slot, false);
    } else {
        slot = kSlotMaskedColour[source];
        format = kFormatMaskedColour;
        LoadPixels(shape, rotation, adapter->Hw.CursorWindow + slot, true);
    }
    if (NT_SUCCESS(status))
        MirrorToPartner(adapter, source, slot, format);
    UnlockCursor(adapter);
    if (!NT_SUCCESS(status))
        return status;
    RecordShape(adapter, source, slot, format);
    return STATUS_SUCCESS;
}

// The source's coordinates on an IGA: rotation, then panel scaling (the
// scaled size SW x SH at its offsets over the visible size VW x VH).
// 'frame' is the rotation and size the coordinates turn in: the source's
// own, or on a rotated clone's second pipe the combined rotation and that
// pipe's mode.
struct PointerFrame {
    ULONG rotation;
    LONG width, height;
    ULONG image; // the source whose cursor image the IGA shows
};

VOID MapPointerPosition(QxgmAdapter *adapter, ULONG iga, const PointerFrame &frame, LONG *x, LONG *y)
{
    const LONG w = frame.width, h = frame.height;
    const LONG size = kCursorSize;
    const LONG sx = *x, sy = *y;
    const QxgmIgaModeState &state = adapter->Display.ModeSet.igas[iga];
    const QxgmModeSetRecord &r = state.lastRecord;
    LONG sw = 1, sh = 1, vw = 1, vh = 1, ox = 0, oy = 0;
    // A visible size of 0 cannot scale: the position maps unscaled.
    if (state.scaling && r.scaledWidth && r.scaledHeight && r.viewWidth && r.viewHeight) {
        sw = static_cast<LONG>(r.scaledWidth);
        sh = static_cast<LONG>(r.scaledHeight);
        vw = static_cast<LONG>(r.viewWidth);
        vh = static_cast<LONG>(r.viewHeight);
        ox = (static_cast<LONG>(r.timingWidth) - sw) / 2;
        oy = (static_cast<LONG>(r.timingHeight) - sh) / 2;
    }
    switch (frame.rotation) {
    case 2:
        *x = sy * sw / vw + ox;
        *y = (h - sx) * sh / vh + oy - size;
        break;
    case 3:
        *x = (w - sx) * sw / vw + ox - size;
        *y = (h - sy) * sh / vh + oy - size;
        break;
    case 4:
        *x = (w - sy) * sw / vw + ox - size;
        *y = sx * sh / vh + oy;
        break;
    default:
        *x = sx * sw / vw + ox;
        *y = sy * sh / vh + oy;
        break;
    }
}

VOID WriteCursor(QxgmAdapter *adapter, ULONG iga, UCHAR index, UCHAR value, UCHAR keep = 0)
{
    QxgmBiosWriteReg(adapter, iga ? QXGM_GROUP_CRTC2 : QXGM_GROUP_CRTC1, index, value, keep);
}

// The frame of the source on an IGA: on the second pipe of a clone with
// the clone-view rotation, the rotated clone's (and the source-1 image).
PointerFrame FrameOf(QxgmAdapter *adapter, ULONG iga, ULONG source)
{
    const QxgmSourceState &state = adapter->Display.ModeSet.sources[source];
    if (RotatedClone(adapter, source) && state.secondIga == iga)
        return {QxgmCombineRotation(adapter->Display.ModeSet.cloneRotationDegree,
                                    SourceRotation(adapter, source)),
                static_cast<LONG>(adapter->Display.IgaModeWidth[iga]),
                static_cast<LONG>(adapter->Display.IgaModeHeight[iga]), 1};
    return {SourceRotation(adapter, source), static_cast<LONG>(state.mode.width),
            static_cast<LONG>(state.mode.height), source};
}

NTSTATUS PositionOnIga(QxgmAdapter *adapter, ULONG iga, ULONG source, LONG x, LONG y, bool visible)
{
    if (IgaLowResolution(adapter, iga))
        return STATUS_UNSUCCESSFUL;
    // Far outside any screen is as good as just outside it; keeps the
    // scaling arithmetic in range.
    x = x < -kPositionLimit ? -kPositionLimit : x > kPositionLimit ? kPositionLimit : x;
    y = y < -kPositionLimit ? -kPositionLimit : y > kPositionLimit ? kPositionLimit : y;
    const PointerFrame frame = FrameOf(adapter, iga, source);
    MapPointerPosition(adapter, iga, frame, &x, &y);
    if (adapter->Control.UtilityEscapeActive)
        return STATUS_UNSUCCESSFUL;
    // Partly off the left or top edge: the image starts further in.
    LONG offsetX = 0, offsetY = 0;
    if (x < 0) {
        offsetX = -x;
        x = 0;
    }
    if (y < 0) {
        offsetY = -y;
        y = 0;
    }
    if (offsetX >= static_cast<LONG>(kCursorSize) || offsetY >= static_cast<LONG>(kCursorSize)) {
        WriteCursor(adapter, iga, kControl, 0);
        return STATUS_SUCCESS;
    }
    const QxgmPointerSource &pointer = adapter->Scanout.Pointer[frame.image];
    const ULONG address = pointer.ImageOffset / 32;
    const UCHAR formatBits = pointer.Format == kFormatColour         ? 0x8
                             : pointer.Format == kFormatMaskedColour ? 0x4
                                                                     : 0;
    // The registers hold 16 bits: past the last column or line is parked there.
    if (!visible || x > kHiddenX)
        x = kHiddenX;
    if (y > kHiddenX)
        y = kHiddenX;
    WriteCursor(adapter, iga, kAddressHigh, static_cast<UCHAR>(address >> 8));
    WriteCursor(adapter, iga, kAddressLow, static_cast<UCHAR>(address));
    WriteCursor(adapter, iga, kAddressTop, static_cast<UCHAR>(address >> 16));
    WriteCursor(adapter, iga, kAddressBit24, static_cast<UCHAR>((address >> 24) & 1), 0xFE);
    WriteCursor(adapter, iga, kXHigh, static_cast<UCHAR>(x >> 8));
    WriteCursor(adapter, iga, kXLow, static_cast<UCHAR>(x));
    WriteCursor(adapter, iga, kYLow, static_cast<UCHAR>(y));
    WriteCursor(adapter, iga, kOffsetX, static_cast<UCHAR>(offsetX));
    WriteCursor(adapter, iga, kOffsetY, static_cast<UCHAR>(offsetY));
    WriteCursor(adapter, iga, kYHigh, static_cast<UCHAR>(y >> 8));
    WriteCursor(adapter, iga, kControl, static_cast<UCHAR>(formatBits | 1));
    return STATUS_SUCCESS;
}

VOID HideCursor(QxgmAdapter *adapter, ULONG iga)
{
    WriteCursor(adapter, iga, kControl, 0);
}

// A surround desktop: the screen under X shows the pointer, every other
// screen's cursor is off. Screens 0 and 1 are this adapter's IGAs, screen 2
// the linked adapter's first IGA; others show none.
NTSTATUS SetSurroundPosition(QxgmAdapter *adapter, ULONG source, LONG x, LONG y, bool visible)
{
    const LONG width = static_cast<LONG>(adapter->Display.ModeSet.sources[source].mode.width);
    if (width <= 0)
        return STATUS_SUCCESS;
    // Left of the first screen counts as on it, for the start offset.
    const LONG screen = x < 0 ? 0 : x / width;
    const LONG within = x < 0 ? x : x % width;
    QxgmAdapter *partner = QxgmSurroundPartner(adapter);
    NTSTATUS status = STATUS_SUCCESS;
    if (screen <= 1) {
        status = PositionOnIga(adapter, static_cast<ULONG>(screen), source, within, y, visible);
        HideCursor(adapter, screen == 0 ? 1 : 0);
        if (partner) {
            HideCursor(partner, 0);
            HideCursor(partner, 1);
        }
    } else if (screen == 2 && partner) {
        status = PositionOnIga(partner, 0, source, within, y, visible);
        HideCursor(partner, 1);
        HideCursor(adapter, 0);
        HideCursor(adapter, 1);
    }
    return status;
}

// Pointer movement keeps the dynamic clocks from idling, and asks the next
// evaluation for more performance.
VOID NotePointerActivity(QxgmAdapter *adapter)
{
    QxgmPowerClockState &power = adapter->Power;
    if (!adapter->Hw.DynamicClockSupported || !power.LevelCount || !power.Running ||
        (power.HoldActive && !power.HoldOverride))
        return;
    power.LastPointerActivity = QxgmSystemTime();
    if (power.CurrentLevel != 0)
        QxgmMarkVoltsavvyActivity(adapter);
}

NTSTATUS SetPosition(QxgmAdapter *adapter, ULONG source, LONG x, LONG y, bool visible)
{
    if (visible && (adapter->Hw.MonitorPowerState != 1 || !adapter->Scanout.Pointer[source].ShapeValid))
        return STATUS_UNSUCCESSFUL;
    if (QxgmSurroundViews(adapter)) {
        const NTSTATUS status = SetSurroundPosition(adapter, source, x, y, visible);
        if (NT_SUCCESS(status))
            NotePointerActivity(adapter);
        return status;
    }
    const QxgmDisplayState &display = adapter->Display;
    const ULONG devices = display.SourceDevices[source][0] | display.SourceDevices[source][1];
    for (ULONG iga = 0; iga < QXGM_NO_IGA; iga++) {
        if (!(display.IgaDevices[iga] & devices))
            continue;
        const NTSTATUS status = PositionOnIga(adapter, iga, source, x, y, visible);
        if (!NT_SUCCESS(status))
            return status;
    }
    NotePointerActivity(adapter);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS APIENTRY DxgkDdiSetPointerShape(const HANDLE hAdapter,
                                         const DXGKARG_SETPOINTERSHAPE *pSetPointerShape)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pSetPointerShape || pSetPointerShape->VidPnSourceId >= QXGM_SOURCE_COUNT)
        return STATUS_INVALID_PARAMETER;
    const ULONG source = pSetPointerShape->VidPnSourceId;
    const ULONG rotation = SourceRotation(adapter, source);
    const NTSTATUS status = LoadPointerShape(adapter, pSetPointerShape, rotation);
    if (!NT_SUCCESS(status) || !RotatedClone(adapter, source))
        return status;
    // The rotated clone's image, in source 1's slots.
    DXGKARG_SETPOINTERSHAPE second = *pSetPointerShape;
    second.VidPnSourceId = 1;
    LoadPointerShape(adapter, &second,
                     QxgmCombineRotation(adapter->Display.ModeSet.cloneRotationDegree, rotation));
    return status;
}

ULONG QxgmCombineRotation(ULONG setting, ULONG sourceRotation)
{
    // Setting codes 0, 16, 3 and 19 stand for 0, 90, 180 and 270 degrees.
    const ULONG quarters = setting == 16 ? 1 : setting == 3 ? 2 : setting == 19 ? 3 : 0;
    const ULONG own = sourceRotation >= 1 && sourceRotation <= 4 ? sourceRotation - 1 : 0;
    return (quarters + own) % 4 + 1;
}

NTSTATUS APIENTRY DxgkDdiSetPointerPosition(const HANDLE hAdapter,
                                            const DXGKARG_SETPOINTERPOSITION *pSetPointerPosition)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    const DXGKARG_SETPOINTERPOSITION *args = pSetPointerPosition;
    if (!adapter || !args || args->VidPnSourceId >= QXGM_SOURCE_COUNT)
        return STATUS_INVALID_PARAMETER;
    QxgmPointerSource &pointer = adapter->Scanout.Pointer[args->VidPnSourceId];
    pointer.LastX = args->X;
    pointer.LastY = args->Y;
    pointer.LastVisible = args->Flags.Visible;
    pointer.HavePosition = TRUE;
    return SetPosition(adapter, args->VidPnSourceId, args->X, args->Y, args->Flags.Visible);
}

NTSTATUS QxgmRefreshPointerPosition(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT || !adapter->Scanout.Pointer[source].HavePosition)
        return STATUS_SUCCESS;
    const QxgmPointerSource &pointer = adapter->Scanout.Pointer[source];
    return SetPosition(adapter, source, pointer.LastX, pointer.LastY, pointer.LastVisible);
}
