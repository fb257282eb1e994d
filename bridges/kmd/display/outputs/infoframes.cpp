// Infoframes: HDMI data-island packets (header, checksum and BCH parity)
// and DisplayPort secondary-data packets, written to the packet buffers
// behind the palette ports, and the HDMI packet control.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "display/outputs/digital_output.h"
#include "services/services.h"

namespace
{

constexpr ULONG kInfoframeSequencerIndex = 0x83C4, kInfoframeSequencerData = 0x83C5;
constexpr ULONG kPaletteWriteIndex = 0x83C8, kPaletteData = 0x83C9;
constexpr UCHAR kPacketSelect = 0x47; // bits 0-2: the packet buffer slot
constexpr ULONG kPacketControl[2] = {0x8284, 0x33024};

constexpr ULONG kSubpacketBytes = 7;
constexpr ULONG kSubpackets = 4;

UCHAR ReadSequencer(QxgmAdapter *adapter, UCHAR index)
{
    QxgmWriteRegisterByteAt(adapter, kInfoframeSequencerIndex, index);
    return QxgmReadRegisterByteAt(adapter, kInfoframeSequencerData);
}
VOID WriteSequencer(QxgmAdapter *adapter, UCHAR index, UCHAR value)
{
    QxgmWriteRegisterByteAt(adapter, kInfoframeSequencerIndex, index);
    QxgmWriteRegisterByteAt(adapter, kInfoframeSequencerData, value);
}

bool PixelRepeated(ULONG vic)
{
    return (vic >= 6 && vic <= 9) || (vic >= 21 && vic <= 24);
}

// The five AVI data bytes of a device's current format.
VOID AviBytes(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG vic, UCHAR *data)
{
    const ULONG signal = record->signal;
    const ULONG y = (signal & 1) ? 0 : (signal & 2) ? 1 : (signal & 4) ? 2 : 0;
    // The picture aspect of a CEA format is its own; a timing that is none
    // keeps the aspect of the format word.
    const QxgmCeaFormat *format = vic ? QxgmCeaFormatOf(vic) : nullptr;
    const bool wide = format ? format->wide != 0 : ((record->format >> 16) & 2) != 0;
    (void)adapter;
    data[0] = static_cast<UCHAR>(y << 5);
    data[1] = static_cast<UCHAR>(wide ? (2 << 4 | 10) : (1 << 4 | 9));
    data[2] = 0;
    data[3] = static_cast<UCHAR>(vic);
    data[4] = PixelRepeated(vic) ? 1 : 0;
}

int LinkOfSlot(ULONG slot)
{
    return slot == 4 ? 0 : slot == 5 ? 1 : -1;
}

} // namespace

ULONG QxgmHdmiPacketEcc(const UCHAR *bytes, ULONG length)
{
    // Generator x^8 + x^7 + x^6 + 1 over the bits taken least significant
    // first: the register shifts right, so it folds in the reflected form.
    ULONG ecc = 0;
    for (ULONG i = 0; i < length; i++) {
        ecc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            ecc = (ecc & 1) ? (ecc >> 1) ^ 0x83 : ecc >> 1;
    }
    return ecc & 0xFF;
}

VOID QxgmBuildHdmiPacket(UCHAR *packet, UCHAR type, UCHAR version, UCHAR length, const UCHAR *data)
{
    std::memset(packet, 0, QXGM_INFO_PACKET_BYTES);
    packet[0] = type;
    packet[1] = version;
    packet[2] = length;
    // PB1.. follow PB0 (the checksum) through the four subpackets.
    const ULONG count =
        length < kSubpackets * kSubpacketBytes - 1 ? length : kSubpackets * kSubpacketBytes - 1;
    for (ULONG n = 1; n <= count; n++)
        packet[4 + (n / kSubpacketBytes) * 8 + n % kSubpacketBytes] = data[n - 1];
    ULONG sum = 0;
    for (ULONG i = 0; i < QXGM_INFO_PACKET_BYTES; i++)
        sum += packet[i];
    packet[4] = static_cast<UCHAR>(0x100 - (sum & 0xFF));
    packet[3] = static_cast<UCHAR>(QxgmHdmiPacketEcc(packet, 3));
    for (ULONG s = 0; s < kSubpackets; s++)
        packet[4 + s * 8 + kSubpacketBytes] =
            static_cast<UCHAR>(QxgmHdmiPacketEcc(packet + 4 + s * 8, kSubpacketBytes));
}

VOID QxgmBuildDpPacket(UCHAR *packet, UCHAR type, const UCHAR *data, ULONG length)
{
    std::memset(packet, 0, QXGM_INFO_PACKET_BYTES);
    packet[1] = type;
    packet[2] = 0x1B;
    packet[3] = 0x44;
    const ULONG count = length < QXGM_INFO_PACKET_BYTES - 4 ? length : QXGM_INFO_PACKET_BYTES - 4;
    std::memcpy(packet + 4, data, count);
}

VOID QxgmWriteInfoPacket(QxgmAdapter *adapter, const UCHAR *bytes, ULONG length, ULONG slot, ULONG first,
                         ULONG index)
{
    if (QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter)) {
        // The link keeps what it sent last: the audio packet first, the AVI
        // packet second.
        const int link = LinkOfSlot(slot);
        if (link >= 0 && length <= QXGM_INFO_PACKET_BYTES) {
            UCHAR *kept = (link ? block->linkBPackets : block->linkAPackets)[first ? 0 : 1];
            std::memset(kept, 0, QXGM_INFO_PACKET_BYTES);
            std::memcpy(kept, bytes, length);
        }
    }
    const UCHAR saved = ReadSequencer(adapter, kPacketSelect);
    WriteSequencer(adapter, kPacketSelect, static_cast<UCHAR>((saved & ~7u) | (slot & 7)));
    QxgmWriteRegisterByteAt(adapter, kPaletteWriteIndex, static_cast<UCHAR>(index + (first ? 0 : 8)));
    for (ULONG i = length; i > 0; i--)
        QxgmWriteRegisterByteAt(adapter, kPaletteData, bytes[i - 1]);
    WriteSequencer(adapter, kPacketSelect, saved);
}

namespace
{

// The AVI infoframe of the device's current format, as an HDMI or a
// DisplayPort packet.
VOID SendAviInfoFrame(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG deviceBit, bool displayPort)
{
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, deviceBit);
    if (!record || !entry)
        return;
    ULONG vic = 0, clock = 0;
    QxgmCurrentFormat(adapter, deviceBit, &vic, &clock);
    entry->colourFlags = record->signal;
    UCHAR data[13] = {};
    AviBytes(adapter, record, vic, data);
    UCHAR packet[QXGM_INFO_PACKET_BYTES];
    if (displayPort) {
        QxgmBuildDpPacket(packet, 0x82, data, sizeof data);
    } else {
        entry->clockRatio = PixelRepeated(vic) ? 4 : 2;
        QxgmBuildHdmiPacket(packet, 0x82, 2, 13, data);
    }
    QxgmWriteInfoPacket(adapter, packet, sizeof packet, entry->packetSlot, FALSE, 0);
}

} // namespace

VOID QxgmSendHdmiAviInfoFrame(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG deviceBit)
{
    SendAviInfoFrame(adapter, entry, deviceBit, false);
}

VOID QxgmSendDpAviInfoFrame(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG deviceBit)
{
    SendAviInfoFrame(adapter, entry, deviceBit, true);
}

VOID QxgmSendAudioInfoFrame(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, BOOLEAN displayPort)
{
    UCHAR data[10] = {};
    data[0] = static_cast<UCHAR>(entry->channels ? entry->channels - 1 : 0);
    UCHAR packet[QXGM_INFO_PACKET_BYTES];
    // A sink that declares no audio is sent no audio infoframe: its buffer
    // is cleared of what an earlier sink was sent.
    const QxgmDeviceRecord *record = entry->deviceBit ? QxgmGetDeviceRecord(adapter, entry->deviceBit) : nullptr;
    const ULONG size = QxgmRecordEdidSize(record);
    if (size && QxgmEdidDeclaresNoAudio(record->edid, size))
        std::memset(packet, 0, sizeof packet);
    else if (displayPort)
        QxgmBuildDpPacket(packet, 0x84, data, sizeof data);
    else
        QxgmBuildHdmiPacket(packet, 0x84, 1, 10, data);
    QxgmWriteInfoPacket(adapter, packet, sizeof packet, entry->packetSlot, TRUE, 0);
}

VOID QxgmSetPacketControl(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG, ULONG on, ULONG enable)
{
    if (!entry || (entry->sinkKind != 1 && entry->sinkKind != 2))
        return;
    const ULONG reg = kPacketControl[entry->sinkKind - 1];
    const ULONG bit = on ? 2 : 4;
    const ULONG old = QxgmReadRegisterAt(adapter, reg);
    if (!enable) {
        QxgmWriteRegisterAt(adapter, reg, old & ~bit);
        return;
    }
    const ULONG value = on ? entry->clockRatio << 28 | (old & 0x01FFE00E) | 0x180
                           : entry->clockRatio << 28 | (old & 0xFFFE) | 1 | 0x180000;
    QxgmWriteRegisterAt(adapter, reg, value);
    QxgmWriteRegisterAt(adapter, reg, QxgmReadRegisterAt(adapter, reg) | bit);
}
