// The common layer's draw-time state over a family-14 board: a 64 x 32
// texture bound at slot 5 of a pixel stage whose shader samples it through
// compact sampler 0; its texture descriptor reaches the engine's texture
// unit 0, which samples the texel the section wrote; the same slot's
// descriptor is uploaded into the stage's descriptor table; then a counter
// group is sampled into the counter pool and read back; last the layer's
// answers on a compressed companion of a 256 x 256 texture, and the companion
// itself with its view. The stage also takes a border colour into its stage
// texture.
#include "cl_state.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cl_device.h"
#include "compress/companion.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/convert.h"
#include "resource/resource.h"
#include "resource/tile.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/engine_3d.h"
#include "state/counters.h"
#include "state/stage_resources.h"
#include "surface/surface.h"
#include "view/view.h"

namespace
{

// Runs an emitter in command space of its own and submits what it wrote.
template <typename F> void EmitAndSubmit(DemoClDevice &demo, uint32_t dwords, F emit)
{
    // The emitter's cursor: cmGetSpace stores the address of the reserved space here through
    // space.writePointer, and emit then moves it on past each dword it writes.
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = dwords;
    space.writePointer = &at;
    // On a failed reservation the emitter never runs, so what a caller captured by reference keeps
    // its starting value. In StageResources, 'uploaded' then still holds E_FAIL.
    if (FAILED(cmGetSpace(&demo.head, &space)) || !at)
        return;
    // The start is kept because emit changes 'at'. The pointer difference counts dwords, so the
    // commit covers exactly what was written, while 'dwords' is only the ceiling the emitter must
    // stay under.
    uint32_t *start = at;
    emit(&at);
    cmCommit(&demo.head, 0, uint32_t(at - start));
    demo.Submit();
}

// The stage binding is filled by hand and its commands are submitted before anything is checked.
// The checks then follow the data: engine registers, one sampled texel, the descriptor table and
// the border colours. The view, shader and stage are locals that point at one another, so all of
// them must live until the binding is destroyed.
void StageResources(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    std::vector<uint8_t> block;
    CilResource *r = nullptr;
    HRESULT hr = CreateDemoResource(demo, block, {kResUsageTexture, 80, 64, 32}, &r);
    std::printf("cl-state: 64 x 32 texture resCreate -> 0x%08x\n", static_cast<unsigned>(hr));
    if (FAILED(hr) || !engine)
        return;
    CilView view = {};
    view.kind = kCilViewShaderResource, view.resource = r, view.dimension = r->kind;
    view.levels = 1, view.slices = 1, view.format = r->format;
    const CilViewRequest request = {demo.device.clientCode, 0, &view};
    resInitShaderResourceView(&demo.device, &request);

    __CilShader shader = {};
    // Zero is a valid sampler number, so a zero-filled map would tie each slot to sampler 0. With
    // 0xFF everywhere, slot 5 alone is mapped by the next line.
    std::memset(shader.samplerMap, 0xFF, sizeof shader.samplerMap);
    shader.samplerMap[5] = 0;
    shader.samplerUsers[0] = 1;
    shader.declaredSlots[0] = 1u << 5;
    __CilStageBinding stage = {};
    stage.type = kCilStagePixel;
    // The binding is initialised with only its type set; shader, view and refresh masks go in
    // afterwards. If this fails, the emission below is skipped.
    hr = cilInitStageBinding(&demo.device, &stage);
    stage.shader = &shader;
    stage.views[5] = &view;
    // Both masks carry one bit per slot: 1 << 5 is 0x20, the slot that the view was just put in.
    // The slot number must agree in the sampler map, the declared slots, the view array and these
    // two masks.
    stage.textureRefresh[0] = 1u << 5;
    stage.descriptorRefresh = 1u << 5;
    HRESULT uploaded = E_FAIL;
    if (SUCCEEDED(hr))
        EmitAndSubmit(demo, 400, [&](uint32_t **at) {
            // The three calls share one cursor, so each appends behind the one before, and
            // together they must fit in the 400 dwords reserved. They go to the engine in a single
            // submission.
            cilEmitTextureDescriptors(&demo.device, &stage, at);
            cilEmitSamplerModes(&demo.device, &stage, at);
            uploaded = cilUploadStageDescriptors(&demo.device, &stage, at);
        });
    std::printf("cl-state: stage binding -> 0x%08x, descriptor upload -> 0x%08x\n", static_cast<unsigned>(hr),
                static_cast<unsigned>(uploaded));
    std::printf("cl-state: texture unit 0 registers 17.20-23:");
    // A register address is built as group << 10 | index << 2. Group 17 starts at 0x4400 and index
    // 20 adds 0x50, so the loop reads 0x4450, 0x4454, 0x4458 and 0x445C.
    for (uint32_t i = 0; i < 4; i++)
        std::printf(" %08x", engine->EngineRegister(17u << 10 | (20 + i) << 2));
    // The shift binds tighter than the mask, so this is (register 0x4408 >> 14) & 3, a value from
    // 0 to 3.
    std::printf(", sampler mode (17.02 bits 14-15) %u\n", engine->EngineRegister(17u << 10 | 2u << 2) >> 14 & 3);

    simhw::TextureUnitState unit;
    std::string why;
    // This works from the registers that the submission above has written, so it has to come after
    // EmitAndSubmit.
    if (engine->ThreeD().DescribeTexture(0, &unit, &why) && unit.bound) {
        std::printf("cl-state: the engine reads %u x %u, format %u, %s, pitch %u\n", unit.width, unit.height,
                    unit.format, unit.tiled ? "tiled" : "linear", unit.pitch);
        // The bytes are alpha FF, red 33, green 66 and blue 99. Divided by 255, 0x33 = 51 gives
        // 0.2, 0x66 = 102 gives 0.4 and 0x99 = 153 gives 0.6, with alpha 1.0.
        const uint32_t texel = 0xFF336699; // A8R8G8B8
        // Texel (0, 0) lies at the start of the texture whether it is tiled or linear, so the base
        // address needs no offset.
        engine->WriteGpu(unit.address, &texel, 4);
        float rgba[4] = {};
        if (engine->ThreeD().SampleTexture(0, 0.0f, 0.0f, rgba, &why))
            std::printf("cl-state: texel (0, 0) written %08x samples as (%.3f, %.3f, %.3f, %.3f)\n", texel,
                        rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    // Either engine call above may have left a reason in 'why', so the text is printed after both.
    if (why.size())
        std::printf("cl-state: the engine says: %s\n", why.c_str());
    // The table read back through a CPU lock.
    uint32_t words[4] = {};
    // The words stay zero if the lock can't be had. A zero handle becomes a null record, which the
    // test below catches before mmLock is called.
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(stage.allocations[kCilBindingDescriptors].handle));
    lock.flags = kMmLockReadOnly;
    if (lock.record && SUCCEEDED(mmLock(&demo.head, &lock)) && lock.cpu) {
        // A descriptor takes 16 bytes, so slot 5 starts at byte 80. The copy is made before the
        // unlock, since the CPU pointer belongs to the lock.
        std::memcpy(words, static_cast<const uint8_t *>(lock.cpu) + 5 * 16, 16);
        __SvcAllocation *records[1] = {lock.record};
        const __MmUnlockRequest unlock = {1, records};
        mmUnlock(&unlock, &demo.head);
    }
    std::printf("cl-state: descriptor table slot 5: %08x %08x %08x %08x\n", words[0], words[1], words[2], words[3]);

    // Sampler 2's border colour in every form the texture unit reads, as
    // row 2 of the stage texture; reg 17.148 then holds its address.
    if (stage.resource) {
        // Each source slot gets the same colour, so whichever one a form is encoded from, the
        // result stands for that colour. The four components are exact in binary and print without
        // rounding.
        float colour[kFmtColorSlots][4];
        for (auto &form : colour)
            form[0] = 1.0f, form[1] = 0.25f, form[2] = 0.125f, form[3] = 0.5f;
        uint32_t forms[16][4] = {};
        fmtEncodeColor(forms, colour);
        stage.slotDataMask = 1u << 2;
        // Only the pointer is stored, so 'forms' must stay alive until the upload below has run.
        // The cast merely fits the field's type: the rows hold encoded words, not all of them
        // floats.
        stage.slotData[2] = reinterpret_cast<const float *>(forms);
        EmitAndSubmit(demo, 400, [&](uint32_t **at) { cilUploadStageConstantData(&demo.device, &stage, at); });
        // Index 148 adds 0x250 to the group's 0x4400, so this reads register 0x4650. It is valid
        // only after the submission above.
        const uint32_t address = engine->EngineRegister(17u << 10 | 148u << 2);
        const CilSubresource &level = stage.resource->subresources[0];
        const bool tiled = (stage.resource->layout & kResLayoutTiled) != 0;
        const CilSliceEntry &slice = level.slices[0];
        // Elements are 128 bits wide, the 16 bytes that 'seen' takes. Column 13 is the float form
        // and row 2 is the sampler. The slice's tileX and tileY are added because the slice may
        // begin inside a tile.
        const uint32_t at = slice.offset + fmtElementOffset(128, 13 + slice.tileX, stage.resource, level.pitch,
                                                            2 + slice.tileY, 0, level.tilesAcross);
        float seen[4] = {};
        engine->ReadGpu(uint64_t(address) + at, seen, sizeof seen);
        std::printf("cl-state: border colours of sampler 2 in the %s stage texture at %08x; the float form reads "
                    "(%.3f, %.3f, %.3f, %.3f)\n",
                    tiled ? "tiled" : "linear", address, seen[0], seen[1], seen[2], seen[3]);
    }
    // The binding goes first because it still points at the view, and through it at the texture
    // destroyed next.
    cilDestroyStageBinding(&demo.device, &stage);
    std::printf("cl-state: resDestroy -> 0x%08x\n", static_cast<unsigned>(resDestroy(&demo.device, r)));
}

void Counters(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    CilCounterState counters = {};
    CilCounterQuery query = {};
    HRESULT hr = perfCreateCounterPool(&demo.device, &counters);
    if (SUCCEEDED(hr))
        hr = perfCreateQuery(&demo.device, &counters, &query, 0);
    std::printf("cl-state: counter query (group 0) in the pool -> 0x%08x\n", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr) && engine) {
        // The value is set before sampling so that the reports carry a known number; printed in
        // hex without leading zeros it is 1234567890.
        engine->SetCounterValue(0x0000001234567890ull);
        EmitAndSubmit(demo, kCilCounterSampleDwords,
                      [&](uint32_t **at) { hr = perfSampleCounters(&demo.device, &counters, &query, at); });
        // The read comes after EmitAndSubmit has submitted the sample, because the engine writes
        // the reports when it runs those commands.
        const HRESULT read = perfReadCountersLocked(&demo.device, &counters, &query);
        std::printf("cl-state: sampled -> 0x%08x, read -> 0x%08x; 64-byte slots:", static_cast<unsigned>(hr),
                    static_cast<unsigned>(read));
        // The eight bytes at offsets 0, 64, 128, 192 and 256 are shown. Copying them out avoids
        // reading the memory through a pointer of another type.
        for (uint32_t slot = 0; slot < 5; slot++) {
            uint64_t v = 0;
            std::memcpy(&v, query.results[0] + 64 * slot, 8);
            std::printf(" %llx", static_cast<unsigned long long>(v));
        }
        std::printf("\n");
    }
    // The query was made from the pool, so it is given back first.
    perfDestroyQuery(&counters, &query);
    perfDestroyCounterPool(&demo.device, &counters);
}

// A 256 x 256 texture of format 80 may get a companion of format 74; a
// stale one waits its interval after a refresh. The device's compression
// image is made, then the companion with its view, drawn level by level by
// the compression program.
void Companions(DemoClDevice &demo, simhw::CommandEngine *engine)
{
    std::vector<uint8_t> block;
    CilResource *r = nullptr;
    const HRESULT hr = CreateDemoResource(demo, block, {kResUsageTexture, 80, 256, 256}, &r);
    if (FAILED(hr)) {
        std::printf("cl-state: 256 x 256 texture resCreate -> 0x%08x\n", static_cast<unsigned>(hr));
        return;
    }
    std::printf("cl-state: 256 x 256 format-80 texture: eligible -> 0x%08x, companion format %u, "
                "refresh interval %u\n",
                static_cast<unsigned>(cilCompanionEligible(0, r)), cilCompanionFormatOf(r->format),
                cilCompanionInterval(r->width, r->height));
    // The switch is raised only while the image is made, and the caller's setting returns below.
    const uint32_t kept = demo.device.options.QxGDW_D3D_TextureCompress;
    demo.device.options.QxGDW_D3D_TextureCompress = 1;
    const HRESULT image = cilCreateCompressionImage(&demo.device);
    demo.Submit();
    // Printed before the old setting is restored, so the line shows the switch as the creation
    // left it.
    std::printf("cl-state: compression image -> 0x%08x: %u bytes, switch %u\n", static_cast<unsigned>(image),
                demo.device.compressImage.size, demo.device.options.QxGDW_D3D_TextureCompress);
    demo.device.options.QxGDW_D3D_TextureCompress = kept;

    // The companion itself and its view, made beside the texture's view.
    CilView view = {};
    view.kind = kCilViewShaderResource;
    view.resource = r;
    view.dimension = kResKind2D;
    view.levels = view.slices = 1;
    view.format = r->format;
    const CilViewRequest request = {demo.device.clientCode, 0, &view};
    HRESULT made = resInitShaderResourceView(&demo.device, &request);
    if (SUCCEEDED(made))
        made = cilUpdateCompanion(r, &view, &demo.device);
    // This stays null when no companion was made, so each use below is guarded and prints zeros
    // and "no".
    const auto *companion = static_cast<const CilResource *>(r->textureCompressCopy);
    std::printf("cl-state: companion -> 0x%08x: %u x %u format %u, view of format %u over it: %s\n",
                static_cast<unsigned>(made), companion ? companion->width : 0, companion ? companion->height : 0,
                companion ? companion->format : 0, view.companionView ? view.companionView->format : 0,
                view.companionView && view.companionView->resource == companion ? "yes" : "no");
    // The compression draws, one per level, on the engine.
    if (engine)
        engine->ThreeD().ClearDraws();
    // The draw log was emptied just before, so the records counted below come from this submission
    // alone.
    demo.Submit();
    uint32_t draws = 0, written = 0;
    if (engine)
        for (const simhw::DrawRecord &d : engine->ThreeD().Draws())
            if (d.compression)
                draws++, written += d.pixelsWritten;
    std::printf("cl-state: compression draws %u, blocks written %u\n", draws, written);
    // The companion's view is released while the texture that holds the companion still exists;
    // the texture follows.
    cilReleaseCompanionView(&view);
    resDestroy(&demo.device, r);
    demo.Submit();
    if (demo.device.releaseCompressState)
        demo.device.releaseCompressState(&demo.device);
    // Cleared once called, so that no later path can run the release a second time.
    demo.device.releaseCompressState = nullptr;
}

} // namespace

void DemonstrateCommonLayerState()
{
    const int index = BootClBoard("cl-state: family-14 board");
    if (index < 0)
        return;
    {
        // The inner scope ends the device before the heap and the adapter beneath it are taken
        // down.
        DemoClDevice demo(index);
        if (SUCCEEDED(demo.status)) {
            // Without an adapter the engine stays null; the three sections test for that
            // themselves.
            simhw::Adapter *hw = simdxgk::Hardware(index);
            simhw::CommandEngine *engine = hw ? simhw::CommandEngine::Of(*hw) : nullptr;
            StageResources(demo, engine);
            Counters(demo, engine);
            Companions(demo, engine);
            std::printf("cl-state: engine faults %zu\n", engine ? engine->Faults().size() : 0);
            demo.SubmitFreedRecords();
        }
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
