#pragma once
// The escape channel's process-wide state and the pieces its files share.
#include <cstdint>

#include "d3dkmthk.h"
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
    char escapeDevice[QX_DEVICE_NAME] = {};
    char foundDevice[QX_DEVICE_NAME] = {};
    bool capabilitiesLoaded = false;
    uint8_t capabilities[QX_CAPABILITY_BLOCK] = {};
};

EscapeState &Channel();
bool ResolveKernelThunks(bool withPoll);
void InitEscapeChannel();
HDC CreateEscapeDc();
int SendUtilPacketKmt(HDC dc, int escapeCode, int inputSize, const void *input, int outputSize, void *output);

} // namespace qxescape
