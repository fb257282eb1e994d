#pragma once
// The shell and process start of the simulated machine: ShellExecute(Ex)A,
// FindExecutableA, CreateProcessA with process waits and exit codes, the
// special folders and the user name. Nothing really runs: every start is
// recorded (sim/shell_sim.h), answered as the test scripted it, and a
// program the test gave an action runs that action as the started program.
// Process and thread handles are signalled once the program has ended, so
// WaitForSingleObject returns at once; CloseHandle closes them.
#include "windows.h"

struct HWND__;

typedef struct _SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND__ *hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
} SHELLEXECUTEINFOA, *LPSHELLEXECUTEINFOA;
#if defined(__i386__)
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "SHELLEXECUTEINFOA layout");
#endif
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SW_SHOWDEFAULT 10
#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;
#if defined(__i386__)
static_assert(sizeof(STARTUPINFOA) == 68, "STARTUPINFOA layout");
#endif
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;
#define CREATE_DEFAULT_ERROR_MODE 0x04000000
#define STILL_ACTIVE 259

#define CSIDL_APPDATA 0x001A
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_FLAG_CREATE 0x8000
typedef LONG HRESULT_SHELL;

// The notification area (the tray band of the desktop, platform/win32's
// user32): icons by window and id, the icon copied, the tip at most 127
// characters; a click on one posts its callback message (id, mouse message).
struct HICON__;
typedef struct _NOTIFYICONDATAA {
    DWORD cbSize;
    HWND__ *hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON__ *hIcon;
    CHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    CHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    CHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON__ *hBalloonIcon;
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;
#if defined(__i386__)
static_assert(sizeof(NOTIFYICONDATAA) == 508, "NOTIFYICONDATAA layout");
#endif
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NOTIFYICONDATAA_V1_SIZE 88
#define NOTIFYICONDATAA_V2_SIZE 488
#define NOTIFYICONDATAA_V3_SIZE 504

#define SHELLAPI __attribute__((visibility("default")))
extern "C" {
SHELLAPI BOOL WINAPI ShellExecuteExA(LPSHELLEXECUTEINFOA pExecInfo);
SHELLAPI HINSTANCE WINAPI ShellExecuteA(HWND__ *hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                        LPCSTR lpDirectory, INT nShowCmd);
// The program that opens a file: > 32 when the file exists and has one
// (a program opens itself); SE_ERR_FNF or SE_ERR_NOASSOC otherwise.
SHELLAPI HINSTANCE WINAPI FindExecutableA(LPCSTR lpFile, LPCSTR lpDirectory, LPSTR lpResult);
SHELLAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
SHELLAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
SHELLAPI LONG WINAPI SHGetFolderPathA(HWND__ *hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
SHELLAPI BOOL WINAPI SHGetSpecialFolderPathA(HWND__ *hwnd, LPSTR pszPath, int csidl, BOOL fCreate);
SHELLAPI BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);
SHELLAPI BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);
}
