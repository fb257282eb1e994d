#pragma once
// The resource record of the common layer: one block per texture, surface,
// buffer or internal surface, made of a fixed part, the sub-resource and
// slice arrays, the allocation records and the side records, all carved
// from one block whose size resGetRecordSize computes.
//
// Plain data only: the freestanding format library (which the kernel driver
// links) reads the flag words of this record, so nothing here calls out.
// Pointers are 4 bytes in the product's build; the sizes below hold there.
#include <cstddef>
#include <cstdint>

struct CilResource;

// ---- Flag words ----------------------------------------------------------------

// usage
enum : uint32_t {
    kResUsageRenderTarget = 0x1,
    kResUsageDepth = 0x2,
    kResUsageStencil = 0x4, // with kResUsageDepth: separate stencil plane; alone: the plane itself
    kResUsageTexture = 0x8,
    kResUsageAuxBuffer = 0x10, // buffer with the fixed auxiliary allocation
    kResUsageVertexBuffer = 0x20,
    kResUsageIndexBuffer = 0x40,
    kResUsageOtherBuffer = 0x80,
    kResUsagePrimary = 0x100,
    kResUsageDecodeTarget = 0x200,
    kResUsageDecodeBuffer = 0x400,
    kResUsageVideoProcessTarget = 0x800,
    kResUsageOverlay = 0x1000,
    kResUsageCapture = 0x2000,
    kResUsageIndependent = 0x4000, // one allocation per sub-resource
    kResUsageVideo = 0x20000,
    // One allocation record per sub-resource.
    kResUsagePerSubresourceAlloc = kResUsageIndependent | kResUsageOverlay | kResUsageDecodeTarget,
    // Every sub-resource is a copy of the first, in an allocation of its own.
    kResUsageSeparateSurfaces = kResUsageIndependent | kResUsageOverlay,
    kResUsageBuffers = kResUsageVertexBuffer | kResUsageIndexBuffer | kResUsageOtherBuffer,
    kResUsageTargets = kResUsageRenderTarget | kResUsageDepth | kResUsageStencil,
};

// hints
enum : uint32_t {
    kResHintDynamic = 0x4,
    kResHintKeepLinear = 0x8,
    kResHintCpuOptimised = 0x10,
    kResHintSharedSurface = 0x20,
    kResHintMirrored = 0x200,
};

// layout
enum : uint32_t {
    kResLayoutAutoMips = 0x1,
    kResLayoutMultisample = 0x2,
    kResLayoutLinear = 0x4,
    kResLayoutTiled = 0x8,
    kResLayoutOpened = 0x10,
    kResLayoutSystemMemory = 0x20,
    kResLayoutBlockCompressed = 0x40,
    kResLayoutPacked = 0x80, // 2x1 packed pairs
    kResLayoutVideoFormat = 0x100,
    kResLayout96Bit = 0x200,
    kResLayoutSrgb = 0x400,
    kResLayoutHiz = 0x800,
    kResLayoutMsaaCompanion = 0x1000,
    kResLayoutNoPackBelowMin = 0x2000,
    kResLayoutPackedLastLevel = 0x4000,
    kResLayoutSnorm = 0x10000,
    kResLayoutUnorm = 0x20000,
    kResLayoutDepthStencil64 = 0x40000,
    kResLayoutExpandStencil = 0x80000,
    kResLayoutDepthKindShift = 19,
    kResLayoutDepthKindMask = 0x780000,
    kResLayoutCompressionShift = 24,
    kResLayoutCompressionMask = 0x3000000,
    kResLayoutStagingShift = 26,
    kResLayoutStagingMask = 0xC000000,
    kResLayoutClearColor = 0x10000000,
    kResLayoutRgba8 = 0x20000000,
    kResLayoutXChannel = 0x40000000,
    kResLayoutConvertedVideo = 0x80000000,
};

// state
enum : uint32_t {
    kResStateRefreshClear = 0x1,
    kResStateCreated = 0x4,
    kResStateLockSecond = 0x8,
    kResStateRefreshed = 0x10,
    kResStateDirectMap = 0x20,
    kResStateNotLockable = 0x40,
    kResStateShared = 0x80,
    kResStateVertexAndIndex = 0x100,
    kResStateStagingRead = 0x200,
    kResStateStaging = 0x800,
    kResStateBorrowedAllocation = 0x1000,
    kResStateTransposedTile16 = 0x2000, // 16-bit tiled levels use the 64 x 128 tile
    kResStateBlockUnits = 0x8000,
    kResStateColorTags = 0x40000,
    kResStateCpuCopies = 0x100000,
    kResStateFrontEndTexture = 0x200000,
    kResStateFrontEndTexture2 = 0x400000,
    kResStateKeepsMsaaCompanion = 0x800000,
    kResStateMultisampleDropped = 0x1000000,
    kResStateMultisampleForced = 0x2000000,
    kResStateMsaaCompanionApart = 0x8000000,
    kResStateCompressed = 0x20000000,
    kResStateOwnDescription = 0x40000000,
};

// Resource kinds.
enum : uint32_t {
    kResKindBuffer = 1,
    kResKind1D = 2,
    kResKind2D = 3,
    kResKindVolume = 4,
    kResKindCube = 5,
};

// Sub-resource stateWord.
enum : uint32_t {
    kSubStateSmall = 0x1, // below one 16-KB tile; tiled: shares the tail tile
    kSubStateFastClear = 0x2,
    kSubStateCompressible = 0x4 | 0x8 | 0x20,
    kSubStateNotCompressible = 0x40,
    kSubStateEdgePadding = 0x80,
    kSubStateInitialClear = 0x100,
    kSubStateAllocShift = 9, // bits 9-20: allocation record holding the sub-resource
    kSubStateAllocMask = 0xFFFu << 9,
    kSubStateCompressionShift = 22,
    kSubStateCompressionMask = 3u << 22,
};

// CilAllocRecord recFlags.
enum : uint16_t {
    kAllocRecSegment2 = 0x1,
    kAllocRecBufferSegment2 = 0x2,
    kAllocRecKeepMapping = 0x4,
    kAllocRecMapped = 0x8,
    kAllocRecReadOnly = 0x10,
    kAllocRecInitialClear = 0x20,
    kAllocRecDiscard = 0x40,
};

// The layout word: the last word of the first allocation's private data. It
// says what the resource was created with, so an opener can carve the same
// record: the number of main allocations, then one bit per side allocation
// in the order they were created.
enum : uint32_t {
    kLayoutWordMainMask = 0x1F,
    kLayoutWordColorCompanion = 0x20,
    kLayoutWordCompression = 0x40,
    kLayoutWordCompanionTags = 0x80,
    kLayoutWordColorTags = 0x100,
    kLayoutWordHiz = 0x200,
    kLayoutWordDepthCompanion = 0x400,
    kLayoutWordDepthTags = 0x800,
    kLayoutWordStencil = 0x1000,
    kLayoutWordStencilCompanion = 0x2000,
    kLayoutWordStencilTags = 0x4000,
    kLayoutWordTextureTags = 0x8000,
    kLayoutWordAux = 0x10000,
    kLayoutWordSideMask = 0x1FFE0,
    kLayoutWordDefined = kLayoutWordMainMask | kLayoutWordSideMask,
};

// ---- Records -------------------------------------------------------------------

// One opened allocation as the runtime hands it over.
struct CilOpenAllocation {
    uint32_t handle;
    const void *privateData;
    uint32_t privateDataSize;
};

// What a caller fills before sizing a record.
struct CilResourceDesc {
    uint32_t usage, hints, layout, state, extra;
    uint32_t kind;
    uint32_t subresourceCount;
    uint32_t depth;
    uint32_t openCount; // allocations of an opened shared resource; 0 or 1 otherwise
    const CilOpenAllocation *openInfo;
};

// Arguments of resource creation. The caller zero-fills them.
struct CilCreateArgs {
    CilResource *record; // header filled
    // Bytes of the block that holds the record (what resGetRecordSize
    // answered): carving never writes past it.
    uint32_t recordBlockSize;
    void *source;
    uint32_t reserved;
    uint32_t openCount;
    const CilOpenAllocation *openInfo;
    uint32_t stagingKind;
    uint32_t argFlags;
    uint32_t deviceSlots;
};

// One slice of a sub-resource.
struct CilSliceEntry {
    uint32_t index;
    uint32_t tileX, tileY; // position inside a shared tail tile, in elements
    uint32_t log2Width, log2Height;
    uint32_t offset; // bytes into its allocation
    uint8_t *cpuAddress;
    uint32_t reserved;
    uint8_t clearValue[16];
    uint8_t clearFlags;
    uint8_t clearMode;
    uint8_t spare[2];
};

struct CilSubresource {
    uint32_t width, height; // elements, or 4x4 blocks with kResStateBlockUnits
    uint32_t depth;
    uint32_t level;
    uint32_t rowBytes;
    uint32_t pitch;
    uint32_t slicePitch;
    uint32_t tilesAcross;
    uint32_t paddedWidth, paddedHeight;
    uint32_t sliceUnits;
    CilSliceEntry *slices;
    uint32_t stateWord; // kSubState*
    uint32_t copyWords[2];
    uint32_t stagingLocks;
    uint32_t viewWords[2];
};

struct CilDeviceEntry {
    uint8_t slot; // 255: none
    uint8_t spare[3];
    uint32_t serial; // -2: free
};

struct CilAllocRecord {
    uint32_t gpuAddress;
    uint32_t reserved1;
    uint32_t size;
    uint32_t alignment;
    uint32_t segmentsRead, segmentsWrite;
    uint32_t allocFlags;
    uint32_t reserved7;
    uint32_t handle; // 0 when not created
    uint32_t allocKind;
    CilResource *owner;
    uint32_t subresource;
    uint8_t *lockAddress;
    uint16_t recFlags; // kAllocRec*
    uint8_t spare[4];
    uint8_t lockDepth;
    uint8_t spare2;
    CilDeviceEntry *deviceEntries;
    uint32_t deviceEntryCount;
    uint32_t reserved17;
};

// {offset, size} of one sub-resource's part of a side allocation.
struct CilRange {
    uint32_t offset, size;
};

// Tag, compression and auxiliary allocations: an allocation record with one
// range per sub-resource behind it.
struct CilSideAllocRecord {
    CilAllocRecord record;
    CilRange *ranges;
    uint32_t spare;
};

struct CilColorSide {
    CilSideAllocRecord *tagRecord;
    CilResource *msaaCompanion;
    CilSideAllocRecord *compressRecord; // the companion's compression data
    uint32_t tagMode;                   // 1 with four samples, else 7
    uint32_t tagSize;                   // 0 drops the tags
    uint32_t tagDoubled;
};

struct CilDepthSide {
    CilResource *hizCompanion;
    CilResource *stencilCompanion;
    CilSideAllocRecord *tagRecord;
    CilResource *msaaCompanion;
    uint32_t tagMode;
    uint32_t tagSize;
};

struct CilTagSide {
    CilSideAllocRecord *tagRecord;
    uint32_t tagSize;
    CilSideAllocRecord record;
};

struct CilAuxSide {
    CilAllocRecord *record;
    uint8_t workSpace[716];
    CilAllocRecord allocation; // the fixed 8,128-byte auxiliary allocation
};

// The fixed part: the 34-word header the creator fills (and companions and
// shared openers copy), then the body carving and layout fill.
struct CilResource {
    // Header.
    void *runtimeHandle;
    uint32_t placement; // 1 system, 2 local video, 4 non-local video, 6 any video memory
    uint32_t kind;
    uint32_t width, height, depth;
    uint32_t header6;
    uint32_t mipCount;
    uint32_t arraySize;
    uint32_t subresourceCount;
    uint32_t miscFlags;
    uint32_t sampleCount, sampleQuality;
    uint32_t header13;
    uint32_t vidPnSourceId, logicalWidth, logicalHeight, logicalFormat;
    uint32_t refreshNumerator, refreshDenominator;
    uint32_t header20;
    uint32_t rotation;
    uint32_t header22[2];
    uint32_t deviceSlots;
    uint32_t frontEndHeader[2];
    uint32_t header27;
    uint32_t usage, hints, layout, state, extra;
    uint32_t format;

    // Body.
    CilSubresource *subresources;
    uint32_t bitsPerElement; // untiled block-compressed: bits per 4x4 block
    uint32_t boundMask;
    uint32_t bindingWords[13];
    uint32_t bindRefCount;
    CilAllocRecord *allocRecords;
    uint32_t allocRecordCount;
    uint32_t allocationCount;
    CilColorSide *colorSide;
    CilDepthSide *depthSide;
    CilTagSide *tagSide;
    CilAuxSide *auxSide;
    uint8_t *videoBlock;
    uint32_t recordSize;
    void *spareBlock;
    CilResource *stagingCopy;
    CilResource *companionSource; // in a compressed companion: its texture
    uint32_t sysCopyFlag;
    void *sysCopy;
    uint32_t lockCount;
    uint32_t textureCompressTime; // the companion's last refresh, in the front end's time unit
    void *textureCompressCopy;
    // Multi-GPU copy tracking: the GPUs whose copy is stale (16 bits), set
    // while the resource waits in the device's multi-GPU slot pool, and its
    // slot there.
    uint32_t staleGpuMask;
    uint32_t multiGpuQueued;
    int32_t multiGpuSlot;
    uint32_t textureCompressDirty;
    uint8_t *gpuBlock;
    uint8_t *gpuArray;
    uint32_t frontEndBody[13];
};

// The binding words (bindingWords): which of the front end's slots hold the
// resource. bindRefCount counts the binding references taken on it.
enum : uint32_t {
    kResBindPixelTextures = 0,  // bit s: pixel sampler s
    kResBindVertexTextures = 1, // bit s: vertex sampler s
    kResBindColorTargets = 2,   // bit t: colour target t
    kResBindDepth = 3,          // 1 while bound as the depth surface
    kResBindIndices = 4,        // 1 while bound as the index buffer
    kResBindStreams = 5,        // bit s: vertex stream s
};

inline constexpr uint32_t kResHeaderBytes = 136;
inline constexpr uint32_t kResFixedBytes = 348;
inline constexpr uint32_t kResVideoBlockBytes = 236; // per sub-resource
inline constexpr uint32_t kResGpuStateBytes = 64;    // per sub-resource
inline constexpr uint32_t kResAuxAllocationBytes = 8128;
inline constexpr uint32_t kTileBytes = 16384;

static_assert(offsetof(CilResource, format) + 4 == kResHeaderBytes, "the header is 34 words");
#if defined(__i386__)
static_assert(sizeof(CilResource) == kResFixedBytes, "fixed part of the record");
static_assert(offsetof(CilResource, subresources) == 136 && offsetof(CilResource, gpuArray) == 292);
static_assert(sizeof(CilSubresource) == 72, "sub-resource record is 18 words");
static_assert(sizeof(CilSliceEntry) == 52, "slice entry");
static_assert(sizeof(CilAllocRecord) == 72, "allocation record is 18 words");
static_assert(offsetof(CilAllocRecord, recFlags) == 52 && offsetof(CilAllocRecord, lockDepth) == 58);
static_assert(sizeof(CilSideAllocRecord) == 80, "side allocation record");
static_assert(sizeof(CilColorSide) == 24 && sizeof(CilDepthSide) == 24, "six-word side records");
static_assert(sizeof(CilTagSide) == 88, "tag side");
static_assert(sizeof(CilAuxSide) == 792, "auxiliary side");
static_assert(sizeof(CilResourceDesc) == 40, "description is ten words");
static_assert(sizeof(CilCreateArgs) == 36, "creation arguments are nine words");
static_assert(sizeof(CilOpenAllocation) == 12, "opened allocation entry");
#endif

// Staging kind of a layout word (0 none, 1 read-back, 2 upload).
inline uint32_t resStagingKind(uint32_t layout)
{
    return (layout & kResLayoutStagingMask) >> kResLayoutStagingShift;
}
