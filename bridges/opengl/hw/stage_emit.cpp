// The shader stages at draw time: the fixed-function shaders chosen, each
// stage's register blocks and code address into the draw's span, the
// constants uploaded into the stage's pages with the page addresses, the
// linkage block between the vertex and fragment shaders; the fixed-function
// stages' state and fragment constants from the dirty words.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/gl_enums.h"
#include "context/lighting.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/programs/programs.h"
#include "hw/render_targets.h"
#include "hw/shaders/arb_constants.h"
#include "hw/shaders/records.h"
#include "hw/stages.h"
#include "mm/mm.h"
#include "shaders/ati/fragment_shader.h"
#include "shaders/ext/vertex_shader.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/objects.h"
#include "shader/shader.h"
#include "upload/upload.h"
#include "util/hash_table.h"
#include "wgl/wgl.h"

namespace
{

// Where one stage's words go: its register block and first page register,
// the reference kinds of its pages and code, its stage record.
struct StageRegs {
    // block and firstPage place the page-address registers, the two kinds label the references
    // made for pages and code, binding indexes the stage records and state.kinds, and id is the
    // stage number the public functions take.
    uint32_t block, firstPage, pageKind, codeKind, binding, id;
};
constexpr StageRegs kVertexStageRegs = {10, 128, kGlHwVertexPageKind, kGlHwVertexCodeKind, kGlHwStageVertex,
                                        kGlStageVertexId};
constexpr StageRegs kFragmentStageRegs = {13, 52, kGlHwFragmentPageKind, kGlHwFragmentCodeKind, kGlHwStagePixel,
                                          kGlStageFragmentId};
// The kind of the page allocation itself.
constexpr uint32_t kConstantPagesAllocKind = 22;

// Gives null for a stage that is neither vertex nor fragment; the callers then do nothing.
const StageRegs *RegsOf(uint32_t stage)
{
    return stage == kGlStageVertexId ? &kVertexStageRegs : stage == kGlStageFragmentId ? &kFragmentStageRegs : nullptr;
}

__SvcAllocation *SvcOf(const CilAllocRecord &r)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(r.handle));
}

__CilShader *BoundShader(const __GlHwContext *hw, uint32_t binding)
{
    return static_cast<__CilShader *>(hw->compiler.stages[binding].shader);
}

// Does not check for room: the span must have been reserved before, with __glHwStageWordsAtMost as
// the bound for the stage words.
void CopyWords(__GlHwStateGroups &g, const uint32_t *words, uint32_t count)
{
    std::memcpy(g.commandWrite, words, count * sizeof(uint32_t));
    g.commandWrite += count;
}

// A stage's constant array and its dirty bits of group g.
float (*ConstantsOf(__GlHwContext *hw, uint32_t stage))[4]
{
    // GLSL stages keep their values in arrays of their own, so a program's uniforms do not
    // overwrite the constants of the other shader kinds. ConstantsOf, DirtyOf and CleanDirty must
    // choose by the same test.
    if (stage == kGlStageVertexId)
        return hw->state.kinds[kGlHwStageVertex] == kGlHwKindGlsl ? hw->stageEmit.glslConstants[0] : hw->tcl.constants;
    return hw->state.kinds[kGlHwStagePixel] == kGlHwKindGlsl ? hw->stageEmit.glslConstants[1]
                                                              : hw->fragmentState.pixelConstants;
}
bool IsGlslStage(const __GlHwContext *hw, uint32_t stage)
{
    return hw->state.kinds[stage == kGlStageVertexId ? kGlHwStageVertex : kGlHwStagePixel] == kGlHwKindGlsl;
}
uint16_t DirtyOf(const __GlHwContext *hw, uint32_t stage, uint32_t group)
{
    if (IsGlslStage(hw, stage))
        return hw->stageEmit.glslDirty[stage == kGlStageVertexId ? 0 : 1][group];
    if (stage == kGlStageVertexId)
        return uint16_t(hw->tcl.dirty[group]);
    // Pixel dirty bits hold two 16-register groups per word: group 5 is the upper half of word 2,
    // bits 16 to 31.
    return uint16_t(hw->fragmentState.pixelConstantDirty[group / 2] >> (group % 2 * 16));
}
// Clears just the given bits, so registers that were changed but not sent stay marked for a shader
// that reads them.
void CleanDirty(__GlHwContext *hw, uint32_t stage, uint32_t group, uint16_t bits)
{
    if (IsGlslStage(hw, stage)) {
        hw->stageEmit.glslDirty[stage == kGlStageVertexId ? 0 : 1][group] &= uint16_t(~bits);
        return; // the fixed-function marks stay for the fixed-function stage
    }
    if (stage == kGlStageVertexId)
        hw->tcl.dirty[group] &= ~uint32_t(bits);
    else
        hw->fragmentState.pixelConstantDirty[group / 2] &= ~(uint32_t(bits) << (group % 2 * 16));
}
bool AnyDirty(const __GlHwContext *hw, uint32_t stage)
{
    for (uint32_t group = 0; group < kGlHwConstantPages; group++)
        if (DirtyOf(hw, stage, group))
            return true;
    return false;
}

// A new shader (or the same one after its record was replaced) at a stage:
// the whole stage again and a new linkage block.
void BindStage(__GlHwContext *hw, uint32_t binding, __CilShader *shader, uint16_t &flags, uint16_t changeFlags)
{
    __GlHwStageEmit &e = hw->stageEmit;
    __CilStageBinding &b = hw->compiler.stages[binding];
    const uint32_t serial = shader ? shader->serial : 0;
    // The pointer alone is not enough: a record replaced at the same address has another serial
    // and must be sent again. An unchanged pair returns early and raises no flags.
    if (b.shader == shader && e.serial[binding] == serial)
        return;
    b.shader = shader;
    e.serial[binding] = serial;
    flags = uint16_t(flags | changeFlags);
    // The linkage block is built from both bound shaders, so a change at either stage makes it due
    // again.
    hw->state.groups.drawFlags |= kGlHwDrawLinkage;
}

// The shader's code-address block with the reference of its address dword.
void EmitCodeAddress(__GlHwContext *hw, __CilShader *shader, uint32_t kind)
{
    __CilShaderVariant *v = shader->context ? cilCurrentVariant(shader->context) : nullptr;
    // Without a current variant, or with one whose dword count is zero or too large, nothing is
    // written to the span.
    if (!v || !v->regDwords || v->regDwords > kCilPixelVariantDwords)
        return;
    __GlHwStateGroups &g = hw->state.groups;
    // Kept because CopyWords moves commandWrite on; the reference below has to name the address
    // dword inside the words just copied.
    uint32_t *at = g.commandWrite;
    CopyWords(g, v->regs, v->regDwords);
    if (v->codeAllocation.handle && !__glHwReferenceAt(hw, kind, SvcOf(v->codeAllocation), 0, 0, 0,
                                                       at + kCilVariantAddressDword))
        at[kCilVariantAddressDword] = 0; // no address the kernel never patched
}

// The generated vertex shader a cache entry holds, given back with it.
void FreeGeneratedVs(void *context, void *shader)
{
    // Matches the cache's free hook, hence the untyped arguments. It also serves
    // __glHwSelectFixedFunctionVs when a shader fails before the cache has taken it.
    auto *hw = static_cast<__GlHwContext *>(context);
    auto *entry = static_cast<__GlFfVsCacheEntry *>(shader);
    if (!hw || !entry)
        return;
    __CilStageBinding &b = hw->compiler.stages[kGlHwStageVertex];
    // Must come before the release. With the serial back at 0 as well, BindStage does not take a
    // later shader at the same address for this one.
    if (b.shader == entry->program) {
        b.shader = nullptr; // the stage names no freed shader
        hw->stageEmit.serial[kGlHwStageVertex] = 0;
    }
    __glHwReleaseProgram(hw, entry->program);
    if (entry->tokenCopy)
        hw->os.free(nullptr, entry->tokenCopy);
    hw->os.free(nullptr, entry);
}

} // namespace

// ---- Shader selection ----------------------------------------------------------

__CilShader *__glHwSelectFixedFunctionVs(__GlHwContext *hw, __GlContext *gc)
{
    // Looks up the shader for the current key, generates and caches it on a miss, and binds it at
    // the vertex stage. Null means no shader could be had; the failure paths return before the
    // binding and ffKeyChanged are touched.
    __GlHwVsCache &cache = hw->tcl.vsCache;
    if (!cache.pool)
        return nullptr;
    // Installed on first use, before this function adds an entry, so that the cache can give back
    // what is stored in it below.
    if (!cache.freeShader) {
        cache.freeShader = FreeGeneratedVs;
        cache.freeContext = hw;
    }
    uint32_t key[kGlTclKeyWords];
    // The cache compares raw words, so the key structure must have exactly the size of the word
    // array.
    static_assert(sizeof key == sizeof hw->shaderState.ffVs.key);
    std::memcpy(key, &hw->shaderState.ffVs.key, sizeof key);
    if (hw->shaderState.ffVs.mode == 1) {
        // A pass-through shader is cached apart from every generated one.
        for (uint32_t &word : key)
            word = 0xFFFFFFFFu;
        // Word 0 tells pass-through shaders apart; the remaining words stay at all ones.
        key[0] = hw->shaderState.ffVs.passThroughKey;
    }
    __GlHwVsCacheEntry *entry = __glHwFindVsCacheEntry(&cache, key);
    if (!entry) {
        auto *generated =
            static_cast<__GlFfVsCacheEntry *>(hw->os.allocateArray(nullptr, 1, sizeof(__GlFfVsCacheEntry)));
        if (!generated)
            return nullptr;
        // Zeroed so that a generation that fails halfway leaves null pointers for the parts not
        // made, and FreeGeneratedVs can run on the entry.
        std::memset(generated, 0, sizeof *generated);
        if (!__glHwGenFixedFunctionVs(gc, hw, generated) || !generated->program) {
            FreeGeneratedVs(hw, generated);
            return nullptr;
        }
        entry = __glHwAddVsCacheEntry(&cache, key);
        // The cache did not take the shader, so it still belongs to this function and is freed
        // here.
        if (!entry) {
            FreeGeneratedVs(hw, generated);
            return nullptr;
        }
        // From here the cache entry owns the generated shader and frees it through the hook.
        entry->shader = generated;
        entry->linkageWord = hw->state.linkageWord & 0xFFFFFF;
    }
    __CilShader *program = static_cast<__GlFfVsCacheEntry *>(entry->shader)->program;
    __GlHwStateGroups &g = hw->state.groups;
    // Costs nothing when the same program is already bound, since BindStage then returns without
    // raising flags.
    BindStage(hw, kGlHwStageVertex, program, g.vertexFlags, kGlHwStageShaderChanged | kGlHwStageCodeAddress);
    hw->draw.ffKeyChanged = 0;
    return program;
}

__CilShader *__glHwSelectFixedFunctionPs(__GlHwContext *hw)
{
    // Validates the fragment shader when its key was marked dirty or no program exists. A failed
    // validation clears the program, and BindStage then records an empty stage, which the emitters
    // skip.
    __GlHwFragmentState &fs = hw->fragmentState;
    if ((fs.shaderDirty || !fs.currentProgram) && !__glHwValidateFragmentShader(hw))
        fs.currentProgram = nullptr;
    __GlHwStateGroups &g = hw->state.groups;
    // A pixel shader change also asks for the output block, because the mapping of outputs to
    // colour targets depends on the shader.
    BindStage(hw, kGlHwStagePixel, fs.currentProgram, g.fragmentFlags,
              kGlHwStageShaderChanged | kGlHwStageCodeAddress | kGlHwStageOutputs);
    return fs.currentProgram;
}

// ---- Constants -------------------------------------------------------------------

CilAllocRecord *__glHwStageConstantPages(__GlHwContext *hw, uint32_t stage)
{
    const StageRegs *r = RegsOf(stage);
    if (!r)
        return nullptr;
    CilAllocRecord &pages = hw->compiler.stages[r->binding].allocations[kCilBindingConstants];
    // Created on first need and kept in the stage's binding, so later calls return the same pages.
    // One allocation holds the stage's whole register range, page after page.
    if (!pages.handle) {
        __CilAllocRequest request = {};
        request.size = kGlHwConstantPages * kGlHwConstantPageBytes;
        request.flags = 3; // never at a fixed address: the kernel patches page addresses
        request.allocKind = kConstantPagesAllocKind;
        request.target = &pages;
        if (FAILED(cilCreateAllocation(&request, &hw->device.cil)) || !pages.handle)
            return nullptr;
    }
    return &pages;
}

uint32_t __glHwBuildConstantUploads(uint32_t stage, __GlHwContext *hw, bool full)
{
    // Uploads the constants the bound shader reads and returns a mask of the pages concerned, one
    // bit per 16 registers. PrepareStage collects the mask and __glHwUploadConstants turns it into
    // page addresses. Without a shader, its context or the pages the result is 0.
    const StageRegs *r = RegsOf(stage);
    __CilShader *shader = r ? BoundShader(hw, r->binding) : nullptr;
    const ScContext *x = shader ? shader->context : nullptr;
    CilAllocRecord *pages = x ? __glHwStageConstantPages(hw, stage) : nullptr;
    if (!pages)
        return 0;
    __CilDevice *device = &hw->device.cil;
    float(*values)[4] = ConstantsOf(hw, stage);
    uint32_t written = 0;
    for (uint32_t group = 0; group < kGlHwConstantPages; group++) {
        uint16_t read = 0, literal = 0;
        for (uint32_t k = 0; k < 16; k++) {
            const uint32_t reg = 16 * group + k;
            // A register counts as read if the compiler reports a use, and as literal if the
            // shader defines it itself; a register may be both.
            if (cilRegUseMask(reg, x))
                read = uint16_t(read | 1u << k);
            if (cilRegDefMask(reg, x))
                literal = uint16_t(literal | 1u << k);
        }
        // A page the shader does not read is skipped with its dirty bits intact, so a later shader
        // that reads it still gets the new values.
        if (!read)
            continue;
        // The shader's own values come with it; the others from the array.
        const uint16_t fromArray = uint16_t(read & ~literal);
        // With registers 0-7 read, 0-1 literal and register 4 dirty, fromArray is 0x00FC and send
        // is 0x0010. A full upload sends 0x00FC instead.
        const uint16_t send = full ? fromArray : uint16_t(fromArray & DirtyOf(hw, stage, group));
        if (IsGlslStage(hw, stage))
            hw->stageEmit.glslRegistersSent += uint32_t(__builtin_popcount(send));
        // Eight entries are enough: sixteen bits hold at most eight separate runs, as when every
        // second register is sent.
        uint8_t first[8], count[8];
        const uint32_t runs = __glHwConstantRuns(send, first, count);
        for (uint32_t i = 0; i < runs; i++) {
            CilUploadRequest request = {};
            request.destination = pages;
            // A register is 16 bytes: c37 is register 5 of group 2, so it goes 80 bytes into the
            // third page. The source is indexed by the whole register number.
            request.destinationOffset = group * kGlHwConstantPageBytes + 16u * first[i];
            request.cpuSource = values[16 * group + first[i]];
            request.size = 16u * count[i];
            cilUploadInline(device, nullptr, &request);
        }
        CleanDirty(hw, stage, group, send);
        // On a full upload a page that holds nothing but the shader's own values counts too,
        // because its address must reach the hardware as well.
        if (send || full)
            written |= 1u << group;
    }
    // Runs with a new shader that reads at least one page; a mere change of values does not repeat
    // it.
    if (full && written) {
        CilUploadRequest request = {};
        request.destination = pages;
        cilEmitStreamState(device, shader, &request, nullptr);
    }
    return written;
}

// Writes the GPU addresses of the pages in groups to the command span. The page contents have been
// uploaded by __glHwBuildConstantUploads; this makes the stage point at them. With no groups set,
// no allocation is made either.
void __glHwUploadConstants(uint32_t stage, __GlHwContext *hw, uint32_t groups)
{
    const StageRegs *r = RegsOf(stage);
    CilAllocRecord *pages = r && groups ? __glHwStageConstantPages(hw, stage) : nullptr;
    if (!pages)
        return;
    __GlHwStateGroups &g = hw->state.groups;
    for (uint32_t group = 0; group < kGlHwConstantPages;) {
        if (!(groups >> group & 1)) {
            group++;
            continue;
        }
        // Neighbouring pages share one header: mask 0b1011 gives a header with two addresses for
        // pages 0 and 1, then a second header with one address for page 3.
        uint32_t end = group;
        while (end < kGlHwConstantPages && (groups >> end & 1))
            end++;
        *g.commandWrite++ = MakeRegisterWriteHeader(end - group, r->block, r->firstPage + group) & ~1u;
        for (uint32_t p = group; p < end; p++) {
            uint32_t *at = g.commandWrite++;
            *at = uint32_t(pages->gpuAddress) + p * kGlHwConstantPageBytes;
            // Each address dword needs its own reference at its place in the span. If that fails
            // the dword becomes 0, as for the code address.
            if (!__glHwReferenceAt(hw, r->pageKind, SvcOf(*pages), p, 0, p * kGlHwConstantPageBytes, at))
                *at = 0;
        }
        group = end;
    }
}

// ---- Stage emitters ------------------------------------------------------------------

namespace
{

// The pages the shader's code reads (a bit per 16-register group).
uint32_t ReadPages(const __CilShader *shader)
{
    // Used when pages must be named again without a fresh upload. A read of c37 sets bit 2; a
    // missing shader or context gives 0.
    const ScContext *x = shader ? shader->context : nullptr;
    uint32_t pages = 0;
    for (uint32_t reg = 0; x && reg < 16 * kGlHwConstantPages; reg++)
        if (cilRegUseMask(reg, x))
            pages |= 1u << (reg / 16);
    return pages;
}

// Decides what the bound shader needs and uploads it before the emitters run. A new shader gets a
// full upload, changed values a partial one.
void PrepareStage(__GlHwContext *hw, const StageRegs &r, uint16_t &flags)
{
    __CilShader *shader = BoundShader(hw, r.binding);
    if (!shader)
        return;
    if (AnyDirty(hw, r.id))
        flags = uint16_t(flags | kGlHwStageConstants);
    // The pages are added to those already waiting, because the mask is cleared when the stage is
    // emitted and not here.
    if (flags & (kGlHwStageShaderChanged | kGlHwStageConstants))
        hw->stageEmit.pages[r.binding] |=
            __glHwBuildConstantUploads(r.id, hw, (flags & kGlHwStageShaderChanged) != 0);
}

} // namespace

namespace
{

// The current program's executables at the stages it has, and its
// uniforms and built-in state in those stages' registers.
void BindGlslStages(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const __GlProgramObject *program = gc->glsl.currentProgram;
    const __GlGlslExecutables *part = program ? program->glslExecutables : nullptr;
    // A program without valid executables changes nothing, so the earlier bindings and values
    // stay.
    if (!part || !part->valid)
        return;
    __GlHwStageEmit &e = hw->stageEmit;
    if (s.kinds[kGlHwStageVertex] == kGlHwKindGlsl)
        BindStage(hw, kGlHwStageVertex, part->vertex, g.vertexFlags, kGlHwStageShaderChanged | kGlHwStageCodeAddress);
    if (s.kinds[kGlHwStagePixel] == kGlHwKindGlsl)
        BindStage(hw, kGlHwStagePixel, part->fragment, g.fragmentFlags,
                  kGlHwStageShaderChanged | kGlHwStageCodeAddress | kGlHwStageOutputs);
    // Each stage's values afresh, compared with those uploaded: a register
    // goes up again only when its value moved (or with a new shader, whole).
    constexpr uint32_t kRegisters = 16 * kGlHwConstantPages;
    // Vertex and fragment are tested apart, as a program may supply one of the two while the other
    // stage runs another kind of shader.
    const bool glsl[2] = {s.kinds[kGlHwStageVertex] == kGlHwKindGlsl, s.kinds[kGlHwStagePixel] == kGlHwKindGlsl};
    // Zeroed first, so that a register the program does not write this time compares as zero and
    // not as a value from an earlier draw.
    std::memset(e.glslFresh, 0, sizeof e.glslFresh);
    __glWriteGlslConstants(gc, program, glsl[0] ? e.glslFresh[0] : nullptr, glsl[1] ? e.glslFresh[1] : nullptr,
                           kRegisters);
    for (uint32_t k = 0; k < 2; k++)
        for (uint32_t c = 0; glsl[k] && c < kRegisters; c++)
            if (std::memcmp(e.glslFresh[k][c], e.glslConstants[k][c], sizeof e.glslFresh[k][c]) != 0) {
                // The comparison is on bytes, so a NaN that did not change is not sent again,
                // while a change from 0.0 to -0.0 is.
                std::memcpy(e.glslConstants[k][c], e.glslFresh[k][c], sizeof e.glslFresh[k][c]);
                // Marks the register for the upload in PrepareStage: c37 is bit 5 of group 2.
                e.glslDirty[k][c / 16] = uint16_t(e.glslDirty[k][c / 16] | 1u << (c % 16));
            }
}

} // namespace

// First half of a draw's stage work: binds a shader of the right kind at both stages, then uploads
// their constants. It leaves flags and page masks behind, which the two stage emitters consume.
void __glHwPrepareStages(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    if (s.kinds[kGlHwStageVertex] == kGlHwKindFixed)
        __glHwSelectFixedFunctionVs(hw, gc);
    else if (s.kinds[kGlHwStageVertex] == kGlHwKindArb)
        BindStage(hw, kGlHwStageVertex, __glHwArbStageShader(gc, 0), g.vertexFlags,
                  kGlHwStageShaderChanged | kGlHwStageCodeAddress);
    else if (s.kinds[kGlHwStageVertex] == kGlHwKindExtension)
        BindStage(hw, kGlHwStageVertex, __glHwExtStageShader(gc), g.vertexFlags,
                  kGlHwStageShaderChanged | kGlHwStageCodeAddress);
    if (s.kinds[kGlHwStagePixel] == kGlHwKindFixed)
        __glHwSelectFixedFunctionPs(hw);
    else if (s.kinds[kGlHwStagePixel] == kGlHwKindExtension)
        BindStage(hw, kGlHwStagePixel, hw->fragmentState.currentProgram, g.fragmentFlags,
                  kGlHwStageShaderChanged | kGlHwStageCodeAddress | kGlHwStageOutputs);
    else if (s.kinds[kGlHwStagePixel] == kGlHwKindArb)
        BindStage(hw, kGlHwStagePixel, __glHwArbStageShader(gc, 1), g.fragmentFlags,
                  kGlHwStageShaderChanged | kGlHwStageCodeAddress | kGlHwStageOutputs);
    // One call serves both stages, since a program's uniforms are gathered for the vertex and
    // fragment side together.
    if (s.kinds[kGlHwStageVertex] == kGlHwKindGlsl || s.kinds[kGlHwStagePixel] == kGlHwKindGlsl)
        BindGlslStages(gc, hw);
    // Must follow the binding: PrepareStage reads the bound shader and the flags that BindStage
    // has just raised.
    PrepareStage(hw, kVertexStageRegs, g.vertexFlags);
    PrepareStage(hw, kFragmentStageRegs, g.fragmentFlags);
}

// Makes the next emission send both stages whole although nothing was rebound. The read pages are
// added here so that their addresses go out again even if no value changed.
void __glHwResendStages(__GlHwContext *hw)
{
    __GlHwStateGroups &g = hw->state.groups;
    __GlHwStageEmit &e = hw->stageEmit;
    if (const __CilShader *vertex = BoundShader(hw, kGlHwStageVertex)) {
        g.vertexFlags = uint16_t(g.vertexFlags | kGlHwStageShaderChanged | kGlHwStageCodeAddress);
        e.pages[kGlHwStageVertex] |= ReadPages(vertex);
    }
    if (const __CilShader *pixel = BoundShader(hw, kGlHwStagePixel)) {
        g.fragmentFlags =
            uint16_t(g.fragmentFlags | kGlHwStageShaderChanged | kGlHwStageCodeAddress | kGlHwStageOutputs);
        e.pages[kGlHwStagePixel] |= ReadPages(pixel);
    }
    g.drawFlags |= kGlHwDrawLinkage;
    // Zero means that no linkage block is known to be in effect, so the next one is written whole
    // and not as a difference.
    e.emittedLinkage = 0;
}

// Upper bound on the words the stage emitters write. They advance commandWrite without checking,
// so words added to an emitter must be added here too.
uint32_t __glHwStageWordsAtMost()
{
    // Per stage: the register block, the code-address block, one run of page
    // addresses, the sixteen cleared constant registers and the sampler-count
    // reset; the fragment's output block; the linkage block.
    constexpr uint32_t kPages = 1 + kGlHwConstantPages, kCleared = 16 * 3, kSamplerReset = 3 * 3;
    // One header per stage covers split page runs as well: a further run needs a further header,
    // but at least one page was skipped to split it. Of four pages, 0, 1 and 3 take 2 + 3 = 5
    // words, the same as all four in one run.
    return kCilVertexInstanceDwords + kCilVertexVariantDwords + kPages + kCleared + kSamplerReset +
           kCilPixelInstanceDwords + kCilPixelVariantDwords + kPages + kCleared + kSamplerReset +
           kCilPixelStatePackets + kCilLinkageDwords + __glHwTextureWordsAtMost() + __glHwVertexTextureWordsAtMost();
}

void __glHwEmitVertexStage(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    __CilShader *shader = BoundShader(hw, kGlHwStageVertex);
    // Flags and pages are taken and cleared up front, so each change is emitted once, and an early
    // return below does not leave old requests for the next draw.
    const uint16_t flags = g.vertexFlags;
    const uint32_t pages = hw->stageEmit.pages[kGlHwStageVertex];
    g.vertexFlags = 0;
    hw->stageEmit.pages[kGlHwStageVertex] = 0;
    // Comes before the test of the flags, because a GLSL vertex shader's textures can change while
    // the shader itself does not.
    if (shader && s.kinds[kGlHwStageVertex] == kGlHwKindGlsl)
        __glHwEmitStageTextures(gc, hw);
    if (!shader || !flags)
        return;
    if (flags & kGlHwStageShaderChanged) {
        CopyWords(g, shader->instanceBlock, kCilVertexInstanceDwords);
        // Done when the stage leaves GLSL, and just with the shader change that goes with it.
        if (s.previousKinds[kGlHwStageVertex] == kGlHwKindGlsl && s.kinds[kGlHwStageVertex] != kGlHwKindGlsl)
            __glHwResetSamplerCounts(hw, kGlStageVertexId);
    }
    if ((flags & kGlHwStageCodeUpload) && shader->context)
        cilUploadShader(&hw->device.cil, shader->context, nullptr);
    if (flags & kGlHwStageCodeAddress)
        EmitCodeAddress(hw, shader, kGlHwVertexCodeKind);
    // Writes nothing when no page was marked.
    __glHwUploadConstants(kGlStageVertexId, hw, pages);
    if (!glDriverOptions.useProxyLibrary)
        __glHwClearStageConstRegs(kGlStageVertexId, hw);
}

namespace
{

// The descriptors and samplers of the units the fixed-function fragment
// shader samples: those marked, or all of them (a GLSL program's slots
// through the units their uniforms name).
void EmitFixedFunctionTextures(__GlContext *gc, __GlHwContext *hw, bool full)
{
    // GLSL programs choose their units through uniforms, so the class bits of the fixed-function
    // key say nothing about them.
    if (hw->state.kinds[kGlHwStagePixel] == kGlHwKindGlsl) {
        __glHwEmitProgramTextures(gc, hw, full);
        return;
    }
    uint32_t used = 0;
    if (hw->state.kinds[kGlHwStagePixel] == kGlHwKindExtension) {
        // The units the extension fragment shader samples.
        const __GlAtiFsState *ati = gc->atiFragShader;
        used = ati && ati->bound ? ati->bound->sampledUnits : 0;
    } else {
        // A unit is in use when its three class bits are not zero: 0x0C1 holds class 1 for unit 0,
        // none for unit 1 and class 3 for unit 2, so used becomes 0b101.
        for (uint32_t u = 0; u < kGlFfPsUnits; u++)
            if (hw->fragmentState.key.stageControl >> (3 * u) & 7)
                used |= 1u << u;
    }
    // The accumulation shader samples units 0 and 1 whatever the key says.
    if (hw->fragmentState.accumMode)
        used |= 3;
    // The bitmap pass samples its mask on unit 7.
    if (hw->fragmentState.key.stageControl & kFfPsBitmapPass)
        used |= 1u << 7;
    if (!used)
        return;
    __glHwEmitFragmentTextures(hw, used, full);
    __glHwEmitFragmentSamplers(hw, used, full);
}

} // namespace

// Emits the pixel shader's words, page addresses, output mapping and textures, as far as the flags
// ask for them. Unlike the vertex stage it has work to do with no flag set, when a texture,
// sampler or border changed.
void __glHwEmitFragmentStage(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    __CilShader *shader = BoundShader(hw, kGlHwStagePixel);
    uint16_t flags = g.fragmentFlags;
    const uint32_t pages = hw->stageEmit.pages[kGlHwStagePixel];
    // Cleared before the test for a shader, so requests made while no pixel shader is bound are
    // dropped and not carried over.
    g.fragmentFlags = 0;
    g.returnClassMask = 0;
    hw->stageEmit.pages[kGlHwStagePixel] = 0;
    if (!shader)
        return;
    if (!flags) {
        // A texture's change alone sends its unit's words.
        if (g.textureChanged || g.samplerChanged || g.borderChanged)
            EmitFixedFunctionTextures(gc, hw, false);
        return;
    }
    // A request for the binding block is served as a shader change, which sends the pixel block
    // and the full set of textures.
    if (flags & kGlHwStageBindingBlock)
        flags = uint16_t(flags | kGlHwStageShaderChanged);
    if (flags & kGlHwStageShaderChanged) {
        // The pixel block: the interpolation mask, then its 19 words.
        CopyWords(g, shader->instanceBlock + 1, kCilPixelInstanceDwords);
        if (s.previousKinds[kGlHwStagePixel] == kGlHwKindGlsl && s.kinds[kGlHwStagePixel] != kGlHwKindGlsl)
            __glHwResetSamplerCounts(hw, kGlStageFragmentId);
    }
    if ((flags & kGlHwStageCodeUpload) && shader->context)
        cilUploadShader(&hw->device.cil, shader->context, nullptr);
    if (flags & kGlHwStageCodeAddress)
        EmitCodeAddress(hw, shader, kGlHwFragmentCodeKind);
    __glHwUploadConstants(kGlStageFragmentId, hw, pages);
    if (flags & kGlHwStageOutputs) {
        // The outputs the shader writes onto the bound targets; the
        // colour-write words follow for the targets it writes.
        __CilStageBinding &b = hw->compiler.stages[kGlHwStagePixel];
        // Eight bits, one per colour target bound at the moment.
        const uint32_t targets = s.targets.colourMask & 0xFF;
        CilOutputState outputs = {&b, 0, targets};
        cilMapShaderOutputs(&outputs);
        CopyWords(g, b.state, kCilPixelStatePackets);
        const uint32_t written = shader->context ? uint32_t(shader->context->outputs.mask & 0xFF) : 0;
        // A target counts as written when it is bound and the shader has an output for it: targets
        // 0x03 and outputs 0x05 leave 0x01.
        s.fragmentWrittenTargets = targets & written;
        // Asks for the block with the colour-write words again, since they depend on the mask just
        // computed.
        g.drawFlags |= kGlHwDrawFixedBlock;
    }
    if (!glDriverOptions.useProxyLibrary)
        __glHwClearStageConstRegs(kGlStageFragmentId, hw);
    // A new shader may sample units whose textures have not changed, so it gets the full set;
    // otherwise the marked units suffice.
    if ((flags & kGlHwStageShaderChanged) || g.textureChanged || g.samplerChanged || g.borderChanged)
        EmitFixedFunctionTextures(gc, hw, (flags & kGlHwStageShaderChanged) != 0);
}

// ---- Linkage -------------------------------------------------------------------------

void __glHwEmitLinkageBlock(__GlContext *, __GlHwContext *hw)
{
    __GlHwStageEmit &e = hw->stageEmit;
    __CilHashTable *cache = hw->compiler.cache;
    __CilShader *vertex = BoundShader(hw, kGlHwStageVertex), *pixel = BoundShader(hw, kGlHwStagePixel);
    // The block describes how the two shaders fit together, so with one of them missing there is
    // nothing to build.
    if (!cache || !vertex || !pixel)
        return;
    // The default state is set up once; later draws change just the key words below and reuse the
    // template block.
    if (!e.linkageReady) {
        cilInitDefault3DState(&e.linkage, &hw->device.cil);
        e.linkageReady = 1;
    }
    uint32_t *key = e.linkage.key;
    const __CilShaderVariant *vv = vertex->context ? cilCurrentVariant(vertex->context) : nullptr;
    const __CilShaderVariant *pv = pixel->context ? cilCurrentVariant(pixel->context) : nullptr;
    if (!vv || !pv)
        return;
    // The key is made of the two variants' identities and the linkage bits. The vertex identity
    // fills words 0 and 1, the pixel identity words 4 and 5; the words between keep their
    // defaults.
    std::memcpy(key + 0, vv->identity, 8);
    std::memcpy(key + 4, pv->identity, 8);
    // The stage-linkage word's two-sided, sprite, point and shading bits.
    constexpr uint32_t kLinkageBits = 0x364;
    // Just the masked bits are taken over, so that other changes of the linkage word do not create
    // further cache entries.
    key[kCilLinkageKeyFlags] = (key[kCilLinkageKeyFlags] & ~kLinkageBits) | (hw->state.linkageWord & kLinkageBits);
    int32_t index = -1;
    // The lookup either finds the key or adds it. A found block is complete and can be used at
    // once; an added one must be filled below.
    const uint32_t found = hashLookup(cache, key, &index);
    if (found != kHashFound && found != kHashAdded)
        return;
    auto *block = static_cast<uint32_t *>(hashItem(cache, index));
    if (!block)
        return;
    const bool added = found == kHashAdded;
    if (added) {
        std::memcpy(block, e.linkage.templateBlock, sizeof e.linkage.templateBlock);
        // The key is stored right behind the block's words, and the build reads it from there.
        std::memcpy(block + kCilLinkageDwords, key, kCilLinkageKeyWords * 4);
        const CilLinkageBuild build = {vertex, nullptr, pixel, nullptr, block, block + kCilLinkageDwords};
        if (FAILED(cilBuildStageLinkage(&build, &hw->device.cil))) {
            // Nothing half-built stays for the next draw to find.
            hashRemove(cache, index);
            // The next draw then writes a whole block and does not compare with one from before
            // the failure.
            e.emittedLinkage = 0;
            return;
        }
    }
    // emittedLinkage holds the index plus one, so that 0 can mean none. A block already in effect
    // needs no words.
    if (uint32_t(index) + 1 == e.emittedLinkage && !added)
        return;
    __GlHwStateGroups &g = hw->state.groups;
    const auto *last =
        e.emittedLinkage ? static_cast<const uint32_t *>(hashItem(cache, int32_t(e.emittedLinkage - 1))) : nullptr;
    // Relative to the block last emitted just the changed packets are sent; without one the block
    // is copied whole.
    if (last)
        g.commandWrite = cilEmitChangedPackets(kCilLinkageDwords, block, last, g.commandWrite);
    else
        CopyWords(g, block, kCilLinkageDwords);
    e.emittedLinkage = uint32_t(index) + 1;
}

// ---- Fixed-function stage state ----------------------------------------------------------

namespace
{

void FfKeyBit(uint32_t &word, uint32_t bit, bool on)
{
    word = on ? word | bit : word & ~bit;
}
// Replaces a field in place and cuts off value bits beyond its width. Value 5 in the three bits at
// shift 18 sets bits 18 and 20 and clears bit 19.
void FfKeyField(uint32_t &word, uint32_t shift, uint32_t bits, uint32_t value)
{
    const uint32_t mask = ((1u << bits) - 1) << shift;
    word = (word & ~mask) | ((value << shift) & mask);
}

// The code fits the three-bit fields of key word 0. Zero means that no material colour follows the
// vertex colour.
uint32_t FfColourMaterialCode(uint32_t mode)
{
    switch (mode) {
    case gl_light::kAmbient: return 1;
    case gl_light::kDiffuse: return 2;
    case gl_light::kAmbientAndDiffuse: return 3;
    case gl_light::kEmission: return 4;
    case gl_light::kSpecular: return 5;
    default: return 0;
    }
}

// The lighting fields of word 1 and the kind counts: cleared while
// lighting is off, so that unlit keys do not differ by them.
constexpr uint32_t kLightingFields0 = 0x0FFC0000u | kFfKey0Lighting;

void SetFogKeySource(__GlFfVsKey &key, const __GlContext *gc, const __GlHwContext *hw)
{
    const bool coordinate = gc->fog.coordinateSource == gl::GL_FOG_COORDINATE;
    // Exactly one of the two source bits is set, so the key names the fog source even while fog is
    // off.
    FfKeyBit(key.key0, 1u << 28, coordinate);
    FfKeyBit(key.key0, 1u << 29, !coordinate);
    // With another kind of pixel stage the fog bit is left as it was.
    if (hw->state.kinds[kGlHwStagePixel] == kGlHwKindFixed)
        FfKeyBit(key.key0, kFfKey0Fog, gc->enables.fog != 0);
}

// The vertex side's secondary colour without lighting, and the fragment
// side's sum.
void SetColorSumKey(__GlFfVsKey &key, const __GlContext *gc, __GlHwContext *hw)
{
    // With lighting on, the secondary colour comes from the lighting itself, so the bit is kept
    // for the unlit case. The function must run again whenever lighting is switched.
    FfKeyBit(key.key2, kFfKey2Secondary, gc->enables.colorSum && !gc->enables.lighting);
    __glHwUpdateColorSum(&hw->fragmentState, gc);
}

// The light kinds form two 16-bit halves, in the low bits of words 1 and 2. They must have been
// classified in tcl before.
void SetLightKindKey(__GlFfVsKey &key, const __GlHwTclState &tcl)
{
    uint32_t low, high;
    __glHwLightKindWords(&tcl, &low, &high);
    FfKeyField(key.key1, 0, 16, low);
    FfKeyField(key.key2, 0, 16, high);
}

void SetPointDrawnKey(__GlFfVsKey &key, const __GlContext *gc)
{
    // Points are drawn either as a primitive or as polygons in point mode; just the front face's
    // mode is looked at.
    const bool points = gc->draw.lastPrimitive == gl::GL_POINTS || gc->raster.polygon.frontMode == gl::GL_POINT;
    FfKeyBit(key.key1, kFfKey1PointSize, points);
}

void SetPointAttenuationKey(__GlFfVsKey &key, const __GlContext *gc)
{
    const float *a = gc->raster.point.attenuation;
    // (1, 0, 0) is GL's default and leaves the size unchanged at any distance, so the shader needs
    // no attenuation code for it.
    FfKeyBit(key.key1, kFfKey1PointAttenuation, a[0] != 1.0f || a[1] != 0.0f || a[2] != 0.0f);
}

// Word 7 bit 0: the profile moves line depths by the offset units in the
// shader (c244.z) while GL_POLYGON_OFFSET_LINE is on.
void SetOffsetLineKey(__GlFfVsKey &key, const __GlContext *gc, const __GlHwContext *hw)
{
    const __GlAppWorkarounds *wa = hw->device.workarounds;
    const bool inShader = wa && (wa->flags & kGlWaLineOffsetInShader);
    // Without a workaround record the bit is cleared, whatever the enable says.
    FfKeyBit(key.key6, kFfKey6DepthOffset, inShader && gc->enables.polygonOffsetLine);
}

void SetTexGenKey(__GlFfVsKey &key, const __GlContext *gc, uint32_t unit)
{
    uint32_t mode[4];
    bool enabled[4];
    for (uint32_t c = 0; c < 4; c++) {
        mode[c] = gc->texture.units[unit].texGen[c].mode;
        enabled[c] = gc->enables.texGenEnable[unit][c] != 0;
    }
    uint32_t words[kGlTclKeyWords];
    // The code is written through a word array, so the key is copied out and back. The four
    // coordinates share one code, and a change of one recomputes it from all four.
    std::memcpy(words, &key, sizeof words);
    __glHwSetTexGenKeyCode(words, unit, __glHwTexGenCode(mode, enabled));
    std::memcpy(&key, words, sizeof words);
}

void SetTexMatrixKey(__GlFfVsKey &key, const __GlContext *gc, uint32_t unit)
{
    const __GlMatrixEntry *top = gc->transform.texture[unit].top;
    // An identity or missing matrix clears the bit, which spares the shader the multiplication.
    const bool matrix = top && top->matrix.kind != MATRIX_IDENTITY;
    // Units 0 to 2 use bits 27 to 29 of word 1, the later ones word 2 from bit 26 up: unit 4 is
    // bit 27 there.
    if (unit < 3)
        FfKeyBit(key.key1, 1u << (27 + unit), matrix);
    else
        FfKeyBit(key.key2, 1u << (26 + unit - 3), matrix);
}

} // namespace

// Writes the key fields that depend on the light model, colour material and culling. The callers
// in this part of the code run it while lighting is on, since the fields are meant to be zero
// otherwise.
void __glHwSetLightModelKey(__GlFfVsKey *key, const __GlContext *gc)
{
    const __GlLightingState &l = gc->lighting;
    uint32_t front = 0, back = 0;
    if (gc->enables.colorMaterial) {
        const uint32_t code = FfColourMaterialCode(l.colorMaterialMode);
        // The two tests are negative so that front-and-back passes both: front alone fills the
        // first field, back alone the second.
        if (l.colorMaterialFace != gl_light::kBack)
            front = code;
        if (l.colorMaterialFace != gl_light::kFront)
            back = code;
    }
    FfKeyField(key->key0, 18, 3, front);
    FfKeyField(key->key0, 21, 3, back);
    // Which faces' colours are lit: the front only one-sided; with two-sided
    // lighting those of the faces culling leaves.
    uint32_t faces = 1;
    if (l.twoSide) {
        faces = 3;
        if (gc->enables.cullFace) {
            const uint32_t cull = gc->raster.polygon.cullFaceMode;
            // Bit 0 is the front face and bit 1 the back: culling the front leaves 2, culling the
            // back leaves 1, and culling both leaves 0.
            faces = cull == gl::GL_FRONT ? 2 : cull == gl::GL_BACK ? 1 : 0;
        }
    }
    FfKeyField(key->key0, 24, 2, faces);
    FfKeyBit(key->key0, kFfKey0LocalViewer, l.localViewer != 0);
    FfKeyBit(key->key0, kFfKey0SingleColour, l.colorControl == gl_light::kSingleColor);
}

// Rebuilds the whole lighting part of the key, for when lighting is switched or nothing about the
// old key may be relied on.
void __glHwRefreshLightingKey(__GlFfVsKey *key, __GlHwTclState *tcl, const __GlContext *gc)
{
    if (!gc->enables.lighting) {
        // The mask covers bits 18 to 27, which hold the colour material and face fields, together
        // with the lighting bit.
        key->key0 &= ~kLightingFields0;
        FfKeyField(key->key1, 0, 16, 0);
        FfKeyField(key->key2, 0, 16, 0);
        return;
    }
    key->key0 |= kFfKey0Lighting;
    __glHwSetLightModelKey(key, gc);
    // The lights must be classified first, because SetLightKindKey just packs what the
    // classification left in tcl.
    __glHwClassifyLights(tcl, gc);
    SetLightKindKey(*key, *tcl);
}

// Updates the vertex shader key step by step from the dirty words, touching the fields whose state
// changed. The helpers also pass fog mode and colour sum on to the fragment key. State outside the
// dirty words is taken as already right; __glHwRefreshFixedFunction is the version that assumes
// nothing.
void __glHwValidateFixedFunction(__GlContext *gc, __GlHwContext *hw)
{
    const __GlDirtyBlock &d = gc->dirty;
    __GlFfVsKey &key = hw->shaderState.ffVs.key;
    const __GlFfVsKey before = key;
    const __GlEnableState &en = gc->enables;
    const uint32_t primitive = d.word[kGlDirtyPrimitive], ms = d.word[kGlDirtyMultisample],
                   shading = d.word[kGlDirtyShading];
    if (primitive & 0xFF) {
        SetFogKeySource(key, gc, hw);
        __glHwUpdateFogMode(&hw->fragmentState, gc);
    }
    // Culling matters to the key just for two-sided lighting, where it decides which faces'
    // colours are computed.
    if ((primitive & (kGlPrimFrontFace | kGlPrimCullFaceMode | kGlPrimCullFace)) && en.lighting)
        __glHwSetLightModelKey(&key, gc);
    if (primitive & (kGlPrimPolygonMode | kGlPrimPrimitiveType))
        SetPointDrawnKey(key, gc);
    if (primitive & (kGlPrimPointSize | kGlPrimPointSmooth | kGlPrimPointSizeMin | kGlPrimPointSizeMax |
                     kGlPrimPointFadeThreshold | kGlPrimPointAttenuation | kGlPrimPointSprite |
                     kGlPrimPointSpriteOrigin))
        SetPointAttenuationKey(key, gc);
    if (primitive & kGlPrimPolygonOffsetLine)
        SetOffsetLineKey(key, gc, hw);
    if (ms & (kGlMsNormalize | kGlMsRescaleNormal)) {
        FfKeyBit(key.key2, kFfKey2Normalize, en.normalize != 0);
        // Rescaling needs no key bit here; it asks for the normal matrix to be derived again.
        if (en.rescaleNormal)
            hw->tcl.derived |= kGlTclDeriveNormalMatrix;
    }
    if (ms & kGlMsColorSum)
        SetColorSumKey(key, gc, hw);
    if (shading & kGlShadeLighting) {
        __glHwRefreshLightingKey(&key, &hw->tcl, gc);
        // The colour sum follows another setting once lighting is switched, so it is worked out
        // again although its own state did not change.
        SetColorSumKey(key, gc, hw);
    } else if (en.lighting) {
        if (shading & (kGlShadeLocalViewer | kGlShadeTwoSide | kGlShadeColorControl | kGlShadeColorMaterialMode |
                       kGlShadeColorMaterial))
            __glHwSetLightModelKey(&key, gc);
        if (shading & kGlShadeColorControl)
            SetColorSumKey(key, gc, hw);
    }
    // Skipped when lighting was just switched, because the refresh above has then classified the
    // lights already.
    if ((d.word[kGlDirtyLightMask] & 0xFF) && en.lighting && !(shading & kGlShadeLighting)) {
        __glHwUpdateLightKinds(&hw->tcl, gc);
        SetLightKindKey(key, hw->tcl);
    }
    // One bit stands for the six clip planes: with any of them enabled the shader has to supply
    // the eye position.
    if (d.word[kGlDirtyClipPlanes])
        FfKeyBit(key.key5, kFfKey5EyePosition, (en.clipPlaneEnables & 0x3F) != 0);
    if (d.unitMask & 0xFF) {
        __glHwValidateFixedFunctionUnits(gc, hw);
        constexpr uint32_t kGen = kGlUnitTexGenS | kGlUnitTexGenT | kGlUnitTexGenR | kGlUnitTexGenQ |
                                  kGlUnitTexGenModeS | kGlUnitTexGenModeT | kGlUnitTexGenModeR |
                                  kGlUnitTexGenModeQ;
        // Clears the lowest set bit at each step, so a mask of 0b1010 visits units 1 and 3.
        for (uint64_t units = d.unitMask & 0xFF; units; units &= units - 1) {
            const uint32_t u = uint32_t(__builtin_ctzll(units));
            if (d.unit[u][0] & kGen)
                SetTexGenKey(key, gc, u);
            if (d.unit[u][0] & kGlUnitTextureMatrix)
                SetTexMatrixKey(key, gc, u);
        }
    }
    // Compares the finished key with the copy taken at the start, so changes that cancel out raise
    // no flag. The flag is lowered when a vertex shader has been selected.
    if (std::memcmp(&before, &key, sizeof key) != 0)
        hw->draw.ffKeyChanged = 1;
}

// Rebuilds each part of the key from the context, without asking what changed. The steps are those
// of __glHwValidateFixedFunction with their conditions removed, so a field added there belongs
// here too.
void __glHwRefreshFixedFunction(__GlContext *gc, __GlHwContext *hw)
{
    __GlFfVsKey &key = hw->shaderState.ffVs.key;
    const __GlFfVsKey before = key;
    const __GlEnableState &en = gc->enables;
    SetFogKeySource(key, gc, hw);
    __glHwUpdateFogMode(&hw->fragmentState, gc);
    __glHwRefreshLightingKey(&key, &hw->tcl, gc);
    SetPointDrawnKey(key, gc);
    SetPointAttenuationKey(key, gc);
    SetOffsetLineKey(key, gc, hw);
    FfKeyBit(key.key2, kFfKey2Normalize, en.normalize != 0);
    if (en.rescaleNormal)
        hw->tcl.derived |= kGlTclDeriveNormalMatrix;
    SetColorSumKey(key, gc, hw);
    FfKeyBit(key.key5, kFfKey5EyePosition, (en.clipPlaneEnables & 0x3F) != 0);
    // Every unit as if it had changed: the units' own step reads the dirty
    // block, so the block says so while it runs.
    __GlDirtyBlock &d = gc->dirty;
    // Saved because the marks set below are for the units' step alone; the true dirty bits must
    // still be there for whoever reads them later.
    const uint64_t mask = d.unitMask;
    uint32_t words[kGlTclUnits];
    for (uint32_t u = 0; u < kGlTclUnits; u++) {
        words[u] = d.unit[u][0];
        d.unit[u][0] |= kGlUnitKind | kGlUnitFormat | kGlUnitTextureMatrix;
    }
    d.unitMask |= 0xFF;
    __glHwValidateFixedFunctionUnits(gc, hw);
    // Put back right after the call, before the remaining key fields are set, which do not read
    // the dirty block.
    d.unitMask = mask;
    for (uint32_t u = 0; u < kGlTclUnits; u++) {
        d.unit[u][0] = words[u];
        SetTexGenKey(key, gc, u);
        SetTexMatrixKey(key, gc, u);
    }
    if (std::memcmp(&before, &key, sizeof key) != 0)
        hw->draw.ffKeyChanged = 1;
}

// Gathers changed environment colours and fog values into the fragment state and sends them to the
// registers with one upload at the end, however many units changed.
void __glHwValidateFragmentConstants(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    const __GlDirtyBlock &d = gc->dirty;
    // The fog registers go up with the environment colours: left for a
    // later colour change, a fog change alone would never reach the shader.
    const bool fog = (d.word[kGlDirtyPrimitive] & 0xFF) != 0;
    if (fog)
        __glHwUpdateFogConstants(gc, &fs);
    constexpr uint32_t kEnvColourBit = 1u << 14;
    uint32_t units = 0;
    // A unit is taken when both its bit in the unit mask and its own colour bit are set, so a unit
    // with another kind of change is passed over.
    for (uint32_t u = 0; u < kGlFixedTextureUnits; u++)
        if ((d.unitMask >> u & 1) && (d.unit[u][0] & kEnvColourBit)) {
            __glHwSetEnvColour(&fs, u, gc->texture.units[u].env.color);
            units |= 1u << u;
        }
    // Without a changed colour or fog value the upload is skipped altogether.
    if (units || fog)
        __glHwUploadFragmentConstants(hw);
}
