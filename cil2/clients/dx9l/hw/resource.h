#pragma once
// The hardware device's resource: the runtime's resource handle is the
// address of one block (tag 'DQx0') made of a 176-byte header, the common
// layer's record and the view space behind it: per sub-resource a pointer
// slot and an 87-word render-target view, one 90-word depth-stencil view,
// one 26-word texture view, each present when the usage asks for it.
//
// Input policy: creation records come from the runtime and are checked
// before anything is allocated or counted (a surface list, a surface count
// that is a whole number of faces, sizes in 64 bits); opening data comes from
// another process and is checked word by word before it is used. A refused
// record is E_INVALIDARG with nothing allocated.
#include <cstddef>
#include <cstdint>

#include "cm/cm.h"
#include "ntdef.h"
#include "resource/record.h"

struct HardwareDevice;
struct __CilDevice;

struct HwResource {
    // ---- The hardware device's words. The first six are the memory
    // manager's resource record (the common record's back pointer names
    // it): the runtime's handle, the kernel's handle of the resource, the
    // ring of its allocations (null while empty) and its pooled group.
    __SvcResource svc;
    uint32_t flags;        // D3DDDI_RESOURCEFLAGS (rebuilt for an opened resource)
    uint32_t format;       // D3DDDIFORMAT, or the private kind's four characters
    uint32_t surfaceCount; // the runtime's surfaces; for an opened resource its allocations
    void **targetViews;    // per sub-resource: the render-target view
    void *depthView;
    void *textureView;
    uint8_t *shadow;      // system-memory copy of a video-memory buffer
    uint32_t shadowState; // kHwShadow*
    uint32_t privateKind; // 1: a performance-counter resource
    HwResource *companion;

    // ---- The front end's words.
    uint32_t lockCount;
    uint32_t renameCount; // discard asynchronous locks not yet renamed
    uint32_t asyncUnlocked;
    HwResource *cpuShadowResource; // the system-memory resource over the CPU shadow
    uint8_t *cpuShadowData;        // 16-byte aligned
    void *cpuShadowBlock;
    uint32_t cpuShadowDirty;
    uint32_t dirtyStart, dirtyEnd; // bytes of a buffer written since its last use; 0/0 none
    uint32_t oneBitAlpha;
    uint32_t updateWord; // 1 after an unlock through the CPU copy
    HwResource *presentCopy;
    HwResource *shadowResource;
    void *syncTable;      // per sub-resource synchronisation entries of a shared surface
    uint32_t resolveWord; // bit 0: resolved by a clear before a remote copy
    uint32_t specialLocks;

    // ---- Words the binding and draw paths keep.
    void *autoClear;      // the automatic-clear record (QxGDW_ZAutoClear)
    uint32_t formatFlags; // kHwFormat*: properties of the format record
    uint32_t targetKind;  // the property word the draw path's texture check reads
    uint8_t skipRedirection;
    uint8_t targetFormatProperty; // two bits the pixel key carries for target 0
    uint8_t ringIndex;            // a wrap-ring surface's place in the ring
    uint8_t snappedQuad;          // a vertex buffer a YUY2 quad was snapped in, off 0-1 coordinates
    uint32_t videoFlags;        // the video record's flags (0x10, 0x20, 0x4000)
    int32_t ringCurrentIndex;   // ring surface 0: the ring index written last
    void **ringLists;           // per sub-resource, kHwWrapRingSize: the ring's surfaces
    uint32_t clearedOnce;       // the surround clear has run
    // The linear staging surface a decode target's locks go through.
    CilResource *decodeStaging;
    // The linear twin of a presented surface, made at its first present.
    CilResource *linearTwin;
    // The runtime's handle of an opened resource. The memory manager's word
    // stays null: the runtime closes what it opened.
    void *runtimeOpened;
    // The GPU copy of a system-memory buffer the draws read (the front end's).
    HwResource *gpuCopy;

    // The common layer's record: placement, kind, sizes, sub-resources,
    // binding words and references; its flag word (miscFlags) holds 0x800
    // video surface, 0x10000000 prepare before draw, 0x20000 (set by the
    // depth binding) and 0x100.
    CilResource record;
};
inline constexpr uint32_t kHwResourceHeaderBytes = 176;
static_assert(offsetof(HwResource, record) == kHwResourceHeaderBytes || sizeof(void *) != 4,
              "the resource header is 44 words");

// The content box {left, top, right, bottom} of an overlay texture's CPU
// copy: the record's last four front-end words (the coherence state has
// the ones before).
inline uint32_t *hwContentBox(HwResource *resource)
{
    return &resource->record.frontEndBody[9];
}
static_assert(sizeof(CilResource::frontEndBody) / 4 == 13, "the content box is the body's last four words");

// Layout word: a 16-bit target carried in 10-bit channels.
inline constexpr uint32_t kHwLayoutWideTarget = 0x800000;

// Shadow-buffer state.
enum : uint32_t {
    kHwShadowAllocated = 0x1,
    kHwShadowWritten = 0x6,
    kHwShadowUploaded = 0x8,
};

// View space per sub-resource of a render target, and of the other views.
inline constexpr uint32_t kHwTargetViewBytes = 348 + 4;
inline constexpr uint32_t kHwDepthViewBytes = 360;
inline constexpr uint32_t kHwTextureViewBytes = 104;

// The 144 bytes a shared resource's openers receive: the magic pair and the
// creator's 34-word record header.
inline constexpr uint32_t kHwSharedDataBytes = 144;
inline constexpr uint32_t kHwSharedMagic = 0xBABECAFE;

// Private kinds in the format field.
inline constexpr uint32_t kHwKindCommandChannel = 0x50477851; // 'QxGP'
inline constexpr uint32_t kHwKindPlaceholder = 0x454C444D;    // 'MDLE'
inline constexpr uint32_t kHwKindCounterHc = 0x43487851;      // 'QxHC'
inline constexpr uint32_t kHwKindCounterEu = 0x55457851;      // 'QxEU'
inline constexpr uint32_t kHwKindCounterMc = 0x434D7851;      // 'QxMC'
inline constexpr uint32_t kHwKindCounterDs = 0x53447851;      // 'QxDS'
inline constexpr uint32_t kHwPlaceholderBytes = 524;

// What CreateResource receives: the runtime's record, caller flags (bit 0
// internal resource, bit 1 storage supplied) and the caller's storage.
struct HwCreateResourceRequest {
    void *create; // D3DDDIARG_CREATERESOURCE
    uint32_t callerFlags;
    void *callerValue;
};
// What OpenResource receives: the runtime's record and the open flags (bit
// 1 alpha-less twin, bit 6 passed to the common layer).
struct HwOpenResourceRequest {
    void *open; // D3DDDIARG_OPENRESOURCE
    uint32_t openFlags;
};

// A driver-internal surface without views.
struct InternalResourceDesc {
    uint32_t formatCode;
    uint32_t usage[4];
    uint32_t extra;
    uint32_t surfaceCount;
    uint32_t width, height;
    uint32_t placement; // 0 means 2
    CilResource **result;
};

// The methods (slots 26, 27, 83 and 84).
HRESULT HwCreateResource_(HardwareDevice *hw, uintptr_t request, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwDestroyResource_(HardwareDevice *hw, uintptr_t resource, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwOpenResource_(HardwareDevice *hw, uintptr_t request, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwOpenResourceDefault_(HardwareDevice *hw, uintptr_t request, uintptr_t, uintptr_t, uintptr_t);

// Locks (slots 24, 25, 87, 88 and 89).
HRESULT HwLock_(HardwareDevice *hw, uintptr_t lock, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwUnlock_(HardwareDevice *hw, uintptr_t unlock, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwLockAsync_(HardwareDevice *hw, uintptr_t lock, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwUnlockAsync_(HardwareDevice *hw, uintptr_t unlock, uintptr_t, uintptr_t, uintptr_t);
HRESULT HwRename_(HardwareDevice *hw, uintptr_t rename, uintptr_t, uintptr_t, uintptr_t);
// Marks what must be emitted again for the resource's bindings: its
// samplers, streams, index buffer and depth target.
void MarkResourceBindingsDirty(HardwareDevice *hw, HwResource *resource);

HRESULT CreateInternalResource(__CilDevice *cil, const InternalResourceDesc *desc, uint32_t notLockable);
// Fills the views of a resource from the cursor on; advances it.
HRESULT CreateResourceViews(HardwareDevice *hw, HwResource *resource, uint8_t **cursor);
// The multisample count the common layer is given for a runtime's type.
uint32_t MultisampleCountFromType(uint32_t type, uint32_t quality);
// The number of sub-resources the views of a resource cover.
uint32_t hwResourceSubresources(const HwResource *resource);
