// The vertex-shader JIT's entry points: globals, the register context and
// its constant file, program generation over the precompiled table or the
// compiler, the setters of the run record, and the run loop.
#include "vsjit/jit_runtime.h"

#include <algorithm>
#include <cstring>
#include "os/os.h"
#include "vsjit/code_buffer.h"
#include "vsjit/jit.h"
#include "vsjit/math_routines.h"

// Turns vertex-shader tokens into machine code and runs it over vertices in groups of up to four.
// A context holds the registers and, from its first jitGenerate on, one constant file shared by
// its programs; a program holds up to three code variants, their fetch and output generators, and
// one run record. Callers run jitInitGlobals, create a context, generate a program, fill constants
// and run record through the setters, then call jitRun. Setters that change flags, layouts or
// strides mark generators dirty, and jitRun calls Update on them before the code starts. Programs
// borrow the constant file, so their context must outlive their use.
JitRegisterOffsets jitOffsets = {};

namespace
{

constexpr uint32_t kTagJitRuntime = osTag("DQx1");

// The built-in vectors in pool-slot order (slot 1 first), then 2.0 and a
// further 1.0 for the code generator.
alignas(16) const JitVector kPool[kJitPoolSlots] = {
    {{0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}}, // 1.0
    {{0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000}}, // 0.5
    {{0x40400000, 0x40400000, 0x40400000, 0x40400000}}, // 3.0
    {{0x219392EF, 0x219392EF, 0x219392EF, 0x219392EF}}, // 1.0e-18
    {{0x42FFFE01, 0x42FFFE01, 0x42FFFE01, 0x42FFFE01}}, // 127.9961
    {{0xC2FFFE01, 0xC2FFFE01, 0xC2FFFE01, 0xC2FFFE01}}, // -127.9961
    {{0, 0, 0, 0}},                                     // 0.0
    {{0xBF800000, 0xBF800000, 0xBF800000, 0xBF800000}}, // -1.0
    {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
    {{0x80000000, 0x80000000, 0x80000000, 0x80000000}},
    {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {{0x0000007F, 0x0000007F, 0x0000007F, 0x0000007F}},
    {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
    {{0x4B800000, 0x4B800000, 0x4B800000, 0x4B800000}}, // 16,777,216.0
    {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
};

// Used while no table is installed, so that g_table is never null and lookups need no check.
const PrecompiledTable kEmptyTable = {nullptr, nullptr, 0};
const PrecompiledTable *g_table = &kEmptyTable;

// Rounds up to a power-of-two alignment: with 16, 0x1009 becomes 0x1010. The block must be
// alignment - 1 bytes larger than its content, and the caller must keep the unrounded pointer for
// freeing.
template <typename T> T *AlignUp(void *block, uint32_t alignment)
{
    return reinterpret_cast<T *>((reinterpret_cast<uintptr_t>(block) + alignment - 1) &
                                 ~uintptr_t(alignment - 1));
}

// Lanes 12-15 hold w for the four vertices, so a register that is otherwise zero reads as (0, 0,
// 0, 1) in each of them.
void SetWOne(JitRegister &reg)
{
    for (int lane = 12; lane < 16; lane++)
        reg.lanes[lane] = 1.0f;
}

// Lays out one block around floatBase. Float constants grow upwards from it, booleans grow
// downwards from it one bit each, and integers grow downwards from intBase, which lies below the
// booleans. Generated code can thus reach all three kinds at fixed distances from one address.
uint32_t CreateConstFile(JitContext *context)
{
    JitConstFile *file = nullptr;
    if (osAllocMem(sizeof(JitConstFile), kTagJitRuntime, reinterpret_cast<void **>(&file)) != kOsOk)
        return kJitNoMemory;
    constexpr uint32_t boolBytes = kJitBoolConsts / 128 * 16;
    // A float register takes 80 bytes, 64 splatted and 16 plain; the final 31 are what rounding up
    // to 32 may use.
    file->blockSize = 80 * kJitFloatConsts + 16 * kJitIntConsts + boolBytes + 16 + 31;
    if (osAllocMem(file->blockSize, kTagJitRuntime, &file->rawBlock) != kOsOk) {
        osFreeMem(file);
        return kJitNoMemory;
    }
    uint8_t *start = static_cast<uint8_t *>(file->rawBlock);
    file->floatBase = AlignUp<uint8_t>(start + boolBytes + 16 * kJitIntConsts + 16, 32);
    // This equals floatBase + 64 * kJitFloatConsts, since the added bytes are a multiple of 32 and
    // both roundings move by the same amount.
    file->plainBase =
        AlignUp<uint8_t>(start + boolBytes + 16 * kJitIntConsts + 16 + 64 * kJitFloatConsts, 32);
    file->intBase = file->floatBase - boolBytes - 16;
    // Set last, so after a failed allocation the pointer stays null and the next jitGenerate tries
    // again.
    context->constFile = file;
    return kJitOk;
}

// First and count within a limit, in 64 bits so that no sum wraps.
bool InRange(uint32_t first, uint32_t count, uint32_t limit)
{
    // With first 0xFFFFFFFF and count 2 a 32-bit sum would wrap to 1 and pass. A count of 0 passes
    // even when first equals limit.
    return uint64_t(first) + count <= limit;
}

// Keeps two copies that must agree. (1, 2, 3, 4) is stored as 1111 2222 3333 4444 in the splatted
// part and as 1 2 3 4 in the plain part. Register 5 lies at floatBase + 320 and plainBase + 80.
void StoreFloat(JitConstFile *file, uint32_t reg, const float value[4])
{
    float *splat = reinterpret_cast<float *>(file->floatBase + 64 * reg);
    for (int c = 0; c < 4; c++)
        for (int lane = 0; lane < 4; lane++)
            splat[4 * c + lane] = value[c];
    std::memcpy(file->plainBase + 16 * reg, value, 16);
}

// Integer registers run downwards: register 0 occupies the 16 bytes just below intBase, register 1
// the 16 below those.
void StoreInt(JitConstFile *file, uint32_t reg, const int32_t value[4])
{
    int32_t stored[4];
    jitStoreIntConst(value, stored);
    std::memcpy(file->intBase - 16 * (reg + 1), stored, 16);
}

// Packs 32 registers to a word, with words running down from floatBase. Register 37 is bit 5 of
// the word at floatBase - 8. Any non-zero value counts as true.
void StoreBool(JitConstFile *file, uint32_t reg, uint8_t value)
{
    uint32_t *word = reinterpret_cast<uint32_t *>(file->floatBase - 4 * (reg / 32 + 1));
    if (value)
        *word |= 1u << (reg % 32);
    else
        *word &= ~(1u << (reg % 32));
}

// The program's run record, or null for a null program.
JitRunRecord *RunOf(JitProgram *program)
{
    return program ? program->run : nullptr;
}

// The variants share one run record, so a change to it concerns each output generator. Variants
// that were not kept have none, hence the null test.
void MarkOutputsDirty(JitProgram *program)
{
    for (JitRoutineGenerator *g : program->output)
        if (g)
            g->MarkDirty();
}

void MarkFetchesDirty(JitProgram *program)
{
    for (JitRoutineGenerator *g : program->fetch)
        if (g)
            g->MarkDirty();
}

// The variant's code in a sealed code block of its own.
void *SealedCopy(const uint8_t *code, uint32_t size)
{
    // The block is returned unsealed: the caller finishes any patching and then calls osSealCode.
    // A size of 0 gives null, which callers treat as a failure.
    void *block = nullptr;
    if (size == 0 || osAllocCode(size, &block) != kOsOk)
        return nullptr;
    std::memcpy(block, code, size);
    return block;
}

// If one generator is missing, the other stays in the program for jitDestroyProgram to delete.
uint32_t CreateGenerators(JitProgram *program, uint32_t variant)
{
    program->fetch[variant] = jitCreateFetchGenerator(program->context, variant);
    program->output[variant] = jitCreateOutputGenerator(program->context, program, program->io, variant);
    return program->fetch[variant] && program->output[variant] ? kJitOk : kJitFailed;
}

// Takes the variant from the precompiled table when a row matches, otherwise from the compiler. An
// unwanted variant records its code size and nothing more, so jitRun later refuses it. On failure
// whatever was already stored stays in the program, and jitGenerate destroys it.
uint32_t GenerateVariant(JitProgram *program, const uint32_t *tokens, uint32_t tokenBytes, uint32_t variant,
                         bool wanted)
{
    const PrecompiledTable *table = jitPrecompiledTable();
    const int32_t row = jitFindPrecompiled(table, tokenBytes, tokens, variant);
    if (row < 0) {
        CodeBuffer buffer;
        buffer.tokens = tokens;
        buffer.tokenBytes = tokenBytes;
        if (jitCompileVariant(program, tokens, tokenBytes, variant, &buffer) != kJitOk || buffer.Failed() ||
            !buffer.Code())
            return kJitFailed;
        program->codeSize[variant] = buffer.Size();
        if (!wanted)
            return kJitOk;
        program->code[variant] = SealedCopy(buffer.Code(), buffer.Size());
        if (!program->code[variant] || osSealCode(program->code[variant], buffer.Size()) != kOsOk)
            return kJitFailed;
        return CreateGenerators(program, variant);
    }
    const PrecompiledRow &r = table->rows[row];
    program->codeSize[variant] = r.codeBytes;
    if (!wanted)
        return kJitOk;
    uint8_t *code = static_cast<uint8_t *>(SealedCopy(r.code, r.codeBytes));
    program->code[variant] = code;
    // Both patching steps write into the copy, so they must come before the seal. The relocations
    // bind the code to this context's constant file, which is why each program needs a copy of its
    // own.
    if (!code ||
        jitRelocatePrecompiled(
            &r, code, uint32_t(reinterpret_cast<uintptr_t>(program->constFile->floatBase))) != kJitOk ||
        jitPatchPrecompiledConsts(code, r.codeBytes) != kJitOk || osSealCode(code, r.codeBytes) != kOsOk)
        return kJitFailed;
    // The compiler does not run on this path, so masks and io come from the row and its template,
    // and they are in place before the output generator receives io.
    std::memcpy(program->run->inputMasks, r.inputMasks, sizeof(r.inputMasks));
    *program->io = table->templates[row];
    return CreateGenerators(program, variant);
}

// The x87 environment of the caller, kept across the generated code.
struct X87Environment {
    // The size of the 32-bit protected-mode FNSTENV image: control, status and tag words and the
    // last-instruction pointers, but not the eight data registers.
    uint8_t bytes[28];
};

} // namespace

// Slots count from 1, so entry 0 stays null and kPool[0] is reached through slot 1.
const JitVector *jitConstPool[kJitPoolSlots + 1] = {};
alignas(16) const JitVector jitConstTwo = {{0x40000000, 0x40000000, 0x40000000, 0x40000000}};
alignas(16) const JitVector jitConstOneMore = {{0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}};

void jitInitConstPool()
{
    for (uint32_t slot = 1; slot <= kJitPoolSlots; slot++)
        jitConstPool[slot] = &kPool[slot - 1];
}

// The math routines must be installed before jitHelperRoutines is read, because its addresses are
// zero until then. The helpers are patched into the table in use at this moment, so a caller with
// its own table calls jitUsePrecompiledTable first.
void jitInitGlobals()
{
    jitInitCrcTable();
    jitInstallMathRoutines();
    jitPatchPrecompiledHelpers(jitPrecompiledTable(), jitHelperRoutines());
    jitDetectCpu();
    jitInitConstPool();
}

const PrecompiledTable *jitPrecompiledTable()
{
    return g_table;
}

// Stores the pointer without copying, so the table must live as long as it is in use. Null brings
// back the empty table.
void jitUsePrecompiledTable(const PrecompiledTable *table)
{
    g_table = table ? table : &kEmptyTable;
}

// ---- The register context ------------------------------------------------------

uint32_t jitCreateContext(JitContext **out)
{
    if (out == nullptr)
        return kJitBadArgument;
    *out = nullptr;
    void *block = nullptr;
    // The extra 15 bytes let the context start on a 16-byte boundary wherever the block begins.
    if (osAllocMem(sizeof(JitContext) + 15, kTagJitRuntime, &block) != kOsOk)
        return kJitNoMemory;
    JitContext *context = AlignUp<JitContext>(block, 16);
    jitInitContext(context);
    // Set after jitInitContext so that its clearing cannot touch them. osFreeMem needs this
    // original pointer, not the aligned one.
    context->rawBlock = block;
    context->constFile = nullptr;
    *out = context;
    return kJitOk;
}

// Besides clearing the context, publishes its field offsets in the global jitOffsets. They are the
// same for each context, so repeated calls store equal values.
void jitInitContext(JitContext *context)
{
    jitResetContext(context);
    jitOffsets = {offsetof(JitContext, temps),           offsetof(JitContext, a0),
                  offsetof(JitContext, inputs),          offsetof(JitContext, oPos),
                  offsetof(JitContext, colours),         offsetof(JitContext, texCoords),
                  offsetof(JitContext, relativeScratch), offsetof(JitContext, p0),
                  offsetof(JitContext, fetchEntry),      offsetof(JitContext, outputEntry),
                  offsetof(JitContext, savedStack),      offsetof(JitContext, executionMask)};
}

// Clears the first kJitContextProperSize bytes, then gives inputs, texture coordinates, position
// and the first colour w = 1. Fields that must survive a reset, such as the owning pointers, have
// to lie beyond that size.
void jitResetContext(JitContext *context)
{
    std::memset(context, 0, kJitContextProperSize);
    for (JitRegister &reg : context->inputs)
        SetWOne(reg);
    for (int t = 0; t < 8; t++)
        SetWOne(context->texCoords[t]);
    SetWOne(context->oPos);
    SetWOne(context->colours[0]);
}

// A context without rawBlock did not come from jitCreateContext, so it is left alone and the
// caller's pointer is not cleared.
void jitDestroyContext(JitContext **context)
{
    if (context == nullptr || *context == nullptr || (*context)->rawBlock == nullptr)
        return;
    // The constant file is reached through the context, so it is freed first.
    if (JitConstFile *file = (*context)->constFile) {
        osFreeMem(file->rawBlock);
        osFreeMem(file);
    }
    osFreeMem((*context)->rawBlock);
    *context = nullptr;
}

// ---- Programs ----------------------------------------------------------------

uint32_t jitGenerate(JitContext *context, JitProgram **out, const uint32_t *tokens, uint32_t tokenBytes,
                     uint32_t variantMask, uint32_t *sizes)
{
    if (out)
        *out = nullptr;
    // At least 4 bytes are required because tokens[0] is read as the version. By now *out is
    // already null, so a refused call leaves no stale pointer.
    if ((variantMask & 7) == 0 || context == nullptr || out == nullptr || tokens == nullptr || tokenBytes < 4)
        return kJitBadArgument;
    JitProgram *program = nullptr;
    if (osAllocMem(sizeof(JitProgram), kTagJitRuntime, reinterpret_cast<void **>(&program)) != kOsOk)
        return kJitNoMemory;
    program->context = context;
    if (osAllocMem(sizeof(ShaderIoInfo), kTagJitRuntime, reinterpret_cast<void **>(&program->io)) != kOsOk) {
        osFreeMem(program);
        return kJitNoMemory;
    }
    program->version = tokens[0];

    uint32_t result = kJitOk;
    // Created by the first program and shared by later ones, so constants set through one program
    // are seen by the others of the same context.
    if (!context->constFile) {
        if (CreateConstFile(context) != kJitOk)
            result = kJitFailed;
    }
    program->constFile = context->constFile;
    void *runBlock = nullptr;
    if (result == kJitOk && osAllocMem(sizeof(JitRunRecord) + 15, kTagJitRuntime, &runBlock) == kOsOk) {
        program->run = AlignUp<JitRunRecord>(runBlock, 16);
        program->run->rawBlock = runBlock;
        program->run->outputCount = 8;
    } else {
        result = kJitFailed;
    }
    // Mask 1 and mask 2 compile their one variant; any other compiles all
    // three and keeps those it names.
    const uint32_t first = variantMask == kJitRunPosition ? 1 : 0;
    // Mask 4 compiles variants 0 to 2 and keeps 2; mask 3 compiles all three and keeps 0 and 1.
    // Bits above the low three are not masked off: 9 is not equal to kJitRunFull, so it compiles
    // all three and keeps variant 0.
    const uint32_t last = variantMask == kJitRunFull ? 0 : variantMask == kJitRunPosition ? 1 : 2;
    for (uint32_t v = first; result == kJitOk && v <= last; v++)
        result = GenerateVariant(program, tokens, tokenBytes, v, (variantMask >> v) & 1);
    if (result != kJitOk) {
        // Can run before anything has set remap, code or the generators, so these must read as
        // null from the program's allocation on.
        jitDestroyProgram(&program);
        return kJitFailed;
    }
    // The caller's array must have room for the whole codeSize array, whatever the mask.
    if (sizes)
        std::memcpy(sizes, program->codeSize, sizeof(program->codeSize));
    *out = program;
    return kJitOk;
}

// Frees what the program owns. The constant file belongs to the context and stays.
void jitDestroyProgram(JitProgram **program)
{
    if (program == nullptr || *program == nullptr)
        return;
    JitProgram *p = *program;
    for (JitRemapNode *node = p->remap; node;) {
        // Read before the node is freed.
        JitRemapNode *next = node->next;
        osFreeMem(node);
        node = next;
    }
    for (uint32_t v = 0; v < kJitVariants; v++) {
        // Generators go before io and the run record, which were handed to them.
        delete p->fetch[v];
        delete p->output[v];
        osFreeCode(p->code[v]);
    }
    osFreeMem(p->io);
    // The record sits aligned inside its block, so the block's own pointer is the one to free.
    if (p->run)
        osFreeMem(p->run->rawBlock);
    osFreeMem(p);
    *program = nullptr;
}

// Runs one variant over the pending vertices. Unlike jitGenerate it takes exactly one mask, not a
// combination, and a variant that was not kept gives kJitFailed.
uint32_t jitRun(JitProgram *program, uint32_t runMask)
{
    if (program == nullptr ||
        (runMask != kJitRunFull && runMask != kJitRunPosition && runMask != kJitRunAttributes))
        return kJitBadArgument;
    const uint32_t v = runMask == kJitRunFull ? 0 : runMask == kJitRunPosition ? 1 : 2;
    JitRunRecord *run = program->run;
    if (!program->code[v] || !run || !program->fetch[v] || !program->output[v])
        return kJitFailed;
    // With no vertices the generators are not updated, so dirty marks wait for the next run that
    // has some.
    if (run->pendingCount == 0)
        return kJitOk;
    program->fetch[v]->SetRunRecord(run);
    program->output[v]->SetRunRecord(run);
    if (!program->fetch[v]->Update() || !program->output[v]->Update())
        return kJitBadArgument;

    std::memset(run->zMaskScratch, 0, sizeof(run->zMaskScratch));
    const uint32_t pending = run->pendingCount;
    // Count, output pointer and streams are saved here and put back after the loop, so a second
    // jitRun starts from the same state.
    void *const output = run->output;
    JitStream streams[16];
    std::memcpy(streams, run->streams, sizeof(streams));
    X87Environment environment;
    uint16_t control = 0;
    // MMX instructions share the x87 registers and mark them in use, so the caller's x87
    // environment is saved around the generated code.
    __asm__ volatile("fnstcw %0\n\tfnstenv %1" : "=m"(control), "=m"(environment));

    // One call per group of up to four vertices; the output routine counts
    // the pending vertices down. A routine that did not would loop for ever:
    // no more calls than the groups there were.
    auto *code = reinterpret_cast<void (*)(JitContext *)>(program->code[v]);
    // Ten pending vertices make (10 + 3) / 4 = 3 calls at most.
    for (uint32_t groups = (pending + 3) / 4; run->pendingCount != 0 && groups > 0; groups--)
        code(program->context);

    // EMMS empties the tags MMX code may have left; the saved environment then restores the
    // caller's tags, status and control word.
    __asm__ volatile("emms\n\tfldenv %0\n\tfldcw %1" : : "m"(environment), "m"(control));
    run->pendingCount = pending;
    run->output = output;
    std::memcpy(run->streams, streams, sizeof(streams));
    return kJitOk;
}

// ---- Constants -----------------------------------------------------------------

void jitStoreIntConst(const int32_t value[4], int32_t out[4])
{
    // The factor 64 is the stride of the splatted float constants, so a start of 5 becomes 320,
    // the byte offset of float register 5. A count of 300 is cut to 255 and stored as 16320; a
    // step of -200 becomes -128 * 64 = -8192.
    const int32_t count = std::clamp(value[0], 0, 255);
    const int32_t start = std::clamp(value[1], 0, 255);
    const int32_t step = std::clamp(value[2], -128, 127);
    const int32_t unused = std::clamp(value[3], -128, 255);
    out[0] = count * 64;
    out[1] = start * 64;
    out[2] = step * 64;
    out[3] = unused * 64;
}

// Takes four floats per register. The whole range is checked before the first write, so a refused
// call changes nothing.
uint32_t jitSetConstF(JitProgram *program, uint32_t first, uint32_t count, const float *values)
{
    if (!program || !program->constFile || !values || !InRange(first, count, kJitFloatConsts))
        return kJitBadArgument;
    for (uint32_t i = 0; i < count; i++)
        StoreFloat(program->constFile, first + i, values + 4 * i);
    return kJitOk;
}

uint32_t jitSetConstI(JitProgram *program, uint32_t first, uint32_t count, const int32_t *values)
{
    if (!program || !program->constFile || !values || !InRange(first, count, kJitIntConsts))
        return kJitBadArgument;
    for (uint32_t i = 0; i < count; i++)
        StoreInt(program->constFile, first + i, values + 4 * i);
    return kJitOk;
}

// Takes one byte per register, not one bit.
uint32_t jitSetConstB(JitProgram *program, uint32_t first, uint32_t count, const uint8_t *values)
{
    if (!program || !program->constFile || !values || !InRange(first, count, kJitBoolConsts))
        return kJitBadArgument;
    for (uint32_t i = 0; i < count; i++)
        StoreBool(program->constFile, first + i, values[i]);
    return kJitOk;
}

// Writes the constants defined in the shader itself into the shared file, over whatever the
// setters or another program put there. jitRun does not call it, so the caller does, after its own
// constants and before the run.
uint32_t jitApplyLocalConsts(JitProgram *program)
{
    if (!program || !program->constFile)
        return kJitBadArgument;
    JitConstFile *file = program->constFile;
    // The count is capped at the array's capacity, and definitions for registers outside the file
    // are skipped without an error.
    for (uint32_t i = 0; i < std::min(program->floatDefCount, kJitFloatDefs); i++)
        if (program->floatDefs[i].reg < kJitFloatConsts)
            StoreFloat(file, program->floatDefs[i].reg, program->floatDefs[i].value);
    // Local integer definitions hold their values clamped and times 64
    // already (the token scanner collects them so).
    for (uint32_t i = 0; i < std::min(program->intDefCount, kJitIntDefs); i++)
        if (program->intDefs[i].reg < kJitIntConsts)
            std::memcpy(file->intBase - 16 * (program->intDefs[i].reg + 1), program->intDefs[i].value, 16);
    for (uint32_t i = 0; i < std::min(program->boolDefCount, kJitBoolDefs); i++)
        if (program->boolDefs[i].reg < kJitBoolConsts)
            StoreBool(file, program->boolDefs[i].reg, program->boolDefs[i].value);
    return kJitOk;
}

// ---- Run-record setters ------------------------------------------------------------

uint32_t jitGetShaderIoInfo(JitProgram *program, ShaderIoInfo **out)
{
    // The caller gets the program's own record, valid until jitDestroyProgram.
    if (!program || !out)
        return kJitBadArgument;
    *out = program->io;
    return kJitOk;
}

// Copies the parameters that the flags select and leaves the others as they were. Only a change of
// the flags marks the output generators dirty; new values under the same flags do not.
uint32_t jitSetRunParams(JitProgram *program, uint32_t flags, const JitRunParams *params)
{
    JitRunRecord *run = RunOf(program);
    if (!run || !params)
        return kJitBadArgument;
    // Done before the comparison, so 0x21 without a transform counts as 0x20 and causes no
    // needless update.
    if (!(flags & (0x80 | 0x04)))
        flags &= ~0x01u; // a z bias needs a viewport or a transform
    if (flags != run->outputFlags) {
        run->outputFlags = flags;
        MarkOutputsDirty(program);
    }
    if (flags & 0x80) {
        std::memcpy(run->transform, params->transform, 48);
    } else if (flags & 0x04) {
        std::memcpy(run->transform, params->transform, 24);
        // The 24 bytes above cover elements 0 to 5, so the bias in element 6 is copied separately.
        // The 48-byte case already includes it.
        if (flags & 0x01)
            run->transform[6] = params->transform[6];
    }
    if (flags & 0x20)
        run->pointSize = params->pointSize;
    if (flags & 0x08)
        run->clipCodes = params->clipCodes;
    if (flags & 0x40) {
        std::memcpy(run->guardBand, params->guardBand, 16);
        run->clipCodes = params->clipCodes;
        // Looked at only together with 0x40; alone, 0x800 copies no planes.
        if (flags & 0x800) {
            run->clipPlaneEnable = params->clipPlaneEnable;
            std::memcpy(run->clipPlanes, params->planes, sizeof(run->clipPlanes));
        }
    }
    if (flags & 0x400) {
        // Capped at six planes: a count of 9 is stored as 6.
        run->planeCount = std::min(params->planeCount, 6u);
        for (uint32_t p = 0; p < run->planeCount; p++)
            std::memcpy(run->clipPlanes[p], params->planes[p], 16);
    }
    return kJitOk;
}

// The count stays set after a run, because jitRun restores it.
uint32_t jitSetVertexCount(JitProgram *program, uint32_t count)
{
    JitRunRecord *run = RunOf(program);
    if (!run)
        return kJitBadArgument;
    run->pendingCount = count;
    return kJitOk;
}

uint32_t jitSetOutputPointer(JitProgram *program, void *pointer)
{
    JitRunRecord *run = RunOf(program);
    if (!run)
        return kJitBadArgument;
    run->output = pointer;
    return kJitOk;
}

// Marks the output generators dirty even when the layout is unchanged, so calling it without need
// costs an update.
uint32_t jitSetOutputLayout(JitProgram *program, const void *layout56)
{
    JitRunRecord *run = RunOf(program);
    if (!run || !layout56)
        return kJitBadArgument;
    std::memcpy(run->outputLayout, layout56, sizeof(run->outputLayout));
    MarkOutputsDirty(program);
    return kJitOk;
}

uint32_t jitSetVertexLayout(JitProgram *program, const void *layout448, uint32_t word)
{
    JitRunRecord *run = RunOf(program);
    if (!run || !layout448)
        return kJitBadArgument;
    std::memcpy(run->inputLayout, layout448, sizeof(run->inputLayout));
    run->streamsPresent = word;
    MarkFetchesDirty(program);
    return kJitOk;
}

// Changing just the data pointer leaves the fetch generators alone, so a stream can move between
// runs without an update; a new stride marks them dirty.
uint32_t jitSetStream(JitProgram *program, uint32_t stream, const JitStream *source)
{
    JitRunRecord *run = RunOf(program);
    if (!run || !source || stream > 15)
        return kJitBadArgument;
    if (run->streams[stream].stride != source->stride) {
        run->streams[stream].stride = source->stride;
        MarkFetchesDirty(program);
    }
    run->streams[stream].data = source->data;
    return kJitOk;
}
