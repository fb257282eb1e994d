#pragma once
// The present's command writer: words into the DMA buffer of one call, with
// a patch location (and, for a placed allocation, the patched value at
// once) for every address. Shared by the 2D path, the P8 cases and the flip.
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;
struct QxgmAllocation;

struct QxgmPresentWriter {
    QxgmAdapter *Adapter;
    DXGKARG_PRESENT *Request;
    // The DMA buffer's start (patch offsets count from it), where this
    // writer began, its write position and the end of its room.
    PULONG Start, First, At, End;
    D3DDDI_PATCHLOCATIONLIST *Patch, *PatchEnd;
    ULONG SplitOffset; // just after the previous sub-rectangle's commands
    BOOLEAN Continues; // of a buffer the present wrote to before

    // Room for 'dwords' more words and 'patches' more patch locations.
    BOOLEAN Room(ULONG dwords, ULONG patches) const;
    VOID Word(ULONG value) { *At++ = value; }
    // An address dword of allocation-list entry 'index' (1 source, 2
    // destination), written as 0 with its patch location.
    VOID Address(ULONG index, ULONG slot, ULONG driverId, ULONG allocationOffset);
    // Marks the end of one sub-rectangle's commands.
    VOID EndPart() { SplitOffset = Offset(); }
    ULONG Offset() const
    {
        return static_cast<ULONG>(reinterpret_cast<PUCHAR>(At) - reinterpret_cast<PUCHAR>(Start));
    }
};

// A writer over the request's DMA buffer and patch list; the DMA-buffer
// private record is started for the present. Finishing advances the
// request's buffer, patch list and private record past what was written
// and, when 'wroteDestination', moves the write bit from source to
// destination. A writer that continues a buffer the present has written to
// already ('bufferStart' given: the buffer's start) counts its patch offsets
// from that start and leaves the private record alone.
QxgmPresentWriter QxgmStartPresentWriter(QxgmAdapter *adapter, DXGKARG_PRESENT *request,
                                         PVOID bufferStart = nullptr);
VOID QxgmFinishPresentWriter(QxgmPresentWriter &w, BOOLEAN wroteDestination);

// Surround: more than one linked GPU, the lead's surround view on with more
// than two views, and the shared primary the destination.
BOOLEAN QxgmPresentSurround(QxgmAdapter *adapter, const QxgmAllocation *destination);

// A rectangle's width and height (formed in 64 bits: a caller's
// rectangle may span more than a LONG), and whether it holds no pixel.
inline LONG QxgmRectWidth(const RECT &r)
{
    return static_cast<LONG>(static_cast<LONGLONG>(r.right) - r.left);
}
inline LONG QxgmRectHeight(const RECT &r)
{
    return static_cast<LONG>(static_cast<LONGLONG>(r.bottom) - r.top);
}
inline bool QxgmRectEmpty(const RECT &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}
// The driver's record of entry 'index' of a DDI's allocation list.
inline const QxgmAllocation *QxgmListedAllocation(const DXGK_ALLOCATIONLIST *list, ULONG index)
{
    return static_cast<const QxgmAllocation *>(list[index].hDeviceSpecificAllocation);
}
// Sub-rectangle i of a request (all of it without sub-rectangles) as its
// source rectangle and the destination rectangle it lands on.
VOID QxgmPresentRectangles(const DXGKARG_PRESENT *r, ULONG i, RECT *source, RECT *destination);
// The fill colour for a destination format (8:8:8 turned 5:6:5 for R5G6B5).
ULONG QxgmPresentFillColour(ULONG color, ULONG formatCode);
// The source colour key's mask for a source format.
ULONG QxgmPresentKeyMask(ULONG formatCode);

// Element bytes of a format the 2D words carry (0: none): the 32-bit
// formats 28, 29, 80, 81, 87, 88 and the 16-bit 82 and 85.
ULONG QxgmPresent2DElementBytes(ULONG formatCode);
// The surface word of an allocation in the 2D commands, with a format of
// the caller's choosing.
ULONG QxgmPresentSurfaceWord(const QxgmAdapter *adapter, const QxgmAllocation *allocation, ULONG formatCode,
                             ULONG pitch);
// The normal and surround forms of positions, sizes and commands.
constexpr ULONG QxgmPresentPosition(ULONG x, ULONG y, BOOLEAN surround)
{
    return surround ? (y << 16 | (x & 0xFFFF)) : ((y & 0xFFF) << 13 | (x & 0xFFF));
}
constexpr ULONG QxgmPresentSize(ULONG width, ULONG height, BOOLEAN surround)
{
    return surround ? (height << 16 | (width & 0xFFFF)) : ((height & 0x1FFF) << 13 | (width & 0x1FFF));
}
constexpr ULONG QxgmPresentCommand(ULONG command, BOOLEAN surround)
{
    return surround ? ((command & 0xDBFFFFFF) | 0x58000000) : command;
}
// The largest position and size the normal form carries.
constexpr LONG QXGM_PRESENT_POSITION_LIMIT = 0x1000;
constexpr LONG QXGM_PRESENT_SIZE_LIMIT = 0x2000;
