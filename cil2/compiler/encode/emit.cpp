// After the words: the side tables of the encoder, the places of the
// special usages and the copy of the code into the client's record.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <string.h>

namespace
{

// The mask bit and the pointer are both tested, so a caller may dereference slots[s] as soon as
// this returns true.
bool slotDeclared(const ScIoSlot *const *slots, ULONGLONG mask, ULONG s)
{
    return ((mask >> s) & 1) && slots[s] != nullptr;
}

// A one-instruction vertex shader that copies every declared input
// component to the same component of the same output slot.
bool passesThrough(const ScContext *ctx)
{
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        if (!slotDeclared(ctx->outputs.slots, ctx->outputs.mask, s) ||
            !slotDeclared(ctx->inputs.slots, ctx->inputs.mask, s))
            continue;
        for (ULONG c = 0; c < 4; ++c) {
            const ScIoComponent &o = ctx->outputs.slots[s]->c[c];
            const ScIoComponent &i = ctx->inputs.slots[s]->c[c];
            if ((o.flags & SC_IOC_PRESENT) && (i.flags & SC_IOC_PRESENT) && o.hwNumber != i.hwNumber)
                return false;
        }
    }
    return true;
}

// Per instruction (and component in vector mode) the position of the next
// load of the same literal-table register, -1 after the last; each record
// keeps the position of its first load.
HRESULT buildNextUseMap(ScContext *ctx)
{
    ScEncodeTables &t = ctx->encodeTables;
    // Vector mode keeps four entries per instruction: component 2 of the instruction at position 5
    // has entry 5 * 4 + 2 = 22. Scalar mode keeps one.
    const ULONG per = scIsGeometry(ctx) ? 4 : 1;
    const ULONG count = t.instructionCount * per;
    void *map = nullptr;
    // The extra element keeps the request above zero bytes when there are no instructions.
    if (scAlloc(&map, count * sizeof(LONG) + sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    t.nextUse = static_cast<LONG *>(map);
    t.nextUseCount = count;
    for (ULONG i = 0; i < count; ++i)
        t.nextUse[i] = -1;
    for (ULONG r = 0; ctx->literals != nullptr && r < ctx->literalCount; ++r) {
        ScLiteral &lit = ctx->literals[r];
        for (ULONG c = 0; c < per; ++c) {
            lit.firstUse[c] = lit.uses[c] != nullptr ? static_cast<LONG>(lit.uses[c]->position) : -1;
            // The walk ends at lastUse, not at a null link, because an instruction on several
            // component lists has one chainNext. If B is the last load of x and y and C then loads
            // x alone, B links to C, yet the y list still ends at B.
            for (const EuInstr *u = lit.uses[c]; u != nullptr;
                 u = u == lit.lastUse[c] ? nullptr : u->chainNext) {
                const ULONG at = u->position * per + c;
                if (at >= count)
                    return E_FAIL;
                const EuInstr *next = u == lit.lastUse[c] ? nullptr : u->chainNext;
                t.nextUse[at] = next != nullptr ? static_cast<LONG>(next->position) : -1;
            }
        }
    }
    return S_OK;
}

USHORT place(ULONG component, ULONG slot)
{
    // Bit 0 is set in every place, so a stored place differs from zero. Component 2 of slot 3
    // gives 5 | 0x300 = 0x305.
    return static_cast<USHORT>((component * 2 + 1) | (slot << 8));
}

} // namespace

// Runs after the words are encoded: it needs the final instruction count, the positions and the
// literal use lists that the encoder has linked.
HRESULT scEncodeSideTables(ScOptions *options, ScContext *ctx)
{
    ScEncodeTables &t = ctx->encodeTables;
    if (scShaderKind(ctx) == SC_KIND_VERTEX && t.instructionCount == 1 && passesThrough(ctx))
        t.passThrough = 1;
    if (options->clientCode == SC_CLIENT_OPENGL)
        for (ScPatchList &list : ctx->work->patchLists) {
            // The count is clamped to the size of the arrays, and a null entry leaves its position
            // as it was.
            const ULONG n = list.count < SC_PATCH_LIST_ENTRIES ? list.count : SC_PATCH_LIST_ENTRIES;
            for (ULONG i = 0; i < n; ++i)
                if (list.instrs[i] != nullptr)
                    list.positions[i] = list.instrs[i]->position;
        }
    if (options->optH & SC_OPT_H_NEXT_USE_MAP)
        return buildNextUseMap(ctx);
    return S_OK;
}

void scLocateSpecialOutputs(ScContext *ctx)
{
    ScEncodeTables &t = ctx->encodeTables;
    const bool pixel = scIsPixel(ctx);
    // scNextUsedIoSlot moves s to the next used slot itself; the increment steps past the slot
    // just handled.
    for (ULONG s = 0; scNextUsedIoSlot(&ctx->inputs, &s); ++s) {
        const ScIoSlot *slot = ctx->inputs.slots[s];
        bool placed = false;
        for (ULONG c = 0; c < 4; ++c) {
            const ScIoComponent &comp = slot->c[c];
            if (!(comp.flags & SC_IOC_PRESENT))
                continue;
            const ULONG u = comp.usage;
            // The first matching component of a slot gives the place and later ones in that slot
            // are passed over. A later slot with the same usage replaces the entry.
            if (!placed && (u == 24 || u == 25 || u == 26 || u == 29 || u == 35)) {
                t.inputPlaces[u] = place(c, s);
                placed = true;
            }
            // The place names component 0 of the slot, whichever component carries the usage.
            if (u == SC_USAGE_POSITION && pixel)
                t.inputPlaces[u] = static_cast<USHORT>(1 | (s << 8));
            if (u == 32) {
                // The place is picked by the usage index: only inside the table.
                const ULONG index = comp.flags >> SC_IOC_USAGE_INDEX_SHIFT;
                if (index < SC_INDEXED_USAGE_PLACES)
                    t.indexedInputPlaces[index] = place(c, s);
            }
        }
    }
    for (ULONG s = 0; scNextUsedIoSlot(&ctx->outputs, &s); ++s) {
        const ScIoSlot *slot = ctx->outputs.slots[s];
        for (ULONG c = 0; c < 4; ++c) {
            const ScIoComponent &comp = slot->c[c];
            if (!(comp.flags & SC_IOC_PRESENT))
                continue;
            const ULONG u = comp.usage;
            if (u == SC_USAGE_POSITION || u == SC_USAGE_POINT_SIZE || u == SC_USAGE_FOG) {
                // These three usages are also placed at component 0 of their slot, while the group
                // below keeps the component that carries the usage.
                t.outputPlaces[u] = static_cast<USHORT>(1 | (s << 8));
                if (u == SC_USAGE_POINT_SIZE)
                    ctx->pointSizeWritten = 1;
            } else if (u == SC_USAGE_DEPTH || u == 22 || u == 23 || u == 33 || u == 34) {
                t.outputPlaces[u] = place(c, s);
                if (u == 33)
                    ctx->clipVertexWritten = 1;
            }
        }
    }
}

HRESULT scEmitCode(ScContext *ctx)
{
    ScShaderOutput *out = ctx->output;
    ScFunction *main = scFunctionAt(ctx, 0);
    if (out == nullptr || main == nullptr)
        return E_FAIL;
    // Room for every word written, second words included, and one more.
    ULONG words = 0, instructions = 0;
    // The first pass sizes the buffer and the second fills it. Three instructions, one with a
    // second word, make 4 words: 40 bytes are allocated and codeSize becomes 32.
    for (const EuInstr *in = main->firstEu; in != nullptr; in = in->next) {
        ++instructions;
        words += in->extIndex != -1 ? 2 : 1;
    }
    void *code = nullptr;
    if (scAlloc(&code, words * 8 + 8, ctx) != S_OK)
        return E_OUTOFMEMORY;
    ULONG *dst = static_cast<ULONG *>(code);
    ULONG index = 0;
    for (const EuInstr *in = main->firstEu; in != nullptr; in = in->next, ++index) {
        *dst++ = static_cast<ULONG>(in->code);
        *dst++ = static_cast<ULONG>(in->code >> 32);
        if (in->extIndex != -1) {
            *dst++ = static_cast<ULONG>(in->code2);
            *dst++ = static_cast<ULONG>(in->code2 >> 32);
        }
        // The index counts instructions, not words, so second words before this point do not shift
        // it.
        if (in == ctx->colorPatchInstr)
            ctx->colorPatchIndex = static_cast<LONG>(index);
    }
    // Eight zero bytes follow the last word; codeSize leaves them out.
    memset(dst, 0, 8);
    out->context = ctx;
    out->code = static_cast<ULONG *>(code);
    out->codeSize = words * 8;
    // Register counts are rounded up to a multiple of four before scaling: 5 becomes 8, which
    // makes an outputSize of 2.
    const ULONG inputs = (ctx->inputs.registerCount + 3u) & ~3u;
    out->inputSize = inputs * ctx->inputSizeScale / 4;
    out->outputSize = ((ctx->outputs.registerCount + 3u) & ~3u) / 4;
    // Whole groups of four, rounded up to an even number: 12 gives 3 groups, stored as 4.
    out->tempRegisters = (ctx->tempRegCount / 4u + 1u) & ~1u;
    return S_OK;
}
