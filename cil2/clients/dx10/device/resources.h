#pragma once
// Resources on the hardware device: creation and opening (the runtime's
// description turned into the common layer's record), destruction, maps
// and unmaps with the CPU shadow of small constant buffers, copies, the
// resolve and the update from application memory, and the small routines
// that keep a resource's shadow and its pipeline bindings in step after a
// write.
//
// A resource object is the DDI handle part (Resource10, whose head is the
// memory manager's resource record) directly followed by the common layer's
// CilResource, whose first word points back at the object. The DDI entries
// write the description words (DescribeResource10) before the hardware
// device sees the object; the methods below take objects as the DDI entries
// pass them.
//
// Input policy: the opened resource's private data comes from another
// process and is checked before anything is sized from it (GetOpenedResource-
// Desc); sub-resource indices, boxes and destination points are checked
// against their sub-resources before any copy, so a refused copy writes
// nothing; every method restores the command manager's target mask.
#include <cstdint>

#include "d3d10umddi.h"
#include "ddi/handles.h"
#include "device/hw_device10.h"
#include "mm/mm.h"
#include "resource/record.h"

// ---- The resource object -------------------------------------------------------

inline CilResource *ResourceRecord10(Resource10 *object)
{
    return reinterpret_cast<CilResource *>(object + 1);
}
inline const CilResource *ResourceRecord10(const Resource10 *object)
{
    return reinterpret_cast<const CilResource *>(object + 1);
}
inline Resource10 *ResourceObject10(CilResource *record)
{
    return reinterpret_cast<Resource10 *>(record) - 1;
}

// The Direct3D 10 words of the record: the primary description's flags and
// driver flags (the header's spare words; the others have their own
// fields), the flags word (bit 7: no runtime handle), and in the body the
// shadow and the binding masks the setters keep (the body is zeroed when
// the record is carved).
inline uint32_t &PrimaryFlags10(CilResource *r)
{
    return r->header22[0];
}
inline uint32_t &PrimaryDriverFlags10(CilResource *r)
{
    return r->header22[1];
}
inline constexpr uint32_t kResource10NoRuntimeHandle = 0x80;
inline constexpr uint32_t kResource10Opened = kResLayoutOpened;
// Misc flags of the creation words used here.
inline constexpr uint32_t kResource10Typeless = 0x8000;
inline constexpr uint32_t kResource10NoClear = 0x20;
// Sharing flags of the creation words used here.
inline constexpr uint32_t kResource10Shared = kResStateShared;
inline constexpr uint32_t kResource10DumpUnshared = 0x40;
inline constexpr uint32_t kResource10KeepsMsaa = kResStateKeepsMsaaCompanion;
inline constexpr uint32_t kResource10ResolveSource = kResStateMultisampleDropped;
// A buffer some of whose views stand on a companion buffer.
inline constexpr uint32_t kResource10HasCompanion = 0x10;

// Where a resource is bound, as the setters keep them: per stage (vertex,
// geometry, pixel) its constant-buffer and shader-resource slots, and its
// vertex-buffer slots, the index buffer and its stream-output slots. They
// follow the record in the object (the record's body names them), so that
// records the driver makes for itself have none.
struct ResourceBindings10 {
    uint32_t vertexSlots;               // bit i: input-assembler slot i
    uint32_t indexBuffer;               // 1 while the index buffer
    uint32_t constantSlots[3];          // bit i: constant-buffer slot i of the stage
    uint32_t streamOutSlots;            // bits 0-3
    uint32_t shaderResourceSlots[3][4]; // bit i of the stage's 128: shader-resource slot i
};
inline constexpr uint32_t kResourceTail10Bytes = (sizeof(ResourceBindings10) + 15) & ~15u;

// The record's body words: the shadow (16-byte aligned copy of
// sub-resource 0, its block the record's spareBlock) and the bindings.
struct ResourceBody10 {
    uint8_t *shadow;
    ResourceBindings10 *bindings; // null for the driver's own records
    // A buffer some of whose views read or write a wide-texel companion:
    // bit 4 set while its own bytes are newer than the companions'.
    uint32_t wideFlags;
    // A presented back buffer's linear copy (made at the first flip that
    // asks for it; its record block and memory are the resource's to free).
    CilResource *presentShadow;
};
inline constexpr uint32_t kWideTexelStale = 0x10;
static_assert(sizeof(ResourceBody10) <= sizeof(CilResource::frontEndBody), "the body words fit");
inline ResourceBody10 *ResourceBody(CilResource *r)
{
    return reinterpret_cast<ResourceBody10 *>(r->frontEndBody);
}

// The description words the creation entry writes, from the runtime's
// record (the byte stride only at the 11 level) and handle.
void DescribeResource10(CilResource *r, const D3D11DDIARG_CREATERESOURCE *args, uint32_t byteStride,
                        bool noRuntimeHandle);

// ---- Methods (slots of the method table) -------------------------------------

// The sizes answer the record's bytes with the bindings after it.

// The typed forms the table's methods call.
uint32_t hw10CalcPrivateResourceSize(HardwareDevice10 *hw, const D3D11DDIARG_CREATERESOURCE *args,
                                     uint32_t byteStride);
uint32_t hw10CalcPrivateOpenedResourceSize(HardwareDevice10 *hw, const D3D10DDIARG_OPENRESOURCE *open);
// blockBytes: what the runtime was told the record takes (0: sized here).
HRESULT hw10CreateResource(HardwareDevice10 *hw, Resource10 *object, uint32_t blockBytes);
HRESULT hw10OpenResource(HardwareDevice10 *hw, const D3D10DDIARG_OPENRESOURCE *open, Resource10 *object,
                         uint32_t blockBytes);
HRESULT hw10DestroyResource(HardwareDevice10 *hw, Resource10 *object);
HRESULT hw10ResourceMap(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource, uint32_t mapType,
                        uint32_t mapFlags, D3D10DDI_MAPPED_SUBRESOURCE *out);
HRESULT hw10ResourceUnmap(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource);
HRESULT hw10DynamicConstantBufferMapDiscard(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource,
                                            uint32_t mapType, uint32_t mapFlags,
                                            D3D10DDI_MAPPED_SUBRESOURCE *out);
HRESULT hw10DynamicConstantBufferUnmap(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource);
HRESULT hw10ResourceCopyRegion(HardwareDevice10 *hw, Resource10 *dst, uint32_t dstSub, uint32_t x, uint32_t y,
                               uint32_t z, Resource10 *src, uint32_t srcSub, const D3D10_DDI_BOX *box);
HRESULT hw10ResourceCopy(HardwareDevice10 *hw, Resource10 *dst, Resource10 *src);
HRESULT hw10ResourceResolveSubresource(HardwareDevice10 *hw, Resource10 *dst, uint32_t dstSub,
                                       Resource10 *src, uint32_t srcSub, uint32_t format);
HRESULT hw10ResourceUpdateSubresourceUP(HardwareDevice10 *hw, Resource10 *dst, uint32_t sub,
                                        const D3D10_DDI_BOX *box, const void *data, uint32_t rowPitch,
                                        uint32_t depthPitch);

// The table's methods: arguments as the DDI entries pass them.
HRESULT CalcPrivateResourceSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);       // args, byte stride
HRESULT CalcPrivateOpenedResourceSizeMethod(HardwareDevice10 *hw, const Hw10Args *args); // open
HRESULT CreateResourceMethod(HardwareDevice10 *hw, const Hw10Args *args);  // object, block bytes
HRESULT OpenResourceMethod(HardwareDevice10 *hw, const Hw10Args *args);    // open, object, block bytes
HRESULT DestroyResourceMethod(HardwareDevice10 *hw, const Hw10Args *args); // object
HRESULT ResourceMapMethod(HardwareDevice10 *hw, const Hw10Args *args);     // object, sub, type, flags, out
HRESULT ResourceUnmapMethod(HardwareDevice10 *hw, const Hw10Args *args);   // object, sub
HRESULT DynamicConstantBufferMapDiscardMethod(HardwareDevice10 *hw, const Hw10Args *args);        // as map
HRESULT DynamicConstantBufferUnmapMethod(HardwareDevice10 *hw, const Hw10Args *args);             // as unmap
HRESULT ShaderResourceViewReadAfterWriteHazardMethod(HardwareDevice10 *hw, const Hw10Args *args); // view
HRESULT ResourceCopyRegionMethod(HardwareDevice10 *hw,
                                 const Hw10Args *args);                 // dst, sub, x, y, z, src, sub, box
HRESULT ResourceCopyMethod(HardwareDevice10 *hw, const Hw10Args *args); // dst, src
HRESULT ResourceResolveSubresourceMethod(HardwareDevice10 *hw,
                                         const Hw10Args *args); // dst, sub, src, sub, format
HRESULT ResourceUpdateSubresourceUPMethod(HardwareDevice10 *hw,
                                          const Hw10Args *args); // dst, sub, box, data, pitches

// ---- Routines other areas use -------------------------------------------------

// ORs the resource's buffer bindings into the device's resource marks and
// its shader-resource slots into each stage's 128-bit dirty mask.
void MarkResourceBindingsDirty(HardwareDevice10 *hw, CilResource *r);
// Uploads the shadow into sub-resource 0 through the command stream (on
// the target GPUs); E_INVALIDARG without a shadow.
HRESULT UploadResourceShadow(HardwareDevice10 *hw, CilResource *r);
// Creates the shadow when missing and fills it from sub-resource 0.
HRESULT RefreshResourceShadow(CilResource *r, HardwareDevice10 *hw);
// Gives the resource a shadow (sub-resource 0's size + 16 bytes from the
// private heap, aligned to 16); S_OK when it has one, E_OUTOFMEMORY.
HRESULT CreateResourceShadow(CilResource *r);
bool IsFloatToNonFloatCopy(const CilResource *dst, const CilResource *src);

// The description of an opened resource: the 136 header bytes, from the
// creator's private data or built from a kernel-made surface's allocation
// data, each checked. False (E_INVALIDARG to the caller) when unusable.
struct OpenedResourceDesc10 {
    CilResource header;  // the first 136 bytes are the description
    uint32_t fromKernel; // built from a standard allocation's data
    uint32_t gdiSurface; // a kernel-made GDI surface the opener may sample
};
bool GetOpenedResourceDesc(const __CilDevice *cil, const D3D10DDIARG_OPENRESOURCE *open,
                           OpenedResourceDesc10 *desc);

// Linked-GPU steps (empty with one GPU; the linked-adapter layer fills them).
void LinkedPrepareResource(HardwareDevice10 *hw, CilResource *r, uint32_t subresource,
                           uint32_t fullOverwrite);
void LinkedMarkWritten(HardwareDevice10 *hw, CilResource *r, uint32_t subresource);
void LinkedReleaseCompanions(HardwareDevice10 *hw, CilResource *r);

// Keeps the command manager's target mask across a method.
class TargetMaskScope10
{
  public:
    explicit TargetMaskScope10(HardwareDevice10 *hw);
    ~TargetMaskScope10();
    TargetMaskScope10(const TargetMaskScope10 &) = delete;
    TargetMaskScope10 &operator=(const TargetMaskScope10 &) = delete;

  private:
    __CmDevice *cm_;
    uint32_t mask_;
};

// The sub-resource box of a copy in texels, clamped nowhere: a block-
// compressed resource's table counts 4 x 4 blocks.
struct SubresourceExtent10 {
    uint32_t width, height, depth;
};
SubresourceExtent10 SubresourceExtent(const CilResource *r, uint32_t subresource);
