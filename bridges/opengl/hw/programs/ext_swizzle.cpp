// The GL_EXT_vertex_shader swizzle and write mask, behind glSwizzleEXT and
// glWriteMaskEXT.
#include "hw/programs/programs.h"

namespace
{

// Packs four component selectors, or four write flags, into the bit fields the vertex-shader
// generator takes. The slot procs only check and cast their integer arguments, then call the plain
// functions, which hold no state.
constexpr uint32_t kXExt = 0x87D5, kWExt = 0x87D8;
constexpr uint32_t kNegativeXExt = 0x87D9, kNegativeWExt = 0x87DC;
constexpr uint32_t kZeroExt = 0x87DD, kOneExt = 0x87DE, kNegativeOneExt = 0x87DF;

} // namespace

bool __glHwSwizzleExt(const uint32_t selectors[4], __GlHwSwizzle *out)
{
    // Filled locally and copied out only once all four selectors pass, so a rejected set leaves no
    // partial result.
    __GlHwSwizzle s{};
    for (uint32_t c = 0; c < 4; c++) {
        const uint32_t sel = selectors[c], bit = 1u << c, shift = 2 * c;
        if (sel >= kXExt && sel <= kWExt) {
            // Selector values are consecutive, so subtracting gives the component: W at c = 1 adds
            // 3 << 2 = 12.
            s.sourceSelect |= (sel - kXExt) << shift;
            s.plainMask |= bit;
        } else if (sel >= kNegativeXExt && sel <= kNegativeWExt) {
            s.negateSelect |= (sel - kNegativeXExt) << shift;
            s.negateMask |= bit;
        } else if (sel == kZeroExt) {
            // Zero's select code is 0, so the mask bit alone marks it.
            s.constantMask |= bit;
        } else if (sel == kOneExt) {
            s.constantSelect |= 2u << shift;
            s.constantMask |= bit;
        } else if (sel == kNegativeOneExt) {
            s.constantSelect |= 3u << shift;
            s.constantMask |= bit;
        } else {
            return false;
        }
    }
    *out = s;
    return true;
}

uint32_t __glHwWriteMaskExt(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    return (x != 0) | (y != 0) << 1 | (z != 0) << 2 | (w != 0) << 3;
}

uintptr_t __glHwSwizzleExtProc(__GlContext *, uintptr_t selectors, uintptr_t out, uintptr_t flagWord)
{
    // A null here returns 0 without touching the flag word.
    if (!selectors || !out)
        return 0;
    if (__glHwSwizzleExt(reinterpret_cast<const uint32_t *>(selectors), reinterpret_cast<__GlHwSwizzle *>(out)))
        return 1;
    // ORed in, so bits already set survive.
    if (flagWord)
        *reinterpret_cast<uint32_t *>(flagWord) |= 1;
    return 0;
}

uintptr_t __glHwWriteMaskExtProc(__GlContext *, uintptr_t flags, uintptr_t out, uintptr_t)
{
    if (!flags || !out)
        return 0;
    // Flags are single bytes: 1, 0, 7, 0 gives 5.
    const auto *f = reinterpret_cast<const uint8_t *>(flags);
    *reinterpret_cast<uint32_t *>(out) = __glHwWriteMaskExt(f[0], f[1], f[2], f[3]);
    return 1;
}

void __glHwInstallProgramProcs(__GlContext *gc)
{
    gc->hwProcs.slot[161] = __glHwSwizzleExtProc;
    gc->hwProcs.slot[162] = __glHwWriteMaskExtProc;
}
