#pragma once
// The simulated adapter's power model as the clock tests start it: the VCP
// clocks of the video BIOS's performance states, the clocks running at
// state 0 and the link.
#include <cstdint>

#include "sim/adapter.h"
#include "sim/power.h"

struct PowerModelSetup {
    // VCP clocks {engine, internal, memory} of states 0 (maximum), 1 (low), 2 (high).
    uint32_t vcp[3][3] = {{700, 800, 600}, {300, 400, 300}, {650, 750, 550}};
    uint32_t generation = 1, width = 16;
    // Extra bits of register 0x8052 (both speed bits at once).
    uint8_t linkBits = 0;
};

inline simhw::PowerModel &AttachPowerModel(simhw::Adapter &hw, const PowerModelSetup &p = {})
{
    simhw::PowerModel &power = simhw::PowerModel::AttachTo(hw);
    const uint32_t types[3] = {4, 5, 0};
    for (uint32_t state = 0; state < 3; state++)
        for (int i = 0; i < 3; i++)
            power.SetVcp(state, types[i], p.vcp[state][i]);
    for (int i = 0; i < 3; i++)
        power.SetClock(types[i], p.vcp[0][i]);
    power.SetLink(p.generation, p.width);
    if (p.linkBits)
        hw.Registers().Poke8(simhw::kLinkStatusOffset, p.linkBits);
    power.ClearEvents();
    return power;
}
