// Fuzzes the driver's token walker with application streams. The first
// input byte picks the version token; the rest are the stream's bytes, held
// in a block of exactly their size, so that any read past them is caught.
// Every mode must agree on whether the stream is good; the copy of a good
// stream never outgrows it, walks again to itself, and a copy with one
// dword too little room is refused without writing past that room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hw/token_walker.h"

namespace
{

struct Tally {
    uint32_t instructions;
    uint32_t dwords;
};

HRESULT Count(void *user, const ShaderInstruction *ins)
{
    auto *t = static_cast<Tally *>(user);
    if (ins->sourceCount > 4 || ins->dwords == 0)
        std::abort();
    t->instructions++;
    t->dwords += ins->dwords;
    return S_OK;
}

// Copies the instruction unchanged when it fits; asks for its size either way.
uint32_t Rewrite(void *, const uint32_t *first, uint32_t dwords, uint32_t *out, uint32_t room,
                 const ShaderInstruction *)
{
    if (dwords <= room)
        std::memcpy(out, first, dwords * 4);
    return dwords;
}

// The copy of a stream into a block of exactly 'room' dwords.
HRESULT Copy(const uint32_t *tokens, uint32_t bytes, uint32_t room, bool rewrite, std::vector<uint32_t> *copy)
{
    auto *out = static_cast<uint32_t *>(std::malloc(room ? room * 4 : 1));
    uint32_t dwords = room;
    const HRESULT status = shaderWalkTokens(tokens, bytes, nullptr, nullptr, true, out, &dwords,
                                            rewrite ? Rewrite : nullptr, nullptr);
    if (status == S_OK) {
        if (dwords > room)
            std::abort();
        copy->assign(out, out + dwords);
    }
    std::free(out);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static const uint32_t versions[] = {0xFFFE0101u, 0xFFFE0200u, 0xFFFE0300u, 0xFFFF0101u,
                                        0xFFFF0104u, 0xFFFF0200u, 0xFFFF0300u, 0xFFFE0100u};
    const uint32_t bytes = uint32_t(size - 1 + 4);
    auto *block = static_cast<uint8_t *>(std::malloc(bytes));
    std::memcpy(block, &versions[data[0] & 7], 4);
    std::memcpy(block + 4, data + 1, size - 1);
    const auto *tokens = reinterpret_cast<const uint32_t *>(block);

    const HRESULT checked = shaderCheckTokens(tokens, bytes);
    if (checked != S_OK && checked != E_INVALIDARG)
        std::abort();
    Tally tally = {};
    if (shaderWalkTokens(tokens, bytes, &tally, Count, false, nullptr, nullptr, nullptr, nullptr) != checked)
        std::abort();
    const uint32_t room = bytes / 4;
    for (bool rewrite : {false, true}) {
        std::vector<uint32_t> copy;
        if (Copy(tokens, bytes, room, rewrite, &copy) != checked)
            std::abort();
        if (checked != S_OK)
            continue;
        // Version, instructions, phases, end: within the stream.
        if (copy.size() < 2 + tally.dwords || copy.size() > room)
            std::abort();
        std::vector<uint32_t> again;
        if (Copy(copy.data(), uint32_t(copy.size() * 4), uint32_t(copy.size()), rewrite, &again) != S_OK ||
            again != copy)
            std::abort();
        std::vector<uint32_t> unused;
        if (Copy(tokens, bytes, uint32_t(copy.size() - 1), rewrite, &unused) != E_OUTOFMEMORY)
            std::abort();
    }
    std::free(block);
    return 0;
}
