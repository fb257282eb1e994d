// The present's words on the simulated adapter: the keyed copy and the
// surround forms of the 2D commands, the display-register write that
// carries a flip's start address, and the flip wait that holds the engine
// until the IGA latched it.
#include "engine_2d_forms.h"
#include "sim/command_engine.h"
#include "sim/display_controller.h"
#include "sim/vertical_blank.h"

namespace simhw
{

namespace
{

constexpr uint32_t kSurroundBits = 0x58000000;

} // namespace

bool detail::Decode2DForm(uint32_t header, Blit2DForm *form)
{
    const bool surround = (header & kSurroundBits) == kSurroundBits;
    const uint32_t plain = surround ? (header & ~kSurroundBits) | 0x10000000 : header;
    form->surround = surround;
    // The raster operation travels in bits 16-23 of every form.
    form->rop = (plain >> 16) & 0xFF;
    const uint32_t shape = plain & 0xFF00FFFF;
    form->fill = shape == 0x1100A780 || shape == 0x11002780;
    form->keyed = shape == 0x1100B110;
    if (form->fill || form->keyed || shape == 0x1100B100) {
        form->registers = shape == 0x11002780;
        return true;
    }
    // GDI's copies: transparent (0x10) and blended (0x1, 0x2), with the
    // surfaces (0x3100) or from the surface registers (0x2100).
    const uint32_t family = shape & 0xFFFFFF00;
    if (surround || (family != 0x11003100 && family != 0x11002100))
        return false;
    const uint32_t variant = shape & 0xFF;
    if (variant != 0 && variant != 0x10 && variant != 0x1 && variant != 0x2)
        return false;
    form->keyed = variant == 0x10;
    form->alpha = variant == 0x10 ? 0 : variant;
    form->registers = family == 0x11002100;
    form->sourceFirst = true;
    return true;
}

bool CommandEngine::ExecuteDisplayWrite(const uint32_t *words)
{
    const uint32_t reg = kDisplayRegisterBase + ((words[0] >> 16) & 0xFF) * 4;
    // As the driver's own write would: the display controller's hooks see it.
    adapter_->Registers().Write(reg, words[1], 4);
    // Without a latch flag (bit 2 IGA1's blank, bit 3 IGA2's) the overlay
    // engines take the write at once.
    if (!(words[0] & 0xC))
        if (DisplayController *display = DisplayController::Of(*adapter_))
            for (uint32_t engine = 0; engine < 2; ++engine)
                display->LatchOverlay(engine);
    return true;
}

bool CommandEngine::FlipWaitHolds(uint32_t iga) const
{
    const DisplayController *display = DisplayController::Of(*adapter_);
    const VerticalBlank *blank = VerticalBlank::Of(*adapter_);
    // Without running blanks nothing would ever latch: the wait passes.
    return display && display->LatchPending(iga) && blank && blank->Enabled();
}

} // namespace simhw
