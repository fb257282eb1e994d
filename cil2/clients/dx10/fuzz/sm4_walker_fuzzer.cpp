// Fuzzes the SM4 token walker with application programs. The input's
// dwords are the program, held in a block of exactly their size, so that
// any read past them is caught. Both modes must agree on whether a program
// is good; a verbatim rewrite of a good one is no longer than it, walks
// again to itself, and a rewrite with one token too little room stops
// without writing past that room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "variants/sm4_walker.h"

namespace
{

void Check(void *user, const Sm4DecodedInstr *instr)
{
    if (!instr->row || instr->row->opcode != instr->opcode || instr->row->destCount > 2 ||
        instr->row->sourceCount > kSm4MaxSources)
        std::abort();
    ++*static_cast<uint32_t *>(user);
}

HRESULT Verbatim(void *, const uint32_t *instr, uint32_t length, uint32_t *out, uint32_t room,
                 uint32_t *written, const Sm4DecodedInstr *, void *)
{
    if (length > room)
        return E_OUTOFMEMORY;
    std::memcpy(out, instr, length * 4);
    *written = length;
    return S_OK;
}

HRESULT Rewrite(const uint32_t *program, uint32_t dwords, uint32_t room, std::vector<uint32_t> *copy)
{
    auto *out = static_cast<uint32_t *>(std::malloc(room ? room * 4 : 4));
    uint32_t length = room;
    const HRESULT status =
        shaderWalkSm4Tokens(program, dwords, nullptr, nullptr, 1, out, &length, Verbatim, nullptr);
    if (length > room)
        std::abort();
    copy->assign(out, out + length);
    std::free(out);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t dwords = uint32_t(size / 4);
    auto *program = static_cast<uint32_t *>(std::malloc(dwords ? dwords * 4 : 4));
    if (dwords)
        std::memcpy(program, data, dwords * 4);

    uint32_t visits = 0;
    const HRESULT inspect =
        shaderWalkSm4Tokens(program, dwords, &visits, Check, 0, nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> copy;
    const HRESULT rewrite = Rewrite(program, dwords, dwords, &copy);
    if ((inspect == S_OK) != (rewrite == S_OK))
        std::abort();
    if (inspect == S_OK) {
        if (copy.size() > program[1] || copy.size() < 2 || copy[1] != copy.size())
            std::abort();
        std::vector<uint32_t> again;
        if (Rewrite(copy.data(), uint32_t(copy.size()), uint32_t(copy.size()), &again) != S_OK ||
            again != copy)
            std::abort();
        if (copy.size() > 2) {
            std::vector<uint32_t> cut;
            if (Rewrite(program, dwords, uint32_t(copy.size() - 1), &cut) != E_OUTOFMEMORY)
                std::abort();
        }
    }
    std::free(program);
    return 0;
}
