#pragma once
// The display controller of the simulated adapter: what each IGA (display
// pipe) scans out, as a frame a test can read.
//
// Per IGA:
//  - the start address register (IGA1 0x81C0, IGA2 0x81B0) holds the
//    surface's address / 4. A write with bit 31 set is a flip for the next
//    vertical blank: the register keeps bit 31 until the blank latches the
//    address and clears it. A write without bit 31 latches at once;
//  - the stride word (IGA1 0x81C8, IGA2 0x81B8): with bit 31 a tiled surface
//    of (word >> 5) & 0x1FFFFF tiles across (256 bytes each), else a linear
//    one whose pitch is the word without its low 6 bits;
//  - the scanned-out size from the CRT controller's display-end registers
//    of the IGA's group (0 or 10): width at 0xD1/0xE1, lines at 0xD7/0xE7
//    (low and high byte); the depth from CRT controller register 0x67 bits
//    4-7 (0-3: 8 bits per pixel through the palette, 4-11: 16 bits R5G6B5,
//    12-15: 32 bits X8R8G8B8);
//  - the hardware cursor from the IGA's CRT controller registers 0x45 (bit 0
//    enable, 0x4 masked colour, 0x8 colour, else AND/XOR mask), 0x46/0x47 X,
//    0x48/0x49 Y, 0x4C/0x4D/0x54 and 0x57 bit 0 the image address / 32,
//    0x4E/0x4F the start offsets inside the 64 x 64 image.
// The surface and the cursor image are read from video memory (addresses are
// video-memory offsets); what lies outside it scans out black.
//
// The two overlay engines' address registers (engine 0 at 0x81BC, engine 1
// at 0x81D0) are scanned out as they stand at each vertical blank: the
// controller keeps a log of them, one entry per blank, for tests of what
// video frames a display showed when.
#include <cstdint>
#include <vector>

#include "sim/adapter.h"
#include "sim/export.h"

namespace simhw
{

inline constexpr uint32_t kScanoutAddressRegister[2] = {0x81C0, 0x81B0};
inline constexpr uint32_t kScanoutStrideRegister[2] = {0x81C8, 0x81B8};
inline constexpr uint32_t kScanoutLatchPending = 0x80000000u;
inline constexpr uint8_t kDisplayWidthLow = 0xD1, kDisplayWidthHigh = 0xE1;
inline constexpr uint8_t kDisplayLinesLow = 0xD7, kDisplayLinesHigh = 0xE7;
inline constexpr uint8_t kColourModeIndex = 0x67;
inline constexpr uint32_t kOverlayAddressRegister[2] = {0x81BC, 0x81D0};

// The two overlay engines' registers, at kDisplayRegisterBase + 4 x index,
// as the command stream's display writes name them (engine 1, engine 2).
inline constexpr uint32_t kDisplayRegisterBase = 0x8000;
inline constexpr uint8_t kOverlayControlIndex = 0x64, kOverlayWidthIndex = 0x77;
struct OverlayRegisterSet {
    uint8_t keyLow, keyHigh, start, position, height, pitch;
};
inline constexpr OverlayRegisterSet kOverlayRegisters[2] = {{0x61, 0x65, 0x74, 0x7E, 0x6A, 0x76},
                                                            {0x62, 0x63, 0x6F, 0x83, 0x6B, 0x73}};

// One overlay engine as it scans, decoded from its registers when they
// latch: the engine's picture replaces the primary of its IGA (engine 1 over
// IGA1, engine 2 over IGA2) inside its rectangle, subject to its key.
struct OverlayState {
    bool on = false;      // the position word's enable bit, a known format and a size
    uint32_t address = 0; // start, in bytes
    uint32_t pitch = 0;   // bytes a row (tiled: tiles across x 256)
    bool tiled = false;
    uint32_t format = 0; // 1 YUY2, 3 X1R5G5B5, 5 R5G6B5, 7 32-bit RGB, 9 UYVY
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t sourceX = 0, sourceY = 0; // position of the first pixel inside the start's tile
    uint32_t keyMode = 0;              // 0 none, 2 destination key, 7 source key
    uint32_t keyLow = 0, keyHigh = 0;  // per channel of 24-bit values
};

// The overlay addresses one vertical blank scanned out.
struct OverlayBlank {
    uint64_t blank = 0; // the controller's blanks before this one
    uint32_t address[2] = {};
};

// A scanned-out frame: 0x00RRGGBB per pixel, row after row.
struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What an IGA scans out, decoded from its registers.
struct ScanoutState {
    uint32_t address = 0; // latched, in bytes
    uint32_t pitch = 0;   // bytes a row (tiled: tiles across x 256)
    bool tiled = false;
    uint32_t width = 0, height = 0, bitsPerPixel = 0;
};

struct CursorState {
    bool enabled = false;
    uint32_t format = 0; // 0 AND/XOR mask, 4 masked colour, 8 colour
    uint32_t x = 0, y = 0, offsetX = 0, offsetY = 0;
    uint32_t address = 0; // bytes
};

class SIM_API DisplayController : public Block
{
  public:
    static DisplayController &AttachTo(Adapter &adapter);
    static DisplayController *Of(Adapter &adapter);
    ~DisplayController() override;

    // The vertical blank of the IGAs in 'igaMask' (bit 0 IGA1, bit 1 IGA2):
    // latches their pending start addresses. The adapter's vertical-blank
    // source calls it before it raises the blank's interrupt.
    void VerticalBlank(uint32_t igaMask);
    // Latches so far (at a blank or at once).
    uint32_t LatchCount(uint32_t iga) const { return latches_[iga & 1]; }
    bool LatchPending(uint32_t iga) const;

    // The overlay addresses of each vertical blank so far (oldest first; at
    // most kOverlayLogBlanks, the oldest dropped beyond).
    const std::vector<OverlayBlank> &OverlayLog() const { return overlayLog_; }
    void ClearOverlayLog() { overlayLog_.clear(); }
    static constexpr size_t kOverlayLogBlanks = 4096;

    ScanoutState Scanout(uint32_t iga) const;
    // The engine's registers as they latched at its IGA's last blank (or at
    // a display write without the latch flag).
    const OverlayState &Overlay(uint32_t engine) const { return overlay_[engine & 1]; }
    void LatchOverlay(uint32_t engine);
    CursorState Cursor(uint32_t iga) const;
    // The frame the IGA scans out now: 8 bits per pixel through the IGA's
    // palette (6-bit components), 16 and 32 bits direct, the IGA's overlay
    // engine over it, the cursor on top.
    Frame Capture(uint32_t iga) const;

    void Attach(Adapter &adapter) override;

  private:
    DisplayController() = default;
    void Latch(uint32_t iga, uint32_t value);
    Adapter *adapter_ = nullptr;
    uint32_t latched_[2] = {};
    uint32_t latches_[2] = {};
    uint64_t blanks_ = 0;
    std::vector<OverlayBlank> overlayLog_;
    OverlayState overlay_[2];
};

} // namespace simhw
