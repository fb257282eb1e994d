// The input remap every pixel variant carries: an input component that the
// previous stage does not write is read as nothing. The instruction that
// reads it (its move index) drops the multiply by the input: a multiply-add
// becomes an add of its other two sources, a multiply a move of source 0.
// Shaders below 1.4 also get their projected texture coordinates divided by
// the selected component in a prologue.
#include "compiler/variant/patch.h"

namespace
{

constexpr ULONG kFeaturesPadRcp = 0x3030300u;

// FMAD forms into FADD of source 0 and the former source 2.
void madToAdd(EuWord *w)
{
    const ULONG src2 = euSource2Reg(*w, 8), class2 = euSource2Class(*w);
    ULONG lo = w->lo;
    lo = (lo & ~(0x3FFu << 10)) | (src2 << 10) | (class2 << 18);
    const ULONG negate2 = (lo >> 28) & 1u;
    lo = (lo & ~(3u << 26)) | (negate2 << 26);
    lo &= ~0xF0000000u;
    if (((lo >> 22) & 3u) == 3u)
        lo &= ~(1u << 22);
    w->lo = lo;
    // FADD's number 0x800: bits 8-12 in high bits 17-21, no low bits.
    w->hi = (w->hi & ~0x7Fu & ~(0x1Fu << 17)) | (0x08u << 17);
}

// FMUL into FMOV of source 0.
void mulToMove(EuWord *w)
{
    constexpr ULONG kOpcodeBits = 0x7Fu | (0x1Fu << 17);
    w->hi = (w->hi & ~kOpcodeBits) | (0x00260015u & kOpcodeBits);
    w->lo &= 0x7FFFFFFFu;
}

HRESULT rewriteReader(ScPatchState *ps, ULONG index)
{
    if (index >= ps->count)
        return E_FAIL;
    EuWord &w = ps->code[index];
    const ULONG opcode = cilMatchOpcodePattern(euWordNumber(w));
    if (opcode == EU_FMAD || opcode == EU_FMAD_S || opcode == 0x80070200u)
        madToAdd(&w);
    else if (opcode == EU_FMUL)
        mulToMove(&w);
    else
        return S_OK;
    if (ps->colourIndex >= 0 && euFieldReg(w, kEuDest, 8) == ps->colourReg)
        ps->colourIndex = -1;
    return S_OK;
}

} // namespace

HRESULT scPatchInputRemap(const ScPatchCall &call)
{
    ScContext *ctx = call.ctx;
    ScPatchState *ps = call.ps;
    ScPreviousOutputs prev;
    scIndexPreviousOutputs(scPreviousStageOutputs(call.state), &prev);
    const bool early = ctx->version < 0xFFFF0104u;
    bool projected = false;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
        ScIoSlot *slot = ((ctx->inputs.mask >> s) & 1) ? ctx->inputs.slots[s] : nullptr;
        if (slot == nullptr)
            continue;
        for (ULONG c = 0; c < 4; ++c) {
            ScIoComponent &in = slot->c[c];
            in.mark &= ~SC_IOS_NEEDS_MOVE;
            if (!scIoComponentLive(in))
                continue;
            in.mark |= SC_IOS_VISITED;
            if (early && in.usage == SC_USAGE_TEXCOORD) {
                const ULONG selected =
                    scProjectedComponent(call.state->pixelKeyCopy, in.flags >> SC_IOC_USAGE_INDEX_SHIFT);
                if (selected != SC_NOT_PROJECTED && c != selected) {
                    in.mark |= SC_IOS_NEEDS_MOVE;
                    projected = true;
                }
            }
            if (!scInputComponentMatches(call.state, ctx, prev, in, c) && scMoveIndexOf(in) != SC_NO_MOVE) {
                const HRESULT hr = rewriteReader(ps, scMoveIndexOf(in));
                if (hr < 0)
                    return hr;
            }
        }
    }
    if (!projected)
        return S_OK;

    // Prologue: c = c / selected for each marked component, with the
    // selected component's reciprocal taken and given back around it.
    const ULONG from = ps->count;
    const bool pad = (call.state->device->chipFeatures & kFeaturesPadRcp) != 0;
    auto reciprocals = [&] {
        for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
            const ScIoSlot *slot = ((ctx->inputs.mask >> s) & 1) ? ctx->inputs.slots[s] : nullptr;
            bool marked = false;
            for (ULONG c = 0; slot != nullptr && c < 4; ++c)
                marked = marked || (slot->c[c].mark & SC_IOS_NEEDS_MOVE);
            if (!marked)
                continue;
            const ULONG sel = scProjectedComponent(call.state->pixelKeyCopy, slot->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT);
            const LONG r = sel < 4 ? slot->c[sel].hwNumber : -1;
            if (r < 0 || r > 0xFF)
                return false;
            const ULONG reg = static_cast<ULONG>(r);
            scEmit(ps, EuWord{0x00000200u + reg, 0x00270000u + (reg << 7)});
            if (pad)
                scEmit(ps, euNop(0));
        }
        return true;
    };
    if (!reciprocals())
        return E_FAIL;
    scEmit(ps, euNop(5));
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
        const ScIoSlot *slot = ((ctx->inputs.mask >> s) & 1) ? ctx->inputs.slots[s] : nullptr;
        for (ULONG c = 0; slot != nullptr && c < 4; ++c) {
            if (!(slot->c[c].mark & SC_IOS_NEEDS_MOVE))
                continue;
            const ULONG sel = scProjectedComponent(call.state->pixelKeyCopy, slot->c[c].flags >> SC_IOC_USAGE_INDEX_SHIFT);
            const LONG reg = slot->c[c].hwNumber, by = sel < 4 ? slot->c[sel].hwNumber : -1;
            if (reg < 0 || reg > 0xFF || by < 0 || by > 0xFF)
                return E_FAIL;
            scEmit(ps, euFmul(static_cast<ULONG>(reg), static_cast<ULONG>(reg), static_cast<ULONG>(by)));
        }
    }
    reciprocals();
    scEmit(ps, euNop(5));
    if (ps->fault < 0)
        return ps->fault;
    return scMoveTailToFront(call, from);
}
