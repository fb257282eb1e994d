#pragma once
// Vertex fetch formats and the CPU conversions of attributes the chip cannot
// fetch. The format table holds one entry per GL type (GL_BYTE to
// GL_FIXED), size (1 to 4), normalised and integer flag: the chip's format
// code and the fetch modifier whose low 16 bits go into the attribute's
// modifier field (0xFFFF: convert to floats on the CPU).
#include <array>
#include <cstdint>

struct __GlHwVertexFormat {
    uint32_t code;
    uint32_t modifier;
};
inline constexpr uint32_t kGlHwVertexFormatTypes = 13;
inline constexpr uint32_t kGlHwVertexFormatCount = kGlHwVertexFormatTypes * 32;
inline constexpr uint32_t kGlHwConvertOnCpu = 0xFFFF;
// Modifier bits.
enum : uint32_t {
    kGlHwFetchSignedInt = 0x1,
    kGlHwFetchUnsignedInt = 0x2,
    kGlHwFetchSignedBytes = 0x4,
    kGlHwFetchUnsignedShorts = 0x8,
    kGlHwFetchSignedIntNorm = 0x10,
    kGlHwFetchUnsignedIntNorm = 0x20,
    kGlHwFetchFixed = 0x40,
    kGlHwFetchIntegerBytes3 = 0x2000,
    kGlHwFetchSupplied1 = 0x4000,
};

// The index of a type, size, normalised and integer flag; -1 outside the
// table.
constexpr int32_t __glHwVertexFormatIndex(uint32_t type, int32_t size, bool normalized, bool integer)
{
    if (type < 0x1400 || type >= 0x1400 + kGlHwVertexFormatTypes || size < 1 || size > 4)
        return -1;
    return int32_t(32 * (type - 0x1400) + 4 * uint32_t(size) + (normalized ? 2 : 0) + (integer ? 1 : 0));
}
// The process-wide table (built once, at the first hardware context).
const __GlHwVertexFormat *__glHwBuildVertexFormatTable();
const __GlHwVertexFormat &__glHwVertexFormatOf(uint32_t type, int32_t size, bool normalized, bool integer);

// Conversions of count elements of size components from source (stride
// bytes apart) into packed floats (or 32-bit integers for the packed form).
void __glHwConvertVertexFloat(float *destination, const void *source, uint32_t stride, uint32_t count,
                              uint32_t type, int32_t size, bool normalized);
void __glHwConvertVertexPacked(int32_t *destination, const void *source, uint32_t stride, uint32_t count,
                               uint32_t type, int32_t size);
float __glHwHalfToFloat(uint16_t half);
// Unsigned bytes normalised: c / 255 for each c.
extern const std::array<float, 256> kGlHwUByteNorm;

// The minimum and one past the maximum of count indices; nothing for a
// type other than the three index types.
void __glHwIndexRange(uint32_t type, uint32_t count, const void *indices, uint32_t *minimum, uint32_t *end);
// Widens unsigned-byte indices to 16 bits.
void __glHwWidenByteIndices(uint16_t *destination, const uint8_t *source, uint32_t count);
