// The common layer's clears over a family-14 board, on one 256 x 256
// 32-bit render target: a whole clear is recorded in the slice entry and
// draws nothing; a partial clear marks the whole tiles inside it in the tag
// memory and draws the strips around them; a CPU clear writes the pixels of
// its rectangle over what the expansions wrote out; and the draw-time
// preparation hands the recorded value to the engine's fast-clear registers.
// Beside it a depth buffer's recorded clear and the expansion that writes it.
#include "cl_clears.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cl_device.h"
#include "clear/clear.h"
#include "copy/copy.h"
#include "os/os.h"
#include "resource/resource.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "sim/dxgk_sim.h"
#include "surface/surface.h"

namespace
{

// `block` holds the resource record itself, so it must stay alive and unresized until resDestroy.
// CreateDemoResource can hand back a non-null record together with a failed HRESULT, which is why
// both are tested: a null record means sizing failed and there is nothing to inspect, while a
// failed creation is still printed before null is returned.
CilResource *MakeTarget(DemoClDevice &demo, std::vector<uint8_t> &block)
{
    CilResource *r = nullptr;
    const HRESULT hr = CreateDemoResource(demo, block, {kResUsageRenderTarget, 87, 256, 256}, &r);
    if (!r)
        return nullptr;
    std::printf("cl-clears: 256 x 256 target resCreate -> 0x%08x, fast-clear capable: %s\n",
                static_cast<unsigned>(hr),
                SUCCEEDED(hr) && (r->subresources[0].stateWord & kSubStateFastClear) ? "yes" : "no");
    return SUCCEEDED(hr) ? r : nullptr;
}

// A view of the resource's first sub-resource, its descriptor built.
void MakeView(DemoClDevice &demo, CilResource *r, uint32_t kind, CilView &view)
{
    view = {};
    view.kind = kind, view.resource = r, view.dimension = kResKind2D, view.levels = 1;
    view.slices = 1, view.format = r->format;
    const CilViewRequest request = {demo.device.clientCode, 0, &view};
    if (kind == kCilViewDepthStencil)
        resInitDepthStencilView(&demo.device, &request);
    else
        resInitRenderTargetView(&demo.device, &request);
    demo.Submit();
}

// Builds a clear of one colour view in slot 0. Right and bottom are the first column and row
// outside the rectangle, so (100, 100)-(104, 102) names 4 x 2 pixels. The view is kept by pointer
// and must outlive the arguments.
CilClearArgs Colour(CilView *v, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t value)
{
    CilClearArgs a = {};
    a.colorViews[0] = v;
    a.left = l, a.top = t, a.right = r, a.bottom = b;
    a.clearControl = kClearColor;
    // The packed pixel goes in as raw bits, with no conversion to float channels; the rest of the
    // colour value stays zero from the initialiser.
    std::memcpy(a.colorValues[0], &value, 4);
    a.writeMasks[0] = 15;
    return a;
}

// The count is a running total, so callers subtract a reading taken beforehand. The second reading
// has to follow Submit, since a packet counts only once the engine has executed it. Without an
// engine both readings are 0 and so is the difference.
size_t ClearDraws(const simhw::CommandEngine *engine)
{
    return engine ? engine->Executed(simhw::PacketKind::ClearDraw).size() : 0;
}

// Prints the recorded clear state of sub-resource 0, slice 0. Flag bit 0 is shown as valid and bit
// 1 as expanded, so flags of 3 print yes for both. The clear value is copied out as four raw words
// and printed in hexadecimal, whatever the format.
void Slice(const char *what, const CilResource *r)
{
    const CilSubresource &s = r->subresources[0];
    const CilSliceEntry &e = s.slices[0];
    uint32_t v[4];
    std::memcpy(v, e.clearValue, 16);
    std::printf("cl-clears: %s: slice flags %u (valid %s, expanded %s), value %08x %08x %08x %08x, "
                "compression state %u\n",
                what, e.clearFlags, (e.clearFlags & 1) ? "yes" : "no", (e.clearFlags & 2) ? "yes" : "no", v[0],
                v[1], v[2], v[3], (s.stateWord & kSubStateCompressionMask) >> kSubStateCompressionShift);
}

// The steps build on one another on a single target: the partial clear works over the recorded
// whole clear, and the CPU clear's surroundings show the partial clear's colour. Reordering them
// changes the printed results. The options set here, except QxGDW_UseCPUClearViews, stay on for
// DepthExpansion, which shares the device.
void Clears(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    demo.device.options.QxGDW_UseAutoClearForRtPartialClear = 1;
    std::vector<uint8_t> block;
    CilResource *r = MakeTarget(demo, block);
    if (!r)
        return;
    CilView view;
    MakeView(demo, r, kCilViewRenderTarget, view);

    // A whole clear: recorded, nothing drawn.
    size_t draws = ClearDraws(engine);
    // The rectangle overhangs the 256 x 256 target by 5 pixels at the left and top and by 10 at
    // the right and bottom, so it covers the whole target without matching its bounds exactly.
    CilClearArgs whole = Colour(&view, -5, -5, 266, 266, 0xFF204080);
    HRESULT hr = resClear(&demo.device, &whole);
    demo.Submit();
    std::printf("cl-clears: whole clear (-5, -5)-(266, 266) to 0xFF204080 -> 0x%08x, clear draws %zu\n",
                static_cast<unsigned>(hr), ClearDraws(engine) - draws);
    Slice("after the whole clear", r);

    // A partial clear by tags.
    const CilSideAllocRecord *tags = r->colorSide ? r->colorSide->tagRecord : nullptr;
    // The baseline is taken again so that the strips counted belong to the partial clear alone.
    draws = ClearDraws(engine);
    CilClearArgs partial = Colour(&view, 10, 20, 200, 150, 0xFF00C000);
    hr = resClear(&demo.device, &partial);
    demo.Submit();
    std::printf("cl-clears: partial clear (10, 20)-(200, 150) to 0xFF00C000 -> 0x%08x, strips drawn %zu\n",
                static_cast<unsigned>(hr), ClearDraws(engine) - draws);
    if (const uint8_t *bytes = tags ? DemoAdapterBytes(tags->record) : nullptr) {
        // Tag bytes start at the first range's offset inside the allocation. The loop samples one
        // byte in every 32, four samples to a row: tile (2, 1) reads byte 32 * (1 * 4 + 2) = 192.
        const uint8_t *t = bytes + tags->ranges[0].offset;
        for (uint32_t row = 0; row < 4; row++) {
            std::printf("cl-clears:   tag row %u:", row);
            for (uint32_t tile = 0; tile < 4; tile++)
                std::printf(" tile (%u, %u) %02x", tile, row, t[32 * (row * 4 + tile)]);
            std::printf("\n");
        }
    }
    Slice("after the partial clear", r);

    // The draw-time preparation of slot 0.
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    // This is an upper bound on what the preparation may write; the number of words really used is
    // given to cmCommit afterwards.
    space.count = 4000;
    space.writePointer = &at;
    // The log is emptied so that the packet scan below sees only what this submission executes,
    // not the packets of the earlier clears.
    if (engine)
        engine->ClearLog();
    if (SUCCEEDED(cmGetSpace(&demo.head, &space)) && at) {
        // The preparation moves `at` forward as it writes, so the starting position is kept to
        // work out the length. Both are 32-bit word pointers, so the difference is already in
        // words.
        uint32_t *start = at;
        hr = resPrepareRenderTargetForDraw(&demo.device, &view, 0, &at);
        cmCommit(&demo.head, 0, uint32_t(at - start));
        demo.Submit();
        // A matching packet contributes only if bit 18 is set in both of its payload words:
        // 0x00040000 in each gives 1, while the bit in just one gives 0. Results are ORed, so one
        // such packet is enough, and without an engine the bit stays 0.
        uint32_t bit = 0;
        if (engine)
            for (const simhw::ExecutedPacket &p : engine->ExecutedPackets())
                if (p.header() == 0x250059A5 && p.words.size() == 3)
                    bit |= (p.words[1] & p.words[2]) >> 18 & 1;
        std::printf("cl-clears: draw preparation of slot 0 -> 0x%08x, fast-clear bit %u, clear registers "
                    "%08x %08x %08x %08x, slot switch %u\n",
                    static_cast<unsigned>(hr), bit, engine ? engine->EngineRegister(0x5924) : 0,
                    engine ? engine->EngineRegister(0x5928) : 0, engine ? engine->EngineRegister(0x592C) : 0,
                    engine ? engine->EngineRegister(0x5930) : 0, demo.device.fastClearActive[0]);
    }

    // A CPU clear, read back through a lock.
    demo.device.options.QxGDW_UseCPUClearViews = 1;
    // This option outlasts the clear because the lock below relies on it too, whereas the CPU
    // clear option is switched off as soon as resClear returns.
    demo.device.options.QxGDW_UseCPUBlt = 1;
    CilClearArgs cpu = Colour(&view, 100, 100, 104, 102, 0xFFABCDEF);
    hr = resClear(&demo.device, &cpu);
    demo.device.options.QxGDW_UseCPUClearViews = 0;
    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest lock = {r, 0, kResLockReadOnly, nullptr, &address, &pitch, nullptr};
    if (SUCCEEDED(resLockSubresource(&demo.device, &lock))) {
        std::printf("cl-clears: CPU clear (100, 100)-(104, 102) to 0xFFABCDEF -> 0x%08x, pixels read back "
                    "(around it the partial clear's value, which the engine's expansion wrote out):\n",
                    static_cast<unsigned>(hr));
        // Six columns by four rows are printed around the 4 x 2 rectangle, leaving a border one
        // pixel wide that would reveal a clear reaching too far.
        for (uint32_t y = 99; y < 103; y++) {
            std::printf("cl-clears:  ");
            for (uint32_t x = 99; x < 105; x++) {
                uint32_t p;
                // Rows are stepped by the pitch the lock returned, in bytes, since it need not
                // equal 256 * 4.
                std::memcpy(&p, static_cast<uint8_t *>(address) + y * pitch + x * 4, 4);
                std::printf(" %08x", p);
            }
            std::printf("\n");
        }
        const CilUnlockRequest unlock = {r, 0, 0};
        resUnlockSubresource(&demo.device, &unlock);
    }
    // The resource is destroyed while `block`, which stores its record, is still in scope.
    std::printf("cl-clears: resDestroy -> 0x%08x\n", static_cast<unsigned>(resDestroy(&demo.device, r)));
    demo.Submit();
}

// A whole depth and stencil clear of a 64 x 64 depth buffer is recorded
// (its hierarchical depth buffer is drawn); its expansion writes the stored
// values into every element, read back from adapter memory (24-bit depth in
// bits 0-23, stencil in the separate stencil plane).
void DepthExpansion(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    std::vector<uint8_t> block;
    CilResource *r = nullptr;
    HRESULT hr = CreateDemoResource(demo, block, {kResUsageDepth | kResUsageStencil, 144, 64, 64}, &r);
    if (!r || FAILED(hr))
        return;
    CilView view;
    MakeView(demo, r, kCilViewDepthStencil, view);
    CilAllocRecord *records[kResMaxAllocations];
    const uint8_t *bytes = resListAllocations(r, records) ? DemoAdapterBytes(*records[0]) : nullptr;
    const uint32_t offset = r->subresources[0].slices[0].offset;
    // Takes a byte offset, not an element index: the last of the 64 x 64 four-byte elements is at
    // 16384 - 4 = 16380. Each call reads adapter memory afresh, so the same call shows the values
    // before and after the expansion.
    auto element = [&](uint32_t at) {
        uint32_t word = 0;
        if (bytes)
            std::memcpy(&word, bytes + offset + at, 4);
        return word;
    };
    // First bytes of a companion's sub-resource 0 (stencil plane, hierarchical depth buffer).
    auto companionWord = [](const CilResource *c) {
        uint32_t word = 0;
        const uint8_t *at = c && c->allocRecords ? DemoAdapterBytes(c->allocRecords[0]) : nullptr;
        // Elements of 32 bits or more give a whole word; smaller ones give one byte in the low end
        // of a zeroed word, so a stencil of 0x3C reads as 0000003c. A missing companion or one
        // under 8 bits per element gives 0.
        if (at && c->bitsPerElement >= 8)
            std::memcpy(&word, at + c->subresources[0].slices[0].offset, c->bitsPerElement >= 32 ? 4 : 1);
        return word;
    };
    const CilResource *plane = r->depthSide ? r->depthSide->stencilCompanion : nullptr;
    const CilResource *hiz = r->depthSide ? r->depthSide->hizCompanion : nullptr;
    CilClearArgs a = {};
    a.depthView = &view;
    a.right = 64, a.bottom = 64;
    a.clearControl = kClearDepth | kClearStencil;
    a.depthValue = 0.5f;
    a.stencilValue = 0x3C;
    hr = resClear(&demo.device, &a);
    demo.Submit();
    std::printf("cl-clears: 64 x 64 depth buffer, whole clear to 0.5 / 0x3C -> 0x%08x (recorded), first and "
                "last elements %08x %08x, first stencil byte %02x\n",
                static_cast<unsigned>(hr), element(0), element(64 * 64 * 4 - 4), companionWord(plane));
    std::printf("cl-clears: its hierarchical depth buffer (drawn by the clear): first element %08x (0.5 as a "
                "float is 3f000000)\n",
                companionWord(hiz));
    // The expansion log is cumulative, so its length is noted first to tell a new entry from an
    // old one.
    const size_t before = engine ? engine->ThreeD().DepthExpansionRecords().size() : 0;
    hr = resDecompress(r, &demo.device, 0, 0);
    demo.Submit();
    const size_t after = engine ? engine->ThreeD().DepthExpansionRecords().size() : 0;
    // A longer log proves both that an engine exists and that back() is the entry just added;
    // otherwise 0 is printed.
    const uint32_t written = after > before ? engine->ThreeD().DepthExpansionRecords().back().elementsWritten : 0;
    std::printf("cl-clears: its expansion -> 0x%08x, elements the engine wrote %u, first and last elements "
                "%08x %08x (0.5 in 24 bits is 800000), first stencil byte %02x\n",
                static_cast<unsigned>(hr), written, element(0), element(64 * 64 * 4 - 4), companionWord(plane));
    std::printf("cl-clears: depth buffer resDestroy -> 0x%08x\n", static_cast<unsigned>(resDestroy(&demo.device, r)));
    demo.Submit();
}

} // namespace

void DemonstrateCommonLayerClears()
{
    const int index = BootClBoard("cl-clears: family-14 board");
    if (index < 0)
        return;
    {
        // The inner block makes the device's destructor run before the heap and the adapter it
        // depends on are torn down below.
        DemoClDevice demo(index);
        if (SUCCEEDED(demo.status)) {
            simhw::Adapter *hw = simdxgk::Hardware(index);
            Clears(demo, hw ? simhw::CommandEngine::Of(*hw) : nullptr);
            DepthExpansion(demo, hw ? simhw::CommandEngine::Of(*hw) : nullptr);
            // This comes last, after both sections have destroyed their resources, and while the
            // device can still submit.
            demo.SubmitFreedRecords();
        }
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
