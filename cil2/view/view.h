#pragma once
// Views: a range of a resource for one use (render target, depth/stencil
// target or shader resource) with its pre-built hardware descriptor behind a
// short header. The target kinds carry the register list the draw-time code
// copies into the command stream when the view is bound; the shader-resource
// kind carries the four-word texture descriptor. The descriptor table writes
// those four words per binding with their allocation references.
//
// Headers come from the front end: every builder checks the header against
// the resource before it writes, and a refused header leaves the descriptor
// area untouched. A builder writes only inside its kind's length.
#include <cstddef>
#include <cstdint>

#include "ntdef.h"
#include "resource/record.h"

struct __CilDevice;

enum : uint32_t {
    kCilViewRenderTarget = 1,
    kCilViewDepthStencil = 2,
    kCilViewShaderResource = 3,
};

// Words of a view by kind.
inline constexpr uint32_t kCilRenderTargetViewWords = 87;
inline constexpr uint32_t kCilDepthStencilViewWords = 90;
inline constexpr uint32_t kCilShaderResourceViewWords = 26;
inline constexpr uint32_t kCilViewHeaderWords = 14;

// View flags (word 13).
enum : uint32_t {
    kCilViewFlagMultisample = 0x1,
    kCilViewFlagFormatClass = 0x2,
    kCilViewFlagNormShift = 2,
    kCilViewFlagBitsShift = 4,
    kCilViewFlagDepthRead = 0x1000,
    kCilViewFlagShaderSrgb = 0x2000,
    kCilViewFlagReadsCompanion = 0x4000,
};

// The header words 0-13, then the descriptor. Front ends allocate the
// length of the kind they build (a shader-resource view may be 26 words).
struct CilView {
    uint32_t kind;             // kCilView*
    CilResource *resource;     //
    uint32_t dimension;        // kResKind*
    uint32_t firstSubresource; // level m of array slice n is m + n x mip count
    uint32_t firstSlice;       // slice entry (depth slice of a volume)
    uint32_t levels;
    uint32_t slices; // array slices, or depth slices of a volume
    uint32_t word7; // Direct3D 10: the resource dimension its last reader declared
    uint32_t elementCount; // buffer views
    // Compressed texture companions: in a texture's view, the view of its
    // companion (null when none); in a companion's view, the view it
    // replaces, and isCompanionView = 1.
    CilView *companionView;
    CilView *replacedView;
    uint32_t isCompanionView;
    uint32_t format;
    uint32_t flags; // kCilViewFlag*
    uint32_t descriptor[kCilDepthStencilViewWords - kCilViewHeaderWords];

    uint32_t &Word(uint32_t n) { return reinterpret_cast<uint32_t *>(this)[n]; }
    const uint32_t &Word(uint32_t n) const { return reinterpret_cast<const uint32_t *>(this)[n]; }
};
#if defined(__i386__)
static_assert(offsetof(CilView, companionView) == 9 * 4 && offsetof(CilView, format) == 12 * 4 && offsetof(CilView, descriptor) == 14 * 4);
static_assert(sizeof(CilView) == kCilDepthStencilViewWords * 4, "the longest view is 90 words");
#endif
static_assert(kCilRenderTargetViewWords <= kCilDepthStencilViewWords &&
              kCilShaderResourceViewWords <= kCilRenderTargetViewWords);

// Descriptor words the draw-time code reads.
enum : uint32_t {
    kCilRtvAddress = 21,
    kCilRtvPitch = 23,
    kCilRtvFormat = 25,
    kCilRtvLayout = 28,
    kCilRtvSliceUnits = 30,
    kCilRtvCompanionAddress = 32,
    kCilRtvCompanionLayout = 34,
    kCilRtvCompanionUnits = 36,
    kCilRtvListLength = 17, // 63 words from word 20
    kCilRtvListStart = 20,
    kCilDsvListLength = 16, // 73 words from word 17
    kCilDsvListStart = 17,
    kCilSrvLength = 21, // 4
    kCilSrvDescriptor = 22,
};

// A builder's request: the client code, a second word (0xB with the Direct3D
// 10 client selects the first sample tables) and the view.
struct CilViewRequest {
    uint32_t clientCode;
    uint32_t secondWord;
    CilView *view;
};

// Each clears its kind's descriptor area and fills it from the header words
// 0-6 and 12: S_OK, or E_INVALIDARG for a header that does not fit its
// resource (kind, sub-resource, levels, slices or buffer elements out of
// range), with nothing written.
HRESULT resInitRenderTargetView(__CilDevice *device, const CilViewRequest *request);
HRESULT resInitDepthStencilView(__CilDevice *device, const CilViewRequest *request);
HRESULT resInitShaderResourceView(__CilDevice *device, const CilViewRequest *request);

// Layout bits of a slice entry: log2Width in bits 0-2, log2Height 3-5,
// tileX 6-12, tileY 13-19.
uint32_t resSliceLayoutBits(const CilSliceEntry &entry);
// The depth encoding of a depth resource's depth-format kind (2 -> 1, 4 or
// 5 -> 2, else 0); 0 for null.
uint32_t resDepthEncoding(const CilResource *depth);

// Sample code of a resource (0 without a multisample companion) and the
// sample pattern word A and pair B of a code.
uint32_t resSampleCode(const CilResource *resource);
uint32_t resSamplePatternA(uint32_t code, bool firstTables);
void resSamplePatternB(uint32_t code, bool firstTables, uint32_t pair[2]);

// A table of shader-resource bindings: `byteSize` / 16 entries from `views`
// (null for an empty entry), referenced with reference kind `kind` at driver
// slots firstSlot + entry. `reservedDwords` is what the caller reserved at
// the output pointer.
struct CilDescriptorTable {
    uint32_t kind;
    uint32_t firstSlot;
    uint32_t byteSize;
    const CilView *const *views;
    uint32_t reservedDwords;
};

// The allocation a bound shader-resource view is read from: its resource's,
// its multisample companion's when the view reads that, its staging copy's
// while the resource is marked for it (then *stagingCopy is set, and the
// descriptor's bit 18 is cleared by its writers).
const CilAllocRecord *cilViewReadRecord(const CilView *view, bool *stagingCopy);

// Writes four descriptor words per entry with its allocation reference (or a
// bare patch for an empty entry) and advances *output. E_INVALIDARG, with
// nothing written, for a size that is no multiple of 16, more words than the
// reservation, slots beyond the kind's driver-ID range or an entry that is no
// shader-resource view; the reference's status when it cannot be added.
HRESULT cilWriteDescriptorTable(const CilDescriptorTable *table, uint32_t **output, __CilDevice *device,
                                uint32_t *commandBase);
