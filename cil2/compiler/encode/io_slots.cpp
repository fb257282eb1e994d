// Hardware numbers of the declared inputs and, for shaders that address
// their outputs relatively, of the outputs.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/memory.h"

namespace
{

#define IOC_RELATIVE 0x10u // addressed relatively
#define IOC_MATCHED 0x20u  // the property the pixel-input order tests

template <size_t N> ULONG nextSlot(ScIoSlot *const (&slots)[N], ULONGLONG mask, ULONG *slot, USHORT bit)
{
    for (ULONG s = *slot; s < N; ++s) {
        if (!((mask >> s) & 1) || slots[s] == nullptr)
            continue;
        for (const ScIoComponent &c : slots[s]->c)
            if (c.flags & bit) {
                *slot = s;
                return 1;
            }
    }
    return 0;
}

class Numbering
{
  public:
    Numbering(ScIoSlot *const *table, ULONG components) : slots(table), perSlot(components) {}
    void number(ULONG s)
    {
        for (ULONG c = 0; c < perSlot; ++c)
            slots[s]->c[c].hwNumber = static_cast<LONG>(next++);
    }
    ScIoSlot *const *slots;
    ULONG perSlot;
    ULONG next = 0;
};

bool used(const ScIoComponent &c)
{
    return (c.flags & SC_IOC_PRESENT) != 0;
}
bool has(const ScIoSlot *s, ULONG usage, int matched)
{
    for (const ScIoComponent &c : s->c)
        if (used(c) && c.usage == usage && (matched < 0 || ((c.flags & IOC_MATCHED) != 0) == (matched != 0)))
            return true;
    return false;
}
bool hasEither(const ScIoSlot *s, ULONG usage, int first, int second)
{
    return has(s, usage, first) || has(s, usage, second);
}

#define LINK_MATCHED 0x20u  // the entry's input is read
#define LINK_BACK_REF 0x80u // a link record holds the entry's position

bool slotUsed(const ScContext *ctx, ULONG s)
{
    if (s >= SC_INPUT_SLOTS || !((ctx->inputs.mask >> s) & 1) || ctx->inputs.slots[s] == nullptr)
        return false;
    for (const ScIoComponent &c : ctx->inputs.slots[s]->c)
        if (used(c))
            return true;
    return false;
}

// Entries whose input (usage, j) is read are marked; colours only for j 0
// and 1. From shader model 4 any usage of the index counts as a texture
// coordinate.
void markLinks(ScContext *ctx)
{
    ScInputLink *l = ctx->inputLinks;
    const ULONG n = ctx->inputLinkCount;
    const bool anyUsage = ctx->version >= 0xFFFF0400u;
    auto markFor = [&](ULONG usage, ULONG j, bool any) {
        bool read = false;
        for (ULONG k = 0; k < n && !read; ++k)
            read = l[k].usage == usage && l[k].usageIndex == j && slotUsed(ctx, l[k].declSlot);
        if (!read)
            return;
        for (ULONG k = 0; k < n; ++k)
            if (l[k].usageIndex == j && (any || l[k].usage == usage))
                l[k].flags |= LINK_MATCHED;
    };
    for (ULONG j = 0; j < 32; ++j) {
        markFor(SC_USAGE_TEXCOORD, j, anyUsage);
        if (j < 2)
            markFor(SC_USAGE_COLOR, j, false);
    }
}

// Unmatched entries first, each part by usage index, texture coordinates
// before colours; the companion records move with their entries and the link
// records follow the new positions.
HRESULT sortLinks(ScContext *ctx)
{
    ScInputLink *l = ctx->inputLinks;
    const ULONG n = ctx->inputLinkCount;
    if (n > SC_LINK_ENTRIES)
        return E_FAIL;
    void *entryMem = nullptr, *shadowMem = nullptr;
    if (scAlloc(&entryMem, sizeof(ScInputLink), ctx) != S_OK)
        return E_OUTOFMEMORY;
    if (scAlloc(&shadowMem, sizeof(ScLinkShadow), ctx) != S_OK) {
        scFree(&entryMem, ctx->options);
        return E_OUTOFMEMORY;
    }
    auto *entry = static_cast<ScInputLink *>(entryMem);
    auto *shadow = static_cast<ScLinkShadow *>(shadowMem);
    ScLinkShadow *shadows = ctx->work->linkShadows;
    auto follow = [&](ULONG k) {
        if ((l[k].flags & LINK_BACK_REF) && l[k].backRef < ctx->linkRecordCount &&
            ctx->linkRecords != nullptr)
            ctx->linkRecords[l[k].backRef].declIndex = k;
    };
    for (ULONG k = 0; k < n; ++k)
        for (ULONG m = k + 1; m < n; ++m) {
            const bool km = (l[k].flags & LINK_MATCHED) != 0, mm = (l[m].flags & LINK_MATCHED) != 0;
            const bool swap =
                (km && !mm) ||
                (km == mm && ((l[k].usage == SC_USAGE_COLOR && l[m].usage == SC_USAGE_TEXCOORD &&
                               l[k].usageIndex == l[m].usageIndex) ||
                              l[m].usageIndex < l[k].usageIndex));
            if (!swap)
                continue;
            *entry = l[k];
            l[k] = l[m];
            l[m] = *entry;
            *shadow = shadows[k];
            shadows[k] = shadows[m];
            shadows[m] = *shadow;
            follow(k);
            follow(m);
        }
    scFree(&shadowMem, ctx->options);
    scFree(&entryMem, ctx->options);
    return S_OK;
}

// The pixel-input order: the passes in turn, each over the used slots in
// ascending order; a slot is numbered once (the done mask aliases slots k
// and 32 + k, as the hardware's order does).
HRESULT pixelOrder(ScContext *ctx, Numbering &n)
{
    ScInputDeclBlock &t = ctx->inputs;
    ULONG done = 0;
    auto walk = [&](ULONG from, auto pred, bool mark) {
        bool any = false;
        for (ULONG s = from; scNextUsedIoSlot(&t, &s); ++s) {
            if (s == 48)
                continue;
            const ScIoSlot *slot = t.slots[s];
            if (mark && ((done >> (s & 31)) & 1))
                continue;
            if (!pred(slot, s))
                continue;
            any = true;
            n.number(s);
            if (mark)
                done |= 1u << (s & 31);
        }
        return any;
    };
    auto linkMatched = [&](ULONG s) {
        const ULONG k = s - 32;
        return ctx->inputLinks != nullptr && k < ctx->inputLinkCount &&
               (ctx->inputLinks[k].flags & LINK_MATCHED);
    };
    walk(
        0, [](const ScIoSlot *s, ULONG) { return has(s, 20, 1) || has(s, 21, 1); }, true);
    // Inputs named through a matched entry take the entry's declaration slot.
    auto linkOf = [&](ULONG s) -> const ScInputLink * {
        const ULONG k = s - 32;
        return ctx->inputLinks != nullptr && k < ctx->inputLinkCount ? &ctx->inputLinks[k] : nullptr;
    };
    for (ULONG s = 32; scNextUsedIoSlot(&t, &s); ++s) {
        const ScInputLink *link = linkOf(s);
        if (s == 48 || !has(t.slots[s], 31, 1) || link == nullptr || !(link->flags & LINK_MATCHED))
            continue;
        const ULONG d = link->declSlot;
        if (d >= SC_INPUT_SLOTS || d == 48 || !slotUsed(ctx, d) || ((done >> (d & 31)) & 1))
            continue;
        n.number(d);
        done |= 1u << (d & 31);
    }
    walk(
        0,
        [](const ScIoSlot *s, ULONG) {
            bool any = false;
            for (const ScIoComponent &c : s->c)
                any = any || (used(c) && (c.flags & IOC_MATCHED));
            return any && !has(s, 29, 1) && !has(s, 0, 1) && !has(s, 32, 1) && !has(s, 21, 0) &&
                   !has(s, 31, 1);
        },
        true);
    const bool position = walk(
        0, [](const ScIoSlot *s, ULONG) { return hasEither(s, 0, 1, 0); }, true);
    walk(
        0, [](const ScIoSlot *s, ULONG) { return has(s, 35, 0); }, true);
    bool face = false;
    if (ScIoSlot *s48 = ((t.mask >> 48) & 1) ? t.slots[48] : nullptr) {
        if (used(s48->c[0]) || used(s48->c[1]) || used(s48->c[2])) {
            n.number(48);
            face = true;
        }
    }
    if (!position && !face)
        walk(
            0, [](const ScIoSlot *s, ULONG) { return hasEither(s, 32, 1, 0); }, true);
    walk(
        0, [](const ScIoSlot *s, ULONG) { return has(s, 21, 0); }, true);
    static const ULONG kEither[] = {22u, 23u, 26u};
    for (ULONG u : kEither)
        walk(
            0, [u](const ScIoSlot *s, ULONG) { return hasEither(s, u, 0, 1); }, true);
    walk(
        0, [](const ScIoSlot *s, ULONG) { return has(s, 28, 0) && !has(s, 29, -1); }, true);
    walk(
        0, [](const ScIoSlot *s, ULONG) { return hasEither(s, 29, 0, 1); }, true);
    walk(
        32, [&](const ScIoSlot *s, ULONG at) { return has(s, 31, 1) && !linkMatched(at); }, false);
    walk(
        32, [&](const ScIoSlot *s, ULONG at) { return has(s, 31, 1) && linkMatched(at); }, false);
    return S_OK;
}

} // namespace

ULONG scNextUsedIoSlot(const ScInputDeclBlock *table, ULONG *slot)
{
    return nextSlot(table->slots, table->mask, slot, SC_IOC_PRESENT);
}
ULONG scNextUsedIoSlot(const ScOutputDeclBlock *table, ULONG *slot)
{
    return nextSlot(table->slots, table->mask, slot, SC_IOC_PRESENT);
}
ULONG scNextMarkedIoSlot(const ScInputDeclBlock *table, ULONG *slot)
{
    return nextSlot(table->slots, table->mask, slot, IOC_RELATIVE);
}
ULONG scNextMarkedIoSlot(const ScOutputDeclBlock *table, ULONG *slot)
{
    return nextSlot(table->slots, table->mask, slot, IOC_RELATIVE);
}

HRESULT scAssignIoSlots(ScContext *ctx)
{
    ScInputDeclBlock &t = ctx->inputs;
    const ULONG perSlot = scIsGeometry(ctx) ? 1 : 4;
    // Relatively addressed inputs (the extra input of register mapping, or
    // a vertex or geometry shader's inputs the scan saw read through an
    // index): the whole range becomes used. A geometry shader's indexed
    // reads count from the declared inputs, so a declared slot nothing
    // reads keeps its number.
    if ((ctx->version & 0xFFFF) >= 0x300 &&
        ((ctx->shaderFlags & SC_SF_INPUTS_RELATIVE) ||
         ((scIoAddressedBySlot(ctx) || scIsGeometry(ctx)) && (ctx->declFlags & SC_DECL_INPUTS_RELATIVE)))) {
        ULONG first = 0;
        if (scNextMarkedIoSlot(&t, &first)) {
            ULONG last = first;
            for (ULONG s = first + 1; scNextMarkedIoSlot(&t, &s); ++s)
                last = s;
            // Geometry shaders: every slot of the range only when an input
            // is read through an index on the register (not only the vertex).
            const bool whole = !scIsGeometry(ctx) || (ctx->declFlags & SC_DECL_INPUTS_RELATIVE_SECOND);
            for (ULONG s = first; s <= last; ++s) {
                ScIoSlot *slot = t.slots[s];
                if (!((t.mask >> s) & 1) || slot == nullptr)
                    continue;
                bool marked = false;
                for (const ScIoComponent &c : slot->c)
                    marked = marked || (c.flags & IOC_RELATIVE);
                if (whole)
                    for (ULONG c = 0; c < perSlot; ++c)
                        slot->c[c].flags |= SC_IOC_PRESENT;
                else if (marked)
                    slot->c[0].flags |= SC_IOC_PRESENT;
            }
        }
    }
    for (ULONG s = 0; scNextUsedIoSlot(&t, &s); ++s)
        for (ScIoComponent &c : t.slots[s]->c)
            c.hwNumber = -1;
    Numbering n(t.slots, perSlot);
    if (scIsPixel(ctx)) {
        if (ctx->inputLinks != nullptr && ctx->inputLinkCount != 0) {
            markLinks(ctx);
            HRESULT hr = sortLinks(ctx);
            if (hr < 0)
                return hr;
        }
        HRESULT hr = pixelOrder(ctx, n);
        if (hr < 0)
            return hr;
    } else {
        for (ULONG s = 0; scNextUsedIoSlot(&t, &s); ++s)
            n.number(s);
    }
    // Inputs no pass takes (pixel inputs read without a declaration, as in
    // pixel shaders 1.x) follow in slot order: the colouring never sees -1.
    for (ULONG s = 0; scNextUsedIoSlot(&t, &s); ++s) {
        bool unnumbered = false;
        for (ULONG c = 0; c < perSlot; ++c)
            unnumbered =
                unnumbered || ((t.slots[s]->c[c].flags & SC_IOC_PRESENT) && t.slots[s]->c[c].hwNumber < 0);
        if (unnumbered) {
            n.number(s);
            ++ctx->work->unorderedInputs;
        }
    }
    t.registerCount = static_cast<USHORT>(n.next);
    t.inputSize = static_cast<USHORT>((n.next + 3) & ~3u);
    if (n.next == 0)
        ctx->shaderFlags |= 0x4000u;
    else
        ctx->shaderFlags &= ~0x4000u;
    return S_OK;
}

HRESULT scNumberIndexedOutputs(ScContext *ctx)
{
    ScOutputDeclBlock &o = ctx->outputs;
    const bool vector = scIsGeometry(ctx);
    const ULONG perSlot = vector ? 1 : 4;
    ULONG first = 0, last = 0;
    const ScSelection &sel = ctx->work->isel;
    if (scIsSm4(ctx) && sel.rangeDeclared[1]) {
        // The declared output range becomes used whole.
        for (ULONG s = sel.rangeLow[1]; s <= sel.rangeHigh[1] && s < SC_OUTPUT_SLOTS; ++s)
            if (((o.mask >> s) & 1) && o.slots[s] != nullptr)
                for (ScIoComponent &c : o.slots[s]->c)
                    c.flags |= SC_IOC_PRESENT;
    } else if (scNextMarkedIoSlot(&o, &first)) {
        last = first;
        for (ULONG s = first + 1; scNextMarkedIoSlot(&o, &s); ++s)
            last = s;
        for (ULONG s = first; s <= last; ++s)
            if (((o.mask >> s) & 1) && o.slots[s] != nullptr)
                for (ScIoComponent &c : o.slots[s]->c)
                    c.flags |= SC_IOC_PRESENT;
    }
    // Outputs follow the inputs' numbers.
    ULONG d = 0;
    if (vector) {
        d = ctx->inputSizeScale * ctx->inputs.inputSize;
    } else {
        ULONG in0 = 0, in1 = 0;
        if (scNextMarkedIoSlot(&ctx->inputs, &in0)) {
            in1 = in0;
            for (ULONG s = in0 + 1; scNextMarkedIoSlot(&ctx->inputs, &s); ++s)
                in1 = s;
        }
        d = 4 * (in1 - in0) + 4;
    }
    for (ULONG s = 0; scNextUsedIoSlot(&o, &s); ++s)
        for (ULONG c = 0; c < perSlot; ++c)
            o.slots[s]->c[c].hwNumber = static_cast<LONG>(d++);
    o.registerCount = static_cast<USHORT>(d);
    o.outputSize = static_cast<USHORT>((d + 3) & ~3u);
    return S_OK;
}
