// The variant patcher: copies variant 0's machine code into a work buffer
// sized from the key's bound, runs one patch handler per bit of the patch
// mask, keeps branch offsets and driver-constant positions right while code
// moves, appends the end word and hands code, descriptors and declaration
// blocks to the variant's ScShaderOutput.
//
// Input policy: the base code and the compile's side tables (relocations,
// end-word index, colour patch index) are checked against the code before
// use. A build that fails leaves the variant without code, descriptors or
// slot records, and the context as it was on entry.
#include "compiler/variant/patch.h"

#include "compiler/core/decl.h"
#include "compiler/core/memory.h"

#include <string.h>

namespace
{

// ---- Slot records of the variant ----------------------------------------------
template <ULONG N> void giveSlots(const ScOptions *options, ULONGLONG *mask, ScIoSlot *(&slots)[N])
{
    for (ScIoSlot *&s : slots)
        if (s != nullptr) {
            scGiveSlotRecord(options, s);
            s = nullptr;
        }
    *mask = 0;
}

// Gives every present slot of the block a fresh copy of its record: false
// when the pool runs dry (the slots copied so far stay in the block).
template <ULONG N> bool copySlots(ScContext *ctx, ULONGLONG *mask, ScIoSlot *(&slots)[N])
{
    for (ULONG s = 0; s < N; ++s) {
        const ScIoSlot *from = ((*mask >> s) & 1) ? slots[s] : nullptr;
        slots[s] = nullptr;
        if (from == nullptr)
            continue;
        void *rec = scTakeSlotRecord(ctx);
        if (rec == nullptr) {
            // Nothing may point at the base's record from the variant.
            for (ULONG t = s; t < N; ++t)
                slots[t] = nullptr;
            *mask &= (1ull << s) - 1;
            return false;
        }
        memcpy(rec, from, sizeof(ScIoSlot));
        slots[s] = static_cast<ScIoSlot *>(rec);
    }
    return true;
}

ULONG highestOutputRegister(const ScOutputDeclBlock &out)
{
    ULONG highest = 0;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        const ScIoSlot *slot = ((out.mask >> s) & 1) ? out.slots[s] : nullptr;
        if (slot == nullptr)
            continue;
        for (const ScIoComponent &c : slot->c)
            if ((c.flags & SC_IOC_PRESENT) && c.hwNumber > 0 && static_cast<ULONG>(c.hwNumber) > highest)
                highest = static_cast<ULONG>(c.hwNumber);
    }
    return highest;
}

// ---- Handler tables --------------------------------------------------------------
const ScPatchHandler kPixelHandlers[24] = {
    scPatchColourRoutine,    scPatchInputRemap,      scPatchTexConvertA, scPatchPixelPosTail,
    scPatchStageVectors,     scPatchPixelPosPrologue, scPatchFaceTail,   scPatchTexResultMoves,
    scPatchPositionPrologue, scPatchSignedTexcoords, scPatchLoadAddress, scPatchTexPairs,
    scPatchTexAlphaOne,      scPatchGammaOut,        scPatchConstPlaceholders, scPatchTangentInput,
    scPatchColourInput,      scPatchTexDegamma,      scPatchTexProjected, scPatchColourSpace,
    scPatchFog,              scPatchTexClearBit23,   scPatchColourMaskTest, scPatchReplicate,
};
const ScPatchHandler kVertexHandlers[15] = {
    scPatchClipPlane,      scPatchClipPlane,        scPatchClipPlane,    scPatchClipPlane,
    scPatchClipPlane,      scPatchClipPlane,        scPatchPointSize,    scPatchVertexPrecompute,
    scPatchLoadAddress,    scPatchTexPairs,         scPatchPositionZW,   scPatchConstPlaceholders,
    scPatchTexDegamma,     scPatchPositionCopy,     scPatchVertexFormats,
};
const ScPatchHandler kGeometryHandlers[6] = {
    scPatchPointExpand, scPatchPassThrough, scPatchGsClip, scPatchTexPairs, scPatchLoadAddress,
    scPatchConstPlaceholders,
};

// The variant's register counts, added-input words and declaration blocks.
void writeVariantInterface(const ScPatchState &ps, ULONG kind, ScContext *ctx, const ScShaderOutput *base,
                           ScShaderOutput *v)
{
    v->inputSize = (ps.inputRegs * ctx->inputSizeScale) & 0x3FFFFFFFu;
    v->outputSize = ps.outputRegs;
    v->tempRegisters = (ps.temps + 1) & ~1u;
    if (kind == SC_KIND_PIXEL) {
        const ULONG baseInputs = (scOutputInputBlock(const_cast<ScShaderOutput *>(base), kind)->registerCount + 3) / 4;
        v->addedInputRegisters =
            (ps.mask & (1u << SC_PPATCH_REPLICATE)) || ps.inputRegs < baseInputs ? 0 : ps.inputRegs - baseInputs;
        const bool fogDropsInputs = (ctx->options->clientFlags & 0x4u) && (v->pixelKey[0] & (1u << 24));
        v->addedInputs = fogDropsInputs ? 0 : ps.addedInputs;
        v->firstAddedInput = fogDropsInputs ? 0 : ps.firstAddedInput;
        v->prologueInput = ps.prologue;
        v->faceInput = ps.faceInput;
        *scOutputInputBlock(v, kind) = ctx->inputs;
    }
    *scOutputOutputBlock(v, kind) = ctx->outputs;
}

struct Build {
    ScVariantState *state;
    ScContext *ctx;
    ScShaderOutput *base;
    ScShaderOutput *v;
    ScPatchState ps{};
    void *work = nullptr;
    ScInputDeclBlock savedInputs{};
    ScOutputDeclBlock savedOutputs{};
    ScShaderOutput *savedOutput = nullptr;

    HRESULT run();
    HRESULT copyBlocks(ULONG kind);
    HRESULT finish(HRESULT hr);
};

HRESULT Build::copyBlocks(ULONG kind)
{
    if (kind == SC_KIND_PIXEL) {
        ctx->inputs = *scOutputInputBlock(base, kind);
        if (!copySlots(ctx, &ctx->inputs.mask, ctx->inputs.slots)) {
            ctx->outputs.mask = 0;
            for (ScIoSlot *&s : ctx->outputs.slots)
                s = nullptr;
            return E_OUTOFMEMORY;
        }
    }
    ctx->outputs = *scOutputOutputBlock(base, kind);
    return copySlots(ctx, &ctx->outputs.mask, ctx->outputs.slots) ? S_OK : E_OUTOFMEMORY;
}

HRESULT Build::run()
{
    const ULONG kind = scShaderKind(ctx);
    const ScPatchHandler *table = kind == SC_KIND_PIXEL    ? kPixelHandlers
                                  : kind == SC_KIND_VERTEX ? kVertexHandlers
                                                           : kGeometryHandlers;
    const ULONG tableSize = kind == SC_KIND_PIXEL ? 24 : kind == SC_KIND_VERTEX ? 15 : 6;
    const ULONG baseCount = base->codeSize / 8;
    if (base->code == nullptr || baseCount == 0)
        return E_FAIL;

    // What the variant owns starts empty; it keeps only the key words.
    v->context = ctx;
    v->code = nullptr;
    v->codeSize = 0;
    v->driverConsts = nullptr;
    v->driverConstCount = 0;
    v->replication = v->convertedLinks = 0;
    v->addedInputRegisters = v->addedInputs = v->firstAddedInput = v->prologueInput = v->faceInput = 0;
    v->replicationEligible = base->replicationEligible;
    v->clipCullWritten = base->clipCullWritten;
    v->clipOutputsAdded = kind != SC_KIND_PIXEL ? base->clipOutputsAdded : 0;

    ps.count = baseCount;
    ps.bound = ctx->instructionBound;
    ps.mask = ctx->patchMask;
    ps.extra = ctx->extraCount;
    // Room for the bound (which counts the base with its end word dropped)
    // and one word more: the end word, or the branch that replaces it when
    // subroutines follow the main program.
    ps.room = (ps.bound > baseCount ? ps.bound : baseCount) + 1;
    if (ps.room > 0x01000000u)
        return E_FAIL;
    // One spare record for the branch that continues the main program.
    HRESULT hr = scCopyRelocations(ctx, &ps, 1);
    if (hr < 0)
        return hr;

    ctx->output = v;
    hr = copyBlocks(kind);
    if (hr < 0)
        return hr;

    if (scAlloc(&work, ps.room * 2 * sizeof(EuWord), ctx) != S_OK)
        return E_OUTOFMEMORY;
    ps.copyArea = static_cast<EuWord *>(work);
    ps.code = ps.copyArea + ps.room;
    memcpy(ps.code, base->code, baseCount * sizeof(EuWord));
    if (ps.extra != 0) {
        void *descs = nullptr;
        if (ps.extra > 0x10000u || scAlloc(&descs, ps.extra * sizeof(ScDriverConstant), ctx) != S_OK)
            return E_OUTOFMEMORY;
        v->driverConsts = static_cast<ScDriverConstant *>(descs);
    }

    ps.inputRegs = (ctx->inputs.registerCount + 3u) / 4u;
    ps.outputRegs = (ctx->outputs.registerCount + 3u) / 4u;
    ps.temps = (ctx->tempRegCount + 3u) / 4u;
    ps.highestOutput = highestOutputRegister(ctx->outputs);
    ps.colourIndex = ctx->colorPatchIndex >= 0 && static_cast<ULONG>(ctx->colorPatchIndex) < baseCount
                         ? ctx->colorPatchIndex
                         : -1;
    ps.colourReg = ps.colourIndex >= 0 ? euFieldReg(ps.code[ps.colourIndex], kEuDest, 8) : 0;

    if (ctx->functionCount >= 2) {
        // Subroutines follow the main program: its end becomes a branch to
        // the code the handlers append.
        const ULONG end = ctx->mainEndWord;
        if (end >= baseCount || euWordNumber(ps.code[end]) != EU_NUMBER_JUMP || ps.code[end].lo != 0)
            return E_FAIL;
        ps.code[end] = kEuBranchTemplate;
        euSetBranchOffset(&ps.code[end], (baseCount - end) & 0x3FFFFu);
        ps.relocs[2 * ps.relocCount] = end;
        ps.relocs[2 * ps.relocCount + 1] = baseCount;
        ++ps.relocCount;
    } else {
        const EuWord last = ps.code[baseCount - 1];
        if (euWordNumber(last) != EU_NUMBER_JUMP || last.lo != 0)
            return E_FAIL;
        --ps.count;
    }

    for (ULONG bit = 0; bit < 25; ++bit) {
        if (!((ps.mask >> bit) & 1))
            continue;
        const ScPatchCall call{state, ctx, &ps, bit};
        hr = bit < tableSize ? table[bit](call) : E_NOTIMPL;
        scClearMoveMarks(&ps, v);
        if (ps.fault < 0)
            return ps.fault;
        if (hr == E_NOTIMPL || hr == E_OUTOFMEMORY)
            return hr;
        if (hr < 0)
            return E_FAIL;
    }

    if (!scEmit(&ps, kEuEndWord))
        return E_FAIL;
    hr = scApplyRelocations(ps.code, &ps);
    if (hr < 0)
        return hr;
    void *code = nullptr;
    if (scAlloc(&code, ps.count * sizeof(EuWord) + 8, ctx) != S_OK)
        return E_OUTOFMEMORY;
    memcpy(code, ps.code, ps.count * sizeof(EuWord));
    memset(static_cast<UCHAR *>(code) + ps.count * sizeof(EuWord), 0, 8);
    v->code = static_cast<ULONG *>(code);
    v->codeSize = ps.count * sizeof(EuWord);
    writeVariantInterface(ps, kind, ctx, base, v);
    return S_OK;
}

HRESULT Build::finish(HRESULT hr)
{
    const ScOptions *o = ctx->options;
    scFreeTyped(&ps.relocs, o);
    scFree(&work, o);
    if (hr >= 0)
        return hr;
    // Nothing of a failed variant stays: its code, its descriptors, the
    // records the build took; the context describes the base again.
    scFreeTyped(&v->code, o);
    v->codeSize = 0;
    scFreeTyped(&v->driverConsts, o);
    v->driverConstCount = 0;
    if (ctx->output == v) {
        if (scShaderKind(ctx) == SC_KIND_PIXEL)
            giveSlots(o, &ctx->inputs.mask, ctx->inputs.slots);
        giveSlots(o, &ctx->outputs.mask, ctx->outputs.slots);
    }
    ctx->inputs = savedInputs;
    ctx->outputs = savedOutputs;
    ctx->output = savedOutput;
    // The variant's blocks name no record, so releasing it later frees nothing.
    const ULONG kind = scShaderKind(ctx);
    if (ScInputDeclBlock *in = scOutputInputBlock(v, kind))
        *in = ScInputDeclBlock{};
    *scOutputOutputBlock(v, kind) = ScOutputDeclBlock{};
    return hr;
}

} // namespace

HRESULT scBuildShaderVariant(ScVariantState *state, ScContext *ctx)
{
    if (state == nullptr || ctx == nullptr || ctx->options == nullptr || state->variantOutput == nullptr ||
        state->device == nullptr)
        return E_FAIL;
    scDeclarationsWritten();
    ScShaderOutput *base = const_cast<ScShaderOutput *>(state->baseOutput);
    if (base == nullptr)
        base = ctx->output;
    if (base == nullptr || base == state->variantOutput)
        return E_FAIL;
    Build b{state, ctx, base, state->variantOutput};
    b.savedInputs = ctx->inputs;
    b.savedOutputs = ctx->outputs;
    b.savedOutput = ctx->output;
    return b.finish(b.run());
}

void scReleaseShaderVariant(ScShaderOutput *v, const ScOptions *o)
{
    if (v == nullptr || o == nullptr)
        return;
    scFreeTyped(&v->code, o);
    v->codeSize = 0;
    scFreeTyped(&v->driverConsts, o);
    v->driverConstCount = 0;
    if (v->context == nullptr)
        return;
    const ULONG kind = scShaderKind(v->context);
    if (ScInputDeclBlock *in = scOutputInputBlock(v, kind))
        giveSlots(o, &in->mask, in->slots);
    ScOutputDeclBlock *out = scOutputOutputBlock(v, kind);
    giveSlots(o, &out->mask, out->slots);
}
