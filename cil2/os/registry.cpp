// Registry options under the primary display device's key. Every operation
// finds the key anew, opens it, does one query or write and closes it; a key
// that does not open counts as "missing" for reads and does nothing for writes.
#include <cstring>
#include "os/os.h"
#include "util/hex_digit.h"
#include "windows.h"

namespace
{

const char kMachinePrefix[] = "\\registry\\machine\\";
constexpr uint32_t kMachinePrefixLength = sizeof(kMachinePrefix) - 1; // 18
constexpr uint32_t kOptionNameRoom = 256;

// Changes ASCII letters only and does not depend on the locale.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The caller owns the key, and must close it, only when this returns true.
bool OpenDisplayKey(HKEY *key)
{
    char path[kOsDisplayKeyLength];
    uint32_t deviceId = 0;
    return osGetDisplayDeviceKey(path, &deviceId) &&
           RegOpenKeyA(HKEY_LOCAL_MACHINE, path, key) == ERROR_SUCCESS;
}

uint32_t QueryValue(const char *name, void *dest, DWORD room)
{
    if (name == nullptr || dest == nullptr)
        return 0;
    HKEY key;
    if (!OpenDisplayKey(&key))
        return 0;
    DWORD type = 0;
    DWORD size = room;
    // The size goes in as the room and comes back as the bytes stored. A value larger than the
    // room fails and counts as missing, as does an empty one. The type is not checked, so a 4-byte
    // REG_BINARY value reads like a REG_DWORD. A shorter value leaves the rest of dest as it was,
    // which is why callers that need all the bytes clear it first.
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE *>(dest), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && size != 0 ? 1 : 0;
}

// Option names are plain ASCII; anything else cannot name a value here.
bool NarrowName(const WCHAR *wide, char *narrow)
{
    if (wide == nullptr)
        return false;
    // The terminator must fall within the 256 characters, so the longest accepted name has 255. On
    // refusal narrow may hold a partial name without an end.
    for (uint32_t i = 0; i < kOptionNameRoom; i++) {
        if (wide[i] >= 0x80)
            return false;
        narrow[i] = static_cast<char>(wide[i]);
        if (wide[i] == 0)
            return true;
    }
    return false;
}

bool IsStringOption(const char *name)
{
    // The comparison is case-sensitive: a name with the same letters in lower case is handled as a
    // 4-byte value.
    return std::strncmp(name, "QxGSZ", 5) == 0;
}

} // namespace

uint32_t osGetDisplayDeviceKey(char *key, uint32_t *deviceId)
{
    DISPLAY_DEVICEA device;
    for (DWORD index = 0;; index++) {
        std::memset(&device, 0, sizeof(device));
        // The structure is cleared for each device, so its size has to be set again before each
        // call.
        device.cb = sizeof(device);
        if (!EnumDisplayDevicesA(nullptr, index, &device, 0))
            return 0;
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            break;
    }
    // Lowering lets the prefix match however the system spells it. Registry lookups ignore case,
    // so the lowered text still opens the same key.
    char lowered[sizeof(device.DeviceKey)];
    device.DeviceKey[sizeof(device.DeviceKey) - 1] = 0;
    uint32_t length = 0;
    for (; device.DeviceKey[length]; length++)
        lowered[length] = Lower(device.DeviceKey[length]);
    lowered[length] = 0;
    // The prefix is dropped because the key is opened relative to HKEY_LOCAL_MACHINE:
    // "\Registry\Machine\System\X" becomes "system\x". A key without the prefix is passed on
    // whole.
    const char *rest = std::strncmp(lowered, kMachinePrefix, kMachinePrefixLength) == 0
                           ? lowered + kMachinePrefixLength
                           : lowered;
    if (key)
        std::memcpy(key, rest, std::strlen(rest) + 1);

    device.DeviceID[sizeof(device.DeviceID) - 1] = 0;
    const char *dev = std::strstr(device.DeviceID, "&DEV_");
    if (dev && deviceId) {
        // Up to four hexadecimal digits, as "%04X" reads them.
        uint32_t value = 0;
        int digits = 0;
        // Starts behind the five characters of "&DEV_" and stops at the first character that is no
        // hexadecimal digit. "&DEV_2A&" gives 2, then 2 * 16 + 10 = 42. Without digits, or without
        // the marker, *deviceId keeps its value and the function still returns 1.
        for (const char *p = dev + 5; digits < 4 && utilHexDigit(*p) >= 0; p++, digits++)
            value = value * 16 + static_cast<uint32_t>(utilHexDigit(*p));
        if (digits)
            *deviceId = value;
    }
    return 1;
}

uint32_t osRegQueryDword(const char *name, void *dest4)
{
    return QueryValue(name, dest4, 4);
}

// A stored string may fill all 260 bytes without a terminator, so the reader has to bound its
// length itself, as osReadOption does with strnlen.
uint32_t osRegQueryString(const char *name, char *dest260)
{
    return QueryValue(name, dest260, kOsStringOptionLength);
}

void osRegSetBinary(const char *name, const void *data, uint32_t size)
{
    HKEY key;
    if (name == nullptr || !OpenDisplayKey(&key))
        return;
    // Strings are stored as REG_BINARY too; they read back because QueryValue ignores the type.
    // The outcome is not reported to the caller.
    RegSetValueExA(key, name, 0, REG_BINARY, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
}

uint32_t osRegQueryValue(const char *name, void *dest)
{
    if (name == nullptr || dest == nullptr)
        return 0;
    if (!IsStringOption(name))
        return QueryValue(name, dest, 4);
    char *text = static_cast<char *>(dest);
    if (!QueryValue(name, text, kOsStringOptionLength))
        return 0;
    text[kOsStringOptionLength - 1] = 0; // a stored string without its zero is cut
    return 1;
}

namespace
{

// The OpenGL build's reader: any length of name (ASCII, a heap copy when
// longer than the local room), string options exactly as stored.
uint32_t ReadOptionAsStored(const WCHAR *wideName, void *dest)
{
    uint32_t length = 0;
    while (wideName[length])
        length++;
    // Holds names of up to 256 characters with their terminator; only longer ones need the heap.
    char local[kOptionNameRoom + 1];
    char *name = local;
    void *block = nullptr;
    if (length > kOptionNameRoom) {
        if (osAllocMem(length + 1, kTagGeneral, &block) != kOsOk)
            return kOsMissing;
        name = static_cast<char *>(block);
    }
    bool ascii = true;
    // Runs up to and including the terminator. A character outside ASCII is still narrowed, but
    // the name is then never used for a query.
    for (uint32_t i = 0; i <= length; i++) {
        ascii = ascii && wideName[i] < 0x80;
        name[i] = static_cast<char>(wideName[i]);
    }
    uint32_t result = kOsMissing;
    if (ascii) {
        if (IsStringOption(name)) {
            char text[kOsStringOptionLength] = {};
            if (osRegQueryValue(name, text)) {
                // osRegQueryValue ends the text within 260 bytes, so at most 259 characters and
                // the zero are copied. A string option therefore needs a dest of 260 bytes.
                std::memcpy(dest, text, strnlen(text, sizeof text) + 1);
                result = kOsOk;
            }
        } else {
            // Read into a zeroed local first: a stored value of fewer than 4 bytes leaves the
            // upper ones 0, and dest keeps its default when the query fails.
            uint32_t value = 0;
            if (QueryValue(name, &value, sizeof value)) {
                std::memcpy(dest, &value, sizeof value);
                result = kOsOk;
            }
        }
    }
    osFreeMem(block);
    return result;
}

} // namespace

uint32_t osReadOption(__CilDevice *device, uint32_t ignored, const WCHAR *wideName, void *dest)
{
    // A null dest or name falls through to the checks below, which answer kOsMissing under either
    // profile.
    if (dest && wideName && osProfileKind() == kOsProfileOpenGL)
        return ReadOptionAsStored(wideName, dest);
    char name[kOptionNameRoom];
    if (dest == nullptr || !NarrowName(wideName, name))
        return kOsMissing;
    if (IsStringOption(name)) {
        char text[kOsStringOptionLength] = {};
        if (!osRegQueryString(name, text))
            return kOsMissing;
        uint32_t length = static_cast<uint32_t>(strnlen(text, sizeof(text)));
        // "C:\shaders" has 10 characters and gets a backslash, so 12 bytes are copied with the
        // zero. An empty text becomes a lone backslash. A text of 259 characters passes only if it
        // already ends in a backslash, since 259 + 1 reaches the limit of 260.
        bool needsSeparator = length == 0 || text[length - 1] != '\\';
        // A value that leaves no room for the separator and the terminator
        // is refused rather than cut: a cut path would name another folder.
        if (length + (needsSeparator ? 1 : 0) >= sizeof(text))
            return kOsMissing;
        if (needsSeparator)
            text[length++] = '\\';
        text[length] = 0;
        std::memcpy(dest, text, length + 1);
        return kOsOk;
    }
    uint32_t value = 0;
    if (!osRegQueryDword(name, &value))
        return kOsMissing;
    std::memcpy(dest, &value, sizeof(value));
    return kOsOk;
}

uint32_t osWriteOption(__CilDevice *device, const OsOption *option)
{
    if (option == nullptr || option->value == nullptr || option->size == 0)
        return kOsMissing;
    char name[kOptionNameRoom];
    // Without bit 0 of the flags, or with a name that cannot be narrowed, nothing is written and
    // the answer is still kOsOk.
    if ((option->flags & 1) && NarrowName(option->name, name))
        osRegSetBinary(name, option->value, option->size);
    return kOsOk;
}

uint32_t osReadOptionDefault(__CilDevice *device, uint32_t flags, uint32_t writeBack, const WCHAR *wideName,
                             void *dest)
{
    uint32_t result = osReadOption(device, 0, wideName, dest);
    char name[kOptionNameRoom];
    // A missing result can also stem from a null dest or an unusable name, so both are checked
    // again before dest is read. A stored string that osReadOption refused for its length counts
    // as missing too, and the default then replaces it.
    if (result == kOsMissing && writeBack && dest && NarrowName(wideName, name)) {
        // A string default is written with its terminator.
        uint32_t size =
            IsStringOption(name)
                ? static_cast<uint32_t>(strnlen(static_cast<const char *>(dest), kOsStringOptionLength - 1)) +
                      1
                : 4;
        // The flags are passed through, so writeBack alone is not enough: osWriteOption stores the
        // default only if bit 0 is set as well.
        OsOption option{flags, wideName, dest, size};
        osWriteOption(device, &option);
    }
    // Stays kOsMissing even after the default was written, which tells the caller that dest holds
    // the default and not a stored value.
    return result;
}

uint32_t osWriteOptionValue(__CilDevice *device, uint32_t flags, const WCHAR *name, uint32_t size,
                            void *value)
{
    OsOption option{flags, name, value, size};
    return osWriteOption(device, &option);
}
