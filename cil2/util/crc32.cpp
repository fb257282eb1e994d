#include "util/crc32.h"

namespace
{

struct Crc32Table {
    uint32_t entry[256];
};

constexpr Crc32Table MakeCrc32Table()
{
    Crc32Table table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; bit++)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table.entry[i] = value;
    }
    return table;
}

// Built at compile time: driver code runs no global constructors.
constexpr Crc32Table kCrc32Table = MakeCrc32Table();

} // namespace

uint32_t crc32Compute(uint32_t byteCount, const void *data)
{
    if (byteCount == 0 || data == nullptr)
        return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < byteCount; i++)
        crc = kCrc32Table.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
