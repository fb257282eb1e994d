// The common layer's copy paths over a family-14 board: one system-memory
// image goes into two tiled textures, the first by the tiled upload (the
// CPU reorders the rows into tiles, the command stream carries them) and
// the second through the copy entry, which takes the staged 2D copy (the
// 2D engine reads the image where it lies). Both are read back through
// their locks and their checksums compared with the image's. Last a
// buffer copy from system memory goes through the upload ring, whose range
// is closed with a fence.
#include "cl_copies.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cl_device.h"
#include "copy/copy.h"
#include "copy/copy_private.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/resource.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "surface/surface.h"
#include "upload/upload.h"
#include "util/crc32.h"

namespace
{

constexpr uint32_t kSide = 256;

// A resource over the caller's system memory (the Direct3D 9 runtime's
// surface list of one entry), or in local video memory without 'bytes',
// its record carved from `block`.
CilResource *SystemResource(DemoClDevice &demo, std::vector<uint8_t> &block, uint32_t kind, uint32_t usage,
                            uint32_t format, uint32_t w, uint32_t h, const uint8_t *bytes, uint32_t pitch)
{
    const uint32_t layout = bytes ? uint32_t(kResLayoutSystemMemory) : 0u;
    CilResourceDesc desc = {};
    desc.usage = usage, desc.layout = layout, desc.kind = kind;
    desc.subresourceCount = 1, desc.depth = 1;
    uint32_t size = 0;
    if (FAILED(resGetRecordSize(&demo.device, &desc, &size)))
        return nullptr;
    block.assign(size, 0);
    auto *r = reinterpret_cast<CilResource *>(block.data());
    r->kind = kind, r->width = w, r->height = h, r->depth = 1, r->mipCount = 1, r->arraySize = 1;
    r->subresourceCount = 1, r->usage = usage, r->layout = layout, r->format = format;
    r->sampleCount = 1, r->placement = bytes ? kCilPlaceSystem : kCilPlaceLocal;
    const CilSurfaceEntry entry = {w, h, 1, bytes, pitch, pitch * h};
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    args.source = bytes ? const_cast<CilSurfaceEntry *>(&entry) : nullptr;
    return SUCCEEDED(resCreate(&demo.device, &args)) ? r : nullptr;
}

// The texture's texels in rows, through a read lock, as a CRC-32.
uint32_t Checksum(DemoClDevice &demo, CilResource *r, HRESULT *status)
{
    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest lock = {r, 0, kResLockReadOnly, nullptr, &address, &pitch, nullptr};
    *status = resLockSubresource(&demo.device, &lock);
    if (FAILED(*status))
        return 0;
    std::vector<uint8_t> rows(size_t(kSide) * kSide * 4);
    for (uint32_t y = 0; y < kSide; y++)
        std::memcpy(&rows[size_t(y) * kSide * 4], static_cast<const uint8_t *>(address) + size_t(y) * pitch,
                    kSide * 4);
    const CilUnlockRequest unlock = {r, 0, kResUnlockUnmap};
    resUnlockSubresource(&demo.device, &unlock);
    return crc32Compute(uint32_t(rows.size()), rows.data());
}

void Copies(DemoClDevice &demo)
{
    __CilDevice &device = demo.device;
    // Plain tiles, which the 2D engine and the upload's converters write.
    device.options.QxGDW_XRGBPacking = 0;
    std::vector<uint8_t> memory(size_t(kSide) * kSide * 4 + 8192);
    uint8_t *image = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096);
    for (uint32_t y = 0; y < kSide; y++)
        for (uint32_t x = 0; x < kSide; x++) {
            const uint32_t texel = 0xFF000000u | x << 16 | y << 8 | ((x * y) & 0xFF);
            std::memcpy(image + (size_t(y) * kSide + x) * 4, &texel, 4);
        }
    const uint32_t imageCrc = crc32Compute(kSide * kSide * 4, image);

    std::vector<uint8_t> sourceBlock, firstBlock, secondBlock;
    CilResource *source =
        SystemResource(demo, sourceBlock, kResKind2D, kResUsageTexture, 80, kSide, kSide, image, kSide * 4);
    CilResource *first = nullptr, *second = nullptr;
    DemoResourceShape shape = {kResUsageTexture, 80, kSide, kSide};
    shape.argFlags = kResArgTiled;
    CreateDemoResource(demo, firstBlock, shape, &first);
    CreateDemoResource(demo, secondBlock, shape, &second);
    if (!source || !first || !second) {
        std::printf("cl-copies: resources not made\n");
        return;
    }
    std::printf("cl-copies: 256 x 256 system-memory image (wrapped by the kernel: %s), two tiled textures\n",
                source->allocRecords && source->allocRecords[0].handle ? "yes" : "no");

    CilBltArgs args = {};
    args.srcResource = source;
    const int32_t box[6] = {0, 0, int32_t(kSide), int32_t(kSide), 0, 1};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);

    // The tiled upload, as a staging copy's upload takes it.
    args.dstResource = first;
    std::printf("cl-copies: first texture: tiled upload %s, staged 2D copy %s\n",
                resCanCopyTiled(&args, &device) ? "takes it" : "refuses", "not asked");
    HRESULT hr = resCopySubresource(&device, &args);
    std::printf("cl-copies: resCopySubresource -> 0x%08x (path: tiled upload)\n", static_cast<unsigned>(hr));

    // The copy entry: its first path that takes it.
    args.dstResource = second;
    const bool staged = resCanCopySysmemStaged(&args, &device);
    std::printf("cl-copies: second texture: staged 2D copy %s\n", staged ? "takes it" : "refuses");
    hr = resCopy(&device, &args);
    std::printf("cl-copies: resCopy -> 0x%08x (path: %s)\n", static_cast<unsigned>(hr),
                staged ? "staged 2D copy" : "another");
    demo.Submit();
    device.options.QxGDW_UseCPUBlt = 1; // the locks' staging copies by the CPU
    HRESULT a = S_OK, b = S_OK;
    const uint32_t crcA = Checksum(demo, first, &a), crcB = Checksum(demo, second, &b);
    device.options.QxGDW_UseCPUBlt = 0;
    std::printf("cl-copies: read back: image 0x%08x, first 0x%08x (0x%08x), second 0x%08x (0x%08x): %s\n",
                imageCrc, crcA, static_cast<unsigned>(a), crcB, static_cast<unsigned>(b),
                crcA == imageCrc && crcB == imageCrc ? "equal" : "DIFFERENT");

    // A buffer from system memory through the upload ring.
    device.options.QxGDW_D3D_EnableTMPBuffer = 0x100000; // a 1 MB upload ring
    cilUploadRingAttach(&device);
    std::vector<uint8_t> bufferBlock, targetBlock;
    CilResource *buffer =
        SystemResource(demo, bufferBlock, kResKindBuffer, kResUsageVertexBuffer, 126, 16384, 1, image, 16384);
    CilResource *into =
        SystemResource(demo, targetBlock, kResKindBuffer, kResUsageVertexBuffer, 126, 16384, 1, nullptr, 16384);
    if (buffer && into && cilUploadRingState()->exists) {
        const uint64_t fences = cilUploadRingState()->fenceCounter;
        const CilBufBltArgs copy = {buffer, into, 0, 0, 64, 128, 8000};
        hr = resBufBlt(&device, &copy);
        demo.Submit();
        // Read back through a lock of the buffer.
        void *address = nullptr;
        CilLockRequest lock = {into, 0, kResLockReadOnly, nullptr, &address, nullptr, nullptr};
        const bool same = SUCCEEDED(resLockSubresource(&device, &lock)) &&
                          !std::memcmp(static_cast<const uint8_t *>(address) + 128, image + 64, 8000);
        const CilUnlockRequest unlock = {into, 0, kResUnlockUnmap};
        resUnlockSubresource(&device, &unlock);
        std::printf("cl-copies: resBufBlt 8000 bytes through the ring -> 0x%08x, ring fences %llu -> %llu, bytes %s\n",
                    static_cast<unsigned>(hr), static_cast<unsigned long long>(fences),
                    static_cast<unsigned long long>(cilUploadRingState()->fenceCounter), same ? "equal" : "DIFFERENT");
    } else {
        std::printf("cl-copies: buffers or the ring not made\n");
    }
    for (CilResource *r : {into, buffer, second, first, source})
        if (r)
            resDestroy(&device, r);
    demo.Submit();
    cilUploadRingDetach(&device);
}

} // namespace

void DemonstrateCommonLayerCopies()
{
    const int index = BootClBoard("cl-copies: family-14 board");
    if (index < 0)
        return;
    {
        DemoClDevice demo(index);
        if (SUCCEEDED(demo.status)) {
            Copies(demo);
            demo.SubmitFreedRecords();
        }
        const simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
        std::printf("cl-copies: live allocations %u (the allocation manager's pools), engine faults %zu\n",
                    static_cast<unsigned>(simd3dkmt::LiveAllocationCount()), engine ? engine->Faults().size() : 0);
        if (engine && !engine->Faults().empty())
            std::printf("cl-copies: first fault: %s\n", engine->Faults().front().reason.c_str());
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
