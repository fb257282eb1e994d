#pragma once
// A started board whose clocks, voltage, link and temperature sensor are
// the simulated adapter's power model (sim/power.h), with the VCP clocks of
// the video BIOS's performance states and the registry options a test
// seeds before the start.
#include <functional>
#include <qxbios/script.h>

#include "command/tests/board_fixture.h"
#include "power/power.h"
#include "power/power_internal.h"
#include "power/tests/power_model.h"
#include "sim/power.h"

struct PowerBoard {
    BoardSetup board;
    PowerModelSetup model = {};
};

class PowerTest : public BoardTest
{
  protected:
    // Adds and starts the board; 'seed' runs after the power model is in
    // place and before the start (registry options, scripts).
    int StartPowerBoard(const PowerBoard &p = {}, const std::function<void(int)> &seed = {})
    {
        // The library stand-in's scripts of an earlier test (a clock-set
        // answer) would take the clock calls away from the power model.
        simbios::Reset();
        Load();
        int a = AddBoard(p.board);
        AttachPowerModel(*simdxgk::Hardware(a), p.model);
        if (seed)
            seed(a);
        EXPECT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
        return a;
    }

    static simhw::PowerModel &Power(int a) { return *simhw::PowerModel::Of(*simdxgk::Hardware(a)); }
    static QxgmPowerClockState &State(int a) { return Context(a)->Power; }
};

inline bool operator==(const QxgmClockSet &a, const QxgmClockSet &b)
{
    return a.EngineClock == b.EngineClock && a.InternalClock == b.InternalClock &&
           a.MemoryClock == b.MemoryClock && a.Lanes == b.Lanes && a.Voltage == b.Voltage;
}

inline std::ostream &operator<<(std::ostream &os, const QxgmClockSet &s)
{
    return os << "{E" << s.EngineClock << " I" << s.InternalClock << " M" << s.MemoryClock << " L" << s.Lanes
              << " V" << s.Voltage << "}";
}
