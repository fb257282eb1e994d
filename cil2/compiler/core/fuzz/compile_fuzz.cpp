// Shader tokens from an application reach scCompile: any stream must compile
// or fail cleanly, reading only the tokens it was given and leaking nothing.
#include "compiler/entry/compiler.h"
#include "compiler/core/decl.h"
#include "compiler/core/fuzz/fuzz_heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 4)
        return 0;
    std::vector<ULONG> tokens(size / 4);
    std::memcpy(tokens.data(), data, tokens.size() * 4);
    static const bool checked = (fuzzheap::checkListsAfterEveryStep(), true);
    (void)checked;
    ScOptions o = fuzzheap::options(SC_CLIENT_D3D9, 0);
    static ScContext ctx;
    ScShaderOutput out{};
    ScCompileArgs a{};
    a.options = &o;
    a.tokens = tokens.data();
    a.tokenCount = static_cast<ULONG>(tokens.size());
    a.output = &out;
    if (scCompile(&a, &ctx) >= 0) {
        if (out.code != nullptr)
            fuzzheap::release(out.code);
        for (ScIoSlot *s : ctx.inputs.slots)
            if (s != nullptr)
                fuzzheap::release(s);
        for (ScIoSlot *s : ctx.outputs.slots)
            if (s != nullptr)
                fuzzheap::release(s);
        // The compile's own buffers go as a client gives them back.
        scFreeContextBuffers(&ctx, &o);
    }
    if (fuzzheap::live() != 0) {
        std::fprintf(stderr, "leak %ld version %08x count %zu\n", fuzzheap::live(), tokens[0], tokens.size());
        std::abort();
    }
    return 0;
}
