// Fuzzes the ARB program assembler: the first byte picks the program kind
// and the request flags, the rest is the program text, passed with its
// length and no NUL after it. A program that assembles must give a stream
// that starts with its version token and ends with the end token, and
// counts that fit their arrays.
#include "arbasm/arbasm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool fragment = data[0] & 1;
    std::vector<char> text(data + 1, data + size);
    char message[kArbMessageBytes];
    __GlArbBinding bindings[kArbBindingSlots];
    uint32_t usages[kArbInputSlots], masks[8];
    __GlArbSamplerEntry samplers[kArbSamplerSlots];
    __GlArbAsmRequest rq = {};
    rq.text = text.data();
    rq.length = static_cast<uint32_t>(text.size());
    rq.messageBuffer = message;
    rq.messageSize = sizeof message;
    rq.bindings = bindings;
    rq.inputUsages = usages;
    rq.samplerMap = samplers;
    rq.texCoordMasks = masks;
    rq.flags = data[0] >> 1 & 1;
    const uint32_t r = fragment ? __glArbCompileFragmentProgram(&rq) : __glArbCompileVertexProgram(&rq);
    if (r == 0) {
        const uint32_t n = rq.tokenBytes / 4;
        if (rq.tokenBytes % 4 || n < 2 || rq.tokens[0] != (fragment ? 0xFFFF0200u : 0xFFFE0200u) ||
            rq.tokens[n - 1] != 0x0000FFFFu || rq.bindingCount > kArbBindingSlots || rq.inputCount > kArbInputSlots ||
            rq.samplerCount > kArbSamplerSlots || rq.status != -1)
            std::abort();
    } else if (rq.tokens || rq.status < 0 || rq.status > 20) {
        std::abort();
    }
    __glArbFreeTokens(rq.tokens);
    return 0;
}
