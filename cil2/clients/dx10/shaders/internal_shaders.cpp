// The device's own shaders: the null pixel shader made with the device, and
// the pass-through geometry shaders for the adjacency topologies, made on
// first use and put in the geometry stage while no application geometry
// shader is bound. Their bodies do nothing: the signatures, rebuilt from
// the vertex shader's outputs, and the geometry variants do the work.
#include <cstring>

#include "compiler/core/decl.h"
#include "compiler/entry/compiler.h"
#include "os/os.h"
#include "shaders/builtin_shaders.inc"
#include "shaders/shader_objects.h"

namespace
{

// Assembled from null_pixel.sm4 and expansion_{lines,triangles}.sm4.
constexpr const uint32_t *kExpansionTokens[2] = {kExpansionLinesTokens, kExpansionTrianglesTokens};

constexpr uint32_t kInternalNullPixel = 0;
constexpr uint32_t kInternalExpansion = 1; // + index

// One object: the head, the body, and the options the compile keeps.
uint32_t ObjectBytes(uint32_t stage)
{
    return hw10HeadBytes(stage) + kHw10BodyBytes + uint32_t(sizeof(ScOptions));
}

Hw10ShaderHead *NewObject(HardwareDevice10 *hw, uint32_t stage)
{
    void *memory = nullptr;
    if (osAllocMem(ObjectBytes(stage), osTag("DQxS"), &memory) != kOsOk)
        return nullptr;
    std::memset(memory, 0, ObjectBytes(stage));
    auto *head = static_cast<Hw10ShaderHead *>(memory);
    head->stage = stage;
    head->body = reinterpret_cast<CilShaderBody *>(static_cast<uint8_t *>(memory) + hw10HeadBytes(stage));
    head->options = reinterpret_cast<ScOptions *>(reinterpret_cast<uint8_t *>(head->body) + kHw10BodyBytes);
    *head->options = hw->compiler;
    return head;
}

// Compiles the tokens into the first variant and places its code.
HRESULT Compile(HardwareDevice10 *hw, Hw10ShaderHead *head, const uint32_t *tokens, const uint8_t *key,
                __CilShaderVariant **entry)
{
    CilShaderBody *body = head->body;
    HRESULT status = hw10FirstVariant(body, head->stage, key, entry);
    if (FAILED(status))
        return status;
    ScCompileArgs args = {};
    args.options = head->options;
    args.tokens = tokens;
    args.tokenCount = tokens[1];
    args.output = &(*entry)->output;
    status = scCompile(&args, &body->context);
    if (FAILED(status))
        return status;
    status = cilComputeShaderRegUsage(&body->shader);
    body->shader.context = &body->context;
    (*entry)->context = &body->context;
    (*entry)->code = (*entry)->output.code;
    (*entry)->codeSize = (*entry)->output.codeSize;
    if (SUCCEEDED(status))
        status = cilUploadShader(hw->cil, &body->context, nullptr);
    if (SUCCEEDED(status))
        status = cilBuildShaderRegs(&body->shader, hw->cil);
    return status;
}

Hw10ShaderHead *Internal(HardwareDevice10 *hw, uint32_t which)
{
    return static_cast<Hw10ShaderHead *>(hw->internalShaders[which]);
}

void DestroyObject(HardwareDevice10 *hw, uint32_t which)
{
    Hw10ShaderHead *head = Internal(hw, which);
    if (!head)
        return;
    hw10DeleteBody(hw, head->body);
    osFreeMem(head);
    hw->internalShaders[which] = nullptr;
}

void MarkGeometryShaderDirty(HardwareDevice10 *hw)
{
    hw->geometryPending |= kHw10GeometryPendingShader;
    hw->dirtyMarks.groupB |= kHw10MarkGeometryShader;
}

// Gives a block's slot records back to the compiler's pool.
template <uint32_t N> void ResetSlots(const ScOptions *options, ScIoSlot *(&slots)[N], ULONGLONG *mask)
{
    for (ScIoSlot *&slot : slots)
        if (slot) {
            scGiveSlotRecord(options, slot);
            slot = nullptr;
        }
    *mask = 0;
}

// The expansion shader's inputs and outputs: one register per vertex output
// the vertex variant writes, in order, with its components.
HRESULT RebuildSignatures(ScContext *x, __CilShaderVariant *vertex)
{
    ResetSlots(x->options, x->inputs.slots, &x->inputs.mask);
    ResetSlots(x->options, x->outputs.slots, &x->outputs.mask);
    if (!vertex)
        return S_OK;
    const ScOutputDeclBlock *from = scOutputOutputBlock(&vertex->output, SC_KIND_VERTEX);
    if (!from)
        from = &vertex->context->outputs;
    uint32_t count = 0;
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *src = (from->mask >> s & 1) ? from->slots[s] : nullptr;
        bool written = false;
        for (uint32_t c = 0; src && c < 4; c++)
            written = written || (src->c[c].flags & SC_IOC_PRESENT);
        if (!written)
            continue;
        auto *in = static_cast<ScIoSlot *>(scTakeSlotRecord(x));
        auto *out = in ? static_cast<ScIoSlot *>(scTakeSlotRecord(x)) : nullptr;
        if (!out) {
            if (in)
                scGiveSlotRecord(x->options, in);
            return E_OUTOFMEMORY;
        }
        *in = *src;
        *out = *src;
        for (uint32_t c = 0; c < 4; c++) {
            in->c[c].hwNumber = out->c[c].hwNumber = c == 0 ? LONG(count) : -1;
            in->c[c].moveIndex = out->c[c].moveIndex = -1;
        }
        x->inputs.slots[count] = in;
        x->inputs.mask |= 1ull << count;
        x->outputs.slots[count] = out;
        x->outputs.mask |= 1ull << count;
        count++;
    }
    const uint32_t rounded = (count + 3) & ~3u;
    x->inputs.registerCount = x->outputs.registerCount = USHORT(count);
    x->inputs.inputSize = x->outputs.outputSize = USHORT(rounded);
    std::memcpy(x->inputs.linkWords, from->linkWords, sizeof x->inputs.linkWords);
    std::memcpy(x->outputs.linkWords, from->linkWords, sizeof x->outputs.linkWords);
    return S_OK;
}

__CilShaderVariant *VertexVariant(HardwareDevice10 *hw)
{
    auto *vs = static_cast<__CilShader *>(hw->stages[kStageVertex10].shader);
    return vs && vs->context ? cilCurrentVariant(vs->context) : nullptr;
}

} // namespace

HRESULT CreateNullPixelShader(HardwareDevice10 *hw)
{
    Hw10ShaderHead *head = NewObject(hw, kCilStagePixel);
    if (!head)
        return E_OUTOFMEMORY;
    hw->internalShaders[kInternalNullPixel] = head;
    __CilShaderVariant *entry = nullptr;
    const HRESULT status = Compile(hw, head, kNullPixelTokens, hw->pixelKey, &entry);
    if (SUCCEEDED(status)) {
        head->body->shader.currentVariant = 0;
        head->body->shader.serial = 0xFFFFFFFFu;
        head->serial = 0xFFFFFFFFu;
        entry->identity[1] = 0xFFFFFFFFu;
    }
    head->body->shader.stage = kCilStagePixel;
    return status;
}

HRESULT CreateAdjacencyShader(HardwareDevice10 *hw, uint32_t index)
{
    if (index > 1)
        return E_INVALIDARG;
    Hw10ShaderHead *head = NewObject(hw, kCilStageGeometry);
    if (!head)
        return E_OUTOFMEMORY;
    hw->internalShaders[kInternalExpansion + index] = head;
    __CilShaderVariant *entry = nullptr;
    HRESULT status = Compile(hw, head, kExpansionTokens[index], hw->geometryKey, &entry);
    if (SUCCEEDED(status)) {
        head->internal = kHw10ExpansionShader;
        status = cilCreateShaderConstBanks(&head->body->context, hw->cil);
        head->body->shader.currentVariant = 0;
        head->serial = head->body->shader.serial = ++hw->shaderSerial;
        entry->identity[1] = head->serial;
        entry->pendingGpus = 0;
    }
    head->body->shader.stage = kCilStageGeometry;
    return status;
}

HRESULT SelectExpansionShader(HardwareDevice10 *hw)
{
    __CilStageBinding &stage = hw->stages[kStageGeometry10];
    auto *current = static_cast<__CilShader *>(stage.shader);
    const Hw10ShaderHead *currentHead = current ? hw10HeadOf(current) : nullptr;
    const uint32_t topology = hw->topology;
    const bool adjacency = topology >= kHw10TopologyLineListAdj && topology <= kHw10TopologyTriangleStripAdj;
    if (!currentHead || !currentHead->body) {
        if (!adjacency)
            return S_OK;
    } else if (!(currentHead->internal & kHw10ExpansionShader)) {
        return S_OK; // the application's geometry shader
    }
    if (!adjacency) {
        // An expansion shader left from an earlier draw leaves the stage.
        stage.shader = nullptr;
        hw->geometryOutputFlag = 0;
        MarkGeometryShaderDirty(hw);
        return S_OK;
    }
    const uint32_t index = topology <= kHw10TopologyLineStripAdj ? 0 : 1;
    Hw10ShaderHead *head = Internal(hw, kInternalExpansion + index);
    bool rebuild = hw->vertexShaderChanged || !current || current != &head->body->shader;
    if (!head) {
        CreateAdjacencyShader(hw, index); // a failed compile still leaves the object
        head = Internal(hw, kInternalExpansion + index);
        rebuild = true; // a new shader has no signatures yet
        if (!head)
            return E_OUTOFMEMORY;
    }
    __CilShaderVariant *vertex = VertexVariant(hw);
    if (rebuild && head->body->context.options) {
        const HRESULT status = RebuildSignatures(&head->body->context, vertex);
        if (FAILED(status))
            return status;
    }
    hw->vertexShaderChanged = 0;
    uint32_t previousWord = 0;
    if (currentHead)
        previousWord =
            currentHead->streamOutput ? currentHead->streamOutput->writeValue : currentHead->streamOutputWord;
    head->streamOutputWord = previousWord;
    stage.shader = &head->body->shader;
    hw->geometryOutputFlag = vertex && vertex->context && vertex->context->outputs.mask ? 1 : 0;
    MarkGeometryShaderDirty(hw);
    return S_OK;
}

HRESULT CreateInternalShaders(HardwareDevice10 *hw)
{
    return CreateNullPixelShader(hw);
}

void DestroyInternalShaders(HardwareDevice10 *hw)
{
    for (uint32_t which = 0; which < 3; which++)
        DestroyObject(hw, which);
}
