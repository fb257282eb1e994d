// The vertex precompute: texture coordinates the pixel shader would compute
// from constants and interpolated inputs (its captured index-table entries)
// are computed by the vertex variant and passed on as new outputs, usage
// index 12 + n for entry n; the pixel shader's input link of the entry reads
// that output instead.
//
// At the end of the code: NOP 5; every constant component the entries read
// loaded into a scratch register past the outputs and temporaries (its value
// when the pixel compile placed it, else 0 with a driver constant that the
// draw refreshes), every immediate they read likewise; NOP 5; then per entry
// its instructions in program order, one word per written component, with
// NOP 5 between them. An input operand reads the vertex output of the same
// usage, a temporary the result of the instruction before that wrote it.
// Any other operation, operand or modifier fails the build (E_FAIL).
#include "compiler/variant/patch.h"

#include "compiler/core/decl.h"
#include "compiler/core/il.h"
#include "compiler/core/memory.h"

#include <string.h>

namespace
{

constexpr ULONG kPreFadd = 0xC0070800u;
constexpr ULONG kPreFmul = 0xD0070801u;
constexpr ULONG kPreFmov = 0xD003132Au;
constexpr EuWord kPreFmadForm{0x40080229u, 0x00011801u};
constexpr ULONG kPreRegs = 256;
constexpr ULONG kPreNoReg = 0xFFFFFFFFu;
constexpr ULONG kPreUsageAny = 255;
constexpr ULONG kFirstPassedIndex = 12;

// What one build of the precompute keeps: the scratch register of every
// constant component, of every immediate operand and of every IL temporary.
struct Precompute {
    const ScPatchCall *call;
    const ScContext *pixel;
    ULONG next; // next free register
    ULONG constReg[kPreRegs][4];
    ULONG immReg[SC_INDEX_ENTRIES][SC_CAPTURED_INSTRS][3];
    ULONG tempReg[kPreRegs]; // first register of an IL temporary's four components
    ULONG top;               // one past the highest register written

    ULONG take(ULONG n)
    {
        const ULONG r = next;
        next += n;
        if (next > top)
            top = next;
        return r;
    }
};

bool isPreMove(ULONG op)
{
    return op == IL_OP_MOV || op == 182;
}
bool isPreAdd(ULONG op)
{
    return op == 2 || op == 128;
}
bool isPreMad(ULONG op)
{
    return op == 4 || op == 178;
}
bool isPreMul(ULONG op)
{
    return op == 5 || op == 184;
}
ULONG preSources(ULONG op)
{
    return isPreMove(op) ? 1 : isPreMad(op) ? 3 : (isPreAdd(op) || isPreMul(op)) ? 2 : 0;
}

// A value of the pixel compile's constant table.
bool placedConstant(const ScContext *pixel, ULONG reg, ULONG c, ULONG *value)
{
    if (pixel->constTable == nullptr || (reg >> 4) >= scClientUsedConstGroups(pixel))
        return false;
    const ScConstGroup &g = pixel->constTable->groups[reg >> 4];
    const ULONG pos = 4 * (reg & 15) + c;
    if (!((g.valueMask[pos >> 5] >> (pos & 31)) & 1))
        return false;
    *value = g.values[pos];
    return true;
}

HRESULT loadConstant(Precompute *p, ULONG reg, ULONG c)
{
    if (p->constReg[reg][c] != kPreNoReg)
        return S_OK;
    ScPatchState *ps = p->call->ps;
    const ULONG r = p->take(1);
    ULONG value = 0;
    const bool placed = placedConstant(p->pixel, reg, c, &value);
    const ULONG at = ps->count;
    if (!scEmit(ps, euMovImm(r, value)))
        return E_FAIL;
    if (!placed) {
        const HRESULT hr = scAddDriverConstant(*p->call, SC_DC_PIXEL_CONSTANT, at, 1, reg, c);
        if (hr < 0)
            return hr;
    }
    p->constReg[reg][c] = r;
    return S_OK;
}

// Loads what the entry's operands read besides inputs and temporaries.
HRESULT loadOperands(Precompute *p, ULONG n, const ScIndexEntry &e)
{
    for (ULONG i = 0; i < e.words[1]; ++i) {
        const ScCapturedInstr &in = e.instrs[i];
        const ULONG sources = preSources(in.opcode);
        if (sources == 0 || in.sourceCount < sources || (in.writeMask & 0xFu) == 0)
            return E_FAIL;
        for (ULONG k = 0; k < sources; ++k) {
            const ScCapturedOperand &o = in.src[k];
            ULONG needed = 0;
            for (ULONG c = 0; c < 4; ++c)
                if ((in.writeMask >> c) & 1)
                    needed |= 1u << (o.swizzle[c] & 3);
            if (o.type == IL_REG_CONST) {
                if (o.reg >= kPreRegs)
                    return E_FAIL;
                for (ULONG c = 0; c < 4; ++c)
                    if ((needed >> c) & 1) {
                        const HRESULT hr = loadConstant(p, o.reg, c);
                        if (hr < 0)
                            return hr;
                    }
            } else if (o.type == IL_REG_IMMEDIATE32) {
                const ULONG r = p->take(4);
                p->immReg[n][i][k] = r;
                for (ULONG c = 0; c < 4; ++c)
                    if ((needed >> c) & 1 && !scEmit(p->call->ps, euMovImm(r + c, o.imm[c])))
                        return E_FAIL;
            }
        }
    }
    return S_OK;
}

// The vertex output register of component c of the pixel input in a slot.
bool vertexOutputOfInput(const Precompute *p, ULONG slot, ULONG c, ULONG *reg)
{
    const ScInputDeclBlock &in = p->pixel->inputs;
    const ScIoSlot *s = slot < SC_INPUT_SLOTS && ((in.mask >> slot) & 1) ? in.slots[slot] : nullptr;
    if (s == nullptr)
        return false;
    const ScIoComponent &pc = s->c[0];
    const ULONG index = (pc.flags >> SC_IOC_USAGE_INDEX_SHIFT) & 0x3Fu;
    const ScOutputDeclBlock &out = p->call->ctx->outputs;
    ULONG os = 0, oc = 0;
    if (!scFindDeclByUsage(&out, &os, &oc, pc.usage, index))
        return false;
    const ScIoComponent &vc = out.slots[os]->c[c];
    if (!(vc.flags & SC_IOC_PRESENT) || vc.hwNumber < 0 || static_cast<ULONG>(vc.hwNumber) >= kPreRegs)
        return false;
    *reg = static_cast<ULONG>(vc.hwNumber);
    return true;
}

// Register and modifier field of source k of one component.
HRESULT operandRegister(const Precompute *p, ULONG n, ULONG i, ULONG k, ULONG c, ULONG *reg, ULONG *mod)
{
    const ScCapturedOperand &o = p->pixel->indexTableA[n].instrs[i].src[k];
    const ULONG sel = o.swizzle[c] & 3u;
    switch (o.modifier) {
    case 0:
        *mod = 0;
        break;
    case 1:
        *mod = 1;
        break;
    case 11:
        *mod = 2;
        break;
    case 12:
        *mod = 3;
        break;
    default:
        return E_FAIL;
    }
    switch (o.type) {
    case IL_REG_CONST:
        *reg = p->constReg[o.reg][sel];
        return S_OK;
    case IL_REG_IMMEDIATE32:
        *reg = p->immReg[n][i][k] + sel;
        return S_OK;
    case IL_REG_TEMP:
        if (o.reg >= kPreRegs || p->tempReg[o.reg] == kPreNoReg)
            return E_FAIL;
        *reg = p->tempReg[o.reg] + sel;
        return S_OK;
    case IL_REG_INPUT:
    case IL_REG_ADDR: // a texture-coordinate register of the pixel shader
        return vertexOutputOfInput(p, o.slot, sel, reg) ? S_OK : E_FAIL;
    default:
        return E_FAIL;
    }
}

// One word per written component of captured instruction i into dest.
HRESULT emitInstruction(Precompute *p, ULONG n, ULONG i, ULONG dest)
{
    const ScCapturedInstr &in = p->pixel->indexTableA[n].instrs[i];
    const ULONG sources = preSources(in.opcode);
    for (ULONG c = 0; c < 4; ++c) {
        if (!((in.writeMask >> c) & 1))
            continue;
        ULONG reg[3] = {}, mod[3] = {};
        for (ULONG k = 0; k < sources; ++k) {
            const HRESULT hr = operandRegister(p, n, i, k, c, &reg[k], &mod[k]);
            if (hr < 0)
                return hr;
            if (reg[k] >= kPreRegs)
                return E_FAIL;
        }
        EuWord w{};
        if (isPreMad(in.opcode)) {
            // Source 2 carries a negate only.
            if (mod[2] == 2)
                return E_FAIL;
            w = kPreFmadForm;
            euSetFieldReg(&w, kEuSource0, 8, reg[0]);
            euSetFieldReg(&w, kEuSource1, 8, reg[1]);
            euSetSource2Reg(&w, 8, reg[2]);
            w.lo = (w.lo & ~0x1F000000u) | (mod[0] << 24) | (mod[1] << 26) | ((mod[2] & 1) << 28);
        } else {
            w = euOp(isPreMove(in.opcode)  ? kPreFmov
                     : isPreAdd(in.opcode) ? kPreFadd
                                           : kPreFmul,
                     0, reg[0], sources > 1 ? reg[1] : 0);
            if (sources == 1)
                w.lo &= ~(0x3FFu << 10 | 3u << 18);
            w.lo |= (mod[0] << 24) | (sources > 1 ? mod[1] << 26 : 0);
        }
        euSetFieldReg(&w, kEuDest, 8, dest + c);
        if (!scEmit(p->call->ps, w))
            return E_FAIL;
    }
    return S_OK;
}

// Entry n's output slot, its input link and its instructions.
HRESULT emitEntry(Precompute *p, ULONG n)
{
    const ScIndexEntry &e = p->pixel->indexTableA[n];
    ScContext *ctx = p->call->ctx;
    HRESULT hr = S_OK;
    const LONG slot = scTakeOutputSlot(ctx, &hr);
    if (slot < 0)
        return hr;
    const ULONG out = p->take(4);
    const ULONG usage = scMajorVersion(ctx) < 4 ? SC_USAGE_TEXCOORD : kPreUsageAny;
    for (ULONG c = 0; c < 4; ++c) {
        ScIoComponent &comp = ctx->outputs.slots[slot]->c[c];
        comp.flags = static_cast<USHORT>(SC_IOC_PRESENT | SC_IOC_DECLARED |
                                         ((kFirstPassedIndex + n) << SC_IOC_USAGE_INDEX_SHIFT));
        comp.usage = usage;
        comp.hwNumber = static_cast<LONG>(out + c);
        comp.moveIndex = -1;
        comp.link[0] = comp.link[1] = 0xFFFF;
    }
    ScPatchState *ps = p->call->ps;
    ps->outputRegs += 1;
    if (out + 3 > ps->highestOutput)
        ps->highestOutput = out + 3;
    // Program order is the reverse of the capture's; the first captured
    // instruction computes the coordinate itself.
    for (ULONG i = e.words[1]; i-- > 0;) {
        const ScCapturedInstr &in = e.instrs[i];
        ULONG dest = out;
        if (i != 0) {
            if (in.destType != IL_REG_TEMP || in.destReg >= kPreRegs)
                return E_FAIL;
            if (p->tempReg[in.destReg] == kPreNoReg)
                p->tempReg[in.destReg] = p->take(4);
            dest = p->tempReg[in.destReg];
        }
        hr = emitInstruction(p, n, i, dest);
        if (hr < 0)
            return hr;
        if (!scEmit(ps, euNop(5)))
            return E_FAIL;
    }
    // The pixel shader's link of the entry reads the new output.
    for (ULONG k = 0; p->pixel->inputLinks != nullptr && k < p->pixel->inputLinkCount; ++k) {
        ScInputLink &l = p->pixel->inputLinks[k];
        if ((l.flags & SC_LINK_ANY_USAGE) && l.words[5] == n)
            l.usageIndex = kFirstPassedIndex + n;
    }
    return S_OK;
}

} // namespace

HRESULT scPatchVertexPrecompute(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    const ScContext *pixel = call.state->otherContext;
    if (pixel == nullptr || pixel->indexTableA == nullptr || pixel->indexCountA == 0 ||
        pixel->indexCountA > SC_INDEX_ENTRIES)
        return E_FAIL;
    call.ctx->shaderFlags &= ~0x2u;

    // Scratch past every output and temporary the code holds so far.
    const ULONG afterOutputs = (ps->highestOutput / 4 + 1) * 4;
    Precompute *p = nullptr;
    void *mem = nullptr;
    if (scAlloc(&mem, sizeof(Precompute), call.ctx) != S_OK)
        return E_OUTOFMEMORY;
    p = static_cast<Precompute *>(mem);
    memset(p, 0xFF, sizeof(Precompute));
    p->call = &call;
    p->pixel = pixel;
    p->next = afterOutputs > ps->temps * 4 ? afterOutputs : ps->temps * 4;
    p->top = p->next;

    HRESULT hr = scEmit(ps, euNop(5)) ? S_OK : E_FAIL;
    for (ULONG n = 0; hr >= 0 && n < SC_INDEX_ENTRIES; ++n) {
        const ScIndexEntry &e = pixel->indexTableA[n];
        if (e.words[0] == 0)
            continue;
        hr = e.words[1] == 0 || e.words[1] > SC_CAPTURED_INSTRS ? E_FAIL : loadOperands(p, n, e);
    }
    if (hr >= 0 && !scEmit(ps, euNop(5)))
        hr = E_FAIL;
    for (ULONG n = 0; hr >= 0 && n < SC_INDEX_ENTRIES; ++n)
        if (pixel->indexTableA[n].words[0] != 0)
            hr = emitEntry(p, n);
    if (hr >= 0 && p->top > kPreRegs)
        hr = E_FAIL;
    if (hr >= 0) {
        const ULONG units = (p->top + 3) / 4;
        if (ps->temps < units)
            ps->temps = units;
    }
    scFree(&mem, call.ctx->options);
    return hr < 0 ? hr : ps->fault;
}
