// Patch handlers of the vertex table: user clip planes, point size, the
// position's z against w and the position copy. Each writes at the end of
// the work code through the checked writer, moves its routine's registers
// onto free temporaries and the shader's outputs, and registers the driver
// constants that later draws refresh.
#include "compiler/variant/patch.h"
#include "compiler/variant/routines.h"

#include "compiler/core/decl.h"

#include <bit>

namespace
{

constexpr ULONG kUsageClipDistance = 20;
constexpr ULONG kUsageClipVertex = 33;

// Handlers that change outputs leave the shader-flags bit 1 clear.
void beginOutputPatch(const ScPatchCall &call)
{
    call.ctx->shaderFlags &= ~0x2u;
}

// The register of x of the first output of the usage (index 0), or false.
bool outputRegister(const ScContext *ctx, ULONG usage, ULONG *reg)
{
    ULONG slot = 0, comp = 0;
    if (!scFindDeclByUsage(&ctx->outputs, &slot, &comp, usage, 0))
        return false;
    const LONG hw = ctx->outputs.slots[slot]->c[comp].hwNumber;
    if (hw < static_cast<LONG>(comp) || hw - static_cast<LONG>(comp) + 3 > 0xFF)
        return false;
    *reg = static_cast<ULONG>(hw) - comp;
    return true;
}

// Starts a patch of the position: OpenGL's clip vertex stands in for the
// clip planes when the shader writes one. False without a position.
bool beginPositionPatch(const ScPatchCall &call, bool clipVertex, ULONG *reg)
{
    beginOutputPatch(call);
    if (clipVertex && call.state->device->clientCode == SC_CLIENT_OPENGL &&
        outputRegister(call.ctx, kUsageClipVertex, reg))
        return true;
    return outputRegister(call.ctx, SC_USAGE_POSITION, reg);
}

void declareOutput(ScIoComponent *c, ULONG usage, ULONG usageIndex, ULONG reg)
{
    c->flags = static_cast<USHORT>(SC_IOC_PRESENT | SC_IOC_DECLARED | (usageIndex << SC_IOC_USAGE_INDEX_SHIFT));
    c->usage = usage;
    c->hwNumber = static_cast<LONG>(reg);
    c->moveIndex = -1;
    c->link[0] = c->link[1] = 0xFFFF;
}

// Raises the temporaries to cover register numbers below end.
void coverTemporaries(ScPatchState *ps, ULONG end)
{
    const ULONG regs = (end + 3) / 4;
    if (ps->temps < regs)
        ps->temps = regs;
}

// A free component of the clip-distance outputs, or a new slot: its slot and
// component, and whether the slot is new.
HRESULT clipComponent(ScContext *ctx, ULONG *slotOut, ULONG *compOut, bool *opened)
{
    ScOutputDeclBlock &out = ctx->outputs;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        ScIoSlot *slot = ((out.mask >> s) & 1) ? out.slots[s] : nullptr;
        if (slot == nullptr)
            continue;
        bool clip = false;
        for (const ScIoComponent &c : slot->c)
            clip = clip || ((c.flags & SC_IOC_PRESENT) && c.usage == kUsageClipDistance);
        if (!clip)
            continue;
        for (ULONG c = 0; c < 4; ++c)
            if (!(slot->c[c].flags & SC_IOC_PRESENT)) {
                *slotOut = s;
                *compOut = c;
                *opened = false;
                return S_OK;
            }
    }
    HRESULT hr = S_OK;
    const LONG s = scTakeOutputSlot(ctx, &hr);
    if (s < 0)
        return hr;
    *slotOut = static_cast<ULONG>(s);
    *compOut = 0;
    *opened = true;
    return S_OK;
}

} // namespace

HRESULT scPatchClipPlane(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG plane = call.bit;
    if (call.state->clipPlanes == nullptr || *call.state->clipPlanes == nullptr)
        return E_FAIL;
    ULONG position = 0;
    if (!beginPositionPatch(call, true, &position))
        return E_FAIL;
    const ULONG free = ps->temps * 4;
    if (ps->nextClipOutput == 0)
        ps->nextClipOutput = free;
    const ULONG clip = ps->nextClipOutput;

    const ULONG start = ps->count;
    if (!scEmitWords(ps, kClipPlaneRoutine, 14))
        return E_FAIL;
    // Scratch 5-8 above the clip outputs, the distance onto its output, the
    // position onto the shader's.
    const ULONG starts[3] = {5, 4, 0};
    const ULONG ends[3] = {8, 4, 3};
    const LONG deltas[3] = {static_cast<LONG>(free) + 4, static_cast<LONG>(clip) - 4, static_cast<LONG>(position)};
    HRESULT hr = euRemapRegisterRanges(ps->code + start, ps->code + ps->count, starts, ends, deltas, 3, false);
    if (hr < 0)
        return hr;

    ULONG slot = 0, comp = 0;
    bool opened = false;
    hr = clipComponent(ctx, &slot, &comp, &opened);
    if (hr < 0)
        return hr;
    declareOutput(&ctx->outputs.slots[slot]->c[comp], kUsageClipDistance, plane, clip);

    hr = scAddDriverConstant(call, SC_DC_CLIP_PLANE(plane), start, kClipPlaneValues, plane, 0);
    if (hr < 0)
        return hr;
    const float *values = (*call.state->clipPlanes)[plane];
    for (ULONG k = 0; k < 4; ++k)
        euInlineConstant(ps->code + start, ps->code + start + kClipPlaneValues, 0, k,
                         std::bit_cast<ULONG>(values[k]));
    euInlineConstant(ps->code + start, ps->code + start + kClipPlaneValues, 1, 0, std::bit_cast<ULONG>(values[4]));

    ps->nextClipOutput += 1;
    if (opened) {
        ps->outputRegs += 1;
        ps->highestOutput += 4;
    }
    coverTemporaries(ps, free + 13);
    call.variant()->clipOutputsAdded = 1;
    return S_OK;
}

HRESULT scPatchPointSize(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    beginOutputPatch(call);
    const ULONG reg = ps->temps * 4;
    const ULONG start = ps->count;
    if (!scEmitWords(ps, kPointSizeRoutine, 6))
        return E_FAIL;
    HRESULT hr = euRelocateRegisters(ps->code + start, ps->code + ps->count, 0, 8, static_cast<LONG>(reg), false);
    if (hr < 0)
        return hr;
    const LONG slot = scTakeOutputSlot(ctx, &hr);
    if (slot < 0)
        return hr;
    declareOutput(&ctx->outputs.slots[slot]->c[0], SC_USAGE_POINT_SIZE, 0, reg);
    ctx->outputs.pointSizePresent = 1;
    ctx->outputs.pointSizeSlot = static_cast<UCHAR>(slot);
    hr = scAddDriverConstant(call, SC_DC_POINT_SIZE, start, 1, 0, 0);
    if (hr < 0)
        return hr;
    const float size = call.state->pointSize != nullptr ? *call.state->pointSize : 0.0f;
    euInlineConstant(ps->code + start, ps->code + start + 1, 0, 0, std::bit_cast<ULONG>(size == 0.0f ? 1.0f : size));
    ps->outputRegs += 1;
    ps->highestOutput += 4;
    ps->temps += 2;
    return S_OK;
}

HRESULT scPatchPositionZW(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ULONG position = 0;
    if (!beginPositionPatch(call, false, &position))
        return E_FAIL;
    const ULONG scale = ps->temps * 4;
    const ULONG start = ps->count;
    if (!scEmitWords(ps, kPositionZwRoutine, 9))
        return E_FAIL;
    EuWord *r = ps->code + start;
    // The routine's 0 is the scale, 2 and 3 the position's z and w.
    const ULONG starts[2] = {0, 2};
    const ULONG ends[2] = {0, 3};
    const LONG deltas[2] = {static_cast<LONG>(scale), static_cast<LONG>(position)};
    HRESULT hr = euRemapRegisterRanges(r, r + 9, starts, ends, deltas, 2, false);
    if (hr < 0)
        return hr;
    r[4].lo = kZwScaleBelow;
    r[4].hi |= kGuardPredicate1;
    r[5].lo = kZwScaleAbove;
    r[5].hi |= kGuardPredicate1 | kGuardNegate;
    // The final multiply scales z by the scale into z.
    euSetFieldReg(&r[8], kEuDest, 8, position + 2);
    euSetFieldReg(&r[8], kEuSource0, 8, position + 2);
    euSetFieldReg(&r[8], kEuSource1, 8, scale);
    ps->temps += 1;
    return S_OK;
}

HRESULT scPatchPositionCopy(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ULONG position = 0;
    if (!beginPositionPatch(call, false, &position))
        return E_FAIL;
    const ULONG start = ps->count;
    if (!scEmit(ps, kPositionCopyWord))
        return E_FAIL;
    return euRelocateRegisters(ps->code + start, ps->code + ps->count, 0, 0, static_cast<LONG>(position), false);
}
