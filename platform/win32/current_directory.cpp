// The process's current directory: kept as a text (the stand-in's files
// are opened by full paths); "c:\" until set, and again after Reset.
#include <cstring>
#include <string>

#include "handles.h"
#include "windows.h"

namespace simwin32::detail
{
namespace
{
std::string &Directory()
{
    static std::string directory = "c:\\";
    return directory;
}
} // namespace

void ResetCurrentDirectory()
{
    Directory() = "c:\\";
}

} // namespace simwin32::detail

extern "C" {

WINBASEAPI BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName)
{
    if (!lpPathName || !lpPathName[0] || std::strlen(lpPathName) >= MAX_PATH) {
        SetLastError(87); // ERROR_INVALID_PARAMETER
        return FALSE;
    }
    simwin32::detail::Directory() = lpPathName;
    return TRUE;
}

WINBASEAPI DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    const std::string &d = simwin32::detail::Directory();
    if (!lpBuffer || nBufferLength <= d.size())
        return DWORD(d.size() + 1);
    std::memcpy(lpBuffer, d.c_str(), d.size() + 1);
    return DWORD(d.size());
}

} // extern "C"
