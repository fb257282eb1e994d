// Monitor names over arbitrary EDID blocks, prefixes, flags and monitor
// records: the text stays inside its buffer and terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "display_names.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // 128 EDID bytes, 2 flag bytes, 1 text size, 1 prefix length, then the
    // prefix and the monitor record's description.
    if (size < 132)
        return 0;
    uint8_t edid[QX_EDID_BLOCK];
    std::memcpy(edid, data, sizeof edid);
    const uint32_t flags = uint32_t(data[128]) | uint32_t(data[129]) << 8;
    const size_t textSize = 1 + data[130];
    const size_t prefixLength = data[131];
    const uint8_t *rest = data + 132;
    size_t left = size - 132;
    const size_t taken = prefixLength < left ? prefixLength : left;
    std::string prefix(reinterpret_cast<const char *>(rest), taken);
    prefix = prefix.c_str(); // up to an embedded zero
    rest += taken;
    left -= taken;
    const std::string description(reinterpret_cast<const char *>(rest), left);

    simwin32::Reset();
    sim::reg::Reset();
    const unsigned word = unsigned(edid[8]) << 8 | edid[9];
    const unsigned product = unsigned(edid[11]) << 8 | edid[10];
    char key[96];
    std::snprintf(key, sizeof key, "System\\CurrentControlSet\\Enum\\DISPLAY\\%c%c%c%04X\\1",
                  char(((word >> 10) & 0x1F) | 0x40), char(((word >> 5) & 0x1F) | 0x40), char((word & 0x1F) | 0x40),
                  product);
    HKEY record = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &record, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExA(record, "DeviceDesc", 0, REG_SZ, reinterpret_cast<const BYTE *>(description.data()),
                       DWORD(description.size()));
        RegCloseKey(record);
    }

    // A guard byte after the text's buffer must stay.
    char text[257 + 1];
    std::memset(text, 0x7E, sizeof text);
    std::snprintf(text, textSize, "%s", prefix.c_str());
    FormatMonitorName(text, textSize, edid, flags);
    if (text[textSize] != 0x7E || strnlen(text, textSize) == textSize)
        __builtin_trap();
    FormatNoEdidName(flags << 8, text, textSize, flags);
    if (text[textSize] != 0x7E || strnlen(text, textSize) == textSize)
        __builtin_trap();
    return 0;
}
