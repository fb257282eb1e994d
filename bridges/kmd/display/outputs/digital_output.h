#pragma once
// The digital outputs: the two TMDS links (A and B) and the DisplayPort
// connector, their audio blocks and infoframe packets, and the digital
// formats and signals of HDMI, DVI and DisplayPort devices. The block lives
// in Display.DigitalOutputBlock from start to stop; every routine does
// nothing when it is absent.
#include <ntddk.h>

#include "core/adapter.h"
#include "display/display_state.h"

struct QxgmAdapter;
struct QxgmDigitalOutputBlock;
struct QxgmAudioOutputEntry;

// What a digital device drives (QxgmGetDigitalSinkKind).
enum : ULONG {
    QXGM_SINK_NONE = 0,
    QXGM_SINK_HDMI_A = 1,
    QXGM_SINK_HDMI_B = 2,
    QXGM_SINK_DISPLAYPORT = 3,
    QXGM_SINK_DVI_A = 4,
    QXGM_SINK_DVI_B = 5,
};

// The audio clock and stream state of one codec port (4: link A and
// DisplayPort, 8: link B).
struct QxgmAudioPortState {
    ULONG port;
    ULONG formatHigh;   // codec word of selector 2
    ULONG streamFormat; // bit 14: 44.1 kHz base
    ULONG dto[2];       // by base: 48 kHz, 44.1 kHz
    ULONG n[2];
    ULONG cts[2];
    ULONG idleDto;
    ULONG dpDto[2][2]; // [link rate: 2.7, 1.62 Gbit/s][base]
    UCHAR dpLinkRate;
    UCHAR dpInUse;
};

typedef ULONG (*QxgmAudioInitFn)(QxgmAdapter *, QxgmAudioOutputEntry *, ULONG deviceBit);
typedef VOID (*QxgmAudioReleaseFn)(QxgmAdapter *, QxgmAudioOutputEntry *, ULONG deviceBit);
typedef VOID (*QxgmAudioEnableFn)(QxgmAdapter *, QxgmAudioOutputEntry *, ULONG deviceBit);
typedef VOID (*QxgmAudioSwitchFn)(QxgmAdapter *, QxgmAudioOutputEntry *, ULONG deviceBit, ULONG on);

// One audio-capable output (entry 0 HDMI link A, 1 HDMI link B, 2
// DisplayPort).
struct QxgmAudioOutputEntry {
    ULONG deviceBit;
    LONG sinkKind; // 1-3; -1 not on this chip; 0 not in use
    ULONG clockRatio;
    ULONG subPackets;
    UCHAR channels;
    UCHAR sampleBits;
    ULONG colourFlags;
    UCHAR dpAudioByte;
    ULONG current[3]; // DTO, N, CTS last chosen
    ULONG options;
    UCHAR packetSlot;
    ULONG audioPort;
    QxgmAudioInitFn init;
    QxgmAudioReleaseFn release;
    QxgmAudioEnableFn enable;
    QxgmAudioSwitchFn configure;
    QxgmAudioSwitchFn setAudioOn;
};

constexpr ULONG QXGM_INFO_PACKET_BYTES = 36;
constexpr ULONG QXGM_DIGITAL_DEVICES_MAX = 5;

struct QxgmDigitalOutputBlock {
    ULONG initialised;
    QxgmAudioOutputEntry audioEntries[3];
    ULONG hwAudioClock;
    ULONG audioEnabled;
    ULONG forceDpAudio;
    PKDPC audioEventDpc;
    QxgmAudioPortState port4State, port8State;
    // Per link: the audio and the AVI packet last sent.
    UCHAR linkAPackets[2][QXGM_INFO_PACKET_BYTES];
    UCHAR linkBPackets[2][QXGM_INFO_PACKET_BYTES];
    ULONG savedAudioCtlB, savedAudioCtlA;
    LONG digitalDeviceCount;
    ULONG digitalDevices[QXGM_DIGITAL_DEVICES_MAX];
};

QxgmDigitalOutputBlock *QxgmDigitalBlock(QxgmAdapter *adapter);

// A read-modify-write of a 32-bit register: clear, then set bits.
inline VOID QxgmModifyRegisterAt(QxgmAdapter *adapter, ULONG offset, ULONG clear, ULONG set)
{
    QxgmWriteRegisterAt(adapter, offset, (QxgmReadRegisterAt(adapter, offset) & ~clear) | set);
}

// Sinks and links.
ULONG QxgmGetDigitalSinkKind(QxgmAdapter *adapter, ULONG deviceBit);
BOOLEAN QxgmIsDviSink(QxgmAdapter *adapter, ULONG deviceBit);
BOOLEAN QxgmIsHdmiSink(QxgmAdapter *adapter, ULONG deviceBit);
BOOLEAN QxgmIsDisplayPortSink(QxgmAdapter *adapter, ULONG deviceBit);
QxgmAudioOutputEntry *QxgmFindAudioOutputEntry(QxgmAdapter *adapter, ULONG deviceBit);
VOID QxgmResetDigitalLink(QxgmAdapter *adapter, ULONG deviceBit);
VOID QxgmSetAvMute(QxgmAdapter *adapter, const QxgmAudioOutputEntry *entry, ULONG mute);
VOID QxgmSaveAudioStreamFormats(QxgmAdapter *adapter, ULONG deviceBit);
VOID QxgmRestoreAudioStreamFormats(QxgmAdapter *adapter);
VOID QxgmRestoreDigitalAudioBlocks(QxgmAdapter *adapter);
// The codec words of a link's indirect window (selector 1: stream format,
// 2: its companion word).
ULONG QxgmReadCodecWord(QxgmAdapter *adapter, ULONG link, ULONG selector);
VOID NTAPI QxgmNoOpDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
BOOLEAN QxgmUnsupportedUtilRequest(QxgmAdapter *adapter, PVOID input, PVOID output);

// Audio.
VOID QxgmInitAudioOutputEntries(QxgmAdapter *adapter);
VOID QxgmReleaseAudioOutputEntries(QxgmAdapter *adapter);
VOID NTAPI QxgmAudioEventDpc(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
// The clock values of one port for the device's current format (DTO, N,
// CTS at both bases) and the audio infoframe.
VOID QxgmSetupHdmiAudioClocks(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG deviceBit);
VOID QxgmLoadHdmiAudioClock(QxgmAdapter *adapter, QxgmAudioPortState *state);
VOID QxgmSetupDpAudio(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG deviceBit);
VOID QxgmLoadDpAudioClock(QxgmAdapter *adapter, QxgmAudioPortState *state);
VOID QxgmSetAudioPinSense(QxgmAdapter *adapter, ULONG port, ULONG on);
ULONG QxgmHdmiAudioDtoForMode(QxgmAdapter *adapter, ULONG port);
// The row of the clock tables for a pixel clock in 100 Hz units; 11 when
// none.
ULONG QxgmAudioClockRow(ULONG pixelClock100Hz);
constexpr ULONG QXGM_AUDIO_NO_ROW = 11;
// The device's current format: its code and pixel clock (100 Hz); false
// when the video BIOS does not answer.
BOOLEAN QxgmCurrentFormat(QxgmAdapter *adapter, ULONG deviceBit, PULONG code, PULONG pixelClock);

// Infoframes.
ULONG QxgmHdmiPacketEcc(const UCHAR *bytes, ULONG length);
VOID QxgmBuildHdmiPacket(UCHAR *packet, UCHAR type, UCHAR version, UCHAR length, const UCHAR *data);
VOID QxgmBuildDpPacket(UCHAR *packet, UCHAR type, const UCHAR *data, ULONG length);
VOID QxgmWriteInfoPacket(QxgmAdapter *adapter, const UCHAR *bytes, ULONG length, ULONG slot, ULONG first,
                         ULONG index);
VOID QxgmSendHdmiAviInfoFrame(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG deviceBit);
VOID QxgmSendDpAviInfoFrame(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG deviceBit);
VOID QxgmSendAudioInfoFrame(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, BOOLEAN displayPort);
VOID QxgmSetPacketControl(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG count, ULONG on,
                          ULONG enable);

// Formats.
ULONG QxgmEnumDigitalFormats(QxgmAdapter *adapter, QxgmDeviceRecord *record, PUCHAR out, ULONG maxEntries);
VOID QxgmSetDefaultFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSaveFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmLoadAudioEnabled(QxgmAdapter *adapter, QxgmDeviceRecord *record);

// The size of a format identifier's mode on a device, width << 16 |
// height (HDTV: its format's; devices without a format list: the native
// size); 0 when unknown (digital_formats.cpp).
ULONG QxgmFormatModeSize(QxgmAdapter *adapter, const QxgmDeviceRecord *record, ULONG id);

// Routes the codec ports to the shown digital outputs after a mode set or
// a plug (digital_audio.cpp).
VOID QxgmUpdateDigitalAudioRouting(QxgmAdapter *adapter);

// Called before HDMI3 or HDMI4 is switched on; the links need nothing.
VOID QxgmNoDeviceHook(QxgmAdapter *adapter);

// The digital format choice and count of a device set-up (digital_formats.cpp).
VOID QxgmSelectDigitalFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record);
ULONG QxgmCountDigitalFormats(QxgmAdapter *adapter, QxgmDeviceRecord *record);

// The per-device mode-set steps of the digital formats and signals
// (digital_formats.cpp) and of the digital audio (digital_output.cpp).
VOID QxgmLoadAutoMode(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmLoadFormat(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG interlaced);
VOID QxgmLoadSignal(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmEnableAudioOutput(QxgmAdapter *adapter, QxgmDeviceRecord *record);
VOID QxgmSetAudioOutputEnabled(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG on);
