// Fuzzes the SM4 token parser through the pipeline's own parse step. The
// first input byte picks the shader kind (bits 0-1), whether the length token
// is set to the stream's length (bit 2) and the shift rewrite's option bit
// (bit 3); the rest are the tokens after the version token. The step always
// fails after parsing so the compile unwinds and releases everything, which
// also exercises the failure path after partial parses; a parse that succeeded
// must leave valid lists, and every block taken through the callbacks must
// have come back.
#include "compiler/entry/compiler.h"
#include "compiler/core/fuzz/fuzz_heap.h"
#include "compiler/frontend/sm4_parser.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

HRESULT parseThenFail(ScContext *ctx)
{
    if (g_scDefaultPasses.parseSm4(ctx) >= 0)
        fuzzheap::checkLists(ctx, "parse");
    return E_FAIL;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const ULONG kinds[] = {0x00000040u, 0x00010040u, 0x00020040u, 0x00020041u};
    ULONG count = static_cast<ULONG>((size - 1) / 4) + 1;
    std::vector<ULONG> tokens(count);
    tokens[0] = kinds[data[0] & 3];
    if (count > 1) {
        std::memcpy(&tokens[1], data + 1, (count - 1) * 4);
        if (data[0] & 4)
            tokens[1] = count;
    }
    ScOptions o = fuzzheap::options(SC_CLIENT_D3D10, 10);
    if (data[0] & 8)
        o.optL = ~0x10000000u;
    ScPassTable table = g_scDefaultPasses;
    table.parseSm4 = parseThenFail;
    fuzzheap::compileAndCheck(&o, table, tokens.data(), count);
    return 0;
}
