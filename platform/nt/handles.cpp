// The kernel handle table shared by keys, files, events and callback objects.
#include <map>
#include <vector>

#include "nt_internal.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

// Map nodes stay in place while other entries come and go, so a HandleEntry pointer is valid until
// its own entry is erased.
struct HandleState {
    std::map<ULONG_PTR, detail::HandleEntry> entries;
    ULONG_PTR next = 1;
};

HandleState &HandleGlobals()
{
    static HandleState *state = new HandleState;
    return *state;
}

// Kernel handles have the top bit set and are multiples of four.
constexpr ULONG_PTR kKernelHandleBit = 0x80000000u;

} // namespace

size_t OpenKeyHandleCount()
{
    return detail::CountHandles(detail::HandleKind::Key);
}
size_t OpenFileHandleCount()
{
    return detail::CountHandles(detail::HandleKind::File);
}
size_t OpenHandleCount()
{
    return HandleGlobals().entries.size();
}

namespace detail
{

HANDLE NewHandle(HandleKind kind, void *object, ACCESS_MASK access, CloseFn close)
{
    HandleState &s = HandleGlobals();
    // The first handle is 0x80000004, the next 0x80000008. Values are not reused after a close,
    // only after ResetHandles.
    ULONG_PTR value = kKernelHandleBit | (s.next++ << 2);
    s.entries[value] = HandleEntry{kind, object, access, close};
    return reinterpret_cast<HANDLE>(value);
}

HandleEntry *FindAnyHandle(HANDLE handle)
{
    auto it = HandleGlobals().entries.find(reinterpret_cast<ULONG_PTR>(handle));
    return it == HandleGlobals().entries.end() ? nullptr : &it->second;
}

// A handle of another kind looks like an unknown one, so a key handle given to ZwReadFile yields
// STATUS_INVALID_HANDLE.
HandleEntry *FindHandle(HANDLE handle, HandleKind kind)
{
    HandleEntry *entry = FindAnyHandle(handle);
    return entry && entry->kind == kind ? entry : nullptr;
}

size_t CountHandles(HandleKind kind)
{
    size_t n = 0;
    for (auto &[value, entry] : HandleGlobals().entries)
        if (entry.kind == kind)
            n++;
    return n;
}

// An unknown handle is ignored.
void OwnHandle(HANDLE handle, HANDLE process)
{
    if (HandleEntry *entry = FindAnyHandle(handle))
        entry->owner = process;
}

void CloseProcessHandles(HANDLE process)
{
    // Entries leave the table before any callback runs, so a callback that uses the table cannot
    // disturb the iteration.
    std::vector<HandleEntry> closed;
    auto &entries = HandleGlobals().entries;
    for (auto it = entries.begin(); it != entries.end();)
        if (it->second.owner == process) {
            closed.push_back(it->second);
            it = entries.erase(it);
        } else {
            ++it;
        }
    for (HandleEntry &entry : closed)
        if (entry.close)
            entry.close(entry.object);
}

void ResetHandles()
{
    // Callbacks see an empty table. The clear is needed because a moved-from map is left in an
    // unspecified state.
    auto entries = std::move(HandleGlobals().entries);
    HandleGlobals().entries.clear();
    for (auto &[value, entry] : entries)
        if (entry.close)
            entry.close(entry.object);
    // Restarting the count makes each run hand out the same values.
    HandleGlobals().next = 1;
}

} // namespace detail
} // namespace simnt

using namespace simnt::detail;

NTSTATUS NTAPI ZwClose(HANDLE Handle)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
    auto &entries = simnt::HandleGlobals().entries;
    auto it = entries.find(reinterpret_cast<ULONG_PTR>(Handle));
    if (it == entries.end())
        return STATUS_INVALID_HANDLE;
    // Copied because erase destroys the entry. Erasing before the callback means a second close of
    // the handle finds nothing.
    HandleEntry entry = it->second;
    entries.erase(it);
    if (entry.close)
        entry.close(entry.object);
    return STATUS_SUCCESS;
}
