#include "sim/clock.h"

#include <algorithm>
#include <map>
#include <vector>

namespace sim {
namespace {

struct Alarm {
    uint64_t due;
    int id;
    AlarmFn fn;
    void *context;
};

struct Stepper {
    int id;
    StepFn fn;
    void *context;
};

struct ClockState {
    uint64_t now = 0;
    int nextId = 1;
    std::vector<Alarm> alarms;
    std::vector<Stepper> steppers;
    std::vector<Stepper> running; // the steppers of the advance under way
    int depth = 0;                // advances made from inside an alarm or stepper
};

ClockState &State()
{
    static ClockState *state = new ClockState; // never destroyed: used from atexit paths
    return *state;
}

// Earliest alarm due at or before 'limit', in (due, id) order.
bool TakeDueAlarm(uint64_t limit, Alarm *out)
{
    auto &alarms = State().alarms;
    auto it = std::min_element(alarms.begin(), alarms.end(), [](const Alarm &a, const Alarm &b) {
        return a.due != b.due ? a.due < b.due : a.id < b.id;
    });
    if (it == alarms.end() || it->due > limit)
        return false;
    *out = *it;
    alarms.erase(it);
    return true;
}

} // namespace

uint64_t ClockNow() { return State().now; }

void ClockAdvance(uint64_t delta)
{
    ClockState &s = State();
    uint64_t target = s.now + delta;
    s.depth++;
    Alarm alarm;
    while (TakeDueAlarm(target, &alarm)) {
        if (alarm.due > s.now)
            s.now = alarm.due;
        alarm.fn(alarm.context, s.now);
    }
    if (target > s.now)
        s.now = target;
    // Steppers run once per outermost advance, so a stepper that itself
    // spends time does not recurse without end. They run from a copy (a
    // stepper may add or remove steppers), kept between advances so that the
    // many small advances of register traffic allocate nothing.
    if (s.depth == 1) {
        s.running.assign(s.steppers.begin(), s.steppers.end());
        for (size_t i = 0; i < s.running.size(); i++)
            s.running[i].fn(s.running[i].context, s.now);
    }
    s.depth--;
}

int ClockSetAlarm(uint64_t due, AlarmFn fn, void *context)
{
    ClockState &s = State();
    int id = s.nextId++;
    s.alarms.push_back({due, id, fn, context});
    return id;
}

void ClockCancelAlarm(int id)
{
    auto &alarms = State().alarms;
    alarms.erase(std::remove_if(alarms.begin(), alarms.end(), [id](const Alarm &a) { return a.id == id; }),
                 alarms.end());
}

int ClockAddStepper(StepFn fn, void *context)
{
    ClockState &s = State();
    int id = s.nextId++;
    s.steppers.push_back({id, fn, context});
    return id;
}

void ClockRemoveStepper(int id)
{
    auto &steppers = State().steppers;
    steppers.erase(std::remove_if(steppers.begin(), steppers.end(), [id](const Stepper &st) { return st.id == id; }),
                   steppers.end());
}

bool ClockNextAlarm(uint64_t *due)
{
    auto &alarms = State().alarms;
    if (alarms.empty())
        return false;
    *due = std::min_element(alarms.begin(), alarms.end(), [](const Alarm &a, const Alarm &b) {
               return a.due < b.due;
           })->due;
    return true;
}

size_t ClockStepperCount() { return State().steppers.size(); }

void ClockReset()
{
    ClockState &s = State();
    s.now = 0;
    s.alarms.clear();
    s.steppers.clear();
    s.depth = 0;
}

} // namespace sim
