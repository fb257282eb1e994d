// Starting programs and documents through the shell, optionally elevated
// on Windows Vista and later, and a document's associated program with a
// command line of its own. Every process and thread handle the start hands
// over is closed again.
#include <cstdio>
#include <cstring>

#include "shellapi.h"
#include "system.h"

bool ShellExecuteRun(const char *file, const char *parameters, bool elevate, bool wait)
{
    if (file == nullptr || file[0] == 0)
        return false;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = wait ? SEE_MASK_NOCLOSEPROCESS : 0;
    info.lpVerb = elevate && GetOsVersionFlags(nullptr) >= QX_OS_VISTA_OR_LATER ? "runas" : "open";
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWDEFAULT;
    const bool started = ShellExecuteExA(&info) && reinterpret_cast<uintptr_t>(info.hInstApp) > 32;
    if (info.hProcess) {
        if (started && wait)
            WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
    }
    return started;
}

bool ShellOpenFile(const char *file)
{
    return ShellExecuteRun(file, nullptr, false, false);
}

BOOL RunAssociatedProgram(const char *document, const char *arguments, const char *directory, bool wait,
                          DWORD *processId, DWORD *threadId)
{
    const char *lookedUp = document && document[0] ? document : arguments;
    if (lookedUp == nullptr || lookedUp[0] == 0)
        return FALSE;
    char program[MAX_PATH] = {};
    const uintptr_t found = reinterpret_cast<uintptr_t>(FindExecutableA(lookedUp, directory, program));
    // Without a program but with a working directory, the arguments text is
    // started as the command line as it stands.
    if (found <= 32) {
        if (directory == nullptr || directory[0] == 0)
            return FALSE;
        program[0] = 0;
    }
    char commandLine[2 * MAX_PATH + 8];
    const char *rest = arguments ? arguments : "";
    const int n = program[0] ? std::snprintf(commandLine, sizeof commandLine, "\"%s\" %s", program, rest)
                             : std::snprintf(commandLine, sizeof commandLine, "%s", rest);
    if (n < 0 || n >= static_cast<int>(sizeof commandLine))
        return FALSE;
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(program[0] ? program : nullptr, commandLine, nullptr, nullptr, FALSE,
                                        CREATE_DEFAULT_ERROR_MODE, nullptr, directory && directory[0] ? directory : nullptr,
                                        &startup, &process);
    if (!started)
        return FALSE;
    if (wait) {
        WaitForSingleObject(process.hThread, INFINITE);
    } else {
        if (processId)
            *processId = process.dwProcessId;
        if (threadId)
            *threadId = process.dwThreadId;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return started;
}
