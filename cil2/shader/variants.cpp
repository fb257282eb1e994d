// The shader instance's table of compiled variants: lookup by the stage's
// key, the one rule under which a pixel shader is compiled a second time,
// and freeing variants and shaders. The table compares whole keys, so two
// keys with one CRC-32 are two variants.
#include <cstring>
#include <initializer_list>
#include <windows.h>

#include "compiler/core/decl.h"
#include "compiler/entry/compiler.h"
#include "compiler/variant/variant.h"
#include "device/device.h"
#include "mm/mm.h"
#include "os/os.h"
#include "shader/shader.h"
#include "util/hash_table.h"

namespace
{

constexpr uint32_t kUsageUnused = 31;
constexpr uint32_t kPixelKeyFlag = 0x40000000; // bit 30 of the key's first word

ScContext *ContextOf(__CilShader *shader)
{
    return &reinterpret_cast<CilShaderBody *>(shader)->context;
}

__CilShaderVariant *Entry(__CilShader *shader, int32_t index)
{
    return static_cast<__CilShaderVariant *>(hashItem(shader->variants, index));
}

void GiveRecord(const ScOptions *options, void *record)
{
    if (!record || !options)
        return;
    ScRecordPool *pool = options->recordPool;
    if (!pool) {
        options->free(record);
        return;
    }
    if (pool->lock && pool->acquire)
        pool->acquire(pool->lock);
    pool->give(pool->pool, record);
    if (pool->lock && pool->release)
        pool->release(pool->lock);
}

// Returns a variant's declaration blocks; the context's own pointers to the
// same records are cleared, so each record goes back once.
void FreeDeclarations(ScContext *x, __CilShaderVariant *v)
{
    const ScOptions *options = x->options;
    const uint32_t kind = scShaderKind(x);
    auto give = [&](ScIoSlot **slots, uint32_t count, ScIoSlot **contextSlots) {
        for (uint32_t s = 0; s < count; s++) {
            if (!slots[s])
                continue;
            if (contextSlots[s] == slots[s])
                contextSlots[s] = nullptr;
            GiveRecord(options, slots[s]);
            slots[s] = nullptr;
        }
    };
    if (ScInputDeclBlock *in = scOutputInputBlock(&v->output, kind))
        give(in->slots, SC_INPUT_SLOTS, x->inputs.slots);
    if (ScOutputDeclBlock *out = scOutputOutputBlock(&v->output, kind))
        give(out->slots, SC_OUTPUT_SLOTS, x->outputs.slots);
}

// Points the compiler context at entry 'index': its code, counts and
// declaration blocks are what the next key, patch, upload or register build
// reads. Called again after every lookup, since an added entry may move the
// table's storage.
void PointContextAt(__CilShader *shader, int32_t index)
{
    ScContext *x = ContextOf(shader);
    __CilShaderVariant *v = Entry(shader, index);
    shader->contextVariant = index;
    if (x->output == &v->output)
        return; // already there, and the storage has not moved
    const uint32_t kind = scShaderKind(x);
    x->output = &v->output;
    if (ScInputDeclBlock *in = scOutputInputBlock(&v->output, kind))
        x->inputs = *in;
    x->outputs = *scOutputOutputBlock(&v->output, kind);
}

void FreeVariant(__CilDevice *device, __CilShader *shader, int32_t index)
{
    ScContext *x = ContextOf(shader);
    __CilShaderVariant *v = Entry(shader, index);
    if (index == 0) {
        // The base variant's blocks are the context's own records.
        FreeDeclarations(x, v);
        if (v->output.code && x->options && x->options->free)
            x->options->free(v->output.code);
        v->output.code = nullptr;
    } else {
        // A built variant: the compiler gives back its code, driver
        // constants and records; the context leaves it first.
        if (x->output == &v->output)
            PointContextAt(shader, 0);
        scReleaseShaderVariant(&v->output, x->options);
    }
    v->code = nullptr;
    if (v->codeAllocation.handle)
        cilDestroyAllocation(&v->codeAllocation, device);
    if (v->extraBufferFlag && v->extraBuffer)
        osFreeMem(v->extraBuffer);
    v->extraBuffer = nullptr;
}

// Fills what the compiler's variant key reads for this stage: the device
// words, the bound context of the stage and the base variant.
ScVariantState *PrepareVariantState(__CilStageBinding *binding, __CilDevice *device, __CilShader *shader)
{
    __CilLinkageState *state = binding->linkage;
    if (!state)
        return nullptr;
    ScContext *x = ContextOf(shader);
    state->device.clientCode = device->clientCode;
    state->device.chipFeatures = x->options ? x->options->chipFeatures : 0;
    ScVariantState &io = state->io;
    io.device = &state->device;
    if (shader->stage == kCilStageVertex)
        io.vertexContext = x;
    else if (shader->stage == kCilStageGeometry)
        io.geometryContext = x;
    io.baseOutput = &Entry(shader, 0)->output;
    return &io;
}

uint32_t Lookup(__CilShader *shader, const uint8_t *key, int32_t *index)
{
    return hashLookup(shader->variants, key, index);
}

} // namespace

uint32_t cilPopCount64(uint32_t low, uint32_t high)
{
    static constexpr auto kBits = [] {
        struct Table {
            uint8_t count[256];
        } t{};
        for (uint32_t i = 0; i < 256; i++)
            t.count[i] = uint8_t((i & 1) + (i >> 1 & 1) + (i >> 2 & 1) + (i >> 3 & 1) + (i >> 4 & 1) +
                                 (i >> 5 & 1) + (i >> 6 & 1) + (i >> 7 & 1));
        return t;
    }();
    uint32_t n = 0;
    for (uint32_t word : {low, high})
        for (uint32_t b = 0; b < 4; b++)
            n += kBits.count[word >> 8 * b & 0xFF];
    return n;
}

HRESULT cilCreateVariantTable(__CilShader *shader, uint32_t stage)
{
    const uint32_t key = stage == kCilStageVertex  ? kCilVertexKeyBytes
                         : stage == kCilStagePixel ? kCilPixelKeyBytes
                                                   : kCilGeometryKeyBytes;
    HashCreateParams params = {};
    params.itemSize = sizeof(__CilShaderVariant);
    params.keyLength = key;
    params.bucketCount = 1;
    params.initialCapacity = 4;
    params.flags = kHashReportFull;
    shader->variants = hashCreate(&params);
    shader->stage = stage;
    shader->keyLength = key;
    shader->currentVariant = -1;
    shader->contextVariant = 0;
    return shader->variants ? S_OK : E_OUTOFMEMORY;
}

uint32_t cilTrimVariantTable(uint32_t result, __CilStageBinding *binding, __CilDevice *device, int32_t *index)
{
    if (result != kHashFull)
        return result;
    __CilShader *shader = static_cast<__CilShader *>(binding->shader);
    cilFreeShaderVariants(device, shader, 1);
    return Lookup(shader, binding->key, index);
}

uint32_t cilFindShaderVariant(__CilStageBinding *binding, __CilDevice *device, __CilShaderVariant **out)
{
    __CilShader *shader = static_cast<__CilShader *>(binding->shader);
    ScContext *x = ContextOf(shader);
    // The key is a question about the compiled shader: it is asked with the
    // context on the base variant.
    PointContextAt(shader, 0);
    ScVariantState *io = PrepareVariantState(binding, device, shader);
    int32_t index = 0;
    uint32_t result = kHashFound;
    if (io && scBuildVariantKey(io, x) != 0) {
        result = cilTrimVariantTable(Lookup(shader, binding->key, &index), binding, device, &index);
        PointContextAt(shader, 0);
        if (result != kHashFound && result != kHashAdded) {
            *out = nullptr;
            return 0; // no memory: the stage keeps what it had
        }
        // A base variant whose inputs need a linkage-specific variant is
        // looked up again with bit 30 in the key.
        if (scShaderKind(x) == kCilStagePixel && index == 0 && Entry(shader, 0)->baseFlag) {
            uint32_t first;
            std::memcpy(&first, binding->key, 4);
            first |= kPixelKeyFlag;
            std::memcpy(binding->key, &first, 4);
            std::memcpy(binding->linkageKeyCopy, &first, 4);
            scBuildVariantKey(io, x);
            result = cilTrimVariantTable(Lookup(shader, binding->key, &index), binding, device, &index);
            PointContextAt(shader, 0);
            first &= ~kPixelKeyFlag;
            std::memcpy(binding->key, &first, 4);
            std::memcpy(binding->linkageKeyCopy, &first, 4);
            if (result != kHashFound && result != kHashAdded) {
                *out = nullptr;
                return 0;
            }
        }
    }
    const bool added = result == kHashAdded;
    __CilShaderVariant *v = Entry(shader, index);
    if (added) {
        v->identity[0] = index < 0 ? 0xFFFFFFFF : shader->variants->nodes[index].crc;
        v->identity[1] = shader->serial;
    } else {
        PointContextAt(shader, index);
    }
    if (index != shader->currentVariant || added) {
        shader->currentVariant = index;
        shader->variantChanged = 1;
    }
    *out = v;
    return added ? 1 : 0;
}

HRESULT cilBindShaderVariant(__CilStageBinding *binding, __CilDevice *device, __CilShaderVariant *variant)
{
    __CilShader *shader = static_cast<__CilShader *>(binding->shader);
    ScContext *x = ContextOf(shader);
    __CilLinkageState *state = binding->linkage;
    if (!state || !variant)
        return E_INVALIDARG;
    const int32_t index = int32_t((reinterpret_cast<uint8_t *>(variant) - shader->variants->items) /
                                  shader->variants->itemSize);
    if (index <= 0 || uint32_t(index) >= shader->variants->capacity)
        return E_INVALIDARG; // the base variant is compiled, not patched
    // The patch starts from the base variant.
    PointContextAt(shader, 0);
    variant->context = x;
    std::memcpy(variant->key, binding->key, shader->keyLength);
    if (shader->stage == kCilStagePixel && (x->patchMask & 1u << SC_PPATCH_REPLICATE)) {
        uint32_t first;
        std::memcpy(&first, variant->key, 4);
        first |= kPixelKeyFlag;
        std::memcpy(variant->key, &first, 4);
    }
    // The variant's own record of the keys that made it.
    ScShaderOutput *out = &variant->output;
    std::memcpy(out->vertexKey, state->io.vertexKeyCopy, sizeof out->vertexKey);
    std::memcpy(out->geometryKey, state->io.geometryKeyCopy, sizeof out->geometryKey);
    std::memcpy(out->pixelKey, state->io.pixelKeyCopy, sizeof out->pixelKey);
    state->variant = variant;
    state->io.variantOutput = out;
    state->io.baseOutput = &Entry(shader, 0)->output;
    const HRESULT status = scBuildShaderVariant(&state->io, x);
    state->io.variantOutput = nullptr;
    state->variant = nullptr;
    if (FAILED(status)) {
        // Nothing of the variant stays (the compiler keeps no code or
        // records of it): the entry goes, so a later draw with this key
        // builds it again instead of finding a variant without code.
        hashRemove(shader->variants, index);
        PointContextAt(shader, 0);
        shader->currentVariant = -1;
        shader->variantChanged = 1;
        return status;
    }
    PointContextAt(shader, index);
    variant->code = out->code;
    variant->codeSize = out->codeSize;
    variant->patchFlags = x->patchMask;
    variant->uploaded = 0;
    const HRESULT regs = cilBuildVariantRegs(variant, device);
    if (FAILED(regs)) {
        // Code whose register words could not be built is never bound: the
        // variant goes as a failed build does.
        FreeVariant(device, shader, index);
        hashRemove(shader->variants, index);
        PointContextAt(shader, 0);
        shader->currentVariant = -1;
        shader->variantChanged = 1;
    }
    return regs;
}

void cilFreeShaderVariants(__CilDevice *device, __CilShader *shader, uint32_t keepBase)
{
    __CilHashTable *table = shader->variants;
    if (!table)
        return;
    const int32_t first = keepBase ? 1 : 0;
    for (int32_t i = table->nodes ? int32_t(table->capacity) - 1 : -1; i >= first; i--) {
        if (table->nodes[i].next < 0)
            continue; // a free node
        FreeVariant(device, shader, i);
        hashRemove(table, i);
    }
    if (keepBase && table->count > 0)
        PointContextAt(shader, 0);
    if (shader->contextVariant >= first)
        shader->contextVariant = 0;
    if (shader->currentVariant >= first)
        shader->currentVariant = -1;
}

HRESULT cilDeleteShader(__CilShader *shader, __CilDevice *device)
{
    ScContext *x = ContextOf(shader);
    if (!x->options)
        return 0;
    if (!(shader->usage[64] & kCilInstanceKeepVariants)) {
        cilFreeShaderVariants(device, shader, 0);
        hashDestroy(shader->variants);
        shader->variants = nullptr;
    }
    // The context's declaration records no variant returned.
    for (ScIoSlot *&slot : x->inputs.slots) {
        GiveRecord(x->options, slot);
        slot = nullptr;
    }
    for (ScIoSlot *&slot : x->outputs.slots) {
        GiveRecord(x->options, slot);
        slot = nullptr;
    }
    cilDestroyConstBanks(shader, device);
    ScOptions *options = x->options;
    scFreeContextBuffers(x, options);
    return 0;
}

void cilForgetShader(__CilLinkageState *state, __CilShader *shader)
{
    if (!state || !shader)
        return;
    ScContext *x = ContextOf(shader);
    ScVariantState &io = state->io;
    for (ScContext **named : {&io.vertexContext, &io.geometryContext, &io.otherContext})
        if (*named == x)
            *named = nullptr;
}

uint32_t cilNeedsIut2cRecompile(ScContext *x, __CilDevice *device)
{
    if (scShaderKind(x) != kCilStagePixel)
        return 0;
    const ULONG *samplers = x->sampledResources;
    if (cilPopCount64(samplers[0], samplers[1]) + cilPopCount64(samplers[2], samplers[3]) > 1)
        return 0;
    const ULONG *resources = x->encodeTables.resourceMask;
    const uint32_t declarations = cilPopCount64(resources[0], resources[1]) + cilPopCount64(resources[2], resources[3]);
    if (declarations < 1 || declarations > 2)
        return 0;
    uint32_t inputs = 0;
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
        const ScIoSlot *slot = (x->inputs.mask >> s & 1) ? x->inputs.slots[s] : nullptr;
        if (!slot)
            continue;
        for (const ScIoComponent &c : slot->c)
            if ((c.flags & SC_IOC_PRESENT) && c.usage != kUsageUnused) {
                inputs++;
                break;
            }
    }
    if (inputs < 1 || inputs > 5)
        return 0;
    const __CilShaderVariant *v = cilCurrentVariant(x);
    const uint32_t instructions = v ? v->output.codeSize / 8 : 0;
    const CilRegOptions &o = device->options;
    if (instructions < o.QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C ||
        instructions > o.QxGDW_Patch_Max_Shader_Inst_Count_For_IUT2C)
        return 0;
    return x->threadCount >= 16 ? 1 : 0;
}

void cilSetCompilerChipLimits(const __CilDevice *device, ScOptions *options)
{
    // The chip constants' words, counted from 0, in the order of the limits.
    static constexpr uint32_t kLimitWords[8] = {10, 11, 12, 6, 7, 8, 13, kCilLimitCode14Zero};
    ULONG *const limits[8] = {&options->psFloatConstCount, &options->psBoolConstCount,
                              &options->psIntConstCount,   &options->vsFloatConstCount,
                              &options->vsBoolConstCount,  &options->vsIntConstCount,
                              &options->gsFloatConstCount, &options->psInputLimit};
    const uint32_t *words = device->chipLimits->words;
    for (uint32_t i = 0; i < 8; i++)
        *limits[i] = words[kLimitWords[i]];
    const uint32_t features = words[kCilLimitFlags];
    options->featureByte = UCHAR((features >> 2 & 1) | (features >> 5 & 1) << 1 | (features >> 1 & 1) << 2);
}

HRESULT cilCompileShaderVariant(__CilShader *shader, __CilDevice *device, ScCompileArgs *args)
{
    ScContext *x = ContextOf(shader);
    HRESULT status = scCompile(args, x);
    if (FAILED(status))
        return status;
    ScOptions *options = args->options;
    if (!device->options.QxGDW_ForceIUT2C || !cilNeedsIut2cRecompile(x, device) || options->psInputLimit == 0)
        return status;
    shader->usage[64] |= kCilInstanceKeepVariants;
    // The first compilation's code copy and declarations go with it.
    if (args->output && args->output->code) {
        options->free(args->output->code);
        args->output->code = nullptr;
    }
    cilDeleteShader(shader, device);
    shader->usage[64] &= ~kCilInstanceKeepVariants;
    if (args->output)
        std::memset(args->output, 0, sizeof *args->output);
    const ULONG saved = options->psInputLimit;
    options->psInputLimit = 0;
    status = scCompile(args, x);
    options->psInputLimit = saved;
    return status;
}
