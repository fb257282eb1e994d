// The MPEG-2 section (see mpeg2_decode.h).
#include "mpeg2_decode.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cm/cm.h"
#include "d3dumddi_dxva.h"
#include "ddi/d3d9_device.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "direct3d9.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"
#include "sim/board.h"
#include "sim/command_engine.h"
#include "sim/d3d9_runtime.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "util/crc32.h"
#include "video_decode.h"
#include "video_kernels/video_kernels.h"
#include "wire/command_buffer.h"

namespace
{

// Sends one computed picture through the driver's decode entries and checks the result against the
// same computation. DemoResidual serves both ends: it fills the residual buffer before the decode
// and predicts each luma sample after it, so a change to the pattern keeps the two in step.
// DemoBuffers keeps the input memory alive until the driver's resources over it are destroyed. The
// wait between Execute and the read-back is essential, since the board's submitted work has to
// complete before the target holds the picture.
constexpr uint32_t kDemoColumns = 4, kDemoRows = 3, kDemoWidth = 64, kDemoHeight = 48;
// The FOURCC "NV12" as a little-endian word: 0x4E is N, 0x56 V, 0x31 1 and 0x32 2.
constexpr uint32_t kDemoNv12 = 0x3231564E;

// A residual pattern: diagonal stripes over the picture, a different
// phase per block.
int8_t DemoResidual(uint32_t mb, uint32_t block, uint32_t i)
{
    // Turns a block-local index into picture coordinates: mb 5, block 3, i 10 gives x = 16 + 8 + 2
    // = 26 and y = 16 + 8 + 1 = 25. The chroma blocks 4 and 5 land on the places of blocks 0 and 1
    // and differ by the phase alone.
    const uint32_t x = (mb % kDemoColumns) * 16 + (block & 1) * 8 + i % 8;
    const uint32_t y = (mb / kDemoColumns) * 16 + ((block >> 1) & 1) * 8 + i / 8;
    // For the same sample, (104 + 50 + 72) % 200 - 100 = -74. The cast to int comes before the
    // subtraction, which would wrap in unsigned arithmetic; results lie in -100 to 99 and fit
    // int8_t.
    return int8_t(int((x * 4 + y * 2 + block * 24) % 200) - 100);
}

// Spreads the coordinate bits over the address: x = 9, y = 1 gives 1 + 64 + 8 = 73. Coordinates
// must stay below 128; the 64 x 48 picture fits in the first tile, so no tile number is added.
uint32_t DemoTileOffset(uint32_t x, uint32_t y)
{
    // 1-byte elements in 128 x 128 tiles: x bits 0-2 and 3-6 at address
    // bits 0-2, 6, 8, 10, 12; y bits 0-2 at 3-5, 3-6 at 7, 9, 11, 13.
    static const uint8_t xs[7] = {0, 1, 2, 6, 8, 10, 12}, ys[7] = {3, 4, 5, 7, 9, 11, 13};
    uint32_t a = 0;
    for (uint32_t k = 0; k < 7; k++)
        a |= ((x >> k) & 1) << xs[k] | ((y >> k) & 1) << ys[k];
    return a;
}

// Each block of memory and each token is allocated on its own, so the addresses given to the
// driver stay put while the vectors grow. The object has to outlive the resources built on it.
struct DemoBuffers {
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory;
    std::vector<std::unique_ptr<uint32_t>> tokens;
    std::vector<HANDLE> resources;
};

// Wraps a copy of the data in a system-memory resource one row high. hResource goes in as the
// token's address and comes back as the driver's handle, kept for the destroy loop; a failed
// create returns null and adds no handle.
HANDLE DemoBuffer(simd3d9::Runtime &rt, DemoBuffers &b, uint32_t type, const void *data, uint32_t bytes)
{
    b.memory.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
    std::memcpy(b.memory.back()->data(), data, bytes);
    b.tokens.push_back(std::make_unique<uint32_t>(0));
    D3DDDI_SURFACEINFO info = {bytes, 1, 1, b.memory.back()->data(), bytes, bytes};
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = D3DDDIFORMAT(type), c.Pool = D3DDDIPOOL_SYSTEMMEM, c.pSurfList = &info, c.SurfCount = 1;
    c.MipLevels = 1, c.hResource = b.tokens.back().get();
    if (FAILED(rt.Funcs().pfnCreateResource(rt.DriverDevice(), &c)))
        return nullptr;
    b.resources.push_back(c.hResource);
    return c.hResource;
}

void DecodeOnePicture(simd3d9::Runtime &rt, simhw::CommandEngine *engine, const std::function<int(int)> &wait,
                      int index)
{
    D3DDDI_DEVICEFUNCS &f = rt.Funcs();
    HANDLE dev = rt.DriverDevice();
    D3DDDI_SURFACEINFO surfaces[2] = {};
    for (auto &s : surfaces)
        s = {kDemoWidth, kDemoHeight, 1, nullptr, kDemoWidth, kDemoWidth * kDemoHeight};
    uint32_t targetToken = 0;
    D3DDDIARG_CREATERESOURCE c = {};
    c.Format = D3DDDIFORMAT(kDemoNv12), c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = surfaces,
    c.SurfCount = 2;
    c.MipLevels = 1, c.Flags = D3DDDIRF_DECODERENDERTARGET, c.hResource = &targetToken;
    HRESULT hr = f.pfnCreateResource(dev, &c);
    std::printf("mpeg2: NV12 decode target %ux%u, 2 surfaces -> 0x%08x\n", kDemoWidth, kDemoHeight,
                static_cast<unsigned>(hr));
    if (FAILED(hr))
        return;
    auto *target = static_cast<HwResource *>(c.hResource);
    D3DDDIARG_CREATEDECODEDEVICE create = {};
    create.pGuid = &decodeguid::kMpeg2MoComp;
    create.VideoDesc.SampleWidth = kDemoWidth, create.VideoDesc.SampleHeight = kDemoHeight;
    hr = f.pfnCreateDecodeDevice(dev, &create);
    std::printf("mpeg2: CreateDecodeDevice (motion compensation) -> 0x%08x\n", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr)) {
        // The 1 picks the second of the two surfaces. It has to agree with wDecodedPictureIndex
        // and with allocRecords[1] in the read-back, or the check would look at the wrong surface.
        const D3DDDIARG_SETDECODERENDERTARGET set = {create.hDecode, target, 1};
        hr = f.pfnSetDecodeRenderTarget(dev, &set);
        DXVA_PictureParameters p = {};
        p.wDecodedPictureIndex = 1;
        p.wForwardRefPictureIndex = p.wBackwardRefPictureIndex = 0xFFFF;
        p.wPicWidthInMBminus1 = kDemoColumns - 1, p.wPicHeightInMBminus1 = kDemoRows - 1;
        p.bMacroblockWidthMinus1 = p.bMacroblockHeightMinus1 = 15;
        p.bBlockWidthMinus1 = p.bBlockHeightMinus1 = 7, p.bBPPminus1 = 7;
        p.bPicStructure = 3, p.bPicIntra = 1, p.bChromaFormat = 1, p.bPicSpatialResid8 = 1;
        std::vector<uint8_t> records, residuals;
        for (uint32_t mb = 0; mb < kDemoColumns * kDemoRows; mb++) {
            uint8_t r[16] = {};
            const uint16_t address = uint16_t(mb), type = 0x401, pattern = 0xFC0; // intra, host residuals
            // Counted in 32-bit words and taken before this macroblock's residuals are added. Each
            // macroblock adds 6 * 64 = 384 bytes, so macroblock 2 starts at 768 / 4 = 192.
            const uint32_t location = uint32_t(residuals.size() / 4);
            std::memcpy(r, &address, 2);
            std::memcpy(r + 2, &type, 2);
            std::memcpy(r + 4, &location, 4);
            std::memcpy(r + 8, &pattern, 2);
            records.insert(records.end(), r, r + 16);
            for (uint32_t b = 0; b < 6; b++)
                for (uint32_t i = 0; i < 64; i++)
                    residuals.push_back(uint8_t(DemoResidual(mb, b, i)));
        }
        DemoBuffers b;
        DXVADDI_DECODEBUFFERDESC descs[3] = {};
        const struct {
            uint32_t type;
            const void *data;
            uint32_t bytes;
        } sent[3] = {{150, &p, sizeof p},
                     {151, records.data(), uint32_t(records.size())},
                     {152, residuals.data(), uint32_t(residuals.size())}};
        for (uint32_t i = 0; i < 3; i++) {
            descs[i].hBuffer = DemoBuffer(rt, b, sent[i].type, sent[i].data, sent[i].bytes);
            descs[i].CompressedBufferType = sent[i].type;
            descs[i].DataSize = sent[i].bytes;
        }
        // Without this the list printed below could include starts from before this picture.
        engine->Video().ClearRecord();
        const D3DDDIARG_DECODEEXECUTE execute = {create.hDecode, 3, descs};
        hr = f.pfnDecodeExecute(dev, &execute);
        std::printf("mpeg2: Execute of picture parameters, %zu macroblock records and %zu residual bytes -> "
                    "0x%08x\n",
                    records.size() / 16, residuals.size(), static_cast<unsigned>(hr));
        wait(index);
        for (const simhw::VideoStart &s : engine->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                std::printf("mpeg2: engine unit %u ran kernel model 0x%x over %u macroblock groups (%s)\n",
                            u.unit, u.modelId, u.threads, u.modelRan ? "reconstructed" : "recorded");
        std::printf("mpeg2: engine faults %zu\n", engine->Faults().size());

        // The luma plane from adapter memory, untiled, against this
        // section's own reconstruction.
        const CilAllocRecord &record = target->record.allocRecords[1];
        // The record's handle is the address of a service-layer allocation. Its backing handle is
        // preferred when there is one; a null address gives no placement, and the read-back is
        // skipped.
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *placed =
            svc ? simdxgk::FindAllocation(svc->backingHandle ? svc->backingHandle : svc->allocationHandle)
                : nullptr;
        // The whole allocation is read, since tiling scatters the samples: the last one, (63, 47),
        // sits at offset 3583 although the plane has just 3072 samples.
        std::vector<uint8_t> tiles(record.size), luma(kDemoWidth * kDemoHeight);
        if (placed && engine->ReadGpu(placed->address, tiles.data(), record.size)) {
            uint32_t mismatches = 0;
            std::vector<uint32_t> pixels(kDemoWidth * kDemoHeight);
            for (uint32_t y = 0; y < kDemoHeight; y++)
                for (uint32_t x = 0; x < kDemoWidth; x++) {
                    const uint8_t v = tiles[DemoTileOffset(x, y)];
                    luma[y * kDemoWidth + x] = v;
                    pixels[y * kDemoWidth + x] = 0xFF000000u | v << 16 | v << 8 | v;
                    // The inverse of DemoResidual's mapping: x = 26, y = 25 gives mb 5, blk 3 and
                    // index 10 again, so want = 128 - 74 = 54.
                    const uint32_t mb = (y / 16) * kDemoColumns + x / 16,
                                   blk = ((y % 16) / 8) * 2 + (x % 16) / 8;
                    const int want = 128 + DemoResidual(mb, blk, (y % 8) * 8 + x % 8);
                    mismatches += v != uint8_t(want < 0 ? 0 : want > 255 ? 255 : want);
                }
            const bool saved =
                sim::WritePng("mpeg2_decoded.png", kDemoWidth, kDemoHeight, pixels.data(), kDemoWidth * 4);
            std::printf(
                "mpeg2: luma plane %s\"mpeg2_decoded.png\"%s, CRC-32 0x%08x, %u samples differ from the "
                "reference\n",
                "saved as ", saved ? "" : " (not written)", crc32Compute(uint32_t(luma.size()), luma.data()),
                mismatches);
        }
        // The buffers go before b leaves scope and frees their memory. The target is destroyed
        // outside this block, so that it is released too when no decoder could be created.
        f.pfnDestroyDecodeDevice(dev, create.hDecode);
        for (HANDLE r : b.resources)
            f.pfnDestroyResource(dev, r);
    }
    f.pfnDestroyResource(dev, target);
}

} // namespace

void DemonstrateMpeg2Decode(const std::function<int(int)> &waitForBoard)
{
    RunOnVideoBoard("mpeg2", waitForBoard, [&](simd3d9::Runtime &runtime, int index) {
        simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
        if (!engine)
            return;
        waitForBoard(index);
        DecodeOnePicture(runtime, engine, waitForBoard, index);
    });
}
