// The walk of a user command buffer in the packet vocabulary, with its patch
// list in offset order beside it.
#include <algorithm>
#include <cstring>

#include "command/overlay_check.h"
#include "command/buffer_check.h"
#include "command/check_2d.h"
#include "command/engine.h"
#include "command/packets.h"
#include "command/render.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "memory/gart.h"
#include "services/services.h"

namespace
{

// Sync-token ids 12 to 15 order the kernel's own sequences.
constexpr ULONG kFirstKernelSyncId = 12, kLastKernelSyncId = 15;
constexpr ULONG kFrameRecordDword = QXGM_FRAME_RECORD_BYTE / 4,
                kFrameRecordDwords = QXGM_FRAME_RECORD_BYTES / 4;

// The 2D engine's surfaces: 16 KB tiles of 64 rows of 256 bytes.
constexpr ULONG kTileRowBytes = 256, kTileRows = 64;
constexpr ULONG kSurfaceTiled = 0x01000000;

// Element bytes of the 2D engine's surface formats.
struct SurfaceFormat {
    UCHAR Code, Bytes;
};
constexpr SurfaceFormat kSurfaceFormats[] = {{80, 4}, {81, 4}, {82, 2}, {88, 4}};
// Element bytes of the 3D engine's target and texture formats (0: none).
constexpr SurfaceFormat k3DFormats[] = {{24, 4}, {25, 4}, {28, 4}, {30, 4}, {31, 4}, {35, 4}, {36, 4},
                                        {41, 4}, {42, 4}, {49, 2}, {50, 2}, {56, 2}, {57, 2},
                                        {61, 1}, {62, 1}, {65, 1}, {80, 4}, {81, 4}, {82, 2},
                                        {83, 2}, {84, 2}, {85, 2}, {86, 2}, {87, 4}, {88, 4},
                                        {11, 8}, {12, 8}, {17, 8}, {112, 8}, {3, 16},
                                        // four halves, four floats
                                        {10, 8}, {2, 16},
                                        // signed-normalised sources of a blit
                                        {13, 8}, {37, 4}, {51, 2}, {58, 2}, {63, 1}, {106, 4}, {107, 4},
                                        // depth content a copy moves
                                        {40, 4}, {45, 4}, {55, 2},
                                        // packed YUV (two pixels in four bytes) a video composite samples
                                        {69, 2}};
ULONGLONG Bytes3D(ULONG code)
{
    for (const SurfaceFormat &f : k3DFormats)
        if (f.Code == code)
            return f.Bytes;
    return 0;
}

// The 3D engine's tiles of an element size: width in elements and rows
// (the tile tables; 0 for a size without tiles).
VOID Tile3D(ULONGLONG bytes, ULONGLONG *width, ULONGLONG *rows)
{
    ULONG i = 0;
    while (i < 7 && (1ull << i) < bytes * 8)
        i++;
    const bool known = bytes && (1ull << i) == bytes * 8 && QxgmTileWidth[i] != 0xFFFFFFFF;
    *width = known ? QxgmTileWidth[i] : 0;
    *rows = known ? QxgmTileHeight[i] : 0;
}

// The vertex stage's descriptor windows (block 10 from register 120); the
// first four are the surface pages of video units 0 and 1, which the video
// kind patches.
constexpr ULONG kVertexWindow0 = 10u << 10 | 120u << 2;
constexpr ULONG kVideoSurfaceKind = 75;
const D3DDDI_PATCHLOCATIONLIST kPatchedTwiceMark = {};
const D3DDDI_PATCHLOCATIONLIST *const kPatchedTwice = &kPatchedTwiceMark;

ULONG CeilLog2(ULONGLONG v)
{
    ULONG n = 0;
    while ((1ull << n) < v)
        n++;
    return n;
}

bool PowerOfTwo(ULONGLONG v)
{
    return v && !(v & (v - 1));
}

// Bytes from a texture descriptor's address that the texture unit can
// read: every level of every slice or face, placed as the unit places
// them (linear: each level's rows at half the previous pitch, at least 64
// bytes, 3 rows taking 4 and more than 4 a multiple of 8, all slices of a
// level before the next; tiled: the levels' whole tiles, then the small
// levels side by side in shared tiles). Null, or why the descriptor is
// refused; a descriptor the unit cannot read at all reaches nothing.
// The smallest level a tiled placement takes, by element size; power-of-two
// single textures and cubes pack their small levels (1 x 1, answer true).
bool TiledLevelFloor(ULONGLONG bytes, ULONGLONG width, ULONGLONG height, bool single, ULONG kind,
                     ULONGLONG *minW, ULONGLONG *minH)
{
    constexpr ULONG kCubeKind = 4;
    if (PowerOfTwo(width) && PowerOfTwo(height) && (single || kind == kCubeKind)) {
        *minW = *minH = 1;
        return true;
    }
    *minW = bytes == 1 ? 16 : bytes == 2 ? 8 : bytes == 4 ? 8 : 4;
    *minH = bytes == 1 ? 8 : bytes == 2 ? 8 : bytes == 4 ? 4 : bytes == 8 ? 4 : 2;
    return false;
}

PCSTR VertexTextureReach(const ULONG t[4], ULONGLONG *reach)
{
    *reach = 0;
    const ULONG format = (t[0] >> 20) & 0x7F, kind = (t[0] >> 27) & 7;
    const bool tiled = !(t[0] >> 31);
    const ULONGLONG width = t[1] & 0xFFFF, height = t[1] >> 16;
    // The levels read run from the first (word 3) for the count of word 2.
    const ULONG levels = ((t[3] >> 21) & 0xF) + ((t[2] >> 26) & 0xF) + 1;
    const ULONGLONG bytes = Bytes3D(format);
    // Format 112 holds blocks of texels, whose placement the kernel does not follow.
    if (bytes == 0 || format == 112)
        return "a descriptor it writes has a format the kernel does not bound";
    constexpr ULONG kVolume = 3, kCube = 4, kCubeArray = 7;
    const ULONGLONG depth = kind == kVolume ? ((t[2] & 0xFFF) ? (t[2] & 0xFFF) : 1) : 1;
    ULONGLONG slices = kind == kVolume ? 1 : (((t[2] >> 14) & 0x7F) ? ((t[2] >> 14) & 0x7F) : 1);
    if ((kind == kCube || kind == kCubeArray) && slices < 6)
        slices = 6;
    auto slicesOf = [&](ULONG level) {
        return kind == kVolume ? ((depth >> level) ? (depth >> level) : 1) : slices;
    };
    auto side = [](ULONGLONG v, ULONG level, ULONGLONG least) {
        const ULONGLONG s = v >> level;
        return s > least ? s : least;
    };
    if (width == 0 || height == 0)
        return nullptr;
    if (!tiled) {
        const ULONGLONG pitch = (t[3] & 0x1FFF) * 64ull;
        if (pitch < width * bytes)
            return nullptr;
        const ULONGLONG least = bytes == 16 && !PowerOfTwo(width) ? 128 : 64;
        for (ULONG j = 0; j < levels; j++) {
            const ULONGLONG h = side(height, j, 1);
            const ULONGLONG rows = h == 3 ? 4 : h > 4 ? (h + 7) & ~7ull : h;
            *reach += side(pitch, j, least) * rows * slicesOf(j);
        }
        return nullptr;
    }
    ULONGLONG tw, th;
    Tile3D(bytes, &tw, &th);
    if (!tw)
        return "a descriptor it writes is tiled in elements without tiles";
    const ULONG nx = CeilLog2(tw), ny = CeilLog2(th);
    const bool single = kind <= 2 && slices == 1;
    ULONGLONG minW, minH;
    const bool packed = TiledLevelFloor(bytes, width, height, single, kind, &minW, &minH);
    ULONGLONG wholeTiles = 0, tailRows = 0;
    for (ULONG j = 0; j < levels; j++) {
        const ULONGLONG w = side(width, j, minW), h = side(height, j, minH), n = slicesOf(j);
        if (w > tw || h > th) {
            wholeTiles += (h + th - 1) / th * ((w + tw - 1) / tw) * n;
            continue;
        }
        ULONG lw = CeilLog2(w), lh = CeilLog2(h);
        const bool oneTile = lw == nx && lh == ny;
        if (oneTile) {
            wholeTiles += n;
            continue;
        }
        if (single && packed)
            lw = lh = lw > lh ? lw : lh;
        tailRows += ((n << lw) + tw - 1) / tw << lh;
    }
    *reach = (wholeTiles + (tailRows + th - 1) / th) * QXGM_TILE_BYTES;
    return nullptr;
}

// Bytes from a texture unit's address that its texture operations can
// read: the end of the last slice each level holds that the unit reaches
// (a volume's depth at that level, a cube's six faces, every slice of an
// array, the first slice of the other kinds), the levels placed as the
// unit places them, each over all the slices its descriptor counts. Null,
// or why the descriptor is refused; one the unit cannot read reaches
// nothing.
PCSTR UnitTextureReach(const ULONG t[4], ULONGLONG *reach)
{
    *reach = 0;
    const ULONG format = (t[0] >> 20) & 0x7F, kind = (t[0] >> 27) & 7;
    const bool tiled = !(t[0] >> 31);
    const ULONGLONG width = t[1] & 0xFFFF, height = t[1] >> 16;
    // The levels read run from the first (word 3) for the count of word 2.
    const ULONG levels = ((t[3] >> 21) & 0xF) + ((t[2] >> 26) & 0xF) + 1;
    const ULONGLONG bytes = Bytes3D(format);
    if (bytes == 0 || width == 0 || height == 0)
        return nullptr; // the engine reads no texel of it
    constexpr ULONG kVolume = 3, kCube = 4, kArray1D = 5, kArray2D = 6, kCubeArray = 7;
    const ULONGLONG depth = kind == kVolume ? ((t[2] & 0xFFF) ? (t[2] & 0xFFF) : 1) : 1;
    ULONGLONG slices = kind == kVolume ? 1 : (((t[2] >> 14) & 0x7F) ? ((t[2] >> 14) & 0x7F) : 1);
    if ((kind == kCube || kind == kCubeArray) && slices < 6)
        slices = 6;
    // Slices a level holds, and those of them the unit's reads reach.
    auto held = [&](ULONG level) {
        return kind == kVolume ? ((depth >> level) ? (depth >> level) : 1) : slices;
    };
    auto reached = [&](ULONG level) -> ULONGLONG {
        if (kind == kVolume || kind == kArray1D || kind == kArray2D || kind == kCubeArray)
            return held(level);
        return kind == kCube ? 6 : 1;
    };
    auto side = [](ULONGLONG v, ULONG level, ULONGLONG least) {
        const ULONGLONG s = v >> level;
        return s > least ? s : least;
    };
    if (!tiled) {
        const ULONGLONG pitch = (t[3] & 0x1FFF) * 64ull;
        if (pitch < width * bytes)
            return nullptr;
        const ULONGLONG least = bytes == 16 && !PowerOfTwo(width) ? 128 : 64;
        ULONGLONG offset = 0;
        for (ULONG j = 0; j < levels; j++) {
            const ULONGLONG p = j == 0 ? pitch : side(pitch, j, least);
            const ULONGLONG h = side(height, j, 1), w = side(width, j, 1);
            const ULONGLONG rows = h == 3 ? 4 : h > 4 ? (h + 7) & ~7ull : h;
            // The last reached slice's last row ends at its width.
            const ULONGLONG end = offset + p * rows * (reached(j) - 1) + (h - 1) * p + w * bytes;
            *reach = end > *reach ? end : *reach;
            offset += p * rows * held(j);
        }
        return nullptr;
    }
    ULONGLONG tw, th;
    Tile3D(bytes, &tw, &th);
    if (!tw)
        return "a texture it may read is tiled in elements without tiles";
    const ULONG nx = CeilLog2(tw), ny = CeilLog2(th);
    const bool single = kind <= 2 && slices == 1;
    ULONGLONG minW, minH;
    const bool packed = TiledLevelFloor(bytes, width, height, single, kind, &minW, &minH);
    ULONGLONG wholeTiles = 0, tailRows = 0;
    for (ULONG j = 0; j < levels; j++) {
        const ULONGLONG w = side(width, j, minW), h = side(height, j, minH), n = held(j), r = reached(j);
        ULONGLONG endTiles;
        if (w > tw || h > th) {
            const ULONGLONG perSlice = (h + th - 1) / th * ((w + tw - 1) / tw);
            endTiles = wholeTiles + r * perSlice;
            wholeTiles += perSlice * n;
        } else {
            ULONG lw = CeilLog2(w), lh = CeilLog2(h);
            if (lw == nx && lh == ny) {
                endTiles = wholeTiles + r;
                wholeTiles += n;
            } else {
                if (single && packed)
                    lw = lh = lw > lh ? lw : lh;
                // The slices side by side in shared tiles, wrapping at the
                // tile's width.
                endTiles = wholeTiles + (tailRows + (((r << lw) + tw - 1) / tw << lh) + th - 1) / th;
                tailRows += ((n << lw) + tw - 1) / tw << lh;
            }
        }
        const ULONGLONG end = endTiles * QXGM_TILE_BYTES;
        *reach = end > *reach ? end : *reach;
    }
    return nullptr;
}

// The 3D engine's texture units: unit a's descriptor T0-T3 in block 17,
// registers 20 + 4a to 23 + 4a.
constexpr ULONG kTextureUnits = 16;

// Registers the reach of a draw, a clear draw or a pass operation depends on.
constexpr ULONG kColourTargets = 8;
enum : ULONG {
    kExtent,
    kPitch0,
    kControl0 = kPitch0 + kColourTargets,
    kTiling0 = kControl0 + kColourTargets,
    kDepthTiles = kTiling0 + kColourTargets,
    kDepthEncoding,
    kPixelControl,
    kTextureSize,
    kTextureExtent,
    kTexturePlace,
    kClearOrigin,
    kClearSize,
    kClearSource,
    kDepthMode,
    kDepthControl,
    kStencilTiles,
    kHierarchicalLayout,
    kPassOperation,
    kCompressionSize,
    kIndexSize,
    kDrawMode,
    // The size (T1), level and slice (T2) and pitch (T3) words of texture
    // units 1-15.
    kUnitSize1,
    kUnitPitch1 = kUnitSize1 + kTextureUnits - 1,
    kUnitSlices1 = kUnitPitch1 + kTextureUnits - 1,
    kTracked = kUnitSlices1 + kTextureUnits - 1
};

// By register: its reach register's index + 1, kTrack2D for the 2D
// engine's surface registers, 0 for the others.
constexpr UCHAR kTrack2D = 0xFF;
// The video units' control words (their constant-page counts).
constexpr UCHAR kTrackVideo = 0xFE;
// The vertex inputs' fetch words (two per register, 23:8-15), checked at
// the write: no buffer leaves an input of a format the fetch unit does not
// convert, which stops the engine at any later draw.
constexpr UCHAR kTrackVertexInput = 0xFD;
constexpr ULONG kVideoControls[4] = {0x2920, 0x2A50, 0x3410, 0x3550};
struct TrackMap {
    UCHAR Index[QXGM_ENGINE_REGISTERS] = {};
    constexpr TrackMap()
    {
        auto reg = [](ULONG block, ULONG index) { return block << 8 | index; };
        Index[reg(3, 188)] = kExtent + 1;
        for (ULONG t = 0; t < kColourTargets; t++) {
            Index[reg(22, 39 + t)] = UCHAR(kPitch0 + t + 1);
            Index[reg(22, 105 + t)] = UCHAR(kControl0 + t + 1);
            Index[reg(22, 113 + t)] = UCHAR(kTiling0 + t + 1);
        }
        Index[reg(7, 10)] = kDepthTiles + 1;
        Index[reg(7, 6)] = kDepthEncoding + 1;
        Index[reg(13, 0)] = kPixelControl + 1;
        Index[reg(17, 21)] = kTextureSize + 1;
        Index[reg(17, 22)] = kTextureExtent + 1;
        Index[reg(17, 23)] = kTexturePlace + 1;
        Index[reg(5, 1)] = kClearOrigin + 1;
        Index[reg(5, 2)] = kClearSize + 1;
        Index[reg(7, 0)] = kClearSource + 1;
        Index[reg(6, 0)] = kDepthMode + 1;
        Index[reg(7, 4)] = kDepthControl + 1;
        Index[reg(7, 8)] = kStencilTiles + 1;
        Index[reg(6, 8)] = kHierarchicalLayout + 1;
        Index[reg(22, 1)] = kPassOperation + 1;
        Index[reg(22, 72)] = kCompressionSize + 1;
        Index[reg(23, 0)] = kIndexSize + 1;
        Index[reg(4, 0)] = kDrawMode + 1;
        for (ULONG a = 1; a < kTextureUnits; a++) {
            Index[reg(17, 21 + 4 * a)] = UCHAR(kUnitSize1 + a);
            Index[reg(17, 23 + 4 * a)] = UCHAR(kUnitPitch1 + a);
            Index[reg(17, 22 + 4 * a)] = UCHAR(kUnitSlices1 + a);
        }
        for (ULONG r = QXGM_2D_FIRST_REGISTER / 4; r <= QXGM_2D_LAST_REGISTER / 4; r++)
            Index[r] = kTrack2D;
        for (ULONG address : kVideoControls)
            Index[address / 4] = kTrackVideo;
        for (ULONG r = 0; r < 8; r++)
            Index[reg(23, 8 + r)] = kTrackVertexInput;
    }
};
static_assert(kTracked < kTrackVertexInput, "reach registers fit the map's bytes");

// The vertex formats the fetch unit converts: the Direct3D 9 declaration
// types' codes and the DXGI formats of Direct3D 10 input layouts.
constexpr UCHAR kVertexFormats[] = {41, 16, 6,  2,  80, 110, 109, 108, 28, 37, 13, 35, 11, 111, 105, 34,
                                    10, 3,  4,  7,  8,  17,  18,  42,  43, 12, 14, 36, 38, 30,  31,  32,
                                    49, 50, 51, 52, 24, 25,  26,  87,  54, 56, 57, 58, 59, 61,  62,  63, 64};
bool VertexFormatKnown(ULONG code)
{
    for (UCHAR known : kVertexFormats)
        if (known == code)
            return true;
    return false;
}

// A write of a vertex input register ('mask' the bits it sets) leaves each
// of its two fetch words either as it was or with a format the fetch unit
// converts (or none, 0); a word whose format bits it sets only in part is
// made of old and new bits and refused.
bool VertexInputWriteOk(ULONG value, ULONG mask)
{
    for (ULONG half = 0; half < 2; half++) {
        const ULONG formatBits = 0x7Fu << (16 * half);
        if (!(mask & formatBits))
            continue;
        if ((mask & formatBits) != formatBits)
            return false;
        const ULONG code = (value >> (16 * half)) & 0x7F;
        if (code != 0 && !VertexFormatKnown(code))
            return false;
    }
    return true;
}
constexpr TrackMap kTrackMap;

// By register, the registers below it that the walk follows (address or
// reach registers): a register write of none of them needs no look-ups.
struct FollowedCounts {
    USHORT Below[QXGM_ENGINE_REGISTERS + 1] = {};
    constexpr FollowedCounts()
    {
        for (ULONG reg = 0; reg < QXGM_ENGINE_REGISTERS; reg++)
            Below[reg + 1] = static_cast<USHORT>(Below[reg] + (kTrackMap.Index[reg] != 0));
    }
};
constexpr FollowedCounts kTrackedBelow;

// By register, how many registers from it on the walk does not follow
// (0 when it follows the register itself): a write of [reg, reg + count)
// sets none of them when count is at most that.
struct UnfollowedRuns {
    USHORT From[QXGM_ENGINE_REGISTERS + 1] = {};
    constexpr UnfollowedRuns()
    {
        for (ULONG reg = QXGM_ENGINE_REGISTERS; reg-- > 0;)
            From[reg] = kTrackMap.Index[reg] ? 0 : static_cast<USHORT>(From[reg + 1] + 1);
    }
};
constexpr UnfollowedRuns kUntracked;

bool WritesAddressRegister(ULONG reg, ULONG count)
{
    return QxgmAddressRegistersBelow.Below[reg + count] != QxgmAddressRegistersBelow.Below[reg];
}

// Does a write of [reg, reg + count) (inside the engine's registers) set a
// register the reach of a draw or a 2D command depends on, or an address
// register?
bool Tracks(ULONG reg, ULONG count)
{
    return kTrackedBelow.Below[reg + count] != kTrackedBelow.Below[reg];
}
bool Follows(ULONG reg, ULONG count)
{
    return WritesAddressRegister(reg, count) || Tracks(reg, count);
}

// The place of register 'reg' among its row's registers (most rows are
// contiguous: no division for them).
ULONG RowStep(const QxgmAddressRegister &row, ULONG reg)
{
    const ULONG from = reg - row.First / 4;
    return row.Stride == 1 ? from : from / row.Stride;
}

// Register writes in the plain form: unmasked values, the long count.
constexpr ULONG kPlainWriteMask = 0xFE008003, kPlainWriteMatch = 0x24000000;

ULONG DwordAt(const UCHAR *command, ULONG index)
{
    ULONG value;
    std::memcpy(&value, command + index * 4, sizeof(value));
    return value;
}

class Walk
{
  public:
    // 'order' lists the executed locations in offset order; null when the
    // list itself is in that order (the others are passed over).
    Walk(const QxgmAdapter *adapter, UCHAR *command, ULONG length, const D3DDDI_PATCHLOCATIONLIST *locations,
         ULONG count, const ULONG *order, const DXGK_ALLOCATIONLIST *allocations, BOOLEAN frameRecord,
         QxgmCheckOutputs *outputs)
        : adapter_(adapter), command_(command), dwords_(length / 4), locations_(locations), order_(order),
          count_(count), allocations_(allocations), frameRecord_(frameRecord),
          programSites_(outputs ? outputs->ProgramSites : nullptr), outputs_(outputs)
    {
        if (outputs && outputs->HeldRegionBytes &&
            outputs->HeldRegionGpu + ULONGLONG(outputs->HeldRegionBytes) <= 0x100000000ull) {
            heldGpu_ = outputs->HeldRegionGpu;
            held_.size = outputs->HeldRegionBytes;
            // Its placement: the largest power of two its address is a multiple of.
            held_.alignment = heldGpu_ ? (heldGpu_ & (0u - heldGpu_)) : 0x80000000u;
        }
        // Every submission writes every address register's empty value
        // before the buffer runs (the block lives in the spare engine page or
        // a local fence page, built before the first submission): the walk
        // starts from there.
        const bool cleared = adapter->Engine.SparePage.Cpu ||
                             (QxgmFencePageInLocalMemory(adapter->Hw) && adapter->Submission.FencePage);
        if (cleared)
            for (auto &role : slots_)
                for (Slot &s : role)
                    s.State = kValue;
        // Every slot starts alike, so the summaries are those of one slot:
        // empty and inside (cleared), or unknown and outside (not cleared).
        const ULONG all = cleared ? 0u : ~0u;
        for (ULONG role = 1; role < kRoles; role++)
            unknown_[role] = all;
        streamBad_ = codeBad_ = constantBad_ = streamOutBad_ = all;
        indexBad_ = !cleared;
        videoCleared_ = cleared;
        for (Window &w : windows_)
            w.State = cleared ? kWindowEmpty : kWindowUnknown;
    }

    NTSTATUS Run()
    {
        const ULONG family = adapter_->Hw.ChipFamily;
        // A family the ranges do not know writes no register in the plain
        // form: every run it may write is empty.
        static constexpr USHORT kNoRuns[QXGM_ENGINE_REGISTERS] = {};
        const USHORT *plainRuns =
            family < 32 ? QxgmPlainRegisterRunsOf.Left[QxgmRegisterFamilyClass(family)] : kNoRuns;
        const USHORT *writableRuns =
            family < 32 ? QxgmWritableRegisterRunsOf.Left[QxgmRegisterFamilyClass(family)] : kNoRuns;
        registerWrite_ = QxgmFindUserPacketForm(kPlainWriteMatch);
        const ULONG frameAt = frameRecord_ ? kFrameRecordDword : ~0u;
        ULONG nextOffset = NextOffset();
        for (ULONG at = 0; at < dwords_;) {
            // The common packets, decided by their header alone: null dwords
            // and plain register writes of registers the walk does not
            // follow, with no patch location inside. Everything else takes
            // the whole check of its form.
            const ULONG header = DwordAt(command_, at);
            if (at != frameAt) {
                if ((header & kPlainWriteMask) == kPlainWriteMatch) {
                    const ULONG count = ((header >> 16) & 0xFF) + 1, reg = (header & 0x7FFC) / 4;
                    const ULONG end = (at + 1 + count) * 4;
                    if (count < dwords_ - at && count <= plainRuns[reg] && count <= kUntracked.From[reg] &&
                        (nextOffset >= end || PlainValuePatches(at * 4, end, &nextOffset))) {
                        at += 1 + count;
                        continue;
                    }
                    // One reach register, no patch inside: its value is known.
                    if (count == 1 && count < dwords_ - at && nextOffset >= end && writableRuns[reg] &&
                        !QxgmAddressRegisterRows.Row[reg]) {
                        const UCHAR tracked = kTrackMap.Index[reg];
                        if (tracked && tracked - 1u < kTracked && tracked - 1u != kDepthControl) {
                            const ULONG value = DwordAt(command_, at + 1);
                            VideoWritten(reg * 4, value, false);
                            tracked_[tracked - 1].Value = value;
                            tracked_[tracked - 1].KnownBits = 0xFFFFFFFFu;
                            at += 2;
                            continue;
                        }
                    }
                    // The other plain writes: the register write's own path.
                    ULONG dwords = 0;
                    if (!PlainWrite(at, header, writableRuns, &dwords))
                        return STATUS_INVALID_PARAMETER;
                    at += dwords;
                    nextOffset = NextOffset();
                    continue;
                } else if (header == QXGM_PACKET_NULL && nextOffset >= (at + 1) * 4) {
                    at++;
                    continue;
                }
            }
            ULONG dwords = 0;
            const bool ok = at == frameAt ? FrameRecord(at, &dwords) : Packet(at, &dwords);
            if (!ok)
                return STATUS_INVALID_PARAMETER;
            at += dwords;
            nextOffset = NextOffset();
        }
        if (!OverlayExtents())
            return STATUS_INVALID_PARAMETER;
        // A later flush, of this buffer or not, would run it over state no
        // check saw.
        if (expansion_ == kArmedDepth) {
            Refuse(armedAt_, "register write", "it leaves a depth expansion armed");
            return STATUS_INVALID_PARAMETER;
        }
        return STATUS_SUCCESS;
    }

  private:
    bool Refuse(ULONG at, PCSTR name, PCSTR why)
    {
        QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "Render: %s 0x%08lX at byte %lu refused: %s\n", name,
                       static_cast<unsigned long>(DwordAt(command_, at)), static_cast<unsigned long>(at * 4),
                       why);
        return false;
    }

    // The packet's length in dwords from its header.
    static ULONG Dwords(const QxgmUserPacketForm &form, ULONG header)
    {
        switch (form.Length) {
        case QxgmPacketLength::Skip:
            return (header & 0x3FFFFF) + 1;
        case QxgmPacketLength::RegisterWrite: {
            const ULONG count = (header & 2) ? ((header >> 16) & 0x1F) + 1 : ((header >> 16) & 0xFF) + 1;
            return 1 + count * ((header & 1) ? 2 : 1);
        }
        case QxgmPacketLength::Inline:
            return 2 + (header & 0x3FF) + 1;
        case QxgmPacketLength::Compose:
            return 4 + 3 * ((header >> 16) & 0xFF);
        case QxgmPacketLength::InlineIndices: {
            const ULONG count = (header >> 5) & 0xFFFF;
            return 1 + (((header >> 2) & 7) == 1 ? (count + 1) / 2 : count);
        }
        case QxgmPacketLength::FamilyDraw:
            return 3 + (header & 1);
        default:
            return form.Dwords;
        }
    }

    // Bytes the address operand reaches from its address.
    ULONGLONG Reach(ULONG at, const QxgmUserPacketForm &form, const QxgmAddressOperand &operand) const
    {
        const ULONG header = DwordAt(command_, at);
        switch (operand.Reach) {
        case QxgmOperandReach::Bytes4:
        case QxgmOperandReach::OptionalBytes4:
            return 4;
        case QxgmOperandReach::Bytes8:
            return 8;
        case QxgmOperandReach::Bytes16:
            return 16;
        case QxgmOperandReach::CopyBytes:
            return (header >> 4) & 0x3FFFFF;
        case QxgmOperandReach::InlineData:
            return ((header & 0x3FF) + 1) * 4ull;
        case QxgmOperandReach::Surface2D:
            return QxgmSurface2DReach(DwordAt(command_, at + operand.Dword + 1),
                                      DwordAt(command_, at + operand.Position),
                                      DwordAt(command_, at + form.SizeWord), nullptr);
        case QxgmOperandReach::ComposeSource:
        case QxgmOperandReach::ComposeDestination:
            return ComposeReach(at, operand.Reach == QxgmOperandReach::ComposeDestination);
        case QxgmOperandReach::StagedSource: {
            const ULONG rows = (DwordAt(command_, at + form.SizeWord) >> 13) & 0x1FFF;
            const ULONG pitches = DwordAt(command_, at + operand.Dword + 1);
            return rows ? ULONGLONG(rows - 1) * (pitches >> 16) + (pitches & 0xFFFF) : 0;
        }
        default:
            return 0;
        }
    }

    // The bytes past the farthest byte a composition reaches on one side.
    // One-bit surfaces are tiled: 16-KB tiles of 512 x 256 pixels, pitch / 64
    // tiles across, inside a tile the byte of (x, y) addressed by x3, y0-y3,
    // x4, y4, x5, x6, y5, x7, y6, x8, y7 from bit 0 up. Each coordinate bit
    // feeds a higher address bit than the bits below it, and tiles follow
    // in x and in y, so with a tile or more across a rectangle's farthest
    // byte holds its last pixel;
    // past 32,768 rows the row of tiles wraps, and the farthest tile row is
    // taken instead.
    static ULONGLONG OneBitByteEnd(ULONG pitch, ULONG x, ULONG y)
    {
        static constexpr unsigned char kAddressBits[14] = {3, 16, 17, 18, 19, 4, 20, 5, 6, 21, 7, 22, 8, 23};
        const ULONGLONG across = pitch / 64;
        if (y >= 32768)
            return (127 * across + x / 512 + 1) * 16384;
        ULONG inTile = 0;
        for (ULONG bit = 0; bit < 14; bit++) {
            const ULONG k = kAddressBits[bit];
            inTile |= (k < 16 ? (x >> k) & 1 : (y >> (k - 16)) & 1) << bit;
        }
        return ((y / 256) * across + x / 512) * 16384 + inTile + 1;
    }

    ULONGLONG ComposeReach(ULONG at, bool destination) const
    {
        const ULONG count = (DwordAt(command_, at) >> 16) & 0xFF;
        const ULONG pitches = DwordAt(command_, at + 3);
        const ULONG pitch = destination ? pitches >> 16 : pitches & 0xFFFF;
        ULONGLONG end = 0;
        for (ULONG r = 0; r < count; r++) {
            const ULONG position = DwordAt(command_, at + 4 + 3 * r + (destination ? 2 : 0));
            const ULONG size = DwordAt(command_, at + 4 + 3 * r + 1);
            const ULONG w = size & 0xFFFF, h = size >> 16;
            if (!w || !h)
                continue;
            const ULONG firstY = position >> 16, lastX = (position & 0xFFFF) + w - 1, lastY = firstY + h - 1;
            ULONGLONG reach = OneBitByteEnd(pitch, lastX, lastY);
            // Under 512 pixels across, every row of tiles is the same tile:
            // a rectangle over two rows of them reaches its tile's end.
            if (pitch / 64 == 0 && firstY / 256 != lastY / 256)
                reach = (ULONGLONG(lastX) / 512 + 1) * 16384;
            if (reach > end)
                end = reach;
        }
        return end;
    }

    // Is operand k of the packet at 'at' one whose value a patch may not
    // change (the header, a 2D operation's extent words)?
    static bool Protected(const QxgmUserPacketForm &form, ULONG k)
    {
        if (k == 0)
            return true;
        // Over the surface registers only the address operand is patched.
        if (form.Bases2D)
            return form.Address[0].Reach == QxgmOperandReach::None || k != form.Address[0].Dword;
        // A composition's pitches and rectangles set its reach.
        if (form.Length == QxgmPacketLength::Compose && k >= 3)
            return true;
        if (form.SizeWord && k == form.SizeWord)
            return true;
        for (const QxgmAddressOperand &operand : form.Address)
            if (operand.Reach == QxgmOperandReach::Surface2D &&
                (k == operand.Dword + 1u || k == operand.Position))
                return true;
        return false;
    }

    // Checks one patch location on an address operand.
    // A copy's operand may name another member's copy of its allocation
    // through the peer window: the peer-view kinds carry the member's link
    // index, which must be one this adapter's first window shows.
    bool PeerCopyOperand(const QxgmAddressOperand &operand, ULONG kind) const
    {
        return operand.Reach == QxgmOperandReach::CopyBytes && kind >= QXGM_PATCH_PEER_VIEW &&
               kind < QXGM_PATCH_PEER_VIEW + QXGM_PATCH_PEER_MEMBERS &&
               QxgmPeerViewShowsMember(adapter_, kind - QXGM_PATCH_PEER_VIEW);
    }

    bool AddressPatch(ULONG at, const QxgmUserPacketForm &form, const QxgmAddressOperand &operand,
                      const D3DDDI_PATCHLOCATIONLIST &location)
    {
        if (!QxgmPatchKindIsPlainAddress(location.DriverId) && !PeerCopyOperand(operand, location.DriverId))
            return Refuse(at, form.Name, "its address is patched by a kind that is no plain address");
        const auto *record = static_cast<const QxgmAllocation *>(
            allocations_[location.AllocationIndex].hDeviceSpecificAllocation);
        if (!record)
            return Refuse(at, form.Name, "its address names an allocation of unknown size");
        PCSTR why = nullptr;
        if (operand.Reach == QxgmOperandReach::Surface2D)
            QxgmSurface2DReach(DwordAt(command_, at + operand.Dword + 1),
                               DwordAt(command_, at + operand.Position),
                               DwordAt(command_, at + form.SizeWord), &why);
        if (why)
            return Refuse(at, form.Name, why);
        const ULONGLONG end = (ULONGLONG)location.AllocationOffset + Reach(at, form, operand);
        if (end > record->size)
            return Refuse(at, form.Name, "it reaches past the end of its allocation");
        return true;
    }

    // A patch in inline data, by its dword there: a descriptor's first word
    // (its address) or another.
    void NoteDescriptorPatch(ULONG dword, const D3DDDI_PATCHLOCATIONLIST &location)
    {
        if (dword % 4) {
            descriptorWordPatched_ = true;
            return;
        }
        const D3DDDI_PATCHLOCATIONLIST *&slot = descriptorAddress_[(dword / 4) % kInlineDescriptors];
        slot = slot ? kPatchedTwice : &location;
    }

    // The video frame record: data, whose only patch is the surface address.
    bool FrameRecord(ULONG at, ULONG *dwords)
    {
        const ULONG endByte = (at + kFrameRecordDwords) * 4;
        if (endByte > dwords_ * 4)
            return Refuse(at, "video frame record", "it runs past the end of the buffer");
        for (const D3DDDI_PATCHLOCATIONLIST *next; (next = Next()) && next->PatchOffset < endByte; next_++) {
            const D3DDDI_PATCHLOCATIONLIST &location = *next;
            if (location.PatchOffset != at * 4)
                return Refuse(at, "video frame record",
                              "a patch location inside it is not its surface address");
            if (!QxgmPatchKindIsVideoAddress(location.DriverId) &&
                !QxgmPatchKindIsPlainAddress(location.DriverId))
                return Refuse(at, "video frame record",
                              "its surface address is patched by a kind of no address");
            const auto *record = static_cast<const QxgmAllocation *>(
                allocations_[location.AllocationIndex].hDeviceSpecificAllocation);
            if (!record || location.AllocationOffset >= record->size)
                return Refuse(at, "video frame record", "its surface address lies outside its allocation");
        }
        *dwords = kFrameRecordDwords;
        return true;
    }

    // A program bind runs the kernel's copy: its packet becomes a skip until
    // Patch calls the copy in.
    void ArmProgramSite(ULONG at)
    {
        if (!programSite_)
            return;
        const ULONG skip[2] = {QXGM_PROGRAM_SKIP, 0};
        std::memcpy(command_ + at * 4, skip, sizeof skip);
        programSite_->DriverId = QXGM_PATCH_PROGRAM + programStage_;
        programSite_ = nullptr;
    }

    // A register write of the plain form (unmasked, the long count) as
    // Packet checks it, without the form's look-up and the other forms'
    // steps: its length, its registers, its patches (address registers
    // only, never the header) and the registers it sets.
    bool PlainWrite(ULONG at, ULONG header, const USHORT *writableRuns, ULONG *dwords)
    {
        const QxgmUserPacketForm &form = *registerWrite_;
        const ULONG count = ((header >> 16) & 0xFF) + 1, reg = (header & 0x7FFC) / 4, n = 1 + count;
        if (n > dwords_ - at)
            return Refuse(at, form.Name, "it runs past the end of the buffer");
        if (count > writableRuns[reg])
            return Refuse(at, form.Name, "it writes registers user mode may not program");
        const ULONG endByte = (at + n) * 4;
        for (const D3DDDI_PATCHLOCATIONLIST *next;
             next_ < count_ && (next = Next()) && next->PatchOffset < endByte; next_++) {
            const D3DDDI_PATCHLOCATIONLIST &location = *next;
            if (location.PatchOffset & 3)
                return Refuse(at, form.Name, "a patch location inside it is not on a dword");
            const ULONG k = location.PatchOffset / 4 - at;
            if (k == 0)
                return Refuse(at, form.Name, "a patch location would rewrite its header or extent");
            if (!AddressRegisterPatch(at, form, k, location))
                return false;
        }
        if (count == 1 && (patched_[0] & 2) && !kTrackMap.Index[reg]) {
            // One address register its patch set: nothing more to follow.
            patched_[0] = 0;
            patchedAny_ = false;
        } else if (Follows(reg, count) && !TrackRegisters(at, form, header, n)) {
            return false;
        }
        ArmProgramSite(at);
        *dwords = n;
        return true;
    }

    // ---- The overlay engines' display writes (command/overlay_check.h) ----
    struct OverlayStart {
        bool Written = false;
        ULONG At = 0, Offset = 0, Size = 0;
    };
    OverlayStart overlayStart_[2];
    ULONG overlayWord_[2][2] = {}; // per engine: the pitch and height words this buffer wrote
    bool overlayWritten_[2][2] = {};
    ULONG overlaySizes_ = 0;
    bool overlaySizesWritten_ = false;

    bool OverlayWrite(ULONG at, ULONG *dwords)
    {
        const ULONG header = DwordAt(command_, at);
        const QxgmOverlayWrite w = QxgmClassifyOverlayWrite(header);
        if (w.Role == QxgmOverlayRole::Refused)
            return Refuse(at, "display write", "it writes a display register outside the overlay engines'");
        if (2 > dwords_ - at)
            return Refuse(at, "display write", "it runs past the end of the buffer");
        const D3DDDI_PATCHLOCATIONLIST *patch = nullptr;
        for (const D3DDDI_PATCHLOCATIONLIST *next; next_ < count_ && (next = Next()) && next->PatchOffset < (at + 2) * 4;
             next_++) {
            if (next->PatchOffset != (at + 1) * 4 || w.Role != QxgmOverlayRole::Start || patch)
                return Refuse(at, "display write", "a patch location inside it is no start address");
            patch = next;
        }
        const ULONG value = DwordAt(command_, at + 1);
        switch (w.Role) {
        case QxgmOverlayRole::Start: {
            if (!patch) {
                if (value)
                    return Refuse(at, "display write", "its start address is not patched from the allocation list");
                break;
            }
            if (!QxgmPatchKindIsVideoAddress(patch->DriverId))
                return Refuse(at, "display write", "its start address is patched by a kind of no video address");
            const auto *record = static_cast<const QxgmAllocation *>(
                allocations_[patch->AllocationIndex].hDeviceSpecificAllocation);
            if (!record || patch->AllocationOffset >= record->size)
                return Refuse(at, "display write", "its start address lies outside its allocation");
            overlayStart_[w.Engine] = {true, at, patch->AllocationOffset, record->size};
            break;
        }
        case QxgmOverlayRole::Pitch:
        case QxgmOverlayRole::Height: {
            // The extent of a start this buffer does not write is unknown here.
            if (!overlayStart_[w.Engine].Written)
                return Refuse(at, "display write", "it sets the extent of a start this buffer does not write");
            const ULONG k = w.Role == QxgmOverlayRole::Pitch ? 0 : 1;
            overlayWord_[w.Engine][k] = value;
            overlayWritten_[w.Engine][k] = true;
            break;
        }
        case QxgmOverlayRole::Sizes:
            overlaySizes_ = value;
            overlaySizesWritten_ = true;
            break;
        default:
            break;
        }
        *dwords = 2;
        return true;
    }

    // Each engine whose start this buffer wrote scans inside its allocation,
    // by the words this buffer wrote or else those the engine holds.
    bool OverlayExtents()
    {
        auto *adapter = const_cast<QxgmAdapter *>(adapter_); // a read of the engine's registers
        for (ULONG e = 0; e < 2; e++) {
            const OverlayStart &start = overlayStart_[e];
            if (!start.Written)
                continue;
            const ULONG pitch = overlayWritten_[e][0] ? overlayWord_[e][0]
                                                      : QxgmReadRegisterAt(adapter, QxgmOverlayPitchRegister(e));
            const ULONG height = overlayWritten_[e][1] ? overlayWord_[e][1]
                                                       : QxgmReadRegisterAt(adapter, QxgmOverlayHeightRegister(e));
            const ULONG sizes =
                overlaySizesWritten_ ? overlaySizes_ : QxgmReadRegisterAt(adapter, QXGM_OVERLAY_SIZES_REGISTER);
            if (start.Offset + QxgmOverlayScannedBytes(e, pitch, height, sizes) > start.Size)
                return Refuse(start.At, "display write", "the engine would scan past the end of its allocation");
        }
        return true;
    }

    bool Packet(ULONG at, ULONG *dwords)
    {
        const ULONG header = DwordAt(command_, at);
        if ((header >> 24) == 0x61)
            return OverlayWrite(at, dwords);
        const QxgmUserPacketForm *form = QxgmFindUserPacketForm(header);
        if (!form)
            return Refuse(at, "packet", "it is no packet of the engine's vocabulary");
        if (form->Refusal)
            return Refuse(at, form->Name, form->Refusal);
        if (form->RegisterRingOnly && !QxgmRingThroughRegisters(adapter_->Hw))
            return Refuse(at, form->Name, "this engine has no sync tokens");
        if (form->SyncIdShift) {
            const ULONG id = (header >> form->SyncIdShift) & 0x1F;
            if (id >= kFirstKernelSyncId && id <= kLastKernelSyncId)
                return Refuse(at, form->Name, "its id orders the kernel's sequences");
        }
        ULONG n = Dwords(*form, header);
        if (form->Length == QxgmPacketLength::HostData &&
            (n > dwords_ - at || !QxgmHostDataDwords(DwordAt(command_, at + n - 1), n, &n)))
            return Refuse(at, form->Name, "its data count word is missing or malformed");
        if (n > dwords_ - at)
            return Refuse(at, form->Name, "it runs past the end of the buffer");
        const bool registers = form->Length == QxgmPacketLength::RegisterWrite;
        // Whether the register write sets a register the walk follows.
        bool followed = false;
        if (registers) {
            const ULONG count = (header & 2) ? ((header >> 16) & 0x1F) + 1 : ((header >> 16) & 0xFF) + 1;
            if (!QxgmUserMayWriteRegisters(adapter_->Hw.ChipFamily, header & 0x7FFC, count))
                return Refuse(at, form->Name, "it writes registers user mode may not program");
            const ULONG reg = (header & 0x7FFC) / 4;
            if ((header & 1) && MasksAnAddressRegister(at, reg, count))
                return Refuse(at, form->Name, "it writes an address register with a mask");
            followed = Follows(reg, count);
        }
        // The patch locations inside this packet, in offset order.
        bool supplied[2] = {false, false};
        const D3DDDI_PATCHLOCATIONLIST *suppliedBy[2] = {nullptr, nullptr};
        const ULONG endByte = (at + n) * 4;
        for (const D3DDDI_PATCHLOCATIONLIST *next;
             next_ < count_ && (next = Next()) && next->PatchOffset < endByte; next_++) {
            const D3DDDI_PATCHLOCATIONLIST &location = *next;
            if (location.PatchOffset & 3)
                return Refuse(at, form->Name, "a patch location inside it is not on a dword");
            const ULONG k = location.PatchOffset / 4 - at;
            if (form->Length == QxgmPacketLength::Skip && k != 0)
                continue; // never executed
            if (Protected(*form, k))
                return Refuse(at, form->Name, "a patch location would rewrite its header or extent");
            if (registers && !AddressRegisterPatch(at, *form, k, location))
                return false;
            if (form->Length == QxgmPacketLength::Inline && k == 2 && !InlineAddressPatch(at, *form, location))
                return false;
            if (form->Length == QxgmPacketLength::Inline && k >= 2 && programSites_)
                NoteDescriptorPatch(k - 2, location);
            for (ULONG a = 0; a < 2; a++) {
                const QxgmAddressOperand &operand = form->Address[a];
                if (operand.Reach == QxgmOperandReach::None || operand.Dword != k)
                    continue;
                if (!AddressPatch(at, *form, operand, location))
                    return false;
                // Only the patch gives it a value: what user mode wrote there
                // never reaches the engine.
                std::memset(command_ + location.PatchOffset, 0, 4);
                supplied[a] = true;
                suppliedBy[a] = &location;
            }
        }
        for (ULONG a = 0; a < 2; a++) {
            const QxgmAddressOperand &operand = form->Address[a];
            // An optional address of 0 names none.
            if (operand.Reach == QxgmOperandReach::OptionalBytes4 && !supplied[a] &&
                DwordAt(command_, at + operand.Dword) == 0)
                continue;
            if (operand.Reach != QxgmOperandReach::None && !supplied[a])
                return Refuse(at, form->Name, "its address is not patched from the allocation list");
        }
        if (form->Length == QxgmPacketLength::Inline && programSites_) {
            const bool ok = DescriptorData(at, *form, n, suppliedBy[0]);
            std::memset(descriptorAddress_, 0, sizeof descriptorAddress_);
            descriptorWordPatched_ = false;
            if (!ok)
                return false;
        }
        if (followed && !TrackRegisters(at, *form, header, n))
            return false;
        if (form->Draw && !Draw(at, *form))
            return false;
        if (form->Writes != QxgmRangeWrite::None && !RangeWrites(at, *form))
            return false;
        if (form->Bases2D) {
            ULONG operands[QXGM_2D_MAX_OPERANDS] = {};
            for (ULONG i = 0; i < QXGM_2D_MAX_OPERANDS && i + 1 < form->Dwords; i++)
                operands[i] = DwordAt(command_, at + 1 + i);
            if (PCSTR why = track2d_.Check(*form, header, operands, allocations_))
                return Refuse(at, form->Name, why);
        }
        const QxgmAddressOperand &a = form->Address[0], &b = form->Address[1];
        if (b.Reach == QxgmOperandReach::Surface2D &&
            QxgmSurface2DElementBytes(DwordAt(command_, at + a.Dword + 1)) !=
                QxgmSurface2DElementBytes(DwordAt(command_, at + b.Dword + 1)))
            return Refuse(at, form->Name, "its surfaces have unequal element sizes");
        // The engine leaves the surfaces of a fill or copy that carries them
        // in the surface registers, where the register forms after it read them.
        for (ULONG side = 0; side < 2; side++)
            if (form->Address[side].Reach == QxgmOperandReach::Surface2D)
                track2d_.Carried(side, suppliedBy[side]->AllocationIndex, suppliedBy[side]->AllocationOffset,
                                 DwordAt(command_, at + form->Address[side].Dword + 1));
        ArmProgramSite(at);
        *dwords = n;
        return true;
    }

    // ---- The 3D engine's address registers ------------------------------
    //
    // Like the relocation checkers of the Linux DRM drivers, the walk keeps
    // each address register's allocation and offset and the registers the
    // reach depends on, and checks at each draw every range the engine can
    // read or write. Every address register starts empty (the submission's
    // clearing block); without that block a register this buffer did not
    // write holds what an earlier submission left, and a draw that depends
    // on one is refused. The registers the reach depends on are not cleared:
    // a draw whose reach an earlier submission set is refused.
    enum : UCHAR { kUnknown, kValue, kPatched };
    struct Slot {
        UCHAR State = kUnknown;
        ULONG Allocation = 0, Offset = 0, Value = 0;
    };
    static constexpr ULONG kSlots = 32, kRoles = 17;
    // A descriptor window: empty, an earlier submission's, a window of the
    // kernel's table (user mode's address kept to follow its inline data),
    // or a video unit's surface page (the registers are shared).
    enum : UCHAR { kWindowUnknown, kWindowEmpty, kWindowTable, kWindowVideo };
    struct Window {
        UCHAR State = kWindowUnknown;
        ULONG Allocation = 0, Offset = 0;
    };
    // Inline data carries at most 1,024 dwords: 256 descriptors.
    static constexpr ULONG kInlineDescriptors = 256;
    // A reach register's value with the bits this buffer wrote: masked
    // writes make their mask's bits known, and a register counts as known
    // once the bits the check reads are.
    struct Tracked {
        ULONG KnownBits = 0;
        ULONG Value = 0;
        bool Knows(ULONG bits) const { return (KnownBits & bits) == bits; }
    };
    // The bits the check reads of each kind: the whole extent, the pitch
    // field, the written bit with the format, the linear bit, the depth
    // tiles across and the depth encoding.
    static constexpr ULONG kExtentBits = 0xFFFFFFFFu, kPitchBits = 0x1FFF, kControlBits = 0x1FF,
                           kTilingBits = 1u << 29 | 0x3FFFu << 15, kDepthTilesBits = 0xFE,
                           kDepthEncodingBits = 0x3;

    // The register a value dword of a register write names (or false for a mask word).
    static bool RegisterOf(ULONG header, ULONG k, ULONG *address)
    {
        const ULONG first = header & 0x7FFC;
        if (!(header & 1)) {
            *address = first + 4 * (k - 1);
            return true;
        }
        *address = first + 4 * ((k - 1) / 2);
        return (k - 1) % 2 == 0;
    }

    // A row whose registers a draw checks, slot by slot.
    static bool Followed(QxgmAddressRole role)
    {
        return role != QxgmAddressRole::Other && role != QxgmAddressRole::RangeEnd;
    }
    // Followed rows whose unpatched writes may only say "no surface".
    static bool CheckedAtWrite(QxgmAddressRole role)
    {
        return role == QxgmAddressRole::Stencil || role == QxgmAddressRole::HierarchicalDepth ||
               role == QxgmAddressRole::CompressionData || role == QxgmAddressRole::StreamOutBase;
    }

    // The bits of an address register's value that hold the address.
    static ULONG AddressField(QxgmAddressForm form)
    {
        switch (form) {
        case QxgmAddressForm::Aligned64:
            return ~0x3Fu;
        case QxgmAddressForm::Shift14:
            return 0x3FFFF;
        case QxgmAddressForm::Shift5:
            return 0x07FFFFFF;
        case QxgmAddressForm::Page4K:
            return ~0xFFFu;
        case QxgmAddressForm::SurfacePage:
            return ~0xBu;
        case QxgmAddressForm::LowBitsKept:
            return ~0x3FFFu;
        case QxgmAddressForm::HighBits:
            return 0x3FFFF;
        default:
            return 0xFFFFFFFF;
        }
    }

    // A 3D blit may reach another member's copy of its allocation: the
    // peer-view kinds of the register's form, for a member this adapter's
    // first window shows.
    bool PeerRegisterKind(QxgmAddressForm form, ULONG kind) const
    {
        const ULONG first = form == QxgmAddressForm::Aligned64 ? QXGM_PATCH_PEER_VIEW_ALIGNED
                            : form == QxgmAddressForm::Shift14 ? QXGM_PATCH_PEER_VIEW_SHIFT14
                                                               : 0;
        return first && kind >= first && kind < first + QXGM_PATCH_PEER_MEMBERS &&
               QxgmPeerViewShowsMember(adapter_, kind - first);
    }

    bool AddressRegisterPatch(ULONG at, const QxgmUserPacketForm &form, ULONG k,
                              const D3DDDI_PATCHLOCATIONLIST &location)
    {
        ULONG address, slot;
        if (!RegisterOf(DwordAt(command_, at), k, &address))
            return true;
        const UCHAR rowPlusOne = address / 4 < QXGM_ENGINE_REGISTERS ? QxgmAddressRegisterRows.Row[address / 4] : 0;
        if (!rowPlusOne)
            return true;
        const QxgmAddressRegister *row = &QxgmAddressRegisters[rowPlusOne - 1];
        slot = row->Slot + RowStep(*row, address / 4);
        // A colour target may be the allocation's copy in the hybrid peer
        // range: the patch gives the copy's start, whatever the offset.
        const bool peerCopy = location.DriverId == kPeerCopyKind && row->Role == QxgmAddressRole::Target;
        if (!peerCopy && !QxgmPatchKindGivesAddress(location.DriverId, row->Form) &&
            !PeerRegisterKind(row->Form, location.DriverId))
            return Refuse(at, form.Name, "an address register of it is patched by a kind of another form");
        const auto *record = static_cast<const QxgmAllocation *>(
            allocations_[location.AllocationIndex].hDeviceSpecificAllocation);
        // The end of a range may be the allocation's end; any other address
        // lies inside it.
        const bool end = row->Role == QxgmAddressRole::RangeEnd || row->Role == QxgmAddressRole::StreamOutEnd;
        if (peerCopy ? !PeerCopyBytes(record)
                     : !record || location.AllocationOffset > record->size ||
                           (location.AllocationOffset == record->size && !end))
            return Refuse(at, form.Name, "an address register of it lies outside its allocation");
        // The video composite's eight constant slots: 256 bytes each.
        if (address - kCompositeConstantSlots < 4 * kCompositeConstantSlotCount &&
            location.AllocationOffset + ULONGLONG(kCompositeConstantSlotBytes) > record->size)
            return Refuse(at, form.Name, "a constant slot it sets reaches past its allocation");
        // The counted draw's filled size: 4 bytes read at the address.
        if (address == kAutoFilledSize && location.AllocationOffset + 4ull > record->size)
            return Refuse(at, form.Name, "the filled size it names reaches past its allocation");
        if (row->Role == QxgmAddressRole::Code && programSites_ && !ProgramSite(at, form, slot, location))
            return false;
        if (programSites_ && address - kVertexWindow0 < 4 * QXGM_DESCRIPTOR_WINDOWS &&
            !WindowPatched(at, (address - kVertexWindow0) / 4, location))
            return false;
        if (QxgmSurface2DTrack::Follows(address))
            track2d_.Patched(address, location.AllocationIndex, location.AllocationOffset);
        if (!VideoPatched(at, form, address, location, record->size))
            return false;
        if (Followed(row->Role)) {
            Slot &s = slots_[static_cast<ULONG>(row->Role)][slot % kSlots];
            s.State = kPatched;
            s.Allocation = peerCopy ? location.AllocationIndex | kPeerCopy : location.AllocationIndex;
            s.Offset = peerCopy ? 0 : location.AllocationOffset;
            s.Value = DwordAt(command_, at + k); // the texture's format and linear bit beside the address
            SlotChanged(row->Role, slot % kSlots);
        }
        patched_[k / 32] |= 1u << (k % 32);
        patchedAny_ = true;
        return true;
    }

    static constexpr ULONG kAutoFilledSize = 23 << 10 | 112 << 2;

    // The patch kind of an allocation's copy in the hybrid peer range, and
    // the slot's allocation mark for it (the index beside it).
    static constexpr ULONG kPeerCopyKind = 146, kPeerCopy = 0x40000000u;
    // Bytes of the allocation's copy in the peer range the engine reaches
    // through its page table, or 0 when it has none there: the copy placed,
    // on a 64-byte boundary (the patch clears the low bits), its rows inside
    // the range's mapped pages.
    ULONGLONG PeerCopyBytes(const QxgmAllocation *record) const
    {
        const ULONGLONG mapped = adapter_->Engine.PeerRangeSize & ~ULONGLONG(QXGM_GART_PAGE_SIZE - 1);
        if (!record || !adapter_->Hw.HybridPeer || !mapped || !record->regionNode || (record->regionAddress & 0x3F))
            return 0;
        const ULONGLONG bytes = ULONGLONG(record->regionPitch) * record->height;
        return record->regionAddress + bytes <= mapped ? bytes : 0;
    }
    static constexpr ULONG kCompositeConstantSlots = 0x34B0, kCompositeConstantSlotCount = 8,
                           kCompositeConstantSlotBytes = 256;

    // A program address the engine will take from the kernel's copy: set
    // alone, by one register write of its own.
    bool ProgramSite(ULONG at, const QxgmUserPacketForm &form, ULONG slot,
                     const D3DDDI_PATCHLOCATIONLIST &location)
    {
        const ULONG header = DwordAt(command_, at);
        if ((header & 1) || Dwords(form, header) != 2)
            return Refuse(at, form.Name, "it writes a program address beside other registers");
        if (!adapter_->Engine.ProgramPoolCpu)
            return Refuse(at, form.Name, "it binds a program and there is no program pool to run it from");
        // One location makes the bind a call; another one would rewrite it.
        if (programSite_)
            return Refuse(at, form.Name, "its program address is patched twice");
        programSite_ = programSites_ + (&location - locations_);
        programStage_ = slot;
        return true;
    }

    // A descriptor window's address: the engine reads the window from the
    // submission's table; the first four are a video pair's surface pages
    // too, which keep the address the video kind gives.
    bool WindowPatched(ULONG at, ULONG window, const D3DDDI_PATCHLOCATIONLIST &location)
    {
        Window &w = windows_[window];
        if (window < 4 && location.DriverId == kVideoSurfaceKind) {
            w.State = kWindowVideo;
            return true;
        }
        if (!adapter_->Engine.ProgramPoolCpu)
            return Refuse(at, "register write",
                          "it binds descriptor windows and there is no table to read them from");
        w.State = kWindowTable;
        w.Allocation = location.AllocationIndex;
        w.Offset = location.AllocationOffset;
        D3DDDI_PATCHLOCATIONLIST &site = programSites_[&location - locations_];
        std::memset(command_ + location.PatchOffset, 0, 4);
        site.DriverId = QXGM_PATCH_DESCRIPTORS;
        site.AllocationOffset = window * QXGM_DESCRIPTOR_WINDOW_BYTES;
        return true;
    }

    // Inline data into a window the table stands for: whole descriptors of
    // windows bound one after the other, each checked, written into the
    // table in place of the allocation (which the engine no longer reads
    // for them). Data beside the windows is left as it is.
    bool DescriptorData(ULONG at, const QxgmUserPacketForm &form, ULONG n,
                        const D3DDDI_PATCHLOCATIONLIST *location)
    {
        const ULONGLONG begin = location->AllocationOffset, bytes = (n - 2) * 4ull, end = begin + bytes;
        ULONG touched = 0, first = QXGM_DESCRIPTOR_WINDOWS;
        for (ULONG k = 0; k < QXGM_DESCRIPTOR_WINDOWS; k++) {
            const Window &w = windows_[k];
            if (w.State == kWindowTable && w.Allocation == location->AllocationIndex &&
                begin < w.Offset + 256ull && w.Offset < end) {
                touched |= 1u << k;
                first = first < k ? first : k;
            }
        }
        if (!touched)
            return true;
        const Window &lead = windows_[first];
        const ULONGLONG last =
            begin < lead.Offset ? QXGM_DESCRIPTOR_WINDOWS : first + (end - 1 - lead.Offset) / 256;
        bool laidOut = begin >= lead.Offset && (begin - lead.Offset) % 16 == 0 && bytes % 16 == 0 &&
                       last < QXGM_DESCRIPTOR_WINDOWS;
        for (ULONG k = first; laidOut && k <= last; k++) {
            const Window &w = windows_[k];
            laidOut = w.State == kWindowTable && w.Allocation == lead.Allocation &&
                      w.Offset == lead.Offset + 256ull * (k - first);
        }
        if (!laidOut || touched != ((2u << last) - (1u << first)))
            return Refuse(at, form.Name,
                          "it writes descriptor windows other than as whole descriptors of windows in a row");
        if (descriptorWordPatched_)
            return Refuse(at, form.Name, "a patch in its descriptors changes a word other than an address");
        for (ULONG i = 0; i < bytes / 16; i++) {
            ULONG words[4];
            for (ULONG j = 0; j < 4; j++)
                words[j] = DwordAt(command_, at + 2 + 4 * i + j);
            if (PCSTR why = DescriptorOk(words, descriptorAddress_[i]))
                return Refuse(at, form.Name, why);
        }
        D3DDDI_PATCHLOCATIONLIST &site = programSites_[location - locations_];
        site.DriverId = QXGM_PATCH_DESCRIPTORS;
        site.AllocationOffset =
            static_cast<ULONG>(first * QXGM_DESCRIPTOR_WINDOW_BYTES + (begin - lead.Offset));
        return true;
    }

    // One vertex texture descriptor: empty (no address without a patch), or
    // a texture the patch places on a 16 KB boundary whose levels and slices
    // lie inside its allocation.
    PCSTR DescriptorOk(const ULONG words[4], const D3DDDI_PATCHLOCATIONLIST *address) const
    {
        if (!address)
            return (words[0] & 0x3FFFF) ? "a descriptor it writes has an address no patch gave" : nullptr;
        if (address == kPatchedTwice)
            return "a descriptor address in it is patched twice";
        if (!QxgmPatchKindGivesAddress(address->DriverId, QxgmAddressForm::HighBits))
            return "a descriptor address in it is patched by a kind of another form";
        const auto *record = static_cast<const QxgmAllocation *>(
            allocations_[address->AllocationIndex].hDeviceSpecificAllocation);
        if (!record || record->alignment < QXGM_TILE_BYTES || (record->alignment % QXGM_TILE_BYTES))
            return "a texture a descriptor in it names is not placed on a 16 KB boundary";
        ULONGLONG reach;
        if (PCSTR why = VertexTextureReach(words, &reach))
            return why;
        if ((address->AllocationOffset & ~0x3FFFull) + reach > record->size)
            return "a texture a descriptor in it names reaches past its allocation";
        return nullptr;
    }

    // After a register write's patches: unpatched address registers keep
    // their value (which may only say "no surface": for the registers a draw
    // does not check in pairs, an address field of 0), and the reach
    // registers their new value. One look-up per register written.
    // A masked write changes an address register only through a mask bit:
    // one whose pairs at address registers all have a zero mask (the stage
    // constant resets) leaves them as they are.
    bool MasksAnAddressRegister(ULONG at, ULONG reg, ULONG count) const
    {
        if (!WritesAddressRegister(reg, count))
            return false;
        for (ULONG i = 0; i < count; i++)
            if (WritesAddressRegister(reg + i, 1) && DwordAt(command_, at + 2 + 2 * i) != 0)
                return true;
        return false;
    }

    bool TrackRegisters(ULONG at, const QxgmUserPacketForm &form, ULONG header, ULONG n)
    {
        const bool masked = header & 1;
        const ULONG first = (header & 0x7FFC) / 4;
        for (ULONG k = 1; k < n; k += masked ? 2 : 1) {
            const ULONG reg = first + (masked ? (k - 1) / 2 : k - 1);
            const UCHAR rowPlusOne = reg < QXGM_ENGINE_REGISTERS ? QxgmAddressRegisterRows.Row[reg] : 0;
            const UCHAR tracked = reg < QXGM_ENGINE_REGISTERS ? kTrackMap.Index[reg] : 0;
            if (!rowPlusOne && !tracked)
                continue;
            const ULONG address = reg * 4, value = DwordAt(command_, at + k);
            const bool patched = (patched_[k / 32] >> (k % 32)) & 1;
            if (!patched)
                VideoWritten(address, value, masked);
            if (tracked == kTrackVideo)
                continue;
            if (tracked == kTrackVertexInput) {
                if (patched || !VertexInputWriteOk(value, masked ? DwordAt(command_, at + k + 1) : 0xFFFFFFFFu))
                    return Refuse(at, form.Name, "it sets a vertex input of a format the engine does not fetch");
                continue;
            }
            if (tracked == kTrack2D)
                track2d_.Written(address, value, masked ? DwordAt(command_, at + k + 1) : 0xFFFFFFFFu,
                                 patched);
            if (rowPlusOne) {
                const QxgmAddressRegister &row = QxgmAddressRegisters[rowPlusOne - 1];
                if (patched || masked) // a masked write reaching here keeps the register
                    continue;
                if (!Followed(row.Role)) {
                    // A range's end names no memory by itself: its start does.
                    if (row.Role != QxgmAddressRole::RangeEnd && (value & AddressField(row.Form)))
                        return Refuse(at, form.Name,
                                      "it writes an address register an address no patch gave");
                    if (address - kVertexWindow0 < 4 * QXGM_DESCRIPTOR_WINDOWS)
                        windows_[(address - kVertexWindow0) / 4].State = kWindowEmpty;
                    continue;
                }
                if (CheckedAtWrite(row.Role) && (value & AddressField(row.Form)))
                    return Refuse(at, form.Name, "it writes an address register an address no patch gave");
                const ULONG slot = (row.Slot + RowStep(row, reg)) % kSlots;
                Slot &s = slots_[static_cast<ULONG>(row.Role)][slot];
                ULONG offset;
                if ((value & AddressField(row.Form)) && HeldOffset(row.Role, row.Form, value, &offset)) {
                    // Memory of the device's own video region: checked as an allocation.
                    s.State = kPatched;
                    s.Allocation = kHeldRegion;
                    s.Offset = offset;
                } else {
                    s.State = kValue;
                }
                s.Value = value;
                SlotChanged(row.Role, slot);
                continue;
            }
            if (tracked == kTrack2D)
                continue;
            Tracked &r = tracked_[tracked - 1];
            if (masked) {
                const ULONG mask = DwordAt(command_, at + k + 1);
                r.Value = (r.Value & ~mask) | (value & mask);
                r.KnownBits |= mask;
            } else {
                r.Value = value;
                r.KnownBits = 0xFFFFFFFFu;
            }
            if (tracked - 1 == kDepthControl) {
                // The write that sets the expansion form arms the next depth
                // flush; any other write of the register disarms it.
                const ULONG set = value & (masked ? DwordAt(command_, at + k + 1) : 0xFFFFFFFFu);
                expansion_ = set & kExpandDepth ? kArmedDepth : set & kExpandStencil ? kArmedStencil : kDisarmed;
                armedAt_ = at;
            }
        }
        if (patchedAny_) {
            std::memset(patched_, 0, sizeof patched_);
            patchedAny_ = false;
        }
        return true;
    }

    const Slot &SlotOf(QxgmAddressRole role, ULONG slot) const
    {
        return slots_[static_cast<ULONG>(role)][slot];
    }

    // The record of a slot's allocation; the held video region stands as
    // an allocation of its own past the list.
    static constexpr ULONG kHeldRegion = 0xFFFFFFFFu;
    const QxgmAllocation *RecordOf(ULONG allocation) const
    {
        if (allocation == kHeldRegion)
            return &held_;
        if (allocation & kPeerCopy)
            return nullptr; // no allocation of its own: SizeOf measures it
        return static_cast<const QxgmAllocation *>(allocations_[allocation].hDeviceSpecificAllocation);
    }

    // An unpatched address register's value as an offset in the held
    // video region: only for the rows a draw checks by their reach (never
    // a program, whose words the engine runs from a kernel copy), and only
    // for the forms whose value holds the address itself.
    bool HeldOffset(QxgmAddressRole role, QxgmAddressForm form, ULONG value, ULONG *offset) const
    {
        using Role = QxgmAddressRole;
        if (!held_.size)
            return false;
        switch (role) {
        case Role::StreamBase:
        case Role::StreamLast:
        case Role::IndexBase:
        case Role::IndexLast:
        case Role::ConstantPage:
        case Role::Target:
        case Role::Depth:
        case Role::Texture:
        case Role::Descriptor:
            break;
        default:
            return false;
        }
        ULONGLONG gpu;
        switch (form) {
        case QxgmAddressForm::Plain:
            gpu = value;
            break;
        case QxgmAddressForm::Aligned64:
        case QxgmAddressForm::LowBitsKept:
            gpu = value & AddressField(form);
            break;
        case QxgmAddressForm::Shift14:
        case QxgmAddressForm::HighBits:
            gpu = ULONGLONG(value & 0x3FFFF) << 14;
            break;
        case QxgmAddressForm::Shift5:
            gpu = ULONGLONG(value & 0x07FFFFFF) << 5;
            break;
        default:
            return false;
        }
        if (gpu < heldGpu_ || gpu - heldGpu_ >= held_.size)
            return false;
        *offset = static_cast<ULONG>(gpu - heldGpu_);
        return true;
    }

    ULONGLONG SizeOf(const Slot &s) const
    {
        if (s.Allocation != kHeldRegion && (s.Allocation & kPeerCopy))
            return PeerCopyBytes(static_cast<const QxgmAllocation *>(
                allocations_[s.Allocation & ~kPeerCopy].hDeviceSpecificAllocation));
        const QxgmAllocation *record = RecordOf(s.Allocation);
        return record ? record->size : 0;
    }

    // A base and last-byte pair: no surface, or a range inside one allocation.
    bool RangeOk(const Slot &base, const Slot &last) const
    {
        if (base.State == kValue && base.Value == 0)
            return true;
        if (base.State == kValue && last.State == kValue && last.Value < base.Value)
            return true;
        return base.State == kPatched && last.State == kPatched && base.Allocation == last.Allocation &&
               base.Offset <= last.Offset && last.Offset < SizeOf(last);
    }

    // A single address reaching 'bytes' from it; 'field' masks its address field.
    bool ReachOk(const Slot &s, ULONGLONG bytes, ULONG field) const
    {
        if (s.State == kValue)
            return (s.Value & field) == 0;
        return s.State == kPatched && s.Offset + bytes <= SizeOf(s);
    }

    static void SetBit(ULONG &mask, ULONG bit, bool on)
    {
        mask = on ? mask | 1u << bit : mask & ~(1u << bit);
    }

    // Keeps the summaries a draw reads up to date with one slot: which
    // slots hold an earlier submission's value, and which ranges fall
    // outside their allocations. A draw then checks words, not slots.
    void SlotChanged(QxgmAddressRole role, ULONG slot)
    {
        using Role = QxgmAddressRole;
        const ULONG r = static_cast<ULONG>(role);
        SetBit(unknown_[r], slot, slots_[r][slot].State == kUnknown);
        switch (role) {
        case Role::StreamBase:
        case Role::StreamLast:
            SetBit(streamBad_, slot,
                   !RangeOk(SlotOf(Role::StreamBase, slot), SlotOf(Role::StreamLast, slot)));
            break;
        case Role::IndexBase:
        case Role::IndexLast:
            indexBad_ = !RangeOk(SlotOf(Role::IndexBase, 0), SlotOf(Role::IndexLast, 0));
            break;
        case Role::Code:
            SetBit(codeBad_, slot, !ReachOk(SlotOf(Role::Code, slot), 8, 0xFFFFFFFFu));
            break;
        case Role::ConstantPage:
            SetBit(constantBad_, slot, !ReachOk(SlotOf(Role::ConstantPage, slot), 256, 0xFFFFFFFFu));
            break;
        case Role::StreamOutBase:
        case Role::StreamOutEnd:
            SetBit(streamOutBad_, slot,
                   !StreamOutOk(SlotOf(Role::StreamOutBase, slot), SlotOf(Role::StreamOutEnd, slot)));
            break;
        default:
            break;
        }
    }

    // A stream-output target: none (its first byte 0), or a range from its
    // first byte to the byte after it inside one allocation.
    bool StreamOutOk(const Slot &base, const Slot &end) const
    {
        if (base.State == kValue && base.Value == 0)
            return true;
        return base.State == kPatched && end.State == kPatched && base.Allocation == end.Allocation &&
               base.Offset <= end.Offset && end.Offset <= SizeOf(end);
    }

    ULONG Unknown(QxgmAddressRole role) const { return unknown_[static_cast<ULONG>(role)]; }

    bool Draw(ULONG at, const QxgmUserPacketForm &form)
    {
        using Role = QxgmAddressRole;
        const ULONG header = DwordAt(command_, at);
        const ULONG format = (header >> 2) & 7;
        // The draw family (bit 31) takes its index size from its kind and
        // 23:0 as the byte offset of its first index; every index the engine
        // fetches stays inside [23:3, 23:104], so the index range inside its
        // allocation bounds the offset's reach too. Inline indices are data.
        const bool family = (header >> 31) != 0;
        const ULONG topology = (header >> 22) & 0xF;
        if (family) {
            // The engine knows every topology code but 6.
            if (topology == 6)
                return Refuse(at, form.Name, "its topology is not one the engine draws");
        } else {
            // The engine draws primitive classes up to 6 and reads index
            // formats 3 (none), 5 and 6; it stops on any other.
            if (topology > 6)
                return Refuse(at, form.Name, "its primitive class is not one the engine draws");
            if (format != 3 && format != 5 && format != 6)
                return Refuse(at, form.Name, "its index format is not one the engine reads");
        }
        // The vertex stage's texture operations read the windows: the
        // kernel's table, or none.
        if (programSites_)
            for (const Window &w : windows_) {
                if (w.State == kWindowUnknown)
                    return Refuse(at, form.Name,
                                  "its descriptor windows were set only by an earlier submission");
                if (w.State == kWindowVideo)
                    return Refuse(at, form.Name, "its descriptor windows hold a video unit's surface pages");
            }
        // Without this buffer's own values a range is an earlier submission's:
        // every stream and constant page, the programs, four targets, the
        // depth surface and, for indexed formats, the index buffer.
        if (Unknown(Role::StreamBase) | Unknown(Role::ConstantPage) | (Unknown(Role::Code) & 7) |
            (Unknown(Role::Target) & 0xF) | (Unknown(Role::Depth) & 1) |
            (format == 5 || format == 6 ? Unknown(Role::IndexBase) & 1 : 0))
            return Refuse(at, form.Name, "it reads an address set only by an earlier submission");
        if (streamBad_)
            return Refuse(at, form.Name, "a vertex stream it reads is not inside its allocation");
        if ((format == 5 || format == 6) && indexBad_)
            return Refuse(at, form.Name, "its index range is not inside its allocation");
        // The engine reads 2-byte (format 5) or 4-byte (6) indices and stops
        // when the index size register says otherwise. The user-mode drivers
        // keep the size across buffers: for the first indexed draw before
        // this buffer sets the whole register, the submission writes the
        // size of its format ahead of the buffer (the bits this buffer set
        // with a mask stay as it set them).
        Tracked &indexSize = tracked_[kIndexSize];
        if ((format == 5 || format == 6) && (header & 0xFC000000) == 0x08000000 && outputs_ &&
            !indexSize.Knows(0xFFFFFFFFu)) {
            const ULONG needed = format == 5 ? 2u : 4u;
            outputs_->IndexSize = needed;
            indexSize.Value = (needed & ~indexSize.KnownBits) | (indexSize.Value & indexSize.KnownBits);
            indexSize.KnownBits = 0xFFFFFFFFu;
        }
        if (!family && (format == 5 || format == 6) && indexSize.Knows(0xFFFFFFFFu) &&
            indexSize.Value != (format == 5 ? 2u : 4u))
            return Refuse(at, form.Name, "its index size register disagrees with its index format");
        if (codeBad_ & 7)
            return Refuse(at, form.Name, "a program it runs is not inside its allocation");
        if (constantBad_)
            return Refuse(at, form.Name, "a constant page it reads is not inside its allocation");
        if (Unknown(Role::StreamOutBase) & 0xF)
            return Refuse(at, form.Name,
                          "it writes a stream-output target set only by an earlier submission");
        if (streamOutBad_ & 0xF)
            return Refuse(at, form.Name, "a stream-output target it writes is not inside its allocation");
        const Tracked &extent = tracked_[kExtent];
        const ULONGLONG width = (extent.Value & 0xFFFF) + 1ull, height = (extent.Value >> 16) + 1ull;
        for (ULONG t = 0; t < 4; t++) {
            const Slot &target = SlotOf(Role::Target, t);
            if (target.State == kValue && (target.Value & ~0x3Fu) == 0)
                continue; // no surface
            const Tracked &control = tracked_[kControl0 + t];
            if (target.State == kPatched && control.Knows(1) && !(control.Value & 1))
                continue; // not written
            if (target.State != kPatched || !control.Knows(kControlBits) ||
                !tracked_[kPitch0 + t].Knows(kPitchBits) || !tracked_[kTiling0 + t].Knows(kTilingBits) ||
                !extent.Knows(kExtentBits))
                return Refuse(at, form.Name,
                              "a target it writes has a range set only by an earlier submission");
            const ULONG code = (control.Value >> 1) & 0xFF;
            const ULONGLONG bytes = Bytes3D(code);
            const ULONGLONG size = tracked_[kPitch0 + t].Value & 0x1FFF;
            const ULONG tiling = tracked_[kTiling0 + t].Value;
            // The engine stops on a linear target without rows.
            if ((tiling & (1u << 29)) && size == 0)
                return Refuse(at, form.Name, "a target it writes has no pitch");
            ULONGLONG reach;
            if (!SurfaceReach(!(tiling & (1u << 29)), (tiling >> 15) & 0x7F, (tiling >> 22) & 0x7F, width, height,
                              size, bytes, &reach))
                return Refuse(at, form.Name, "a target it writes reaches past its tiles across");
            if (bytes == 0 || (target.Offset & 0x3F) || !ReachOk(target, reach, ~0x3Fu))
                return Refuse(at, form.Name, "a target it writes reaches past its allocation");
        }
        if (!TextureOk(at, form) || !TextureUnitsOk(at, form))
            return false;
        const Slot &depth = SlotOf(Role::Depth, 0);
        if (!(depth.State == kValue && (depth.Value & 0x3FFFF) == 0)) {
            const Tracked &tiles = tracked_[kDepthTiles];
            if (depth.State != kPatched || !tiles.Knows(kDepthTilesBits) || !extent.Knows(kExtentBits) ||
                !tracked_[kDepthEncoding].Knows(kDepthEncodingBits))
                return Refuse(at, form.Name,
                              "its depth surface has a range set only by an earlier submission");
            // The engine addresses pixel (x, y) of the extent in the tiles of
            // the encoding's element size, so the bottom-right pixel's tile
            // bounds it: a wide extent runs along the row of tiles into the
            // next rows. An encoding the engine does not have draws nothing;
            // the 4-byte tiles, the narrower, bound it then.
            const ULONG encoding = tracked_[kDepthEncoding].Value & 3, across = (tiles.Value >> 1) & 0x7F;
            // A draw in window coordinates tests no depth; any other stops the
            // engine over a depth surface it cannot address.
            const Tracked &mode = tracked_[kDrawMode];
            if (!(mode.Knows(2) && (mode.Value & 2)) && ((encoding != 1 && encoding != 2) || across == 0))
                return Refuse(at, form.Name, "its depth surface has no encoding or no tiles across");
            const Rect pixels = {0, 0, width, height};
            const ULONGLONG reach = TiledReach(encoding == 1 ? 2 : 4, across, pixels);
            // The patch gives the address in 16 KB units.
            if (!PlacedOn(depth, QXGM_TILE_BYTES))
                return Refuse(at, form.Name, "its depth surface is not placed on a 16 KB boundary");
            if ((depth.Offset % QXGM_TILE_BYTES) || !ReachOk(depth, reach, 0x3FFFF))
                return Refuse(at, form.Name, "its depth surface reaches past its allocation");
        }
        // The stencil plane the same way, in the tiles of 1-byte elements:
        // with a stencil enable on, the engine reads and writes pixel (x, y)
        // of the extent in it (enables of an earlier submission count as
        // on).
        const Slot &plane = SlotOf(Role::Stencil, 0);
        if (!(plane.State == kValue && (plane.Value & 0x3FFFF) == 0)) {
            const Tracked &tiles = tracked_[kStencilTiles];
            if (plane.State != kPatched || !tiles.Knows(0x7E) || !extent.Knows(kExtentBits))
                return Refuse(at, form.Name, "its stencil plane has a range set only by an earlier submission");
            const ULONG across = (tiles.Value >> 1) & 0x3F;
            const Tracked &mode = tracked_[kDrawMode];
            if (!(mode.Knows(2) && (mode.Value & 2)) && across == 0)
                return Refuse(at, form.Name, "its stencil plane has no tiles across");
            const Rect pixels = {0, 0, width, height};
            if (!InsideRounded(plane, QXGM_TILE_BYTES, TiledReach(1, across, pixels)))
                return Refuse(at, form.Name, "its stencil plane reaches past its allocation");
        }
        return true;
    }

    // ---- Operations over the clear rectangle -----------------------------
    //
    // The clear draw, the pass operations and the depth expansion write over
    // the rectangle of the clear registers into surfaces the registers name,
    // the compression reset over a byte count: each is refused unless every
    // range it may write lies inside the allocation its address was patched
    // from. A selecting bit this buffer did not set counts as set.
    static constexpr ULONG kExpandDepth = 1u << 19, kExpandStencil = 1u << 18;
    struct Rect {
        ULONGLONG Left, Top, Width, Height;
        bool Empty() const { return Width == 0 || Height == 0; }
    };

    static bool MaySet(const Tracked &r, ULONG bits) { return !r.Knows(bits) || (r.Value & bits); }

    // The clear rectangle, or null when an earlier submission set it.
    const Rect *ClearRect(Rect *rect) const
    {
        const Tracked &origin = tracked_[kClearOrigin], &size = tracked_[kClearSize];
        if (!origin.Knows(0x1FFF1FFF) || !size.Knows(0x1FFF1FFF))
            return nullptr;
        *rect = {origin.Value & 0x1FFF, (origin.Value >> 16) & 0x1FFF, size.Value & 0x1FFF,
                 (size.Value >> 16) & 0x1FFF};
        return rect;
    }

    // Bytes from a tiled surface's base to the end of the last tile the
    // rectangle touches, rows of 'across' tiles (elements past a row run on
    // into the next).
    static ULONGLONG TiledReach(ULONGLONG bytes, ULONGLONG across, const Rect &r)
    {
        ULONGLONG width, rows;
        Tile3D(bytes, &width, &rows);
        const ULONGLONG last = (r.Top + r.Height - 1) / rows * across + (r.Left + r.Width - 1) / width;
        return (last + 1) * QXGM_TILE_BYTES;
    }

    // A surface addressed in 'unit'-byte steps: its allocation must be
    // placed on them, and the range from the rounded offset inside it.
    bool InsideRounded(const Slot &s, ULONGLONG unit, ULONGLONG reach) const
    {
        return s.State == kPatched && PlacedOn(s, unit) && (s.Offset & ~(unit - 1)) + reach <= SizeOf(s);
    }
    bool PlacedOn(const Slot &s, ULONGLONG unit) const
    {
        const QxgmAllocation *record = RecordOf(s.Allocation);
        return record && record->alignment >= unit && record->alignment % unit == 0;
    }

    // Element bytes of the formats the clear draw and the expansion fill.
    static ULONGLONG ClearBytes(ULONG code)
    {
        static constexpr SurfaceFormat kClearFormats[] = {{2, 16}, {10, 8}, {56, 2}, {61, 1}, {65, 1},
                                                          {80, 4}, {81, 4}, {82, 2}, {87, 4}};
        for (const SurfaceFormat &f : kClearFormats)
            if (f.Code == code)
                return f.Bytes;
        return 0;
    }

    // Colour target t over the rectangle: the clear's (its write mask not
    // empty) or the expansion's (target 0 holding a stored clear value).
    bool ColourTargetOk(ULONG at, const QxgmUserPacketForm &form, ULONG t, const Rect *rect, bool expansion)
    {
        const Slot &target = SlotOf(QxgmAddressRole::Target, t);
        if (target.State == kValue && (target.Value & ~0x3Fu) == 0)
            return true;
        const Tracked &control = tracked_[kControl0 + t], &extent = tracked_[kPitch0 + t],
                      &tiling = tracked_[kTiling0 + t];
        if (!MaySet(control, 1) || !MaySet(control, expansion ? 1u << 18 : 0xFu << 10))
            return true;
        if (rect && rect->Empty())
            return true;
        if (!rect || target.State != kPatched || !control.Knows(kControlBits) || !extent.Knows(kPitchBits) ||
            !tiling.Knows(1u << 29))
            return Refuse(at, form.Name, "a target it writes has a range set only by an earlier submission");
        const ULONGLONG bytes = ClearBytes((control.Value >> 1) & 0xFF), field = extent.Value & 0x1FFF;
        if (bytes == 0 || field == 0)
            return true; // the engine writes none of it
        ULONGLONG reach;
        if (!(tiling.Value & (1u << 29))) {
            ULONGLONG width, rows;
            Tile3D(bytes, &width, &rows);
            reach = TiledReach(bytes, (field + width - 1) / width, *rect);
        } else {
            reach = (rect->Top + rect->Height - 1) * field * 64 + (rect->Left + rect->Width) * bytes;
        }
        if ((target.Offset & 0x3F) || !ReachOk(target, reach, ~0x3Fu))
            return Refuse(at, form.Name, "a target it writes reaches past its allocation");
        return true;
    }

    // The depth surface and the stencil plane over the rectangle, as far
    // as 'depth' and 'stencil' may write them.
    bool DepthStencilOk(ULONG at, const QxgmUserPacketForm &form, const Rect *rect, bool depth, bool stencil)
    {
        const Slot &surface = SlotOf(QxgmAddressRole::Depth, 0), &plane = SlotOf(QxgmAddressRole::Stencil, 0);
        depth = depth && !(surface.State == kValue && (surface.Value & 0x3FFFF) == 0);
        stencil = stencil && !(plane.State == kValue && (plane.Value & 0x3FFFF) == 0);
        if (!(depth || stencil) || (rect && rect->Empty()))
            return true;
        const Tracked &tiles = tracked_[kDepthTiles], &encoding = tracked_[kDepthEncoding],
                      &planeTiles = tracked_[kStencilTiles];
        if (depth) {
            if (!rect || surface.State != kPatched || !tiles.Knows(kDepthTilesBits) ||
                !encoding.Knows(kDepthEncodingBits))
                return Refuse(at, form.Name, "its depth surface has a range set only by an earlier submission");
            const ULONG code = encoding.Value & 3, across = (tiles.Value >> 1) & 0x7F;
            if ((code == 1 || code == 2) && across &&
                !InsideRounded(surface, QXGM_TILE_BYTES, TiledReach(code == 1 ? 2 : 4, across, *rect)))
                return Refuse(at, form.Name, "its depth surface reaches past its allocation");
        }
        if (stencil) {
            if (!rect || plane.State != kPatched || !planeTiles.Knows(0x7E))
                return Refuse(at, form.Name, "its stencil plane has a range set only by an earlier submission");
            const ULONG across = (planeTiles.Value >> 1) & 0x3F;
            if (across && !InsideRounded(plane, QXGM_TILE_BYTES, TiledReach(1, across, *rect)))
                return Refuse(at, form.Name, "its stencil plane reaches past its allocation");
        }
        return true;
    }

    // The hierarchical depth buffer: one element per 8 x 8 pixels the
    // rectangle touches, of 4 bytes (mode bit 23) or 16, its width in
    // eighths of a tile's elements.
    bool HierarchicalDepthOk(ULONG at, const QxgmUserPacketForm &form, const Rect *rect)
    {
        const Slot &buffer = SlotOf(QxgmAddressRole::HierarchicalDepth, 0);
        const Tracked &layout = tracked_[kHierarchicalLayout], &mode = tracked_[kDepthMode];
        if ((buffer.State == kValue && (buffer.Value & 0x3FFFF) == 0) || !MaySet(layout, 1) ||
            (rect && rect->Empty()))
            return true;
        if (!rect || buffer.State != kPatched || !layout.Knows(0xFF))
            return Refuse(at, form.Name,
                          "its hierarchical depth buffer has a range set only by an earlier submission");
        const Rect elements = {rect->Left / 8, rect->Top / 8, (rect->Left + rect->Width + 7) / 8 - rect->Left / 8,
                               (rect->Top + rect->Height + 7) / 8 - rect->Top / 8};
        for (ULONGLONG bytes : {4ull, 16ull}) {
            if (mode.Knows(1u << 23) && ((mode.Value >> 23) & 1) != (bytes == 4))
                continue;
            ULONGLONG width, rows;
            Tile3D(bytes, &width, &rows);
            const ULONGLONG across = (((layout.Value >> 1) & 0x7F) + width / 8 - 1) / (width / 8);
            if (across && !InsideRounded(buffer, QXGM_TILE_BYTES, TiledReach(bytes, across, elements)))
                return Refuse(at, form.Name, "its hierarchical depth buffer reaches past its allocation");
        }
        return true;
    }

    bool RangeWrites(ULONG at, const QxgmUserPacketForm &form)
    {
        Rect storage;
        const Rect *rect = ClearRect(&storage);
        const Tracked &mode = tracked_[kDepthMode];
        switch (form.Writes) {
        case QxgmRangeWrite::ClearDraw: {
            const Tracked &source = tracked_[kClearSource];
            if (!MaySet(source, 1u << 13))
                return true; // a pass draw: it writes nothing
            for (ULONG t = 0; t < kColourTargets && MaySet(source, 1u << 15); t++)
                if (!ColourTargetOk(at, form, t, rect, false))
                    return false;
            return DepthStencilOk(at, form, rect, MaySet(mode, kExpandDepth), MaySet(mode, 0x70)) &&
                   (!MaySet(mode, 1u << 21) || HierarchicalDepthOk(at, form, rect));
        }
        case QxgmRangeWrite::PassOperation:
            return !MaySet(tracked_[kPassOperation], 0x10) || ColourTargetOk(at, form, 0, rect, true);
        case QxgmRangeWrite::CompressionReset: {
            const Slot &data = SlotOf(QxgmAddressRole::CompressionData, 0);
            if (data.State == kValue && data.Value == 0)
                return true;
            const Tracked &size = tracked_[kCompressionSize];
            if (data.State != kPatched || !size.Knows(0x3FFFF))
                return Refuse(at, form.Name, "its compression data has a range set only by an earlier submission");
            if (!InsideRounded(data, 32, ULONGLONG(size.Value & 0x3FFFF) << 3))
                return Refuse(at, form.Name, "its compression data reaches past its allocation");
            return true;
        }
        case QxgmRangeWrite::VideoStart:
            return VideoStartOk(at, form);
        case QxgmRangeWrite::DepthFlush: {
            const bool runs = expansion_ == kMaybeArmed || expansion_ == kArmedDepth;
            expansion_ = kDisarmed;
            return !runs || DepthStencilOk(at, form, rect, true, MaySet(mode, kExpandDepth));
        }
        default:
            return true;
        }
    }

    // The bytes a surface of 'width' x 'height' elements reaches from its
    // address: linear rows of 'field' x 64 bytes, or rows of tiles 'field'
    // elements wide from its origin (x0, y0) in the first tile; false when
    // the origin's row leaves the tiles across.
    static bool SurfaceReach(bool tiled, ULONGLONG x0, ULONGLONG y0, ULONGLONG width, ULONGLONG height,
                             ULONGLONG field, ULONGLONG bytes, ULONGLONG *reach)
    {
        if (!tiled) {
            *reach = (height - 1) * field * 64 + width * bytes;
            return true;
        }
        ULONGLONG tileWidth, tileRows;
        Tile3D(bytes, &tileWidth, &tileRows);
        if (x0 + width > field || !tileWidth)
            return false;
        const ULONGLONG across = (field + tileWidth - 1) / tileWidth;
        *reach = (y0 + height + tileRows - 1) / tileRows * across * QXGM_TILE_BYTES;
        return true;
    }

    // The textures of the units a program's texture operations read (unit
    // 0 only while the fixed fetch is off): none (address field 0 or the
    // empty descriptor), a format the engine does not read, or a patched
    // address on a 16 KB boundary whose every level and reached slice lie
    // inside its allocation.
    bool TextureUnitsOk(ULONG at, const QxgmUserPacketForm &form)
    {
        using Role = QxgmAddressRole;
        const Tracked &control = tracked_[kPixelControl];
        for (ULONG a = 0; a < kTextureUnits; a++) {
            const Slot &unit = a == 0 ? SlotOf(Role::Texture, 0) : SlotOf(Role::Descriptor, a);
            if (unit.State == kValue && (unit.Value & 0x3FFFF) == 0)
                continue;
            if (a == 0 && (!control.Knows(1) || (control.Value & 1)))
                continue; // the fixed fetch's texture (TextureOk)
            const Tracked &size = tracked_[a == 0 ? kTextureSize : kUnitSize1 + a - 1];
            const Tracked &pitch = tracked_[a == 0 ? kTexturePlace : kUnitPitch1 + a - 1];
            const Tracked &slices = tracked_[a == 0 ? kTextureExtent : kUnitSlices1 + a - 1];
            if (unit.State == kValue)
                return Refuse(at, form.Name, "a texture it may read has an address no patch gave");
            if (unit.State != kPatched || !size.Knows(0xFFFFFFFFu) || !pitch.Knows(0x1FFF) ||
                !slices.Knows(0x3C1FCFFF))
                return Refuse(at, form.Name, "a texture it may read has a range set only by an earlier submission");
            const ULONG words[4] = {unit.Value, size.Value, slices.Value, pitch.Value};
            ULONGLONG reach;
            if (PCSTR why = UnitTextureReach(words, &reach))
                return Refuse(at, form.Name, why);
            if (reach == 0)
                continue;
            const QxgmAllocation *record = RecordOf(unit.Allocation);
            if (!record || record->alignment < QXGM_TILE_BYTES || (record->alignment % QXGM_TILE_BYTES))
                return Refuse(at, form.Name, "a texture it may read is not placed on a 16 KB boundary");
            if ((unit.Offset & ~0x3FFFull) + reach > SizeOf(unit))
                return Refuse(at, form.Name, "a texture it may read reaches past its allocation");
        }
        return true;
    }

    // The fixed-fetch texture a draw reads: none, the fetch off, or a
    // patched address whose rows (pitch x height from its first element)
    // lie inside its allocation.
    bool TextureOk(ULONG at, const QxgmUserPacketForm &form)
    {
        using Role = QxgmAddressRole;
        const Slot &texture = SlotOf(Role::Texture, 0);
        if (texture.State == kValue && (texture.Value & 0x3FFFF) == 0)
            return true;
        const Tracked &control = tracked_[kPixelControl];
        if (control.Knows(1) && !(control.Value & 1))
            return true;
        const Tracked &size = tracked_[kTextureSize], &extent = tracked_[kTextureExtent],
                      &place = tracked_[kTexturePlace];
        if (texture.State != kPatched || !control.Knows(1) || !size.Knows(0xFE01FFF) ||
            !extent.Knows(0x1FFF1FFF) || !place.Knows(0x7FFF0000))
            return Refuse(at, form.Name,
                          "the texture it reads has a range set only by an earlier submission");
        const ULONGLONG bytes = Bytes3D((texture.Value >> 20) & 0x7F);
        const bool tiled = !(texture.Value >> 31);
        const ULONGLONG width = (extent.Value & 0x1FFF) + 1ull,
                        height = ((extent.Value >> 16) & 0x1FFF) + 1ull;
        const ULONGLONG field = size.Value & 0x1FFF;
        // The first element lies 64-byte units past the 16 KB address the
        // patch gives: the allocation offset rounded down to 16 KB.
        const ULONGLONG first = (texture.Offset & ~0x3FFFull) + ((place.Value >> 16) & 0xFF) * 64ull;
        ULONGLONG reach;
        if (!SurfaceReach(tiled, (size.Value >> 21) & 0x7F, (place.Value >> 24) & 0x7F, width, height, field, bytes,
                          &reach))
            return Refuse(at, form.Name, "the texture it reads reaches past its tiles across");
        // The patch gives the address in 16 KB units: only an allocation
        // placed on a 16 KB boundary keeps the rounding inside it.
        const QxgmAllocation *record = RecordOf(texture.Allocation);
        if (!record || record->alignment < QXGM_TILE_BYTES || (record->alignment % QXGM_TILE_BYTES))
            return Refuse(at, form.Name, "the texture it reads is not placed on a 16 KB boundary");
        if (bytes == 0 || field == 0 || (tiled && (first & 0x3FFF)) || first + reach > SizeOf(texture))
            return Refuse(at, form.Name, "the texture it reads reaches past its allocation");
        return true;
    }

    // ---- The video units ---------------------------------------------------
    //
    // A start word runs each unit it starts over what the unit's registers
    // name: the kernel at its address, the constant pages its control word
    // counts, the surface pages of its pair and the thread records between
    // its range's start and end. Each of those must come from this buffer:
    // the kernel, the pages and the range patched here (the pages and the
    // surface pages with 256 bytes inside their allocation, the range's two
    // ends in one allocation, start before end, end at most its size), the
    // control word written here; a surface page this buffer did not patch
    // holds the submission's empty value, or the start is refused.
    enum VideoGroup : ULONG { kVideoKernel, kVideoPage, kVideoSurface, kVideoThreadStart, kVideoThreadEnd };
    static constexpr ULONG kVideoPagesPerUnit = 16, kVideoSurfacePagesPerPair = 4, kVideoPageBytes = 256,
                           kVideoKernelHeaderBytes = 16;
    static constexpr ULONG kVideoRegisterCount = 4 + 4 * kVideoPagesPerUnit + 2 * kVideoSurfacePagesPerPair + 8;

    // The index of a video register among videoRegisters_ (and its group),
    // or -1.
    // Every video register and control word lies in one of three windows:
    // a write outside them needs no search.
    static bool MayBeVideo(ULONG address)
    {
        return (address - 0x2920u < 0x2B70u - 0x2920u) || (address - 0x3410u < 0x3670u - 0x3410u) ||
               (address - 0x4000u < 0x20u);
    }
    static int VideoRegister(ULONG address, VideoGroup *group)
    {
        if (!MayBeVideo(address))
            return -1;
        static constexpr ULONG kKernels[4] = {0x2948, 0x2A78, 0x3438, 0x3578};
        static constexpr ULONG kPages[4] = {0x2A00, 0x2B30, 0x34D0, 0x3630};
        static constexpr ULONG kSurfaces[2] = {0x29E0, 0x34B0};
        for (ULONG u = 0; u < 4; u++) {
            if (address == kKernels[u]) {
                *group = kVideoKernel;
                return int(u);
            }
            if (address >= kPages[u] && address < kPages[u] + 4 * kVideoPagesPerUnit) {
                *group = kVideoPage;
                return int(4 + u * kVideoPagesPerUnit + (address - kPages[u]) / 4);
            }
        }
        for (ULONG pair = 0; pair < 2; pair++)
            if (address >= kSurfaces[pair] && address < kSurfaces[pair] + 4 * kVideoSurfacePagesPerPair) {
                *group = kVideoSurface;
                return int(4 + 4 * kVideoPagesPerUnit + pair * kVideoSurfacePagesPerPair + (address - kSurfaces[pair]) / 4);
            }
        if (address >= 0x4000 && address < 0x4020) {
            *group = (address & 4) ? kVideoThreadEnd : kVideoThreadStart;
            return int(4 + 4 * kVideoPagesPerUnit + 2 * kVideoSurfacePagesPerPair + (address - 0x4000) / 4);
        }
        return -1;
    }
    static int VideoKernelIndex(ULONG u) { return int(u); }
    static int VideoPageIndex(ULONG u, ULONG p) { return int(4 + u * kVideoPagesPerUnit + p); }
    static int VideoSurfaceIndex(ULONG pair, ULONG p)
    {
        return int(4 + 4 * kVideoPagesPerUnit + pair * kVideoSurfacePagesPerPair + p);
    }
    static int VideoThreadIndex(ULONG u, bool end)
    {
        return int(4 + 4 * kVideoPagesPerUnit + 2 * kVideoSurfacePagesPerPair + 2 * u + (end ? 1 : 0));
    }

    // A patch of a video register: the pages must keep their 256 bytes
    // inside the allocation.
    bool VideoPatched(ULONG at, const QxgmUserPacketForm &form, ULONG address,
                      const D3DDDI_PATCHLOCATIONLIST &location, ULONGLONG size)
    {
        VideoGroup group;
        const int v = VideoRegister(address, &group);
        if (v < 0)
            return true;
        if ((group == kVideoPage || group == kVideoSurface) && location.AllocationOffset + ULONGLONG(kVideoPageBytes) > size)
            return Refuse(at, form.Name, "a video page it sets reaches past its allocation");
        Slot &r = videoRegisters_[v];
        r.State = kPatched;
        r.Allocation = location.AllocationIndex;
        r.Offset = location.AllocationOffset;
        return true;
    }

    // An unpatched write of a video register or control word (a masked
    // write leaves it unknown).
    void VideoWritten(ULONG address, ULONG value, bool masked)
    {
        if (!MayBeVideo(address))
            return;
        for (ULONG u = 0; u < 4; u++)
            if (address == kVideoControls[u]) {
                videoControl_[u].State = masked ? kUnknown : kValue;
                videoControl_[u].Value = value;
                return;
            }
        VideoGroup group;
        const int v = VideoRegister(address, &group);
        if (v < 0)
            return;
        videoRegisters_[v].State = masked ? kUnknown : kValue;
        videoRegisters_[v].Value = value;
    }

    bool VideoStartOk(ULONG at, const QxgmUserPacketForm &form)
    {
        const ULONG header = DwordAt(command_, at);
        const ULONG pair = (header & 0x7C00) == 0x3400 ? 1 : 0;
        for (ULONG i = 0; i < 2; i++) {
            if (!(header & (4u << i)))
                continue;
            const ULONG u = 2 * pair + i;
            const Slot &kernel = videoRegisters_[VideoKernelIndex(u)];
            if (kernel.State != kPatched)
                return Refuse(at, form.Name, "a unit it starts has a kernel address no patch of this buffer gave");
            // The unit reads the kernel's 16-byte header first.
            if (ULONGLONG(kernel.Offset) + kVideoKernelHeaderBytes > SizeOf(kernel))
                return Refuse(at, form.Name, "a unit it starts has a kernel reaching past its allocation");
            const Slot &control = videoControl_[u];
            if (control.State != kValue)
                return Refuse(at, form.Name, "a unit it starts has a control word this buffer did not write");
            const ULONG pages = (control.Value >> 8) & 0x1F;
            if (pages > kVideoPagesPerUnit)
                return Refuse(at, form.Name, "a unit it starts names more constant pages than it has registers");
            for (ULONG p = 0; p < pages; p++)
                if (videoRegisters_[VideoPageIndex(u, p)].State != kPatched)
                    return Refuse(at, form.Name, "a constant page a unit it starts reads is not patched in this buffer");
            const Slot &first = videoRegisters_[VideoThreadIndex(u, false)];
            const Slot &end = videoRegisters_[VideoThreadIndex(u, true)];
            if (first.State != kPatched || end.State != kPatched)
                return Refuse(at, form.Name, "a unit it starts has a thread range no patch of this buffer gave");
            if (first.Allocation != end.Allocation || first.Offset > end.Offset || end.Offset > SizeOf(end))
                return Refuse(at, form.Name, "a unit it starts has a thread range outside one allocation");
        }
        for (ULONG p = 0; p < kVideoSurfacePagesPerPair; p++) {
            const Slot &page = videoRegisters_[VideoSurfaceIndex(pair, p)];
            const bool empty = page.State == kValue ? page.Value == 0 : page.State == kUnknown && videoCleared_;
            if (page.State != kPatched && !empty)
                return Refuse(at, form.Name, "a surface page its units may read is not patched in this buffer");
        }
        if (outputs_)
            outputs_->VideoStart = TRUE;
        return true;
    }

    // The first data dword of inline data may carry an address (a video
    // job's reference slot): patched by a plain or high-bits address kind,
    // from inside its allocation.
    bool InlineAddressPatch(ULONG at, const QxgmUserPacketForm &form, const D3DDDI_PATCHLOCATIONLIST &location)
    {
        if (!QxgmPatchKindIsPlainAddress(location.DriverId) &&
            !QxgmPatchKindGivesAddress(location.DriverId, QxgmAddressForm::HighBits))
            return Refuse(at, form.Name, "its data is patched by a kind that is no address");
        const auto *record = static_cast<const QxgmAllocation *>(
            allocations_[location.AllocationIndex].hDeviceSpecificAllocation);
        if (!record || location.AllocationOffset >= record->size)
            return Refuse(at, form.Name, "the address in its data lies outside its allocation");
        return true;
    }

    // Takes the locations inside a plain register write of unfollowed
    // registers [begin, end): they may rewrite any value dword, which the
    // engine only loads into a register. False (and none taken) when one
    // lies off a dword or on the header: the whole check refuses it.
    bool PlainValuePatches(ULONG begin, ULONG end, ULONG *nextOffset)
    {
        const ULONG first = next_;
        for (ULONG offset = *nextOffset; offset < end; offset = NextOffset()) {
            if ((offset & 3) || offset == begin) {
                next_ = first;
                return false;
            }
            next_++;
        }
        *nextOffset = NextOffset();
        return true;
    }

    // The byte offset of the next executed location, or ~0 when none is left.
    ULONG NextOffset()
    {
        const D3DDDI_PATCHLOCATIONLIST *next = next_ < count_ ? Next() : nullptr;
        return next ? next->PatchOffset : ~0u;
    }

    // The next executed location in offset order, or null.
    const D3DDDI_PATCHLOCATIONLIST *Next()
    {
        if (order_)
            return next_ < count_ ? &locations_[order_[next_]] : nullptr;
        for (; next_ < count_; next_++)
            if (QxgmLocationExecuted(locations_[next_], dwords_ * 4))
                return &locations_[next_];
        return nullptr;
    }

    const QxgmAdapter *adapter_;
    const QxgmUserPacketForm *registerWrite_ = nullptr; // the plain register write's form
    UCHAR *command_;
    ULONG dwords_;
    const D3DDDI_PATCHLOCATIONLIST *locations_;
    const ULONG *order_;
    ULONG count_; // entries of order_, or of the whole list
    const DXGK_ALLOCATIONLIST *allocations_;
    BOOLEAN frameRecord_;
    // The writable list, and the program bind of the packet being checked.
    D3DDDI_PATCHLOCATIONLIST *programSites_;
    QxgmCheckOutputs *outputs_;
    ULONG heldGpu_ = 0;
    QxgmAllocation held_ = {}; // the held video region as an allocation (size 0: none)
    D3DDDI_PATCHLOCATIONLIST *programSite_ = nullptr;
    ULONG programStage_ = 0;
    // The vertex stage's descriptor windows as this buffer bound them, and
    // the patch location of each descriptor address in the current inline
    // data (null: none; kPatchedTwice: more than one).
    Window windows_[QXGM_DESCRIPTOR_WINDOWS];
    const D3DDDI_PATCHLOCATIONLIST *descriptorAddress_[kInlineDescriptors] = {};
    bool descriptorWordPatched_ = false;
    ULONG next_ = 0;
    Slot slots_[kRoles][kSlots];
    // By role, the slots still unknown; the streams, programs and constant
    // pages, and the index range, outside their allocations.
    ULONG unknown_[kRoles] = {};
    ULONG streamBad_ = 0, codeBad_ = 0, constantBad_ = 0, streamOutBad_ = 0;
    bool indexBad_ = false;
    Tracked tracked_[kTracked];
    // Whether the next depth flush runs a depth expansion: unknown until
    // this buffer writes the depth-stencil control word.
    enum : UCHAR { kMaybeArmed, kDisarmed, kArmedDepth, kArmedStencil } expansion_ = kMaybeArmed;
    ULONG armedAt_ = 0;
    QxgmSurface2DTrack track2d_;
    // The dwords of the current register write that a patch supplied (a
    // register write has at most 1 + 256 x 2 dwords).
    ULONG patched_[17] = {};
    bool patchedAny_ = false;
    // The video units' address registers and control words as this buffer
    // set them; whether the submission's empty values stand before it.
    Slot videoRegisters_[kVideoRegisterCount];
    Slot videoControl_[4];
    bool videoCleared_ = false;
};

} // namespace

ULONG QxgmSurface2DElementBytes(ULONG surfaceWord)
{
    const ULONG format = (surfaceWord >> 16) & 0xFF;
    for (const SurfaceFormat &f : kSurfaceFormats)
        if (f.Code == format)
            return f.Bytes;
    return 0;
}

ULONGLONG QxgmSurface2DReach(ULONG surfaceWord, ULONG position, ULONG size, PCSTR *why)
{
    PCSTR refusal = nullptr;
    const ULONG bytes = QxgmSurface2DElementBytes(surfaceWord);
    const ULONG pitch = surfaceWord & 0xFFFF;
    const bool tiled = surfaceWord & kSurfaceTiled;
    const ULONGLONG x = position & 0x1FFF, y = (position >> 13) & 0x1FFF;
    const ULONGLONG columns = size & 0x1FFF, rows = (size >> 13) & 0x1FFF;
    if (bytes == 0)
        refusal = "its surface has a format the 2D engine does not have";
    else if (pitch == 0)
        refusal = "its surface has no pitch";
    else if (tiled && pitch % kTileRowBytes)
        refusal = "its tiled surface has a pitch of no whole tiles";
    else if (tiled && (x + columns) * bytes > pitch)
        refusal = "its columns pass the pitch of its tiled surface";
    if (why)
        *why = refusal;
    if (refusal || columns == 0 || rows == 0)
        return 0;
    const ULONGLONG right = x + columns - 1, bottom = y + rows - 1;
    if (tiled) {
        // The tile of the bottom right element, whose bytes lie anywhere in it.
        const ULONGLONG tile = bottom / kTileRows * (pitch / kTileRowBytes) + right * bytes / kTileRowBytes;
        return (tile + 1) * QXGM_TILE_BYTES;
    }
    return bottom * pitch + (right + 1) * bytes;
}

NTSTATUS QxgmCheckCommandBuffer(const QxgmAdapter *adapter, UCHAR *command, ULONG length,
                                const D3DDDI_PATCHLOCATIONLIST *locations, ULONG locationCount,
                                const DXGK_ALLOCATIONLIST *allocations, BOOLEAN frameRecord)
{
    const ULONG executedBytes = length / 4 * 4;
    QxgmPatchListOrder order;
    for (ULONG i = 0; i < locationCount; i++)
        QxgmNoteLocation(order, locations[i], executedBytes);
    return QxgmCheckCommandBuffer(adapter, command, length, locations, locationCount, allocations, order,
                                  frameRecord);
}

NTSTATUS QxgmCheckCommandBuffer(const QxgmAdapter *adapter, UCHAR *command, ULONG length,
                                const D3DDDI_PATCHLOCATIONLIST *locations, ULONG locationCount,
                                const DXGK_ALLOCATIONLIST *allocations, const QxgmPatchListOrder &order,
                                BOOLEAN frameRecord, QxgmCheckOutputs *outputs)
{
    if (order.Sorted)
        return Walk(adapter, command, length, locations, order.Executed ? locationCount : 0, nullptr,
                    allocations, frameRecord, outputs)
            .Run();

    // User mode gave the list out of order: sort an index of it once.
    const ULONG executedBytes = length / 4 * 4;
    auto *index = static_cast<ULONG *>(QxgmAllocatePool(0, order.Executed * sizeof(ULONG), QXGM_POOL_TAG));
    if (!index)
        return STATUS_NO_MEMORY;
    ULONG k = 0;
    for (ULONG i = 0; i < locationCount && k < order.Executed; i++)
        if (QxgmLocationExecuted(locations[i], executedBytes))
            index[k++] = i;
    std::sort(index, index + k,
              [locations](ULONG a, ULONG b) { return locations[a].PatchOffset < locations[b].PatchOffset; });
    const NTSTATUS status =
        Walk(adapter, command, length, locations, k, index, allocations, frameRecord, outputs).Run();
    QxgmFreePool(index);
    return status;
}
