// The common layer's 3D-engine blits over a family-14 board: the device's
// state buffer, a stretch and a half turn from a 64 x 64 texture into a
// 128 x 128 one (with the pixels the engine drew), the mip levels of a 256 x 256 texture by 3D-engine
// passes, the box-filter check of a chain written through CPU locks,
// signed-normalised sources into unsigned targets, and staged locks of tiled textures of 8, 64 and 128 bits by the 3D blit.
#include "cl_blits.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "blit/blit.h"
#include "cl_device.h"
#include "copy/copy.h"
#include "os/os.h"
#include "resource/resource.h"
#include "resource/tile.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "surface/surface.h"
#include "view/view.h"

namespace
{

uint64_t GpuAddress(const CilAllocRecord &record)
{
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
    const simdxgk::Allocation *a = svc ? simdxgk::FindAllocation(svc->allocationHandle) : nullptr;
    return a ? a->address : 0;
}

CilResource *MakeTexture(DemoClDevice &demo, std::vector<uint8_t> &block, uint32_t w, uint32_t h,
                         uint32_t levels, uint32_t hints)
{
    DemoResourceShape shape = {kResUsageTexture, 80, w, h};
    shape.levels = levels, shape.hints = hints;
    CilResource *r = nullptr;
    return SUCCEEDED(CreateDemoResource(demo, block, shape, &r)) ? r : nullptr;
}

uint32_t Last(const simhw::CommandEngine *engine, uint32_t header)
{
    uint32_t value = 0;
    if (engine)
        for (const simhw::ExecutedPacket &p : engine->ExecutedPackets())
            if (p.header() == header && p.words.size() >= 2)
                value = p.words[1];
    return value;
}

size_t Count(const simhw::CommandEngine *engine, uint32_t header)
{
    size_t n = 0;
    if (engine)
        for (const simhw::ExecutedPacket &p : engine->ExecutedPackets())
            n += p.header() == header;
    return n;
}

// Level 0's texels through a CPU lock: written from a function, or read.
void WriteTexels(DemoClDevice &demo, CilResource *r, uint32_t (*texel)(uint32_t x, uint32_t y))
{
    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest lock = {r, 0, kResLockWriteOnly, nullptr, &address, &pitch, nullptr};
    if (FAILED(resLockSubresource(&demo.device, &lock)))
        return;
    for (uint32_t y = 0; y < r->height; ++y)
        for (uint32_t x = 0; x < r->width; ++x) {
            const uint32_t v = texel(x, y);
            std::memcpy(static_cast<uint8_t *>(address) + y * pitch + x * 4, &v, 4);
        }
    const CilUnlockRequest unlock = {r, 0, 0};
    resUnlockSubresource(&demo.device, &unlock);
    demo.Submit();
}

std::vector<uint32_t> ReadTexels(DemoClDevice &demo, CilResource *r)
{
    std::vector<uint32_t> out(size_t(r->width) * r->height);
    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest lock = {r, 0, kResLockReadOnly, nullptr, &address, &pitch, nullptr};
    if (FAILED(resLockSubresource(&demo.device, &lock)))
        return out;
    for (uint32_t y = 0; y < r->height; ++y)
        std::memcpy(&out[size_t(y) * r->width], static_cast<uint8_t *>(address) + y * pitch, r->width * 4);
    const CilUnlockRequest unlock = {r, 0, 0};
    resUnlockSubresource(&demo.device, &unlock);
    return out;
}

// A source whose corners tell the turn: red grows to the right, green
// downwards.
uint32_t Gradient(uint32_t x, uint32_t y)
{
    return 0xFF000000u | (x * 4) << 16 | (y * 4) << 8 | 0x40;
}

void Blit(DemoClDevice &demo, simhw::CommandEngine *engine, const char *what, CilResource *s, CilResource *d,
          uint32_t flags)
{
    if (engine) {
        engine->ClearLog();
        engine->ThreeD().ClearDraws();
    }
    CilBltArgs a = {};
    a.srcResource = s, a.dstResource = d;
    const int32_t src[6] = {0, 0, 64, 64, 0, 1}, dst[6] = {0, 0, 128, 128, 0, 1};
    std::memcpy(a.srcBox, src, sizeof src);
    std::memcpy(a.dstBox, dst, sizeof dst);
    a.flags = flags;
    const HRESULT hr = cilBlt(&demo.device, &a);
    demo.Submit();
    // The state buffer's address as the engine received it: the null
    // program the draw's vertex stage runs lies 256 bytes into it.
    const uint32_t state = Last(engine, 0x24002948) - kBltProgramNull;
    const uint32_t extent = Last(engine, 0x24000EF0);
    std::printf("cl-blits: %s -> 0x%08x: draws %zu, program at state buffer 0x%08x + %u, viewport %u x %u, "
                "target 0x%08x (destination 0x%08llx), source texture 0x%08llx\n",
                what, static_cast<unsigned>(hr), Count(engine, 0x0900000D), state, Last(engine, 0x24003438) - state,
                (extent & 0xFFFF) + 1, (extent >> 16) + 1, Last(engine, 0x2400587C),
                static_cast<unsigned long long>(GpuAddress(d->allocRecords[0])),
                static_cast<unsigned long long>(GpuAddress(s->allocRecords[0])));
    uint32_t written = 0;
    if (engine)
        for (const simhw::DrawRecord &r : engine->ThreeD().Draws())
            written += r.windowCoordinates ? r.pixelsWritten : 0;
    const std::vector<uint32_t> p = ReadTexels(demo, d);
    std::printf("cl-blits:   %u pixels drawn; corners (0,0) 0x%08x, (127,0) 0x%08x, (0,127) 0x%08x, (127,127) "
                "0x%08x, centre (64,64) 0x%08x\n",
                written, p[0], p[127], p[127 * 128], p[127 * 128 + 127], p[64 * 128 + 64]);
}

// Signed-normalised sources into unsigned-normalised targets of the same
// channels: the engine samples the source signed and the format-pair
// program keeps the positive values (negative ones become 0).
uint32_t SignedBytes(uint32_t, uint32_t)
{
    return 0xC0807F40u; // 0.504, 1.0, -1.0, -0.504
}
uint32_t SignedHalves(uint32_t, uint32_t)
{
    return 0xC0004000u; // 0.5, -0.5
}

void SignedBlits(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    struct Case {
        const char *name;
        uint32_t source, target;
        uint32_t (*texel)(uint32_t, uint32_t);
    };
    const Case cases[] = {{"R8G8B8A8", 31, 28, SignedBytes}, {"R16G16", 37, 35, SignedHalves}};
    for (const Case &c : cases) {
        std::vector<uint8_t> sb, db;
        CilResource *s = nullptr, *d = nullptr;
        DemoResourceShape shape = {kResUsageTexture, c.source, 16, 16};
        if (FAILED(CreateDemoResource(demo, sb, shape, &s)))
            continue;
        shape.usage = kResUsageRenderTarget, shape.format = c.target;
        if (FAILED(CreateDemoResource(demo, db, shape, &d))) {
            resDestroy(&demo.device, s);
            continue;
        }
        WriteTexels(demo, s, c.texel);
        if (engine)
            engine->ClearLog();
        CilBltArgs a = {};
        a.srcResource = s, a.dstResource = d;
        const int32_t box[6] = {0, 0, 16, 16, 0, 1};
        std::memcpy(a.srcBox, box, sizeof box);
        std::memcpy(a.dstBox, box, sizeof box);
        const HRESULT hr = cilBlt(&demo.device, &a);
        demo.Submit();
        const uint32_t program = Last(engine, 0x24003438) - (Last(engine, 0x24002948) - kBltProgramNull);
        const std::vector<uint32_t> p = ReadTexels(demo, d); // a staged lock: another blit
        std::printf("cl-blits: signed-normalised %s into unsigned %s -> 0x%08x: program at state buffer + %u, "
                    "element 0x%08x drawn as 0x%08x\n",
                    c.name, c.name, static_cast<unsigned>(hr), program, c.texel(0, 0), p.empty() ? 0u : p[0]);
        resDestroy(&demo.device, s);
        resDestroy(&demo.device, d);
        demo.Submit();
    }
}

// Staged locks of tiled textures of 1-, 8- and 16-byte elements: the 3D
// engine writes the lock's rows back into the tiles and reads them out
// again; the bytes are counted at the layer's tiled places.
void StagedTiledLocks(DemoClDevice &demo)
{
    struct Case {
        const char *name;
        uint32_t format;
    };
    const Case cases[] = {{"A8", 65}, {"R16G16B16A16F", 10}, {"R32G32B32A32F", 2}};
    const uint32_t cpu = demo.device.options.QxGDW_UseCPUBlt, packing = demo.device.options.QxGDW_XRGBPacking;
    demo.device.options.QxGDW_UseCPUBlt = 0, demo.device.options.QxGDW_XRGBPacking = 0;
    for (const Case &c : cases) {
        std::vector<uint8_t> block;
        CilResource *r = nullptr;
        DemoResourceShape shape = {kResUsageTexture, c.format, 288, 200};
        shape.argFlags = kResArgTiled;
        if (FAILED(CreateDemoResource(demo, block, shape, &r)))
            continue;
        const CilSubresource &s = r->subresources[0];
        const CilSliceEntry &e = s.slices[0];
        const uint32_t bytes = r->bitsPerElement / 8;
        auto value = [](uint32_t x, uint32_t y, uint32_t b) { return uint8_t(x * 7 + y * 13 + b * 31 + 1); };
        void *address = nullptr;
        uint32_t pitch = 0;
        CilLockRequest lock = {r, 0, 0, nullptr, &address, &pitch, nullptr};
        HRESULT hr = resLockSubresource(&demo.device, &lock);
        uint32_t placed = 0, back = 0;
        if (SUCCEEDED(hr)) {
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x)
                    for (uint32_t b = 0; b < bytes; ++b)
                        static_cast<uint8_t *>(address)[y * pitch + x * bytes + b] = value(x, y, b);
            const CilUnlockRequest unlock = {r, 0, 0};
            hr = resUnlockSubresource(&demo.device, &unlock);
            demo.Submit();
            const uint8_t *adapter = DemoAdapterBytes(r->allocRecords[0]);
            for (uint32_t y = 0; adapter && y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x) {
                    const uint32_t at =
                        e.offset + resTileAddress(y + e.tileY, x + e.tileX, r->bitsPerElement, s.tilesAcross, r);
                    for (uint32_t b = 0; b < bytes; ++b)
                        placed += adapter[at + b] == value(x, y, b);
                }
            CilLockRequest read = {r, 0, kResLockReadOnly, nullptr, &address, &pitch, nullptr};
            if (SUCCEEDED(resLockSubresource(&demo.device, &read))) {
                for (uint32_t y = 0; y < s.height; ++y)
                    for (uint32_t x = 0; x < s.width; ++x)
                        for (uint32_t b = 0; b < bytes; ++b)
                            back += static_cast<uint8_t *>(address)[y * pitch + x * bytes + b] == value(x, y, b);
                resUnlockSubresource(&demo.device, &unlock);
            }
        }
        std::printf("cl-blits: staged lock of a tiled 288 x 200 %s texture (%u tiles across) by the 3D blit -> "
                    "0x%08x: %u of %u bytes at their tiled places, %u read back in rows\n",
                    c.name, s.tilesAcross, static_cast<unsigned>(hr), placed, s.width * s.height * bytes, back);
        resDestroy(&demo.device, r);
        demo.Submit();
    }
    demo.device.options.QxGDW_UseCPUBlt = cpu, demo.device.options.QxGDW_XRGBPacking = packing;
}

void Blits(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    HRESULT hr = cilCreateStateBuffer(&demo.device);
    demo.Submit();
    std::printf("cl-blits: cilCreateStateBuffer -> 0x%08x (the 8 KB state buffer with the blit programs)\n",
                static_cast<unsigned>(hr));
    std::vector<uint8_t> b1, b2, b3, b4;
    CilResource *s = MakeTexture(demo, b1, 64, 64, 1, 0);
    CilResource *d = MakeTexture(demo, b2, 128, 128, 1, 0);
    if (s && d) {
        WriteTexels(demo, s, Gradient);
        std::printf("cl-blits: source corners (0,0) 0x%08x, (63,0) 0x%08x, (0,63) 0x%08x, (63,63) 0x%08x\n",
                    Gradient(0, 0), Gradient(63, 0), Gradient(0, 63), Gradient(63, 63));
        Blit(demo, engine, "stretch 64 x 64 -> 128 x 128", s, d, 0);
        Blit(demo, engine, "half turn (rotation code 3)", s, d, 3u << 6);
        // A uniform-value blit: the destination's recorded element, drawn
        // over the whole box whatever the source holds.
        const uint32_t element = 0xFF336699u;
        for (uint32_t w = 0; w < 4; ++w)
            std::memcpy(d->subresources[0].slices[0].clearValue + 4 * w, &element, 4);
        std::printf("cl-blits: uniform value 0x%08x recorded for the destination\n", element);
        Blit(demo, engine, "uniform value (flag 0x4000000)", s, d, kBltUniformValue);
    }

    // Mips of a tiled 256 x 256 texture by passes.
    CilResource *m = MakeTexture(demo, b3, 256, 256, 9, 0);
    if (m) {
        if (engine)
            engine->ClearLog();
        CilView v = {};
        v.resource = m, v.dimension = kResKind2D, v.levels = 9, v.slices = 1, v.format = m->format;
        const CilMipRequest request = {&v, 2};
        hr = resGenerateMips(&demo.device, &request);
        demo.Submit();
        std::printf("cl-blits: resGenerateMips of 256 x 256 (9 levels, linear) -> 0x%08x: level passes %zu, "
                    "level blits %zu\n",
                    static_cast<unsigned>(hr), Count(engine, 0xD4401001), Count(engine, 0x0900000D));
    }

    // A chain written by the CPU: level 1 the 2 x 2 average of level 0.
    CilResource *c = MakeTexture(demo, b4, 16, 16, 2, kResHintKeepLinear);
    if (c) {
        for (uint32_t level = 0; level < 2; ++level) {
            void *address = nullptr;
            uint32_t pitch = 0;
            CilLockRequest lock = {c, level, kResLockWriteOnly, nullptr, &address, &pitch, nullptr};
            if (FAILED(resLockSubresource(&demo.device, &lock)))
                continue;
            const uint32_t size = 16 >> level;
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t x = 0; x < size; ++x) {
                    const uint32_t g = level ? (4 * x + 4 * y + 2) & 0xFF : (2 * x + 2 * y) & 0xFF;
                    const uint32_t p = 0xFF000000u | g << 8;
                    std::memcpy(static_cast<uint8_t *>(address) + y * pitch + x * 4, &p, 4);
                }
            const CilUnlockRequest unlock = {c, level, 0};
            resUnlockSubresource(&demo.device, &unlock);
        }
        std::printf("cl-blits: box-filter check of a 16 x 16 chain whose level 1 averages level 0: %u\n",
                    resIsBoxFilteredChain(&demo.device, c));
    }
    for (CilResource *r : {s, d, m, c})
        if (r)
            resDestroy(&demo.device, r);
    demo.Submit();
    SignedBlits(demo, engine);
    StagedTiledLocks(demo);
}

} // namespace

void DemonstrateCommonLayerBlits()
{
    const int index = BootClBoard("cl-blits: family-14 board");
    if (index < 0)
        return;
    {
        DemoClDevice demo(index);
        if (SUCCEEDED(demo.status)) {
            simhw::Adapter *hw = simdxgk::Hardware(index);
            Blits(demo, hw ? simhw::CommandEngine::Of(*hw) : nullptr);
            if (demo.device.releaseBlitState)
                demo.device.releaseBlitState(&demo.device);
            demo.device.releaseBlitState = nullptr;
            demo.SubmitFreedRecords();
        }
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
