#pragma once
// 3D-engine blits of the common layer: the device's state buffer with the
// built-in blit programs, the command block of one blit draw, the blit
// driver that copies, scales, converts, keys and rotates between
// sub-resources (with staging detours for what the engine cannot sample or
// render), mip generation with the box-filter check, and the draw-time
// fix-ups (edge padding, depth-texture resolves, the internal one-pixel
// blit).
//
// Input policy: boxes a caller other than the copy entry passes must lie
// inside their sub-resources (E_INVALIDARG otherwise, nothing emitted);
// every failure after the descriptor exists frees the temporaries.
#include <cstdint>

#include "copy/copy.h"
#include "device/device.h"

struct CilView;

// ---- State buffer -------------------------------------------------------------

inline constexpr uint32_t kCilStateBufferBytes = 8192;
// Program offsets in the state buffer.
enum : uint32_t {
    kBltProgramNull = 256,
    kBltProgramCopy = 512,
    kBltProgramColorKey = 768,
    kBltProgramFormatPair = 1536,
    kBltProgramDepth = 1792,
    kBltProgramNoDecompress = 2048,
    kBltProgramUniform = 2304,
    kBltProgramCopyC14 = 2816,
    kBltC14Constants = 3072,
};
// Bytes of the state constants at offset 0 (the draw's vertex data).
inline constexpr uint32_t kBltStateRangeBytes = 84;

// cilCreateStateBuffer is declared with the device (device/device.h).
HRESULT cilFillStateBuffer(__CilDevice *device);
// Frees the state buffer (with the device); cilReleaseBlitSurfaces also
// the internal surface.
void cilReleaseStateBuffer(__CilDevice *device);
void cilReleaseBlitSurfaces(__CilDevice *device);
void cilEmitStateBufferRange(CilAllocRecord *record, __CilDevice *device, uint32_t **cursor);
// The built-in program at a state-buffer offset as uploaded (bytes), or
// null for an offset without one.
const uint32_t *cilBltProgramWords(uint32_t offset, uint32_t chip14, uint32_t *bytes);

// ---- One blit draw ------------------------------------------------------------

// Descriptor flags beyond those of the template's builder.
enum : uint32_t {
    kBltMipLevel = 0x4000,
    kBltGpuTarget = 0x10000,
    kBltPeerTarget = 0x200000,
    kBltDepthStaging = 0x800000,
    kBltHizCopy = 0x8000000,
    kBltUniformValue = 0x4000000,
    kBltClearedTarget = 0x2000000,
};

// Writes one blit draw of the descriptor (a CilBltArgs whose working words
// are filled). With a cursor the block goes there, the cursor moves on and
// nothing is committed. 0; 0x80004005 without command space.
HRESULT cilEmit3DBlt(__CilDevice *device, CilBltArgs *descriptor, uint32_t **cursor);
// The chip-14 completion of a block.
void cilEmitBltC14State(CilBltArgs *descriptor, uint32_t *block, __CilDevice *device);
// The state-buffer program a descriptor's draw runs.
uint32_t cilBltProgramOffset(const __CilDevice *device, const CilBltArgs *descriptor);

// ---- Blit driver --------------------------------------------------------------

// One textured rectangle per destination slice; the caller's record is not
// changed. 0; 0x8007000E without the descriptor (nothing emitted);
// 0x80004005 for a destination format the engine cannot render; the first
// failing step's code.
HRESULT cilBlt(__CilDevice *device, const CilBltArgs *args);
// cilBlt for internal callers: the boxes are checked against their
// sub-resources first (E_INVALIDARG, nothing emitted).
HRESULT cilBltChecked(__CilDevice *device, const CilBltArgs *args);

// ---- Mips and the box-filter check ----------------------------------------------

struct CilMipRequest {
    CilView *view;
    uint32_t filter; // 1 point, 2 linear, 3 anisotropic
};
HRESULT resGenerateMips(__CilDevice *device, const CilMipRequest *request);
HRESULT resGenerateMipsByPass(__CilDevice *device, const CilMipRequest *request);
HRESULT resGenerateMipsByBlt(__CilDevice *device, const CilMipRequest *request);

// The box-filter tolerance record of a format.
struct CilBoxFilterRecord {
    uint32_t format;
    uint8_t tolerance[4]; // R, G, B, A (256 as 0: no check of that channel)
    uint8_t shift[4];
    uint8_t width[4];
    uint16_t alphaTolerance; // the A tolerance in full (256 allowed)
};
const CilBoxFilterRecord *fmtBoxFilterRecord(uint32_t format);

// The front end's TexBlt record as the whole-copy test reads it.
struct CilTexBltRecord {
    CilResource *source;
    CilResource *destination;
    int32_t dstX, dstY;
    int32_t srcRect[4]; // left, top, right, bottom
};
uint32_t resIsWholeTextureCopy(const CilTexBltRecord *record);
uint32_t resUpdateBoxFilterState(CilResource *source, CilResource *destination, __CilDevice *device);
uint32_t resIsBoxFilteredChain(__CilDevice *device, CilResource *texture);
HRESULT resSampleLevelGrid(__CilDevice *device, uint32_t (*grid)[4], CilResource *texture, uint32_t level,
                           uint32_t n, uint32_t averaged, const CilBoxFilterRecord *record);

// Box-filter state bits of a texture's state word.
enum : uint32_t {
    kResStateBoxFiltered = 0x200000,
    kResStateBoxFilterCheck = 0x400000,
};

// ---- Draw-time fix-ups ---------------------------------------------------------

HRESULT resPadEdges(__CilDevice *device, const CilView *view);
struct CilTinyBltRequest {
    uint32_t kind; // 0: two values, 1: a mode
    uint32_t value1, value2;
};
void resInternalTinyBlt(const CilTinyBltRequest *request, __CilDevice *device);

// Depth textures rendered with multisampling: 0x20000 until resolved for
// sampling, 0x10000 once resolved into the staging copy.
enum : uint32_t {
    kResStateDepthResolved = 0x10000,
    kResStateDepthUnresolved = 0x20000,
};
// The texture slots of one stage a draw samples: its 128 views, the slots
// bound at the stage, and the two slot masks the front end keeps for the
// stage's shaders (a slot is looked at when bound and in either).
struct CilDepthTextureSlots {
    CilView *const *views;
    uint32_t stageMask[4];
    uint32_t shaderMasks[2][4];
};
// Before a draw: programs the texture unit's multisample mode for the
// depth textures that share the most common one, and resolves every other
// such texture into its staging copy. S_OK, E_INVALIDARG, or the failure of
// the command space, a staging copy or a blit.
HRESULT resResolveDepthTextures(__CilDevice *device, const CilDepthTextureSlots *stage, uint32_t mode);
// The padded size of an extent (0: no padding).
uint32_t resPaddedExtent(uint32_t extent);
