// The Windows release the process runs on: GetVersionExA in its plain and
// extended forms, VerifyVersionInfoA over the release that is really there
// (a compatibility layer makes GetVersionExA report another one), and
// IsWow64Process, which a test may take away as older releases lack it.
#include <cstring>
#include <mutex>
#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

struct VersionState {
    std::mutex lock;
    simwin32::WindowsProfile real = simwin32::Profile(simwin32::WindowsRelease::VistaSp2);
    bool layered = false;
    simwin32::WindowsProfile reported;
    bool wow64 = false;
    bool failQuery = false;
};

VersionState &VersionGlobals()
{
    static VersionState *state = new VersionState;
    return *state;
}

void CopyText(char *dest, size_t capacity, const std::string &text)
{
    const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

// One field's comparison under a VerifyVersionInfoA condition.
bool Holds(uint64_t actual, uint64_t wanted, BYTE condition)
{
    switch (condition) {
    case VER_EQUAL:
        return actual == wanted;
    case VER_GREATER:
        return actual > wanted;
    case VER_GREATER_EQUAL:
        return actual >= wanted;
    case VER_LESS:
        return actual < wanted;
    case VER_LESS_EQUAL:
        return actual <= wanted;
    default:
        return false;
    }
}

// The condition of one type bit: three bits per type, in the order of the
// type bits.
BYTE ConditionOf(ULONGLONG mask, DWORD typeBit)
{
    int index = 0;
    while (typeBit > 1) {
        typeBit >>= 1;
        index++;
    }
    return static_cast<BYTE>((mask >> (index * 3)) & 7);
}

} // namespace

extern "C" {

WINBASEAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info)
{
    if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                            info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    simwin32::WindowsProfile p;
    {
        VersionState &s = VersionGlobals();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.failQuery) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        p = s.layered ? s.reported : s.real;
    }
    info->dwMajorVersion = p.major;
    info->dwMinorVersion = p.minor;
    info->dwBuildNumber = p.build;
    info->dwPlatformId = p.platformId;
    CopyText(info->szCSDVersion, sizeof(info->szCSDVersion), p.servicePack);
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
        auto *ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        ex->wServicePackMajor = p.servicePackMajor;
        ex->wServicePackMinor = p.servicePackMinor;
        ex->wSuiteMask = p.suiteMask;
        ex->wProductType = p.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}

WINBASEAPI ULONGLONG WINAPI VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition)
{
    for (DWORD bit = 1; bit <= VER_PRODUCT_TYPE; bit <<= 1)
        if (typeMask & bit) {
            int index = 0;
            for (DWORD b = bit; b > 1; b >>= 1)
                index++;
            mask &= ~(ULONGLONG(7) << (index * 3));
            mask |= ULONGLONG(condition & 7) << (index * 3);
        }
    return mask;
}

WINBASEAPI BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask, ULONGLONG conditions)
{
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA) || typeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    simwin32::WindowsProfile p;
    {
        VersionState &s = VersionGlobals();
        std::lock_guard<std::mutex> guard(s.lock);
        p = s.real; // the layer changes only what GetVersionExA reports
    }
    // Major, minor and service pack compare as one version, highest first.
    const DWORD versionBits = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
    bool ok = true;
    if (typeMask & versionBits) {
        const DWORD first = (typeMask & VER_MAJORVERSION)         ? VER_MAJORVERSION
                            : (typeMask & VER_MINORVERSION)       ? VER_MINORVERSION
                            : (typeMask & VER_SERVICEPACKMAJOR)   ? VER_SERVICEPACKMAJOR
                                                                  : VER_SERVICEPACKMINOR;
        const BYTE condition = ConditionOf(conditions, first);
        auto key = [&](uint64_t major, uint64_t minor, uint64_t spMajor, uint64_t spMinor) {
            uint64_t k = 0;
            if (typeMask & VER_MAJORVERSION)
                k = major;
            if (typeMask & VER_MINORVERSION)
                k = (k << 16) | minor;
            if (typeMask & VER_SERVICEPACKMAJOR)
                k = (k << 16) | spMajor;
            if (typeMask & VER_SERVICEPACKMINOR)
                k = (k << 16) | spMinor;
            return k;
        };
        ok = Holds(key(p.major, p.minor, p.servicePackMajor, p.servicePackMinor),
                   key(info->dwMajorVersion, info->dwMinorVersion, info->wServicePackMajor,
                       info->wServicePackMinor),
                   condition);
    }
    if (ok && (typeMask & VER_BUILDNUMBER))
        ok = Holds(p.build, info->dwBuildNumber, ConditionOf(conditions, VER_BUILDNUMBER));
    if (ok && (typeMask & VER_PLATFORMID))
        ok = Holds(p.platformId, info->dwPlatformId, ConditionOf(conditions, VER_PLATFORMID));
    if (ok && (typeMask & VER_PRODUCT_TYPE))
        ok = Holds(p.productType, info->wProductType, ConditionOf(conditions, VER_PRODUCT_TYPE));
    if (ok && (typeMask & VER_SUITENAME))
        ok = (p.suiteMask & info->wSuiteMask) == info->wSuiteMask;
    if (!ok)
        SetLastError(ERROR_OLD_WIN_VERSION);
    return ok ? TRUE : FALSE;
}

WINBASEAPI BOOL WINAPI IsWow64Process(HANDLE, PBOOL wow64)
{
    if (wow64 == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    VersionState &s = VersionGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    *wow64 = s.wow64 ? TRUE : FALSE;
    return TRUE;
}

} // extern "C"

namespace simwin32
{

WindowsProfile Profile(WindowsRelease release)
{
    WindowsProfile p;
    p.platformId = VER_PLATFORM_WIN32_NT;
    p.productType = VER_NT_WORKSTATION;
    p.suiteMask = VER_SUITE_SINGLEUSERTS;
    auto pack = [&](uint32_t major, uint32_t minor, uint32_t build, uint16_t sp) {
        p.major = major;
        p.minor = minor;
        p.build = build;
        p.servicePackMajor = sp;
        // Appended in place: GCC 12 takes the optimised concatenation of a
        // literal and a temporary for an overlapping copy.
        p.servicePack.clear();
        if (sp)
            p.servicePack.append("Service Pack ").append(std::to_string(sp));
    };
    switch (release) {
    case WindowsRelease::XpSp0:
        pack(5, 1, 2600, 0);
        break;
    case WindowsRelease::XpSp1:
        pack(5, 1, 2600, 1);
        break;
    case WindowsRelease::XpSp2:
        pack(5, 1, 2600, 2);
        break;
    case WindowsRelease::VistaSp0:
        pack(6, 0, 6000, 0);
        break;
    case WindowsRelease::VistaSp1:
        pack(6, 0, 6001, 1);
        break;
    case WindowsRelease::VistaSp2:
        pack(6, 0, 6002, 2);
        break;
    case WindowsRelease::VistaSp3:
        pack(6, 0, 6003, 3);
        break;
    case WindowsRelease::Seven:
        pack(6, 1, 7600, 0);
        break;
    }
    return p;
}

void SetWindowsProfile(const WindowsProfile &real)
{
    VersionState &s = VersionGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.real = real;
}

void SetCompatibilityLayer(const WindowsProfile &reported)
{
    VersionState &s = VersionGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.layered = true;
    s.reported = reported;
}

void SetWindowsVersion(uint32_t major, uint32_t minor, uint32_t build)
{
    WindowsProfile p = Profile(major == 6 && minor == 0 ? WindowsRelease::VistaSp2 : WindowsRelease::Seven);
    if (!(major == 6 && minor == 0)) {
        p.servicePackMajor = 0;
        p.servicePack.clear();
    }
    p.major = major;
    p.minor = minor;
    p.build = build;
    SetWindowsProfile(p);
}

void SetWow64(bool wow64)
{
    VersionState &s = VersionGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.wow64 = wow64;
}

void FailVersionQuery(bool fail)
{
    VersionState &s = VersionGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failQuery = fail;
}

namespace detail
{

void ResetVersions()
{
    VersionState &s = VersionGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.real = Profile(WindowsRelease::VistaSp2);
    s.layered = false;
    s.wow64 = false;
    s.failQuery = false;
}

} // namespace detail
} // namespace simwin32
