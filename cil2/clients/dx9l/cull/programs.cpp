// The software vertex-program service: one software program per hardware
// vertex shader, compiled once through the JIT into the variants the mode
// needs; the run record fed with the input layout, the dirty constants, the
// viewport, the streams and the output; the run; and in cull mode the
// culling of the draw's index list.
#include <cstring>

#include "cull/sw_cull.h"
#include "ddi/draw_path.h"
#include "hw/shader_objects.h"
#include "os/os.h"
#include "vsjit/jit.h"

namespace
{

// Control passes in two steps that share the SwvpDrawContext. CompileSwProgram finds or creates
// the record hung on the bound vertex shader, makes it current and has swvpCompileProgram generate
// its code. swvpRunProgram then feeds that code and executes it, so it needs a successful compile
// first. Between the two, dirty flags on the program record say which of the input layout, output
// layout and local constants must be handed to the JIT again. The output layout block links code
// and declaration: its offsets are given to the JIT and later read back to describe the
// transformed vertices.
constexpr uint32_t kProgramTag = osTag("DQx1");
constexpr uint32_t kProgramListGrowth = 256;

// The layout is a plain byte block, so 16-bit fields go through memcpy, which needs no alignment
// and breaks no aliasing rule. Values are cut to their low 16 bits.
void PutU16(uint8_t *layout, uint32_t at, uint32_t value)
{
    const uint16_t v = uint16_t(value);
    std::memcpy(layout + at, &v, 2);
}

uint16_t GetU16(const uint8_t *layout, uint32_t at)
{
    uint16_t v;
    std::memcpy(&v, layout + at, 2);
    return v;
}

// The output vertex of a program: position (x, y, z, 1/w), point size,
// colours, fog and its texture-coordinate sets, laid out by the helpers.
void BuildOutputLayout(const ShaderIoInfo *io, uint8_t *layout)
{
    SwPipeline p = {};
    const uint32_t *w = io->words;
    p.pointSize = w[kIoPointSize];
    p.diffuse = w[kIoColours];
    p.specular = w[kIoColours + 1];
    p.unnamed[0] = w[kIoColours + 2];
    p.unnamed[1] = w[kIoColours + 3];
    p.fog = w[kIoFog];
    for (uint32_t i = 0; i < 8; i++) {
        p.texCoords[i] = w[kIoTexCoords + i];
        p.texComponents[i] = w[kIoTexCounts + i];
    }
    swOutputLayout(&p);
    // Clearing the whole block first leaves no stale bytes behind the fields written below; the
    // block must therefore be at least 64 bytes.
    std::memset(layout, 0, 64);
    std::memcpy(layout, &p.format, 4);
    PutU16(layout, kLayoutPointSize, p.pointSizeOffset);
    PutU16(layout, kLayoutColours, p.diffuseOffset);
    PutU16(layout, kLayoutColours + 2, p.specularOffset);
    PutU16(layout, kLayoutColours + 4, p.unnamedOffsets[0]);
    PutU16(layout, kLayoutColours + 6, p.unnamedOffsets[1]);
    PutU16(layout, kLayoutFog, p.fogOffset);
    for (uint32_t i = 0; i < 8; i++)
        PutU16(layout, kLayoutTexCoords + 2 * i, p.texOffsets[i]);
    PutU16(layout, kLayoutStride, p.vertexSize);
}

// The output declaration of the transformed vertices: stream 0 at the
// layout's offsets.
void BuildOutputDecl(SwProgram *program, const uint8_t *layout)
{
    uint32_t n = 0;
    // At most 13 elements are put: position, point size, two colours, fog and eight coordinate
    // sets. The bound of 16 matches outputElements and keeps later additions from writing past it.
    auto put = [&](uint32_t offset, uint8_t type, uint8_t usage, uint8_t index) {
        if (n < 16)
            program->outputElements[n++] = D3DDDIVERTEXELEMENT{0, uint16_t(offset), type, 0, usage, index};
    };
    uint32_t flags;
    std::memcpy(&flags, layout, 4);
    put(0, kSwTypeFloat4, kSwUsagePositionT, 0);
    // Position occupies offset 0, so a zero offset for any other field can only mean that the
    // field is absent.
    if (GetU16(layout, kLayoutPointSize))
        put(GetU16(layout, kLayoutPointSize), kSwTypeFloat1, kSwUsagePointSize, 0);
    for (uint8_t k = 0; k < 2; k++)
        if (GetU16(layout, kLayoutColours + 2 * k))
            put(GetU16(layout, kLayoutColours + 2 * k), kSwTypeColor, kSwUsageColor, k);
    if (GetU16(layout, kLayoutFog))
        put(GetU16(layout, kLayoutFog), kSwTypeFloat1, kSwUsageFog, 0);
    // The format word holds two bits per coordinate set from bit 16 up, and the table is in the
    // order of those codes: 0 is two floats, 1 three, 2 four, 3 one. With flags 0x00040000, set 1
    // reads bits 18 and 19, gets 1 and becomes a float3, while set 0 gets 0 and becomes a float2.
    static constexpr uint8_t kTypes[4] = {kSwTypeFloat2, kSwTypeFloat3, kSwTypeFloat4, kSwTypeFloat1};
    for (uint8_t i = 0; i < 8; i++)
        if (GetU16(layout, kLayoutTexCoords + 2 * i))
            put(GetU16(layout, kLayoutTexCoords + 2 * i), kTypes[(flags >> (16 + 2 * i)) & 3], kSwUsageTexCoord, i);
    program->outputElementCount = n;
}

// The JIT's input rows: for each declared input, the first element of the
// declaration with its usage and index. 0 when more than 16 would match.
uint32_t BuildElementTable(const SwProgram *program, VertexElementRow rows[16])
{
    SwShaderInputs in = {};
    const uint32_t *w = program->io->words;
    in.count = w[kIoInputCount] < 16 ? w[kIoInputCount] : 16;
    for (uint32_t i = 0; i < in.count; i++)
        in.inputs[i] = SwShaderInput{w[kIoInputUsages + i], w[kIoInputIndexes + i], w[kIoInputRegisters + i]};
    if (!swMatchDeclaration(&in, program->elements))
        return 0;
    std::memset(rows, 0, 16 * sizeof(VertexElementRow));
    for (uint32_t i = 0; i < in.matched; i++) {
        const SwFetchEntry &e = in.entries[i];
        // The type indexes jitDeclTypeFormats next, so an unknown one must be refused before the
        // lookup.
        if (e.type >= kJitDeclTypes)
            return 0;
        const uint32_t format = jitDeclTypeFormats[e.type];
        rows[i] = VertexElementRow{e.stream, e.offset, jitFormatSizes[format], format, e.reg, 0, 0};
    }
    // The end mark goes in the row after the last match. A full table of 16 has no room for it and
    // goes without.
    if (in.matched < 16)
        rows[in.matched].end = 1;
    return 1;
}

// Appends a compiled program to the list, growing it by 256 entries.
bool AppendProgram(SwvpDrawContext *c, JitProgram *program)
{
    if (c->programCount == c->programCapacity) {
        const uint32_t capacity = c->programCapacity + kProgramListGrowth;
        // The old list stays in place until the new block exists and holds its copy, so a failed
        // allocation leaves the context's list usable.
        auto **grown = static_cast<JitProgram **>(swvpAllocBlock(c, capacity * sizeof(JitProgram *)));
        if (!grown)
            return false;
        if (c->programs)
            std::memcpy(grown, c->programs, c->programCount * sizeof(JitProgram *));
        swvpFreeTracked(c, c->programs);
        c->programs = grown;
        c->programCapacity = capacity;
    }
    c->programs[c->programCount++] = program;
    return true;
}

} // namespace

// The block belongs to the context's tracked list once this succeeds, so it is released with
// swvpFreeTracked. If tracking fails, it is freed here directly. Callers depend on zeroed memory:
// CompileSwProgram reads slot from a new SwProgram before anything has set it.
void *swvpAllocBlock(SwvpDrawContext *c, uint32_t bytes)
{
    void *block = nullptr;
    if (osAllocMem(bytes, kProgramTag, &block) != 0 || !block)
        return nullptr;
    if (FAILED(swvpTrackAllocation(c, &block))) {
        osFreeMem(block);
        return nullptr;
    }
    return block;
}

HRESULT CompileSwProgram(D3D9Device *device)
{
    SwCullState *state = d3d9SwCullState(device);
    if (!state)
        return E_FAIL;
    SwvpDrawContext *c = state->context;
    HwShaderObject *shader = d3d9HwShader(device, device->state.vertexShader, false);
    // Without a vertex shader (or with a generated one) the hardware draws.
    if (!shader || !shader->tokens || shader->tokenBytes < 8 || shader->generated)
        return E_FAIL;
    auto *program = static_cast<SwProgram *>(shader->software);
    if (!program) {
        program = static_cast<SwProgram *>(swvpAllocBlock(c, sizeof(SwProgram)));
        if (!program)
            return E_FAIL;
        program->shader = shader;
        // Hanging the record on the shader object lets a later bind of the same shader find its
        // compiled code again.
        shader->software = program;
    }
    // Nothing is reset while the same program stays current. On a switch, a compiled program only
    // needs its local constants applied again; an uncompiled one takes its tokens and marks its
    // layouts dirty.
    if (c->program != program) {
        c->program = program;
        if (program->slot && program->slot->compiled) {
            program->localsDirty = 1;
        } else {
            // The low half of the first token is the shader version: 0xFFFE0300 gives 0x0300, a
            // vs_3_0 shader.
            program->version = shader->tokens[0] & 0xFFFF;
            program->tokenBytes = shader->tokenBytes;
            program->tokens = shader->tokens;
            program->inputDirty = program->outputDirty = 1;
        }
    }
    return FAILED(swvpCompileProgram(c)) ? E_FAIL : S_OK;
}

// Safe to call before each draw: the JIT context, the slot and the code are each made only if
// still missing, and a failed step leaves its marker unset so that the next call tries again.
// CompileSwProgram folds the distinct failure codes into E_FAIL.
HRESULT swvpCompileProgram(SwvpDrawContext *c)
{
    SwProgram *p = c->program;
    if (!c->jitReady) {
        jitInitGlobals();
        if (jitCreateContext(&c->jit) != kJitOk)
            return HRESULT(0x80000003);
        c->jitReady = 1;
    }
    if (!p->slot) {
        auto *slot = static_cast<SwProgramSlot *>(swvpAllocBlock(c, sizeof(SwProgramSlot)));
        uint8_t *layout = slot ? static_cast<uint8_t *>(swvpAllocBlock(c, 64)) : nullptr;
        if (!layout) {
            swvpFreeTracked(c, slot);
            return HRESULT(0x80000003);
        }
        slot->layout = layout;
        p->slot = slot;
    }
    SwProgramSlot *slot = p->slot;
    if (p->tokens && !slot->compiled) {
        // The variants follow the mode at the first compile, and stay.
        const uint32_t mode = c->mode | c->savedMode;
        uint32_t mask = 0;
        if (mode & SWVP_TRANSFORM)
            mask |= kJitRunFull;
        if (mode & SWVP_CULL)
            mask |= kJitRunPosition;
        if ((mask & (kJitRunFull | kJitRunPosition)) == (kJitRunFull | kJitRunPosition))
            mask |= kJitRunAttributes;
        if (!mask)
            return HRESULT(0x80000004);
        JitProgram *program = nullptr;
        if (jitGenerate(c->jit, &program, p->tokens, p->tokenBytes, mask, slot->codeSizes) != kJitOk || !program)
            return HRESULT(0x80000004);
        ShaderIoInfo *io = nullptr;
        if (!AppendProgram(c, program) || jitGetShaderIoInfo(program, &io) != kJitOk || !io) {
            // Either AppendProgram failed and the list never held the program, or the info query
            // failed after it was appended. The entry is removed only in the second case, so that
            // swvpDestroyPrograms does not destroy it twice.
            if (c->programCount && c->programs[c->programCount - 1] == program)
                c->programCount--;
            jitDestroyProgram(&program);
            return HRESULT(0x80000004);
        }
        p->cost = slot->codeSizes[1];
        slot->program = program;
        slot->variants = mask;
        slot->compiled = 1;
        p->io = io;
        BuildOutputLayout(io, slot->layout);
        jitSetOutputLayout(program, slot->layout);
        p->outputDirty = 0;
        p->outputDeclDirty = 1;
        p->localsDirty = 1;
    } else if (!p->io && slot->program) {
        if (jitGetShaderIoInfo(slot->program, &p->io) != kJitOk || !p->io)
            return HRESULT(0x80000004);
    }
    if (!slot->compiled)
        return HRESULT(0x80000004);
    // The stride lives in the shared context, so it is refreshed on every call, not only after a
    // compile.
    c->outputStride = GetU16(slot->layout, kLayoutStride);
    if (p->inputDirty)
        p->localsDirty = 1;
    return S_OK;
}

// Sends the registers marked dirty to the current program and clears their marks. Returns true if
// any mark was set, even for a register at or past count, which costs the caller no more than
// applying the local constants again.
bool swvpUploadConstants(SwvpDrawContext *c)
{
    JitProgram *program = c->program->slot->program;
    bool stored = false;
    for (uint32_t e = 0; e < c->constantCount; e++) {
        SwConstantUpdate &u = c->constants[e];
        // Without a source the dirty bits stay set, so the registers are sent once a source is
        // there.
        if (!u.source)
            continue;
        const auto *bytes = static_cast<const uint8_t *>(u.source);
        // Floats have 8 words of 32 bits, or 256 registers; integers and booleans use just the
        // first word. Kind 0 skips the loop and keeps its bits.
        const uint32_t words = u.kind == 1 ? 8 : 1;
        for (uint32_t w = 0; w < words && u.kind; w++) {
            // Each pass takes the lowest set bit and clears it. For w = 1 and bits 0x5 the
            // registers are 32 and 34, read for floats at byte offsets 512 and 544. As they come
            // in rising order, the first one at or past count ends the word.
            for (uint32_t bits = u.dirty[w]; bits; bits &= bits - 1) {
                const uint32_t reg = 32 * w + uint32_t(__builtin_ctz(bits));
                if (reg >= u.count)
                    break;
                if (u.kind == 1)
                    jitSetConstF(program, reg, 1, reinterpret_cast<const float *>(bytes + 16 * reg));
                else if (u.kind == 2)
                    jitSetConstI(program, reg, 1, reinterpret_cast<const int32_t *>(bytes + 16 * reg));
                else {
                    // Booleans are 32-bit in the source but one byte for the JIT, so any nonzero
                    // value becomes 1.
                    const uint8_t value = *reinterpret_cast<const uint32_t *>(bytes + 4 * reg) ? 1 : 0;
                    jitSetConstB(program, reg, 1, &value);
                }
            }
            stored |= u.dirty[w] != 0;
            u.dirty[w] = 0;
        }
    }
    return stored;
}

HRESULT swvpRunProgram(SwvpDrawContext *c)
{
    SwProgram *p = c->program;
    JitProgram *program = p->slot->program;
    // Every run starts from a clean register file: inputs a stream does not
    // fill read (0, 0, 0, 1), not what the previous draw left there.
    jitResetContext(c->jit);
    if (p->inputDirty) {
        VertexElementRow rows[16];
        if (!BuildElementTable(p, rows))
            return HRESULT(0x80000004);
        jitSetVertexLayout(program, rows, p->streamMask);
        // Cleared only once the layout is set, so a refused declaration is tried again on the next
        // run.
        p->inputDirty = 0;
    }
    // The shader's own definitions win over constants set on the device.
    if (swvpUploadConstants(c))
        p->localsDirty = 1;

    JitRunParams params = {};
    const SwViewportCopy &v = c->viewport;
    params.transform[0] = v.width * 0.5f;
    params.transform[1] = v.height * 0.5f;
    params.transform[2] = v.x;
    params.transform[3] = v.y;
    params.transform[4] = v.depthRange;
    params.transform[5] = v.minZ;
    uint32_t flags = 0x104;
    // SWVP_CULL_IN_TRANSFORM takes precedence: with both bits set, the run follows the transform
    // path below, but with clip parameters and its own flags.
    const bool cull = (c->mode & SWVP_CULL) && !(c->mode & SWVP_CULL_IN_TRANSFORM);
    if (cull || (c->mode & SWVP_CULL_IN_TRANSFORM)) {
        if (FAILED(swvpBuildClipParams(c, &params)))
            return HRESULT(0x80000003);
        flags = cull ? 0x42 : 0x144;
    }
    jitSetRunParams(program, flags, &params);
    for (uint32_t i = 0; i < c->streamCount; i++) {
        const JitStream stream = {c->streamTable[i].address, c->streamTable[i].stride};
        jitSetStream(program, i, &stream);
    }
    jitSetVertexCount(program, c->vertexCount);
    if (p->outputDirty) {
        jitSetOutputLayout(program, p->slot->layout);
        p->outputDirty = 0;
    }
    jitSetOutputPointer(program, c->outputPointer);
    // This must follow swvpUploadConstants, since values stored later replace earlier ones.
    if (p->localsDirty) {
        jitApplyLocalConsts(program);
        p->localsDirty = 0;
    }
    const uint32_t variants = p->slot->variants;
    if (cull) {
        // The variants were fixed at the first compile, so a program compiled without cull mode
        // has no position variant and fails here.
        if (!(variants & kJitRunPosition) || jitRun(program, kJitRunPosition) != kJitOk)
            return E_FAIL;
        // Culling: triangles outside one plane or facing away are dropped;
        // an index outside the draw's vertices drops its triangle.
        SwCullRecord *r = c->cullRecord;
        // The position variant's output is read as four floats per vertex, without the layout's
        // stride.
        const auto *positions = reinterpret_cast<const float *>(c->outputPointer);
        uint32_t written = 0;
        // Leftover indices that do not make a whole triangle are ignored.
        const uint32_t triangles = c->indexCount / 3;
        for (uint32_t t = 0; t < triangles; t++) {
            const uint16_t *tri = c->indexPointer + 3 * t;
            uint32_t v3[3];
            bool inside = true;
            for (uint32_t k = 0; k < 3; k++) {
                // An index below minIndex wraps around in the subtraction, hence the separate
                // comparison. With minIndex 100 and 50 vertices, 120 becomes 20 and passes, while
                // 99 and 150 both drop their triangle.
                v3[k] = uint32_t(tri[k]) - c->minIndex;
                inside = inside && tri[k] >= c->minIndex && v3[k] < c->vertexCount;
            }
            if (!inside)
                continue;
            const uint32_t a = c->clipCodes[v3[0]], b = c->clipCodes[v3[1]], d = c->clipCodes[v3[2]];
            // Only a bit common to all three codes proves the triangle outside one plane. Codes 1,
            // 3 and 5 share bit 1 and are dropped; 1, 2 and 4 share nothing and are kept.
            if (a & b & d)
                continue;
            // A triangle with bit 0x10 in any of its codes skips the facing test and is kept.
            if (r->culling && !((a | b | d) & 0x10)) {
                const float *p0 = positions + 4 * v3[0], *p1 = positions + 4 * v3[1], *p2 = positions + 4 * v3[2];
                // Compares the two products of the 2D cross product. For (0,0), (1,0), (0,1) it
                // tests 0 > 1, so s is 0 and the triangle is dropped when clockwise is 0. A
                // zero-area triangle also gives 0.
                const uint32_t s = (p1[1] - p0[1]) * (p2[0] - p0[0]) > (p1[0] - p0[0]) * (p2[1] - p0[1]) ? 1 : 0;
                if (s == r->clockwise)
                    continue;
            }
            // The original indices are copied, not the rebased ones, and in their original order.
            // At most indexCount entries are written, which output must have room for.
            r->output[written++] = tri[0];
            r->output[written++] = tri[1];
            r->output[written++] = tri[2];
        }
        // This counts indices, three per surviving triangle.
        r->survivingCount = written;
    } else {
        const uint32_t mask = variants & kJitRunFull ? kJitRunFull : kJitRunPosition;
        if (jitRun(program, mask) != kJitOk)
            return E_FAIL;
        // A new output vertex shape: the output declaration follows.
        uint32_t words[2];
        std::memcpy(words, p->slot->layout, sizeof words);
        // An element count of 0 forces the first build, whatever the stored words hold.
        if (words[0] != p->layoutWords[0] || words[1] != p->layoutWords[1] || !p->outputElementCount) {
            p->layoutWords[0] = words[0];
            p->layoutWords[1] = words[1];
            BuildOutputDecl(p, p->slot->layout);
            p->outputDeclDirty = 1;
        }
    }
    return S_OK;
}

void swvpDestroyPrograms(SwvpDrawContext *c)
{
    if (c->jit)
        jitDestroyContext(&c->jit);
    c->jit = nullptr;
    // With the ready mark cleared, the next compile creates a fresh JIT context.
    c->jitReady = 0;
    for (uint32_t i = 0; i < c->programCount; i++)
        if (c->programs[i])
            jitDestroyProgram(&c->programs[i]);
    c->programCount = 0;
}
