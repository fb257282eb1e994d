// The overlay's geometry: the destination turned into the display's
// orientation, whether the source needs a conversion, the odd-key fix and
// each engine's placement clipped to its display; the colour key and its
// widening to 24-bit RGB.
#include <algorithm>

#include "video/overlay/overlay.h"

namespace
{

// Turns an overlay's settings into a colour key range, a decision on converting the source, and a
// clipped rectangle for each engine. ComputeOverlayGeometry has to run before PlaceOverlayEngines,
// because it rotates the destination rectangle in place and sets the odd-key flag that placement
// reads. Running it again on a rectangle it has already rotated would turn that rectangle a second
// time.
constexpr uint32_t kOverlayYuy2 = 69, kOverlayUyvy = 68;
constexpr uint32_t kOverlayScanOut = 0x1000, kOverlayTiled = 0x200;
constexpr uint32_t kOverlayWrapTarget = 0x8000;

// Each channel moves to the top of its own byte and the freed low bits stay zero, so 0xFFFF
// becomes 0xF8FCF8.
uint32_t FromR5G6B5Key(uint32_t key)
{
    const uint32_t r = (key >> 11) & 0x1F, g = (key >> 5) & 0x3F, b = key & 0x1F;
    return r << 19 | g << 10 | b << 3;
}

// Bit 15 is dropped, so 0xFFFF and 0x7FFF both give 0xF8F8F8.
uint32_t FromX1R5G5B5Key(uint32_t key)
{
    const uint32_t r = (key >> 10) & 0x1F, g = (key >> 5) & 0x1F, b = key & 0x1F;
    return r << 19 | g << 11 | b << 3;
}

} // namespace

uint32_t OverlayFormatCode(uint32_t formatCode)
{
    switch (formatCode) {
    case 68:
        return 9;
    case 80:
    case 81:
        return 7;
    case 82:
        return 5;
    case 83:
    case 84:
        return 3;
    case 118:
        return 4;
    default:
        return 1;
    }
}

// The first matching flag wins, source keys ahead of destination keys. A single key is stored as a
// range with equal ends.
OverlayKey SelectOverlayKey(const D3DDDI_OVERLAYINFO &info, uint32_t sourceFormat, uint32_t displayBits,
                            uint32_t profile)
{
    OverlayKey k = {0, 0, 8, 0, 0};
    const uint32_t flags = info.Flags;
    bool source = false;
    if (flags & kOverlaySourceKey) {
        k = {info.SrcColorKeyLow, info.SrcColorKeyLow, 0, 8, 7};
        source = true;
    } else if (flags & kOverlaySourceKeyRange) {
        k = {info.SrcColorKeyLow, info.SrcColorKeyHigh, 0, 8, 7};
        source = true;
    } else if (flags & kOverlayDestKey) {
        k = {info.DstColorKeyLow, info.DstColorKeyLow, 8, 0, 2};
    } else if (flags & kOverlayDestKeyRange) {
        k = {info.DstColorKeyLow, info.DstColorKeyHigh, 8, 0, 2};
    }
    if (profile == 159 || profile == 213 || profile == 214 || profile == 297)
        k.mode = 0;
    // A destination key is matched against display pixels, so the display depth decides the
    // widening, not the source format.
    if (!source) {
        if (displayBits == 16) {
            k.low = FromR5G6B5Key(k.low);
            k.high = FromR5G6B5Key(k.high);
        }
        return k;
    }
    // A source key compares the source's own channels.
    switch (sourceFormat) {
    // Only bits 8 to 15 of the key count; the channels below them accept any value. 0x1234 gives
    // the range 0xFF120000 to 0xFF12FFFF.
    case kOverlayUyvy:
        k.low = ((k.low & ~0xFFu) | 0xFFFF0000u) << 8;
        k.high = (k.high << 8) | 0xFF00FFFFu;
        break;
    // Here the key's low byte counts instead: 0x1234 gives 0xFF340000 to 0xFF34FFFF.
    case kOverlayYuy2:
        k.low = (k.low | 0xFFFFFF00u) << 16;
        k.high = (k.high << 16) | 0xFF00FFFFu;
        break;
    case 82:
        k.low = FromR5G6B5Key(k.low);
        k.high = FromR5G6B5Key(k.high);
        break;
    case 83:
    case 84:
        k.low = FromX1R5G5B5Key(k.low);
        k.high = FromX1R5G5B5Key(k.high);
        break;
    default:
        break;
    }
    return k;
}

bool OverlayEnhancementActive(const OverlayEnvironment &e, uint32_t convFormat)
{
    // Bit 0x400 is masked off first, so 0x410 counts as 16 and is active whatever the colour or
    // format.
    const uint32_t m = e.tintoraMode & ~0x400u;
    if (m == 1 || m == 8 || m == 16 || m == 32)
        return true;
    return (e.tintoraMode & 0x400) && e.tintoraColor != 0x80808080u && convFormat != kOverlayYuy2;
}

bool OverlayTonalActive(const OverlayEnvironment &e)
{
    return (e.tonal & 0xFFFF) != 0xE11E;
}

bool ComputeOverlayGeometry(VideoOverlay *v, const CilResource *source, const OverlayEnvironment &e,
                            const uint32_t *sourceState)
{
    v->convFormat = source->format >= 80 && source->format <= 84 ? source->format : kOverlayYuy2;
    // The display of the engine in state 1.
    const uint32_t engine = v->engineState[0] == kOverlayEngineOn ? 0 : 1;
    const int32_t W = int32_t(v->kernelBlock.display[engine][0]), H = int32_t(v->kernelBlock.display[engine][1]);
    RECT &d = v->info.DstRect;
    const RECT r = d;
    switch (v->rotation) {
    case 2:
        // The copy in r is needed because d is overwritten. On a display 768 high, {10, 20, 110,
        // 70} becomes {20, 658, 70, 758}: width and height swap.
        d = RECT{r.top, H - r.right, r.bottom, H - r.left};
        break;
    case 3:
        d = RECT{W - r.right, H - r.bottom, W - r.left, H - r.top};
        break;
    case 4:
        d = RECT{W - r.bottom, r.left, W - r.top, r.right};
        break;
    default:
        break;
    }
    const RECT &s = v->info.SrcRect;
    // Measured after the rotation. The result does not request a conversion here; it only rules
    // out the direct path below.
    v->scaled = (s.right - s.left) != (d.right - d.left) || (s.bottom - s.top) != (d.bottom - d.top);
    bool convert = OverlayEnhancementActive(e, v->convFormat) || OverlayTonalActive(e) ||
                   !(source->usage & kOverlayScanOut) || (source->layout & kResLayoutVideoFormat) ||
                   (source->usage & kOverlayTiled) || v->rotation > 1 ||
                   (e.osVersion > 0x600 && e.profile == 330 && !v->wrapMode);
    v->directShow = v->directKey = 0;
    // The direct path overrides every reason for conversion gathered above, so it is limited to an
    // unscaled, upright overlay. A null sourceState skips it.
    if (sourceState && (sourceState[9] & kOverlayWrapTarget) && !v->scaled && v->rotation <= 1) {
        convert = false;
        v->directShow = 1;
    }
    // Tests the raw key from the caller, before SelectOverlayKey's kind of widening.
    v->oddFix = (v->info.Flags & (kOverlayDestKey | kOverlayDestKeyRange)) && v->info.DstColorKeyLow == 0xFF00FF;
    return convert;
}

void PlaceOverlayEngines(VideoOverlay *v, bool converted)
{
    // Both engines place the destination as it stood before the
    // conversion moved it into the conversion surface.
    const RECT dst = v->info.DstRect;
    for (uint32_t e = 0; e < 2; ++e) {
        int32_t &sx = v->geometry[kOverlaySource + 2 * e], &sy = v->geometry[kOverlaySource + 2 * e + 1];
        int32_t &px = v->geometry[kOverlayPosition + 2 * e], &py = v->geometry[kOverlayPosition + 2 * e + 1];
        int32_t &w = v->geometry[kOverlaySize + 2 * e], &h = v->geometry[kOverlaySize + 2 * e + 1];
        const OverlayPlacement &p = v->kernelBlock.placement[e];
        sx = sy = px = py = w = h = 0;
        if (v->engineState[e] == kOverlayEngineBlanked) {
            px = p.offsetX;
            py = p.offsetY + 1;
            w = p.width + 2;
            h = p.height;
            continue;
        }
        if (v->engineState[e] != kOverlayEngineOn)
            continue;
        px = dst.left;
        py = dst.top;
        w = dst.right - dst.left;
        h = dst.bottom - dst.top;
        if (converted) {
            // The conversion surface starts at 0,0 and keeps the unpadded size; only the engine's
            // own size grows for the odd-key fix.
            v->info.DstRect = RECT{0, 0, w, h};
            if (v->oddFix) {
                w += 1;
                h += 1;
            }
        } else {
            sx = v->info.SrcRect.left;
            sy = v->info.SrcRect.top;
        }
        px -= p.originX;
        py -= p.originY;
        // Pixels cut off at the left move the source start by the same amount: px of -30 adds 30
        // to sx and takes 30 from w.
        if (px < 0) {
            sx -= px;
            w += px;
            px = 0;
        }
        if (py < 0) {
            sy -= py;
            h += py;
            py = 0;
        }
        // An engine whose display the overlay misses entirely ends with size zero, not a negative
        // one.
        w = std::max(0, std::min(w, p.width - px));
        h = std::max(0, std::min(h, p.height - py));
        // With px 1900 and a display 1920 wide, a width of 100 is clipped to 20, then becomes 21
        // because it touches the edge.
        if (v->oddFix && w && px + w == p.width)
            w += 1;
        if (v->oddFix && h && py + h == p.height)
            h += 1;
        // The offset comes last, since the clipping above works in coordinates relative to the
        // display.
        px += p.offsetX;
        py += p.offsetY;
    }
}
