#pragma once
// What the files of the shader area share: the register-packet header, a
// writer of register blocks that checks the length it was built for, and the
// per-chip flags byte.
#include <cassert>
#include <cstdint>
#include <initializer_list>

#include "compiler/core/context.h"
#include "device/device.h"

// A component the compile numbered and placed.
inline bool cilComponentUsed(const ScIoComponent &c)
{
    return (c.flags & SC_IOC_PRESENT) != 0 && c.hwNumber >= 0;
}

// Usage codes of clip and cull distances.
inline constexpr uint32_t kCilUsageClip = 20, kCilUsageCull = 21;

// The variant's clip flag: it writes clip or cull distances, declared by
// the shader or added by the variant for the user clip planes.
inline bool cilWritesClipDistances(const ScShaderOutput &output)
{
    return output.clipCullWritten != 0 || output.clipOutputsAdded != 0;
}

// type 0x25 | (count - 1) << 16 | block << 10 | register << 2 | masked.
constexpr uint32_t cilPacketHeader(uint32_t block, uint32_t reg, uint32_t count, bool masked)
{
    return 0x25000000u | ((count - 1) & 0xFF) << 16 | (block & 0x1F) << 10 | (reg & 0xFF) << 2 | (masked ? 1 : 0);
}

// The per-chip flags byte (bit 0 XRGB packing, bit 1 fog linkage, bit 2
// shifted pixel outputs, bit 3 the built-in tables).
inline uint32_t PerChipFlags(const __CilDevice *device)
{
    return device->chipLimits ? device->chipLimits->words[kCilLimitFlags] & 0xFF : 0;
}

// Writes packets into a block; Check asserts the length the block was laid
// out for and returns it.
struct BlockWriter {
    uint32_t *at;
    uint32_t *start = at;

    void Plain(uint32_t block, uint32_t reg, const uint32_t *values, uint32_t count);
    void Plain(uint32_t block, uint32_t reg, std::initializer_list<uint32_t> values)
    {
        Plain(block, reg, values.begin(), uint32_t(values.size()));
    }
    void Masked(uint32_t block, uint32_t reg, uint32_t value, uint32_t mask);
    // Zero words: a zero header and its word are a two-word no-op.
    void Nop(uint32_t dwords);
    uint32_t Check(uint32_t dwords) const
    {
        assert(uint32_t(at - start) == dwords);
        return uint32_t(at - start);
    }
};
