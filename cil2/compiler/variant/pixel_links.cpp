// Pixel patches on interpolated inputs and sampled colours chosen by
// texture stage: the colour-key test of the stage vectors (a pixel whose
// colour matches the stage's key within 1/512 leaves the live mask) and the
// signed texture coordinates ((t - 0.5) x 2).
#include "compiler/variant/pixel_patch.h"

#include <bit>

namespace
{

constexpr ULONG kHalfOf512 = 0x3B000000u; // 1/512
constexpr ULONG kMinusHalf = 0xBF000000u;
constexpr ULONG kTwo = 0x40000000u;
constexpr ULONG kHiWritesXy = 0x00018000u; // texture destination mask bits 15-16
constexpr ULONG kHiWritesZ = 0x20000000u;
constexpr ULONG kHiStageRead = 0x00400000u;

bool stageSelected(ULONG mask, ULONG stage)
{
    return stage < 32 && ((mask >> stage) & 1);
}

struct StageTest {
    ULONG base;   // T: the threshold constants, scratch after them
    ULONG stages; // key bits 9-16 as a stage mask
};

// The colour-key test on the register at reg with its key colour's
// descriptor; 'sampled' marks the words that read a sampled colour.
HRESULT stageTest(const ScPatchCall &call, ULONG base, ULONG reg, ULONG selector, ULONG option, bool sampled)
{
    ScPatchState *ps = call.ps;
    const ULONG start = ps->count;
    if (!scEmitRoutine(ps, kStageVectorTest, 17))
        return E_FAIL;
    EuWord *r = ps->code + start;
    const ULONG starts[3] = {0, 4, 8}, ends[3] = {3, 7, 10};
    const LONG deltas[3] = {static_cast<LONG>(reg), static_cast<LONG>(base), static_cast<LONG>(base) - 8};
    HRESULT hr = euRemapRegisterRanges(r, ps->code + ps->count, starts, ends, deltas, 3, false);
    if (hr < 0)
        return hr;
    if (sampled)
        for (ULONG k = 4; k <= 6; ++k)
            r[k].hi |= kHiStageRead;
    // The compare goes into s6 and joins the live mask (the position test's
    // AND) rather than replacing it: a pixel an earlier test killed stays
    // killed.
    euSetFieldReg(&r[14], kEuDest, 8, 6);
    r[16] = kPositionTest[7].w;
    // The stage's key colour now; the descriptor refreshes it per draw.
    if (call.state->stageVectors != nullptr && selector < 16)
        for (ULONG k = 0; k < 3; ++k) {
            const float f = call.state->stageVectors[selector][k];
            r[k].lo = std::bit_cast<ULONG>(option != 0 ? (f - 0.5f) * 2.0f : f);
        }
    hr = scAddDriverConstant(call, SC_DC_STAGE_VECTOR, start, 3, selector, option);
    // Written while the code is rebuilt: already at its new index.
    if (hr >= 0 && sampled)
        call.variant()->driverConsts[call.variant()->driverConstCount - 1].changed = 1;
    return hr;
}

HRESULT emitStageTests(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *)
{
    StageTest &s = *static_cast<StageTest *>(cookie);
    if (index == SC_REBUILD_END)
        return S_OK;
    const ULONG n = euWordNumber(w);
    const bool selected = euNumberIsTexture(n) && stageSelected(s.stages, euSampler(w));
    if (selected) {
        // The sample writes the colour the test reads.
        w.hi |= kHiWritesXy | kHiWritesZ;
    }
    scEmit(call.ps, w);
    if (!selected)
        return S_OK;
    return stageTest(call, s.base, euFieldReg(w, kEuDest, 8) & ~3u, euSampler(w), 0, true);
}

} // namespace

HRESULT scPatchStageVectors(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG stages = (call.state->pixelKeyCopy[0] >> 9) & 0xFFu;
    const ULONG base = ps->temps * 4;
    if (base + 8 > 0x100)
        return E_FAIL;
    ps->temps += 4;
    const ULONG from = ps->count;
    const ULONG before = call.variant()->driverConstCount;
    const ULONG thresholds[4] = {kHalfOf512, kHalfOf512, 0, 0};
    for (ULONG k = 0; k < 4; ++k)
        if (!scEmit(ps, euMovImm(base + k, thresholds[k])))
            return E_FAIL;
    for (ULONG k = 0; k < ctx->inputLinkCount && ctx->inputLinks != nullptr; ++k) {
        const ScInputLink &link = ctx->inputLinks[k];
        if (!stageSelected(stages, link.stage))
            continue;
        const LONG reg = scLinkInput(call, k);
        if (reg < 0)
            return E_FAIL;
        const HRESULT hr = stageTest(call, base, static_cast<ULONG>(reg), link.stage,
                                     (link.flags & SC_LINK_TEXTURE_PATCHES) ? 1 : 0, false);
        if (hr < 0)
            return hr;
    }
    const ULONG moved = ps->count - from;
    HRESULT hr = scMoveTailToFront(call, from);
    if (hr < 0)
        return hr;
    // The prologue's own descriptors moved with it to the front.
    ScShaderOutput *v = call.variant();
    for (ULONG d = before; d < v->driverConstCount; ++d)
        v->driverConsts[d].codeIndex -= from + moved;
    StageTest s{base, stages};
    return scRebuildCode(call, emitStageTests, &s);
}

HRESULT scPatchSignedTexcoords(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG stages = call.state->pixelKeyCopy[7];
    const ULONG t = ps->temps * 4;
    if (t + 4 > 0x100)
        return E_FAIL;
    const ULONG from = ps->count;
    const ULONG values[4] = {kMinusHalf, kMinusHalf, kTwo, kTwo};
    for (ULONG k = 0; k < 4; ++k)
        if (!scEmit(ps, euMovImm(t + k, values[k])))
            return E_FAIL;
    if (!scEmit(ps, euNop(3)))
        return E_FAIL;
    for (ULONG k = 0; k < ctx->inputLinkCount && ctx->inputLinks != nullptr; ++k) {
        const ScInputLink &link = ctx->inputLinks[k];
        if (!stageSelected(stages, link.stage) || !(link.flags & SC_LINK_TEXTURE_PATCHES))
            continue;
        const LONG found = scLinkInput(call, k);
        if (found < 0)
            return E_FAIL;
        const ULONG reg = static_cast<ULONG>(found);
        for (ULONG c = 0; c < 4; ++c)
            scEmit(ps, euOp(EU_FADD, reg + c, reg + c, t + (c & 1)));
        scEmit(ps, euNop(2));
        for (ULONG c = 0; c < 4; ++c)
            scEmit(ps, euFmul(reg + c, reg + c, t + 2 + (c & 1)));
        scEmit(ps, euNop(5));
        if (k < 32)
            call.variant()->convertedLinks |= 1u << k;
    }
    if (ps->fault < 0)
        return ps->fault;
    ps->temps += 1;
    return scMoveTailToFront(call, from);
}
