#pragma once
// The vertex-shader JIT's records: the per-device register context the
// generated code works in (four vertices in structure-of-arrays form, 64
// bytes per register), the constant file, the compiled program with its
// three variants, its run record, and the table of precompiled programs.
// Byte offsets are shared with the generated code and are fixed.
#include <cstddef>
#include <cstdint>
#include "os/os.h"

class CodeBuffer;
struct JitProgram;
struct JitRunRecord;

// ---- Register context ----------------------------------------------------------

// One shader register: x of vertices 0-3, then y, z and w.
struct alignas(16) JitRegister {
    float lanes[16];
};

struct alignas(16) JitContext {
    JitRegister temps[32];  // r0-r31
    JitRegister a0;         // address register
    JitRegister inputs[16]; // v0-v15
    JitRegister oPos;       // RASTOUT 0
    JitRegister oFog;       // RASTOUT 1
    JitRegister oPts;       // RASTOUT 2
    uint8_t reserved3328[128];
    JitRegister colours[4];    // oD0, oD1, COLOR2, COLOR3
    JitRegister texCoords[16]; // oT0-oT15; o0-o15 of vs_3_0
    JitRegister relativeScratch;
    JitRegister p0;           // predicate register
    uint8_t reserved4864[32]; // the lane scratch lived here; it moved behind the original end
    uint8_t exp2Scratch[16];
    uint32_t executionLanes[4]; // the execution mask, one word of all ones or zeros per lane
    uint32_t fetchEntry;        // the current fetch routine
    uint32_t outputEntry;       // the current output routine
    uint32_t savedStack;        // the running program's stack pointer
    uint32_t executionMask;     // bits 4-7: lanes 0-3
    uint32_t savedMask;         // around an indexed call
    uint32_t callDepth;
    uint32_t ifTop; // mask stack B (if masks): top index, then 1-byte entries
    uint8_t ifEntries[32];
    uint32_t loopTop; // mask stack A (loop masks): top index, then 1-byte entries
    uint8_t loopEntries[32];
    // Behind the original 5,024 bytes: the stacks of saved loop registers and
    // counters and the lane scratch, which used to overlap p0 and each other.
    uint32_t savedAlTop;      // stack C: saved aL registers
    uint32_t savedCounterTop; // stack D: saved loop counters
    uint32_t savedAl[4];
    uint32_t savedCounters[4];
    uint8_t reserved5064[8];
    uint32_t laneScratch[8]; // four 32-bit lanes moved between MMX and XMM registers
    // Behind the context proper.
    void *rawBlock;
    struct JitConstFile *constFile;
};

inline constexpr uint32_t kJitContextProperSize = 5104;

static_assert(offsetof(JitContext, temps) == 0);
static_assert(offsetof(JitContext, a0) == 2048);
static_assert(offsetof(JitContext, inputs) == 2112);
static_assert(offsetof(JitContext, oPos) == 3136);
static_assert(offsetof(JitContext, oFog) == 3200);
static_assert(offsetof(JitContext, oPts) == 3264);
static_assert(offsetof(JitContext, colours) == 3456);
static_assert(offsetof(JitContext, texCoords) == 3712);
static_assert(offsetof(JitContext, relativeScratch) == 4736);
static_assert(offsetof(JitContext, p0) == 4800);
static_assert(offsetof(JitContext, exp2Scratch) == 4896);
static_assert(offsetof(JitContext, executionLanes) == 4912);
static_assert(offsetof(JitContext, fetchEntry) == 4928);
static_assert(offsetof(JitContext, outputEntry) == 4932);
static_assert(offsetof(JitContext, savedStack) == 4936);
static_assert(offsetof(JitContext, executionMask) == 4940);
static_assert(offsetof(JitContext, savedMask) == 4944);
static_assert(offsetof(JitContext, callDepth) == 4948);
static_assert(offsetof(JitContext, ifTop) == 4952);
static_assert(offsetof(JitContext, ifEntries) == 4956);
static_assert(offsetof(JitContext, loopTop) == 4988);
static_assert(offsetof(JitContext, loopEntries) == 4992);
static_assert(offsetof(JitContext, savedAlTop) == 5024);
static_assert(offsetof(JitContext, savedCounterTop) == 5028);
static_assert(offsetof(JitContext, savedAl) == 5032);
static_assert(offsetof(JitContext, savedCounters) == 5048);
static_assert(offsetof(JitContext, laneScratch) == 5072);
static_assert(offsetof(JitContext, rawBlock) == kJitContextProperSize);
// The areas of the generated code do not overlap: each ends where the next begins.
static_assert(offsetof(JitContext, p0) + sizeof(JitRegister) == offsetof(JitContext, reserved4864));
static_assert(offsetof(JitContext, ifEntries) + 32 == offsetof(JitContext, loopTop));
static_assert(offsetof(JitContext, loopEntries) + 32 == offsetof(JitContext, savedAlTop));
static_assert(offsetof(JitContext, savedAl) + 16 == offsetof(JitContext, savedCounters));
static_assert(offsetof(JitContext, savedCounters) + 16 <= offsetof(JitContext, laneScratch));
static_assert(offsetof(JitContext, laneScratch) % 16 == 0);

// The register-file offsets the code generator reads, set by jitInitContext.
struct JitRegisterOffsets {
    uint32_t temps, a0, inputs, rastOut, attrOut, texCoords, relativeScratch, predicate;
    uint32_t fetchEntry, outputEntry, savedStack, controlWords;
};
extern JitRegisterOffsets jitOffsets;

// ---- Constant file ---------------------------------------------------------------

inline constexpr uint32_t kJitFloatConsts = 8192, kJitIntConsts = 2048, kJitBoolConsts = 2048;

struct JitConstFile {
    void *rawBlock;
    uint8_t *floatBase; // float n in splat form at +64n (each component in four lanes)
    uint8_t *intBase;   // integer n at -16(n + 1), each value times 64
    uint8_t *plainBase; // float n as four plain floats at +16n
    uint32_t blockSize;
};

// The built-in vectors (each value in four lanes) the generated code and the
// precompiled programs address; slots 1-15 are named by markers.
struct alignas(16) JitVector {
    uint32_t lanes[4];
};
inline constexpr uint32_t kJitPoolSlots = 15;
extern const JitVector *jitConstPool[kJitPoolSlots + 1]; // [0] unused
extern const JitVector jitConstTwo, jitConstOneMore;

// ---- Program records ---------------------------------------------------------------

// Input and output description; the word numbers are shared with the draw
// path and the precompiled templates.
struct ShaderIoInfo {
    uint32_t words[72];
};
enum : uint32_t {
    kIoPositionW = 0,
    kIoPointSize = 1,
    kIoColours = 2, // 2-5
    kIoFog = 6,
    kIoTexCoords = 7,  // 7-14
    kIoTexCounts = 15, // 15-22
    kIoInputCount = 23,
    kIoInputUsages = 24,    // 24-39
    kIoInputIndexes = 40,   // 40-55
    kIoInputRegisters = 56, // 56-71
};

struct JitStream {
    const void *data;
    uint32_t stride;
};

struct JitRunRecord {
    uint32_t zMaskScratch[4];
    uint8_t staging[848];
    float transform[12];
    uint8_t inputLayout[448];
    JitStream streams[16];
    uint32_t inputMasks[3];
    uint32_t streamMasks[3];
    uint32_t lanePointers[4];
    float guardBand[4];
    uint32_t planeCount;
    uint32_t clipPlaneEnable;
    uint32_t clipPlanes[6][6];
    float pointSize;
    void *clipCodes;
    uint32_t streamsPresent;
    uint32_t pendingCount;
    const uint16_t *indexList;
    const float *positions;
    void *output;
    uint8_t outputLayout[56];
    uint32_t outputCount;
    uint32_t outputFlags;
    void *rawBlock;
    uint32_t semanticCount;
    uint32_t semantics[12];
};
#if defined(__i386__)
static_assert(offsetof(JitRunRecord, transform) == 864);
static_assert(offsetof(JitRunRecord, inputLayout) == 912);
static_assert(offsetof(JitRunRecord, streams) == 1360);
static_assert(offsetof(JitRunRecord, inputMasks) == 1488);
static_assert(offsetof(JitRunRecord, guardBand) == 1528);
static_assert(offsetof(JitRunRecord, clipPlanes) == 1552);
static_assert(offsetof(JitRunRecord, pointSize) == 1696);
static_assert(offsetof(JitRunRecord, pendingCount) == 1708);
static_assert(offsetof(JitRunRecord, output) == 1720);
static_assert(offsetof(JitRunRecord, outputLayout) == 1724);
static_assert(offsetof(JitRunRecord, outputCount) == 1780);
static_assert(offsetof(JitRunRecord, semantics) == 1796);
#endif

// The parameter record of jitSetRunParams (224 bytes).
struct JitRunParams {
    float
        transform[12]; // three rows; or half width, half height, x and y offsets, z scale and offset, z bias
    float guardBand[4];
    uint32_t clipPlaneEnable;
    uint32_t planeCount;
    uint32_t planes[6][6];
    float pointSize;
    void *clipCodes;
};
#if defined(__i386__)
static_assert(sizeof(JitRunParams) == 224 && offsetof(JitRunParams, clipCodes) == 220);
#endif

// What jitRun needs of a variant's fetch and output routine generators.
class JitRoutineGenerator
{
  public:
    // Generators live on the private heap; a failed allocation gives null.
    static void *operator new(size_t size) noexcept { return osAllocObject(uint32_t(size)); }
    static void operator delete(void *block) { osFreeObject(block); }
    virtual ~JitRoutineGenerator() = default;
    virtual void SetRunRecord(JitRunRecord *record) = 0;
    virtual void MarkDirty() = 0;
    // 1 when the routine is current and its entry is stored in the context.
    virtual uint32_t Update() = 0;
};

struct JitFloatDef {
    float value[4];
    uint32_t reg;
};
struct JitIntDef {
    int32_t value[4]; // x, y, z times 64; w unused
    uint32_t reg;
};
struct JitBoolDef {
    uint8_t value;
    uint32_t reg;
};
struct JitRemapNode {
    JitRemapNode *next;
    uint32_t fixedComponent; // context offsets
    uint32_t sourceComponent;
};

inline constexpr uint32_t kJitVariants = 3;
inline constexpr uint32_t kJitFloatDefs = 256, kJitIntDefs = 16, kJitBoolDefs = 16;

struct JitProgram {
    JitContext *context;
    ShaderIoInfo *io;
    JitConstFile *constFile;
    JitRoutineGenerator *fetch[kJitVariants];
    JitRoutineGenerator *output[kJitVariants];
    void *code[kJitVariants];
    uint32_t codeSize[kJitVariants];
    JitRunRecord *run;
    JitFloatDef floatDefs[kJitFloatDefs];
    JitIntDef intDefs[kJitIntDefs];
    JitBoolDef boolDefs[kJitBoolDefs];
    uint32_t floatDefCount, intDefCount, boolDefCount;
    uint32_t version;
    JitRemapNode *remap;
};

// ---- Precompiled programs -------------------------------------------------------------

struct PrecompiledRow {
    uint32_t tokenBytes;
    uint32_t codeBytes;
    uint32_t key; // jitCrc32 of the tokens
    uint32_t variant;
    uint32_t relocationCount;
    uint32_t inputMasks[3];
    const uint32_t *relocations; // code offsets, each 3 past the 32-bit slot to patch
    const uint32_t *tokens;
    uint8_t *code;
};
// Rows sorted by token length, each with its ShaderIoInfo template beside it.
struct PrecompiledTable {
    const PrecompiledRow *rows;
    const ShaderIoInfo *templates;
    uint32_t count;
};
