#pragma once
// The video overlay: the driver object behind the overlay DDI and the
// MMIO-flip presentation, driving the chip's two overlay engines (engine 1
// on the overlay's display source, engine 2 on the other one when the
// desktop is cloned) with register packets in the command stream.
//
// This header holds the record, the display block the kernel driver fills,
// and the computations every update and flip shares: the placement of each
// engine on its display (rotation, clipping), the colour key and its
// widening, the register packet of an engine and the colour controls. Every
// register field is masked to its width, so that a negative or oversized
// value never spills into its neighbours.
#include <cstddef>
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "resource/record.h"

struct __CilDevice;
struct VideoProcessDevice;

// The 116-byte display block the kernel driver fills at every kernel-overlay
// creation (and in video escape 3's area).
struct OverlayPlacement {
    uint32_t unused0;
    int32_t originX, originY; // the display's desktop origin
    int32_t offsetX, offsetY; // added to the overlay position
    int32_t width, height;    // the display's size
    uint32_t unused7;
};
struct OverlayDisplayBlock {
    uint32_t display[2][3]; // per engine: width, height, bits per pixel
    OverlayPlacement placement[2];
    uint8_t unused88[8];
    uint8_t latch, clone;
    uint8_t unused98[2];
    uint32_t rotation; // 2, 3 or 4 for a rotated display
    uint32_t savedControl[2]; // overlay registers 0x64 and 0x77
    uint8_t delayFlag;
    uint8_t unused113[3];
};
static_assert(sizeof(OverlayDisplayBlock) == 116);

// Engine states.
enum : uint32_t {
    kOverlayEngineOff = 0,
    kOverlayEngineOn = 1,
    kOverlayEngineBlanked = 2, // on, but the MMIO flip owns the display
};

// The geometry words: source x and y of engine 1, then of engine 2;
// position x and y of engine 1, then of engine 2; width and height of
// engine 1, then of engine 2.
enum : uint32_t {
    kOverlaySource = 0,
    kOverlayPosition = 4,
    kOverlaySize = 8,
};

struct VideoOverlay {
    uint32_t wrapMode;
    uint32_t flipOwned;
    RECT convRect;
    D3DDDI_OVERLAYINFO lastInfo;
    uint32_t directShow;
    uint32_t directKey;
    uint32_t delayed;
    uint32_t wrapFlipCount;
    uint32_t convCount;
    __CilDevice *cilDevice;
    uint32_t kernelOverlay[2];
    OverlayDisplayBlock kernelBlock;
    uint32_t engineState[2];
    VideoProcessDevice *converter;
    D3DDDI_OVERLAYINFO info;
    uint32_t flipFlags;
    uint32_t needsRebuild;
    uint32_t scaled;
    uint32_t oddFix;
    CilResource *shown[2];
    int32_t geometry[12];
    uint32_t addressOffset[2];
    CilResource *convSurface[3];
    uint32_t shownIndex[2];
    uint32_t colorCache;
    uint32_t convFormat;
    uint32_t rotation;

    // Creation: the kernel overlays, the engines in use, the first update;
    // a failure destroys what was made. S_OK with hOverlay set.
    static HRESULT Create(VideoOverlay *v, __CilDevice *device, D3DDDIARG_CREATEOVERLAY *args);
    // Programs the engines in use for the description (resource replaced by
    // its CilResource); an empty source or destination E_INVALIDARG, no
    // command space E_FAIL, a geometry or conversion failure S_OK with
    // nothing programmed.
    static HRESULT Update(VideoOverlay *v, const D3DDDI_OVERLAYINFO *info);
    // Moves the engines' start to the flipped sub-resource.
    static HRESULT Flip(VideoOverlay *v, const D3DDDIARG_FLIPOVERLAY *args);
    // Destroys every kernel overlay made; the record is the caller's.
    static HRESULT Destroy(VideoOverlay *v);
};
static_assert(sizeof(VideoOverlay) == 416 || sizeof(void *) != 4, "the record is 416 bytes");
static_assert(sizeof(VideoOverlay) <= 580, "the hardware device's overlay block");

// The MMIO-flip presenter's state (the device's MMIO-flip state record):
// the presenter's overlay (flip-owned: it shows on the display the MMIO
// flip owns), the surface it showed last, the stopped flag and the frame
// counters of its pacing. While a present runs, a tear-down asked for by the
// kernel driver's answers waits until the present returns. The last surface
// is compared by its size and kind only, never read again.
struct MmioFlipPresenter {
    VideoOverlay *overlay;
    CilResource *last;
    uint32_t stopped;
    uint32_t counters[4]; // A, B, C, D
    uint32_t presenting;
    uint32_t teardownPending;
    // What the last surface was (kept apart: it may be destroyed since).
    uint32_t lastWidth, lastHeight, lastYuv;
};
static_assert(offsetof(MmioFlipPresenter, counters) == 3 * sizeof(void *) || sizeof(void *) != 4,
              "the overlay clears words 3-6");

// Flags of an overlay description.
enum : uint32_t {
    kOverlayDestKey = 0x1,
    kOverlayDestKeyRange = 0x2,
    kOverlaySourceKey = 0x4,
    kOverlaySourceKeyRange = 0x8,
};

// The overlay format code of register 0x64 from the common layer's format
// code of the scanned surface: 68 -> 9, 80 and 81 -> 7 (32-bit RGB),
// 82 -> 5, 83 and 84 -> 3, 118 -> 4, any other -> 1.
uint32_t OverlayFormatCode(uint32_t formatCode);

// The colour key of a description, widened to 24-bit RGB.
struct OverlayKey {
    uint32_t low, high;
    uint32_t keyA, keyB;
    uint32_t mode; // 0 none, 2 destination, 7 source
};
// 'sourceFormat' is the scanned source's format code, 'displayBits' the
// bits per pixel of the display, 'profile' the application profile (four
// of them never key).
OverlayKey SelectOverlayKey(const D3DDDI_OVERLAYINFO &info, uint32_t sourceFormat, uint32_t displayBits,
                            uint32_t profile);

// What decides whether a source needs a conversion before the engines can
// scan it: the enhancement and tonal options, the OS and the profile.
struct OverlayEnvironment {
    uint32_t tintoraMode, tintoraColor, tonal;
    uint32_t osVersion, profile;
};
bool OverlayEnhancementActive(const OverlayEnvironment &e, uint32_t convFormat);
bool OverlayTonalActive(const OverlayEnvironment &e);

// The geometry of an update (rotation, scaling, the conversion decision,
// the odd-key fix and each engine's placement), into V's words. 'converted'
// tells that the engine in state 1 scans the first conversion surface
// instead of the source (the conversion surfaces are made by the caller).
// Returns whether the source needs a conversion.
bool ComputeOverlayGeometry(VideoOverlay *v, const CilResource *source, const OverlayEnvironment &e,
                            const uint32_t *sourceState);
void PlaceOverlayEngines(VideoOverlay *v, bool converted);

// The byte offset of the scanned start inside a tiled surface (tiles of
// 16 KB): ((y >> 6) x P + (x >> 6 for 32-bit RGB, else x >> 7)) << 14, with
// P the tiles across a row.
uint32_t OverlayAddressOffset(uint32_t x, uint32_t y, uint32_t tilesAcross, bool rgb32);

// One engine's register packet: eight writes of two dwords, engine 1's
// header flags 5, engine 2's 9. 'start' is the unpatched start-address
// dword (the allocation's address is patched in by the kernel).
struct OverlayPacketInput {
    uint32_t engine; // 0 or 1
    OverlayKey key;
    uint32_t format; // the overlay format code
    uint32_t start;
    int32_t x, y, width, height; // placement on the display
    int32_t sourceX, sourceY;    // the scanned start's position in the surface
    uint32_t pitch;              // bytes
    bool linear;                 // the surface's layout carries the linear flag
};
inline constexpr uint32_t kOverlayPacketDwords = 16, kOverlayStartDword = 7;
// Writes the packet into 'out' and keeps the shared halves of registers
// 0x64 and 0x77 in 'savedControl'.
void BuildOverlayPacket(const OverlayPacketInput &in, uint32_t savedControl[2], uint32_t out[kOverlayPacketDwords]);

// The colour controls of a colour word (hue, saturation, brightness and
// contrast bytes from low to high; 0x80808080 neutral), and their three
// register writes per engine (six dwords).
struct OverlayColorCoefficients {
    int32_t yGain, vToR, uToR, vToG, uToG, vToB, uToB, offset;
};
OverlayColorCoefficients OverlayColorControls(uint32_t colorWord);
void BuildOverlayColorWrites(const OverlayColorCoefficients &c, uint32_t engine, uint32_t out[6]);

// ---- Flips and conversions --------------------------------------------------------

// The immediate flip of one engine after the batch start: engine 1
// {0x61740001, start, 0}, engine 2 {0x616F0001, start, 0x61780001, 0}; the
// latched forms (flags 5 and 9) when 'latched'. Returns the dwords written
// (3 or 4); the start-address dword is at index 1.
uint32_t BuildOverlayFlipWords(uint32_t engine, bool latched, uint32_t start, uint32_t out[4]);

// The wrap render target before index h of a ring of 'count': h - 1, the
// last one for h = 0; 0 for an empty ring.
uint32_t OverlayWrapPrevious(uint32_t h, uint32_t count);

// The conversion's nonlinear scaling into the third conversion surface
// (width w) of a source m x n shown on a placement t x u: mode 0 narrows
// the destination and clears the side bars, mode 1 crops lines at the top
// and bottom of the source, mode 4 adds the horizontal-stretch blit flag
// 0x20. A zero divisor, another mode or a crop that would empty the source
// keep the linear scaling.
struct OverlayNonlinear {
    RECT src, dst;
    RECT clear[2];
    uint32_t clears;
    uint32_t blitFlags;
};
OverlayNonlinear OverlayNonlinearScaling(uint32_t mode, int32_t t, int32_t u, int32_t m, int32_t n, int32_t w,
                                         const RECT &src, const RECT &dst);

// What each engine in use scans for the update or flip of 'source' at
// 'index', the colour controls first; 'conversionNeeded' from the geometry.
HRESULT ConvertOverlaySource(VideoOverlay *v, CilResource *source, uint32_t index, bool conversionNeeded);

// The colour of the margin an engine narrower than 32 columns is widened
// with, in the layout of the conversion surface's format.
uint32_t OverlayMarginColour(const D3DDDI_OVERLAYINFO &info, uint32_t sourceFormat, uint32_t surfaceFormat,
                             uint32_t displayBits);
