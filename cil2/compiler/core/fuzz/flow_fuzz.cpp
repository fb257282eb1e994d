// Direct3D 9 shaders through the whole compile, with instruction selection
// stood in for by one EU instruction per IL instruction carrying its flow
// kind, branch target and callee (and the code emission by an empty code
// block), so that functions, inlining, the call graph, both kinds of blocks
// and their edges and the output stage all see what a malformed stream can
// make of them; the lists are validated after every step. The first byte
// picks the version; the rest are tokens.
#include "compiler/core/blocks.h"
#include "compiler/core/call_graph.h"
#include "compiler/entry/compiler.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/fuzz/fuzz_heap.h" // the sanitizer options for qemu-user, the list check

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Large blocks (the arena's) come from a region reset for every input:
// under qemu-user the sanitizer's allocator for large blocks runs out of
// address space after a while, which would end the run for nothing.
constexpr size_t kRegion = 64u << 20;
constexpr size_t kLarge = 64u << 10;
alignas(16) unsigned char g_region[kRegion];
size_t g_regionUsed = 0;
long g_live = 0;

bool inRegion(const void *p)
{
    return p >= g_region && p < g_region + kRegion;
}
LONG fuzzAlloc(ULONG size, ULONG, void **out)
{
    if (size >= kLarge) {
        const size_t need = (static_cast<size_t>(size) + 15) & ~size_t(15);
        if (need > kRegion - g_regionUsed) {
            *out = nullptr;
            return 1;
        }
        *out = g_region + g_regionUsed;
        g_regionUsed += need;
    } else {
        *out = std::malloc(size ? size : 1);
        if (*out == nullptr)
            return 1;
    }
    ++g_live;
    return 0;
}
void fuzzFree(void *p)
{
    --g_live;
    if (!inRegion(p))
        std::free(p);
}
LONG fuzzGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    const size_t bytes = (static_cast<size_t>(*capacity) + step) * elementSize;
    if (bytes > 0xFFFFFFFFu)
        return 1;
    void *p = nullptr;
    if (fuzzAlloc(static_cast<ULONG>(bytes), 0, &p) != 0)
        return 1;
    if (*array != nullptr) {
        std::memcpy(p, *array, static_cast<size_t>(*capacity) * elementSize);
        fuzzFree(*array);
    }
    *array = p;
    *capacity += step;
    return 0;
}

// A second ELSE of one IF points the IF again: the first target loses its count.
void point(EuInstr *from, EuInstr *to)
{
    if (from->target != nullptr)
        --from->target->refCount;
    from->target = to;
    if (to != nullptr)
        ++to->refCount;
}

// Targets as flow translation makes them; unbalanced flow leaves them null.
HRESULT selectOnePerNode(ScContext *ctx)
{
    ScWork *w = ctx->work;
    std::vector<EuInstr *> nodes;
    std::vector<ULONG> ops;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &f = w->functions[fi];
        nodes.clear();
        ops.clear();
        EuInstr *anchor = nullptr;
        for (IlInstr *n = f.firstIl; n != nullptr; n = n->next) {
            if (scInsertEuInstr(&anchor, 0, ctx, nullptr) != S_OK)
                return E_OUTOFMEMORY;
            const LONG kind = scIlFlowKind(n);
            anchor->flowRole = kind;
            anchor->opcode = kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND ? EU_BL
                             : kind != 0                                       ? EU_B
                                                                               : EU_MOV;
            // A branch may be taken, as a selected compare's is: one of condition
            // code 0 is never taken, and its count would not follow its branches.
            anchor->condCode = kind == SC_FLOW_CALL ? 7 : kind != 0 ? 1 : 0;
            anchor->targetBlock = kind == SC_FLOW_CALL || kind == SC_FLOW_CALL_COND
                                      ? scFindFunctionByLabel(ctx, scIlCallLabel(n))
                                      : -1;
            anchor->function = static_cast<LONG>(fi);
            nodes.push_back(anchor);
            ops.push_back(n->opcode);
            if (n == f.lastIl)
                break;
        }
        if (nodes.empty())
            continue;
        nodes.front()->prev = nullptr;
        nodes.back()->next = nullptr;
        f.firstEu = nodes.front();
        f.lastEu = nodes.back();
        auto after = [&](size_t i) { return i + 1 < nodes.size() ? nodes[i + 1] : nullptr; };
        std::vector<size_t> ifs, elses, loops;
        for (size_t i = 0; i < nodes.size(); ++i) {
            const LONG kind = nodes[i]->flowRole;
            if (kind == SC_FLOW_IF_BOOL || kind == SC_FLOW_IF_REG || kind == SC_FLOW_BRANCH) {
                ifs.push_back(i);
                elses.push_back(SIZE_MAX);
            } else if (kind == SC_FLOW_ELSE && !ifs.empty()) {
                point(nodes[ifs.back()], after(i));
                elses.back() = i;
            } else if (ops[i] == 43 && !ifs.empty()) {
                point(nodes[elses.back() != SIZE_MAX ? elses.back() : ifs.back()], nodes[i]);
                ifs.pop_back();
                elses.pop_back();
            } else if (kind == SC_FLOW_LOOP || kind == SC_FLOW_REP) {
                loops.push_back(i);
            } else if ((kind == SC_FLOW_ENDLOOP || kind == SC_FLOW_ENDREP) && !loops.empty()) {
                point(nodes[i], after(loops.back()));
                point(nodes[loops.back()], after(i));
                loops.pop_back();
            } else if (kind == SC_FLOW_BREAK && (i & 1)) {
                point(nodes[i], nodes[i / 2]); // anywhere: a branch the CFG must take as it comes
            }
        }
    }
    return S_OK;
}

// The code block of a program without instructions, so that the output stage
// runs as it will once the back end encodes.
HRESULT emitEmptyCode(ScContext *ctx)
{
    void *code = nullptr;
    if (fuzzAlloc(8, 0, &code) != 0)
        return E_OUTOFMEMORY;
    ctx->output->code = static_cast<ULONG *>(code);
    return S_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1)
        return 0;
    g_regionUsed = 0;
    static const bool checked = (fuzzheap::checkListsAfterEveryStep(), true);
    (void)checked;
    static const ULONG versions[] = {0xFFFE0101u, 0xFFFE0200u, 0xFFFE0300u, 0xFFFF0101u,
                                     0xFFFF0104u, 0xFFFF0200u, 0xFFFF0300u, 0xFFFE0100u};
    const ULONG count = static_cast<ULONG>((size - 1) / 4) + 1;
    std::vector<ULONG> tokens(count);
    tokens[0] = versions[data[0] & 7];
    if (count > 1)
        std::memcpy(&tokens[1], data + 1, (count - 1) * 4);
    ScOptions o{};
    o.interfaceLevel = 9;
    o.clientCode = SC_CLIENT_D3D9;
    o.allocate = fuzzAlloc;
    o.free = fuzzFree;
    o.grow = fuzzGrow;
    o.optL = data[0] & 8 ? ~0x100000u : 0xFFFFFFFFu; // with and without inlining
    o.optH = 0xFFFFFFFFu;
    o.chipCode = 16;
    ScPassTable table = g_scDefaultPasses;
    table.iselRun = selectOnePerNode;
    table.emitCode = emitEmptyCode;
    static ScContext ctx;
    ScShaderOutput out{};
    ScCompileArgs a{};
    a.options = &o;
    a.tokens = tokens.data();
    a.tokenCount = count;
    a.output = &out;
    if (scCompileWith(&a, &ctx, &table) >= 0) {
        void *owned[] = {ctx.texFetch,        ctx.constTable,  ctx.samplerFlagsCopy, ctx.constBanks,
                         ctx.swizzlePatterns, ctx.indexTableA, ctx.indexTableB,      ctx.inputLinks,
                         ctx.relocs,          out.code};
        for (void *p : owned)
            if (p != nullptr)
                fuzzFree(p);
        for (ScIoSlot *s : ctx.inputs.slots)
            if (s != nullptr)
                fuzzFree(s);
        for (ScIoSlot *s : ctx.outputs.slots)
            if (s != nullptr)
                fuzzFree(s);
    }
    if (g_live != 0) {
        std::fprintf(stderr, "leak %ld\n", g_live);
        std::abort();
    }
    return 0;
}
