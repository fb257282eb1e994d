// Fuzzes the decode device's walk over a player's compressed-buffer
// descriptors. Input: one byte choosing the decoder's mode and its sample
// size, then up to 12 descriptors of 12 bytes each: the type (149 + byte %
// 12, so types outside 150-158 come too), the handle (byte % 6: one of
// three listed buffers, an unlisted address or null, each with buffer
// index 0, or a type's CPU block with a non-zero index, as the runtime
// fills them), the index's byte, then DataOffset and DataSize (32 bits
// each). Every buffer is held in a block of exactly its
// size, so a read past one is caught; the codec's execute reads every byte
// of every slot the mask names and aborts when a slot's range leaves the
// memory it names. A refused call must leave the slots as they were. The
// bytes after the descriptors drive one extension function with exact-size
// private data; a registered private buffer must lie inside its resource.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kBuffers = 3;
constexpr uint32_t kBufferBytes[kBuffers] = {44, 1000, 4096};
// Modes by their table rows: MPEG-2 motion compensation, IDCT and VLD,
// MPEG-4, VC-1 and H.264 VLD.
constexpr uint32_t kModes[] = {1, 2, 3, 6, 9, 16};

struct Buffer {
    std::unique_ptr<HwResource> resource = std::make_unique<HwResource>();
    CilSubresource sub = {};
    CilSliceEntry slice = {};
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
};

struct Rig {
    std::unique_ptr<__CilDevice> cil = std::make_unique<__CilDevice>();
    std::unique_ptr<HardwareDevice> hw = std::make_unique<HardwareDevice>();
    std::unique_ptr<D3D9Device> d3d9 = std::make_unique<D3D9Device>();
    std::vector<uint8_t> block = std::vector<uint8_t>(sizeof(DecodeDevice));
    Buffer buffers[kBuffers];
    Rig()
    {
        osCreateHeap(nullptr);
        hw->device = d3d9.get();
        for (uint32_t i = 0; i < kBuffers; i++) {
            Buffer &b = buffers[i];
            CilResource &r = b.resource->record;
            r.width = kBufferBytes[i], r.height = 1, r.bitsPerElement = 8;
            r.subresources = &b.sub, r.subresourceCount = 1;
            b.sub.slices = &b.slice;
            if (!drvSetInsert(&d3d9->objects, b.resource.get(), kObjectResource))
                std::abort();
        }
    }
};

// The memory a slot names: a listed buffer's bytes, or a CPU block.
struct Memory {
    const uint8_t *start;
    uint64_t size;
};
std::vector<Memory> *g_memories;

HRESULT CheckingExecute(DecodeDevice *device, uint32_t mask)
{
    volatile uint8_t sum = 0;
    for (uint32_t slot = 0; slot < kDecodeSlotCount; slot++) {
        if (!(mask & (1u << slot)))
            continue;
        const DecodeBufferSlot &s = device->buffers[slot];
        bool inside = false;
        for (const Memory &m : *g_memories)
            if (s.cpuBase == m.start && uint64_t(s.dataOffset) + s.dataSize <= m.size)
                inside = true;
        if (!inside)
            std::abort(); // a slot names memory outside its buffer
        for (uint32_t i = 0; i < s.dataSize; i++)
            sum = sum + s.cpuBase[s.dataOffset + i];
    }
    (void)sum;
    return S_OK;
}

const DecodeCodecOps kCheckingOps = {nullptr, nullptr, nullptr, nullptr, CheckingExecute};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    static Rig rig;
    if (size < 1)
        return 0;
    std::memset(rig.block.data(), 0, rig.block.size());
    auto *d = reinterpret_cast<DecodeDevice *>(rig.block.data());
    d->ops = &kCheckingOps;
    d->mode = kModes[input[0] % (sizeof kModes / sizeof kModes[0])];
    d->sampleWidth = 16u << ((input[0] >> 4) & 7);
    d->sampleHeight = 16u << ((input[0] >> 3) & 3);
    d->cilDevice = rig.cil.get();
    d->hwDevice = rig.hw.get();

    // Every buffer in a block of exactly its size, and each type's CPU
    // block of exactly the capacity the device allows it.
    std::vector<std::unique_ptr<uint8_t[]>> held;
    std::vector<Memory> memories;
    g_memories = &memories;
    for (Buffer &b : rig.buffers) {
        b.size = b.resource->record.width;
        held.push_back(std::make_unique<uint8_t[]>(b.size));
        b.bytes = held.back().get();
        b.slice.cpuAddress = b.bytes;
        memories.push_back({b.bytes, b.size});
    }
    uint8_t *cpu[kDecodeSlotCount] = {};
    for (uint32_t type = kDecodeFirstType; type <= kDecodeLastType; type++) {
        const uint64_t capacity = DecodeBufferCapacity(d, type);
        if (capacity > (1u << 24))
            std::abort();
        held.push_back(std::make_unique<uint8_t[]>(capacity ? size_t(capacity) : 1));
        cpu[type - 149] = held.back().get();
        memories.push_back({cpu[type - 149], capacity});
    }

    const size_t count = std::min<size_t>((size - 1) / 12, 12);
    std::vector<DXVADDI_DECODEBUFFERDESC> descs(count);
    for (size_t i = 0; i < count; i++) {
        const uint8_t *at = input + 1 + 12 * i;
        DXVADDI_DECODEBUFFERDESC &desc = descs[i];
        desc.CompressedBufferType = UINT(149 + at[0] % 12);
        std::memcpy(&desc.DataOffset, at + 4, 4);
        std::memcpy(&desc.DataSize, at + 8, 4);
        // The runtime fills the handle: a resource's with index 0, a CPU
        // address with another index.
        desc.BufferIndex = 0;
        switch (at[1] % 6) {
        case 0:
        case 1:
        case 2:
            desc.hBuffer = rig.buffers[at[1] % 6].resource.get();
            break;
        case 3:
            desc.hBuffer = &memories; // listed nowhere
            break;
        case 4:
            desc.hBuffer = nullptr;
            break;
        default: {
            const uint32_t type = desc.CompressedBufferType;
            desc.hBuffer = type >= kDecodeFirstType && type <= kDecodeLastType ? cpu[type - 149] : cpu[1];
            desc.BufferIndex = at[2] | 1;
            break;
        }
        }
    }
    DecodeBufferSlot before[kDecodeSlotCount];
    std::memcpy(before, d->buffers, sizeof before);
    const D3DDDIARG_DECODEEXECUTE args = {d, UINT(count), descs.data()};
    const HRESULT hr = DecodeDeviceExecute(d, &args);
    if (FAILED(hr) && std::memcmp(before, d->buffers, sizeof before) != 0)
        std::abort(); // a refusal stored a descriptor

    // The extension functions over what is left: a function, the sizes of
    // the private input and output (each its own exact block), then a
    // private buffer {listed buffer, sub-resource, offset, size} and the
    // input's bytes.
    const uint8_t *rest = input + 1 + 12 * count;
    size_t left = size - 1 - 12 * count;
    if (left >= 4) {
        static const UINT kFunctions[] = {
            0xFF517801, 0x51780008, 0x5178000D, 1, DXVA2_DECODE_GET_DRIVER_HANDLE, 0x1234};
        const UINT function = kFunctions[rest[0] % (sizeof kFunctions / sizeof kFunctions[0])];
        rig.cil->osVersion = (rest[0] & 0x80) ? 0x601 : 0x600;
        if (rest[0] & 0x40)
            d->mode = kDecodePrivateQueryMode;
        const uint32_t inBytes = rest[1] % 80, outBytes = rest[2] % 16;
        const uint8_t which = rest[3];
        rest += 4, left -= 4;
        std::unique_ptr<uint8_t[]> in(new uint8_t[inBytes ? inBytes : 1]()),
            out(new uint8_t[outBytes ? outBytes : 1]());
        std::memcpy(in.get(), rest, std::min<size_t>(inBytes, left));
        DXVADDI_PRIVATEDATA pin = {in.get(), inBytes}, pout = {out.get(), outBytes};
        DXVADDI_PRIVATEBUFFER buffer = {rig.buffers[which % kBuffers].resource.get(), UINT(which >> 6), 0, 0};
        if (left >= 8) {
            std::memcpy(&buffer.DataOffset, rest, 4);
            std::memcpy(&buffer.DataSize, rest + 4, 4);
        }
        const D3DDDIARG_DECODEEXTENSIONEXECUTE ext = {d,
                                                      function,
                                                      (which & 1) ? nullptr : &pin,
                                                      (which & 2) ? nullptr : &pout,
                                                      UINT((which >> 2) & 1),
                                                      (which & 4) ? &buffer : nullptr};
        DecodeDeviceExtensionExecute(&ext, d);
        const DecodeBufferSlot &registered = d->buffers[D3DDDIFMT_MOTIONVECTORBUFFER - 149];
        if (registered.surface) {
            const CilResource &r = *registered.surface;
            if (uint64_t(registered.dataOffset) + registered.dataSize > uint64_t(r.width) * r.height)
                std::abort(); // a registered range past its buffer
        }
    }
    if (d->h264Scratch)
        osFreeMem(d->h264Scratch);
    g_memories = nullptr;
    return 0;
}
