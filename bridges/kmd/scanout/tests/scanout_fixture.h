#pragma once
// Scan-out tests on a started board with monitors, seen on the simulated
// display controller: shared primaries of a source's mode, painted with a
// pattern the test recomputes.
#include <cstring>

#include "../../display/tests/vidpn_fixture.h"
#include "interrupt/interrupt.h"
#include "memory/allocation.h"
#include "scanout/scanout.h"
#include "sim/display_controller.h"
#include "sim/tiling.h"
#include "sim/vertical_blank.h"

namespace display_test
{

constexpr UINT kModeChange = 1, kImmediate = 2;

class ScanoutTest : public VidPnTest
{
  protected:
    // The board's display controller, there from before the start.
    void BeforeStart() override { simhw::DisplayController::AttachTo(*Hw()); }
    simhw::DisplayController &Display() { return *simhw::DisplayController::Of(*Hw()); }

    // A shared primary of the source's mode (A8R8G8B8 unless asked).
    simdxgk::Allocation Primary(UINT source, UINT width = 1024, UINT height = 768,
                                D3DDDIFORMAT format = D3DDDIFMT_A8R8G8B8)
    {
        D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {width, height, format, {60, 1}, source};
        simdxgk::Allocation made;
        EXPECT_EQ(simdxgk::CreateStandardAllocation(index_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE,
                                                    &data, &made),
                  STATUS_SUCCESS);
        return made;
    }

    static const QxgmAllocation &Record(const simdxgk::Allocation &a)
    {
        return *static_cast<const QxgmAllocation *>(a.driverAllocation);
    }
    // The stride word a surface scans out with, as the controller decodes it.
    static ULONG ExpectedStride(const simdxgk::Allocation &a)
    {
        const QxgmAllocation &r = Record(a);
        return r.tiled ? ((r.tilesAcross | 0xFC000000u) << 5) + 0x40000000u : (r.pitch + 63) & ~63u;
    }
    // Fills a 32-bit surface (linear or in the chip's tiles) with a pattern a
    // test can recompute.
    static uint32_t Pattern(uint32_t x, uint32_t y, uint32_t salt)
    {
        return (x * 7 + y * 13 + salt) & 0xFFFFFF;
    }
    void Paint(const simdxgk::Allocation &a, uint32_t width, uint32_t height, uint32_t salt)
    {
        const QxgmAllocation &r = Record(a);
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t p = Pattern(x, y, salt);
                const uint32_t at = r.tiled ? simhw::TiledOffset(r.pitch, 4, x, y) : y * r.pitch + x * 4;
                ASSERT_LE(at + 4, r.size);
                std::memcpy(a.cpu + at, &p, 4);
            }
    }
    // Whether IGA1's frame shows the pattern (checked on a grid of pixels).
    bool Shows(uint32_t iga, uint32_t salt)
    {
        const simhw::Frame f = Display().Capture(iga);
        if (f.width == 0)
            return false;
        for (uint32_t y = 0; y < f.height; y += 37)
            for (uint32_t x = 0; x < f.width; x += 41)
                if (f.At(x, y) != Pattern(x, y, salt))
                    return false;
        return true;
    }
    ULONG Register(ULONG offset) { return Hw()->Registers().Peek(offset); }
};

} // namespace display_test
