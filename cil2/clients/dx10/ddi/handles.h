#pragma once
// The DDI handle records of the Direct3D 10 driver and the one check every
// entry applies to its handles before it does anything.
//
// The runtime allocates each object's memory with the size the driver's
// CalcPrivate*Size entry reported; it starts with a handle part written by
// the DDI layer (its tag word names the kind), followed by the hardware
// device's record.
//
// Input policy: the device's object set stands for the platform's pointer
// probes. An object is listed when its creation succeeds and unlisted when it
// is destroyed; a handle is accepted only when the device lists it as that
// kind and its tag word is right, so a stale, foreign or wrong-kind handle is
// refused without its memory being read. A refused device handle makes the
// entry return at once without a report; any other refused handle gets
// exactly one E_INVALIDARG report and the hardware device is not called. A
// null handle passes only where the runtime may unbind with it; the handle a
// creation entry fills must be non-null, its tag is not read.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ddi/d3d10_device.h"

// Tags, stored little-endian so that their bytes spell the letters.
inline constexpr uint32_t kResource10Tag = 0x53455241;            // "ARES"
inline constexpr uint32_t kRenderTargetView10Tag = 0x56545241;    // "ARTV"
inline constexpr uint32_t kDepthStencilView10Tag = 0x56534441;    // "ADSV"
inline constexpr uint32_t kShaderResourceView10Tag = 0x56525341;  // "ASRV"
inline constexpr uint32_t kUnorderedAccessView10Tag = 0x56415541; // "AUAV"
inline constexpr uint32_t kShader10Tag = 0x52445341;              // "ASDR"
inline constexpr uint32_t kBlendState10Tag = 0x444C4241;          // "ABLD"
inline constexpr uint32_t kDepthStencilState10Tag = 0x53534441;   // "ADSS"
inline constexpr uint32_t kRasterizerState10Tag = 0x53415241;     // "ARAS"
inline constexpr uint32_t kElementLayout10Tag = 0x4D4C4541;       // "AELM"
inline constexpr uint32_t kSampler10Tag = 0x504D5341;             // "ASMP"

// Kinds of the device's object set.
enum Ddi10Kind : uint32_t {
    kObjectResource10 = kObjectResource,
    kObjectCommandList = 2,
    kObjectRenderTargetView = 3,
    kObjectDepthStencilView = 4,
    kObjectShaderResourceView = 5,
    kObjectUnorderedAccessView = 6,
    kObjectShader = 7,
    kObjectBlendState = 8,
    kObjectDepthStencilState = 9,
    kObjectRasterizerState = 10,
    kObjectElementLayout = 11,
    kObjectSampler = 12,
    kObjectKindEnd
};

// ---- Records ---------------------------------------------------------------------------

struct Resource10 {
    uint32_t reserved0;
    void *runtimeHandle; // null when the runtime passed -1
    uint32_t allocationGroup;
    void *ringNext, *ringPrevious; // both at the head: empty
    uint32_t placement;
    uint32_t usage;
    uint32_t bindFlags;
    uint32_t cpuAccess;
    uint32_t miscFlags; // bit 1: shared
    uint32_t format;
    uint32_t reserved1;
    uint32_t substituted; // served to pixel shaders from a constant-buffer companion
    void *texelCopy;
    float *texelFloats;
    uint32_t substitutedBitsPerElement;
    Resource10 *companion;
    uint32_t serial; // process-wide creation serial
    uint32_t tag;    // kResource10Tag
    uint32_t reserved2[8];
};

struct View10 {
    void *runtimeHandle;
    Resource10 *resource;
    uint32_t format;
    uint32_t tag; // one of the four view tags
};

struct Shader10 {
    void *runtimeHandle;
    uint32_t *tokens;
    // The stream-output declaration of a geometry shader with stream output.
    void *streamEntries;
    uint32_t streamEntryCount;
    uint32_t *streamStrides;
    uint32_t streamStrideCount;
    uint32_t rasterizedStream;
    uint32_t singleBuffer;
    uint32_t highestStream;
    uint32_t stage; // 0 pixel, 1 vertex, 2 geometry, 3 hull, 4 domain, 5 compute
    uint32_t reserved;
    uint32_t tag; // kShader10Tag
    // The pixel-shader substitution context; its last-but-one word points at
    // the hardware shader record in use.
    uint32_t substitution[30];
    void *hardwareShader;
    uint32_t substitutionEnd;
};

struct BlendState10 {
    void *runtimeHandle;
    uint8_t desc[264]; // the 10.1 layout
    uint32_t tag;      // kBlendState10Tag
    void *hardware;    // directly behind the handle part
};

struct DepthStencilState10 {
    void *runtimeHandle;
    uint8_t desc[60];
    uint32_t tag; // kDepthStencilState10Tag
    void *hardware;
};

struct RasterizerState10 {
    void *runtimeHandle;
    uint8_t desc[40];
    uint32_t tag; // kRasterizerState10Tag
    void *hardware;
};

struct Sampler10 {
    void *runtimeHandle;
    uint8_t desc[52];
    uint32_t tag; // kSampler10Tag
    void *hardware;
};

struct ElementSummary {
    const void *elements; // the copy of the input elements, 24 bytes each
    uint8_t count;
    uint8_t registerEnd; // highest input register + 1
    uint8_t pad[2];
    uint32_t slotMask; // bit (input slot mod 32) for every element
};

struct ElementLayout10 {
    void *runtimeHandle;
    ElementSummary summary;
    uint32_t tag; // kElementLayout10Tag
    void *hardware;
};

// The command-list record in the runtime's handle memory.
struct CommandList10 {
    D3D10DDI_HDEVICE deferredContext;
    D3D11DDI_HRTCOMMANDLIST runtimeList;
    uint32_t tag; // kCommandListTag
    uint32_t zero;
};

#if defined(__i386__)
static_assert(sizeof(Resource10) == 108 && offsetof(Resource10, serial) == 68 &&
              offsetof(Resource10, tag) == 72);
static_assert(sizeof(View10) == 16 && offsetof(View10, tag) == 12);
static_assert(sizeof(Shader10) == 176 && offsetof(Shader10, tag) == 44 &&
              offsetof(Shader10, substitution) == 48 && offsetof(Shader10, hardwareShader) == 168);
static_assert(sizeof(BlendState10) == 276 && offsetof(BlendState10, tag) == 268);
static_assert(sizeof(DepthStencilState10) == 72 && offsetof(DepthStencilState10, tag) == 64);
static_assert(sizeof(RasterizerState10) == 52 && offsetof(RasterizerState10, tag) == 44);
static_assert(sizeof(Sampler10) == 64 && offsetof(Sampler10, tag) == 56);
static_assert(sizeof(ElementSummary) == 12);
static_assert(sizeof(ElementLayout10) == 24 && offsetof(ElementLayout10, tag) == 16);
static_assert(sizeof(CommandList10) == 16 && offsetof(CommandList10, tag) == 8);
#endif

// The tag word and its byte offset of a kind; {0, 0} outside the kinds.
struct Ddi10KindInfo {
    uint32_t tag;
    uint32_t tagOffset;
};
Ddi10KindInfo d3d10KindInfo(uint32_t kind);

// The next resource creation serial of the process (from 0).
uint32_t d3d10TakeResourceSerial();

// Red = bits 16-23, green 8-15, blue 0-7, alpha 24-31, each / 255.
void UnpackColorToFloat4(uint32_t packed, float out[4]);

// ---- The handle check --------------------------------------------------------------------

// The object when the device lists it as that kind and its tag is right,
// else null; an unlisted handle is never read.
void *d3d10FindObject(const Device10 *device, const void *handle, uint32_t kind);
// Object check: false, with one E_INVALIDARG report, when refused.
bool d3d10AcceptObject(Device10 *device, const void *handle, uint32_t kind);
// As d3d10AcceptObject, but a null handle passes (the runtime unbinds).
bool d3d10AcceptBinding(Device10 *device, const void *handle, uint32_t kind);
// Creation check: false, with one E_INVALIDARG report, for a null handle.
bool d3d10AcceptCreation(Device10 *device, const void *handle);

// Lists an object whose creation succeeded (its tag written); false when the
// set could not grow. Unlisting clears the tag.
bool d3d10ListObject(Device10 *device, void *handle, uint32_t kind);
void d3d10UnlistObject(Device10 *device, void *handle, uint32_t kind);

// The kind of a driver handle type, or kObjectKindEnd for one without a
// handle part (queries, the runtime's own handles).
template <typename H> inline constexpr uint32_t kHandleKind = kObjectKindEnd;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HRESOURCE> = kObjectResource10;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HRENDERTARGETVIEW> = kObjectRenderTargetView;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HDEPTHSTENCILVIEW> = kObjectDepthStencilView;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HSHADERRESOURCEVIEW> = kObjectShaderResourceView;
template <> inline constexpr uint32_t kHandleKind<D3D11DDI_HUNORDEREDACCESSVIEW> = kObjectUnorderedAccessView;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HSHADER> = kObjectShader;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HBLENDSTATE> = kObjectBlendState;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HDEPTHSTENCILSTATE> = kObjectDepthStencilState;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HRASTERIZERSTATE> = kObjectRasterizerState;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HELEMENTLAYOUT> = kObjectElementLayout;
template <> inline constexpr uint32_t kHandleKind<D3D10DDI_HSAMPLER> = kObjectSampler;
template <> inline constexpr uint32_t kHandleKind<D3D11DDI_HCOMMANDLIST> = kObjectCommandList;
