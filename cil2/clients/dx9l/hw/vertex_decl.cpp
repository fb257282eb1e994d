// Vertex declarations: the runtime's elements copied and summarised into
// the fixed-function input words, and the storage rule that declarations
// and shaders share. Element lists come from the application: an empty
// list, more than 64 elements or a coordinate set above 7 is refused before
// anything is allocated.
#include <cstddef>
#include <cstring>

#include "ddi/d3d9_device.h"
#include "hw/shader_objects.h"
#include "state/emit_support.h"
#include "state/state.h"

namespace
{

constexpr uint32_t kMaxDeclElements = 64;
constexpr uint32_t kMaxCoordinateSet = 7;
constexpr uint32_t kProfileShadersInUserMemory = 0x2000000;

// Declaration usages the summary reads.
enum : uint8_t {
    kUsagePosition = 0,
    kUsageBlendWeight = 1,
    kUsageBlendIndices = 2,
    kUsageNormal = 3,
    kUsagePointSize = 4,
    kUsageTexCoord = 5,
    kUsagePositionT = 9,
    kUsageColor = 10,
    kUsageFog = 11,
};

// Folds one element into the three summary words. Most cases only OR bits in, so the words must be
// zero before the first element; usages and indices not named here change nothing.
void Summarise(const HwVertexElement &e, uint16_t (&w)[3])
{
    const auto set = [&](uint32_t word, uint32_t bits) { w[word] = uint16_t(w[word] | bits); };
    switch (e.usage) {
    case kUsagePosition:
        if (e.usageIndex == 0)
            set(kDeclWordA, 0x2);
        else if (e.usageIndex == 1)
            set(kDeclWordC, 0x4);
        break;
    case kUsageBlendWeight: // the number of weights
        // This field is replaced, not ORed, so the last weight element wins. Type 2 (three floats)
        // stores 3 in bits 5-7, which is 0x60.
        w[kDeclWordC] = uint16_t((w[kDeclWordC] & ~0xE0u) | ((e.type + 1u) & 7) << 5);
        break;
    case kUsageBlendIndices:
        if (e.usageIndex == 0)
            set(kDeclWordC, 0x10);
        break;
    case kUsageNormal:
        if (e.usageIndex == 0)
            set(kDeclWordA, 0x10);
        else if (e.usageIndex == 1)
            set(kDeclWordC, 0x8);
        break;
    case kUsagePointSize:
        set(kDeclWordA, 0x20);
        break;
    // Word B holds two type bits per set, and bits 8-11 of word A hold the highest set index plus
    // one. Set 3 with type 1 adds 0x40 to word B and raises the count to 4; a lower set arriving
    // later leaves the count alone.
    case kUsageTexCoord: {
        set(kDeclWordB, (e.type & 3u) << 2 * e.usageIndex);
        const uint32_t sets = e.usageIndex + 1u;
        if (sets > (w[kDeclWordA] >> 8 & 0xFu))
            w[kDeclWordA] = uint16_t((w[kDeclWordA] & ~0xF00u) | sets << 8);
        break;
    }
    case kUsagePositionT:
        set(kDeclWordA, 0x4);
        break;
    case kUsageColor:
        if (e.usageIndex == 0)
            set(kDeclWordA, 0x40);
        else if (e.usageIndex == 1)
            set(kDeclWordA, 0x80);
        break;
    case kUsageFog:
        set(kDeclWordC, 0x1);
        break;
    default:
        break;
    }
}

bool IsEndMarker(const D3DDDIVERTEXELEMENT &e)
{
    return e.Stream == 0xFF && e.Type == kDeclUnused;
}

} // namespace

// The caller must keep *userMemory with the block, because hwFreeShaderMemory needs it to choose
// the matching release call.
void *hwAllocShaderMemory(HardwareDevice *hw, uint32_t bytes, uint32_t *userMemory)
{
    const bool user = (ProfileFlags(hw, 1) & kProfileShadersInUserMemory) || Options(hw).QxGDW_bCreateShaderOnUserMem;
    void *block = nullptr;
    const uint32_t status =
        user ? osAllocUserMem(bytes, kTagLongLived, &block) : osAllocMem(bytes, kTagLongLived, &block);
    *userMemory = user;
    return status == 0 ? block : nullptr;
}

void hwFreeShaderMemory(void *block, uint32_t userMemory)
{
    if (!block)
        return;
    if (userMemory)
        osFreeUserMem(block);
    else
        osFreeMem(block);
}

HRESULT HwCreateVertexDecl_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    auto *arg = reinterpret_cast<D3DDDIARG_CREATEVERTEXSHADERDECL *>(a);
    const auto *elements = reinterpret_cast<const D3DDDIVERTEXELEMENT *>(b);
    if (!arg || !elements)
        return E_INVALIDARG;
    uint32_t count = arg->NumVertexElements;
    // One extra entry is allowed for an end marker. This test also bounds the index used to look
    // for that marker.
    if (count > kMaxDeclElements + 1)
        return E_INVALIDARG;
    if (count && IsEndMarker(elements[count - 1]))
        count--;
    // Repeated after the marker is removed: a list of only the marker is now empty, and 65 entries
    // without a marker are still too many.
    if (count == 0 || count > kMaxDeclElements)
        return E_INVALIDARG;
    // Index 7 shifts by 14, the last position that fits the 16-bit summary word.
    for (uint32_t i = 0; i < count; i++)
        if (elements[i].Usage == kUsageTexCoord && elements[i].UsageIndex > kMaxCoordinateSet)
            return E_INVALIDARG;

    uint32_t user = 0;
    // Header and elements share one block, so a single free releases both; with at most 64
    // elements the size cannot overflow.
    const uint32_t bytes = uint32_t(offsetof(HwDeclObject, elements) + count * sizeof(HwVertexElement));
    auto *object = static_cast<HwDeclObject *>(hwAllocShaderMemory(hw, bytes, &user));
    if (!object)
        return E_OUTOFMEMORY;
    // Also gives Summarise the zeroed summary words it needs.
    std::memset(static_cast<void *>(object), 0, bytes);
    static_assert(sizeof(HwVertexElement) == sizeof(D3DDDIVERTEXELEMENT));
    std::memcpy(object->elements, elements, count * sizeof(HwVertexElement));
    for (uint32_t i = 0; i < count; i++)
        Summarise(object->elements[i], object->summary);
    object->userMemory = user;
    object->owner = hw;
    object->decl.id = ++hw->declarationCounter;
    object->decl.flags = object->summary[kDeclWordA];
    object->decl.elementCount = count;
    // Points into this same block, so the object must not be moved, and the pointer dies with it.
    object->decl.elements = object->elements;
    // Listed only once it is complete; HwDestroyVertexDecl_ finds the object through this listing.
    drvListLive(&object->live, object, kLiveVertexDecl);
    arg->ShaderHandle = object;
    return S_OK;
}

HRESULT HwDestroyVertexDecl_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *object = hwLiveObject<HwDeclObject>(hw, reinterpret_cast<HANDLE>(a), kLiveVertexDecl);
    // A handle that is not a live declaration of this device is answered with success and nothing
    // is freed.
    if (!object)
        return S_OK;
    // The shadow state may still point at this declaration, and would be left pointing into freed
    // memory.
    if (hw->shadow && hw->shadow->declaration == &object->decl)
        hw->shadow->declaration = nullptr;
    // The list entry lies inside the object, so it must be unlinked before the block is freed.
    drvUnlistLive(&object->live);
    hwFreeShaderMemory(object, object->userMemory);
    return S_OK;
}
