#include "sim/debug_capture.h"

#include <cstdio>

namespace sim::debug {
namespace {
struct DebugState {
    std::vector<Line> lines;
    bool echo = false;
};
DebugState &State()
{
    static DebugState *state = new DebugState;
    return *state;
}
} // namespace

void Record(const char *source, unsigned component, unsigned level, const std::string &text)
{
    State().lines.push_back(Line{source, component, level, text});
    if (State().echo) {
        std::fprintf(stderr, "[%s] %s", source, text.c_str());
        if (text.empty() || text.back() != '\n')
            std::fputc('\n', stderr);
    }
}

const std::vector<Line> &Lines() { return State().lines; }

bool Contains(const std::string &needle)
{
    for (const Line &l : State().lines)
        if (l.text.find(needle) != std::string::npos)
            return true;
    return false;
}

void SetEcho(bool on) { State().echo = on; }
void Clear() { State().lines.clear(); }

} // namespace sim::debug
