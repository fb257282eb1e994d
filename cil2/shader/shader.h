#pragma once
// Shader objects of the common layer: the shader instance inside the front
// end's shader object, its table of compiled variants, placing their code in
// GPU memory with the code-range commands, the register blocks that depend
// only on the compiled code, the per-stage binding records of the hardware
// device and the stage-linkage block with its template, builder and delta
// emission.
//
// Input policy: everything here reads records the compiler filled for code
// it compiled itself, but their counts still bound every walk: declaration
// slots stay below 49 (inputs) and 32 (outputs), code sizes are checked
// before an allocation is sized from them, and the delta walk stops at a
// packet header whose length runs past the block.
#include <cstdint>

#include "compiler/core/context.h"
#include "compiler/variant/variant.h"
#include "resource/record.h"

struct __CilDevice;
struct __CilHashTable;
struct CilUploadRequest;
struct CilView;
struct SmallPool;

// Stage codes: the high half of the stage's version token.
enum : uint32_t {
    kCilStageVertex = 0xFFFE,
    kCilStagePixel = 0xFFFF,
    kCilStageGeometry = 0xFFFD,
};

// Variant-key lengths in bytes.
enum : uint32_t {
    kCilVertexKeyBytes = 92,
    kCilGeometryKeyBytes = 52,
    kCilPixelKeyBytes = 132,
};

// Register blocks in dwords.
enum : uint32_t {
    kCilVertexInstanceDwords = 24,
    kCilPixelInstanceDwords = 19,
    kCilGeometryInstanceDwords = 29,
    kCilVertexVariantDwords = 11,
    kCilGeometryVariantDwords = 11,
    kCilPixelVariantDwords = 19,
};

// The code-range command indices.
enum : uint32_t {
    kCilCodeIndexPixel = 12,
    kCilCodeIndexOther = 3,
};

// The largest code placed through the command stream on one GPU.
inline constexpr uint32_t kCilInlineCodeBytes = 0x4000;
// Variants a table holds before it is emptied down to the base variant.
inline constexpr uint32_t kCilMaxVariants = 1024;

// ---- Compiled variants --------------------------------------------------------

// One compiled variant: an entry of the shader's variant table.
struct __CilShaderVariant {
    ScContext *context;
    ULONG *code;       // CPU copy, through the compiler's memory callbacks
    uint32_t codeSize; // bytes, eight per instruction word
    CilAllocRecord codeAllocation;
    uint32_t extraBufferFlag; // set: the next upload places the code again
    void *extraBuffer;
    // The CRC-32 of the key (0 for the base variant) and the shader's
    // serial: the stage-linkage key carries both.
    uint32_t identity[2];
    uint16_t pendingGpus; // GPUs whose engines have not seen the code range yet
    // The code bytes are in the code allocation. A lock that failed leaves
    // the allocation without them; the next upload tries again.
    uint16_t uploaded;
    // What the compiler made of this variant: its code, counts and
    // declaration blocks. The base variant's blocks are the context's.
    ScShaderOutput output;
    // Register remapping of a patched variant (0 for the base variant):
    // registers at or above the threshold move by the offsets; the pixel
    // output shift and the output remap table.
    uint32_t registerThreshold;
    uint32_t inputRegisterOffset, outputRegisterOffset;
    uint32_t outputShift;
    uint32_t patchFlags;
    uint32_t extraPixelFlag;
    uint32_t usedOutputs; // geometry: output slots in use
    uint32_t outputListSize; // pixel: bytes x 4 of the output list (cilMapShaderOutputs)
    // The stage register words (vertex and geometry 11, pixel 19); the
    // code address is at kCilVariantAddressDword.
    uint32_t regs[kCilPixelVariantDwords];
    uint32_t regDwords;
    uint32_t baseFlag; // pixel base variant: draws need a linkage-specific variant
    uint8_t key[kCilPixelKeyBytes];
};
inline constexpr uint32_t kCilVariantAddressDword = 4;

// ---- Shader instance ------------------------------------------------------------

struct __CilShader {
    ScContext *context; // the base compilation
    uint32_t serial;    // the device's shader counter + 1 at creation
    __CilHashTable *variants;
    int32_t currentVariant; // -1 after creation
    uint32_t variantChanged;
    uint32_t reserved0;
    uint32_t usage[65]; // constant usage words; word 64 the instance flags
    uint32_t reserved1;
    // The instance register block: vertex 24 words, geometry 29, pixel the
    // interpolation mask then 19 words.
    uint32_t instanceBlock[kCilGeometryInstanceDwords + 1];
    // Pixel shaders: compact sampler of each resource slot (255 none), the
    // resource declarations using each compact sampler, and the declared
    // slots with the samplers flagged 0x4000.
    uint8_t samplerMap[128];
    uint16_t samplerUsers[16];
    uint32_t declaredSlots[5];
    // The stage, its key length, and the entry the compiler context works
    // on (its current variant: what uploads and register builds read).
    uint32_t stage;
    uint32_t keyLength;
    int32_t contextVariant;
    uint32_t scratchBytes; // the scratch size of the context
    // The allocations of the context's further constant banks (Direct3D 9
    // banks 1-3, model 4 bank 15): the compiler's bank records carry none.
    CilAllocRecord bankAllocations[SC_CONST_BANKS_SM4];
};
inline constexpr uint32_t kCilInstanceKeepVariants = 0x40; // usage word 64

// The compiler context follows the instance at once, inside the front end's
// shader object (behind its 100-byte head; the built-in geometry shader has
// none).
struct CilShaderBody {
    __CilShader shader;
    ScContext context;
};

// ---- Stage binding --------------------------------------------------------------

// The shared input/output linkage state of the hardware device: what the
// compiler's variant key and patcher read (the stage keys, the bound
// contexts, the variant built and the one it is built from) and the variant
// being built. The key pointers name the bindings' linkage key copies; the
// key copies inside are the keys masked down to what each shader reads,
// which the variant tables are keyed by.
struct __CilLinkageState {
    __CilShaderVariant *variant;
    ScVariantDevice device;
    ScVariantState io;
};

inline constexpr uint32_t kCilResourceSlots = 128;
inline constexpr uint32_t kCilPixelStatePackets = 18; // dwords of the pixel state area's packets

// One shader stage of the hardware device (three per device). The front
// end's draw-time words follow in its own record, which starts with this one.
struct __CilStageBinding {
    uint32_t type;     // stage code
    uint32_t keyValid; // 1 vertex and pixel, 0 geometry
    uint32_t reserved;
    void *shader; // the bound shader instance (__CilShader)
    __CilLinkageState *linkage;
    // The key variants are looked up by: the linkage state's masked copy of
    // the stage's key, or keyCopy on a binding without one.
    uint8_t *key;
    uint32_t keyLength;
    // Descriptors (2,048 bytes) and, Direct3D 9 clients only, the constants
    // (4,864 bytes) with their sub-offsets.
    CilAllocRecord allocations[2];
    uint32_t constantOffsets[4];
    CilResource *resource; // chip 14: the stage's 16 x 16 internal resource
    // The state packets that switch the stage off and on (geometry: two
    // more, for the stage's second switch).
    const uint32_t *firstPacket, *secondPacket;
    uint32_t firstPacketDwords, secondPacketDwords;
    uint32_t packets[18];
    // The state area: the pixel stage's four packets, then the state words
    // the key copies.
    uint32_t state[kCilPixelStatePackets + kCilPixelKeyBytes / 4];
    uint32_t *stateWords;
    alignas(4) uint8_t keyCopy[kCilPixelKeyBytes];
    alignas(4) uint8_t linkageKeyCopy[kCilPixelKeyBytes]; // the key the variant key is computed from
    // Draw-time resources: the view bound at each resource slot; the slots
    // whose texture descriptors are to be emitted (128 bits); the
    // declarations whose sampler modes are (bit d: resource declaration d);
    // the slots whose 16-byte descriptors are to be uploaded (slots 0-31,
    // then 32-127).
    CilView *views[kCilResourceSlots];
    uint32_t textureRefresh[kCilResourceSlots / 32];
    uint32_t samplerModeRefresh;
    uint32_t descriptorRefresh;
    uint32_t descriptorRefreshHigh[kCilResourceSlots / 32 - 1];
    // The pixel control word (low byte and bit 9) the front end keeps, and
    // whether reg 22.69 holds the forced state (cilShaderStateHelper).
    uint32_t pixelControl;
    uint32_t stateForced;
    // Chip 14: the per-slot data (the border colours) to upload into the
    // stage texture: 64 floats at slotData[s] for each bit s of slotDataMask.
    uint32_t slotDataMask;
    const float *slotData[16];
};
enum : uint32_t {
    kCilBindingDescriptors = 0,
    kCilBindingConstants = 1,
};
inline constexpr uint32_t kCilDescriptorBytes = 2048;
inline constexpr uint32_t kCilConstantBytes = 0x1300;

// What the pixel stage's output list is mapped from: the pixel stage
// binding (its bound shader the linked pixel stage, its state area what is
// written), the link's skip word and the flags word: bits 0-7 the enabled
// render targets, 0x100 the outputs of usage index 1 as well, 0x200 the
// shader's depth and coverage outputs count without a target.
struct CilOutputState {
    __CilStageBinding *pixel;
    uint32_t skip;
    uint32_t flags;
};

// ---- Stage linkage -------------------------------------------------------------

inline constexpr uint32_t kCilLinkageDwords = 235;
inline constexpr uint32_t kCilLinkageKeyWords = 13;
inline constexpr uint32_t kCilLinkageKeyFlags = 7;

// The linkage record of the hardware device.
struct __CilLinkageRecord {
    uint32_t key[kCilLinkageKeyWords];
    __CilLinkageState *state;
    __CilHashTable *cache; // 992-byte entries: the block, then the key
    int32_t lastEmitted;   // -1 before the first emission
    uint32_t templateBlock[kCilLinkageDwords];
};

// A bound stream-output description: per entry the stream (0-3), the
// vertex output slot (-1: a gap in the stream's buffer) and its components.
// Register-packed descriptions count destination registers across the
// entries; the others name each component's stream.
struct CilStreamOutputEntry {
    uint32_t stream;
    int32_t slot;
    uint32_t mask;
    uint32_t reserved;
};
static_assert(sizeof(CilStreamOutputEntry) == 16, "stream-output entries are 16 bytes");
struct CilStreamOutputDesc {
    uint32_t entryCount;
    uint32_t registerPacked;
    const CilStreamOutputEntry *entries;
};
inline constexpr uint32_t kCilStreamOutputEntries = 64; // entries a description may hold

// What the builder links: the vertex side (vertex or geometry), the pixel
// shader, the entry's key and the block to fill.
struct CilLinkageBuild {
    __CilShader *vertex;
    __CilShader *geometry; // null: none bound
    __CilShader *pixel;
    const CilStreamOutputDesc *streamOutput; // null: none bound
    uint32_t *block;
    const uint32_t *key; // the entry's key (word 7 flags)
};

// ---- Operations -----------------------------------------------------------------

// Code placement.
HRESULT cilAllocShaderCode(ScContext *context, __CilDevice *device);
HRESULT cilUploadShader(__CilDevice *device, ScContext *context, uint32_t **cursor);
void cilEmitShaderCodeBind(__CilDevice *device, uint32_t index, CilAllocRecord *code, uint32_t bytes,
                           uint32_t offset, uint32_t **cursor);
// Dwords cilEmitShaderCodeBind may take for a range of this many bytes.
uint32_t cilShaderCodeBindDwords(uint32_t bytes);

// The shader instance whose compiler context this is, and the variant of
// its current-variant index (entry 0 while the index is -1), or null.
__CilShader *cilShaderOfContext(ScContext *context);
__CilShaderVariant *cilCurrentVariant(ScContext *context);

// Variant table.
HRESULT cilCreateVariantTable(__CilShader *shader, uint32_t stage);
uint32_t cilFindShaderVariant(__CilStageBinding *binding, __CilDevice *device, __CilShaderVariant **variant);
HRESULT cilBindShaderVariant(__CilStageBinding *binding, __CilDevice *device, __CilShaderVariant *variant);
uint32_t cilTrimVariantTable(uint32_t result, __CilStageBinding *binding, __CilDevice *device, int32_t *index);
void cilFreeShaderVariants(__CilDevice *device, __CilShader *shader, uint32_t keepBase);
HRESULT cilDeleteShader(__CilShader *shader, __CilDevice *device);
// Clears every context of the linkage state that is this shader's.
void cilForgetShader(__CilLinkageState *state, __CilShader *shader);
HRESULT cilCompileShaderVariant(__CilShader *shader, __CilDevice *device, ScCompileArgs *args);
// The compile options the chip's limits give: the pixel, vertex and geometry
// definition limits, the pixel input limit and the feature byte.
void cilSetCompilerChipLimits(const __CilDevice *device, ScOptions *options);
uint32_t cilNeedsIut2cRecompile(ScContext *context, __CilDevice *device);
uint32_t cilPopCount64(uint32_t low, uint32_t high);

// The compiler's variant services: scBuildVariantKey (named
// scFillShaderIoState by the callers' side: 0 when the code does not depend
// on the key) computes the key of a lookup, scBuildShaderVariant
// (scPatchShaderVariant) builds a new variant from the base variant,
// scReleaseShaderVariant gives a built variant's code and records back, and
// scFreeContextBuffers (scReleaseContext) releases a context.
//
// A lookup names its stage's context in the linkage state. Two rules keep
// those names true: a context is cleared from the state when its shader is
// deleted (cilForgetShader, before cilDeleteShader), and the geometry
// context is cleared while no geometry shader is bound, so that the pixel
// stage links from the vertex shader. A variant whose build fails leaves
// the table: a later draw with its key builds it again.

// Constant usage: the usage words (0-63; word 64 stays the front end's)
// and, for pixel shaders, the sampler map, users and declared slots. The
// register's components in the first (read) and second (defined) slot mask;
// 0 past the table's ordinary groups.
HRESULT cilComputeShaderRegUsage(__CilShader *shader);
uint32_t cilRegUseMask(uint32_t reg, const ScContext *context);
uint32_t cilRegDefMask(uint32_t reg, const ScContext *context);
// Constant banks: bank 'index' of the context (count x 16 bytes), made
// once; the shader's further banks (failures leave a bank unmade); their
// allocations go at deletion.
HRESULT cilCreateConstBank(uint32_t index, ScContext *context, __CilDevice *device);
HRESULT cilCreateShaderConstBanks(ScContext *context, __CilDevice *device);
void cilDestroyConstBanks(__CilShader *shader, __CilDevice *device);
// Uploads the shader's literal constants (the values its code reads and
// holds itself) into the request's destination: register r of group g at
// byte 256 g + 16 r from the request's offset, one upload per run of
// registers. The request's other fields pass through; without a cursor
// every GPU is the target and each upload reserves its own space.
HRESULT cilEmitStreamState(__CilDevice *device, const __CilShader *owner, const CilUploadRequest *request,
                           uint32_t **cursor);

// Register blocks.
HRESULT cilInitStageBinding(__CilDevice *device, __CilStageBinding *binding);
void cilDestroyStageBinding(__CilDevice *device, __CilStageBinding *binding);
HRESULT cilBuildShaderRegs(__CilShader *shader, __CilDevice *device);
// A variant with more than two clip or cull declarations is refused with
// E_NOTIMPL: the clip word holds two.
HRESULT cilBuildVariantRegs(__CilShaderVariant *variant, __CilDevice *device);
HRESULT cilPackClipDistances(ScContext *context, __CilShaderVariant *variant, uint32_t *value, uint32_t *mask,
                             uint32_t *count);
void cilPackInputSelectors(ScContext *context, const __CilShaderVariant *variant, uint32_t *words);
void cilPackRegisterCount(ScContext *context, uint32_t *value);
// Fills the pixel binding's output list (its 13.06 words) and the control
// words 13.04, 22.00 and 7.00 after it; 1 when the stage outputs nothing
// (7.00 bit 10 set), else 0.
uint32_t cilMapShaderOutputs(CilOutputState *state);
uint32_t cilScratchBytes(ScContext *context, uint32_t *slots);

// Stage linkage.
void cilInitDefault3DState(__CilLinkageRecord *linkage, __CilDevice *device);
HRESULT cilBuildStageLinkage(const CilLinkageBuild *build, __CilDevice *device);
uint32_t *cilEmitChangedPackets(uint32_t dwords, const uint32_t *newBlock, const uint32_t *oldBlock,
                                uint32_t *cursor);
void cilPackSlotField(uint32_t flag, uint32_t *block, uint32_t word, uint32_t lane, uint32_t value);
void cilPackStreamSlot(uint32_t *block, uint32_t component, uint32_t lane, uint32_t word, uint32_t reg);
void cilPackRunTable(uint32_t count, const uint32_t *values, uint32_t *words);
// Routes every stream-output component of the description: each vertex
// output slot it names that the shader writes takes an output index (the
// position it feeds, from indices[slot]; else the next from 'first', its
// routing-map byte written); each of its components a lane of that index's
// word, naming the destination component and register (or stream). Gaps
// only advance their stream's count. Returns the next free index; entries
// past kCilStreamOutputEntries, of a stream above 3 or of a slot outside the
// block are not routed. Geometry outputs are whole registers.
uint32_t cilRouteStreamOutput(const CilStreamOutputDesc *desc, int32_t *indices, const ScOutputDeclBlock *outputs,
                              uint32_t wholeRegisters, uint32_t first, uint32_t *block);
// Links the geometry shader's inputs to the vertex shader's outputs: input
// register i is the i-th output slot the vertex shader writes, whole. Writes
// the run table, the input count (four per register) and the register count
// times the vertices per primitive; E_FAIL when an output lies above
// register 15, which the run table cannot name.
HRESULT cilMapGeometryInputs(const ScContext *geometry, const ScOutputDeclBlock *vertexOutputs, uint32_t *block);

// Dword offsets of the linkage block's words.
enum : uint32_t {
    kLinkOutputMap = 1,       // 10.4A, 8 words
    kLinkOutputCount = 10,    // 10.48 value
    kLinkStreamRouting = 27,  // 11.0E, 32 words
    kLinkPixelRouting = 60,   // 11.2E, 32 words
    kLinkSpecialInput = 93,   // 11.4E
    kLinkBackColours = 118,   // 4.0A, 2 words
    kLinkControlWords = 130,  // 8.01, 32 words
    kLinkChip14Gap = 162,     // 9.00 and 9.01: 20 words
    kLinkTextureCounts = 183, // 17.12 value
    kLinkDefaultCoords = 219, // 17.D4, 16 words
};
