// The chip family of the adapter's device ID, the per-application
// workaround words and the quad-fill predicate.
#include "hw/driver.h"
#include "wire/device_ids.h"

namespace
{

// GL enumerants the predicate compares with.
constexpr uint32_t kGlQuads = 0x0007;
constexpr uint32_t kGlFront = 0x0404, kGlBack = 0x0405, kGlFrontAndBack = 0x0408;
constexpr uint32_t kGlSmooth = 0x1D01;
constexpr uint32_t kGlFill = 0x1B02;

// The high bytes of the two device-ID sets the driver knows.
constexpr uint8_t kFamily14High = QXGM_FAMILY14_DEVICE_ID >> 8;
constexpr uint8_t kSecondClassHigh = QXGM_CLASS_900F_HIGH;

// Up to five profile ids share one pair of workaround words. Slots a row leaves out are
// zero-initialised, so 0 means an empty slot and can't serve as a profile id.
struct WorkaroundRow {
    uint16_t ids[5];
    uint32_t flags, flags2;
};

// Profile ids (0 ends a row's list) and their workaround words.
constexpr WorkaroundRow kWorkaroundTable[] = {
    {{74}, 0x8000, 0},
    {{75}, 0x10000, 0},
    {{82}, 0x200, 0},
    {{87}, 0x4000, 0},
    {{94}, 0x20000090, 0},
    {{96, 132, 254, 287, 341}, 0x2, 0},
    {{109, 110, 243}, 0x4000000, 0},
    {{123, 203, 230, 237, 264}, 0x80, 0},
    {{128}, 0x601000, 2},
    {{147, 152, 194}, 0x8, 0},
    {{149, 291, 336, 346}, 0x10, 0},
    {{153}, 0x4080, 0},
    {{170}, 0x800180, 0},
    {{171}, 0x2000002, 0},
    {{173, 174, 219, 292}, 0x82, 0},
    {{208}, 0x12, 2},
    {{226}, 0x20000, 0},
    {{227}, 0x601000, 0},
    {{228}, 0x92, 0},
    {{242}, 0x880, 0},
    {{252}, 0x40, 0},
    {{266}, 0x6, 0},
    {{267}, 0x4, 0},
    {{284, 345}, 0x8000000, 0},
    {{286}, 0x10000000, 0},
    {{293}, 0x480, 0},
    {{294}, 0x20, 0},
    {{296}, 0x180000, 0},
    {{333}, 0x1000000, 0},
    {{334}, 0x80000000, 0},
    {{335}, 0x100000, 0},
    {{339}, 0x821C0002, 0},
    {{342}, 0x80000, 0},
    {{343}, 0x40040000, 0},
};

// Each profile id stands in one row only.
constexpr bool EveryIdOnce()
{
    for (const WorkaroundRow &a : kWorkaroundTable)
        for (uint16_t id : a.ids) {
            if (id == 0)
                continue;
            // The count covers the whole table, the entry under test included, so 1 is the right
            // result. An id repeated within its own row gives 2 as well and stops the build.
            int seen = 0;
            for (const WorkaroundRow &b : kWorkaroundTable)
                for (uint16_t other : b.ids)
                    seen += other == id;
            if (seen != 1)
                return false;
        }
    return true;
}
static_assert(EveryIdOnce(), "a profile id stands in one workaround row");

} // namespace

uint32_t __glChipFamilyOf(uint16_t deviceId)
{
    const uint8_t high = deviceId >> 8, low = deviceId & 0xFF;
    if (high == kFamily14High)
        return kGlFamily14;
    // Only second-class IDs with a low byte below 0x80 reach the switch; the rest fall back to
    // kGlFamily12 here.
    if (high != kSecondClassHigh || (low & 0x80))
        return kGlFamily12;
    // The high nibble of the low byte picks the family: a low byte of 0x45 gives 4, so
    // kGlFamily13, and 0x6A gives 6, so kGlFamily16. Nibbles 1 to 3 take the default.
    switch (low >> 4) {
    case 0:
        return kGlFamilyNone;
    case 4:
    case 5:
        return kGlFamily13;
    case 6:
    case 7:
        return kGlFamily16;
    default:
        return kGlFamily12;
    }
}

uint32_t __glChipFamily()
{
    return __glChipFamilyOf(__glDriverState.adapterInfo.Identity.DeviceId);
}

void __glWorkaroundsFor(uint32_t profileId, uint32_t family, uint32_t *flags, uint32_t *flags2)
{
    *flags = *flags2 = 0;
    // The scan needs no early exit, because EveryIdOnce guarantees at most one match. A profile id
    // of 0 or one not in the table leaves both words at 0.
    for (const WorkaroundRow &row : kWorkaroundTable)
        for (uint16_t id : row.ids)
            if (id != 0 && id == profileId) {
                *flags = row.flags;
                *flags2 = row.flags2;
            }
    // This goes after the table scan, since it clears a bit the matched row may have set.
    if (family == kGlFamily16)
        *flags &= ~kGlWaExtraStateAllocation;
}

uint32_t __glHwQuadFillWorkaround(const GlQuadFillState *s)
{
    if (!(s->flags & kGlWaQuadFill) || s->glslInUse || s->primitive != kGlQuads || s->shadeModel != kGlSmooth)
        return 0;
    const bool frontFill = s->frontMode == kGlFill, backFill = s->backMode == kGlFill;
    // With no single face culled, one face in fill mode is enough. Otherwise only the face that
    // isn't culled counts.
    if (!s->cullEnabled || s->cullFace == kGlFrontAndBack)
        return frontFill || backFill;
    if (s->cullFace == kGlFront)
        return backFill;
    if (s->cullFace == kGlBack)
        return frontFill;
    return 0;
}
