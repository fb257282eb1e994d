// The error log: every failure of the WGL layer as one line, to the file
// "OGLError.txt" in the current directory while the switch is on (emptied at
// the first line of each process) or else to the debugger, and the
// thread's last error. Lines are cut at 256 bytes with their zero.
#include <cstdio>
#include <cstdlib>

#include "wgl/wgl.h"

int __wglErrorLogSwitch;

namespace
{

HANDLE g_logFile = INVALID_HANDLE_VALUE;
constexpr uint32_t kLineBytes = 256;

void WriteToFile(const char *line, int length)
{
    DWORD written = 0;
    WriteFile(g_logFile, line, DWORD(length), &written, nullptr);
}

// The written length of a formatted line, cut to the line's size without
// its zero.
int CutLength(int length)
{
    if (length < 0)
        return 0;
    return length < int(kLineBytes) ? length : int(kLineBytes) - 1;
}

} // namespace

int __wglReadErrorLogSetting()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Generic\\OpenGL", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, size = sizeof value, type = 0;
    const bool read = RegQueryValueExA(key, "ErrorLog", nullptr, &type, reinterpret_cast<BYTE *>(&value),
                                       &size) == ERROR_SUCCESS &&
                      size == sizeof value;
    if (RegCloseKey(key) != ERROR_SUCCESS || !read)
        return 0;
    return int(value);
}

int __wglErrorLogFromEnvironment()
{
    char value[32];
    const DWORD length = GetEnvironmentVariableA("__GL_ERROR_LOG", value, sizeof value);
    if (length > 0 && length < sizeof value)
        return std::atoi(value);
    if (length >= sizeof value) // longer than any number: read as atoi would read its digits
        return 0;
    return __wglReadErrorLogSetting();
}

void __wglOpenErrorLog()
{
    if (!__wglErrorLogSwitch || g_logFile != INVALID_HANDLE_VALUE)
        return;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    g_logFile = CreateFileA("OGLError.txt", GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
}

void __wglCloseErrorLog()
{
    if (g_logFile != INVALID_HANDLE_VALUE)
        CloseHandle(g_logFile);
    g_logFile = INVALID_HANDLE_VALUE;
}

void __wglLogMessage(const char *text)
{
    char line[kLineBytes];
    const int length = CutLength(std::snprintf(line, sizeof line, "WGL Message:%s\n", text ? text : ""));
    __wglOpenErrorLog();
    if (g_logFile != INVALID_HANDLE_VALUE)
        WriteToFile(line, length);
    else
        OutputDebugStringA(line);
}

void __wglLogError(const char *text)
{
    char line[kLineBytes];
    const int length = CutLength(std::snprintf(line, sizeof line, "OGL ERR:%s\n", text ? text : ""));
    OutputDebugStringA(line);
    __wglOpenErrorLog();
    if (g_logFile != INVALID_HANDLE_VALUE)
        WriteToFile(line, length);
}

void __wglNotBuilt(const char *name)
{
    char text[kLineBytes];
    std::snprintf(text, sizeof text, "%s (not built yet)", name ? name : "");
    __wglLogMessage(text);
}

void __wglSystemError(int32_t code, const char *name)
{
    char text[kLineBytes];
    std::snprintf(text, sizeof text, "System Error: (%d):%s", code, name ? name : "");
    __wglLogMessage(text);
    SetLastError(DWORD(code) | 0xC0070000u);
}
