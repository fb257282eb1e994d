// Monitor names: from the EDID's name descriptors or product code, from the
// system's monitor records, or the texts for a monitor without EDID; and the
// text describing the outputs of a display.
#include <cstdio>
#include <cstring>

#include "display_names.h"
#include "escape_channel.h"
#include "name_texts.h"
#include "system.h"

namespace
{

constexpr size_t kDescriptorStart = 54;
constexpr size_t kDescriptorSize = 18;
constexpr uint8_t kNameTag = 0xFC;
constexpr size_t kDescriptorText = 13;
constexpr DWORD kDescriptionBytes = 128;
constexpr uint32_t kOldWindowsFamily = 0x3B; // 95, OSR2, 98, 98 SE and Me

// The name descriptor's text: its 13 bytes up to a zero, less the trailing
// blanks, control characters and line end.
void DescriptorName(const uint8_t *descriptor, char *out)
{
    size_t n = 0;
    while (n < kDescriptorText && descriptor[5 + n] != 0) {
        out[n] = static_cast<char>(descriptor[5 + n]);
        n++;
    }
    while (n > 0 && static_cast<unsigned char>(out[n - 1]) <= ' ')
        n--;
    out[n] = 0;
}

void Append(char *text, size_t size, const char *part)
{
    const size_t used = strnlen(text, size - 1);
    std::snprintf(text + used, size - used, "%s", part);
}

// The first DeviceDesc among the sub-keys of the monitor's record key.
bool ReadMonitorDescription(const char letters[4], unsigned product, char *out)
{
    char path[QX_PATH_TEXT];
    const bool oldFamily = (GetOsVersionFlags(nullptr) & kOldWindowsFamily) != 0;
    std::snprintf(path, sizeof path, oldFamily ? "Enum\\Monitor\\%s%04X" : "System\\CurrentControlSet\\Enum\\DISPLAY\\%s%04X",
                  letters, product);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool found = false;
    char sub[QX_PATH_TEXT];
    for (DWORD i = 0; !found; i++) {
        DWORD subSize = sizeof sub;
        if (RegEnumKeyExA(key, i, sub, &subSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        char instance[2 * QX_PATH_TEXT];
        std::snprintf(instance, sizeof instance, "%s\\%s", path, sub);
        HKEY record = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, instance, 0, KEY_READ, &record) != ERROR_SUCCESS)
            continue;
        char value[kDescriptionBytes + 1] = {};
        DWORD type = 0, bytes = kDescriptionBytes;
        if (RegQueryValueExA(record, "DeviceDesc", nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && value[0] != 0) {
            value[bytes < kDescriptionBytes ? bytes : kDescriptionBytes] = 0;
            std::memcpy(out, value, sizeof value);
            found = true;
        }
        RegCloseKey(record);
    }
    RegCloseKey(key);
    return found;
}

// The monitor name on an output from its EDID, else the no-EDID name.
void MonitorNameInto(uint32_t output, char *text, size_t size, uint32_t flags)
{
    text[0] = 0;
    GetMonitorName(output, text, size, flags);
}

// The connector name of an output: its own numbered name, or its kind's.
void ConnectorNameInto(uint32_t output, char *text, size_t size)
{
    const uint32_t kind = ResolveOutputKind(output);
    const char *name = kind == output ? GetOutputName(output, 0, true, true) : GetOutputName(kind, kind, true, false);
    CopyStringN(text, size, name);
}

void DescribeOne(uint32_t output, char *part, size_t size, int style, uint32_t nameFlags)
{
    char connector[QX_OUTPUT_TEXT];
    ConnectorNameInto(output, connector, sizeof connector);
    if (style == 1) {
        MonitorNameInto(output, part, size, nameFlags);
    } else if (style == 2) {
        char monitor[64];
        MonitorNameInto(output, monitor, sizeof monitor, nameFlags);
        std::snprintf(part, size, "%s (%s)", connector, monitor);
    } else {
        CopyStringN(part, size, connector);
    }
}

} // namespace

bool FormatMonitorName(char *text, size_t size, const uint8_t *edid, uint32_t flags)
{
    if (text == nullptr || size == 0 || edid == nullptr)
        return false;
    char prefix[QX_PATH_TEXT];
    CopyStringN(prefix, sizeof prefix, text);
    const unsigned word = unsigned(edid[8]) << 8 | edid[9];
    const unsigned product = unsigned(edid[11]) << 8 | edid[10];
    const char letters[4] = {char(((word >> 10) & 0x1F) | 0x40), char(((word >> 5) & 0x1F) | 0x40),
                             char((word & 0x1F) | 0x40), 0};

    // Four descriptors of up to 13 characters, each after a blank, and a serial.
    char name[4 * (kDescriptorText + 1) + 8 + 1] = {};
    if (flags & QX_NAME_DESCRIPTORS) {
        for (size_t i = 0; i < 4; i++) {
            const uint8_t *descriptor = edid + kDescriptorStart + i * kDescriptorSize;
            if (descriptor[3] != kNameTag)
                continue;
            char part[kDescriptorText + 1];
            DescriptorName(descriptor, part);
            if (part[0] != 0) {
                Append(name, sizeof name, " ");
                Append(name, sizeof name, part);
            }
        }
    } else {
        std::snprintf(name, sizeof name, "%04X", product);
    }
    if (flags & QX_NAME_SERIAL) {
        const uint32_t serial = uint32_t(edid[12]) | uint32_t(edid[13]) << 8 | uint32_t(edid[14]) << 16 |
                                uint32_t(edid[15]) << 24;
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", serial);
        Append(name, sizeof name, digits);
    }

    if (flags & QX_NAME_SYSTEM_RECORDS) {
        if (name[0] != 0) {
            std::snprintf(text, size, "%s:%s", prefix, name);
            return true;
        }
        char description[kDescriptionBytes + 1];
        if (!ReadMonitorDescription(letters, product, description))
            return true;
        // A description "resource reference%;plain name" names the monitor by its plain part.
        const char *marker = StrFindSubstring(description, "%;");
        const char *plain = marker ? marker + 2 : description;
        if (StrStartsWithNoCase(plain, prefix))
            CopyStringN(text, size, plain);
        else
            std::snprintf(text, size, "%s: %s", prefix, plain);
        return true;
    }
    if (flags & QX_NAME_VENDOR_CODE) {
        std::snprintf(text, size, "%s%s", letters, name);
        return true;
    }
    if (name[0] != 0)
        CopyStringN(text, size, name[0] == ' ' ? name + 1 : name);
    else
        CopyStringN(text, size, GenericMonitorText(false));
    return true;
}

void FormatNoEdidName(uint32_t output, char *text, size_t size, uint32_t flags)
{
    if (text == nullptr || size == 0)
        return;
    if (!(flags & QX_NAME_DESCRIPTORS)) {
        CopyStringN(text, size, "NoEDID");
        return;
    }
    const bool untranslated = (flags & QX_NAME_UNTRANSLATED) != 0;
    const uint32_t panelsAndTelevisions = QX_OUT_LCD | QX_OUT_TV | QX_OUT_HDTV | QX_OUT_LCD2 | QX_OUT_TV2;
    CopyStringN(text, size, (output & panelsAndTelevisions) ? GenericMonitorText(untranslated) : NoEdidText(untranslated));
}

void GetMonitorName(uint32_t output, char *text, size_t size, uint32_t flags)
{
    if (text == nullptr || size == 0)
        return;
    uint8_t edid[256];
    const bool read = ReadDisplayIdData(output, 1, sizeof edid, edid);
    if (read)
        FormatMonitorName(text, size, edid, flags);
    if (!read || text[0] == 0)
        FormatNoEdidName(output, text, size, flags);
}

void DescribeOutputs(uint32_t mask, uint32_t count, bool single, char *text, size_t size, int style,
                     uint32_t nameFlags)
{
    if (text == nullptr || size == 0)
        return;
    text[0] = 0;
    char part[QX_PATH_TEXT];
    if (count < 2 || single) {
        // The output the desktop shows: the desktop-mode code picks the selector.
        uint32_t code = 0, selector = 0;
        if (QueryDesktopModeCode(&code) && !(code & 0x1))
            selector = (code & 0x2) ? 1 : (code & 0x4) ? 2 : (code & 0x8) ? 3 : 0;
        uint32_t output = 0;
        if (!QueryOutputBySelector(selector, &output) || output == 0)
            output = mask;
        DescribeOne(output, part, sizeof part, style, nameFlags);
        CopyStringN(text, size, part);
        return;
    }
    uint32_t remaining = mask;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t output = 0;
        if (!QueryOutputBySelector(i, &output) || output == 0)
            output = remaining;
        DescribeOne(output, part, sizeof part, style, nameFlags);
        if (i > 0)
            Append(text, size, " + ");
        Append(text, size, part);
        remaining &= ~output;
    }
}
