#pragma once
// The common-layer device record, the process-wide chip record and the
// per-chip surface-limit block, with the two pure routines that fill their
// chip words: the chip code of a PCI device ID and the surface limits of a
// chip.
//
// One __CilDevice exists per runtime device. The front end supplies its
// memory; the fields are grouped by the area that owns them, in the order of
// their role. Areas not built yet keep their words here as opaque pointers or
// plain words under the names those areas use, so the record's shape does not
// change when they come.
#include <cstddef>
#include <cstdint>
#include "options/reg_options.h"
#include "profile/profile_db.h"
#include "wire/umd_adapter_info.h"

#include "cm/cm.h"
#include "resource/record.h"

struct __CilGpuPool;  // GPU block pool
struct __CilSlotPool; // slot pool
struct CilResource;   // resource record
struct CilAllocRecord;
struct CilDeviceEntry;

// Chip codes. Code 2 has no chip record: such a device is refused.
enum : uint32_t {
    kCilChip13 = 13,
    kCilChip14 = 14,
    kCilChip16 = 16,
    kCilChipNone = 2,
};

// Number of chip records in the process-wide chip block, and the GPUs one
// device can drive (one context per linked GPU).
inline constexpr uint32_t kCilChipCount = 3;
inline constexpr uint32_t kCilMaxGpus = 2;

// Bytes of the adapter information's PCI identity block kept in the chip
// record (the device ID is the 16-bit word at byte 4, the revision the byte
// at byte 10).
inline constexpr uint32_t kCilIdentityBytes = 84;

// One triple of the chip record's constants block.
struct __CilChipConstant {
    const uint32_t *pair; // the shared constant word pair {1, 1}
    float x, y;           // -0.5f, -0.5f
};

// The chip record: process-wide, one per chip code, shared by every device on
// that chip.
struct __CilChip {
    uint32_t chipCode;    // 13, 16 or 14
    uint32_t attachState; // 2 after every attach
    // 0x100 (code 13), 0x10000 (code 16) or 0x1000000 (code 14) shifted left
    // by the adapter revision (mod 32). Capability tests mask this word: for
    // instance 0x300 holds for code 13 revisions 0 and 1.
    uint32_t revisionBit;
    // Feature flags; 0x2: the fog state reaches the pixel stage in its key.
    uint32_t featureFlags;
    uint32_t memorySize; // adapter memory in bytes
    // The kernel driver's answers to the chip-state escapes.
    uint32_t memoryBusWidth; // bits
    uint32_t memoryClock;
    uint32_t linkWidth; // PCI Express lanes
    uint32_t engineClock;
    uint8_t identity[kCilIdentityBytes]; // first bytes of the adapter information
    __CilChipConstant constants[4];
    uint16_t chipValue[2]; // (812, 2280), simulator (832, 2168); code 14 (844, 2196)
};

// Where the chip record finds its words in the adapter information.
static_assert(offsetof(QxgmIdentityBlock, DeviceId) == 4 && offsetof(QxgmIdentityBlock, RevisionId) == 10);
static_assert(offsetof(QxgmUmdAdapterInfo, VideoMemorySize) == 108);
static_assert(kCilIdentityBytes <= sizeof(QxgmIdentityBlock));
#if defined(__i386__)
static_assert(sizeof(__CilChipConstant) == 12, "constant triple is three words");
#endif

// The per-chip surface-limit block: 28 words, process-wide, one per chip code,
// refilled at every attach. The resource layout reads its alignment, tile and
// size limits by index.
enum : uint32_t {
    kCilLimitWordCount = 28,
    kCilLimitKept = 22,       // left as it was by every fill
    kCilLimitFlags = 23,      // bit 0: XRGB packing capability
    kCilLimitCode14Zero = 24, // 16, or 0 on code 14
    kCilLimitChipValue = 26,  // two chip values follow the fixed words
};

struct __CilChipSurfaceLimits {
    uint32_t words[kCilLimitWordCount];
};
static_assert(sizeof(__CilChipSurfaceLimits) == 112, "per-chip surface-limit block is 112 bytes");

// The chip-simulator capability keys the device keeps (after the chip type).
inline constexpr uint32_t kCilModelCapCount = 48;
// Words of the pre-built register defaults (two of them on code 14 only).
inline constexpr uint32_t kCilRegDefaultCount = 36;
// Entries of the 3D-engine register header table.
inline constexpr uint32_t kCilRegisterHeaderCount = 40;
// Engine indices of the fence state.
inline constexpr uint32_t kCilEngineCount = 12;

// Engine fence state: what each engine was last told to signal and what some
// engine was last told to wait for, and the engines whose command is still to
// be written.
struct __CilEngineFences {
    uint32_t pendingFenceMask;
    uint32_t pendingWaitMask;
    uint32_t fenceValues[kCilEngineCount];
    uint32_t waitValues[kCilEngineCount];
};

struct __CilDevice {
    // Front end. The Direct3D 9 front end passes its interface version and
    // the operating-system version word (0x600, 0x601) as the first two
    // front-end words.
    uint32_t clientCode; // kCilClient*
    uint32_t interfaceVersion;
    uint32_t osVersion;
    uint32_t frontEndWord;
    __CmDevice *cm; // may be null: no runtime callbacks

    // Application profile: the device's own copy, freed with the device.
    __CilAppProfile *profile;

    // Chip: shared, process-wide.
    __CilChip *chip;
    __CilChipConstant *chipConstants;
    __CilChipSurfaceLimits *chipLimits;

    // Registry options, in the order the option reader fills them.
    CilRegOptions options;

    // Device pools: the per-device GPU block pool of queries and fences and a
    // copy of the process-wide shared pool pointer.
    __CilGpuPool *gpuPool;
    __CilGpuPool *sharedPool;

    uint32_t usesSharedPool; // counted as a user of the shared pool

    __CilEngineFences fences;
    // Per GPU: two current fence values, their submitted copies, and the
    // submission counter.
    uint32_t gpuFences[kCilMaxGpus][4];
    uint32_t gpuSubmissions[kCilMaxGpus];

    // Pre-built register words: the register defaults and the 3D-engine
    // register header table with its value words.
    uint32_t regDefaults[kCilRegDefaultCount];
    uint32_t regDefaultCount;
    uint32_t registerHeaders[kCilRegisterHeaderCount];
    uint32_t registerHeaderCount;
    uint8_t drawState[256];
    uint8_t drawStateTail[60];
    int32_t drawIndexWords[4];
    uint32_t drawValueWords[3];
    uint8_t drawValueBytes[2];
    // Draw-path state words: two groups of four, one more.
    uint32_t drawPathWords[2][4];
    uint32_t drawPathWord;
    // Chip-specific state defaults (code 14).
    uint32_t chipStateWords[2];
    uint8_t chipStateBytes[2];

    // The binding table of bound resources per binding slot the batch start
    // walks, and the mask of released bindings.
    void **bindingTable;
    void *bindingEntries[64];
    uint64_t releasedBindings;

    // Kernel answers: the user address of the kernel driver's 584-byte shared
    // buffer and of each GPU's 4 KB shared page.
    void *kmdSharedBuffer;
    void *gpuSharedPage[kCilMaxGpus];

    // Chip-simulator capabilities: the chip type value and, per key, the
    // simulator's live value or a shared default.
    uint32_t simulatorMode;
    uint32_t modelChipType;
    const void *modelCaps[kCilModelCapCount];
    uint32_t forceCpuClearViews; // first byte of "@FORCECPUCLEARVIEWS"
    // A simulator's skip-CPU-copy word (the adapter information's word at
    // byte 148, which the kernel driver leaves 0): CPU copies report
    // success without copying.
    uint32_t modelSkipCpuCopy;

    uint32_t syncPending; // 1 at creation: the first batch synchronises fully
    uint32_t gpuCount;    // 1 for a single adapter

    // Multi-GPU bookkeeping (only with more than one GPU): the slot pool and
    // its element count word, the bytes of per-GPU state a resource keeps per
    // sub-resource and GPU.
    __CilSlotPool *multiGpuPool;
    uint32_t multiGpuElementCount;
    uint32_t gpuBlockSize;

    // The internal surface object and the 8 KB state allocation record.
    CilResource *internalSurface;
    CilAllocRecord stateBuffer; // handle 0 until the state buffer exists
    // 3D blits: the pre-formatted draw block, set while a blit draw is
    // written, the 64-bit draw counter, the last chip-14 fast-clear mode a
    // blit wrote, and what frees the blit state with the device.
    uint32_t bltTemplate[366];
    uint32_t blitInProgress;
    uint64_t drawCounter;
    uint32_t lastBltClearMode;
    void (*releaseBlitState)(__CilDevice *device);
    // Texture compression: the built-in image of the compression programs
    // and their tables, the compression draw's pre-formatted block, the
    // state word its constants carry (0: none) and what frees both with
    // the device. The block is the private heap's (406 words).
    CilAllocRecord compressImage; // handle 0 until the image exists
    uint32_t *compressTemplate;
    uint32_t compressStateWord;
    void (*releaseCompressState)(__CilDevice *device);
    // The video composite's constant allocation (eight 256-byte constant
    // slots, then its vertices, constants and programs) and what frees it.
    CilAllocRecord videoConstants; // handle 0 until the first pass
    uint32_t *videoStateBlock;     // the composite's engine block (private heap), null until built
    void (*releaseVideoState)(__CilDevice *device);

    uint32_t serial; // process-wide creation counter value

    // Switch of the fast-clear tags of plain textures; nothing turns it on.
    uint32_t textureTagSwitch;

    // Words the Direct3D 9 front end writes: the kernel-shared output record
    // (class 1 code 26's answer, 0 without one), the chain-info word, the
    // multi-GPU mode, class 1 code 23's answer and the runtime's command
    // buffer size in dwords (0 until the first batch header).
    uint32_t kernelSharedRecord;
    uint32_t chainInfo;
    uint32_t multiGpuMode;
    uint32_t escape23Reply;
    uint32_t commandBufferDwords;

    // Draw-time words the Direct3D 9 validation reads and writes.
    // The dword written at the start of every vertex-fetch step.
    uint32_t drawLeadWord;
    // Synchronisation a draw asks for (bit 0 full, bit 1 light), the
    // command dword of the full form and the two serials they advance.
    uint32_t drawSyncRequest;
    uint32_t drawSyncWord;
    uint32_t drawSyncSerial[2];
    uint32_t samplerFlushWord; // chip 14: written when pixel samplers changed
    uint32_t stateLost;        // set when every state group was marked again
    // Stage constant registers to reset at the end of the next validation
    // (bit 0 vertex, 1 geometry, 2 pixel), and the fog-override flags: bits
    // 0-1 the override is wanted, bit 2 the stage-enable block is in force,
    // bit 3 it stays, bit 4 the block's first form was written.
    uint32_t constResetPending;
    uint32_t fogOverrideFlags;
    // Descriptor slots of the vertex and pixel stages whose views changed
    // outside the setters (views refreshed, resources renamed).
    uint32_t vertexDescriptorRefresh;
    uint32_t pixelDescriptorRefresh;
    // Render targets: the slots to prepare before the next draw, the depth
    // surface's request, the multisampled targets and their copy at the end
    // of the last preparation.
    uint32_t prepareTargetMask;
    uint32_t prepareDepth;
    uint32_t multisampledTargets;
    uint32_t lastMultisampledTargets;
    uint32_t pixelOutputFlag; // bit 0 of the bound pixel program's output flags (chips 0x300)
    // The render-target marker the front end sets while it emits render-
    // target state (0 until it does): the direct GPU copy paths are refused
    // while it is set.
    uint32_t renderTargetMarker;
    // Vertex streams whose buffers were rewritten outside the setters.
    uint32_t streamRefreshMask;
    // The Direct3D 9 output state its emission handlers keep for the layer:
    // the bound colour targets and the view of each that has a companion
    // allocation, the depth flags (bits 1 and 2 while a depth surface is
    // bound), the sRGB synchronisation command dword, the fog-table-pending
    // bit, the state byte (bits 0-1 fog unit on, bit 2 the depth-control
    // record's bit) and the emitted depth-control record's flags
    // (override x 2 + flag A) before the last update.
    uint32_t boundTargetMask;
    void *targetViews[4];
    uint32_t depthFlags;
    uint32_t srgbSyncWord;
    uint32_t fogTablePending;
    uint32_t fogStateBits;   // bits 0-1: the fog unit is on
    uint32_t depthStateByte; // bit 1: the depth-control record asks for it
    uint64_t depthControlFlags;

    // Internal passes: the serial advanced each time a pass is left or a 3D
    // blit is written (a client draws its whole state again after either) and, on
    // chip code 14, the last depth-test selector written (bit 31 set once
    // one was).
    uint64_t passSerial;
    uint32_t lastDepthSelector;

    // Surface slots: which slots hold an allocation and which of those the
    // engine writes, the usable slot count of the chip, the spin word that
    // guards them with the slot table (bindingEntries, one allocation record
    // per slot) and the allocations' per-device tables, and the state words
    // the full synchronisation block writes between its fences.
    uint64_t slotUseMask;
    uint64_t slotWriteMask;
    uint32_t slotCount; // 48 on chip code 13, 32 on 14, 47 on 16
    volatile uint32_t slotSpin;
    uint32_t syncSavedWords[6];
    // Headers of the cache registers a binding refresh writes after a
    // vertex buffer's and a texture's address (the front end sets them; 0
    // writes none).
    uint32_t refreshVertexHeader;
    uint32_t refreshTextureHeader;
    // Video processing: the live video process devices and the wrap ring's
    // surfaces (the front end's resources).
    uint32_t videoProcessDevices;
    uint32_t videoPlaybackGranted; // the kernel driver's last playback grant
    void *wrapRing[16];
    // The video-engine kernels read from the kernel file (null until loaded).
    struct VideoKernelTable *videoKernelTable;
    // Video state words: MMIO flip available, nonlinear scaling (both from
    // the kernel driver's MMIO-flip status) and the MMIO-flip presentation
    // state record (null without one).
    uint32_t mmioFlipEnabled;
    uint32_t nonlinearScaling;
    void *mmioFlipState;
    void *presentOverlay; // the overlay of the video presentation path (null without one)

    // Uploads: the fast-clear switches of target slots 0 and 1 (the clear
    // code writes them; 0 until then), the batch-sync bits of the inline
    // uploads (bit 0 DMA and inline data, bit 1 the 2D paths; cleared with
    // each new batch by their users), and the upload ring's allocation
    // record and CPU address while the device is attached to it.
    uint32_t fastClearActive[2];
    // Set by the front end: resources that may be linear are laid out
    // linear.
    uint32_t linearLayoutForced;
    // The front end's multisample render-target entries: each points at a
    // record whose second word is the resource, bit i of the valid byte
    // says entry i is in use. Destroying a resource clears its entries.
    void *msaaTargetEntries[8];
    uint8_t msaaTargetValid;
    // Fast clears: the current mode (chip code 14 settles slices with it)
    // and the words the expansion passes write back, as the front end keeps
    // them (0 until it does): the three-word register write appended per
    // slice, the two window words, the depth passes' state words and the
    // value of the register a depth pass restores.
    uint32_t fastClearMode;
    struct {
        uint32_t sliceWrite[3];
        uint32_t window[2];
        uint32_t depthState[4];
        uint32_t restoreValue;
    } passSaved;
    uint32_t uploadBatchSync;
    CilAllocRecord *uploadRingRecord;
    uint8_t *uploadRingCpu;
    uint32_t uploadRingGeneration; // the ring these words are of; 0 when not attached

    // Queries: the report-id and sequence counters, the device's fence
    // block of the query pool and the memory-write command word.
    uint32_t reportIdCounter;
    uint32_t querySequence;
    int32_t queryFenceChunk, queryFenceBlock;
    uint32_t memoryWriteWord;
    // Draw time stamps: the frame and draw counters, the current record and
    // the list of the frame's records (a slot pool, made on first use).
    uint32_t timeStampFrame;
    uint32_t timeStampDraw;
    uint32_t timeStampRecord[9];
    __CilSlotPool *timeStampList;
    // Report counters: the counter type last selected (-1 at creation).
    int32_t reportCounterType;
    // Clears: non-zero while no fast clear may be recorded (0 at creation);
    // set once a multisample companion could not be created, after which
    // colour-only target sets get none; the front end's multisample-request
    // byte, which dropping a colour companion clears; and the front end's
    // bound render targets (a view per slot, bit i of the mask: slot i).
    uint32_t fastClearDisable;
    uint32_t msaaCreateFailed;
    uint8_t msaaRequest;
    struct {
        struct CilView *views[8];
        uint8_t mask;
    } boundTargets;

    // Words the Direct3D 10 front end keeps: the two performance switches a
    // private counter sets (every new resource takes format R1_UNORM; an
    // internal format code the next resource creation takes once, 0 when
    // none is pending) and the count of live constant buffers.
    uint32_t forceFormatSwitch;
    uint32_t pendingFormatCode;
    uint64_t constantBufferCount;
    // Direct3D 10: the draws' per-draw counter (drawCounter above counts
    // the blits), and 1 while predicated rendering is on.
    uint64_t perDrawCounter;
    uint32_t predication;
    // The client's own forms of a few layer routines, filled at device
    // creation (null: the layer's forms), and the conditional-rendering
    // flag (1 between a conditional-render begin and its end).
    const struct __CilVariantOps *variants;
    uint32_t conditionalRender;
};

struct __CmSlotEntry;
struct CilUploadRequest;
// Routines a client carries in a form of its own. The layer reaches them
// only through its device's record (cilVariantsOf), never by a second
// definition of the symbol.
struct __CilVariantOps {
    // One address-register run of bound allocations (cilEmitBindingRun).
    uint32_t *(*emitBindingRun)(uint32_t count, __CilDevice *device, const __CmSlotEntry *table, uint32_t *cursor,
                                uint32_t block, uint32_t reg, uint32_t driverId, uint32_t first, uint32_t write);
    // One address register of a bound allocation: the cursor after its
    // packet (unchanged, with the dword after it 0, when the slot is empty).
    uint32_t *(*emitAddressRegister)(uint32_t driverId, uint32_t slot, const __CmSlotEntry *table,
                                     __CilDevice *device, uint32_t *cursor, uint32_t reg, uint32_t value);
    // The range packet of a bound constant buffer: three dwords.
    uint32_t *(*emitBufferRange)(const CilAllocRecord *allocation, __CilDevice *device, uint32_t **cursor);
    // The used constant slots of a program into its constant allocation
    // (null: the layer has no form of its own).
    HRESULT (*uploadConstantSlots)(__CilDevice *device, void *shader, CilUploadRequest *descriptor);
};
// The layer's own forms.
extern const __CilVariantOps cilCommonVariantOps;
inline const __CilVariantOps *cilVariantsOf(const __CilDevice *device)
{
    return device && device->variants ? device->variants : &cilCommonVariantOps;
}

// Chip code of a 16-bit PCI device ID (first match): 0x6100-0x61FF 14; bit 7
// set 13; bits 4-7 clear 2; bits 4-7 equal to 6 or 7 16; anything else 13.
uint32_t cilChipCodeFromDeviceId(uint16_t deviceId);

// Fills the per-chip surface-limit block for the chip of the device (the
// device's chip record gives the code; without one the block is left alone).
void cilInitChipSurfaceLimits(__CilChipSurfaceLimits *block, const __CilDevice *device);

// ---- Creation and destruction ----------------------------------------------

// What the front end hands to cilCreateDevice.
struct __CilCreateParams {
    uint32_t clientCode;
    uint32_t frontEndWords[3];
    __CmDevice *cm;                        // null: no runtime callbacks
    const QxgmUmdAdapterInfo *adapterInfo; // or null
    const uint32_t *optionBlock;           // the eight adapter settings, or null
    uint32_t gpuCount;                     // 1 or 2
    void *memory;                          // receives the device record
};

// 0 or a negative status; a device that fails is left with nothing held.
HRESULT cilCreateDevice(const __CilCreateParams *params);
HRESULT cilDestroyDevice(__CilDevice *device);
// The device's 8,192-byte state allocation, made once (a named placeholder
// until the state blocks come: S_OK without effect).
HRESULT cilCreateStateBuffer(__CilDevice *device);
HRESULT cilAttachChipRecord(__CilDevice *device, const QxgmUmdAdapterInfo *info);
void cilReleaseChipRecord(__CilDevice *device);
HRESULT cilQueryKmdCaps(__CilDevice *device);
void cilReadModelCaps(__CilDevice *device);
void cilInitRegDefaults(__CilDevice *device);
HRESULT engInitRegisterHeaders(__CilDevice *device);
void cilInitCmCallbacks(__CilDevice *device);
// What the option reader needs, from the device.
CilOptionInputs cilOptionInputsFromDevice(__CilDevice *device);

// Process-wide state for the tests: the attached devices, the users of the
// shared pool, whether the chip block exists.
uint32_t cilAttachedDeviceCount();
uint32_t cilSharedPoolUserCount();
const __CilChip *cilChipBlock();

// The chip simulator's capability query (key in, pointer to the value out,
// non-zero when the key exists), registered in-process by the front end.
// Nothing from the kernel side ever sets it.
typedef uint32_t (*CilModelCapQuery)(const char *key, const void **value);
extern CilModelCapQuery cilModelCapQuery;
// The simulator's flush entry (its presence means simulator mode) and the
// switch that suppresses it.
typedef uint32_t (*CilModelFlush)(uint32_t wait);
extern CilModelFlush cilModelFlush;
extern uint32_t cilModelNoFlush;
// Copies a key name into a 256-byte buffer: 0, or 1 when it was cut.
uint32_t cilCopyKeyName(char *buffer, const char *name);

// ---- Engine fences and synchronisation ----------------------------------------

bool engFenceExpired(const __CilDevice *device, uint32_t a, uint32_t b);
void engEmitFence(__CilDevice *device, uint32_t engine, uint32_t **writePointer);
void engEmitFenceC14(__CilDevice *device, uint32_t engine, uint32_t **writePointer);
void engEmitFlush(uint32_t engine, __CilDevice *device, uint32_t **writePointer);
void engEmitFlushC14(uint32_t engine, __CilDevice *device, uint32_t **writePointer);
void engEmitPendingFences(__CilDevice *device, uint32_t **writePointer);
void engEmitPendingFlushes(__CilDevice *device, uint32_t **writePointer);
void engEmitSyncPoint(__CilDevice *device, uint32_t **writePointer);
void cilCommitSubmittedFences(__CilDevice *device, uint32_t gpuMask);
// Dwords the batch-start block may take.
inline constexpr uint32_t kCilBatchStartDwords = 139;
HRESULT cilWriteBatchStart(__CilDevice *device, uint32_t **writePointer);
HRESULT cilFlushAllGpus(__CilDevice *device);
// The per-draw hook a client calls after each draw: with
// "QxGDW_KickOffPerDraw" it submits the command buffers.
HRESULT cilPerDrawHook(__CilDevice *device);
// After a draw: with "QxGDW_KickOffPerDraw" the command buffers are
// submitted, with "QxGDW_WaitChipIdlePerDraw" every GPU is drained. 0.
HRESULT cilApplyPerDrawOptions(__CilDevice *device);
// Draw-time preparation of the bound colour-target views (at most 8).
void cilPrepareTargetViews(__CilDevice *device, struct CilView *const *views, uint32_t count);
// The chip-14 render-target list: a flags byte (bits 0-3 the listed
// targets, bit 4 a listed target is tiled, bit 5 the target flag), a second
// word, and up to eight view records.
struct CilTargetList {
    uint32_t flags;
    uint32_t second;
    const void *targets[8];
};
void cilEmitTargetList(const CilTargetList *list, uint32_t **cursor, __CilDevice *device);
// The depth-range surface's request: mode 0 stores the range and clears
// with flag 4, mode 1 clears with flag 8. Callers ignore the outcome.
struct CilDepthRangeRequest {
    uint32_t mode;
    float minDepth, maxDepth;
};
HRESULT resUpdateDepthRangeSurface(const CilDepthRangeRequest *request, __CilDevice *device);
HRESULT cilWaitIdleEscape(__CilDevice *device, uint32_t *answer);
// The full synchronisation block of slot changes and the all-GPU flush: the
// sync point, engine 5's fence and wait, with allEngines engine 6's (chip
// code 14), engine 8's twice, and the device's saved state words between
// them. At most kCilFullSyncDwords dwords.
inline constexpr uint32_t kCilFullSyncDwords = 37;
void engEmitFullSync(__CilDevice *device, uint32_t allEngines, uint32_t **writePointer);
// Signals a new value on one engine and waits for it there (at most 9 dwords).
void engEmitFenceAndWait(__CilDevice *device, uint32_t engine, uint32_t **writePointer);

// ---- Surface slots the batch start and the slot code share -------------------

// The slot table: one allocation record per slot (the binding entries).
inline CilAllocRecord **cilSlotTable(__CilDevice *device)
{
    return reinterpret_cast<CilAllocRecord **>(device->bindingEntries);
}
// This device's entry in an allocation's per-device table, or null.
CilDeviceEntry *cilDeviceEntry(const CilAllocRecord *record, uint32_t serial);
// A one-dword skip packet: bare patches stand on its body, which the engine
// passes over and the kernel's check lets through. Writes it and puts one
// bare patch of each kind (slot ID of the kind's base + index) on its body.
inline constexpr uint32_t kCilSkipOneDword = 0x00400001;
void cilBarePatches(__CilDevice *device, uint32_t **at, const uint32_t *kinds, uint32_t count,
                    uint32_t index);
// Frees one slot: its masks, its owner's entry and table entry, the unbind
// patches (with the tag patch of kind 48 and the release patch of kind 51
// when asked) and the write of the slot's fourth register. Called with the
// slot spin word held.
enum : uint32_t {
    kCilReleaseTagPatch = 1,
    kCilReleasePatch = 2,
};
inline constexpr uint32_t kCilReleaseSlotDwords = 4;
void cilReleaseSlot(__CilDevice *device, uint32_t slot, uint32_t patches, uint32_t **at);

// The chip code of a device (0 when it has no chip record yet).
inline uint32_t cilDeviceChipCode(const __CilDevice *device)
{
    return device->chip ? device->chip->chipCode : 0;
}
