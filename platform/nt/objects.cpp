// Reference counts of the kernel objects handed to drivers (file objects,
// callback objects, devices, events).
#include <cstdio>
#include <map>

#include "nt_internal.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

// Keeps one count per kernel object in a map keyed by address, shared by the detail helpers and
// the Ob routines. An object must pass through TrackObject before it can be referenced;
// referencing or dereferencing an unknown address stops the machine. The count starts at the
// system's own base, so only what exceeds the base is reported as a leak.
struct Tracked {
    detail::ObjectKind kind;
    LONG references;
    LONG baseReferences;
    detail::DestroyFn destroy;
};

std::map<void *, Tracked> &Objects()
{
    static auto *objects = new std::map<void *, Tracked>;
    return *objects;
}

const char *KindName(detail::ObjectKind kind)
{
    switch (kind) {
    case detail::ObjectKind::Callback:
        return "callback object";
    case detail::ObjectKind::File:
        return "file object";
    case detail::ObjectKind::Device:
        return "device object";
    case detail::ObjectKind::Event:
        return "event";
    }
    return "object";
}

} // namespace

namespace detail
{

void TrackObject(void *object, ObjectKind kind, LONG baseReferences, DestroyFn destroy)
{
    // Tracking an address again replaces its entry, so the count falls back to the new base.
    Objects()[object] = Tracked{kind, baseReferences, baseReferences, destroy};
}

bool IsTrackedObject(const void *object, ObjectKind kind)
{
    auto it = Objects().find(const_cast<void *>(object));
    return it != Objects().end() && it->second.kind == kind;
}

void ReferenceTrackedObject(void *object)
{
    auto it = Objects().find(object);
    if (it == Objects().end())
        Bugcheck("ObReferenceObject: %p is not a kernel object", object);
    it->second.references++;
}

std::string ObjectLeaks()
{
    std::string text;
    for (auto &[object, t] : Objects()) {
        // With a base of 1 and a count of 3, the line reports 2 references.
        if (t.references > t.baseReferences) {
            char line[96];
            std::snprintf(line, sizeof line, "%s %p holds %ld reference(s) nobody released\n",
                          KindName(t.kind), object, static_cast<long>(t.references - t.baseReferences));
            text += line;
        }
    }
    return text;
}

void ResetObjects()
{
    Objects().clear();
}

} // namespace detail

LONG ObjectReferences(const void *object)
{
    auto it = Objects().find(const_cast<void *>(object));
    // -1 means untracked, which differs from 0: an object without a destroy routine stays in the
    // map at zero.
    return it == Objects().end() ? -1 : it->second.references;
}

} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

VOID NTAPI ObReferenceObject(PVOID Object)
{
    ReferenceTrackedObject(Object);
}

VOID NTAPI ObDereferenceObject(PVOID Object)
{
    auto it = Objects().find(Object);
    if (it == Objects().end() || it->second.references <= 0)
        Bugcheck("ObDereferenceObject: %p holds no reference", Object);
    if (--it->second.references == 0 && it->second.destroy) {
        // The routine is copied out because erasing invalidates the iterator, and the entry goes
        // first so the address is already untracked while destroy runs.
        DestroyFn destroy = it->second.destroy;
        Objects().erase(it);
        destroy(Object);
    }
}
