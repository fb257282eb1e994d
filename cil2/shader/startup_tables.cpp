// The built-in tables of block 19 that the start-up block loads on chips
// with the built-in-table flag: 128 words each, four byte entries a word.
// The first ramps linearly over its 512 entries; the second, the default,
// follows a square-root curve that spends more entries near zero.
#include "shader/startup.h"

namespace
{

constexpr uint32_t TableEntry(uint32_t table, uint32_t i)
{
    if (table == 0)
        return i / 2;
    // The integer square root of i x 128, at most 255.
    uint32_t r = 0;
    while ((r + 1) * (r + 1) <= i * 128)
        r++;
    return r > 255 ? 255 : r;
}

constexpr auto MakeTables()
{
    struct Tables {
        uint32_t words[2][128];
    } t{};
    for (uint32_t table = 0; table < 2; table++)
        for (uint32_t w = 0; w < 128; w++)
            for (uint32_t b = 0; b < 4; b++)
                t.words[table][w] |= TableEntry(table, 4 * w + b) << 8 * b;
    return t;
}

constexpr auto kTables = MakeTables();

} // namespace

const uint32_t *cilBlock19Table(uint32_t which)
{
    return kTables.words[which & 1];
}
