// Simulated processes and the process-creation notification routines.
#include <map>
#include <memory>

#include "nt_internal.h"
#include "sim/nt_sim.h"

struct _EPROCESS {
    HANDLE id;
    HANDLE parent;
    bool exited;
};

namespace simnt
{
namespace
{

constexpr ULONG_PTR kSystemProcessId = 4;
constexpr size_t kMaxNotifyRoutines = 8;

struct ProcessState {
    std::map<ULONG_PTR, std::unique_ptr<_EPROCESS>> processes; // exited ones stay until reset
    PEPROCESS current = nullptr;
    ULONG_PTR nextId = 0x100;
    std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> routines;
    void (*rundown)(HANDLE) = nullptr; // kept across resets: it is the stand-ins' wiring
};

ProcessState &ProcessGlobals()
{
    static ProcessState *state = [] {
        auto *s = new ProcessState;
        return s;
    }();
    return *state;
}

PEPROCESS Find(HANDLE id)
{
    auto it = ProcessGlobals().processes.find(reinterpret_cast<ULONG_PTR>(id));
    return it == ProcessGlobals().processes.end() ? nullptr : it->second.get();
}

PEPROCESS Current()
{
    if (!ProcessGlobals().current)
        detail::ResetProcesses();
    return ProcessGlobals().current;
}

void Notify(HANDLE parent, HANDLE id, BOOLEAN create)
{
    auto routines = ProcessGlobals().routines; // a routine may remove itself
    for (PCREATE_PROCESS_NOTIFY_ROUTINE routine : routines)
        routine(parent, id, create);
}

} // namespace

HANDLE StartProcess(HANDLE parentId)
{
    ProcessState &s = ProcessGlobals();
    Current();
    ULONG_PTR id = s.nextId;
    s.nextId += 4;
    HANDLE parent = parentId ? parentId : Current()->id;
    s.processes[id] = std::make_unique<_EPROCESS>(_EPROCESS{reinterpret_cast<HANDLE>(id), parent, false});
    Notify(parent, reinterpret_cast<HANDLE>(id), TRUE);
    return reinterpret_cast<HANDLE>(id);
}

void SwitchProcess(HANDLE processId)
{
    PEPROCESS p = Find(processId);
    if (!p || p->exited)
        detail::Bugcheck("SwitchProcess: no live process %p", processId);
    ProcessGlobals().current = p;
}

void EndProcess(HANDLE processId)
{
    PEPROCESS p = Find(processId);
    if (!p || p->exited || reinterpret_cast<ULONG_PTR>(processId) == kSystemProcessId)
        detail::Bugcheck("EndProcess: no live user process %p", processId);
    // The routines run in the ending process's context, as the system calls
    // them; then the process is gone.
    PEPROCESS caller = ProcessGlobals().current;
    ProcessGlobals().current = p;
    Notify(p->parent, p->id, FALSE);
    if (ProcessGlobals().rundown)
        ProcessGlobals().rundown(p->id);
    // Its handles close with it, as the system closes an ended process's table.
    detail::CloseProcessHandles(p->id);
    p->exited = true;
    ProcessGlobals().current = caller == p ? Find(reinterpret_cast<HANDLE>(kSystemProcessId)) : caller;
}

bool ProcessLive(HANDLE processId)
{
    PEPROCESS p = Find(processId);
    return p && !p->exited;
}

HANDLE SystemProcessId()
{
    return reinterpret_cast<HANDLE>(kSystemProcessId);
}

void SetProcessRundown(void (*routine)(HANDLE processId))
{
    ProcessGlobals().rundown = routine;
}

size_t ProcessNotifyRoutineCount()
{
    return ProcessGlobals().routines.size();
}

namespace detail
{
void ResetProcesses()
{
    ProcessState &s = ProcessGlobals();
    s.processes.clear();
    s.routines.clear();
    s.nextId = 0x100;
    auto system =
        std::make_unique<_EPROCESS>(_EPROCESS{reinterpret_cast<HANDLE>(kSystemProcessId), nullptr, false});
    s.current = system.get();
    s.processes[kSystemProcessId] = std::move(system);
}
} // namespace detail
} // namespace simnt

using namespace simnt;

HANDLE NTAPI PsGetCurrentProcessId(VOID)
{
    return Current()->id;
}
PEPROCESS NTAPI PsGetCurrentProcess(VOID)
{
    return Current();
}
PEPROCESS NTAPI IoGetCurrentProcess(VOID)
{
    return Current();
}
HANDLE NTAPI PsGetProcessId(PEPROCESS Process)
{
    return Process->id;
}
HANDLE NTAPI PsGetCurrentThreadId(VOID)
{
    // One thread per process here; its id follows the process id.
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(Current()->id) + 4);
}

NTSTATUS NTAPI PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove)
{
    auto &routines = ProcessGlobals().routines;
    if (Remove) {
        for (auto it = routines.begin(); it != routines.end(); ++it) {
            if (*it == NotifyRoutine) {
                routines.erase(it);
                return STATUS_SUCCESS;
            }
        }
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    if (!NotifyRoutine || routines.size() >= kMaxNotifyRoutines)
        return STATUS_INVALID_PARAMETER;
    routines.push_back(NotifyRoutine);
    return STATUS_SUCCESS;
}
