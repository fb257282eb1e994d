// Shader tokens from an application reach scCompile: any stream must compile
// or fail cleanly, reading only the tokens it was given and leaking nothing.
#include "compiler/core/compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
long g_live = 0;
LONG fuzzAlloc(ULONG size, ULONG, void **out)
{
    *out = std::malloc(size ? size : 1);
    if (*out == nullptr)
        return 1;
    ++g_live;
    return 0;
}
void fuzzFree(void *p)
{
    --g_live;
    std::free(p);
}
LONG fuzzGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    void *p = std::realloc(*array, (static_cast<size_t>(*capacity) + step) * elementSize);
    if (p == nullptr)
        return 1;
    if (*array == nullptr)
        ++g_live;
    *array = p;
    *capacity += step;
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 4)
        return 0;
    std::vector<ULONG> tokens(size / 4);
    std::memcpy(tokens.data(), data, tokens.size() * 4);
    ScOptions o{};
    o.clientCode = SC_CLIENT_D3D9;
    o.allocate = fuzzAlloc;
    o.free = fuzzFree;
    o.grow = fuzzGrow;
    o.optL = o.optH = 0xFFFFFFFFu;
    o.chipCode = 16;
    static ScContext ctx;
    ScShaderOutput out{};
    ScCompileArgs a{};
    a.options = &o;
    a.tokens = tokens.data();
    a.tokenCount = static_cast<ULONG>(tokens.size());
    a.output = &out;
    if (scCompile(&a, &ctx) >= 0) {
        void *owned[] = {ctx.texFetch, ctx.constTable, ctx.samplerFlagsCopy, ctx.constBanks,
                         ctx.swizzlePatterns};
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
        std::fprintf(stderr, "leak %ld version %08x count %zu\n", g_live, tokens[0], tokens.size());
        std::abort();
    }
    return 0;
}
