// Security identifiers and access lists in their binary forms: a SID is
// {revision 1, sub-authority count, six authority bytes, the
// sub-authorities}; an access list is its 8-byte header followed by its
// entries, each {type, flags, size, access mask, SID}. The process's token
// holds the interactive users and, while the process is one, the
// administrators.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

constexpr DWORD kSidHeader = 8, kMaxSubAuthorities = 15;
constexpr DWORD kAceHeader = 8; // type, flags, size, mask
constexpr BYTE kAccessAllowedAce = 0;
std::atomic<bool> g_administrator{true};

DWORD SidLength(const void *sid)
{
    return kSidHeader + 4u * static_cast<const BYTE *>(sid)[1];
}

} // namespace

extern "C" {

WINBASEAPI BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1,
                                                DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                                                PSID *sid)
{
    if (authority == nullptr || sid == nullptr || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto *bytes = static_cast<BYTE *>(std::malloc(kSidHeader + 4u * count));
    if (bytes == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    bytes[0] = 1, bytes[1] = count;
    std::memcpy(bytes + 2, authority->Value, 6);
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    std::memcpy(bytes + kSidHeader, subs, 4u * count);
    *sid = bytes;
    return TRUE;
}

WINBASEAPI PVOID WINAPI FreeSid(PSID sid)
{
    std::free(sid);
    return nullptr;
}

WINBASEAPI DWORD WINAPI GetLengthSid(PSID sid)
{
    return sid ? SidLength(sid) : 0;
}

WINBASEAPI BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision)
{
    if (acl == nullptr || revision != ACL_REVISION || length > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (length < sizeof(ACL)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(acl, 0, sizeof(ACL));
    acl->AclRevision = ACL_REVISION;
    acl->AclSize = WORD(length);
    return TRUE;
}

WINBASEAPI BOOL WINAPI AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid)
{
    if (acl == nullptr || sid == nullptr || revision != ACL_REVISION || acl->AclRevision != ACL_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE *sidBytes = static_cast<const BYTE *>(sid);
    if (sidBytes[0] != 1 || sidBytes[1] > kMaxSubAuthorities) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    auto *base = reinterpret_cast<BYTE *>(acl);
    DWORD end = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; i++) {
        WORD size;
        if (end + 4 > acl->AclSize || (std::memcpy(&size, base + end + 2, 2), size < kAceHeader) ||
            end + size > acl->AclSize) {
            SetLastError(ERROR_INVALID_ACL);
            return FALSE;
        }
        end += size;
    }
    const DWORD aceSize = kAceHeader + SidLength(sid);
    if (end + aceSize > acl->AclSize) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    BYTE *ace = base + end;
    ace[0] = kAccessAllowedAce, ace[1] = 0;
    const WORD size = WORD(aceSize);
    std::memcpy(ace + 2, &size, 2);
    std::memcpy(ace + 4, &mask, 4);
    std::memcpy(ace + kAceHeader, sid, SidLength(sid));
    acl->AceCount++;
    return TRUE;
}

WINBASEAPI BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (descriptor == nullptr || revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto *d = static_cast<SECURITY_DESCRIPTOR *>(descriptor);
    *d = SECURITY_DESCRIPTOR{};
    d->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

WINBASEAPI BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL)
{
    auto *d = static_cast<SECURITY_DESCRIPTOR *>(descriptor);
    if (d == nullptr || d->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    d->Dacl = present ? dacl : nullptr;
    d->Control = WORD(present ? (d->Control | SE_DACL_PRESENT) : (d->Control & ~SE_DACL_PRESENT));
    return TRUE;
}

} // extern "C"

namespace simwin32
{

void SetProcessAdministrator(bool administrator)
{
    g_administrator = administrator;
}

namespace detail
{

uint32_t GrantedByAcl(const ACL *acl)
{
    static const BYTE kInteractive[12] = {1, 1, 0, 0, 0, 0, 0, 5, 4, 0, 0, 0};
    static const BYTE kAdministrators[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    const auto *base = reinterpret_cast<const BYTE *>(acl);
    uint32_t granted = 0;
    DWORD at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount && at + kAceHeader <= acl->AclSize; i++) {
        WORD size;
        DWORD mask;
        std::memcpy(&size, base + at + 2, 2);
        std::memcpy(&mask, base + at + 4, 4);
        if (size < kAceHeader || at + size > acl->AclSize)
            break;
        const BYTE *sid = base + at + kAceHeader;
        const DWORD sidBytes = size - kAceHeader;
        const bool interactive = sidBytes >= sizeof kInteractive && !std::memcmp(sid, kInteractive, sizeof kInteractive);
        const bool admins = g_administrator && sidBytes >= sizeof kAdministrators &&
                            !std::memcmp(sid, kAdministrators, sizeof kAdministrators);
        if (base[at] == kAccessAllowedAce && (interactive || admins))
            granted |= mask;
        at += size;
    }
    return granted;
}

void ResetSecurity()
{
    g_administrator = true;
}

} // namespace detail
} // namespace simwin32
