// Which Windows the process runs on: the OS version flag and edition flags
// from the extended version record, the real release probed through
// VerifyVersionInfoA when a compatibility layer reports another one, WOW64,
// the non-client metrics in the release's record size and WM_NOTIFY codes.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "system.h"
#include "winuser.h"

namespace
{

bool VerifyEqual(DWORD typeMask, DWORD major, DWORD minor, WORD servicePackMajor)
{
    OSVERSIONINFOEXA wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    wanted.wServicePackMajor = servicePackMajor;
    ULONGLONG conditions = 0;
    for (DWORD bit : {DWORD(VER_MAJORVERSION), DWORD(VER_MINORVERSION), DWORD(VER_SERVICEPACKMAJOR)})
        if (typeMask & bit)
            conditions = VerSetConditionMask(conditions, bit, VER_EQUAL);
    return VerifyVersionInfoA(&wanted, typeMask, conditions) != FALSE;
}

// The flag of a Windows 9x release.
uint32_t Windows9xFlag(DWORD major, DWORD minor, DWORD build, const char *service)
{
    if (major != 4)
        return 0;
    if (minor == 0) {
        if (StrCompareNoCase(service, "") == 0 || StrCompareNoCase(service, "A") == 0)
            return QX_OS_95;
        if (StrCompareNoCase(service, "B") == 0 || StrCompareNoCase(service, "C") == 0)
            return QX_OS_95_OSR2;
        return 0;
    }
    if (minor == 10)
        return (build & 0xFFFF) == 2222 ? uint32_t(QX_OS_98_SE) : uint32_t(QX_OS_98);
    return minor > 10 ? uint32_t(QX_OS_ME) : 0u;
}

uint32_t WindowsNtFlag(DWORD major, DWORD minor, WORD servicePackMajor)
{
    switch (major) {
    case 3:
        return QX_OS_NT3;
    case 4:
        return QX_OS_NT4;
    case 5:
        if (minor != 1 && minor != 2)
            return QX_OS_2000;
        return servicePackMajor == 0   ? uint32_t(QX_OS_XP_SP0)
               : servicePackMajor == 1 ? uint32_t(QX_OS_XP_SP1)
                                       : uint32_t(QX_OS_XP_SP2);
    case 6:
        if (minor >= 1)
            return QX_OS_7;
        switch (servicePackMajor) {
        case 0:
            return QX_OS_VISTA_SP0;
        case 1:
            return QX_OS_VISTA_SP1;
        case 2:
            return QX_OS_VISTA_SP2;
        default:
            return QX_OS_VISTA_SP3;
        }
    default:
        return 0;
    }
}

uint32_t EditionFlags(const OSVERSIONINFOEXA &info, uint32_t flag)
{
    const bool xpGroup = (flag & QX_OS_XP_GROUP) != 0;
    const WORD suite = info.wSuiteMask;
    uint32_t editions = 0;
    if (info.wProductType == VER_NT_WORKSTATION && xpGroup)
        editions |= (suite & VER_SUITE_PERSONAL) ? QX_EDITION_HOME : QX_EDITION_PROFESSIONAL;
    if (info.wProductType == VER_NT_SERVER) {
        editions |= QX_EDITION_SERVER;
        if (xpGroup)
            editions |= QX_EDITION_XP_SERVER;
        if (suite & VER_SUITE_DATACENTER)
            editions |= QX_EDITION_DATACENTER;
        else if (suite & VER_SUITE_ENTERPRISE)
            editions |= info.dwMajorVersion == 4 ? QX_EDITION_ENTERPRISE_NT4 : QX_EDITION_ENTERPRISE;
    }
    if (suite & VER_SUITE_EMBEDDEDNT)
        editions |= QX_EDITION_EMBEDDED;
    return editions;
}

} // namespace

bool IsOsVersionMajor(DWORD major)
{
    return VerifyEqual(VER_MAJORVERSION, major, 0, 0);
}

bool IsOsVersionMajorMinor(DWORD major, DWORD minor)
{
    return VerifyEqual(VER_MAJORVERSION | VER_MINORVERSION, major, minor, 0);
}

bool IsOsVersionMajorMinorSp(DWORD major, DWORD minor, WORD servicePackMajor)
{
    return VerifyEqual(VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, major, minor, servicePackMajor);
}

bool IsWow64()
{
    typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleA("kernel32");
    auto isWow64Process =
        kernel ? reinterpret_cast<IsWow64ProcessFn>(
                     reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")))
               : nullptr;
    BOOL wow64 = FALSE;
    return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

uint32_t ClassifyOsVersion(uint32_t *editionFlags, char *buildText, char *serviceText)
{
    if (buildText)
        buildText[0] = 0;
    if (serviceText)
        serviceText[0] = 0;
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
        std::memset(&info, 0, sizeof info);
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)))
            return 0;
    }
    info.szCSDVersion[sizeof info.szCSDVersion - 1] = 0;

    // A compatibility layer reports another release: find the real one.
    if (!IsOsVersionMajorMinor(info.dwMajorVersion, info.dwMinorVersion)) {
        for (DWORD major = 3; major <= 25; major++) {
            if (!IsOsVersionMajor(major))
                continue;
            for (DWORD minor = 0; minor <= 10; minor++) {
                if (!IsOsVersionMajorMinor(major, minor))
                    continue;
                info.dwMajorVersion = major;
                info.dwMinorVersion = minor;
                for (WORD sp = 0; sp <= 10; sp++)
                    if (IsOsVersionMajorMinorSp(major, minor, sp)) {
                        info.wServicePackMajor = sp;
                        break;
                    }
                break;
            }
            break;
        }
    }

    const char *service = SkipLeadingSpace(info.szCSDVersion);
    uint32_t flag = 0;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        flag = Windows9xFlag(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, service);
    else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT)
        flag = WindowsNtFlag(info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor);

    uint32_t editions = info.dwPlatformId == VER_PLATFORM_WIN32_NT ? EditionFlags(info, flag) : 0;
    if (GetSystemMetrics(SM_TABLETPC) != 0)
        editions |= QX_EDITION_TABLET;
    if (IsWow64())
        editions |= QX_EDITION_WOW64;

    if (editionFlags)
        *editionFlags = editions;
    if (buildText)
        std::snprintf(buildText, 64, "Build %d", static_cast<int>(info.dwBuildNumber));
    if (serviceText)
        CopyStringN(serviceText, 64, service);
    return flag;
}

uint32_t GetOsVersionFlags(uint32_t *editionFlags)
{
    return ClassifyOsVersion(editionFlags, nullptr, nullptr);
}

bool GetNonClientMetricsCompat(NONCLIENTMETRICSA *metrics)
{
    if (metrics == nullptr)
        return false;
    std::memset(metrics, 0, sizeof *metrics);
    // Releases before Vista know the record without its last field.
    const UINT size = GetOsVersionFlags(nullptr) < QX_OS_VISTA_OR_LATER ? 340 : 344;
    metrics->cbSize = size;
    return SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, size, metrics, 0) != FALSE;
}

LRESULT SendNotifyCode(HWND window, int code, UINT_PTR id)
{
    NMHDR header{};
    header.hwndFrom = window;
    header.idFrom = id;
    header.code = static_cast<UINT>(code);
    return SendMessageA(window, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
}
