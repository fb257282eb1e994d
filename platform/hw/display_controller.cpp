// The display controller: start-address latching, the scanned-out frame and
// the hardware cursor on top of it.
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
    v &= 0x3F;
    return v << 2 | v >> 4;
}

uint32_t FromR5G6B5(uint32_t p)
{
    const uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// The one video-memory read of the controller: false outside video memory.
bool ReadVideo(Adapter &a, uint64_t offset, void *data, uint32_t bytes)
{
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
        out |= ((c * alpha + s * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

// One cursor pixel over the screen pixel; image column x, row y.
uint32_t CursorPixel(Adapter &a, const CursorState &c, uint32_t x, uint32_t y, uint32_t screen)
{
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
    const uint32_t pair = x / 16, within = x % 16;
    const uint8_t andByte = row[pair * 4 + within / 8], xorByte = row[pair * 4 + 2 + within / 8];
    const bool andBit = (andByte >> (7 - within % 8)) & 1, xorBit = (xorByte >> (7 - within % 8)) & 1;
    const uint32_t masked = andBit ? screen : 0;
    return xorBit ? masked ^ 0xFFFFFF : masked;
}

} // namespace

DisplayController &DisplayController::AttachTo(Adapter &adapter)
{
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
        const uint32_t now = adapter.Registers().Peek(kScanoutAddressRegister[iga]);
        latched_[iga] = (now & ~kScanoutLatchPending) * 4;
        adapter.Registers().SetWriteHook(kScanoutAddressRegister[iga], [this, iga](RegisterWrite &w) {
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
        adapter_->Registers().Poke(kScanoutAddressRegister[iga], value);
        Latch(iga, value);
    }
    if (overlayLog_.size() >= kOverlayLogBlanks)
        overlayLog_.erase(overlayLog_.begin());
    OverlayBlank entry;
    entry.blank = blanks_++;
    for (uint32_t engine = 0; engine < 2; engine++)
        entry.address[engine] = adapter_->Registers().Peek(kOverlayAddressRegister[engine]);
    overlayLog_.push_back(entry);
}

ScanoutState DisplayController::Scanout(uint32_t iga) const
{
    iga &= 1;
    ScanoutState s;
    const uint8_t group = GroupOf(iga);
    s.address = latched_[iga];
    const uint32_t stride = adapter_->Registers().Peek(kScanoutStrideRegister[iga]);
    s.tiled = stride & 0x80000000u;
    s.pitch = s.tiled ? ((stride >> 5) & 0x1FFFFF) * kTileRowBytes : stride & ~0x3Fu;
    s.width = adapter_->PeekGroup(group, kDisplayWidthLow) | adapter_->PeekGroup(group, kDisplayWidthHigh)
                                                                 << 8;
    s.height = adapter_->PeekGroup(group, kDisplayLinesLow) | adapter_->PeekGroup(group, kDisplayLinesHigh)
                                                                  << 8;
    const uint32_t depth = adapter_->PeekGroup(group, kColourModeIndex) >> 4;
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
    if (c.format == (kCursorMaskedColour | kCursorColour))
        c.format = kCursorColour;
    c.x = reg(kCursorXHigh) << 8 | reg(kCursorXLow);
    c.y = reg(kCursorYHigh) << 8 | reg(kCursorYLow);
    c.offsetX = reg(kCursorOffsetX);
    c.offsetY = reg(kCursorOffsetY);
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
    if (!s.width || !s.height || !s.pitch)
        return f;
    f.width = s.width;
    f.height = s.height;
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
    const bool gamma = bytes > 1 && path;
    uint32_t lut[3][256];
    if (gamma)
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t w = adapter_->DacWideEntry(iga, static_cast<uint8_t>(i));
            lut[0][i] = (w >> 22) & 0xFF;
            lut[1][i] = (w >> 12) & 0xFF;
            lut[2][i] = (w >> 2) & 0xFF;
        }
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++) {
            uint64_t at;
            if (s.tiled) {
                // Byte surfaces are tiled as pairs of bytes.
                at = bytes == 1 ? TiledOffset(s.pitch, 2, x / 2, y) + (x & 1)
                                : TiledOffset(s.pitch, bytes, x, y);
            } else {
                at = static_cast<uint64_t>(y) * s.pitch + x * bytes;
            }
            uint32_t p = 0;
            if (!ReadVideo(*adapter_, s.address + at, &p, bytes))
                continue;
            uint32_t c = bytes == 1 ? palette[p & 0xFF] : bytes == 2 ? FromR5G6B5(p) : p & 0xFFFFFF;
            if (gamma)
                c = lut[0][c >> 16 & 0xFF] << 16 | lut[1][c >> 8 & 0xFF] << 8 | lut[2][c & 0xFF];
            f.pixels[static_cast<size_t>(y) * s.width + x] = c;
        }
    const CursorState c = Cursor(iga);
    if (!c.enabled)
        return f;
    for (uint32_t cy = c.offsetY; cy < kCursorSize; cy++)
        for (uint32_t cx = c.offsetX; cx < kCursorSize; cx++) {
            const uint32_t x = c.x + cx - c.offsetX, y = c.y + cy - c.offsetY;
            if (x >= f.width || y >= f.height)
                continue;
            uint32_t &screen = f.pixels[static_cast<size_t>(y) * f.width + x];
            screen = CursorPixel(*adapter_, c, cx, cy, screen);
        }
    return f;
}

} // namespace simhw
