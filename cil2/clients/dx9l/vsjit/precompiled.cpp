// The table of precompiled programs: the CRC key of a token stream, the
// lookup, and the patching of a copy's markers and relocations. The
// product's table is empty, so every lookup misses.
#include <cstring>
#include "vsjit/jit_runtime.h"

namespace
{

uint32_t g_crcTable[256];
bool g_crcReady = false;
bool g_helpersPatched = false;

constexpr uint32_t kMarkerHigh = 0xF4F4F400u;

uint32_t Read32(const uint8_t *at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Replaces every marker whose low byte lies in [low, high] by the address
// the lookup gives; the scan skips the four bytes of a replaced marker.
template <typename Lookup>
void PatchMarkers(uint8_t *code, uint32_t size, uint8_t low, uint8_t high, Lookup lookup)
{
    for (uint32_t i = 0; i + 4 <= size;) {
        const uint32_t value = Read32(code + i);
        const uint8_t id = uint8_t(value);
        if ((value & 0xFFFFFF00u) == kMarkerHigh && id >= low && id <= high) {
            const uint32_t address = lookup(id);
            std::memcpy(code + i, &address, 4);
            i += 4;
        } else {
            i++;
        }
    }
}

} // namespace

void jitInitCrcTable()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n << 24;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        g_crcTable[n] = c;
    }
    g_crcReady = true;
}

uint32_t jitCrc32(const uint32_t *tokens, uint32_t bytes)
{
    if (!g_crcReady)
        jitInitCrcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < bytes / 4; i++)
        crc = (crc << 8) ^ g_crcTable[((crc >> 24) ^ tokens[i]) & 0xFF];
    return ~crc;
}

int32_t jitFindPrecompiled(const PrecompiledTable *table, uint32_t tokenBytes, const uint32_t *tokens,
                           uint32_t variant)
{
    if (!table || table->count == 0 || !tokens)
        return -1;
    // The first row of this length, then forward while the length holds.
    uint32_t lo = 0, hi = table->count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (table->rows[mid].tokenBytes < tokenBytes)
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint32_t key = jitCrc32(tokens, tokenBytes);
    for (uint32_t r = lo; r < table->count && table->rows[r].tokenBytes == tokenBytes; r++) {
        const PrecompiledRow &row = table->rows[r];
        if (row.key == key && row.variant == variant &&
            std::memcmp(row.tokens, tokens, tokenBytes / 4 * 4) == 0)
            return int32_t(r);
    }
    return -1;
}

void jitPatchPrecompiledHelpers(const PrecompiledTable *table, const uint32_t helpers[9])
{
    if (g_helpersPatched || !table || !helpers)
        return;
    for (uint32_t r = 0; r < table->count; r++)
        PatchMarkers(table->rows[r].code, table->rows[r].codeBytes, 0x11, 0x19,
                     [&](uint8_t id) { return helpers[id - 0x11]; });
    g_helpersPatched = true;
}

uint32_t jitPatchPrecompiledConsts(uint8_t *code, uint32_t size)
{
    if (!code)
        return kJitFailed;
    PatchMarkers(code, size, 0x01, 0x0F,
                 [](uint8_t id) { return uint32_t(reinterpret_cast<uintptr_t>(jitConstPool[id])); });
    return kJitOk;
}

uint32_t jitRelocatePrecompiled(const PrecompiledRow *row, uint8_t *code, uint32_t floatBase)
{
    for (uint32_t i = 0; i < row->relocationCount; i++) {
        const uint32_t entry = row->relocations[i];
        if (entry < 3 || entry - 3 > row->codeBytes || row->codeBytes - (entry - 3) < 4)
            return kJitFailed; // a slot outside the copy
        std::memcpy(code + entry - 3, &floatBase, 4);
    }
    return kJitOk;
}
