// Fuzzes the Direct3D 9 token parser through the pipeline's parse step. The
// first input byte picks the shader kind and version; the rest are tokens.
// The step always fails after parsing so the compile unwinds and releases
// everything, which also exercises the failure path after partial parses. The
// IL list is validated after every parse that succeeded.
#include "compiler/entry/compiler.h"
#include "compiler/core/fuzz/fuzz_heap.h"
#include "compiler/core/memory.h"
#include "compiler/frontend/d3d9_parser.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

const ULONG *g_tokens;
ULONG g_count;

HRESULT parseThenFail(ScContext *ctx)
{
    if (scParseD3D9Tokens(ctx->options, ctx, g_tokens, g_count) >= 0)
        fuzzheap::checkLists(ctx, "parse");
    return E_FAIL;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const ULONG versions[] = {0xFFFE0101u, 0xFFFE0200u, 0xFFFE0300u, 0xFFFF0101u,
                                     0xFFFF0104u, 0xFFFF0200u, 0xFFFF0300u, 0xFFFE0100u};
    ULONG count = static_cast<ULONG>((size - 1) / 4) + 1;
    std::vector<ULONG> tokens(count);
    tokens[0] = versions[data[0] & 7];
    if (count > 1)
        std::memcpy(&tokens[1], data + 1, (count - 1) * 4);
    ScOptions o = fuzzheap::options(SC_CLIENT_D3D9, 9);
    o.chipFeatures = data[0] & 8 ? 0x300 : 0;
    g_tokens = tokens.data();
    g_count = count;
    ScPassTable table = g_scDefaultPasses;
    table.parseD3D9 = parseThenFail;
    fuzzheap::compileAndCheck(&o, table, tokens.data(), count);
    return 0;
}
