// Hardware numbers of the declared inputs and, for shaders that address
// their outputs relatively, of the outputs.
#include "compiler/encode/encode_internal.h"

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
        return ctx->inputLinks != nullptr && k < ctx->inputLinkCount && (ctx->inputLinks[k].flags & 0x20u);
    };
    walk(
        0, [](const ScIoSlot *s, ULONG) { return has(s, 20, 1) || has(s, 21, 1); }, true);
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
    // Relatively addressed inputs: the whole range becomes used.
    if ((ctx->version & 0xFFFF) >= 0x300 && (ctx->shaderFlags & 0x40u)) {
        ULONG first = 0;
        if (scNextMarkedIoSlot(&t, &first)) {
            ULONG last = first;
            for (ULONG s = first + 1; scNextMarkedIoSlot(&t, &s); ++s)
                last = s;
            const bool whole = !scIsGeometry(ctx) || (ctx->shaderFlags & 0x200u);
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
        if (unnumbered)
            n.number(s);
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
    if (scNextMarkedIoSlot(&o, &first)) {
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
