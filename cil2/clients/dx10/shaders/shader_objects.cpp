// Creation, sizing and destruction of vertex, geometry and pixel shaders.
// Each is compiled once at creation for the device's current stage key into
// the first entry of its variant table; draws that need another variant
// find or build it later. A failed compile still leaves the object to the
// runtime, which destroys it; destruction accepts whatever creation left.
#include "shaders/shader_objects.h"

#include <algorithm>
#include <cstring>

#include "compiler/entry/compiler.h"
#include "mm/mm.h"
#include "os/os.h"
#include "shaders/replacement.h"
#include "util/crc32.h"
#include "util/hash_table.h"
#include "variants/sm4_walker.h"

namespace
{

enum : uint32_t {
    kProgramPixel = 0,
    kProgramVertex = 1,
    kProgramGeometry = 2,
};

// Every GPU is the target for the call; the mask is restored after it.
struct AllGpus {
    explicit AllGpus(HardwareDevice10 *hw) : cm(hw->device->cm), saved(cm.targetMask)
    {
        const uint32_t n = cm.contextCount ? cm.contextCount : 1;
        cm.targetMask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    }
    ~AllGpus() { cm.targetMask = saved; }
    __CmDevice &cm;
    uint32_t saved;
};

const uint8_t *StageKey(HardwareDevice10 *hw, uint32_t stage)
{
    return stage == kCilStageVertex  ? hw->vertexKey
           : stage == kCilStagePixel ? hw->pixelKey
                                     : hw->geometryKey;
}

} // namespace

uint32_t hw10HeadBytes(uint32_t stage)
{
    return stage == kCilStageVertex  ? kHw10VertexHeadBytes
           : stage == kCilStagePixel ? kHw10PixelHeadBytes
                                     : kHw10GeometryHeadBytes;
}

Hw10ShaderHead *hw10HeadOf(__CilShader *shader)
{
    if (!shader)
        return nullptr;
    return reinterpret_cast<Hw10ShaderHead *>(reinterpret_cast<uint8_t *>(shader) -
                                              hw10HeadBytes(shader->stage));
}

// Refuses a stream the walker refuses or of another program type.
HRESULT hw10CheckTokens(const uint32_t *tokens, uint32_t programType)
{
    if (!tokens)
        return E_INVALIDARG;
    if (FAILED(
            shaderWalkSm4Tokens(tokens, tokens[1], nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr)))
        return E_INVALIDARG;
    return tokens[0] >> 16 == programType ? S_OK : E_INVALIDARG;
}

namespace
{

struct DeclWalk {
    Hw10ShaderHead *head;
    uint32_t nextSize, nextInfo;
    Hw10ResourceDecl *Find(uint32_t slot)
    {
        for (uint32_t i = 0; i < head->resourceDeclCount; i++)
            if (head->resourceDecls[i].slot == slot)
                return &head->resourceDecls[i];
        return nullptr;
    }
};

void VisitResourceDecl(void *user, const Sm4DecodedInstr *r)
{
    auto *w = static_cast<DeclWalk *>(user);
    if (r->opcode == kSm4OpDclResource) {
        const uint32_t slot = r->dest[0].registerIndex;
        if (slot >= 128 || w->Find(slot))
            return;
        const uint32_t vector = w->nextSize++;
        if (w->head->resourceDeclCount < kHw10ResourceDecls && vector < 0xFF)
            w->head->resourceDecls[w->head->resourceDeclCount++] = {uint8_t(slot), uint8_t(r->valueA & 0xF),
                                                                    uint8_t(vector), 0xFF};
        return;
    }
    // A sample query of a resource (not of the rasterizer) takes the next
    // sample-data vector the first time.
    if ((r->opcode == 110 + kSm4OpcodeBase || r->opcode == kSm4OpSampleInfo) &&
        r->source[0].file == uint32_t(kSm4OperandFiles[7])) {
        Hw10ResourceDecl *d = w->Find(r->source[0].registerIndex);
        if (d && d->infoVector == 0xFF && w->nextInfo < 0xFF)
            d->infoVector = uint8_t(w->nextInfo++);
    }
}

} // namespace

void hw10CollectResourceDecls(Hw10ShaderHead *head, const uint32_t *tokens)
{
    head->resourceDeclCount = 0;
    DeclWalk walk = {head, 0, 0};
    shaderWalkSm4Tokens(tokens, tokens[1], &walk, VisitResourceDecl, 0, nullptr, nullptr, nullptr, nullptr);
}

// The variant table and its first entry, keyed by 'key'. A table that
// reports itself full grows once and is asked again.
HRESULT hw10FirstVariant(CilShaderBody *body, uint32_t stage, const uint8_t *key, __CilShaderVariant **entry)
{
    __CilShader *shader = &body->shader;
    HRESULT status = cilCreateVariantTable(shader, stage);
    if (FAILED(status))
        return status;
    int32_t index = -1;
    uint32_t found = hashLookup(shader->variants, key, &index);
    if (found == kHashFull && hashGrow(shader->variants))
        found = hashLookup(shader->variants, key, &index);
    if (found != kHashAdded && found != kHashFound)
        return E_OUTOFMEMORY;
    *entry = static_cast<__CilShaderVariant *>(hashItem(shader->variants, index));
    std::memcpy((*entry)->key, key, shader->keyLength);
    return S_OK;
}

// After a successful compile: the constant banks (their result is the
// creation's), the register usage, the code placed and the register
// blocks built from its address; the shader's serial stamped.
HRESULT hw10FinishCompile(HardwareDevice10 *hw, Hw10ShaderHead *head, __CilShaderVariant *entry)
{
    CilShaderBody *body = head->body;
    HRESULT status = cilCreateShaderConstBanks(&body->context, hw->cil);
    const HRESULT usage = cilComputeShaderRegUsage(&body->shader);
    if (SUCCEEDED(status))
        status = usage;
    body->shader.context = &body->context;
    entry->context = &body->context;
    entry->code = entry->output.code;
    entry->codeSize = entry->output.codeSize;
    body->shader.currentVariant = -1;
    head->serial = body->shader.serial = ++hw->shaderSerial;
    entry->identity[0] = 0;
    entry->identity[1] = head->serial;
    const HRESULT upload = cilUploadShader(hw->cil, &body->context, nullptr);
    if (SUCCEEDED(status))
        status = upload;
    if (SUCCEEDED(upload)) {
        const HRESULT regs = cilBuildShaderRegs(&body->shader, hw->cil);
        if (SUCCEEDED(status))
            status = regs;
    }
    return status;
}

// Deletes a body: compiled, or only its table when it never was.
void hw10DeleteBody(HardwareDevice10 *hw, CilShaderBody *body)
{
    for (__CilStageBinding &stage : hw->stages)
        if (stage.shader == &body->shader)
            stage.shader = nullptr;
    if (body->context.options) {
        if (hw->defaultState.state)
            cilForgetShader(hw->defaultState.state, &body->shader);
        cilDeleteShader(&body->shader, hw->cil);
        return;
    }
    if (body->shader.variants)
        hashDestroy(body->shader.variants);
    body->shader.variants = nullptr;
}

namespace
{

// The constant-buffer elements a program reads: the slots it declares,
// those it indexes, and its fixed reads (slot, element) up to a bound.
struct ConstantReads {
    bool walked = false, overflow = false;
    uint32_t declared = 0, indexed = 0;
    uint32_t count = 0;
    uint16_t slot[256], element[256];
};

void NoteConstantRead(void *user, const Sm4DecodedInstr *instr)
{
    auto &r = *static_cast<ConstantReads *>(user);
    if (instr->opcode == kSm4OpDclConstantBuffer) {
        r.declared |= 1u << (instr->dest[0].firstIndex & 31);
        return;
    }
    for (uint32_t i = 0; i < kSm4MaxSources; i++) {
        const Sm4SourceOperand &s = instr->source[i];
        if (s.file != kSm4FileConstantBuffer)
            continue;
        const uint32_t slot = s.firstIndex & 31;
        if (s.flags & (kSm4SourceRelative | kSm4SourceFirstRelative | kSm4SourceLastRelative)) {
            r.indexed |= 1u << slot;
        } else if (r.count < 256) {
            r.slot[r.count] = uint16_t(slot);
            r.element[r.count++] = uint16_t(s.registerIndex);
        } else {
            r.overflow = true;
        }
    }
}

ConstantReads ReadsOf(const uint32_t *tokens, uint32_t dwords)
{
    ConstantReads r;
    r.walked = SUCCEEDED(
        shaderWalkSm4Tokens(tokens, dwords, &r, NoteConstantRead, 0, nullptr, nullptr, nullptr, nullptr));
    return r;
}

// Where a shifted geometry shader's compile put its driver constants: a
// constant-buffer slot (the start of it). The slot is the driver's when the
// code declares no buffer there, or reads that buffer only from the
// constant file (never indexed, every element in a placed window or the
// whole buffer placed): 1 + the slot shared in *shared then. False: the
// block would overlay the application's buffer.
bool BlockSlotIsFree(const ScContext *x, const ConstantReads &r, uint32_t *shared)
{
    *shared = 0;
    if (!r.walked || r.overflow || !x->constBanks || x->constBankCount < SC_CONST_BANKS_SM4)
        return false;
    const ScConstBank &block = x->constBanks[SC_CONST_BANKS_SM4 - 1];
    if (!(block.flags & 1))
        return true; // no block: nothing shares
    if ((block.flags & 4) || block.firstRegister != 0 || block.bankNumber >= 15)
        return false;
    const uint32_t k = block.bankNumber;
    const ScConstBank &bank = x->constBanks[k];
    if (!(r.declared >> k & 1) && !(bank.flags & 3))
        return true;
    if (r.indexed >> k & 1)
        return false;
    for (uint32_t i = 0; i < r.count; i++)
        if (r.slot[i] == k && !(bank.flags & 4) && scConstBankRange(&bank, r.element[i]) < 0)
            return false;
    *shared = 1 + k;
    return true;
}

HRESULT CreateShader(HardwareDevice10 *hw, Shader10 *object, uint32_t stage, uint32_t programType,
                     bool streamOutput)
{
    if (!object || !object->hardwareShader)
        return E_INVALIDARG;
    AllGpus widened(hw);
    const HRESULT check = hw10CheckTokens(object->tokens, programType);
    if (FAILED(check))
        return check;
    if (hw10ReplacementSwitch(hw)) {
        // A built-in shader may stand in for this one.
        ReplacementRecord record = {object->tokens, programType};
        ReplaceShaderByCrc(hw, &record);
        object->tokens = const_cast<uint32_t *>(record.tokens);
    }
    const uint32_t *tokens = object->tokens;
    const uint32_t dwords = tokens[1];

    auto *head = static_cast<Hw10ShaderHead *>(object->hardwareShader);
    const uint32_t stereo = head->stereo;
    Hw10StreamOutputBlock *block = head->streamOutput;
    object->reserved = crc32Compute(dwords * 4, tokens);
    __CilShaderVariant *entry = nullptr;
    // The stereo flag rides in the first reserved word; with it the compiler
    // shifts the clip-space position per eye, reading the five stereo words
    // that lead the stage's driver constants (a geometry shader's at the
    // start of a constant-buffer slot).
    auto compile = [&](uint32_t shift) {
        std::memset(static_cast<void *>(head), 0, hw10HeadBytes(stage) + kHw10BodyBytes);
        head->stereo = stereo;
        head->streamOutput = block;
        head->stage = stage;
        head->body = reinterpret_cast<CilShaderBody *>(reinterpret_cast<uint8_t *>(head) + hw10HeadBytes(stage));
        hw10CollectResourceDecls(head, tokens);
        HRESULT status = hw10FirstVariant(head->body, stage, StageKey(hw, stage), &entry);
        if (FAILED(status))
            return status;
        ScCompileArgs args = {};
        args.options = &hw->compiler;
        args.tokens = tokens;
        args.tokenCount = dwords;
        args.output = &entry->output;
        args.reserved0 = shift;
        args.fixupRequest = shift;
        if (stage == kCilStagePixel)
            return cilCompileShaderVariant(&head->body->shader, hw->cil, &args);
        return scCompile(&args, &head->body->context);
    };
    const uint32_t shift = hw->cil->options.VoVID_UzudovAredodiViruzo && stereo && !streamOutput ? 1 : 0;
    HRESULT status = compile(shift);
    head->eyeShift = shift;
    if (SUCCEEDED(status) && shift && stage == kCilStageGeometry) {
        // A block that would overlay the application's buffer: the shader
        // is made again without the shift (the vertex stage's shift stands).
        uint32_t shared = 0;
        if (BlockSlotIsFree(&head->body->context, ReadsOf(tokens, dwords), &shared)) {
            head->sharedBlockSlot = shared;
        } else {
            cilDeleteShader(&head->body->shader, hw->cil);
            status = compile(0);
        }
    }
    if (SUCCEEDED(status))
        status = hw10FinishCompile(hw, head, entry);
    head->body->shader.stage = stage; // the type word, also after a failed compile
    return status;
}

Shader10 *ShaderArg(const Hw10Args *args)
{
    return reinterpret_cast<Shader10 *>(args->word[0]);
}

} // namespace

HRESULT CalcPrivateShaderSizeMethod(HardwareDevice10 *, const Hw10Args *args)
{
    const auto *tokens = reinterpret_cast<const uint32_t *>(args->word[0]);
    if (!tokens)
        return 0;
    switch (tokens[0] >> 16) {
    case kProgramPixel:
        return HRESULT(kHw10PixelHeadBytes + kHw10BodyBytes);
    case kProgramVertex:
        return HRESULT(kHw10VertexHeadBytes + kHw10BodyBytes);
    case kProgramGeometry:
        return HRESULT(kHw10GeometryHeadBytes + kHw10BodyBytes);
    default:
        return 0;
    }
}

HRESULT CreateVertexShaderMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return CreateShader(hw, ShaderArg(args), kCilStageVertex, kProgramVertex, false);
}

HRESULT CreateGeometryShaderMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Shader10 *object = ShaderArg(args);
    return CreateShader(hw, object, kCilStageGeometry, kProgramGeometry, object && object->streamEntryCount);
}

HRESULT CreatePixelShaderMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return CreateShader(hw, ShaderArg(args), kCilStagePixel, kProgramPixel, false);
}

HRESULT CalcPrivateGeometryShaderWithStreamOutputMethod(HardwareDevice10 *, const Hw10Args *args)
{
    const auto *create = reinterpret_cast<const Hw10StreamOutputCreate *>(args->word[0]);
    uint32_t bytes = kHw10GeometryHeadBytes + kHw10BodyBytes;
    if (create && create->entryCount)
        bytes += kHw10StreamOutputEntriesAt +
                 uint32_t(sizeof(CilStreamOutputEntry)) * std::min(create->entryCount, kCilStreamOutputEntries);
    if (!create || !create->tokens)
        bytes -= kHw10BodyBytes;
    return HRESULT(bytes);
}

uint32_t hw10StreamOutputValue(const Hw10StreamOutputDecl *entries, uint32_t count, uint32_t stride)
{
    bool single = true;
    for (uint32_t i = 0; i < count; i++)
        single = single && entries[i].outputSlot == 0;
    if (single)
        return (stride & 0xFFFFF) << 5 | 1u << 25;
    uint32_t value = 1u << 29;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t slot = entries[i].outputSlot;
        if (slot > 3)
            continue;
        value |= 1u << (25 + slot);
        uint32_t bytes = 0;
        switch (entries[i].registerMask & 0xF) {
        case 0x1:
        case 0x2:
        case 0x4:
        case 0x8:
            bytes = 4;
            break;
        case 0x3:
        case 0x6:
        case 0xC:
            bytes = 8;
            break;
        case 0x7:
        case 0xE:
            bytes = 12;
            break;
        case 0xF:
            bytes = 16;
            break;
        default:
            break; // masks with gaps add nothing
        }
        value |= bytes << (5 + 5 * slot);
    }
    return value;
}

HRESULT CreateGeometryShaderWithStreamOutputMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Shader10 *object = ShaderArg(args);
    if (!object || !object->hardwareShader)
        return E_INVALIDARG;
    auto *head = static_cast<Hw10ShaderHead *>(object->hardwareShader);
    const bool code = object->tokens != nullptr;
    Hw10StreamOutputBlock *block = nullptr;
    if (object->streamEntryCount) {
        if (!object->streamEntries || object->streamEntryCount > kCilStreamOutputEntries)
            return E_INVALIDARG;
        auto *base = reinterpret_cast<uint8_t *>(head) + kHw10GeometryHeadBytes + (code ? kHw10BodyBytes : 0);
        block = reinterpret_cast<Hw10StreamOutputBlock *>(base);
    }
    head->streamOutput = block;
    HRESULT status = S_OK;
    if (code) {
        status = hw10Call(hw, kHw10CreateGeometryShader, args);
    } else {
        const uint32_t stereo = head->stereo;
        std::memset(static_cast<void *>(head), 0, kHw10GeometryHeadBytes);
        head->stereo = stereo;
        head->stage = kCilStageGeometry;
        head->streamOutput = block;
        head->serial = ++hw->shaderSerial;
    }
    if (block) {
        const auto *entries = static_cast<const Hw10StreamOutputDecl *>(object->streamEntries);
        const uint32_t stride =
            object->streamStrides && object->streamStrideCount ? object->streamStrides[0] : 0;
        uint32_t single = 1;
        for (uint32_t i = 0; i < object->streamEntryCount; i++)
            single &= entries[i].outputSlot == 0 ? 1u : 0u;
        // The linkage routes by stream, vertex output register and mask;
        // the buffer each entry writes is in the register value.
        auto *routed = reinterpret_cast<CilStreamOutputEntry *>(reinterpret_cast<uint8_t *>(block) +
                                                                kHw10StreamOutputEntriesAt);
        for (uint32_t i = 0; i < object->streamEntryCount; i++)
            routed[i] = {entries[i].stream, int32_t(entries[i].registerIndex), entries[i].registerMask & 0xF, 0};
        *block = {};
        block->entries = routed;
        block->serial = head->serial;
        block->entryCount = object->streamEntryCount;
        block->firstStride = stride;
        block->singleBuffer = single;
        block->writeDwords = 3;
        block->writeHeader = 0x25000000u | 11u << 10 | 0u << 2 | 1u; // 11.00, masked
        block->writeValue = hw10StreamOutputValue(entries, object->streamEntryCount, stride);
        block->writeMask = kHw10StreamOutputMask;
    }
    return code ? status : S_OK;
}

HRESULT DestroyShaderMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    Shader10 *object = ShaderArg(args);
    if (!object || !object->hardwareShader)
        return S_OK;
    AllGpus widened(hw);
    auto *head = static_cast<Hw10ShaderHead *>(object->hardwareShader);
    if (head->alternative) {
        if (head->alternative->body)
            hw10DeleteBody(hw, head->alternative->body);
        osFreeMem(head->alternative);
        head->alternative = nullptr;
    }
    if (head->literalBuffer.handle)
        cilDestroyAllocation(&head->literalBuffer, hw->cil);
    if (head->body)
        hw10DeleteBody(hw, head->body);
    head->body = nullptr;
    return S_OK;
}
