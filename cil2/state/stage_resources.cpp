// Draw-time stage resources: texture descriptors, sampler modes, the stage
// descriptor upload and the fast-clear preparation of bound textures.
#include "state/stage_resources.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "clear/clear.h"
#include "cm/cm.h"
#include "device/device.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "upload/upload.h"
#include "view/view.h"

namespace
{

// Driver ids of the allocation-list entries made here.
constexpr uint32_t kTextureDescriptorKind = 35;
// Upload targets by stage: the descriptor kind and the code-range command.
constexpr uint32_t kVertexDescriptorKind = 20, kGeometryDescriptorKind = 26, kPixelDescriptorKind = 35;
constexpr uint32_t kCodeIndexOther = 5, kCodeIndexPixel = 14, kCodeIndexSecond = 6;
constexpr uint32_t kWindowSlots = 16;
// Engine masks of a stage's reads of a resource other engines write.
constexpr uint32_t kPixelReads = 0x20, kOtherReads = 0x40;
constexpr uint32_t kWrittenUsage = 0x17;
constexpr uint32_t kModeBits = 0xC000;

// Two bits per format code 0-127, sixteen codes a word.
constexpr uint32_t kClassWords = 8;
struct FormatClasses {
    uint32_t words[kClassWords];
};
constexpr FormatClasses BuildClasses()
{
    FormatClasses t = {};
    for (uint32_t c = 0; c < 128; c++)
        t.words[c / 16] |= 1u << (2 * (c % 16));
    auto set = [&t](uint32_t c, uint32_t v) {
        t.words[c / 16] = (t.words[c / 16] & ~(3u << (2 * (c % 16)))) | v << (2 * (c % 16));
    };
    for (uint32_t c : {16, 17, 18, 34, 35, 37, 40, 41, 42, 43, 53, 54, 55, 56, 58, 91, 121, 123, 125, 127})
        set(c, 2);
    for (uint32_t c : {0,  1,  5,  9,  12, 14, 15, 23, 25, 28, 30, 31, 32, 36, 38, 57, 59, 68, 69, 70,
                       72, 74, 89, 90, 92, 107, 112, 122, 124, 126})
        set(c, 0);
    for (uint32_t c = 45; c <= 52; c++)
        set(c, 0);
    for (uint32_t c = 60; c <= 66; c++)
        set(c, 0);
    for (uint32_t c = 76; c <= 87; c++)
        set(c, 0);
    for (uint32_t c = 94; c <= 104; c++)
        set(c, 0);
    for (uint32_t c = 114; c <= 119; c++)
        set(c, 0);
    return t;
}
constexpr FormatClasses kFormatClasses = BuildClasses();

__SvcAllocation *StageSvc(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record->handle));
}

bool PixelStage(const __CilStageBinding *b)
{
    return b->type == kCilStagePixel;
}

const __CilShader *BoundShader(const __CilStageBinding *b)
{
    return static_cast<const __CilShader *>(b->shader);
}

// The bound shader-resource view of a slot, or null.
const CilView *SlotView(const __CilStageBinding *b, uint32_t slot)
{
    const CilView *v = slot < kCilResourceSlots ? b->views[slot] : nullptr;
    return v && v->kind == kCilViewShaderResource && v->resource ? v : nullptr;
}

// Raises the waits for the engines still writing the view's resource.
void WaitForWriters(__CilDevice *device, const __CilStageBinding *b, const CilView *v)
{
    if (!(v->resource->usage & kWrittenUsage))
        return;
    const CilFenceBinding binding = {0, v->resource, v->firstSubresource, 0, 0, v->levels, v->slices};
    engEmitResourceWaits(device, &binding, PixelStage(b) ? kPixelReads : kOtherReads);
}

// Bit n of a 128-bit mask kept as a low word and three high words.
uint64_t RefreshHalf(const __CilStageBinding *b, uint32_t half)
{
    if (half == 0)
        return b->descriptorRefresh | uint64_t(b->descriptorRefreshHigh[0]) << 32;
    return b->descriptorRefreshHigh[1] | uint64_t(b->descriptorRefreshHigh[2]) << 32;
}

uint64_t ShaderSlotHalf(const __CilShader *shader, uint32_t half)
{
    return shader->declaredSlots[2 * half] | uint64_t(shader->declaredSlots[2 * half + 1]) << 32;
}

} // namespace

uint32_t cilFormatClass(uint32_t format)
{
    if (format >= 128)
        return 1;
    return kFormatClasses.words[format / 16] >> (2 * (format % 16)) & 3;
}

void cilSanitizeVec4(float *destination, const float *source)
{
    for (uint32_t i = 0; i < 4; i++) {
        const float x = source[i];
        destination[i] = std::isnan(x) ? x : x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
    }
}

void cilEmitTextureDescriptors(__CilDevice *device, __CilStageBinding *b, uint32_t **cursor)
{
    if (!device || !b || !cursor || !*cursor)
        return;
    b->samplerModeRefresh = 0;
    const __CilShader *shader = BoundShader(b);
    if (!shader)
        return;
    uint32_t *&at = *cursor;
    for (uint32_t w = 0; w < kCilResourceSlots / 32; w++) {
        for (uint32_t bits = b->textureRefresh[w]; bits; bits &= bits - 1) {
            const uint32_t slot = w * 32 + uint32_t(__builtin_ctz(bits));
            const uint32_t a = shader->samplerMap[slot];
            if (a >= kCilCompactSamplers)
                continue; // the shader samples nothing through this slot
            b->samplerModeRefresh |= shader->samplerUsers[a];
            uint32_t *packet = at;
            *at++ = kCilTextureHeader | ((a + 5) * 16 & 0x3FC);
            const CilView *v = SlotView(b, slot);
            if (!v) {
                if (device->cm)
                    AddPatchListEntry(kTextureDescriptorKind, device->cm, packet + 1, slot);
                *at++ = kCilEmptyDescriptor;
                *at++ = 0;
                *at++ = 0;
                *at++ = 0;
                continue;
            }
            bool stagingCopy = false;
            const CilAllocRecord *record = cilViewReadRecord(v, &stagingCopy);
            if (device->cm && record && record->handle)
                AddAllocationListEntry(kTextureDescriptorKind, device->cm, packet, StageSvc(record), slot, 0, 0,
                                       1);
            const uint32_t *d = &v->Word(kCilSrvDescriptor);
            *at++ = d[0];
            *at++ = d[1];
            *at++ = d[2];
            *at++ = stagingCopy ? d[3] & ~(1u << 18) : d[3];
            WaitForWriters(device, b, v);
        }
    }
}

void cilEmitSamplerModes(__CilDevice *device, __CilStageBinding *b, uint32_t **cursor)
{
    if (!device || !b || !cursor || !*cursor)
        return;
    const __CilShader *shader = BoundShader(b);
    if (!shader)
        return;
    // The resource declarations are the declared slots in slot order.
    uint32_t *&at = *cursor;
    uint32_t i = 0;
    for (uint32_t slot = 0; slot < kCilResourceSlots && i < 32; slot++) {
        if (!(shader->declaredSlots[slot / 32] >> (slot % 32) & 1))
            continue;
        const uint32_t declaration = i++;
        if (!(b->samplerModeRefresh >> declaration & 1))
            continue;
        const CilView *v = SlotView(b, slot);
        uint32_t mode;
        if (!v || (v->resource->state & kResStateOwnDescription))
            mode = 1;
        else if (fmtDepthKind(v->resource->format) != 0)
            mode = 0; // a comparison read of a depth texture
        else
            mode = cilFormatClass(v->format);
        *at++ = ((4 * declaration + 8) & 0x3FF) | 0x25004401;
        *at++ = mode << 14;
        *at++ = kModeBits;
    }
}

HRESULT cilUploadStageDescriptors(__CilDevice *device, __CilStageBinding *b, uint32_t **cursor)
{
    if (!device || !b || !cursor || !*cursor)
        return S_OK;
    const __CilShader *shader = BoundShader(b);
    CilAllocRecord *table = &b->allocations[kCilBindingDescriptors];
    if (!shader || !table->handle)
        return S_OK;
    const bool pixel = PixelStage(b);
    CilUploadRequest request = {};
    request.destination = table;
    request.flags = (pixel ? 13u : 10u) | 0x100 |
                    (device->clientCode == kCilClientD3D9 || device->clientCode == kCilClientD3D9Internal ? 0x200u : 0);
    request.flags2 = kCilUploadDescriptors;
    request.descriptorKind = pixel                         ? kPixelDescriptorKind
                             : b->type == kCilStageGeometry ? kGeometryDescriptorKind
                                                            : kVertexDescriptorKind;
    // The views of one run of consecutive slots, one object reference each.
    CilObjectReference staging[kCilResourceSlots] = {};
    uint32_t windows[kCilResourceSlots / kWindowSlots] = {};
    HRESULT result = S_OK;
    auto flush = [&](uint32_t first, uint32_t count) {
        if (!count)
            return;
        request.destinationOffset = first * 16;
        request.descriptorSlot = first;
        request.cpuSource = staging;
        request.size = count * 16;
        const HRESULT status = cilUploadInline(device, cursor, &request);
        if (FAILED(status) && SUCCEEDED(result))
            result = status;
        for (uint32_t w = first / kWindowSlots; w <= (first + count - 1) / kWindowSlots; w++)
            windows[w] = 1;
    };
    uint32_t first = 0, count = 0;
    for (uint32_t half = 0; half < 2; half++) {
        const uint64_t mask = ShaderSlotHalf(shader, half) & RefreshHalf(b, half);
        for (uint32_t k = 0; k < 64; k++) {
            const uint32_t slot = half * 64 + k;
            if (!(mask >> k & 1)) {
                flush(first, count);
                count = 0;
                continue;
            }
            if (!count)
                first = slot;
            const CilView *v = SlotView(b, slot);
            staging[count++] = {v, 0, {0, 0}};
            if (v)
                WaitForWriters(device, b, v);
        }
    }
    flush(first, count);
    // The engine fetches the touched windows again, neighbours merged.
    const uint32_t chipFlags = device->chip ? device->chip->revisionBit : 0;
    for (uint32_t w = 0; w < kCilResourceSlots / kWindowSlots;) {
        if (!windows[w]) {
            w++;
            continue;
        }
        uint32_t end = w;
        while (end < kCilResourceSlots / kWindowSlots && windows[end])
            end++;
        const uint32_t offset = w * kWindowSlots * 16, bytes = (end - w) * kWindowSlots * 16;
        cilEmitShaderCodeBind(device, pixel ? kCodeIndexPixel : kCodeIndexOther, table, bytes, offset, cursor);
        if (!pixel && (chipFlags & 0x30300))
            cilEmitShaderCodeBind(device, kCodeIndexSecond, table, bytes, offset, cursor);
        w = end;
    }
    return result;
}

void cilValidateBoundSurfaces(__CilDevice *device, __CilStageBinding *b, uint32_t flag, uint32_t **cursor)
{
    (void)flag;
    if (!device || !b || !cursor || !*cursor)
        return;
    const __CilShader *shader = BoundShader(b);
    if (!shader)
        return;
    // Every fast-cleared view the shader reads is expanded before it is
    // sampled, a uniform clear too (the forms that hand the engine the
    // stored value instead are not built); resDecompressView writes
    // nothing for a view without pending clears.
    for (uint32_t slot = 0; slot < kCilResourceSlots; slot++) {
        if (!(shader->declaredSlots[slot / 32] >> (slot % 32) & 1))
            continue;
        if (const CilView *v = SlotView(b, slot))
            resDecompressView(device, v, 1, cursor);
    }
}
