// The stream-output unit's declared form and the rasterizer discard.
#include "stream_output.h"

#include <bit>
#include <cstring>
#include <vector>

#include "sim/command_engine.h"

namespace simhw
{

// Decodes the stream-output registers once per object, then packs each primitive's selected vertex
// outputs into up to four targets. The constructor derives the entries, strides and ranges that
// Primitive relies on, while filled sizes and counters live in the engine and so outlast this
// object. Primitive checks the room in the targets before it writes, so an overflow leaves no
// partial primitive.
DeclaredStreamOutput::DeclaredStreamOutput(Engine3D &engine, DrawRecord &record) : e_(engine), rec_(record)
{
    discard_ = (e_.Reg(11, 206) & 1) != 0;
    const uint32_t form = e_.Reg(11, 207);
    // The discard bit is read above this return, so it works with the form off.
    if (!(form >> 31))
        return;
    count_ = std::min<uint32_t>(form & 0x3F, Engine3D::kStreamOutEntries);
    for (uint32_t k = 0; k < count_; ++k) {
        const uint32_t w = e_.Reg(11, 208 + k);
        entries_[k] = {w & 3, (w >> 2) & 7, (w >> 8) & 0xF};
        // Each mask bit adds four bytes: the word 0x705 sends components 0 to 2 of output 1 to
        // target 1, adding 12.
        stride_[w & 3] += 4 * uint32_t(std::popcount(entries_[k].mask));
    }
    for (uint32_t s = 0; s < 4; ++s) {
        base_[s] = e_.Reg(11, 1 + s);
        end_[s] = e_.Reg(11, 5 + s);
    }
    active_ = true;
}

bool DeclaredStreamOutput::Primitive(const ClipVertex *const *v, uint32_t n)
{
    // Counted before the stop test, so it keeps rising after an overflow.
    e_.streamOut_.needed++;
    if (stopped_)
        return true;
    // Every target the declaration names must take the whole primitive.
    for (uint32_t s = 0; s < 4; ++s) {
        if (!stride_[s] || !base_[s])
            continue;
        // The sum is 64 bits wide so it cannot wrap, and the end is exclusive. With 64 bytes and
        // stride 12, one triangle takes 36; a second would need 72 and stops the draw.
        const uint64_t at = uint64_t(base_[s]) + e_.streamOut_.filled[s];
        if (end_[s] < base_[s] || at + uint64_t(n) * stride_[s] > end_[s]) {
            stopped_ = true;
            rec_.streamOutOverflow = true;
            e_.streamOut_.overflows[s]++;
            return true;
        }
    }
    bool wrote = false;
    for (uint32_t s = 0; s < 4; ++s) {
        if (!stride_[s] || !base_[s])
            continue;
        wrote = true;
        std::vector<uint8_t> bytes(size_t(stride_[s]) * n);
        size_t put = 0;
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t k = 0; k < count_; ++k) {
                const Entry &entry = entries_[k];
                if (entry.target != s)
                    continue;
                for (uint32_t c = 0; c < 4; ++c)
                    if (entry.mask & (1u << c)) {
                        std::memcpy(bytes.data() + put, &v[j]->outputs[4 * entry.reg + c], 4);
                        put += 4;
                    }
            }
        if (!e_.engine_.WriteGpu(uint64_t(base_[s]) + e_.streamOut_.filled[s], bytes.data(),
                                 uint32_t(bytes.size())))
            return false;
        e_.streamOut_.filled[s] += n * stride_[s];
    }
    // A primitive counts as written when some target took it; with no
    // target (the form on for the counts alone) it is only generated.
    if (wrote) {
        e_.streamOut_.written++;
        rec_.streamOutVertices += n;
    }
    return true;
}

} // namespace simhw
