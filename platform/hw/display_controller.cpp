// The display controller: start-address latching, the scanned-out frame,
// the two overlay engines over it and the hardware cursor on top.
#include "sim/display_controller.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "sim/tiling.h"

namespace simhw
{
namespace
{

constexpr uint32_t kCursorSize = 64;
constexpr uint8_t kCursorControl = 0x45, kCursorXHigh = 0x46, kCursorXLow = 0x47, kCursorYHigh = 0x48,
                  kCursorYLow = 0x49, kCursorAddressHigh = 0x4C, kCursorAddressLow = 0x4D,
                  kCursorOffsetX = 0x4E, kCursorOffsetY = 0x4F, kCursorAddressTop = 0x54,
                  kCursorAddressBit24 = 0x57;
// These are bits of the cursor control register, and Cursor() leaves them in place as the format.
// With neither bit set the cursor is an AND/XOR mask.
constexpr uint32_t kCursorMaskedColour = 0x4, kCursorColour = 0x8;

std::map<Adapter *, DisplayController *> &Controllers()
{
    static std::map<Adapter *, DisplayController *> controllers;
    return controllers;
}

uint8_t GroupOf(uint32_t iga)
{
    return iga ? kGroupCrtc2 : kGroupCrtc1;
}

uint32_t Expand6(uint32_t v)
{
    // The top two bits are repeated at the bottom so that the full range is reached: 0x3F becomes
    // 0xFF and 0x20 becomes 0x82. The mask lets callers pass a packed value shifted down without
    // clearing the bits above.
    v &= 0x3F;
    return v << 2 | v >> 4;
}

uint32_t FromR5G6B5(uint32_t p)
{
    // Each component's high bits fill its low ones, so full red 0xF800 becomes 0xFF0000 rather
    // than 0xF80000.
    const uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// The one video-memory read of the controller: false outside video memory.
bool ReadVideo(Adapter &a, uint64_t offset, void *data, uint32_t bytes)
{
    // The offset is 64-bit, so adding the size to a surface address near 4 GB does not wrap past
    // this check. On failure the output is left untouched.
    if (offset + bytes > a.VideoMemorySize())
        return false;
    std::memcpy(data, a.VideoMemory() + offset, bytes);
    return true;
}

uint32_t Blend(uint32_t screen, uint32_t argb)
{
    const uint32_t alpha = argb >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (screen >> shift) & 0xFF, c = (argb >> shift) & 0xFF;
        // The colour is not premultiplied. Adding 127 rounds the division: colour 255 at alpha 128
        // over 0 gives 32767 / 255 = 128. Alpha 0 returns the screen exactly and alpha 255 the
        // colour.
        out |= ((c * alpha + s * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

// One cursor pixel over the screen pixel; image column x, row y.
uint32_t CursorPixel(Adapter &a, const CursorState &c, uint32_t x, uint32_t y, uint32_t screen)
{
    // Both colour formats hold one dword per pixel, 64 to a row. They differ only in how the top
    // byte is used: as alpha, or as a two-bit choice between replacing, keeping and XORing the
    // screen.
    if (c.format == kCursorColour || c.format == kCursorMaskedColour) {
        uint32_t p = 0;
        if (!ReadVideo(a, c.address + (y * kCursorSize + x) * 4ull, &p, 4))
            return screen;
        if (c.format == kCursorColour)
            return Blend(screen, p);
        switch ((p >> 24) & 3) {
        case 0:
            return p & 0xFFFFFF;
        case 2:
        case 3:
            return screen ^ (p & 0xFFFFFF);
        default:
            return screen;
        }
    }
    // AND/XOR mask rows: 16 bytes, AND word and XOR word for each 16 pixels,
    // the leftmost pixel in the top bit of each byte.
    uint8_t row[16];
    if (!ReadVideo(a, c.address + y * 16ull, row, sizeof row))
        return screen;
    // Column 27 lies in pair 1 at position 11, so its AND bit is bit 4 of row[5] and its XOR bit
    // is bit 4 of row[7].
    const uint32_t pair = x / 16, within = x % 16;
    const uint8_t andByte = row[pair * 4 + within / 8], xorByte = row[pair * 4 + 2 + within / 8];
    const bool andBit = (andByte >> (7 - within % 8)) & 1, xorBit = (xorByte >> (7 - within % 8)) & 1;
    // AND 0 gives black, or white with XOR 1. AND 1 keeps the screen, or inverts it with XOR 1.
    const uint32_t masked = andBit ? screen : 0;
    return xorBit ? masked ^ 0xFFFFFF : masked;
}

uint32_t OverlayRegister(Adapter &a, uint8_t index)
{
    // Overlay register indices count dwords, hence the factor of 4.
    return a.Registers().Peek(kDisplayRegisterBase + index * 4u);
}

uint8_t OverlayClamp8(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// BT.601 studio range to RGB, rounded to nearest.
uint32_t OverlayYuvToRgb(int32_t y, int32_t u, int32_t v)
{
    // Y 16 with U and V at 128 gives black, and Y 235 gives 254.9, which rounds to 255. Values
    // outside the studio range can leave 0-255, so each component is clamped before it is packed.
    const double c = 1.164 * (y - 16), d = u - 128.0, e = v - 128.0;
    const auto round = [](double x) { return int32_t(x < 0 ? x - 0.5 : x + 0.5); };
    return uint32_t(OverlayClamp8(round(c + 1.596 * e))) << 16 | uint32_t(OverlayClamp8(round(c - 0.391 * d - 0.813 * e))) << 8 |
           OverlayClamp8(round(c + 2.018 * d));
}

bool InRange24(uint32_t value, uint32_t low, uint32_t high)
{
    // Each byte is tested by itself with inclusive bounds. For the range 0x101010 to 0x202020 the
    // value 0x153015 fails on its middle byte, although as a whole number it lies between the two.
    for (uint32_t shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (value >> shift) & 0xFF;
        if (c < ((low >> shift) & 0xFF) || c > ((high >> shift) & 0xFF))
            return false;
    }
    return true;
}

// One overlay pixel at (sx, sy) from the start of its surface: the colour
// and the value a source key compares (Y, U, V from high to low for the
// YUV formats, the colour for RGB). False outside video memory.
bool OverlayPixel(Adapter &a, const OverlayState &o, uint32_t sx, uint32_t sy, uint32_t *colour, uint32_t *keyed)
{
    const uint32_t bytes = o.format == 7 ? 4 : 2;
    const bool yuv = o.format == 1 || o.format == 9;
    // Two neighbouring YUV pixels share one U and one V, so decoding starts at the even pixel of
    // the pair. For sx 5 it reads elements 4 and 5 and takes the second Y.
    const uint32_t element = yuv ? sx & ~1u : sx;
    auto at = [&](uint32_t x) -> uint64_t {
        if (!o.tiled)
            return uint64_t(sy) * o.pitch + uint64_t(x) * bytes;
        // The tile layout depends on the element size, and the pitch is passed on as a count of
        // tile rows instead of bytes.
        const TileInterleave *t = FindTileInterleave(bytes);
        return InterleavedOffset(*t, o.pitch / kTileRowBytes, x, sy);
    };
    uint32_t p = 0;
    if (!ReadVideo(a, o.address + at(element), &p, bytes))
        return false;
    // Format 7 is 32-bit, 5 is R5G6B5, and the remaining RGB format is read as five bits per
    // component with bit 15 ignored. The top three bits of each component fill its low ones.
    if (!yuv) {
        *colour = o.format == 7   ? p & 0xFFFFFF
                  : o.format == 5 ? FromR5G6B5(p)
                                  : ((p >> 10 & 0x1F) << 3 | (p >> 12 & 7)) << 16 |
                                        ((p >> 5 & 0x1F) << 3 | (p >> 7 & 7)) << 8 | ((p & 0x1F) << 3 | (p >> 2 & 7));
        *keyed = *colour;
        return true;
    }
    uint32_t q = 0;
    if (!ReadVideo(a, o.address + at(element + 1), &q, 2))
        return false;
    // YUY2: Y0 U | Y1 V; UYVY: U Y0 | V Y1.
    const uint32_t first = o.format == 1 ? p & 0xFF : p >> 8 & 0xFF, second = o.format == 1 ? q & 0xFF : q >> 8 & 0xFF;
    const uint32_t u = o.format == 1 ? p >> 8 & 0xFF : p & 0xFF, v = o.format == 1 ? q >> 8 & 0xFF : q & 0xFF;
    const uint32_t y = (sx & 1) ? second : first;
    *colour = OverlayYuvToRgb(int32_t(y), int32_t(u), int32_t(v));
    *keyed = y << 16 | u << 8 | v;
    return true;
}

} // namespace

void DisplayController::LatchOverlay(uint32_t engine)
{
    // Overlay registers are decoded into a snapshot that Capture reads, so a register write shows
    // only after the next blank of the matching IGA.
    engine &= 1;
    Adapter &a = *adapter_;
    const OverlayRegisterSet &r = kOverlayRegisters[engine];
    OverlayState o;
    // The two engines share this register, engine 0 in the low half and engine 1 in the high half.
    // After the shift both decode alike; the width register is split the same way.
    const uint32_t control = OverlayRegister(a, kOverlayControlIndex) >> (16 * engine);
    o.format = (control >> 8) & 0xF;
    const uint32_t start = OverlayRegister(a, r.start);
    // The field counts units of 32 bytes from bit 3 up, so a start value of 0x800 gives 0x100 * 32
    // = 0x2000. Engine 0 has 27 address bits and engine 1 has 25.
    o.address = ((start >> 3) & (engine ? 0x1FFFFFFu : 0x7FFFFFFu)) * 32;
    const uint32_t position = OverlayRegister(a, r.position);
    o.x = (position >> 16) & 0xFFF;
    o.y = position & 0xFFF;
    o.height = OverlayRegister(a, r.height) & 0xFFF;
    const uint32_t sizes = OverlayRegister(a, kOverlayWidthIndex) >> (16 * engine);
    o.width = sizes & 0xFFF;
    o.tiled = sizes & 0x8000;
    const uint32_t pitch = OverlayRegister(a, r.pitch);
    o.pitch = ((pitch >> 5) & 0x7FF) * 32;
    const bool rgb32 = o.format == 7;
    o.sourceY = (pitch >> 25) & 0x3F;
    // The start column is a coarse count plus a pixel remainder. The coarse step is 8 pixels in
    // 32-bit format and 16 otherwise, so fields 2 and 5 give column 21 or 37.
    o.sourceX = ((pitch >> 22) & 7) * (rgb32 ? 8 : 16) + ((pitch >> 16) & (rgb32 ? 7 : 15));
    // The source offsets apply to tiled surfaces only; a linear one is read from its start
    // address.
    if (!o.tiled)
        o.sourceX = o.sourceY = 0;
    const uint32_t high = OverlayRegister(a, r.keyHigh);
    // One register holds the key mode in bits 24-27 and the upper key bound in the 24 bits below.
    o.keyMode = (high >> 24) & 0xF;
    o.keyLow = OverlayRegister(a, r.keyLow) & 0xFFFFFF;
    o.keyHigh = high & 0xFFFFFF;
    const bool known = o.format == 1 || o.format == 3 || o.format == 5 || o.format == 7 || o.format == 9;
    // Bit 28 of the position register enables the engine. An unknown format or a zero width,
    // height or pitch keeps it off, so OverlayPixel sees only formats it can decode.
    o.on = (position & 0x10000000) && known && o.width && o.height && o.pitch;
    overlay_[engine] = o;
}

DisplayController &DisplayController::AttachTo(Adapter &adapter)
{
    // The existing controller is returned when the map already has one, so repeated calls do not
    // add a second block.
    if (DisplayController *existing = Of(adapter))
        return *existing;
    std::unique_ptr<Block> block(new DisplayController());
    return static_cast<DisplayController &>(adapter.AddBlock(std::move(block)));
}

DisplayController *DisplayController::Of(Adapter &adapter)
{
    auto found = Controllers().find(&adapter);
    return found == Controllers().end() ? nullptr : found->second;
}

DisplayController::~DisplayController()
{
    if (adapter_)
        Controllers().erase(adapter_);
}

void DisplayController::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    Controllers()[&adapter] = this;
    for (uint32_t iga = 0; iga < 2; iga++) {
        // The scanout starts from whatever address the register already holds, without counting a
        // latch. The register counts units of four bytes once the pending bit is removed.
        const uint32_t now = adapter.Registers().Peek(kScanoutAddressRegister[iga]);
        latched_[iga] = (now & ~kScanoutLatchPending) * 4;
        adapter.Registers().SetWriteHook(kScanoutAddressRegister[iga], [this, iga](RegisterWrite &w) {
            // A write without the pending bit takes effect at once. With the bit set the old
            // address stays in use until VerticalBlank latches the new one.
            if (!(w.next & kScanoutLatchPending))
                Latch(iga, w.next);
        });
    }
}

void DisplayController::Latch(uint32_t iga, uint32_t value)
{
    latched_[iga] = (value & ~kScanoutLatchPending) * 4;
    latches_[iga]++;
}

bool DisplayController::LatchPending(uint32_t iga) const
{
    return adapter_->Registers().Peek(kScanoutAddressRegister[iga & 1]) & kScanoutLatchPending;
}

void DisplayController::VerticalBlank(uint32_t igaMask)
{
    for (uint32_t iga = 0; iga < 2; iga++) {
        if (!(igaMask & (1u << iga)) || !LatchPending(iga))
            continue;
        const uint32_t value =
            adapter_->Registers().Peek(kScanoutAddressRegister[iga]) & ~kScanoutLatchPending;
        // Clearing the pending bit in the register makes LatchPending false again, so the same
        // address is not latched a second time at the next blank.
        adapter_->Registers().Poke(kScanoutAddressRegister[iga], value);
        Latch(iga, value);
    }
    // Engine n belongs to IGA n and is latched on that IGA's blank, whether or not a primary
    // address was pending.
    for (uint32_t engine = 0; engine < 2; engine++)
        if (igaMask & (1u << engine))
            LatchOverlay(engine);
    // The oldest entry goes first, which bounds the log. The blank numbers keep rising, so they
    // still identify entries after older ones have been dropped.
    if (overlayLog_.size() >= kOverlayLogBlanks)
        overlayLog_.erase(overlayLog_.begin());
    OverlayBlank entry;
    entry.blank = blanks_++;
    // Both engines' raw address registers are logged on every call, whatever the mask, so an entry
    // can differ from the latched overlay state.
    for (uint32_t engine = 0; engine < 2; engine++)
        entry.address[engine] = adapter_->Registers().Peek(kOverlayAddressRegister[engine]);
    overlayLog_.push_back(entry);
}

ScanoutState DisplayController::Scanout(uint32_t iga) const
{
    iga &= 1;
    ScanoutState s;
    const uint8_t group = GroupOf(iga);
    // The address is the latched one, while stride, size and depth are read live from the
    // registers.
    s.address = latched_[iga];
    const uint32_t stride = adapter_->Registers().Peek(kScanoutStrideRegister[iga]);
    s.tiled = stride & 0x80000000u;
    // A tiled stride counts tile rows from bit 5 up. A linear one is in bytes with the low six
    // bits dropped, so 0x1010 gives a pitch of 0x1000.
    s.pitch = s.tiled ? ((stride >> 5) & 0x1FFFFF) * kTileRowBytes : stride & ~0x3Fu;
    s.width = adapter_->PeekGroup(group, kDisplayWidthLow) | adapter_->PeekGroup(group, kDisplayWidthHigh)
                                                                 << 8;
    s.height = adapter_->PeekGroup(group, kDisplayLinesLow) | adapter_->PeekGroup(group, kDisplayLinesHigh)
                                                                  << 8;
    const uint32_t depth = adapter_->PeekGroup(group, kColourModeIndex) >> 4;
    // The high nibble of the colour mode selects the depth: 0-3 give 8 bits, 4-11 give 16 and
    // 12-15 give 32.
    s.bitsPerPixel = depth < 4 ? 8 : depth < 12 ? 16 : 32;
    return s;
}

CursorState DisplayController::Cursor(uint32_t iga) const
{
    const uint8_t group = GroupOf(iga & 1);
    auto reg = [&](uint8_t index) { return static_cast<uint32_t>(adapter_->PeekGroup(group, index)); };
    CursorState c;
    const uint32_t control = reg(kCursorControl);
    c.enabled = control & 1;
    c.format = control & (kCursorMaskedColour | kCursorColour);
    // With both format bits set the alpha-blended colour format wins.
    if (c.format == (kCursorMaskedColour | kCursorColour))
        c.format = kCursorColour;
    c.x = reg(kCursorXHigh) << 8 | reg(kCursorXLow);
    c.y = reg(kCursorYHigh) << 8 | reg(kCursorYLow);
    c.offsetX = reg(kCursorOffsetX);
    c.offsetY = reg(kCursorOffsetY);
    // The four registers form a 25-bit count of 32-byte units. A top byte of 1 with the rest zero
    // gives 0x10000 * 32 = 0x200000.
    c.address = ((reg(kCursorAddressBit24) & 1) << 24 | reg(kCursorAddressTop) << 16 |
                 reg(kCursorAddressHigh) << 8 | reg(kCursorAddressLow)) *
                32;
    return c;
}

Frame DisplayController::Capture(uint32_t iga) const
{
    iga &= 1;
    const ScanoutState s = Scanout(iga);
    Frame f;
    // An IGA without a size or pitch yields an empty frame, before the cursor and overlay are
    // looked at.
    if (!s.width || !s.height || !s.pitch)
        return f;
    f.width = s.width;
    f.height = s.height;
    // Pixels start black, and those whose surface address falls outside video memory stay so.
    f.pixels.assign(static_cast<size_t>(s.width) * s.height, 0);
    const uint32_t bytes = s.bitsPerPixel / 8;
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; i++) {
        const uint32_t e = adapter_->DacEntry(iga, static_cast<uint8_t>(i));
        palette[i] = Expand6(e >> 16) << 16 | Expand6(e >> 8) << 8 | Expand6(e);
    }
    // 16- and 32-bit pixels pass the IGA's look-up table while its gamma
    // path is on (IGA1: SR1B bits 5-6, IGA2: SR1A bits 5-6; bit 6 the
    // 10-bit table).
    const uint8_t path = adapter_->PeekGroup(kGroupSequencer, iga == 0 ? 0x1B : 0x1A) & 0x60;
    // Byte surfaces go through the palette whatever the gamma bits say, so the table below is
    // built only for 16- and 32-bit pixels.
    const bool gamma = bytes > 1 && path;
    uint32_t lut[3][256];
    if (gamma)
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t w = adapter_->DacWideEntry(iga, static_cast<uint8_t>(i));
            // Each 10-bit component loses its two lowest bits, which leaves the eight the frame
            // stores.
            lut[0][i] = (w >> 22) & 0xFF;
            lut[1][i] = (w >> 12) & 0xFF;
            lut[2][i] = (w >> 2) & 0xFF;
        }
    const OverlayState &o = overlay_[iga];
    const bool overlayOn = o.on;
    // Key values are kept apart from the frame, because the frame's pixels may have passed the
    // gamma table and use a different 16-bit widening. Without an overlay nothing is allocated.
    std::vector<uint32_t> keyValue(overlayOn ? f.pixels.size() : 0);
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++) {
            uint64_t at;
            if (s.tiled) {
                // Byte surfaces are tiled as pairs of bytes.
                at = bytes == 1 ? TiledOffset(s.pitch, 2, x / 2, y) + (x & 1)
                                : TiledOffset(s.pitch, bytes, x, y);
            } else {
                // The row offset is computed in 64 bits, so a large pitch and row cannot wrap
                // before ReadVideo checks the range.
                at = static_cast<uint64_t>(y) * s.pitch + x * bytes;
            }
            uint32_t p = 0;
            if (!ReadVideo(*adapter_, s.address + at, &p, bytes))
                continue;
            uint32_t c = bytes == 1 ? palette[p & 0xFF] : bytes == 2 ? FromR5G6B5(p) : p & 0xFFFFFF;
            if (gamma)
                c = lut[0][c >> 16 & 0xFF] << 16 | lut[1][c >> 8 & 0xFF] << 8 | lut[2][c & 0xFF];
            f.pixels[static_cast<size_t>(y) * s.width + x] = c;
            // A destination key compares the primary's pixel as the driver
            // widens it: R5G6B5 by shifts alone.
            if (overlayOn)
                keyValue[static_cast<size_t>(y) * s.width + x] =
                    bytes == 1   ? palette[p & 0xFF]
                    : bytes == 2 ? (p >> 11 & 0x1F) << 19 | (p >> 5 & 0x3F) << 10 | (p & 0x1F) << 3
                                 : p & 0xFFFFFF;
        }
    if (overlayOn)
        for (uint32_t v = 0; v < o.height; v++)
            for (uint32_t u = 0; u < o.width; u++) {
                const uint32_t x = o.x + u, y = o.y + v;
                // Parts of the overlay beyond the right or bottom edge are clipped; the rest keeps
                // its source position.
                if (x >= f.width || y >= f.height)
                    continue;
                const size_t i = static_cast<size_t>(y) * f.width + x;
                // Mode 2 is the destination key: the overlay shows only where the primary's pixel
                // lies in the range.
                if (o.keyMode == 2 && !InRange24(keyValue[i], o.keyLow, o.keyHigh))
                    continue;
                uint32_t colour = 0, keyed = 0;
                if (!OverlayPixel(*adapter_, o, o.sourceX + u, o.sourceY + v, &colour, &keyed))
                    continue;
                // Mode 7 is the source key and works the other way round: overlay pixels within
                // the range are dropped and the primary stays. Other modes draw without a key
                // test.
                if (o.keyMode == 7 && InRange24(keyed, o.keyLow, o.keyHigh))
                    continue;
                // The overlay colour is stored directly and does not pass the gamma table.
                f.pixels[i] = colour;
            }
    const CursorState c = Cursor(iga);
    if (!c.enabled)
        return f;
    // The offsets cut columns and rows from the image's left and top, and the first one kept lands
    // at the cursor position. An offset of 10 leaves 54 columns, and one of 64 or more draws
    // nothing.
    for (uint32_t cy = c.offsetY; cy < kCursorSize; cy++)
        for (uint32_t cx = c.offsetX; cx < kCursorSize; cx++) {
            const uint32_t x = c.x + cx - c.offsetX, y = c.y + cy - c.offsetY;
            if (x >= f.width || y >= f.height)
                continue;
            // The cursor comes last, so its XOR and blend work on the pixel with the overlay
            // already in it.
            uint32_t &screen = f.pixels[static_cast<size_t>(y) * f.width + x];
            screen = CursorPixel(*adapter_, c, cx, cy, screen);
        }
    return f;
}

} // namespace simhw
