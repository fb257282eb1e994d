// The per-stage binding records of the hardware device: their state words
// (of which the stage's variant key is a copy), the packets that switch the
// stage off and on, and the stage's descriptor and constant allocations.
#include <cstring>
#include <windows.h>

#include "mm/mm.h"
#include "os/os.h"
#include "shader/shader.h"
#include "shader/shader_private.h"
#include "surface/surface.h"

namespace
{

constexpr uint32_t kDescriptorKind = 19, kConstantKind = 22;
constexpr uint32_t kConstantOffsets[4] = {0, 4096, 4352, 4608};

HRESULT CreateAllocation(__CilDevice *device, CilAllocRecord *record, uint32_t bytes, uint32_t kind)
{
    __CilAllocRequest request = {};
    request.size = bytes;
    // Never at a fixed address, reserved video memory or not: the start-up
    // stream programs these addresses into the engine, and the kernel takes
    // an address register's value only from a patch, which a fixed-address
    // allocation never gets.
    request.flags = 3;
    request.allocKind = kind;
    request.target = record;
    return cilCreateAllocation(&request, device);
}

// The chip-14 stage texture: a 16 x 16 internal texture per stage.
HRESULT CreateStageTexture(__CilDevice *device, __CilStageBinding *b)
{
    if (b->resource)
        return S_OK;
    b->resource = resCreatePlaceholder(device);
    return b->resource ? S_OK : E_OUTOFMEMORY;
}

// Lays out the two switching packets and the key of a stage whose state
// words start at 'words' and take 'bytes'; 'masked' is the linkage state's
// masked copy of this stage's key (null without a linkage state).
void LayOut(__CilStageBinding *b, uint32_t bytes, uint32_t firstDwords, uint32_t secondDwords, ULONG *masked)
{
    b->firstPacket = b->packets;
    b->firstPacketDwords = firstDwords;
    b->secondPacket = b->packets + firstDwords;
    b->secondPacketDwords = secondDwords;
    b->keyLength = bytes;
    std::memcpy(b->keyCopy, b->stateWords, bytes);
    std::memcpy(b->linkageKeyCopy, b->stateWords, bytes);
    b->key = b->keyCopy;
    if (masked) {
        std::memcpy(masked, b->stateWords, bytes);
        b->key = reinterpret_cast<uint8_t *>(masked);
    }
}

const ULONG *BindingLinkageKey(__CilStageBinding *b)
{
    return reinterpret_cast<const ULONG *>(b->linkageKeyCopy);
}

} // namespace

HRESULT cilInitStageBinding(__CilDevice *device, __CilStageBinding *b)
{
    BlockWriter w{b->packets};
    switch (b->type) {
    case kCilStageVertex: {
        w.Masked(10, 0x44, 0, 0x80000000);
        w.Masked(10, 0x44, 0x80000000, 0x80000000);
        b->stateWords = b->state;
        std::memset(b->state, 0, kCilVertexKeyBytes);
        b->stateWords[0] = 0x100;
        b->stateWords[2] = 0x76543210;
        static_assert(sizeof(ScVariantState::vertexKeyCopy) == kCilVertexKeyBytes);
        LayOut(b, kCilVertexKeyBytes, 3, 3, b->linkage ? b->linkage->io.vertexKeyCopy : nullptr);
        b->keyValid = 1;
        if (b->linkage)
            b->linkage->io.vertexKey = BindingLinkageKey(b);
        break;
    }
    case kCilStageGeometry: {
        w.Masked(10, 0x45, 0, 0x80000000);
        w.Masked(4, 0x03, 0, 0x2000000);
        w.Masked(5, 0x00, 0, 0x2000);
        w.Masked(10, 0x45, 0x80000000, 0x80000000);
        w.Masked(11, 0x00, 0, 0x40000000);
        w.Masked(11, 0x00, 0x40000000, 0x40000000);
        b->stateWords = b->state;
        std::memset(b->state, 0, kCilGeometryKeyBytes);
        static_assert(sizeof(ScVariantState::geometryKeyCopy) == kCilGeometryKeyBytes);
        LayOut(b, kCilGeometryKeyBytes, 9, 3, b->linkage ? b->linkage->io.geometryKeyCopy : nullptr);
        b->keyValid = 0;
        if (b->linkage)
            b->linkage->io.geometryKey = BindingLinkageKey(b);
        break;
    }
    case kCilStagePixel: {
        w.Plain(13, 0x00, {0});
        w.Plain(13, 0x00, {0x80000000});
        BlockWriter area{b->state};
        const uint32_t zeros[8] = {};
        area.Plain(13, 0x06, zeros, 8);
        area.Masked(13, 0x04, 0, 0x3F00000);
        // The OpenGL client writes 22.00 with the instance block: here a
        // write that changes nothing. Its value word is the output list's
        // control word, so the packet keeps its header: behind a zero word
        // that value would be read as a command.
        area.Masked(22, 0x00, 0, device->clientCode == kCilClientOpenGL ? 0 : 7);
        area.Masked(7, 0x00, 0, 0x400);
        area.Check(kCilPixelStatePackets);
        b->stateWords = b->state + kCilPixelStatePackets;
        std::memset(b->stateWords, 0, kCilPixelKeyBytes);
        b->stateWords[0] = 0x80;
        static_assert(sizeof(ScVariantState::pixelKeyCopy) == kCilPixelKeyBytes);
        LayOut(b, kCilPixelKeyBytes, 2, 2, b->linkage ? b->linkage->io.pixelKeyCopy : nullptr);
        b->keyValid = 1;
        if (b->linkage)
            b->linkage->io.pixelKey = BindingLinkageKey(b);
        break;
    }
    default:
        return E_INVALIDARG;
    }

    HRESULT status = CreateAllocation(device, &b->allocations[kCilBindingDescriptors], kCilDescriptorBytes,
                                      kDescriptorKind);
    if (FAILED(status))
        return status;
    if (cilDeviceChipCode(device) == kCilChip14) {
        status = CreateStageTexture(device, b);
        if (FAILED(status))
            return status;
    }
    if (device->clientCode == kCilClientD3D9 || device->clientCode == kCilClientD3D9Internal) {
        status = CreateAllocation(device, &b->allocations[kCilBindingConstants], kCilConstantBytes, kConstantKind);
        if (FAILED(status))
            return status;
        std::memcpy(b->constantOffsets, kConstantOffsets, sizeof kConstantOffsets);
    }
    return S_OK;
}

void cilDestroyStageBinding(__CilDevice *device, __CilStageBinding *b)
{
    for (CilAllocRecord &record : b->allocations)
        if (record.handle)
            cilDestroyAllocation(&record, device);
    if (b->resource) {
        resDestroyAndFree(device, b->resource);
        b->resource = nullptr;
    }
}
