#pragma once
// The virtual clock of the simulated machine. Time only moves when something
// in the simulation spends it: a register read, a stall, a query of the time,
// or a test that advances it. Everything that must happen "later" (timers,
// the adapter's engine, vertical blanks) hangs off this clock, so every run
// is deterministic and no test depends on the host's time or threads.
#include <cstddef>
#include <cstdint>
#include "sim/export.h"

namespace sim {

// Current virtual time in 100-ns units since boot.
SIM_API uint64_t ClockNow();

// Moves the clock forward by delta (100-ns units). Steppers and alarms that
// fall due run in time order as the clock passes them.
SIM_API void ClockAdvance(uint64_t delta);

// Something that wants to run at a virtual time: called once when the clock
// reaches 'due'. Returns an id for ClockCancelAlarm.
using AlarmFn = void (*)(void *context, uint64_t now);
SIM_API int ClockSetAlarm(uint64_t due, AlarmFn fn, void *context);
SIM_API void ClockCancelAlarm(int id);

// A stepper runs on every advance of the clock (the simulated adapter uses
// one to make progress in lockstep with the driver's register traffic).
using StepFn = void (*)(void *context, uint64_t now);
SIM_API int ClockAddStepper(StepFn fn, void *context);
SIM_API void ClockRemoveStepper(int id);

// Due time of the earliest alarm; false when none is set. Lets a waiter
// skip straight to the next moment something can happen.
SIM_API bool ClockNextAlarm(uint64_t *due);
SIM_API size_t ClockStepperCount();

// Cost, in 100-ns units, charged to the clock by one access of a device
// register (read or write) made through the platform's register routines.
inline constexpr uint64_t kRegisterAccessCost = 1;

// Back to time 0 with no alarms or steppers.
SIM_API void ClockReset();

} // namespace sim
