// Texts of a module's version resource: the value under the first
// translation's string table, else under US English in the Western code
// page. A bare file name is looked for in the system directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace
{

constexpr size_t kFileBuffer = 1040;

bool FindValue(const void *block, const char *subBlock, const char **value)
{
    LPVOID found = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, subBlock, &found, &length) || found == nullptr || length == 0)
        return false;
    *value = static_cast<const char *>(found);
    return true;
}

} // namespace

bool GetVersionInfoString(const char *file, const char *valueName, char *out, size_t outSize)
{
    if (out == nullptr || outSize == 0)
        return false;
    out[0] = 0;
    if (file == nullptr || valueName == nullptr || file[0] == 0)
        return false;
    char path[kFileBuffer];
    if (file[1] == ':' || file[1] == '\\') {
        if (!CopyStringN(path, sizeof path, file))
            return false;
    } else {
        char system[kFileBuffer];
        const UINT n = GetSystemDirectoryA(system, sizeof system);
        if (n == 0 || n >= sizeof system ||
            std::snprintf(path, sizeof path, "%s\\%s", system, file) >= static_cast<int>(sizeof path))
            return false;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return false;
    void *block = std::malloc(size);
    if (block == nullptr)
        return false;
    bool found = false;
    if (GetFileVersionInfoA(path, handle, size, block)) {
        char subBlock[kFileBuffer];
        const char *value = nullptr;
        LPVOID translation = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block, "\\VarFileInfo\\Translation", &translation, &length) && translation &&
            length >= 4) {
            const auto *words = static_cast<const uint8_t *>(translation);
            // Language then code page, each word high byte first.
            std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%02x%02x%02x%02x\\%s", words[1], words[0],
                          words[3], words[2], valueName);
            found = FindValue(block, subBlock, &value);
        }
        if (!found) {
            std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\040904E4\\%s", valueName);
            found = FindValue(block, subBlock, &value);
        }
        if (found)
            CopyStringN(out, outSize, value);
    }
    std::free(block);
    return found;
}

bool GetProductVersionString(const char *file, char *out, size_t outSize)
{
    return GetVersionInfoString(file, "ProductVersion", out, outSize);
}

bool GetFileVersionString(const char *file, char *out, size_t outSize)
{
    return GetVersionInfoString(file, "FileVersion", out, outSize);
}
