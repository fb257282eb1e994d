#pragma once
// The adapter's video settings as the colour escapes keep them: each word
// lives in the adapter and in a DWORD-sized value under the driver key, and
// the utility packet's captured buffers are read and written only inside
// the sizes the packet names.
#include "control/control_core.h"
#include "control/user_buffers.h"

#include <cstring>

constexpr ULONG QXGM_TONAL_ADJUSTMENT_DEFAULT = 0x1EE11E;
constexpr ULONG QXGM_TINTORA_COLOUR_DEFAULT = 0x80808080;

// The value stored under the driver key, or the default when it is absent
// (or not 4 bytes).
ULONG QxgmReadVideoSetting(QxgmAdapter *adapter, PCWSTR name, ULONG defaultValue);
// Sets the adapter's word and writes its value; a failed registry write is
// not reported (the adapter word holds all the same).
VOID QxgmStoreVideoSetting(QxgmAdapter *adapter, PCWSTR name, ULONG *word, ULONG value);

inline QxgmVideoSettings &QxgmVideoSettingsOf(QxgmAdapter *adapter)
{
    return QxgmControl(adapter)->VideoSettings;
}

// Input dword i of a packet; 0 past its input.
inline ULONG QxgmPacketInputWord(const QxgmUtilPacket *packet, ULONG i)
{
    if (i >= packet->InputSize / 4)
        return 0;
    ULONG value;
    memcpy(&value, static_cast<const UCHAR *>(QxgmWordAddress(packet->InputBuffer)) + 4 * i, sizeof value);
    return value;
}
inline bool QxgmPacketHasOutput(const QxgmUtilPacket *packet, ULONG bytes)
{
    return packet->OutputBuffer != 0 && packet->OutputSize >= bytes;
}
// Writes output dword i when it lies inside the output.
inline VOID QxgmPacketOutputWord(QxgmUtilPacket *packet, ULONG i, ULONG value)
{
    if (packet->OutputBuffer && i < packet->OutputSize / 4)
        memcpy(static_cast<UCHAR *>(QxgmWordAddress(packet->OutputBuffer)) + 4 * i, &value, sizeof value);
}
