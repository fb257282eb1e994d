#pragma once
// The standard reflected CRC-32 (polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF). The common layer keys its hash tables, shader
// variants and profile identities by it.
#include <cstdint>

// CRC-32 of byteCount bytes at data; zero bytes give 0.
uint32_t crc32Compute(uint32_t byteCount, const void *data);
