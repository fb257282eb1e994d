#pragma once
// Hybrid driver selection: the installation's values under the service key
// "DeZERUR", the switch QXUMWRAPMode, the adapter-identity test and the
// hybrid gate. Every read opens and closes its own key; nothing is cached
// but the switch word.
#include <stdint.h>

#include "windows.h"

// A driver name: at most 99 characters and its terminating zero.
constexpr uint32_t kUmwNameBytes = 100;
// The switch word's value under which the Direct3D shim works.
constexpr uint32_t kUmwModeOn = 10;

extern uint32_t g_umwMode;

bool umwReadQxCheckID(uint16_t *id);
bool umwReadQxUmdName(char (&name)[kUmwNameBytes], bool direct3d10);
bool umwReadUmaUmdName(char (&name)[kUmwNameBytes]);
enum class IcdName { Qx, Uma };
bool icdwReadIcdName(char (&name)[kUmwNameBytes], IcdName which);
bool umwReadUmwMode();
bool IsQxAdapter(uint16_t vendorId, uint16_t deviceId, uint16_t checkId);
bool umwUseDiscreteAdapter();

// An export of a loaded module as its own function type, or null.
template <typename F> F umwExport(HMODULE module, const char *name)
{
    return module ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}
