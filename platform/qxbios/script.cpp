/*
 * Holds one process-wide script and log, which the simbios functions fill and read and which the
 * library's entry points consult through the qxbios functions. An entry point first calls Enter,
 * which logs the call and may hand back a forced result; after that, Scripted and RunInt10 look
 * for a handler and pass it the newest log entry as a full record. That order matters, because
 * both take the last entry of the log as the current call. The list of live contexts kept here
 * also decides which handles FromHandle accepts, and it is the one part of the state that Reset
 * carries over.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "library_state.h"
#include "sim/adapter.h"

namespace qxbios
{
namespace
{

// A register takes part in the match only when its flag is set, so an entry with both flags false
// answers every request.
struct Int10Entry {
    uint16_t ax;
    bool matchAx;
    bool matchBx;
    uint16_t bx;
    simbios::Int10Handler handler;
};

// One logged call as the entry point made it: the driver calls the register
// entry points thousands of times per boot, so the log keeps the name's
// pointer (every entry point passes a literal) and the arguments in place,
// and builds the test's records only when a test asks for them.
struct LoggedCall {
    const char *name;
    void *context;
    simhw::Adapter *adapter;
    size_t argc;
    std::array<uintptr_t, 6> args;
    std::vector<uintptr_t> more; // arguments past the sixth
};

// Joins the two argument stores back into one list in call order: with argc 8, six come from args
// and two from more. With argc 2, the unused slots of args are left out.
simbios::Call Record(const LoggedCall &logged)
{
    simbios::Call call;
    call.name = logged.name;
    call.context = logged.context;
    call.adapter = logged.adapter;
    size_t inPlace = std::min(logged.argc, logged.args.size());
    call.args.assign(logged.args.begin(), logged.args.begin() + inPlace);
    call.args.insert(call.args.end(), logged.more.begin(), logged.more.end());
    return call;
}

struct State {
    std::map<std::string, simbios::Handler, std::less<>> scripts;
    std::map<std::string, ULONG, std::less<>> failures;
    std::set<std::string> hidden;
    std::vector<Int10Entry> int10;
    std::vector<QxgmInt10Registers> int10Requests;
    std::vector<LoggedCall> log;
    std::vector<simbios::Call> calls; // the records of log's first entries
    std::vector<BiosContext *> live;
    // Rounded up to a multiple of 64: a 200-byte context gives 263 & ~63 = 256.
    ULONG extensionSize = (sizeof(BiosContext) + 63) & ~63u;
    USHORT major = 1, minor = 0;
    bool haveCallbacks = false;
    QxgmBiosCallbacks callbacks = {};
};

// Built on first use and never deleted, so it stays usable while other static objects are being
// destroyed.
State &S()
{
    static State *state = new State;
    return *state;
}

} // namespace

BiosContext *FromHandle(PVOID context)
{
    auto &live = S().live;
    auto *c = static_cast<BiosContext *>(context);
    // The address is looked up in the live list before magic is read, so a released or foreign
    // pointer is refused without being dereferenced.
    if (!c || std::find(live.begin(), live.end(), c) == live.end() || c->magic != kContextMagic)
        return nullptr;
    return c;
}

// Logs before looking for a forced failure, so calls that are made to fail still appear in the log
// and in CallCount. For a handle that is not live, the raw pointer is kept and the adapter is
// null.
std::optional<ULONG> Enter(const char *name, PVOID context, std::initializer_list<uintptr_t> args)
{
    State &s = S();
    LoggedCall &call = s.log.emplace_back();
    call.name = name;
    call.context = context;
    BiosContext *c = FromHandle(context);
    call.adapter = c ? c->adapter : nullptr;
    call.argc = args.size();
    size_t inPlace = std::min(args.size(), call.args.size());
    std::copy(args.begin(), args.begin() + inPlace, call.args.begin());
    call.more.assign(args.begin() + inPlace, args.end());
    if (s.failures.empty())
        return std::nullopt;
    auto it = s.failures.find(name);
    if (it != s.failures.end())
        return it->second;
    return std::nullopt;
}

std::optional<ULONG> Scripted(const char *name)
{
    auto it = S().scripts.find(name);
    if (it == S().scripts.end())
        return std::nullopt;
    // The handler may script further or log calls of its own: work on a copy.
    simbios::Handler handler = it->second;
    // Recorded before the handler runs, since the handler may append to the log or clear it.
    simbios::Call call = Record(S().log.back());
    return handler(call);
}

bool ServiceHidden(const std::string &name)
{
    return S().hidden.count(name) != 0;
}

ULONG ExtensionSize()
{
    return S().extensionSize;
}

void CurrentVersion(USHORT *major, USHORT *minor)
{
    *major = S().major;
    *minor = S().minor;
}

void SetRegisteredCallbacks(const QxgmBiosCallbacks *callbacks)
{
    S().callbacks = *callbacks;
    S().haveCallbacks = true;
}

const QxgmBiosCallbacks *Registered()
{
    return S().haveCallbacks ? &S().callbacks : nullptr;
}

void ContextCreated(BiosContext *context)
{
    S().live.push_back(context);
}

void ContextReleased(BiosContext *context)
{
    auto &live = S().live;
    live.erase(std::remove(live.begin(), live.end(), context), live.end());
}

void RecordInt10Request(const QxgmInt10Registers &registers)
{
    S().int10Requests.push_back(registers);
}

// Searches from the newest entry back, so a later script overrides an earlier one: a catch-all
// added last hides the specific entries before it, while one added first serves as their fallback.
// True means a handler ran, whatever status it left in the registers.
bool RunInt10(QxgmInt10Registers &registers)
{
    auto &table = S().int10;
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if ((it->matchAx && (registers.Eax & 0xFFFF) != it->ax) ||
            (it->matchBx && (registers.Ebx & 0xFFFF) != it->bx))
            continue;
        // Copied because a handler that scripts further can reallocate the table and invalidate
        // the iterator.
        simbios::Int10Handler handler = it->handler;
        simbios::Call call = Record(S().log.back());
        handler(registers, call);
        return true;
    }
    return false;
}

} // namespace qxbios

namespace simbios
{

using qxbios::S;

void Script(const std::string &name, Handler handler)
{
    S().scripts[name] = std::move(handler);
}

void ScriptResult(const std::string &name, ULONG result)
{
    Script(name, [result](const Call &) { return result; });
}

void FailWith(const std::string &name, ULONG result)
{
    S().failures[name] = result;
}

void HideService(const std::string &name)
{
    S().hidden.insert(name);
}

void ScriptInt10(uint16_t ax, Int10Handler handler)
{
    S().int10.push_back({ax, true, false, 0, std::move(handler)});
}

void ScriptInt10(uint16_t ax, uint16_t bx, Int10Handler handler)
{
    S().int10.push_back({ax, true, true, bx, std::move(handler)});
}

// Every register is replaced by out, except that the low half of Eax becomes the success code; an
// out.Eax of 0x12345678 keeps only its 0x1234.
void ScriptInt10Answer(uint16_t ax, uint16_t bx, const QxgmInt10Registers &out)
{
    ScriptInt10(ax, bx, [out](QxgmInt10Registers &r, const Call &) {
        r = out;
        r.Eax = (r.Eax & 0xFFFF0000u) | QXGM_INT10_SUCCESS;
    });
}

void ScriptInt10Any(Int10Handler handler)
{
    S().int10.push_back({0, false, false, 0, std::move(handler)});
}

const std::vector<QxgmInt10Registers> &Int10Requests()
{
    return S().int10Requests;
}

std::vector<uint8_t> ContextImage(void *context)
{
    qxbios::BiosContext *c = qxbios::FromHandle(context);
    if (!c || !c->image)
        return {};
    return std::vector<uint8_t>(c->image, c->image + c->imageSize);
}

void SetExtensionSize(ULONG size)
{
    S().extensionSize = size;
}

void SetVersion(USHORT major, USHORT minor)
{
    S().major = major;
    S().minor = minor;
}

// Converts only the entries logged since the last request: with 5 logged and 3 converted, it adds
// indexes 3 and 4. The returned list does not grow until this is called again.
const std::vector<Call> &Calls()
{
    qxbios::State &s = S();
    for (size_t i = s.calls.size(); i < s.log.size(); i++)
        s.calls.push_back(qxbios::Record(s.log[i]));
    return s.calls;
}

size_t CallCount(const std::string &name)
{
    return static_cast<size_t>(
        std::count_if(S().log.begin(), S().log.end(),
                      [&](const qxbios::LoggedCall &c) { return std::strcmp(c.name, name.c_str()) == 0; }));
}

// Both lists go together, because the size of calls is the index in log where conversion resumes.
void ClearCalls()
{
    S().log.clear();
    S().calls.clear();
}

const QxgmBiosCallbacks *RegisteredCallbacks()
{
    return qxbios::Registered();
}

bool LinebufferSharing(void *context, ULONG iga)
{
    qxbios::BiosContext *c = qxbios::FromHandle(context);
    return c && iga < 2 && c->lineBufferSharing[iga] != 0;
}

// False if the context is not live, iga is above 1 or no mode was set yet, and out is then left
// untouched. A null out just asks whether there was one.
bool LastModeSet(void *context, ULONG iga, QxgmBiosModeSet *out)
{
    qxbios::BiosContext *c = qxbios::FromHandle(context);
    if (!c || iga >= 2 || c->modeSetCount[iga] == 0)
        return false;
    if (out)
        *out = c->modeSet[iga];
    return true;
}

ULONG ModeSetCount(void *context, ULONG iga)
{
    qxbios::BiosContext *c = qxbios::FromHandle(context);
    return c && iga < 2 ? c->modeSetCount[iga] : 0;
}

ULONG PixelClock(void *context, ULONG iga)
{
    qxbios::BiosContext *c = qxbios::FromHandle(context);
    return c && iga < 2 ? c->pixelClock[iga] : 0;
}

size_t LiveContexts()
{
    return S().live.size();
}

void Reset()
{
    qxbios::State &s = S();
    // Contexts still alive belong to their drivers; only the script goes.
    auto live = s.live;
    // Also drops the registered callbacks and restores the default version and extension size.
    // Without the saved list put back, FromHandle would refuse contexts that drivers still hold.
    s = qxbios::State{};
    s.live = live;
    qxbios::ForgetClockScripts();
    qxbios::ForgetTvEncoder();
}

} // namespace simbios
