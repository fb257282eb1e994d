// Whether one adapter's engine can copy into another adapter's video memory:
// a known pattern is copied from this adapter's peer window into the other's
// through the other's aperture, then the windows are compared.
#include <cstring>

#include "command/engine.h"
#include "command/ring.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

constexpr char kPattern[] = "QxPeerTest"; // 10 bytes, the same on every adapter
constexpr ULONG kPatternLength = 10;
constexpr ULONG kPatternRepeats = 16;
constexpr ULONG kCompared = kPatternLength * kPatternRepeats;
constexpr ULONG kCompareTries = 1000;
constexpr ULONG kCopyHeader = ((QXGM_PEER_WINDOW_SIZE & 0x4FFFFFF) | 0x3000000) << 4; // 0x30010000
constexpr ULONG kCopyTail = 0x18000100;

// Where bring-up laid out the adapter's 4 KB peer window in video memory.
ULONG PeerWindowOffset(const QxgmAdapter *adapter)
{
    return adapter->Hw.Layout.PeerWindow;
}

PUCHAR MapPeerWindow(QxgmAdapter *adapter)
{
    if (adapter->Hw.FrameBufferPhysical == 0)
        return nullptr;
    adapter->PeerWindowPhysical.QuadPart =
        (LONGLONG)(adapter->Hw.FrameBufferPhysical + PeerWindowOffset(adapter));
    adapter->PeerWindow = static_cast<PUCHAR>(
        QxgmMapRange(adapter, adapter->PeerWindowPhysical, QXGM_PEER_WINDOW_SIZE, QXGM_MAP_WRITE_COMBINED));
    return adapter->PeerWindow;
}

VOID UnmapPeerWindow(QxgmAdapter *adapter)
{
    if (adapter->PeerWindow)
        QxgmUnmapMemory(adapter, adapter->PeerWindow);
    adapter->PeerWindow = nullptr;
}

// The four-dword copy command, through the command port's one writer: into
// the peer's memory through the peer window this adapter's table maps.
// FALSE when the table shows no window of that peer.
bool SendCopy(QxgmAdapter *adapter, QxgmAdapter *peer)
{
    const ULONG window = QxgmPeerWindowGpu(adapter, peer);
    if (!window)
        return false;
    const ULONG offset = PeerWindowOffset(adapter);
    const ULONG command[4] = {kCopyHeader, offset, window + offset, kCopyTail};
    QxgmPortSend(adapter, command, 4);
    return true;
}

} // namespace

VOID QxgmRunPeerTest(QxgmAdapter *adapter)
{
    QxgmAdapter *peer = adapter->ChainFirst;
    while (peer && peer == adapter)
        peer = peer->ChainNext;

    PUCHAR own = MapPeerWindow(adapter);
    PUCHAR other = peer ? MapPeerWindow(peer) : nullptr;
    if (own && other) {
        std::memset(own, 0, QXGM_PEER_WINDOW_SIZE);
        std::memset(other, 0, QXGM_PEER_WINDOW_SIZE);
        for (ULONG i = 0; i < kPatternRepeats; i++)
            std::memcpy(own + i * kPatternLength, kPattern, kPatternLength);
        ULONG works = 0;
        const bool sent = SendCopy(adapter, peer);
        for (ULONG i = 0; sent && i < kCompareTries && !works; i++)
            works = std::memcmp(own, other, kCompared) == 0 ? 1 : 0;
        adapter->PeerCopyWorks = works;
        peer->PeerCopyWorks = works;
    }
    if (peer)
        UnmapPeerWindow(peer);
    UnmapPeerWindow(adapter);
}
