#pragma once
// The register-packet header of the hardware command stream, shared by the
// common layer's command writers and the kernel driver's ring and DMA-buffer
// builders. Freestanding: no OS calls, no allocation, so the kernel driver
// links it as it is.
#include <stdint.h>

// Header of a register write of 'count' values starting at register 'index'
// of register block 'block' (byte address block * 1024 + index * 4). 'flag'
// selects the 0x25 form. Every field wraps to its width: flag modulo 2,
// count - 1 modulo 256, block modulo 32, index modulo 256; there is no
// failure.
constexpr uint32_t MakeRegisterPacketHeader(uint32_t flag, uint32_t count, uint32_t block, uint32_t index)
{
    return 0x24000000u | (flag & 1u) << 24 | ((count - 1u) & 0xFFu) << 16 | (block & 0x1Fu) << 10 |
           (index & 0xFFu) << 2;
}

// The write form: the 0x25 header with bit 0 set.
constexpr uint32_t MakeRegisterWriteHeader(uint32_t count, uint32_t block, uint32_t index)
{
    return 0x25000001u | ((count - 1u) & 0xFFu) << 16 | (block & 0x1Fu) << 10 | (index & 0xFFu) << 2;
}
