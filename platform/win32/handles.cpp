/*
 * Keeps one process-wide table that maps handle values to the objects they own, with a mutex
 * around each access. InsertHandle adds an object, LookupHandle finds it by value and kind, and
 * the close functions remove and delete it. The text helpers convert between narrow and wide
 * strings, and Reset closes the handles before it resets the other areas.
 */
#include "handles.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include "sim/win32_sim.h"

namespace simwin32::detail
{
namespace
{

struct Table {
    std::mutex lock;
    std::map<uintptr_t, Object *> objects;
    uintptr_t next = 0x1000;
};

Table &HandleGlobals()
{
    static Table *table = new Table; // never destroyed: handles may be closed from atexit paths
    return *table;
}

} // namespace

// Values go up by 4 and aren't rewound by a reset: 0x1000, then 0x1004. A handle kept after
// closing therefore doesn't come to name a newer object.
HANDLE InsertHandle(Object *object)
{
    Table &t = HandleGlobals();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects[value] = object;
    return reinterpret_cast<HANDLE>(value);
}

// The table keeps ownership, so the pointer is good only until the handle is closed.
Object *LookupHandle(HANDLE handle, Kind kind)
{
    Table &t = HandleGlobals();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end() || it->second->kind != kind)
        return nullptr;
    return it->second;
}

// A null kind matches any object.
static bool CloseMatching(HANDLE handle, const Kind *kind)
{
    Object *object = nullptr;
    {
        Table &t = HandleGlobals();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end() || (kind && it->second->kind != *kind))
            return false;
        object = it->second;
        t.objects.erase(it);
    }
    // Deleted after the lock is released, because the mutex isn't recursive and a destructor that
    // closes another handle would deadlock.
    delete object;
    return true;
}

bool CloseTypedHandle(HANDLE handle, Kind kind)
{
    return CloseMatching(handle, &kind);
}
bool CloseAnyHandle(HANDLE handle)
{
    return CloseMatching(handle, nullptr);
}

uint32_t HandleCount()
{
    Table &t = HandleGlobals();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<uint32_t>(t.objects.size());
}

void CloseAllHandles()
{
    // Swapping the map out empties the table first, so destructors run without the lock and find
    // no handles left.
    std::map<uintptr_t, Object *> objects;
    {
        Table &t = HandleGlobals();
        std::lock_guard<std::mutex> guard(t.lock);
        objects.swap(t.objects);
    }
    for (auto &entry : objects)
        delete entry.second;
}

std::u16string Widen(const char *text)
{
    std::u16string out;
    // Without the unsigned cast a signed char 0xE9 would widen to 0xFFE9 instead of 0x00E9. Null
    // text gives an empty string.
    for (; text && *text; text++)
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

std::string Narrow(const std::u16string &text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 0x100 ? static_cast<char>(c) : '?';
    return out;
}

std::string Narrow(const char16_t *text)
{
    std::string out;
    for (; text && *text; text++)
        out += *text < 0x100 ? static_cast<char>(*text) : '?';
    return out;
}

std::string Lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, hence the unsigned cast.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace simwin32::detail

namespace simwin32
{

uint32_t OpenHandleCount()
{
    return detail::HandleCount();
}

void Reset()
{
    detail::CloseAllHandles();
    detail::ResetFiles();
    detail::ResetModules();
    detail::ResetModuleMap();
    detail::ResetDisplay();
    detail::ResetSystemInfo();
    detail::ResetDesktops();
    detail::ResetThreads();
    detail::ResetSystemTimes();
    detail::ResetHeapInjection();
    detail::ResetVirtualMemory();
    detail::ResetVersions();
    detail::ResetCodePage();
    detail::ResetKeyRefusals();
    detail::ResetSecurity();
    detail::ResetRegistrations();
    detail::ResetCurrentDirectory();
}

} // namespace simwin32
