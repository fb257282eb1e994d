// Fuzzes the resource record from what applications and other processes
// control: a description and header (sizes, counts, flags, format) and, for
// opened resources, the layout word of the first allocation's private data.
// Every record that sizes is carved into a block of exactly that size and
// laid out; the sanitizers catch any write past it.
#include <cstring>
#include <vector>

#include "device/device.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/layout.h"
#include "resource/resource.h"
#include "wire/private_data.h"

namespace
{

struct Input {
    const uint8_t *data;
    size_t size, at = 0;
    // Reads little-endian and supplies zero bytes past the end, so a short input still fills every
    // field.
    uint32_t Word()
    {
        uint32_t w = 0;
        for (uint32_t i = 0; i < 4; i++)
            w |= uint32_t(at < size ? data[at++] : 0) << (8 * i);
        return w;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool heap = osCreateHeap(nullptr) == kOsOk;
    if (!heap || size > 4096)
        return 0;
    Input in{data, size};
    static __CilDevice device;
    static __CilChip chip;
    // The statics survive between runs, so both are cleared to keep one input's settings out of
    // the next.
    std::memset(&device, 0, sizeof(device));
    std::memset(&chip, 0, sizeof(chip));
    const uint32_t switches = in.Word();
    chip.chipCode = switches & 1 ? kCilChip14 : switches & 2 ? kCilChip16 : kCilChip13;
    // The top five bits give a shift of 0 to 31; from 24 on the bit leaves the word and the value
    // is 0.
    chip.revisionBit = 0x100u << (switches >> 27);
    device.chip = &chip;
    device.clientCode = switches & 4 ? kCilClientOpenGL : kCilClientD3D9;
    device.gpuCount = switches & 8 ? 2 : 1;
    device.gpuBlockSize = 4;
    device.options.QxGDW_DAutoClear = switches & 0x10;
    device.options.QxGDW_ZAutoClear = switches & 0x20;
    device.options.QxGDW_SAutoClear = switches & 0x40;
    device.options.QxGDW_ZCompression = switches & 0x80;
    device.options.QxGDW_MsaaSsfOptimization = switches & 0x100;
    device.options.QxGDW_D3D_MultiSampleCount = switches & 0x200 ? 4 : kCilOptionAppDecides;
    device.textureTagSwitch = switches & 0x400;

    CilResourceDesc d{};
    d.usage = in.Word();
    d.hints = in.Word();
    d.layout = in.Word();
    d.state = in.Word();
    d.kind = in.Word() % 6;
    d.subresourceCount = in.Word() % 64;
    d.depth = in.Word();
    const uint32_t width = in.Word(), height = in.Word(), mips = in.Word() % 20, arraySize = in.Word() % 8;
    // Codes 152 to 159 lie outside the format table and get 0 bits per element below.
    const uint32_t format = in.Word() % 160;
    __CilAllocPrivateData privateData{};
    privateData.layoutWord = in.Word();
    // Up to 39 entries, more than the 31 main allocations a layout word can state, all pointing at
    // the same private data.
    std::vector<CilOpenAllocation> opened(in.Word() % 40,
                                          CilOpenAllocation{1, &privateData, sizeof(privateData)});
    d.openCount = uint32_t(opened.size());
    d.openInfo = opened.data();

    uint32_t recordSize = 0;
    if (FAILED(resGetRecordSize(&device, &d, &recordSize)) || recordSize > (64u << 10))
        return 0;
    // The block has no slack, so a write beyond recordSize leaves the heap allocation, where a
    // sanitizer can see it.
    std::vector<uint8_t> block(recordSize);
    CilResource *r = reinterpret_cast<CilResource *>(block.data());
    // Carving expects a filled header, and these are the same values the size was computed from.
    r->kind = d.kind, r->width = width, r->height = height, r->depth = d.depth;
    r->mipCount = mips, r->arraySize = arraySize, r->subresourceCount = d.subresourceCount;
    r->usage = d.usage, r->hints = d.hints, r->layout = d.layout, r->state = d.state, r->format = format;
    CilCreateArgs args{};
    args.record = r;
    args.recordBlockSize = recordSize;
    args.openCount = d.openCount;
    args.openInfo = d.openInfo;
    if (FAILED(resCarveRecord(&device, &args)))
        return 0;
    // resSetupSubresources expects the format's layout bit and bitsPerElement to be set already.
    if (fmtIsBlockCompressed(format))
        r->layout |= kResLayoutBlockCompressed;
    r->bitsPerElement = fmtBitsPerElement(format);
    // Untiled block-compressed records count bits per 4x4 block, so 4 bits per texel become 64;
    // tiled ones keep bits per texel.
    if ((r->layout & kResLayoutBlockCompressed) && !(r->layout & kResLayoutTiled))
        r->bitsPerElement *= 16;
    if (SUCCEEDED(resSetupSubresources(r, &device)))
        resComputeAllocationSize(&device, r);
    // The video block is an allocation of its own, which the vector does not release.
    if (r->videoBlock)
        osFreeMem(r->videoBlock);
    return 0;
}
