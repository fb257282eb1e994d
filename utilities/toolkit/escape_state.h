#pragma once
// The escape channel's process-wide state and the pieces its files share.
#include <cstdint>

#include "d3dkmthk.h"
#include "displayconfig.h"
#include "escape_channel.h"

namespace qxescape
{

struct EscapeState {
    bool thunksDecided = false, thunksUsable = false;
    bool displayConfigDecided = false, displayConfigUsable = false;
    HMODULE gdi32 = nullptr;
    NTSTATUS(APIENTRY *openAdapterFromHdc)(D3DKMT_OPENADAPTERFROMHDC *) = nullptr;
    NTSTATUS(APIENTRY *closeAdapter)(const D3DKMT_CLOSEADAPTER *) = nullptr;
    NTSTATUS(APIENTRY *escape)(const D3DKMT_ESCAPE *) = nullptr;
    NTSTATUS(APIENTRY *queryAdapterInfo)(const D3DKMT_QUERYADAPTERINFO *) = nullptr;
    NTSTATUS(APIENTRY *invalidateActiveVidPn)(const D3DKMT_INVALIDATEACTIVEVIDPN *) = nullptr;
    NTSTATUS(APIENTRY *pollDisplayChildren)(const void *) = nullptr;
    LONG(WINAPI *getBufferSizes)(UINT32, UINT32 *, UINT32 *) = nullptr;
    LONG(WINAPI *queryDisplayConfig)
    (UINT32, UINT32 *, DISPLAYCONFIG_PATH_INFO *, UINT32 *, DISPLAYCONFIG_MODE_INFO *, UINT32 *) = nullptr;
    LONG(WINAPI *setDisplayConfig)(UINT32, DISPLAYCONFIG_PATH_INFO *, UINT32, DISPLAYCONFIG_MODE_INFO *, UINT32) = nullptr;
    LONG(WINAPI *getDeviceInfo)(DISPLAYCONFIG_DEVICE_INFO_HEADER *) = nullptr;
    LONG(WINAPI *setDeviceInfo)(DISPLAYCONFIG_DEVICE_INFO_HEADER *) = nullptr;
    char escapeDevice[QX_DEVICE_NAME] = {};
    char foundDevice[QX_DEVICE_NAME] = {};
    bool capabilitiesLoaded = false;
    uint8_t capabilities[QX_CAPABILITY_BLOCK] = {};
};

EscapeState &Channel();
bool ResolveKernelThunks(bool withPoll);
void InitEscapeChannel();
HDC CreateEscapeDc();
// The packet transports: the kernel thunks, or the same with the display
// configuration's repair of a refused VidPN (Windows 7).
int SendUtilPacket(HDC dc, bool displayConfig, int escapeCode, int inputSize, const void *input, int outputSize,
                   void *output);
bool ResolveDisplayConfigFunctions();
// The repair of a VidPN refusal on Windows 7: true when it completed.
bool RepairWithDisplayConfig(int escapeCode, int inputSize, const void *input);
template <typename Fn> void ProcAs(HMODULE module, const char *name, Fn *out)
{
    *out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace qxescape
