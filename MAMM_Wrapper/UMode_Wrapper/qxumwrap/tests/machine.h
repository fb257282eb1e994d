#pragma once
// What the shims' tests and benchmark share: the selection keys, the PCI
// identities of the two adapters, and the headers of the driver interfaces.
#include <string>

#include "d3d10umddi.h"
#include "d3dumddi_device.h"
#include "double.h"
#include "gl_icd.h"
#include "sim/registry_hive.h"
#include "windows.h"

inline std::u16string Wide(const char *text)
{
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

inline const std::string kSelectionKey =
    std::string(sim::reg::kMachine) + "\\SYSTEM\\CurrentControlSet\\Services\\DeZERUR";
inline const std::string kSwitchKey = std::string(sim::reg::kMachine) + "\\Software\\Qxorva\\Player\\Model";

// The maker's vendor ID and one of its device IDs; the integrated adapter's.
constexpr uint16_t kQxVendor = 0x5158, kQxDevice = 0x6122;
constexpr uint16_t kUmaVendor = 0x1D17, kUmaDevice = 0x0A16;
