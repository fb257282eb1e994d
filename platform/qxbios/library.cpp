// The library's life: callbacks, context, version, services, re-post.
#include <cstdio>
#include <cstring>

#include "library_state.h"
#include "sim/adapter.h"

using namespace qxbios;

namespace
{

// The call log stores arguments as plain integers, so a pointer is recorded by address alone;
// nothing is read through it, and null becomes a valid entry.
uintptr_t A(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The null test must come first because the size is read through the pointer. The size is a lower
// bound, so a longer record passes, unlike the fixed structures below, whose Size must match
// exactly.
bool RecordHeadOk(PVOID record, ULONG minimum)
{
    return record && static_cast<const QxgmBiosRecordHead *>(record)->Size >= minimum;
}

// The strap service answers its scripted results in turn, then 0.
std::optional<ULONG> StrapAnswer(const char *name, BiosContext *c, PVOID record)
{
    // Every service routine asks here, so any other name must give nullopt; a number would be
    // returned as that service's result and RunTvService would not be reached.
    if (std::strcmp(name, "CBiosCheckAndRestoreStrapReg") != 0)
        return std::nullopt;
    return RunStrapService(c, record);
}

// The services CBiosGetProcAddress hands out, each with (context, record).
// A test's script answers first; the monitor attribute and hot-plug enable
// then answer from the adapter's monitors; any other, until scripted, fails,
// which callers treat as "service unavailable".
#define QXBIOS_SERVICE_ROUTINE(Name)                                                                         \
    ULONG CBIOSAPI Service##Name(PVOID Context, PVOID Record)                                                \
    {                                                                                                        \
        if (auto forced = Enter(#Name, Context, {A(Record)}))                                                \
            return *forced;                                                                                  \
        BiosContext *c = FromHandle(Context);                                                                \
        if (!c)                                                                                              \
            return CBIOS_FAILURE;                                                                            \
        if (auto scripted = Scripted(#Name))                                                                 \
            return *scripted;                                                                                \
        if (auto builtIn = RunDisplayService(#Name, c, Record))                                              \
            return *builtIn;                                                                                 \
        if (auto builtIn = RunClockOperation(#Name, c, Record))                                              \
            return *builtIn;                                                                                 \
        if (auto strap = StrapAnswer(#Name, c, Record))                                                      \
            return *strap;                                                                                   \
        if (auto reset = RunTvService(#Name, Record))                                                        \
            return *reset;                                                                                   \
        return CBIOS_FAILURE;                                                                                \
    }

// Each line defines one routine named Service plus the given name. The same name, turned into a
// string, goes to the log, the scripts and the built-in handlers, so its spelling decides which of
// them answer.
QXBIOS_SERVICE_ROUTINE(CBiosGetTunnelToVBIOS)
QXBIOS_SERVICE_ROUTINE(CBiosQueryConnectedMonitorAttribute)
QXBIOS_SERVICE_ROUTINE(CBiosHpdEnableDisable)
QXBIOS_SERVICE_ROUTINE(CBiosAccessDpcdData)
QXBIOS_SERVICE_ROUTINE(CBiosResetHWBlock)
QXBIOS_SERVICE_ROUTINE(CBiosVoltageFunction)
QXBIOS_SERVICE_ROUTINE(CBiosCheckAndRestoreStrapReg)

struct ServiceEntry {
    const char *name;
    QXBIOS_SERVICE routine;
};
// A service can be looked up only if it is listed here as well as defined above; the two lists are
// kept in step by hand.
const ServiceEntry kServices[] = {
    {"CBiosGetTunnelToVBIOS", ServiceCBiosGetTunnelToVBIOS},
    {"CBiosQueryConnectedMonitorAttribute", ServiceCBiosQueryConnectedMonitorAttribute},
    {"CBiosHpdEnableDisable", ServiceCBiosHpdEnableDisable},
    {"CBiosAccessDpcdData", ServiceCBiosAccessDpcdData},
    {"CBiosResetHWBlock", ServiceCBiosResetHWBlock},
    {"CBiosVoltageFunction", ServiceCBiosVoltageFunction},
    {"CBiosCheckAndRestoreStrapReg", ServiceCBiosCheckAndRestoreStrapReg},
};

} // namespace

extern "C" {

// Must succeed before CBiosInit, which refuses to run while no callbacks are registered.
ULONG CBIOSAPI CBiosSetCallBackFunctions(const QxgmBiosCallbacks *Callbacks)
{
    // Enter comes before the argument checks here and in the other entry points, so a call with
    // bad arguments is still logged, and a forced answer returns before anything is read or
    // written through the pointers.
    if (auto forced = Enter("CBiosSetCallBackFunctions", nullptr, {A(Callbacks)}))
        return *forced;
    if (!Callbacks || Callbacks->Size != sizeof(QxgmBiosCallbacks))
        return CBIOS_FAILURE;
    SetRegisteredCallbacks(Callbacks);
    return CBIOS_SUCCESS;
}

ULONG CBIOSAPI CBiosGetExtensionSize(const QxgmBiosExtensionQuery *Query, PULONG Size)
{
    if (auto forced = Enter("CBiosGetExtensionSize", nullptr, {A(Query), A(Size)}))
        return *forced;
    if (!Query || !Size || Query->Size != sizeof(QxgmBiosExtensionQuery))
        return CBIOS_FAILURE;
    // The script is asked only once the arguments have passed. When it answers, its result is
    // returned at once and the assignment to Size below is skipped.
    if (auto scripted = Scripted("CBiosGetExtensionSize"))
        return *scripted;
    *Size = ExtensionSize();
    return CBIOS_SUCCESS;
}

ULONG CBIOSAPI CBiosInit(PVOID Context, const QxgmBiosInitInfo *Info)
{
    if (auto forced = Enter("CBiosInit", Context, {A(Info)}))
        return *forced;
    const QxgmBiosCallbacks *callbacks = Registered();
    if (!Context || !Info || Info->Size != sizeof(QxgmBiosInitInfo) || !callbacks)
        return CBIOS_FAILURE;
    // The driver allocates the context from the size reported by CBiosGetExtensionSize, so a
    // reported size below the structure's would let the memset below run past the buffer. A second
    // initialisation would overwrite the only pointer to the first image copy.
    if (ExtensionSize() < sizeof(BiosContext) || FromHandle(Context))
        return CBIOS_FAILURE; // too small to hold the library, or initialised twice
    // An image of exactly 0x10000 (65536) bytes is accepted and 65537 is refused. AllocatePool is
    // required here, while DebugPrint and FreePool are optional and tested where they are used.
    if (!Info->BiosImage || Info->BiosImageSize == 0 || Info->BiosImageSize > 0x10000 ||
        !callbacks->AllocatePool)
        return CBIOS_FAILURE;
    // The driver frees its image after this call: keep a copy, from the
    // driver's pool so that its accounting sees it.
    auto image = static_cast<PUCHAR>(callbacks->AllocatePool(Info->BiosImageSize));
    // The context has not been written yet, so a failed allocation leaves it as it was.
    if (!image)
        return CBIOS_FAILURE;
    std::memcpy(image, Info->BiosImage, Info->BiosImageSize);

    auto *c = static_cast<BiosContext *>(Context);
    // Clears whatever the driver's memory held, so flags, counts and routings start at zero. It
    // has to precede the assignments below, the magic included.
    std::memset(c, 0, sizeof *c);
    c->magic = kContextMagic;
    c->info = *Info;
    // The structure copy above brought in the driver's own image pointer, which may be freed after
    // this call, so it is redirected to the copy.
    c->info.BiosImage = image;
    // Kept by value, so this context goes on using the callbacks it was created with, even if
    // others are registered later.
    c->callbacks = *callbacks;
    c->image = image;
    c->imageSize = Info->BiosImageSize;
    c->adapter = simhw::Adapter::FromRegisterHost(Info->RegisterBase);
    ContextCreated(c);
    // Comes after the adapter is stored, since the boot display is found through the context's
    // adapter.
    if (Info->LegacyVga)
        LightBootDisplay(c);
    if (c->callbacks.DebugPrint) {
        char line[96];
        std::snprintf(line, sizeof line, "qxbios: context for chip class 0x%lx family %lu\n",
                      static_cast<unsigned long>(Info->ChipClass),
                      static_cast<unsigned long>(Info->ChipFamily));
        c->callbacks.DebugPrint(3, line);
    }
    return CBIOS_SUCCESS;
}

ULONG CBIOSAPI CBiosGetVersion(PVOID Context, QxgmBiosVersion *Version)
{
    if (auto forced = Enter("CBiosGetVersion", Context, {A(Version)}))
        return *forced;
    if (!FromHandle(Context) || !Version)
        return CBIOS_FAILURE;
    if (auto scripted = Scripted("CBiosGetVersion"))
        return *scripted;
    // Size is an output here: it is filled in, not checked.
    Version->Size = sizeof(QxgmBiosVersion);
    CurrentVersion(&Version->MajorVersion, &Version->MinorVersion);
    return CBIOS_SUCCESS;
}

ULONG CBIOSAPI CBiosGetProcAddress(PCSTR Name, QXBIOS_SERVICE *Routine)
{
    if (auto forced = Enter("CBiosGetProcAddress", nullptr, {A(Name), A(Routine)}))
        return *forced;
    if (!Routine)
        return CBIOS_FAILURE;
    *Routine = nullptr;
    // The result was cleared above, so a null, unknown or hidden name leaves the caller with a
    // null routine as well as a failure code.
    if (!Name)
        return CBIOS_FAILURE;
    for (const ServiceEntry &s : kServices) {
        if (std::strcmp(s.name, Name) == 0 && !ServiceHidden(s.name)) {
            *Routine = s.routine;
            return CBIOS_SUCCESS;
        }
    }
    return CBIOS_FAILURE;
}

ULONG CBIOSAPI CBiosUnload(PVOID Context)
{
    if (auto forced = Enter("CBiosUnload", Context, {}))
        return *forced;
    BiosContext *c = FromHandle(Context);
    if (!c)
        return CBIOS_FAILURE;
    // Runs while the context is still whole, before its image and magic are cleared.
    ContextReleased(c);
    // The copy came from this context's AllocatePool, so it goes back through the FreePool stored
    // beside it. The context memory itself belongs to the driver and is not freed here.
    if (c->image && c->callbacks.FreePool)
        c->callbacks.FreePool(c->image);
    c->image = nullptr;
    // With the magic gone the handle no longer counts as initialised, so a second unload fails
    // instead of freeing twice, and CBiosInit can use the same memory again.
    c->magic = 0;
    return CBIOS_SUCCESS;
}

ULONG CBIOSAPI CBiosPost(PVOID Context, const QxgmBiosPostMemory *Memory, PVOID Record)
{
    if (auto forced = Enter("CBiosPost", Context, {A(Memory), A(Record)}))
        return *forced;
    if (!FromHandle(Context) || !RecordHeadOk(Record, sizeof(QxgmBiosRecordHead)))
        return CBIOS_FAILURE;
    // Memory may be null, but if given its size must match exactly. It is only checked and logged;
    // RunPost receives just the context and the record.
    if (Memory && Memory->Size != sizeof(QxgmBiosPostMemory))
        return CBIOS_FAILURE;
    if (auto scripted = Scripted("CBiosPost"))
        return *scripted;
    return RunPost(FromHandle(Context), Record);
}

ULONG CBIOSAPI CBiosSyncDataWithVbios(PVOID Context, PVOID Record)
{
    if (auto forced = Enter("CBiosSyncDataWithVbios", Context, {A(Record)}))
        return *forced;
    if (!FromHandle(Context) || !RecordHeadOk(Record, sizeof(QxgmBiosRecordHead)))
        return CBIOS_FAILURE;
    if (auto scripted = Scripted("CBiosSyncDataWithVbios"))
        return *scripted;
    // Without a script, a valid call succeeds and changes nothing.
    return CBIOS_SUCCESS;
}

ULONG CBIOSAPI CBiosD2D3LinebufferSharing(PVOID Context, ULONG Iga, ULONG On)
{
    if (auto forced = Enter("CBiosD2D3LinebufferSharing", Context, {Iga, On}))
        return *forced;
    BiosContext *c = FromHandle(Context);
    // Iga indexes a two-element array below, so only 0 and 1 may pass.
    if (!c || Iga > 1)
        return CBIOS_FAILURE;
    if (auto scripted = Scripted("CBiosD2D3LinebufferSharing"))
        return *scripted;
    // Any nonzero On is stored as 1, so a call with On 4 leaves 1 in the slot.
    c->lineBufferSharing[Iga] = On ? 1 : 0;
    return CBIOS_SUCCESS;
}

} // extern "C"
