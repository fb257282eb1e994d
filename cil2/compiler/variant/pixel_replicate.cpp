// The replicated pixel variant: the shader runs k pixels per thread. Each
// word (or run of chained words) is written k times, copy j with its inputs
// moved to the j-th input copy and its temporaries past every input copy;
// waits shrink by what the copies add, flow words appear once and branches
// keep their targets through the map from old to new instruction index.
#include "compiler/variant/pixel_patch.h"

#include "compiler/core/memory.h"

#include <string.h>

namespace
{

constexpr ULONG kHiGroup = 0x80000000u; // the word chains into the next
constexpr ULONG kHiNopCounted = 0x4u;   // a NOP whose wait the copies do not cover
constexpr ULONG kMapLimit = 0xFFFFu;    // 16-bit map entries

bool isFlowOnce(ULONG opcode, EuWord w)
{
    if (opcode == EU_JUMP || opcode == 0x8100102Du) // JUMP, BLR
        return true;
    return opcode == EU_FMOV && ((w.hi >> 15) & 3u) == 1u;
}

bool isBranch(ULONG opcode)
{
    const ULONG low = opcode & 0xFFFFu;
    return low >= 0x1800u && low <= 0x1BFFu;
}

struct Copies {
    ULONG k;
    ULONG inputs; // input components
    ULONG temps;  // temporary components past the inputs
};

// The k copies of the words [first, end) of the copy area at the end of the
// code, copy j with its registers moved.
HRESULT emitCopies(ScPatchState *ps, const EuWord *first, const EuWord *end, const Copies &c)
{
    const ULONG at = ps->count, n = static_cast<ULONG>(end - first);
    for (ULONG j = 0; j < c.k; ++j)
        if (!scEmitWords(ps, first, n))
            return E_FAIL;
    if (c.inputs == 0) {
        for (ULONG j = 0; j < c.k; ++j) {
            EuWord *copy = ps->code + at + j * n;
            const HRESULT hr =
                euRelocateRegisters(copy, copy + n, 0, 0xFF, static_cast<LONG>(j * c.temps), false);
            if (hr < 0)
                return hr;
        }
        return S_OK;
    }
    const ULONG starts[2] = {0, c.inputs}, ends[2] = {c.inputs - 1, 0xFF};
    const LONG deltas[2] = {0, static_cast<LONG>(c.inputs * (c.k - 1))};
    const LONG steps[2] = {static_cast<LONG>(c.inputs), static_cast<LONG>(c.temps)};
    return euRemapRegisterCopies(ps->code + at, n, c.k, starts, ends, deltas, steps, 2, false);
}

} // namespace

// Pixels per thread of the replicated variant: 16 / the temporary registers
// (16 for a shader without temporaries), 2 when the shader's replication
// count would take k copies past 6.
ULONG scReplicationFactor(const ScContext *ctx)
{
    const ULONG temps = (ctx->tempRegCount + 3u) / 4u;
    ULONG k = temps == 0 ? 16 : 16 / temps;
    if (k == 0)
        k = 1;
    if (k * ctx->replicationCount > 6)
        k = 2;
    return k;
}

HRESULT scPatchReplicate(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    const ULONG old = ps->count;
    const ULONG k = scReplicationFactor(call.ctx);
    if (old + 1 > kMapLimit)
        return E_FAIL;
    // The copies must not share a register: the temporaries past the
    // inputs are what the count says or what the code uses, the larger.
    const ULONG inputs = ps->inputRegs * 4;
    ULONG used = (euTempRegisterEnd(ps->code, ps->code + old, false) + 3) & ~3u;
    if (used < ps->temps * 4)
        used = ps->temps * 4;
    const Copies c{k, inputs, used > inputs ? used - inputs : 0};
    if ((c.inputs + c.temps) * k > 0x100)
        return E_FAIL;

    void *mem = nullptr;
    if (scAlloc(&mem, (old + 1) * sizeof(USHORT), call.ctx) != S_OK)
        return E_OUTOFMEMORY;
    USHORT *map = static_cast<USHORT *>(mem);
    memcpy(ps->copyArea, ps->code, old * sizeof(EuWord));
    ps->count = 0;
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < old && hr >= 0;) {
        if (ps->count > kMapLimit) {
            hr = E_FAIL;
            break;
        }
        map[i] = static_cast<USHORT>(ps->count);
        const EuWord w = ps->copyArea[i];
        const ULONG opcode = euOpcodeWordFromNumber(euWordNumber(w));
        if (opcode == EU_NOP && !(w.hi & kHiNopCounted)) {
            if (w.lo >= k - 1) {
                EuWord shorter = w;
                shorter.lo -= k - 1;
                if (!scEmit(ps, shorter))
                    hr = E_FAIL;
            }
            ++i;
            continue;
        }
        if (isFlowOnce(opcode, w) || isBranch(opcode)) {
            if (!scEmit(ps, w))
                hr = E_FAIL;
            ++i;
            continue;
        }
        // A chain runs to the first word that does not chain on.
        ULONG end = i + 1;
        if (w.hi & kHiGroup)
            while (end < old && (ps->copyArea[end - 1].hi & kHiGroup))
                ++end;
        for (ULONG n = i + 1; n < end; ++n)
            map[n] = static_cast<USHORT>(ps->count + (n - i));
        hr = emitCopies(ps, ps->copyArea + i, ps->copyArea + end, c);
        i = end;
    }
    if (hr >= 0 && ps->count > kMapLimit)
        hr = E_FAIL;
    if (hr >= 0) {
        map[old] = static_cast<USHORT>(ps->count);
        if (ps->fault < 0)
            hr = ps->fault;
    }
    if (hr >= 0) {
        // Branches and their targets by the map (a target at the old end
        // lands on the new end).
        for (ULONG r = 0; r < ps->relocCount; ++r) {
            ULONG &branch = ps->relocs[2 * r];
            ULONG &target = ps->relocs[2 * r + 1];
            const ULONG b = branch & SC_RELOC_INDEX_MASK, t = target & SC_RELOC_INDEX_MASK;
            if (b >= old || t > old) {
                hr = E_FAIL;
                break;
            }
            branch = map[b];
            target = (target & SC_RELOC_WHOLE) | map[t];
        }
        if (ps->colourIndex >= 0)
            ps->colourIndex = static_cast<ULONG>(ps->colourIndex) < old ? map[ps->colourIndex] : -1;
        ps->inputRegs *= k;
        ps->outputRegs *= k;
        ps->temps = (c.inputs + c.temps) * k / 4;
        call.variant()->replication = k / 2;
    }
    scFree(&mem, call.ctx->options);
    return hr;
}
