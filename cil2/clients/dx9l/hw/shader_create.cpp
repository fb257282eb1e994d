// Vertex and pixel shader creation and deletion. Creation checks the
// application's tokens with the walker before anything is allocated, copies
// them where later variants need them, fingerprints and hashes them,
// compiles the first variant for the device's current stage key, places its
// code and builds its register blocks. A failed compile still hands the
// object to the runtime, which deletes it; deletion accepts any state
// creation left.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/shader_objects.h"
#include "hw/token_walker.h"
#include "state/emit_support.h"
#include "state/pending_services.h"
#include "util/crc32.h"
#include "compiler/entry/compiler.h"
#include "util/hash_table.h"

namespace
{

// Tails of four vertex programs (13 and 16 dwords, in stream order).
constexpr uint32_t kTailV1[] = {0x03000009, 0x80080000, 0x90E40000, 0xA0E40006, 0x03000009, 0xE0080001, 0x90E40000,
                                0xA0E40003, 0x03000002, 0xE0030000, 0x80FF0000, 0xA1E40007, 0x0000FFFF};
constexpr uint32_t kTailV2[] = {0x03000009, 0x80080001, 0x80E40000, 0xA0E400C6, 0x03000009, 0xE0080001, 0x80E40000,
                                0xA0E400C3, 0x03000002, 0xE0030000, 0x80FF0001, 0xA1E400C7, 0x0000FFFF};
constexpr uint32_t kTailV3[] = {0x03000009, 0xE0080002, 0x90E40000, 0xA0E40003, 0x03000009, 0x80080000,
                                0x90E40000, 0xA0E40006, 0x03000002, 0xE0030001, 0x80FF0000, 0xA1E40007,
                                0x02000001, 0xE0030000, 0x90E40001, 0x0000FFFF};
constexpr uint32_t kTailV4[] = {0x03000009, 0xE0080002, 0x80E40000, 0xA0E400C3, 0x03000009, 0x80080000,
                                0x80E40000, 0xA0E400C6, 0x03000002, 0xE0030001, 0x80FF0000, 0xA1E400C7,
                                0x02000001, 0xE0030000, 0x90E40001, 0x0000FFFF};
static_assert(sizeof kTailV1 == 52 && sizeof kTailV2 == 52 && sizeof kTailV3 == 64 && sizeof kTailV4 == 64);

// Two whole pixel programs (116 and 144 bytes); dwords 4 and 6 are compared
// without their sign.
constexpr uint32_t kProgramP1[] = {
    0xFFFF0300, 0x05000051, 0xA00F0000, 0x3F800000, 0x00000000, 0xBF000000, 0x00000000, 0x0200001F,
    0x80000005, 0x90030000, 0x04000058, 0x80030000, 0x90E40000, 0xA0000000, 0xA0550000, 0x03000002,
    0x80080000, 0x81550000, 0x80000000, 0x03000002, 0x800F0000, 0x80FF0000, 0xA0AA0000, 0x01000041,
    0x800F0000, 0x02000001, 0x800F0800, 0xA0550000, 0x0000FFFF};
constexpr uint32_t kProgramP2[] = {
    0xFFFF0300, 0x05000051, 0xA00F0000, 0x3F800000, 0x00000000, 0xBF000000, 0x00000000, 0x0200001F, 0x80000005,
    0x90030000, 0x0200001F, 0x80010005, 0x90030001, 0x0200001F, 0x90000000, 0xA00F0800, 0x04000058, 0x80030000,
    0x90E40001, 0xA0000000, 0xA0550000, 0x03000002, 0x80080000, 0x81550000, 0x80000000, 0x03000002, 0x800F0000,
    0x80FF0000, 0xA0AA0000, 0x01000041, 0x800F0000, 0x03000042, 0x800F0800, 0x90E40000, 0xA0E40800, 0x0000FFFF};
static_assert(sizeof kProgramP1 == 116 && sizeof kProgramP2 == 144);

constexpr uint32_t kVersionVs30 = 0xFFFE0300;
constexpr uint32_t kVersionPs20 = 0xFFFF0200;
constexpr uint32_t kSpecialShaderWord = 2;
constexpr uint32_t kPixelFeatureBit = 0x4;
constexpr uint32_t kLongPixelProgramBytes = 8416;
constexpr uint32_t kProfileLongPixelProgram = 69;
constexpr uint32_t kShaderUsageTexCoord = 5;
constexpr uint32_t kShaderUsageColor = 10;

template <size_t N> bool EndsWith(const uint32_t *tokens, uint32_t dwords, const uint32_t (&tail)[N])
{
    return dwords > N && std::memcmp(tokens + dwords - N, tail, sizeof tail) == 0;
}

uint32_t VertexFingerprints(const uint32_t *tokens, uint32_t dwords)
{
    if (tokens[0] != kVersionVs30)
        return 0;
    if (EndsWith(tokens, dwords, kTailV1))
        return kFingerprintV1;
    if (EndsWith(tokens, dwords, kTailV2))
        return kFingerprintV2;
    if (EndsWith(tokens, dwords, kTailV3))
        return kFingerprintV3;
    if (EndsWith(tokens, dwords, kTailV4))
        return kFingerprintV4;
    return 0;
}

template <size_t N> bool SameProgram(const uint32_t *tokens, uint32_t dwords, const uint32_t (&program)[N])
{
    if (dwords != N)
        return false;
    for (uint32_t i = 0; i < N; i++) {
        const uint32_t mask = i == 4 || i == 6 ? 0x7FFFFFFFu : 0xFFFFFFFFu;
        if ((tokens[i] & mask) != program[i])
            return false;
    }
    return true;
}

uint32_t PixelFingerprints(const uint32_t *tokens, uint32_t dwords)
{
    if (SameProgram(tokens, dwords, kProgramP1))
        return kFingerprintP1;
    if (SameProgram(tokens, dwords, kProgramP2))
        return kFingerprintP2;
    return 0;
}

// The compiled outputs a shader's output-usage word reports: per coordinate
// output 0-7 the components written (4 bits each), and the colour outputs.
struct OutputSummary {
    uint32_t coordinates;
    uint32_t colorMask;
};

OutputSummary SummariseOutputs(ScContext *x, ScShaderOutput *output)
{
    OutputSummary summary = {};
    const ScOutputDeclBlock *block = scOutputOutputBlock(output, scShaderKind(x));
    for (const ScOutputDeclBlock *b : {block, static_cast<const ScOutputDeclBlock *>(&x->outputs)}) {
        for (uint32_t s = 0; b && s < SC_OUTPUT_SLOTS; s++) {
            const ScIoSlot *slot = b->slots[s];
            if (!slot)
                continue;
            for (uint32_t c = 0; c < 4; c++) {
                const ScIoComponent &k = slot->c[c];
                if (!(k.flags & SC_IOC_PRESENT))
                    continue;
                const uint32_t index = k.flags >> 10 & 0x3F;
                if (k.usage == kShaderUsageTexCoord && index < 8) {
                    const uint32_t field = summary.coordinates >> 4 * index & 0xF;
                    if (c + 1 > field)
                        summary.coordinates = (summary.coordinates & ~(0xFu << 4 * index)) | (c + 1) << 4 * index;
                } else if (k.usage == kShaderUsageColor && index < 8) {
                    summary.colorMask |= 1u << index;
                }
            }
        }
        if (summary.coordinates || summary.colorMask)
            break;
    }
    return summary;
}

uint32_t PopCount(uint32_t v)
{
    return uint32_t(__builtin_popcount(v));
}

// The immediate constants of a stream: the last def of each constant
// register holds.
struct DefCollector {
    uint32_t count;
    uint16_t slot[256]; // 1 + the constant's entry, 0 for none
    HwImmediateConstant defs[256];
};

constexpr uint32_t kRegisterTypeConst = 2;

HRESULT CollectDefs(void *user, const ShaderInstruction *ins)
{
    auto *c = static_cast<DefCollector *>(user);
    if (ins->opcode != kShaderOpDef || !ins->hasDest || ins->dest.type != kRegisterTypeConst ||
        ins->dest.number >= 256)
        return S_OK;
    const uint32_t reg = ins->dest.number;
    if (!c->slot[reg])
        c->slot[reg] = uint16_t(++c->count);
    HwImmediateConstant &d = c->defs[c->slot[reg] - 1];
    d.reg = reg;
    d.componentMask = 0xF;
    std::memcpy(d.values, ins->values, sizeof d.values);
    return S_OK;
}

// Places the immediate constants at 'table' and records them in the
// program: its first own-constant set, the pages and what is to be copied.
void TakeDefs(HwShaderProgram *p, const DefCollector &c, HwImmediateConstant *table)
{
    std::memcpy(table, c.defs, c.count * sizeof *table);
    p->immediates = table;
    p->immediateCount = c.count;
    for (uint32_t i = 0; i < c.count; i++) {
        const uint32_t reg = table[i].reg;
        p->ownConstants[0][reg / 32] |= 1u << (reg % 32);
        p->immediateToCopy[reg / 32] |= 1u << (reg % 32);
        p->ownSummary = uint16_t(p->ownSummary | 1u << (reg / 16));
    }
}

// The first variant of a compiled shader: its key copied, its code placed,
// its register blocks built. A compile inside a draw (a sampler variant)
// places its code through the draw's open command span: a write of its own
// would land behind the span's cursor, or renew the buffer under it.
HRESULT FinishCompile(HardwareDevice *hw, CilShaderBody *body, __CilShaderVariant *entry)
{
    HRESULT status = cilComputeShaderRegUsage(&body->shader);
    if (FAILED(status))
        return status;
    body->shader.context = &body->context; // the base compilation
    entry->context = &body->context;
    entry->code = entry->output.code;
    entry->codeSize = entry->output.codeSize;
    status = cilUploadShader(hw->cil, &body->context, hw->cmdCursor ? &hw->cmdCursor : nullptr);
    if (SUCCEEDED(status))
        status = cilBuildShaderRegs(&body->shader, hw->cil);
    return status;
}

// The program record takes the compiled instance: its first variant and
// its instance register block (the pixel block follows the interpolation
// mask).
void TakeCompiledShader(HwShaderProgram &p, CilShaderBody *body, __CilShaderVariant *entry)
{
    __CilShader *shader = &body->shader;
    p.shader = shader;
    p.variant = p.baseVariant = entry;
    p.variantChanged = 1;
    const bool pixel = shader->stage == kCilStagePixel;
    const uint32_t dwords = pixel ? kPixelBlockDwords
                            : shader->stage == kCilStageVertex ? kVertexBlockDwords
                                                               : kGeometryBlockDwords;
    std::memcpy(p.registerBlock, shader->instanceBlock + (pixel ? 1 : 0), dwords * 4);
    const ScContext *x = &body->context;
    if (shader->stage == kCilStageVertex) {
        // The inputs the code reads, per component with its usage; a
        // component after one of the same usage continues its element.
        p.inputMask = 0;
        std::memset(p.inputComponents, 0, sizeof p.inputComponents);
        for (uint32_t slot = 0; slot < 32 && slot < SC_INPUT_SLOTS; slot++) {
            const ScIoSlot *io = x->inputs.slots[slot];
            for (uint32_t c = 0; io && c < 4; c++) {
                const ScIoComponent &k = io->c[c];
                if (!(k.flags & SC_IOC_PRESENT))
                    continue;
                HwInputComponent &in = p.inputComponents[slot][c];
                in.used = 1;
                in.usage = uint8_t(k.usage);
                in.usageIndex = uint8_t(k.flags >> SC_IOC_USAGE_INDEX_SHIFT & 0x3F);
                const HwInputComponent *before = c ? &p.inputComponents[slot][c - 1] : nullptr;
                in.continued = before && before->used && before->usage == in.usage &&
                               before->usageIndex == in.usageIndex;
                p.inputMask |= 1u << slot;
            }
        }
        p.outputMask = 0;
        for (uint32_t slot = 0; slot < SC_OUTPUT_SLOTS; slot++)
            if (x->outputs.slots[slot])
                p.outputMask |= 1u << slot;
    }
    // The float constants the code reads from the application (usage words
    // 8-15), the pages of every constant it reads, and the registers it
    // holds itself: literals no def names (the compiler's own), and those
    // that carry its integer and boolean constants. Its literals come with
    // the program's pages (full rebind); the application's float values
    // never go over any of them.
    std::memcpy(p.usedConstants, shader->usage + 8, sizeof p.usedConstants);
    std::memset(p.ownConstants[1], 0, sizeof p.ownConstants[1]);
    std::memset(p.ownConstants[2], 0, sizeof p.ownConstants[2]);
    p.usedPages = 0;
    // Only the table's ordinary groups are asked: it holds no more.
    const uint32_t registers = std::min((x->constantsUsed + 15u) / 16u * 16u, 256u);
    for (uint32_t reg = 0; reg < registers; reg++) {
        if (!cilRegUseMask(reg, x))
            continue;
        const uint32_t word = reg / 32, bit = 1u << (reg % 32);
        p.usedPages = uint16_t(p.usedPages | 1u << (reg / 16));
        if ((shader->usage[word] & bit) && !(p.ownConstants[0][word] & bit)) {
            p.ownConstants[1][word] |= bit;
            p.ownSummary = uint16_t(p.ownSummary | 1u << (reg / 16));
        }
    }
    // Booleans and integers: those mapped to a register of the program's
    // pages (usage words 20 and 34), and those read from the kind's own
    // group (19 and 33). Model-4 programs have neither.
    const LONG *maps[2] = {x->boolConstMap, x->intConstMap};
    uint16_t *usages[2] = {&p.boolUsage, &p.intUsage};
    const bool model4 = (x->version >> 8 & 0xFF) >= 4;
    for (uint32_t k = 0; k < 2; k++) {
        *usages[k] = 0;
        for (int16_t &slot : p.constantSlots[k])
            slot = -1;
        if (model4)
            continue;
        const uint32_t w = 18 + 14 * k;
        const uint32_t mapped = shader->usage[w + 2] & 0xFFFF;
        *usages[k] = uint16_t(mapped | (shader->usage[w + 1] & 0xFFFF));
        for (uint32_t i = 0; i < 16; i++) {
            const LONG reg = maps[k][i];
            if (!(mapped >> i & 1) || reg < 0 || reg >= LONG(registers))
                continue;
            p.constantSlots[k][i] = int16_t(reg);
            p.ownConstants[2][reg / 32] |= 1u << (reg % 32);
            p.ownSummary = uint16_t(p.ownSummary | 1u << (reg / 16));
        }
    }
    // A stereo vertex program reads the eye constants from registers of its
    // pages the compiler chose (its internal constants 0 and 1); the upload
    // fills them from vertex constants 256 and 257. In the stage's fixed
    // area instead (no free register), they need nothing here.
    uint32_t *stereo[2] = {&p.stereoConstant, &p.stereoSignConstant};
    for (uint32_t i = 0; i < 2; i++) {
        const LONG reg = x->icbConstMap[i];
        *stereo[i] = 0;
        if (model4 || shader->stage != kCilStageVertex || reg < 0 || reg >= LONG(kFloatConstants))
            continue;
        *stereo[i] = uint32_t(reg) + 1;
        p.ownConstants[2][reg / 32] |= 1u << (reg % 32);
        p.ownSummary = uint16_t(p.ownSummary | 1u << (reg / 16));
        p.usedPages = uint16_t(p.usedPages | 1u << (reg / 16));
    }
}

// Fills the program record the setters read from what the compile made.
void FillProgramRecord(HwShaderProgram &p, CilShaderBody *body, uint32_t serial, __CilShaderVariant *entry)
{
    body->shader.serial = serial;
    body->shader.currentVariant = -1; // bound to no stage yet
    entry->identity[0] = 0;
    entry->identity[1] = serial;
    p.id = serial;
    p.hasCode = 1;
    p.codeBytes = entry->codeSize;
    TakeCompiledShader(p, body, entry);
}

void FillProgram(HwShaderObject *object, uint32_t serial, __CilShaderVariant *entry)
{
    FillProgramRecord(object->program, object->body, serial, entry);
    object->compiled = 1;
}

// The stage's variant table and its first entry, keyed by the device's
// current stage key.
HRESULT CreateFirstVariant(CilShaderBody *body, uint32_t stage, const void *key, uint32_t keyBytes,
                           __CilShaderVariant **entry)
{
    __CilShader *shader = &body->shader;
    HRESULT status = cilCreateVariantTable(shader, stage);
    int32_t index = -1;
    if (SUCCEEDED(status) && hashLookup(shader->variants, key, &index) != kHashAdded)
        status = E_OUTOFMEMORY;
    if (FAILED(status))
        return status;
    *entry = static_cast<__CilShaderVariant *>(hashItem(shader->variants, index));
    std::memcpy((*entry)->key, key, keyBytes);
    return S_OK;
}

void DeleteBody(HardwareDevice *hw, CilShaderBody *body)
{
    if (body->context.options) {
        cilForgetShader(&hw->linkageState, &body->shader);
        cilDeleteShader(&body->shader, hw->cil);
        return;
    }
    // Never compiled: only the table is left.
    if (body->shader.variants)
        hashDestroy(body->shader.variants);
    body->shader.variants = nullptr;
}

void FreeShader(HardwareDevice *hw, HwShaderObject *object)
{
    if (object->samplerVariants) {
        __CilHashTable *table = object->samplerVariants;
        for (int32_t i = 0; table->nodes && i < int32_t(table->capacity); i++)
            if (table->nodes[i].next >= 0)
                DeleteBody(hw, &static_cast<HwSamplerVariant *>(hashItem(table, i))->body);
        hashDestroy(table);
    } else if (object->body) {
        DeleteBody(hw, object->body);
    }
    if (object->live.owner)
        drvUnlistLive(&object->live);
    hwFreeShaderMemory(object, object->userMemory);
}

void InitObject(HardwareDevice *hw, HwShaderObject *object, uint32_t user, const uint32_t *tokens, uint32_t bytes)
{
    object->owner = hw;
    object->userMemory = user;
    object->tokenBytes = bytes;
    object->program.version = tokens[0];
    object->program.kind = tokens[0] >> 16;
}

void Publish(HwShaderObject *object, uint32_t kind, HANDLE *handle)
{
    object->kindWord = kind;
    drvListLive(&object->live, object, kind == kCilStageVertex ? kLiveVertexShader : kLivePixelShader);
    *handle = &object->program;
}

ScCompileArgs CompileArgs(HardwareDevice *hw, HwShaderObject *object, const uint32_t *tokens, uint32_t dwords,
                          __CilShaderVariant *entry)
{
    ScCompileArgs args = {};
    args.options = &hw->compiler;
    args.tokens = tokens;
    args.tokenCount = dwords;
    args.output = &entry->output;
    args.inputUsageOut = object->inputUsage;
    args.outputUsageOut = object->outputUsageWords;
    return args;
}

// Clears the current shader of a stage when it is this one.
void Unbind(HardwareDevice *hw, HwShaderObject *object, bool vertex)
{
    if (hw->shadow) {
        HwShaderProgram *&current = vertex ? hw->shadow->vertexShader : hw->shadow->pixelShader;
        if (current == &object->program)
            current = nullptr;
    }
    HwStageRecord &stage = vertex ? hw->vertexStage : hw->pixelStage;
    if (stage.program == &object->program)
        stage.program = nullptr;
    if (stage.shader == &object->body->shader)
        stage.shader = nullptr;
}

// Deletion: pending work is submitted first, since it may still read the
// shader's code.
void DeleteShader(HardwareDevice *hw, HANDLE handle, bool vertex)
{
    auto *object = hwLiveObject<HwShaderObject>(hw, handle, vertex ? kLiveVertexShader : kLivePixelShader);
    if (!object)
        return;
    if (hw->cil->cm)
        cmFlushAll(hw->cil->cm);
    Unbind(hw, object, vertex);
    FreeShader(hw, object);
}

// ---- Chip 14: sampler variants of pixel shaders ----------------------------------------

// The samplers whose texture loads with LOD become plain loads.
struct TexldlRewrite {
    uint32_t samplers;
};

// Copies one instruction; a texture load with LOD from one of the samplers
// becomes a plain texture load (a plain one stays as it is).
uint32_t ConvertTexldlToken(void *context, const uint32_t *first, uint32_t dwords, uint32_t *out,
                            uint32_t room, const ShaderInstruction *ins)
{
    if (dwords > room)
        return dwords; // more than the room: the walk fails
    std::memcpy(out, first, dwords * 4);
    const auto *rewrite = static_cast<const TexldlRewrite *>(context);
    if (ins->opcode == kShaderOpTexldl && ins->sourceCount >= 2 && ins->sources[1].number < 16 &&
        (rewrite->samplers >> ins->sources[1].number & 1))
        out[0] = (first[0] & ~0xFFFFu) | kShaderOpTexld;
    return dwords;
}

// Compiles the variant of the key into its (zeroed) table entry: the token
// copy with its loads rewritten, its own variant table with the pixel key,
// the code placed and its registers built.
HRESULT CompileSamplerVariant(HardwareDevice *hw, HwShaderObject *object, CilShaderBody *body,
                              const uint32_t key[2])
{
    const uint32_t room = object->tokenBytes / 4;
    uint32_t user = 0;
    auto *copy = static_cast<uint32_t *>(hwAllocShaderMemory(hw, object->tokenBytes, &user));
    if (!copy)
        return E_OUTOFMEMORY;
    TexldlRewrite rewrite = {key[0] | key[1]};
    uint32_t dwords = room;
    HRESULT status = shaderWalkTokens(object->tokens, object->tokenBytes, nullptr, nullptr, true, copy,
                                      &dwords, ConvertTexldlToken, &rewrite);
    __CilShaderVariant *entry = nullptr;
    if (SUCCEEDED(status))
        status = CreateFirstVariant(body, kCilStagePixel, &hw->st.pixelKey, sizeof hw->st.pixelKey, &entry);
    if (SUCCEEDED(status)) {
        ScCompileArgs args = CompileArgs(hw, object, copy, dwords, entry);
        status = cilCompileShaderVariant(&body->shader, hw->cil, &args);
    }
    if (SUCCEEDED(status))
        status = FinishCompile(hw, body, entry);
    if (SUCCEEDED(status)) {
        body->shader.serial = ++hw->pixelShaderCounter;
        body->shader.currentVariant = -1;
        entry->identity[0] = 0;
        entry->identity[1] = body->shader.serial;
    }
    hwFreeShaderMemory(copy, user);
    return status;
}

} // namespace

HRESULT SelectPixelBoolVariant(HardwareDevice *hw)
{
    HwShaderProgram *program = hw->shadow ? hw->shadow->pixelShader : nullptr;
    if (!Chip14(hw) || !program || !program->boolVariants)
        return S_OK;
    HwStateTracking &st = hw->st;
    if (!(st.pixelChange[0] & kPixelChangeShader) && !hw->pixelStage.descriptorRefresh)
        return S_OK;
    auto *object = reinterpret_cast<HwShaderObject *>(program);
    __CilHashTable *table = object->samplerVariants;
    const uint32_t key[2] = {st.emit.depthCompareMask & object->textureSamplerMask,
                             st.emit.singleLevelMask & ~st.emit.anisotropicMask & object->levelSamplerMask};
    static_assert(sizeof key == kSamplerVariantKeyBytes);
    int32_t index = -1;
    const uint32_t found = hashLookup(table, key, &index);
    // A full table keeps the variant in use.
    if (found != kHashAdded && found != kHashFound)
        return S_OK;
    CilShaderBody *body = &static_cast<HwSamplerVariant *>(hashItem(table, index))->body;
    if (found == kHashAdded) {
        const HRESULT status = CompileSamplerVariant(hw, object, body, key);
        if (FAILED(status)) {
            // The entry goes, so the next draw compiles again instead of
            // finding an empty variant.
            DeleteBody(hw, body);
            hashRemove(table, index);
            return status;
        }
    }
    if (body == object->body && found == kHashFound)
        return S_OK;
    if (hw->pixelStage.shader == &object->body->shader)
        hw->pixelStage.shader = &body->shader;
    object->body = body;
    TakeCompiledShader(object->program, body,
                       static_cast<__CilShaderVariant *>(hashItem(body->shader.variants, 0)));
    st.pixelChange[0] |= kPixelChangeShader;
    if (program->scratchSize > st.scratch.largest) {
        st.scratch.largest = program->scratchSize;
        st.drawFlags.scratchGrew = 1;
    }
    st.vertexChange |= kVertexChangePixelShader;
    st.vertexKey.pixelProgramId = body->shader.serial;
    return S_OK;
}

// ---- The geometry stage's built-in program ---------------------------------------------

namespace
{

// A model-4 geometry shader of triangles into a strip of at most three
// vertices that does nothing itself: its variants carry the work.
constexpr uint32_t kGeometryPassThroughTokens[] = {
    0x00020040, 7, // geometry shader 4.0, seven tokens
    0x0100185D,    // input primitive: triangle
    0x0100285C,    // output topology: triangle strip
    0x0200005E, 3, // at most three output vertices
    0x0100003E,    // return
};
static_assert(sizeof kGeometryPassThroughTokens / 4 == 7);

struct HwGeometryProgram {
    HwShaderProgram program; // first: the device keeps the program's address
    CilShaderBody body;
    // The compile adjusts its options for the model: the device's stay as
    // they are, and the compiled context keeps pointing at these.
    ScOptions options;
};

} // namespace

HRESULT CreateGeometryPassThrough(HardwareDevice *hw)
{
    HwGeometryProgram *record = nullptr;
    if (osAllocMem(sizeof *record, osTag("DQx1"), reinterpret_cast<void **>(&record)) != kOsOk)
        return E_OUTOFMEMORY;
    hw->geometryPassThrough = &record->program;
    HwShaderProgram &p = record->program;
    p.kind = kCilStageGeometry;
    p.version = kGeometryPassThroughTokens[0];
    __CilShaderVariant *entry = nullptr;
    HRESULT status = CreateFirstVariant(&record->body, kCilStageGeometry, &hw->st.geometryKey,
                                        sizeof hw->st.geometryKey, &entry);
    if (FAILED(status))
        return status;
    ScCompileArgs args = {};
    record->options = hw->compiler;
    args.options = &record->options;
    args.tokens = kGeometryPassThroughTokens;
    args.tokenCount = sizeof kGeometryPassThroughTokens / 4;
    args.output = &entry->output;
    status = scCompile(&args, &record->body.context);
    if (SUCCEEDED(status))
        status = FinishCompile(hw, &record->body, entry);
    if (SUCCEEDED(status))
        status = cilCreateShaderConstBanks(&record->body.context, hw->cil);
    if (FAILED(status))
        return status;
    FillProgramRecord(p, &record->body, 1, entry); // the device's only geometry program
    return S_OK;
}

void DestroyGeometryPassThrough(HardwareDevice *hw)
{
    auto *record = reinterpret_cast<HwGeometryProgram *>(hw->geometryPassThrough);
    if (!record)
        return;
    DeleteBody(hw, &record->body);
    osFreeMem(record);
    hw->geometryPassThrough = nullptr;
}

namespace
{

constexpr uint32_t kRegisterTypeSampler = 10;

// Model-1 texture instructions that sample: the sampler is the register
// they write (tex/texld, texbem, texbeml, texreg2ar, texreg2gb, texm3x2tex,
// texm3x3tex, texm3x3spec, texm3x3vspec, texreg2rgb, texdp3tex).
bool SamplesThroughDest(uint32_t opcode)
{
    switch (opcode) {
    case 66: case 67: case 68: case 69: case 70: case 72: case 74: case 76: case 77: case 82: case 83:
        return true;
    default:
        return false;
    }
}

constexpr uint32_t kShaderOpTexldd = 93;

} // namespace

HRESULT CollectSamplerMasks(void *user, const ShaderInstruction *ins)
{
    auto *masks = static_cast<HwSamplerMasks *>(user);
    if (ins->opcode == kShaderOpDcl && ins->hasDest && ins->dest.type == kRegisterTypeSampler) {
        if (ins->dest.number >= kPixelSamplers)
            return E_INVALIDARG;
        masks->declared |= 1u << ins->dest.number;
        masks->types[ins->dest.number] = uint8_t(ins->usageToken >> 27 & 0xF);
        return S_OK;
    }
    if (masks->version < kVersionPs20) {
        if (!SamplesThroughDest(ins->opcode) || !ins->hasDest)
            return S_OK;
        if (ins->dest.number >= kPixelSamplers)
            return E_INVALIDARG;
        masks->used |= 1u << ins->dest.number;
        return S_OK;
    }
    if (ins->opcode != kShaderOpTexld && ins->opcode != kShaderOpTexldl && ins->opcode != kShaderOpTexldd)
        return S_OK;
    if (ins->sourceCount < 2)
        return S_OK;
    const uint32_t sampler = ins->sources[1].number;
    if (sampler >= kPixelSamplers)
        return E_INVALIDARG;
    masks->used |= 1u << sampler;
    if (ins->opcode == kShaderOpTexldd)
        return S_OK;
    masks->texture |= 1u << sampler;
    if (ins->opcode == kShaderOpTexldl)
        masks->level |= 1u << sampler;
    return S_OK;
}

HRESULT HwCreateVertexShader_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    auto *arg = reinterpret_cast<D3DDDIARG_CREATEVERTEXSHADERFUNC *>(a);
    const auto *tokens = reinterpret_cast<const uint32_t *>(b);
    if (!arg || !tokens)
        return E_INVALIDARG;
    const uint32_t bytes = arg->Size;
    if (FAILED(shaderCheckTokens(tokens, bytes)) || tokens[0] >> 16 != kCilStageVertex)
        return E_INVALIDARG;
    const uint32_t marker = uint32_t(reinterpret_cast<uintptr_t>(arg->ShaderHandle));
    DefCollector defs = {};
    if (FAILED(
            shaderWalkTokens(tokens, bytes, &defs, CollectDefs, false, nullptr, nullptr, nullptr, nullptr)))
        return E_INVALIDARG;

    uint32_t user = 0;
    const uint64_t total = uint64_t(sizeof(HwShaderObject)) + sizeof(CilShaderBody) + bytes +
                           uint64_t(defs.count) * sizeof(HwImmediateConstant);
    auto *object = total > 0xFFFFFFFFu ? nullptr
                                       : static_cast<HwShaderObject *>(hwAllocShaderMemory(hw, uint32_t(total), &user));
    if (!object)
        return E_OUTOFMEMORY;
    std::memset(static_cast<void *>(object), 0, size_t(total));
    InitObject(hw, object, user, tokens, bytes);
    object->body = reinterpret_cast<CilShaderBody *>(object + 1);
    object->tokens = reinterpret_cast<uint32_t *>(object->body + 1);
    object->fingerprints = VertexFingerprints(tokens, bytes / 4);
    std::memcpy(object->tokens, tokens, bytes);
    TakeDefs(&object->program, defs, reinterpret_cast<HwImmediateConstant *>(object->tokens + bytes / 4));
    object->tokenCrc = crc32Compute(bytes, object->tokens);
    object->program.tokenHash = object->tokenCrc;

    __CilShaderVariant *entry = nullptr;
    HRESULT status =
        CreateFirstVariant(object->body, kCilStageVertex, &hw->st.vertexKey, sizeof hw->st.vertexKey, &entry);
    if (FAILED(status)) {
        FreeShader(hw, object);
        return status;
    }
    ScCompileArgs args = CompileArgs(hw, object, object->tokens, bytes / 4, entry);
    const CilRegOptions &o = Options(hw);
    if (o.VoVID_UzudovAredodiViruzo && marker == kShaderMarkerStereo) {
        args.fixupRequest = 1;
        args.fixupValue = o.QxGDW_StereoBidirectional;
    }
    status = scCompile(&args, &object->body->context);
    if (SUCCEEDED(status)) {
        if (marker == kShaderMarkerSpecial)
            object->specialShader = kSpecialShaderWord;
        status = FinishCompile(hw, object->body, entry);
    }
    if (SUCCEEDED(status)) {
        FillProgram(object, ++hw->vertexShaderCounter, entry);
        // The vertex samplers its texture reads declare: their descriptors
        // are uploaded, and their surfaces validated, when they change.
        object->program.usedSlots = object->body->shader.declaredSlots[0] & ((1u << kVertexSamplers) - 1);
        object->outputUsage = SummariseOutputs(&object->body->context, &entry->output).coordinates;
        object->program.outputCount = object->outputUsage;
    }
    Publish(object, kCilStageVertex, &arg->ShaderHandle);
    return status;
}

HRESULT HwCreatePixelShader_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    auto *arg = reinterpret_cast<D3DDDIARG_CREATEPIXELSHADER *>(a);
    const auto *tokens = reinterpret_cast<const uint32_t *>(b);
    if (!arg || !tokens)
        return E_INVALIDARG;
    const uint32_t bytes = arg->CodeSize;
    if (FAILED(shaderCheckTokens(tokens, bytes)) || tokens[0] >> 16 != kCilStagePixel)
        return E_INVALIDARG;
    const uint32_t chip = cilDeviceChipCode(hw->cil);
    const bool keepTokens = chip == kCilChip14 && tokens[0] >= kVersionPs20;
    // The samplers it declares and reads, each register checked.
    HwSamplerMasks masks = {};
    masks.version = tokens[0];
    const HRESULT check =
        shaderWalkTokens(tokens, bytes, &masks, CollectSamplerMasks, false, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(check))
        return check;

    DefCollector defs = {};
    if (FAILED(
            shaderWalkTokens(tokens, bytes, &defs, CollectDefs, false, nullptr, nullptr, nullptr, nullptr)))
        return E_INVALIDARG;

    uint32_t user = 0;
    const uint32_t ownBytes = keepTokens ? bytes : sizeof(CilShaderBody);
    const uint64_t total =
        uint64_t(sizeof(HwShaderObject)) + ownBytes + uint64_t(defs.count) * sizeof(HwImmediateConstant);
    auto *object = total > 0xFFFFFFFFu ? nullptr
                                       : static_cast<HwShaderObject *>(hwAllocShaderMemory(hw, uint32_t(total), &user));
    if (!object)
        return E_OUTOFMEMORY;
    std::memset(static_cast<void *>(object), 0, size_t(total));
    InitObject(hw, object, user, tokens, bytes);
    TakeDefs(&object->program, defs,
             reinterpret_cast<HwImmediateConstant *>(reinterpret_cast<uint8_t *>(object + 1) + ownBytes));
    // Every sampler it reads or declares takes its texture descriptor at
    // the draw; those it reads also their resource slots.
    object->program.usedSlots = masks.used;
    object->program.textureSlots = masks.used | masks.declared;
    std::memcpy(object->program.samplerTypes, masks.types, sizeof masks.types);
    const uint32_t *source = tokens;
    if (keepTokens) {
        object->tokens = reinterpret_cast<uint32_t *>(object + 1);
        std::memcpy(object->tokens, tokens, bytes);
        source = object->tokens;
        object->textureSamplerMask = masks.texture;
        object->levelSamplerMask = masks.level;
        HashCreateParams params = {};
        params.itemSize = sizeof(HwSamplerVariant);
        params.keyLength = kSamplerVariantKeyBytes;
        params.initialCapacity = 4;
        params.bucketCount = 1;
        params.flags = kHashReportFull;
        object->samplerVariants = hashCreate(&params);
        const uint8_t zeros[kSamplerVariantKeyBytes] = {};
        int32_t index = -1;
        if (!object->samplerVariants || hashLookup(object->samplerVariants, zeros, &index) != kHashAdded) {
            FreeShader(hw, object);
            return E_OUTOFMEMORY;
        }
        object->body = &static_cast<HwSamplerVariant *>(hashItem(object->samplerVariants, index))->body;
        std::memset(static_cast<void *>(object->body), 0, sizeof *object->body);
        object->program.boolVariants = object->samplerVariants;
    } else {
        object->body = reinterpret_cast<CilShaderBody *>(object + 1);
    }
    object->fingerprints = PixelFingerprints(source, bytes / 4);
    object->tokenCrc = crc32Compute(bytes, source);
    object->program.tokenHash = object->tokenCrc;

    __CilShaderVariant *entry = nullptr;
    HRESULT status =
        CreateFirstVariant(object->body, kCilStagePixel, &hw->st.pixelKey, sizeof hw->st.pixelKey, &entry);
    if (FAILED(status)) {
        FreeShader(hw, object);
        return status;
    }
    if (chip == kCilChip13 && bytes == kLongPixelProgramBytes && d3d9ProfileId(hw->device->profile) == kProfileLongPixelProgram)
        hw->compiler.featureByte = UCHAR(hw->compiler.featureByte & ~kPixelFeatureBit);
    ScCompileArgs args = CompileArgs(hw, object, source, bytes / 4, entry);
    status = cilCompileShaderVariant(&object->body->shader, hw->cil, &args);
    if (SUCCEEDED(status))
        status = FinishCompile(hw, object->body, entry);
    if (SUCCEEDED(status)) {
        FillProgram(object, ++hw->pixelShaderCounter, entry);
        const OutputSummary outputs = SummariseOutputs(&object->body->context, &entry->output);
        object->program.colorOutputMask = outputs.colorMask;
        object->outputUsage = PopCount(outputs.colorMask) + 1;
    }
    Publish(object, kCilStagePixel, &arg->ShaderHandle);
    return status;
}

HRESULT HwDeleteVertexShaderFunc_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeleteShader(hw, reinterpret_cast<HANDLE>(a), true);
    return S_OK;
}

HRESULT HwDeletePixelShader_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeleteShader(hw, reinterpret_cast<HANDLE>(a), false);
    return S_OK;
}
