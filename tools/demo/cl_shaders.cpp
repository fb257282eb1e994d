// The common layer's shader objects over a family-14 board: each shader
// is compiled into its base variant, its code placed in its code allocation
// through the command stream and read back; the engine's code-range
// commands are printed; the linkage block of the pair is emitted whole,
// then, after the pixel shader reads another texture coordinate, only its
// changed packets; then the block for point sprites (the chip's own
// texture coordinate) and with a stream output; last the start-up state
// runs over three fresh stage bindings.
#include "cl_shaders.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cl_device.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "mm/mm.h"
#include "os/os.h"
#include "shader/shader.h"
#include "shader/startup.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/engine_3d.h"
#include "util/block_pool.h"
#include "util/hash_table.h"

namespace
{

// The compiler's memory and slot-record services over the common layer's heap.
LONG ShaderDemoAllocate(ULONG size, ULONG tag, void **block)
{
    // Takes small assembled shaders through compile, upload, readback and linkage on a simulated
    // board, printing sizes, words and registers. DemonstrateCommonLayerShaders owns the device
    // and a pool of slot records and bundles them with the compiler options in one ShaderDemo that
    // the other functions share. MakeShader turns tokens into an uploaded body, Link builds a
    // pair's block from two bodies, and Shaders compares blocks built from different shaders, keys
    // and stream outputs. StartupState needs no shaders, only stage bindings. Shader bodies are
    // deleted first, then the pool, the device, the heap and the board go in that order.
    return osAllocMemUncleared(size, tag, block) == kOsOk ? 0 : 1;
}
LONG ShaderDemoGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    // The cast relies on ULONG and uint32_t having the same width, as on Windows. Where
    // ShaderDemoAllocate folds the outcome into 0 or 1, this passes the layer's own answer
    // through.
    return LONG(osGrowArrayUncleared(array, reinterpret_cast<uint32_t *>(capacity), step, elementSize));
}
void *ShaderDemoTake(void *pool)
{
    // The pool arrives untyped because the compiler merely carries it. It must be the one
    // smallPoolCreate returned, which is stored as the first value of ShaderDemo::records.
    return smallPoolAlloc(static_cast<SmallPool *>(pool));
}
void ShaderDemoGive(void *pool, void *record)
{
    smallPoolFree(static_cast<SmallPool *>(pool), record);
}

// options.recordPool is set to point at records in the same object, so a copy would still refer to
// the original's records; the functions here take it by reference. The device behind demo must
// outlive it.
struct ShaderDemo {
    DemoClDevice &demo;
    simhw::CommandEngine *engine;
    ScOptions options{};
    ScRecordPool records{};
    uint32_t serials = 0;
};

// The front end's creation of a shader: the variant table, entry 0
// compiled with the stage's key, its code placed and its register blocks
// built. Null on failure (the object is deleted again).
CilShaderBody *MakeShader(ShaderDemo &d, const std::vector<ULONG> &tokens, const char *name)
{
    void *memory = nullptr;
    if (osAllocMem(sizeof(CilShaderBody), kTagLongLived, &memory) != kOsOk)
        return nullptr;
    CilShaderBody *body = static_cast<CilShaderBody *>(memory);
    __CilShader *shader = &body->shader;
    // Model-4 tokens name the stage by their type field: 0 pixel, 1 vertex.
    const uint32_t type = tokens[0] >> 16;
    // Another type value is taken as the stage code itself, which covers the Direct3D 9 shaders:
    // vs_2_0 starts with 0xFFFE0200, so the shift leaves 0xFFFE. For vs_4_0 the token 0x00010040
    // leaves 1, which has to be mapped.
    const uint32_t stage = type == 0 ? kCilStagePixel : type == 1 ? kCilStageVertex : type;
    HRESULT hr = cilCreateVariantTable(shader, stage);
    int32_t index = -1;
    const uint8_t key[kCilPixelKeyBytes] = {};
    // The table has just been created, so a lookup that does not add the key means no entry could
    // be made, and it is reported as lack of memory. The added entry is then item 0.
    if (SUCCEEDED(hr) && hashLookup(shader->variants, key, &index) != kHashAdded)
        hr = E_OUTOFMEMORY;
    __CilShaderVariant *entry =
        SUCCEEDED(hr) ? static_cast<__CilShaderVariant *>(hashItem(shader->variants, 0)) : nullptr;
    if (entry) {
        ScCompileArgs args = {};
        args.options = &d.options;
        args.tokens = tokens.data();
        args.tokenCount = ULONG(tokens.size());
        args.output = &entry->output;
        // Pixel shaders go through the layer's variant compile with the shader and device, other
        // stages straight to the compiler with the body's context. In both cases args directs the
        // result into the entry's output.
        hr = stage == kCilStagePixel ? cilCompileShaderVariant(shader, &d.demo.device, &args)
                                     : scCompile(&args, &body->context);
        if (SUCCEEDED(hr)) {
            // The upload call is given the context, not the entry, so the entry's code and size
            // are filled in before it.
            entry->context = &body->context;
            entry->code = entry->output.code;
            entry->codeSize = entry->output.codeSize;
            // Emptied just before the upload, so the code ranges listed at the end belong to this
            // shader and not to one made earlier.
            if (d.engine)
                d.engine->ClearLog();
            hr = cilUploadShader(&d.demo.device, &body->context, nullptr);
        }
        if (SUCCEEDED(hr))
            hr = cilBuildShaderRegs(shader, &d.demo.device);
        // Serials start at 1, and one is used up even when compiling or placing failed, so those
        // of the surviving shaders may have gaps.
        shader->serial = ++d.serials;
        entry->identity[0] = 0;
        entry->identity[1] = shader->serial;
    }
    std::printf("cl-shaders: %s compiled and placed -> 0x%08x\n", name, static_cast<unsigned>(hr));
    // A failed table, compile, upload or register build ends here. The shader is a member of the
    // body, so it is torn down before the body's memory is freed.
    if (FAILED(hr)) {
        cilDeleteShader(shader, &d.demo.device);
        osFreeMem(body);
        return nullptr;
    }
    // The code travels in the command stream, so the allocation holds it only after the engine has
    // run the submission. A lock taken earlier could read stale bytes.
    d.demo.Submit();
    // The bytes in the code allocation, read back through a CPU lock.
    std::vector<uint8_t> placed(entry->codeSize);
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(entry->codeAllocation.handle));
    lock.flags = kMmLockReadOnly;
    bool same = false;
    // The flag stays false when the lock fails or gives no address, so DIFFERENT in the output can
    // also mean that nothing was read.
    if (SUCCEEDED(mmLock(&d.demo.head, &lock)) && lock.cpu) {
        same = std::memcmp(lock.cpu, entry->code, entry->codeSize) == 0;
        __SvcAllocation *locked[1] = {lock.record};
        const __MmUnlockRequest unlock = {1, locked};
        mmUnlock(&unlock, &d.demo.head);
    }
    // An instruction word takes 8 bytes, so 96 code bytes count as 12 words.
    std::printf("cl-shaders:   %u code bytes (%u instruction words) in a %u-byte allocation, read back %s\n",
                static_cast<unsigned>(entry->codeSize), static_cast<unsigned>(entry->codeSize / 8),
                static_cast<unsigned>(entry->codeAllocation.size), same ? "the same" : "DIFFERENT");
    // The top 24 bits of the third word hold the length as a negative count of 256-byte units.
    // Setting the upper byte extends the sign; inverting and adding 1 negates it. For example,
    // 0xFFFFFE00 shifts to 0x00FFFFFE, becomes 0xFFFFFFFE, negates to 2 and prints as 512 bytes.
    // Range packets without exactly three words are passed over.
    if (d.engine)
        for (const simhw::ExecutedPacket &p : d.engine->Executed(simhw::PacketKind::Range))
            if (p.words.size() == 3)
                std::printf("cl-shaders:   code range {0x%08x, 0x%08x, 0x%08x}: %u bytes at 0x%08x\n",
                            static_cast<unsigned>(p.words[0]), static_cast<unsigned>(p.words[1]),
                            static_cast<unsigned>(p.words[2]),
                            static_cast<unsigned>((~(p.words[2] >> 8 | 0xFF000000u) + 1) * 256),
                            static_cast<unsigned>(p.words[1]));
    return body;
}

void DeleteShader(ShaderDemo &d, CilShaderBody *body)
{
    // Null is accepted, so callers can hand over the result of a failed MakeShader without testing
    // it.
    if (!body)
        return;
    cilDeleteShader(&body->shader, &d.demo.device);
    osFreeMem(body);
}

// Builds the pair's linkage block from the template into 'block', under
// the record's key or the one given, with the stream output given.
HRESULT Link(ShaderDemo &d, const __CilLinkageRecord &link, CilShaderBody *vs, CilShaderBody *ps,
             uint32_t *block, const uint32_t *key = nullptr, const CilStreamOutputDesc *stream = nullptr)
{
    // A fresh copy of the template makes a block independent of what its array held before, which
    // the comparisons in Shaders rely on. The caller's array must have room for the whole
    // template.
    std::memcpy(block, link.templateBlock, sizeof link.templateBlock);
    const CilLinkageBuild build = {&vs->shader, nullptr, &ps->shader, stream, block, key ? key : link.key};
    return cilBuildStageLinkage(&build, &d.demo.device);
}

void Shaders(ShaderDemo &d)
{
    CilShaderBody *vs = MakeShader(d,
                                   D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("dcl 0xA, v2")(
                                       "mov oPos, v0")("mov oT0, v1")("mov oD0, v2")
                                       .end(),
                                   "vertex shader (position, texture coordinate 0, colour 0)");
    CilShaderBody *ps =
        MakeShader(d, D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, v0")("mul r0, t0, v0")("mov oC0, r0").end(),
                   "pixel shader (texture coordinate 0 x colour 0)");
    CilShaderBody *other =
        MakeShader(d, D3D9Asm("ps_2_0")("dcl 0x0, t1")("dcl 0x0, v0")("mul r0, t1, v0")("mov oC0, r0").end(),
                   "pixel shader reading texture coordinate 1 in place of 0");
    if (vs && ps && other) {
        __CilLinkageRecord link = {};
        // Link takes its template and default key from this record, so it is filled before the
        // first call and then shared by the later ones.
        cilInitDefault3DState(&link, &d.demo.device);
        uint32_t first[kCilLinkageDwords], second[kCilLinkageDwords];
        const HRESULT a = Link(d, link, vs, ps, first);
        // Only the pixel shader differs between these two builds, so the delta shows the effect of
        // reading t1 in place of t0.
        const HRESULT b = Link(d, link, vs, other, second);
        std::vector<uint32_t> out(kCilLinkageDwords * 2);
        uint32_t written = 0;
        if (SUCCEEDED(a)) {
            std::memcpy(out.data(), first, sizeof first);
            written = kCilLinkageDwords;
        }
        std::printf(
            "cl-shaders: linkage block of the pair -> 0x%08x, emitted whole: %u dwords; pixel routing word "
            "0x%08x, control word 0x%08x\n",
            static_cast<unsigned>(a), static_cast<unsigned>(written),
            static_cast<unsigned>(first[kLinkPixelRouting]), static_cast<unsigned>(first[kLinkControlWords]));
        // The buffer becomes scratch space: the delta calls all write from its start, and only the
        // distance the returned pointer moved is kept. The newer block goes before the one it is
        // compared with; passing the same block twice gives the length for no change.
        uint32_t *at = out.data();
        uint32_t delta = 0, same = 0;
        if (SUCCEEDED(a) && SUCCEEDED(b)) {
            delta = uint32_t(cilEmitChangedPackets(kCilLinkageDwords, second, first, at) - at);
            same = uint32_t(cilEmitChangedPackets(kCilLinkageDwords, first, first, at) - at);
        }
        std::printf(
            "cl-shaders: the block with texture coordinate 1 (which no output feeds) -> 0x%08x: delta %u "
            "of %u dwords; an unchanged block %u\n",
            static_cast<unsigned>(b), static_cast<unsigned>(delta), static_cast<unsigned>(kCilLinkageDwords),
            static_cast<unsigned>(same));

        // Point sprites on this chip: texture coordinate 0 is the chip's own
        // (all four components), not the x and y the vertex shader writes.
        CilShaderBody *xy = MakeShader(d,
                                       D3D9Asm("vs_2_0")("dcl 0x0, v0")("dcl 0x5, v1")("dcl 0xA, v2")(
                                           "mov oPos, v0")("mov oT0.xy, v1")("mov oD0, v2")
                                           .end(),
                                       "vertex shader writing texture coordinate 0's x and y");
        uint32_t key[kCilLinkageKeyWords];
        // The flags are changed in a copy because the stream-output and model-4 links further down
        // still use the record's own key.
        std::memcpy(key, link.key, sizeof key);
        // Sets bits 5 and 6 and keeps the others, so a flags word of 0x01 would become 0x61. The
        // two blocks below are otherwise built from the same inputs.
        key[kCilLinkageKeyFlags] |= 0x60;
        uint32_t plain[kCilLinkageDwords], sprites[kCilLinkageDwords];
        const HRESULT c = xy ? Link(d, link, xy, ps, plain) : E_FAIL;
        const HRESULT c2 = xy ? Link(d, link, xy, ps, sprites, key) : E_FAIL;
        const uint32_t spriteDelta =
            SUCCEEDED(c) && SUCCEEDED(c2) ? uint32_t(cilEmitChangedPackets(kCilLinkageDwords, sprites, plain, at) - at)
                                          : 0;
        uint32_t changed = 0;
        while (changed < kCilLinkageDwords && sprites[changed] == plain[changed])
            changed++;
        std::printf("cl-shaders: points with sprites -> 0x%08x: block dword %u is 0x%08x (without sprites "
                    "0x%08x), delta %u dwords\n",
                    static_cast<unsigned>(c2), static_cast<unsigned>(changed),
                    static_cast<unsigned>(changed < kCilLinkageDwords ? sprites[changed] : 0),
                    static_cast<unsigned>(changed < kCilLinkageDwords ? plain[changed] : 0),
                    static_cast<unsigned>(spriteDelta));
        DeleteShader(d, xy);

        // Stream output of the position (stream 0) and colour 0 (stream 1).
        __CilShaderVariant *base = cilCurrentVariant(&vs->context);
        // Without a current variant there is no output block; the loop then finds nothing and both
        // slot numbers stay -1.
        const ScOutputDeclBlock *outputs = base ? scOutputOutputBlock(&base->output, SC_KIND_VERTEX) : nullptr;
        int32_t position = -1, colour = -1;
        // A slot counts when its mask bit is set, its pointer is not null and its first component
        // is present, and only that component's usage is tested. If two slots shared a usage, the
        // later one would win.
        for (uint32_t s = 0; outputs && s < SC_OUTPUT_SLOTS; s++)
            if ((outputs->mask >> s & 1) && outputs->slots[s] && (outputs->slots[s]->c[0].flags & SC_IOC_PRESENT)) {
                if (outputs->slots[s]->c[0].usage == SC_USAGE_POSITION)
                    position = int32_t(s);
                else if (outputs->slots[s]->c[0].usage == SC_USAGE_COLOR)
                    colour = int32_t(s);
            }
        const CilStreamOutputEntry entries[] = {{0, position, 0xF, 0}, {1, colour, 0xF, 0}};
        // The description points at the entries and does not copy them, so they must live until
        // Link returns.
        const CilStreamOutputDesc desc = {2, 0, entries};
        uint32_t streamed[kCilLinkageDwords];
        const HRESULT e = Link(d, link, vs, ps, streamed, nullptr, &desc);
        // The output count sits in bits 20 to 25, so 0x00200000 reads as 2. The count without
        // stream output also selects the routing entry to print: with 2 outputs, entry 2 is the
        // first one past them.
        std::printf("cl-shaders: stream output of the position and colour 0 -> 0x%08x: %u outputs routed (%u "
                    "without), position lanes 0x%08x\n",
                    static_cast<unsigned>(e), static_cast<unsigned>(streamed[kLinkOutputCount] >> 20 & 0x3F),
                    static_cast<unsigned>(first[kLinkOutputCount] >> 20 & 0x3F),
                    static_cast<unsigned>(streamed[kLinkStreamRouting + (first[kLinkOutputCount] >> 20 & 0x1F)]));

        // Model 4: inputs fed by the outputs of their register numbers (a
        // constant input from a generic output), the primitive ID in a
        // position of its own that the engine fills.
        CilShaderBody *vs4 = MakeShader(
            d,
            Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output_siv o0.xyzw, position")("dcl_output o1.xyzw")(
                "dcl_output o2.xy")("mov o0, v0")("mov o1, v0.yxwz")("mov o2.xy, v0")
                .end(),
            "model-4 vertex shader (position, o1, o2.xy)");
        // Inputs v1 and v2 share the register numbers of o1 and o2, while v3 matches no vertex
        // output. The primitive ID is an integer, so utof converts it before the floating-point
        // addition.
        CilShaderBody *ps4 =
            MakeShader(d,
                       Sm4Asm("ps_4_0")("dcl_input_ps linear v1.xyzw")("dcl_input_ps constant v2.xy")(
                           "dcl_input_ps_sgv constant v3.x, primitive_id")("dcl_output o0.xyzw")(
                           "dcl_temps 1")("utof r0.x, v3.x")("add r0, v1, r0.xxxx")("add o0, r0, v2.xyxy")
                           .end(),
                       "model-4 pixel shader (v1, constant v2.xy, the primitive ID)");
        uint32_t model4[kCilLinkageDwords];
        const HRESULT m = vs4 && ps4 ? Link(d, link, vs4, ps4, model4) : E_FAIL;
        // The array is filled only inside Link, which is not called when a shader is missing, so
        // it is read only after success.
        if (SUCCEEDED(m)) {
            const uint32_t n = model4[kLinkOutputCount] >> 20 & 0x3F;
            std::printf("cl-shaders: model-4 linkage -> 0x%08x: %u positions; control words",
                        static_cast<unsigned>(m), static_cast<unsigned>(n));
            // The 6-bit count can be as high as 63, so the second bound keeps the loop to 32
            // control words.
            for (uint32_t k = 0; k < n && k < 32; k++)
                std::printf(" 0x%05x", static_cast<unsigned>(model4[kLinkControlWords + k]));
            // Bits 10 to 14 give the position: 0xC00 shifted right by 10 is 3.
            std::printf("; primitive ID 11.4E 0x%08x (position %u)\n",
                        static_cast<unsigned>(model4[kLinkSpecialInput]),
                        static_cast<unsigned>(model4[kLinkSpecialInput] >> 10 & 0x1F));
        } else {
            std::printf("cl-shaders: model-4 linkage -> 0x%08x\n", static_cast<unsigned>(m));
        }
        DeleteShader(d, ps4);
        DeleteShader(d, vs4);
    }
    // These stand outside the test so that shaders which were made are deleted even if another of
    // the three was not. They come after the last Link, which passes the shader objects by
    // pointer.
    DeleteShader(d, other);
    DeleteShader(d, ps);
    DeleteShader(d, vs);
}

// The start-up state over three fresh stage bindings: written into the
// command space, submitted and run; a few of the registers it leaves.
void StartupState(ShaderDemo &d)
{
    __CilStageBinding stages[3] = {};
    // The order must match the emit call below, which takes the vertex, geometry and pixel
    // bindings by position.
    const uint32_t types[3] = {kCilStageVertex, kCilStageGeometry, kCilStagePixel};
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < 3 && SUCCEEDED(hr); i++) {
        stages[i].type = types[i];
        hr = cilInitStageBinding(&d.demo.device, &stages[i]);
    }
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    // Reserves room for the largest start-up state; the length actually written is measured
    // afterwards from the moved pointer.
    space.count = kCilStartupDwords;
    space.writePointer = &start;
    if (SUCCEEDED(hr))
        hr = cmGetSpace(&d.demo.head, &space);
    uint32_t written = 0;
    if (SUCCEEDED(hr) && start) {
        uint32_t *at = start;
        hr = cilEmitStartupState(&d.demo.device, &stages[0], &stages[1], &stages[2], &at);
        written = uint32_t(at - start);
        // A failed emit commits zero dwords, so a partial state is not submitted. The count is
        // still kept for the print.
        cmCommit(&d.demo.head, 0, SUCCEEDED(hr) ? written : 0);
        // The registers show the new state only after the engine has run it, so this must come
        // before the reads below.
        d.demo.Submit();
    }
    // Without an engine the answer is 0, which the output cannot tell from a register that really
    // holds 0.
    const auto reg = [&d](uint32_t block, uint32_t index) {
        return d.engine ? static_cast<unsigned>(d.engine->EngineRegister(simhw::EngineAddress(block, index))) : 0u;
    };
    std::printf("cl-shaders: start-up state -> 0x%08x: %u dwords; context switch 3.A5 %u, units 10.E0 0x%08x, "
                "4.03 0x%08x\n",
                static_cast<unsigned>(hr), static_cast<unsigned>(written), reg(3, 0xA5), reg(10, 0xE0),
                reg(4, 0x03));
    // The loop covers all three whatever was reached above, so after an early failure the destroy
    // call also receives bindings that are still zeroed.
    for (__CilStageBinding &b : stages)
        cilDestroyStageBinding(&d.demo.device, &b);
}

} // namespace

void DemonstrateCommonLayerShaders()
{
    const int index = BootClBoard("cl-shaders: family-14 board");
    if (index < 0)
        return;
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index));
    {
        DemoClDevice demo(index);
        std::printf("cl-shaders: common-layer device on chip code %u -> 0x%08x\n",
                    cilDeviceChipCode(&demo.device), static_cast<unsigned>(demo.status));
        // An element has the size of one ScIoSlot, the record the compiler draws through
        // ShaderDemoTake. Without a working device or a pool, the section goes straight to the
        // fault count.
        SmallPool *pool = SUCCEEDED(demo.status) ? smallPoolCreate(sizeof(ScIoSlot)) : nullptr;
        if (pool) {
            ShaderDemo d{demo, engine};
            // Filled by position: the pool comes first and is the value ShaderDemoTake and
            // ShaderDemoGive get back as their first argument.
            d.records = {pool, nullptr, ShaderDemoTake, ShaderDemoGive, nullptr, nullptr};
            d.options.interfaceLevel = 9;
            d.options.clientCode = SC_CLIENT_D3D9;
            d.options.allocate = ShaderDemoAllocate;
            // osFreeMem already has the signature the compiler expects, so unlike allocate and
            // grow it needs no adapter.
            d.options.free = osFreeMem;
            d.options.grow = ShaderDemoGrow;
            d.options.optL = 0xFFFFFFFF;
            d.options.optH = 0xFFFFFFFF;
            // Taken from the device so that code is generated for the chip that will run it.
            d.options.chipCode = cilDeviceChipCode(&demo.device);
            d.options.recordPool = &d.records;
            Shaders(d);
            StartupState(d);
            // Compilation drew on this pool, so it may go only once Shaders has returned with its
            // shaders deleted, and it must go while the heap still exists.
            smallPoolDestroy(pool);
            demo.SubmitFreedRecords();
        }
        std::printf("cl-shaders: engine faults %zu\n", engine ? engine->Faults().size() : 0);
    }
    osDestroyHeap();
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
    simdxgk::Unload();
}
