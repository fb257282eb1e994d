#pragma once
// The hardware device object behind every DDI entry of a Direct3D 10 device:
// its record, its 151-slot method table, its initialisation (which creates
// the common-layer device) and destruction, the command manager's client hook
// and the write window through which its command words reach a command
// buffer, and the chip-image buffer with its per-draw dump.
//
// The write window commits at most what was reserved: a cursor beyond the
// reservation (or before its start) is an overrun, logged and answered with
// E_FAIL, and nothing past the reservation is committed.
#include <cstdint>

#include "cm/span.h"
#include "compiler/core/options.h"
#include "ddi/d3d10_device.h"
#include "device/device.h"
#include "device/draw_state.h"
#include "resource/record.h"
#include "shader/shader.h"
#include "shader/startup.h"
#include "state/counters.h"
#include "state/dirty_marks.h"

struct SmallPool;
struct __CilHashTable;

// Every method takes the object and the entry's arguments as words.
typedef uintptr_t Hw10Word;
inline constexpr uint32_t kHw10MaxArgs = 12;
struct Hw10Args {
    Hw10Word word[kHw10MaxArgs];
};
typedef HRESULT (*Hw10Method)(HardwareDevice10 *hw, const Hw10Args *args);

// The method table in slot order, X(name, kind). Kinds: Built (defined by
// this object's code), Setter and Create (methods that later work defines:
// named placeholders answering S_OK, or E_NOTIMPL for those that create or
// answer something), NotImpl and Zero (stubs answering E_NOTIMPL or 0).
#define HW10_METHODS(X)                                                                                      \
    X(PrivateRequest, Built)                                                                                 \
    X(VsSetConstantBuffers, Built)                                                                           \
    X(PsSetShaderResources, Built)                                                                           \
    X(PsSetShader, Built)                                                                                    \
    X(PsSetSamplers, Built)                                                                                  \
    X(VsSetShader, Built)                                                                                    \
    X(DrawIndexed, Built)                                                                                    \
    X(Draw, Built)                                                                                           \
    X(DynamicIABufferMapNoOverwrite, NotImpl)                                                                \
    X(DynamicIABufferUnmap, NotImpl)                                                                         \
    X(DynamicConstantBufferMapDiscard, Built)                                                                \
    X(DynamicIABufferMapDiscard, NotImpl)                                                                    \
    X(DynamicConstantBufferUnmap, Built)                                                                     \
    X(PsSetConstantBuffers, Built)                                                                           \
    X(IaSetInputLayout, Built)                                                                               \
    X(IaSetVertexBuffers, Built)                                                                             \
    X(IaSetIndexBuffer, Built)                                                                               \
    X(DrawIndexedInstanced, Built)                                                                           \
    X(DrawInstanced, Built)                                                                                  \
    X(DynamicResourceMapDiscard, NotImpl)                                                                    \
    X(DynamicResourceUnmap, NotImpl)                                                                         \
    X(GsSetConstantBuffers, Built)                                                                           \
    X(GsSetShader, Built)                                                                                    \
    X(IaSetTopology, Built)                                                                                  \
    X(StagingResourceMap, NotImpl)                                                                           \
    X(StagingResourceUnmap, NotImpl)                                                                         \
    X(VsSetShaderResources, Built)                                                                           \
    X(VsSetSamplers, Built)                                                                                  \
    X(GsSetShaderResources, Built)                                                                           \
    X(GsSetSamplers, Built)                                                                                  \
    X(SetRenderTargets, Built)                                                                               \
    X(ShaderResourceViewReadAfterWriteHazard, Built)                                                         \
    X(SetBlendState, Built)                                                                                  \
    X(SetDepthStencilState, Built)                                                                           \
    X(SetRasterizerState, Built)                                                                             \
    X(QueryEnd, Built)                                                                                       \
    X(QueryBegin, Built)                                                                                     \
    X(ResourceCopyRegion, Built)                                                                             \
    X(ResourceUpdateSubresourceUP, Built)                                                                    \
    X(SoSetTargets, Built)                                                                                   \
    X(DrawAuto, Built)                                                                                       \
    X(SetViewports, Built)                                                                                   \
    X(SetScissorRects, Built)                                                                                \
    X(ClearRenderTargetView, Built)                                                                         \
    X(ClearDepthStencilView, Built)                                                                         \
    X(SetPredication, Built)                                                                                 \
    X(QueryGetData, Built)                                                                                   \
    X(Flush, Built)                                                                                          \
    X(GenMips, Built)                                                                                       \
    X(ResourceCopy, Built)                                                                                   \
    X(ResourceResolveSubresource, Built)                                                                     \
    X(ResourceMap, Built)                                                                                    \
    X(ResourceUnmap, Built)                                                                                  \
    X(ResourceIsStagingBusy, Zero)                                                                           \
    X(RelocateDeviceFuncs, Zero)                                                                             \
    X(CalcPrivateResourceSize, Built)                                                                        \
    X(CalcPrivateOpenedResourceSize, Built)                                                                  \
    X(CreateResource, Built)                                                                                 \
    X(OpenResource, Built)                                                                                   \
    X(DestroyResource, Built)                                                                                \
    X(CalcPrivateShaderResourceViewSize, Built)                                                             \
    X(CreateShaderResourceView, Built)                                                                      \
    X(DestroyShaderResourceView, Built)                                                                     \
    X(CalcPrivateRenderTargetViewSize, Built)                                                               \
    X(CreateRenderTargetView, Built)                                                                        \
    X(DestroyRenderTargetView, Built)                                                                       \
    X(CalcPrivateDepthStencilViewSize, Built)                                                               \
    X(CreateDepthStencilView, Built)                                                                        \
    X(DestroyDepthStencilView, Zero)                                                                         \
    X(CalcPrivateElementLayoutSize, Built)                                                                  \
    X(CreateElementLayout, Built)                                                                           \
    X(DestroyElementLayout, Zero)                                                                            \
    X(CalcPrivateBlendStateSize, Built)                                                                     \
    X(CreateBlendState, Built)                                                                              \
    X(DestroyBlendState, Zero)                                                                               \
    X(CalcPrivateDepthStencilStateSize, Built)                                                              \
    X(CreateDepthStencilState, Built)                                                                       \
    X(DestroyDepthStencilState, Zero)                                                                        \
    X(CalcPrivateRasterizerStateSize, SameAsDepthStencilStateSize)                                           \
    X(CreateRasterizerState, Built)                                                                         \
    X(DestroyRasterizerState, Zero)                                                                          \
    X(CalcPrivateShaderSize, Built)                                                                          \
    X(CreateVertexShader, Built)                                                                             \
    X(CreateGeometryShader, Built)                                                                           \
    X(CreatePixelShader, Built)                                                                              \
    X(CalcPrivateGeometryShaderWithStreamOutput, Built)                                                      \
    X(CreateGeometryShaderWithStreamOutput, Built)                                                           \
    X(DestroyShader, Built)                                                                                  \
    X(CalcPrivateSamplerSize, Built)                                                                        \
    X(CreateSampler, Built)                                                                                 \
    X(DestroySampler, Zero)                                                                                  \
    X(CalcPrivateQuerySize, Built)                                                                           \
    X(CreateQuery, Built)                                                                                    \
    X(DestroyQuery, Built)                                                                                   \
    X(CheckFormatSupport, Built)                                                                             \
    X(CheckMultisampleQualityLevels, Built)                                                                  \
    X(CheckCounterInfo, NotImpl)                                                                             \
    X(CheckCounter, NotImpl)                                                                                 \
    X(Destroy, Built)                                                                                        \
    X(Present, Built)                                                                                        \
    X(GetGammaCaps, Built)                                                                                   \
    X(SetDisplayMode, Built)                                                                                 \
    X(SetResourcePriority, NotImpl)                                                                          \
    X(QueryResourceResidency, NotImpl)                                                                       \
    X(RotateResourceIdentities, Built)                                                                       \
    X(Blt, Built)                                                                                            \
    X(ResourceConvert, Zero)                                                                                 \
    X(ResourceConvertRegion, Zero)                                                                           \
    X(DrawIndexedInstancedIndirect, Zero)                                                                    \
    X(DrawInstancedIndirect, Zero)                                                                           \
    X(CommandListExecute, Zero)                                                                              \
    X(HsSetShaderResources, Zero)                                                                            \
    X(HsSetShader, Zero)                                                                                     \
    X(HsSetSamplers, Zero)                                                                                   \
    X(HsSetConstantBuffers, Zero)                                                                            \
    X(DsSetShaderResources, Zero)                                                                            \
    X(DsSetShader, Zero)                                                                                     \
    X(DsSetSamplers, Zero)                                                                                   \
    X(DsSetConstantBuffers, Zero)                                                                            \
    X(CreateHullShader, Zero)                                                                                \
    X(CreateDomainShader, Zero)                                                                              \
    X(CheckDeferredContextHandleSizes, Zero)                                                                 \
    X(CalcDeferredContextHandleSize, Zero)                                                                   \
    X(CalcPrivateDeferredContextSize, Zero)                                                                  \
    X(CreateDeferredContext, Zero)                                                                           \
    X(AbandonCommandList, Zero)                                                                              \
    X(CalcPrivateCommandListSize, Zero)                                                                      \
    X(CreateCommandList, Zero)                                                                               \
    X(DestroyCommandList, Zero)                                                                              \
    X(CalcPrivateTessellationShaderSize, Zero)                                                               \
    X(PsSetShaderWithIfaces, Zero)                                                                           \
    X(VsSetShaderWithIfaces, Zero)                                                                           \
    X(GsSetShaderWithIfaces, Zero)                                                                           \
    X(HsSetShaderWithIfaces, Zero)                                                                           \
    X(DsSetShaderWithIfaces, Zero)                                                                           \
    X(CsSetShaderWithIfaces, Zero)                                                                           \
    X(CreateComputeShader, Zero)                                                                             \
    X(CsSetShader, Zero)                                                                                     \
    X(CsSetShaderResources, Zero)                                                                            \
    X(CsSetSamplers, Zero)                                                                                   \
    X(CsSetConstantBuffers, Zero)                                                                            \
    X(CalcPrivateUnorderedAccessViewSize, Zero)                                                              \
    X(CreateUnorderedAccessView, Zero)                                                                       \
    X(DestroyUnorderedAccessView, Zero)                                                                      \
    X(ClearUnorderedAccessViewUint, Zero)                                                                    \
    X(ClearUnorderedAccessViewFloat, Zero)                                                                   \
    X(CsSetUnorderedAccessViews, Zero)                                                                       \
    X(DispatchSpare, Zero)                                                                                   \
    X(Dispatch, Zero)                                                                                        \
    X(DispatchIndirect, Zero)                                                                                \
    X(SetResourceMinLOD, Zero)

enum Hw10Slot : uint32_t {
#define HW10_SLOT(name, kind) kHw10##name,
    HW10_METHODS(HW10_SLOT)
#undef HW10_SLOT
        kHw10MethodCount
};
static_assert(kHw10MethodCount == 151, "the method table has 151 slots");
static_assert(kHw10Flush == 47 && kHw10Destroy == 98 && kHw10Present == 99 && kHw10Blt == 105);
static_assert(kHw10CheckFormatSupport == 94 && kHw10CalcPrivateRasterizerStateSize == 78);
static_assert(kHw10DrawIndexedInstancedIndirect == 108 && kHw10CommandListExecute == 110);
static_assert(kHw10CheckDeferredContextHandleSizes == 121 && kHw10DestroyCommandList == 128);
static_assert(kHw10DispatchSpare == 147 && kHw10SetResourceMinLOD == 150);

struct Hw10MethodTable {
    Hw10Method slot[kHw10MethodCount];
};
extern const Hw10MethodTable kHw10Methods;
extern const char *const kHw10MethodNames[kHw10MethodCount];

// The create record of InitHwDevice.
struct HardwareDevice10CreateRecord {
    Device10 *device;
    uint32_t ddiKind; // 10, 11 or 12
    uint32_t osVersion;
    uint32_t zero;
    DdiStateShadow *shadow;
    const uint32_t *settings; // the adapter's eight profile settings
    const QxgmUmdAdapterInfo *adapterInfo;
    HardwareDevice10 *memory;
    uint8_t **kernelDeviceData; // receives the pointer into the common-layer device
};

// The client hook the command manager calls; it runs slot 0.
struct Hw10Hook : __CmHook {
    HardwareDevice10 *owner;
};

// The request of slot 0 (the command manager's hook request).
struct Hw10PrivateRequest {
    uint32_t type;
    uint32_t count;
    uint32_t *pointer;
};
enum : uint32_t {
    kHw10RequestBatchHeader = 0,
    kHw10RequestEndOfBatch = 1,
    kHw10RequestSideTableSize = 2,
    kHw10RequestStateRestore = 3,
    kHw10RequestSubmissionFailed = 4,
};
inline constexpr uint32_t kHw10BatchHeaderDwords = 4;
inline constexpr uint32_t kHw10StateRestoreDwords = kCilDrawStateDwords;
inline constexpr uint32_t kHw10StartupDwords = kCilStartupDwordsOther;
inline constexpr uint32_t kHw10ChipImageKind = 89;
inline constexpr uint32_t kHw10ChipImageCopyKind = 144;
inline constexpr uint32_t kHw10InternalBufferKind = 22;

enum : uint32_t {
    kStageVertex10 = 0,
    kStageGeometry10 = 1,
    kStagePixel10 = 2,
};

inline constexpr uint32_t kHw10ShaderResourceSlots = 128;
// The buffer bindings of resources written outside the setters: bit i of a
// mask is slot i (constant buffers per stage: vertex, geometry, pixel).
struct ResourceMarks10 {
    uint32_t vertexBuffers;
    uint32_t indexBuffer;
    uint32_t constantBuffers[3];
    uint32_t streamOutput;
};

// The write window (cmdBegin, cmdCursor, cmdDirect, cmdReserved) is the
// record's base.
struct HardwareDevice10Words : __CmSpan {
    const Hw10MethodTable *methods;
    Device10 *device;
    __CilDevice *cil;
    DdiStateShadow *shadow;
    DirtyMarks dirtyMarks; // the draw-time validation's marks
    uint32_t validatedDwords;
    void *multiGpu; // null with one GPU
    CilAllocRecord chipImage[2];
    void *chipImageCpu;
    uint32_t batchHeaderFlag;
    uint32_t *batchHeader;
    CilAllocRecord internalBuffer; // 256 bytes, kind 22
    CilAllocRecord driverConstants[3]; // per stage: resource sizes and sample data, kind 22
    __CilHashTable *stateObjects;
    __CilStageBinding stages[3]; // vertex, geometry, pixel
    uint32_t shaderResourceDirty[3][4];
    // The buffer-binding marks the resource methods set after a write,
    // which validation consumes.
    ResourceMarks10 resourceMarks;
    ScOptions compiler;
    uint32_t profileFlag; // bit 0 from the profile's flags bit 4
    SmallPool *smallPool;
    const ScOptions *compilerRef;
    __CilLinkageRecord defaultState;
    const ScOptions *defaultStateCompiler;
    void *presentBuffer; // the internal buffer released at destruction (descriptor)
    uint32_t ddiKind;    // 10 or 11
    uint32_t initialised;
    void *internalShaders[3];
    Hw10Hook hook;
    uint32_t cilCreated;
    uint32_t linkedFrameCount;
    // Shaders: the stage keys the variant tables are keyed by (the binding
    // code keeps them), the shader counter, and what the expansion-shader
    // selection reads and sets (internalShaders: 0 the null pixel shader,
    // 1 and 2 the line and triangle expansion shaders).
    alignas(4) uint8_t vertexKey[kCilVertexKeyBytes];
    alignas(4) uint8_t geometryKey[kCilGeometryKeyBytes];
    alignas(4) uint8_t pixelKey[kCilPixelKeyBytes];
    uint32_t shaderSerial;
    uint32_t topology;            // the internal topology code
    uint32_t vertexShaderChanged; // since the last expansion-shader selection
    uint32_t geometryOutputFlag;
    uint32_t geometryPending;
    // Shader replacement: the one-time clear of 17.01 bit 20 was written,
    // and the bit's value the last draw wrote.
    uint32_t replacementCleared;
    uint32_t replacementModeBit;
    // What the setters keep for validation and the draw (private heap,
    // made with the common-layer device: the object's reservation is full).
    DrawBindings10 *draw;
    uint32_t linkageBuilds; // linkage entries built (each key once)
    // The current predicate query (null: none) and its predicate value.
    struct Query10 *predicate;
    uint32_t predicateValue;
    struct StreamOutRings10 *streamOutRings; // the stream-output bookkeeping (null until a pass)
    CilAllocRecord *debugDump;               // the debug channel's dump allocation (kind 89), or null
    // The counter queries' pool (blocks of 512 bytes per GPU, made on the
    // first counter query) and the group selected last.
    CilCounterState counters;
};
struct HardwareDevice10 : HardwareDevice10Words {
    uint8_t reserve[kHardwareDevice10Bytes - sizeof(HardwareDevice10Words)];
};
static_assert(sizeof(HardwareDevice10) == kHardwareDevice10Bytes,
              "the hardware device keeps its reservation");
static_assert(sizeof(__CilDevice) <= kCilDevice10Bytes, "the common-layer device fits its reservation");

inline HRESULT hw10Call(HardwareDevice10 *hw, Hw10Slot slot, const Hw10Args *args)
{
    return hw->methods->slot[slot](hw, args);
}

HRESULT InitHwDevice(HardwareDevice10 *hw, const HardwareDevice10CreateRecord *create);
void hw10InstallMethods(HardwareDevice10 *hw);
HRESULT hw10Destroy(HardwareDevice10 *hw);
HRESULT hw10PrivateRequest(HardwareDevice10 *hw, Hw10PrivateRequest *request);
HRESULT hw10Flush(HardwareDevice10 *hw);
// Slots 94 and 95 (format, caps out; format, samples, levels out): E_INVALIDARG
// with nothing written when the output pointer is null.
HRESULT CheckFormatSupportMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CheckMultisampleQualityLevelsMethod(HardwareDevice10 *hw, const Hw10Args *args);

// The write window.
HRESULT BeginCommands(HardwareDevice10 *hw, uint32_t dwords);
HRESULT EndCommands(HardwareDevice10 *hw);
HRESULT BeginDirectCommands(HardwareDevice10 *hw);
HRESULT AbandonDirectCommands(HardwareDevice10 *hw);

// The chip-image buffer and its dump.
HRESULT CreateChipImageBuffer(HardwareDevice10 *hw);
uint32_t hw10ChipImageBytes(const HardwareDevice10 *hw);
void EmitChipImageBase(HardwareDevice10 *hw, uint32_t **cursor);
HRESULT DumpChipImage(HardwareDevice10 *hw);
// The dump files written in this process.
uint32_t hw10ChipImageDumpCount();

// Escape {1, 12}: the adapter's linked-frame count, 1 when it fails.
uint32_t QueryLinkedFrameCount(HardwareDevice10 *hw);
// The compiler options record and the profile's adjustment of the masks.
void hw10FillCompilerOptions(HardwareDevice10 *hw);

// Linked GPUs (device/linked/): the record's creation, mode, buffer resets,
// the broadcast of a recorded block at commit (E_FAIL when a side context
// cannot hold it) and the shutdown.
HRESULT InitLinkedGpus(HardwareDevice10 *hw);
HRESULT ChooseLinkedGpuMode(HardwareDevice10 *hw);
HRESULT ResetLinkedContexts(HardwareDevice10 *hw);
HRESULT BroadcastRecordedCommands(HardwareDevice10 *hw);
void ShutdownLinkedGpus(HardwareDevice10 *hw);
// Named placeholders of later work.
HRESULT CreateInternalShaders(HardwareDevice10 *hw);
void DestroyInternalShaders(HardwareDevice10 *hw);
void MarkAllStateDirty(HardwareDevice10 *hw);
