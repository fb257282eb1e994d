// The shell stand-in (shellapi.h): starts are recorded and answered as the
// test scripted them; a started program runs its action at once, so its
// process and thread handles are signalled events by the time the caller
// holds them.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "shellapi.h"
#include "sim/sandbox.h"
#include "sim/shell_sim.h"

namespace
{

struct Process {
    DWORD exitCode = 0;
    bool thread = false;
};

struct ShellState {
    std::recursive_mutex lock; // an action may start further programs
    std::vector<simshell::StartRecord> starts;
    uint32_t shellResult = 42;
    uint32_t createError = 0;
    std::map<std::string, std::string> associations; // lower-cased extension -> program
    std::map<std::string, std::function<uint32_t(const std::string &)>> actions; // lower-cased program
    std::string userName = "User";
    std::map<int, std::string> folders;
    std::map<HANDLE, Process> handles;
    DWORD nextId = 0x100;
};

ShellState &Shell()
{
    static ShellState *state = new ShellState;
    return *state;
}

std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string Text(LPCSTR text)
{
    return text ? text : "";
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(sim::sandbox::HostPath(path).c_str(), &st) == 0;
}

// Runs a program's action and answers the exit code.
DWORD Run(const std::string &program, const std::string &arguments)
{
    std::function<uint32_t(const std::string &)> action;
    {
        ShellState &s = Shell();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        auto it = s.actions.find(Lower(program));
        if (it != s.actions.end())
            action = it->second;
    }
    return action ? action(arguments) : 0;
}

// An ended process's or thread's handle: a signalled manual-reset event.
HANDLE EndedHandle(DWORD exitCode, bool thread)
{
    HANDLE h = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ShellState &s = Shell();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.handles[h] = Process{exitCode, thread};
    return h;
}

void CopyOut(LPSTR out, const std::string &text)
{
    const size_t n = std::min<size_t>(text.size(), MAX_PATH - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

extern "C" {

SHELLAPI BOOL WINAPI ShellExecuteExA(LPSHELLEXECUTEINFOA info)
{
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOA) || info->lpFile == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    simshell::StartRecord record;
    record.verb = Text(info->lpVerb);
    record.file = info->lpFile;
    record.parameters = Text(info->lpParameters);
    record.directory = Text(info->lpDirectory);
    record.show = info->nShow;
    record.mask = info->fMask;
    uint32_t result;
    {
        ShellState &s = Shell();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        s.starts.push_back(record);
        result = s.shellResult;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(uintptr_t(result));
    info->hProcess = nullptr;
    if (result <= 32) {
        SetLastError(result);
        return FALSE;
    }
    const DWORD exitCode = Run(record.file, record.parameters);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = EndedHandle(exitCode, false);
    return TRUE;
}

SHELLAPI HINSTANCE WINAPI ShellExecuteA(HWND__ *hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                        LPCSTR lpDirectory, INT nShowCmd)
{
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.hwnd = hwnd;
    info.lpVerb = lpOperation;
    info.lpFile = lpFile;
    info.lpParameters = lpParameters;
    info.lpDirectory = lpDirectory;
    info.nShow = nShowCmd;
    ShellExecuteExA(&info);
    return info.hInstApp;
}

SHELLAPI HINSTANCE WINAPI FindExecutableA(LPCSTR lpFile, LPCSTR lpDirectory, LPSTR lpResult)
{
    if (lpFile == nullptr || lpResult == nullptr)
        return reinterpret_cast<HINSTANCE>(uintptr_t(SE_ERR_FNF));
    lpResult[0] = 0;
    std::string path = lpFile;
    if (!FileExists(path) && lpDirectory && *lpDirectory)
        path = std::string(lpDirectory) + "\\" + lpFile;
    if (!FileExists(path))
        return reinterpret_cast<HINSTANCE>(uintptr_t(SE_ERR_FNF));
    const size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : Lower(path.substr(dot));
    if (extension == ".exe") {
        CopyOut(lpResult, path);
        return reinterpret_cast<HINSTANCE>(uintptr_t(42));
    }
    ShellState &s = Shell();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.associations.find(extension);
    if (it == s.associations.end())
        return reinterpret_cast<HINSTANCE>(uintptr_t(SE_ERR_NOASSOC));
    CopyOut(lpResult, it->second);
    return reinterpret_cast<HINSTANCE>(uintptr_t(42));
}

SHELLAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                                    LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID,
                                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                                    LPPROCESS_INFORMATION lpProcessInformation)
{
    if ((lpApplicationName == nullptr && lpCommandLine == nullptr) || lpStartupInfo == nullptr ||
        lpProcessInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    simshell::StartRecord record;
    record.createProcess = true;
    record.file = Text(lpApplicationName);
    record.parameters = Text(lpCommandLine);
    record.directory = Text(lpCurrentDirectory);
    record.creationFlags = dwCreationFlags;
    record.startupSize = lpStartupInfo->cb;
    record.inheritHandles = bInheritHandles != FALSE;
    uint32_t error;
    DWORD id;
    {
        ShellState &s = Shell();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        s.starts.push_back(record);
        error = s.createError;
        id = s.nextId;
        s.nextId += 8;
    }
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    const DWORD exitCode = Run(record.file, record.parameters);
    lpProcessInformation->hProcess = EndedHandle(exitCode, false);
    lpProcessInformation->hThread = EndedHandle(exitCode, true);
    lpProcessInformation->dwProcessId = id;
    lpProcessInformation->dwThreadId = id + 4;
    return TRUE;
}

SHELLAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    ShellState &s = Shell();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.handles.find(hProcess);
    if (it == s.handles.end() || it->second.thread || lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = it->second.exitCode;
    return TRUE;
}

SHELLAPI LONG WINAPI SHGetFolderPathA(HWND__ *, int csidl, HANDLE, DWORD, LPSTR pszPath)
{
    if (pszPath == nullptr)
        return LONG(0x80070057); // E_INVALIDARG
    ShellState &s = Shell();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.folders.find(csidl & ~CSIDL_FLAG_CREATE);
    if (it == s.folders.end()) {
        pszPath[0] = 0;
        return LONG(0x80004005); // E_FAIL
    }
    CopyOut(pszPath, it->second);
    return 0;
}

SHELLAPI BOOL WINAPI SHGetSpecialFolderPathA(HWND__ *hwnd, LPSTR pszPath, int csidl, BOOL)
{
    return SHGetFolderPathA(hwnd, csidl, nullptr, 0, pszPath) == 0;
}

SHELLAPI BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer)
{
    if (pcbBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ShellState &s = Shell();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const DWORD needed = DWORD(s.userName.size() + 1);
    if (lpBuffer == nullptr || *pcbBuffer < needed) {
        *pcbBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, s.userName.c_str(), needed);
    *pcbBuffer = needed;
    return TRUE;
}

} // extern "C"

namespace simshell
{

std::vector<StartRecord> Starts()
{
    std::lock_guard<std::recursive_mutex> guard(Shell().lock);
    return Shell().starts;
}

void SetShellResult(uint32_t instanceValue)
{
    std::lock_guard<std::recursive_mutex> guard(Shell().lock);
    Shell().shellResult = instanceValue;
}

void FailCreateProcess(uint32_t error)
{
    std::lock_guard<std::recursive_mutex> guard(Shell().lock);
    Shell().createError = error;
}

void SetAssociation(const std::string &extension, const std::string &program)
{
    std::lock_guard<std::recursive_mutex> guard(Shell().lock);
    Shell().associations[Lower(extension)] = program;
}

void SetProgramAction(const std::string &program, std::function<uint32_t(const std::string &)> action)
{
    std::lock_guard<std::recursive_mutex> guard(Shell().lock);
    Shell().actions[Lower(program)] = std::move(action);
}

void SetUserName(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> guard(Shell().lock);
    Shell().userName = name;
}

void SetFolderPath(int csidl, const std::string &path)
{
    std::lock_guard<std::recursive_mutex> guard(Shell().lock);
    Shell().folders[csidl] = path;
}

uint32_t OpenProcessHandles()
{
    // A closed handle is no longer an event; forget it then.
    ShellState &s = Shell();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    std::erase_if(s.handles, [](const auto &entry) { return WaitForSingleObject(entry.first, 0) != WAIT_OBJECT_0; });
    return uint32_t(s.handles.size());
}

void Reset()
{
    ShellState &s = Shell();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (const auto &entry : s.handles)
        if (WaitForSingleObject(entry.first, 0) == WAIT_OBJECT_0)
            CloseHandle(entry.first);
    s.starts.clear();
    s.shellResult = 42;
    s.createError = 0;
    s.associations.clear();
    s.actions.clear();
    s.userName = "User";
    s.folders.clear();
    s.handles.clear();
    s.nextId = 0x100;
}

} // namespace simshell
