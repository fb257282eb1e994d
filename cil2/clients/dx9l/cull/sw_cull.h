#pragma once
// The software vertex path of the Direct3D 9 driver: the per-device record
// with the adaptive switch and its statistics, the vertex-program service
// over the JIT, the processor draws in transform and cull mode, the clipper
// and the calibration of the culling factor.
//
// Input policy: generated code reads and writes without checks, so every
// range a run touches is proved here first: each used stream's first and
// last byte (64-bit sums) inside its locked buffer or shadow, the indices'
// range inside the index buffer, an index outside the draw's vertex range
// drops its triangle, output and clip-code arrays sized for whole groups of
// four. A refusal is E_FAIL before anything runs; the hardware path then
// draws with its bindings untouched.
#include <cstdint>

#include "d3d9_objects.h"
#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "swvp/swvp.h"
#include "vsjit/fetch.h"
#include "vsjit/jit_runtime.h"

struct HwShaderObject;
struct SwProgram;
struct SwOutputObject;
struct ClipperState;

// Mode word bits.
enum : uint32_t {
    SWVP_ALWAYS = 0x1,
    SWVP_TRANSFORM = 0x10,
    SWVP_CULL = 0x20,
    SWVP_ADAPTIVE = 0x40,
    SWVP_BACKLOG = 0x100,
    SWVP_CULL_IN_TRANSFORM = 0x100000,
    SWVP_PROFILE_LOG = 0x4000000,
};

// Events of UpdateSwCullStatistics (the low 16 bits name the GPU context).
enum : uint32_t {
    kSwEventCreate = 0x1,
    kSwEventPresent = 0x10000,
    kSwEventFlush = 0x20000,
    kSwEventDraw = 0x40000,
    kSwEventIndexedDraw = 0x80000,
};

// The GPU progress monitor: marks the primitives drawn so far into context
// 0's fence memory, and reads how far the GPU is behind the last mark.
struct SwGpuMonitorOps {
    void (*mark)(D3D9Device *device);
    uint32_t (*backlog)(D3D9Device *device, uint64_t *backlog);
};

// What the statistics keep of each GPU context beside the command manager's
// counters.
struct SwContextCounters {
    uint32_t serialSeen;
    uint64_t primitiveTotal;
    uint64_t markedTotal;
};

// One entry of the constant-update record: kind 0 none, 1 float, 2 integer,
// 3 boolean; a dirty bit per register.
struct SwConstantUpdate {
    uint16_t kind, count;
    uint32_t dirty[8];
    const void *source;
};

// A used stream of the draw: the buffer locked for it (or null), where the
// draw's first vertex is, the stride.
struct SwStreamEntry {
    HwResource *locked;
    const uint8_t *address;
    uint32_t stride;
    uint32_t lockedFlag;
};

// The viewport as the path computes with it.
struct SwViewportCopy {
    float width, height, x, y, depthRange, minZ;
    uint32_t changed;
};

// The cull-mode record: where this draw's indices go in the ring and how
// many survived.
struct SwCullRecord {
    uint32_t minimumIndex;
    uint32_t startIndex; // of this draw in the dynamic index buffer
    uint16_t *output;
    uint32_t inputCount, survivingCount;
    uint32_t clockwise; // D3DRS_CULLMODE is D3DCULL_CW
    uint32_t culling;   // D3DRS_CULLMODE is not D3DCULL_NONE
};

// The software-vertex context: the helpers' record (block list) with the
// draw path's fields.
struct SwvpDrawContext : SwvpContext {
    D3D9Device *device;
    // CPU-time record (100-ns units): baseline total and idle, previous.
    uint64_t baselineTotal, baselineIdle, previousTotal, previousIdle;
    uint32_t queueSum;
    uint32_t frameSubmissionMark;
    uint32_t drawEvents;
    uint32_t presents;
    uint32_t cullMinimumVertices, cullMaximumCost;
    uint32_t previousQueueDepth, shrinkToggle;
    int32_t baseLevel, savedLevel, level;
    uint32_t holdOff;
    // The GPU progress fence: its slot words and where the CPU reads it.
    uint32_t fenceSlot[2];
    volatile const uint64_t *fenceValue;
    const SwGpuMonitorOps *monitor;
    uint32_t mode, savedMode;
    SwContextCounters counters[kMaxGpuContexts];

    // The vertex-program service.
    uint32_t jitReady;
    JitContext *jit;
    JitProgram **programs;
    uint32_t programCount, programCapacity;
    SwProgram *program;

    // The draw.
    SwOutputObject *output;
    uint32_t primitiveType, indexCount, baseVertex, minIndex, vertexCapacity, startIndex, vertexCount;
    const uint16_t *indexPointer;
    uint32_t indexLocked;
    HwResource *lockedIndexBuffer;
    SwCullRecord *cullRecord;
    uint32_t streamCapacity, streamCount;
    SwStreamEntry *streamTable;
    uint32_t constantCapacity, constantCount;
    SwConstantUpdate *constants;
    SwViewportCopy viewport;
    // The dynamic output buffers over the upload ring, the ring's CPU base
    // and this draw's place in it.
    HwResource *dynamicVertexBuffer, *dynamicIndexBuffer;
    uint8_t *ringBase;
    uint32_t ringSize;
    uint32_t ringOffset;
    uint8_t *outputPointer;
    uint8_t *systemOutput;
    uint32_t systemOutputSize;
    uint32_t outputSize;
    uint32_t outputStride;
    // One u32 clip code per processed vertex, whole groups of four.
    uint32_t *clipCodes;
    uint32_t clipCodeCapacity;
    // The clipper's state (made on the first clipped draw).
    ClipperState *clipper;
    // Bytes the last draw took from the ring (what UploadRingFence got).
    uint32_t lastRingBytes;
    // Set while the clipper draws through the DDI entries.
    uint32_t clipping;
};

// The per-device record.
struct SwCullState {
    D3D9Device *device;
    SwvpDrawContext *context;
    // The application's bindings a processor draw replaces.
    HwVertexDecl *savedDeclaration;
    HwShaderProgram *savedShader;
    HwResource *savedStream0, *savedIndexBuffer;
    const void *savedStream0Pointer, *savedIndexPointer;
    uint32_t savedStream0Stride, savedStream0Offset;
    SwvpDrawContext embedded;
};

// A software program, hung on the hardware vertex shader object.
struct SwProgramSlot {
    JitProgram *program;
    uint32_t compiled;
    uint32_t variants;
    uint8_t *layout; // 64 bytes: the 56-byte output layout first
    uint32_t codeSizes[3];
};

struct SwProgram {
    SwProgramSlot *slot;
    ShaderIoInfo *io;
    const uint32_t *tokens;
    uint32_t tokenBytes;
    uint32_t cost; // code bytes of the position-only variant
    uint32_t version;
    uint32_t elementCapacity, elementCount;
    SwVertexElement *elements; // the bound declaration's, end marker behind
    const HwVertexDecl *declaration;
    uint32_t streamMask, streamCount;
    uint32_t inputDirty, outputDirty, localsDirty;
    uint32_t layoutWords[2];
    uint32_t outputElementCount;
    D3DDDIVERTEXELEMENT outputElements[16];
    HANDLE outputDecl;
    uint32_t outputDeclDirty;
    HwShaderObject *shader; // the object it hangs on
};

// The clipper's output object (per device).
struct SwOutputOps;
struct SwOutputObject {
    uint32_t shadeMode, fillMode, clipPlaneEnable;
    uint32_t *clipIndexBuffer; // 32-bit indices
    uint8_t *clipVertexBlock;  // the clip vertex buffer's block
    float *clipVertices;       // its first 16-byte boundary
    const SwOutputOps *ops;
};

struct SwOutputOps {
    void (*drawFan)(SwvpDrawContext *context, uint32_t triangles, uint32_t edgeFlags);
    void (*drawList)(SwvpDrawContext *context, uint32_t *count);
    void (*drawIndexed)(SwvpDrawContext *context, uint32_t *count);
};

// ---- Decision and statistics ---------------------------------------------------------

HRESULT CreateSwCullState(D3D9Device *device);
void UpdateSwCullStatistics(D3D9Device *device, uint32_t event, uint32_t count);
void DestroySwCullState(D3D9Device *device);
// 1, or 0 when the system times cannot be read.
uint32_t swvpCpuIdleFraction(SwvpDrawContext *context, float *overall, float *recent);
uint32_t swvpTransformWorthwhile(const SwProgram *program, SwvpDrawContext *context, uint32_t vertexCount);
uint32_t swvpCullWorthwhile(const SwProgram *program, SwvpDrawContext *context, uint32_t vertexCount,
                            uint32_t indexCount);
// The device's record, or null.
SwCullState *d3d9SwCullState(const D3D9Device *device);

// ---- Calibration -----------------------------------------------------------------------

// The test scene's counts; tests may shrink them.
struct SwCalibrationScene {
    uint32_t hardwareDraws;  // timed on the GPU after two untimed
    uint32_t processorDraws; // timed after three untimed
    uint32_t vertices, triangles;
    uint32_t targetWidth, targetHeight;
};
extern SwCalibrationScene g_swCalibrationScene;
// The processor brands the grade table knows.
extern const char *g_swBrandA;
extern const char *g_swBrandB;
int32_t swcullCalibrate(D3D9Device *device, SwvpDrawContext *context);
uint32_t swcullStoreFactor(D3D9Device *device, double cpuSeconds, double gpuSeconds);
// The grade of a speed ratio n for a processor name.
uint32_t swcullGrade(const char *cpuName, uint32_t n);
uint32_t swcullFindDisplayKey(uint32_t *deviceId, char *keyPath, uint32_t keyBytes);
void swcullReadCpuName(char name[64]);

// ---- Vertex-program service ---------------------------------------------------------------

HRESULT CompileSwProgram(D3D9Device *device);
HRESULT swvpCompileProgram(SwvpDrawContext *context);
HRESULT swvpRunProgram(SwvpDrawContext *context);
bool swvpUploadConstants(SwvpDrawContext *context);
void swvpDestroyPrograms(SwvpDrawContext *context);
// A tracked working block (zeroed), or null with nothing kept.
void *swvpAllocBlock(SwvpDrawContext *context, uint32_t bytes);

// ---- Processor draws -------------------------------------------------------------------------

uint32_t VerticesForPrimitives(uint32_t count, uint32_t type);
HRESULT SwDrawPrimitive(D3D9Device *device, D3D9Device *same, const D3DDDIARG_DRAWPRIMITIVE *arg,
                        const UINT *flags);
HRESULT SwDrawIndexedPrimitive(D3D9Device *device, D3D9Device *same, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg);
HRESULT SwForcedDrawPrimitive(D3D9Device *device, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags,
                              uint32_t restore);
HRESULT SwForcedDrawIndexedPrimitive(D3D9Device *device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg,
                                     uint32_t restore);
void SwMarkConstFDirty(D3D9Device *device, uint32_t first, uint32_t count);
void SwMarkConstIDirty(D3D9Device *device, uint32_t first, uint32_t count);
void SwMarkConstBDirty(D3D9Device *device, uint32_t first, uint32_t count);
HRESULT SwSetupOutputObject(SwvpDrawContext *context);

// The callback table handed to the hardware device.
struct SwDrawCallbacks {
    HRESULT (*forcedIndexed)(D3D9Device *device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg, uint32_t restore);
    HRESULT (*forcedPrimitive)(D3D9Device *device, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags,
                               uint32_t restore);
    uintptr_t zero;
};
extern const SwDrawCallbacks kSwDrawCallbacks;

// ---- Clipping -----------------------------------------------------------------------------------

inline constexpr uint32_t kClipPolygonVertices = 15;
inline constexpr uint32_t kClipVertexWords = 47;
struct ClipVertex {
    float words[kClipVertexWords];
};
struct ClipperState {
    float viewportTransform[6]; // W, -H, MaxZ - MinZ, X, Y + H, MinZ
    float ax, bx, ay, by;       // the guard band's affine code tests
    float gL, gR, gB, gT;       // the guard band in clip-space factors
    ClipVertex *lists[2][kClipPolygonVertices];
    ClipVertex slots[kClipPolygonVertices];
    uint32_t usedSlots;
    uint32_t attributes;
    uint32_t flat, wireframe;
    // The unpacked triangle and the clip vertex buffer's write position:
    // working state of one run.
    ClipVertex triangle[3];
    uint32_t writePosition; // dwords
};
inline constexpr uint32_t kClipIndexBytes = 0x100000;
inline constexpr uint32_t kClipVertexBytes = 1843216;
inline constexpr uint32_t kClipUnclippedLimit = 0x3FFFD; // indices
inline constexpr uint32_t kClipClippedLimit = 243;       // triangles

// Recomputes the clipper's transform and guard band from the viewport copy
// when it changed; the four affine factors go into the run parameters.
HRESULT swvpBuildClipParams(SwvpDrawContext *context, JitRunParams *params);
HRESULT swvpClipAndDraw(SwvpDrawContext *context);
uint32_t swvpClipTriangle(uint32_t strideDwords, const float *const vertices[3], const uint32_t codes[3],
                          SwvpDrawContext *context, ClipperState *state, uint32_t *edgeMask);
void clipInterpolate(const ClipVertex *inside, ClipVertex *out, const ClipVertex *outside, uint32_t attributes,
                     uint32_t flagBits, float t);
