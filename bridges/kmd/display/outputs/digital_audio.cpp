// HDMI and DisplayPort audio: the audio entries and their callbacks, the
// bring-up of the audio blocks, the clock regeneration values (DTO, N, CTS)
// for the current mode and the codec's sample-rate base, the audio event
// DPC, the routing of the codec ports and the step after a mode set.
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/outputs/digital_output.h"
#include "display/modeset/mode_set.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "hardware/chip_caps.h"
#include "hardware/settings.h"
#include "services/services.h"

namespace
{

// Bit in Hw.FeatureFlags that tells the rest of the driver this adapter has digital audio.
// QxgmInitDigitalAudio sets or clears it.
constexpr ULONG kAudioFeatureFlag = 0x800;
// Bit 26 of the primary interrupt word. It says only that some codec event happened; which port
// raised it is read from kAudioEventStatus in the DPC.
constexpr ULONG kAudioEventBit = 1u << 26;
constexpr ULONG kBase441 = 1u << 14; // stream format: 44.1 kHz base

// Registers of the two codec ports (link A / link B).
struct PortRegisters {
    // kPorts fills these by position, so a field added or moved here must be moved in both of its
    // rows as well.
    ULONG linkControl, packetControl, dto, audioControl, audioBlock, codecCommand, audioOptions, timing,
        formatStatus, pinSense, codecReset, strobe, select, data, nCts0, nCts1;
};
// Index 0 serves audio port 4 and index 1 port 8. Most registers of the second port lie 0x2ADA0
// above those of the first, but nCts0 and nCts1 do not (0x83A8 against 0x33050), so the second row
// cannot be computed from the first.
constexpr PortRegisters kPorts[2] = {
    {0x8280, 0x8284, 0x8298, 0x829C, 0x82A0, 0x82A8, 0x82AC, 0x82DC, 0x82F8, 0x8308, 0x830C, 0x837C, 0x8380,
     0x8384, 0x83A8, 0x83AC},
    {0x33020, 0x33024, 0x33038, 0x3303C, 0x33040, 0x33048, 0x3304C, 0x3307C, 0x33098, 0x330A8, 0x330AC,
     0x3311C, 0x33120, 0x33124, 0x33050, 0x33054},
};
constexpr ULONG kAudioEventStatus = 0x8288;
constexpr ULONG kSetupWordsA[4] = {0x82E0, 0x82EC, 0x82F0, 0x82F4};
constexpr ULONG kSetupWordsB[4] = {0x33080, 0x3308C, 0x33090, 0x33094};
// Value i goes to word i of kSetupWordsA and of kSetupWordsB, so the three arrays must keep the
// same order and length.
constexpr ULONG kSetupValues[4] = {0x20FFF, 0x201, 0x400381, 0x90};
constexpr ULONG kClockRatioFraction = 0x8388, kClockRatioInteger = 0x838C;
constexpr ULONG kClockSourceA = 0x8390, kClockSourceB = 0x33058;
constexpr ULONG kDpSource = 0x8218, kDpAudioControl = 0x8240, kDpAudioOn = 0x8338, kDpAudioByte = 0x833C;
constexpr ULONG kDpLinkRate = 0x33128;

constexpr ULONG kCodecWaitLimitUs = 1000;
constexpr ULONG kCodecBusy = 0x8;

// The rows of the clock tables, by pixel clock in kHz.
constexpr ULONG kRowClocksKhz[11] = {25175, 25200, 27000,  27027,  54000, 54054,
                                     74174, 74250, 148350, 148500, 0};
// The divisor for the DTO, row for row with the kHz table that the lookup searches. The 0 in the
// last row stands for no clock and must be tested before dividing.
constexpr ULONG kRowClocksHz[11] = {25175000, 25200000, 27000000,  27027000,  54000000, 54054000,
                                    74175000, 74250000, 148350000, 148500000, 0};
// Recommended N and CTS at 48 kHz and 44.1 kHz per TMDS clock (25.2/1.001,
// 25.2, 27, 27 x 1.001, 54, 54 x 1.001, 74.25/1.001, 74.25, 148.5/1.001,
// 148.5 MHz; no clock).
constexpr ULONG kN[2][11] = {
    {6864, 6144, 6144, 6144, 6144, 6144, 11648, 6144, 5824, 6144, 6144},
    {7007, 6272, 6272, 6272, 6272, 6272, 17836, 6272, 8918, 6272, 6272},
};
// Each pair satisfies 128 x rate = clock x N / CTS. At 148.5 MHz and 48 kHz, 148500000 x 6144 /
// 148500 = 6144000 = 128 x 48000. An N changed alone would make the sink rebuild a wrong audio
// clock.
constexpr ULONG kCts[2][11] = {
    {28125, 25200, 27000, 27027, 54000, 54054, 140625, 74250, 140625, 148500, 0},
    {31250, 28000, 30000, 30030, 60000, 60060, 234375, 82500, 234375, 165000, 0},
};
// Index 0 is the 48 kHz base and index 1 the 44.1 kHz base. kN, kCts, the columns of kDpDto and
// the dto, n and cts arrays of the port state share this order, and kBase441 in the stream format
// picks the index.
constexpr ULONG kSampleRates[2] = {48000, 44100};
// The clock ratio per row: integer part, fraction.
constexpr ULONG kRatio[11][2] = {
    {0xF6, 0x01797CC3},
    {0xF3, 0xCF3CF3CF},
    {0xE3, 0x8E38E38E},
    {0xE3, 0x5406B4C8},
    {0x71, 0xC71C71C7},
    {0x71, 0xAA035A64},
    {0x52, 0xD489718C},
    {0x52, 0xBF5A814A},
    {0x29, 0x6A44B8C6},
    {0x29, 0x5FAD40A5},
    {0, 0},
};
// DisplayPort DTOs by link rate (2.7, 1.62 Gbit/s) and base.
constexpr ULONG kDpDto[2][2] = {{0x0BA69DBD, 0x0AB44753}, {0x136B06E7, 0x11D7218A}};

// True when at least one of the bits is in the current display set, so a caller may pass several
// devices at once.
bool Active(QxgmAdapter *adapter, ULONG bits)
{
    return (adapter->Display.DisplayDevices & bits) != 0;
}

// Any port other than 8 gives the first register set. StateOf uses the same rule, so registers and
// state of one entry cannot belong to different ports.
const PortRegisters &PortOf(ULONG port)
{
    return kPorts[port == 8 ? 1 : 0];
}

QxgmAudioPortState *StateOf(QxgmDigitalOutputBlock *block, ULONG port)
{
    return port == 8 ? &block->port8State : &block->port4State;
}

bool AudioOn(QxgmAdapter *adapter)
{
    const QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    return block && block->audioEnabled;
}

// The audio event joins the interrupt enables through the interrupt area.
VOID EnableAudioEvent(QxgmAdapter *adapter)
{
    // The hook may be absent; the audio event is then simply not enabled here.
    if (adapter->Display.UpdateInterruptMask)
        adapter->Display.UpdateInterruptMask(adapter, kAudioEventBit, 0);
}

// Bit 6 of the strobe is cleared first so that setting it makes a rising edge even if it was left
// high. The modify calls take the bits to clear, then the bits to set.
VOID CodecResetPulse(QxgmAdapter *adapter, const PortRegisters &r)
{
    QxgmModifyRegisterAt(adapter, r.codecReset, 0x40, 0);
    QxgmModifyRegisterAt(adapter, r.strobe, 0x40, 0);
    QxgmModifyRegisterAt(adapter, r.strobe, 0, 0x40);
    QxgmModifyRegisterAt(adapter, r.strobe, 0x40, 0);
}

// Gives the clock in units of 100 Hz, or 0 when the BIOS cannot report the current format.
ULONG PixelClockOf(QxgmAdapter *adapter, ULONG bit)
{
    ULONG code = 0, clock = 0;
    return QxgmCurrentFormat(adapter, bit, &code, &clock) ? clock : 0;
}

// Acts only for HDMI sinks at a clock in the table; in other cases both ratio registers keep what
// they held.
VOID LoadAudioClockRatio(QxgmAdapter *adapter, ULONG bit)
{
    const ULONG kind = QxgmGetDigitalSinkKind(adapter, bit);
    if (kind != QXGM_SINK_HDMI_A && kind != QXGM_SINK_HDMI_B)
        return;
    const ULONG row = QxgmAudioClockRow(PixelClockOf(adapter, bit));
    if (row == QXGM_AUDIO_NO_ROW)
        return;
    // The ratio is 6144 MHz over the pixel clock, as a 32-bit fraction and an integer part. For
    // 25.2 MHz it is 243.8095: integer 0xF3, fraction 0xCF3CF3CF. The fraction goes in first, and
    // bit 8 is set together with the integer.
    QxgmWriteRegisterAt(adapter, kClockRatioFraction, kRatio[row][1]);
    QxgmModifyRegisterAt(adapter, kClockRatioInteger, 0xFF, kRatio[row][0] | 0x100);
}

// ---- The callbacks ----

ULONG InitHdmiEntry(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG bit)
{
    ULONG subPackets = 1;
    // A failed read, 0 and anything above 2 all fall back to one sub-packet.
    // QxgmSetupHdmiAudioClocks compares the result with 2 to halve the DTO.
    if (QxgmGetRegistryDword(adapter, u"HDMISubPacketNum", &subPackets) != 0 || subPackets < 1 ||
        subPackets > 2)
        subPackets = 1;
    entry->subPackets = subPackets;
    entry->clockRatio = 2;
    // sinkKind must be set before init is called, since it decides port and packet slot here.
    if (entry->sinkKind == static_cast<LONG>(QXGM_SINK_HDMI_A)) {
        entry->audioPort = 4;
        entry->packetSlot = 4;
    } else if (entry->sinkKind == static_cast<LONG>(QXGM_SINK_HDMI_B)) {
        entry->audioPort = 8;
        entry->packetSlot = 5;
    } else {
        // Zero tells QxgmInitAudioOutputEntries to release the entry and drop its callbacks.
        return 0;
    }
    entry->options &= ~1u;
    entry->sampleBits = 16;
    entry->channels = 2;
    entry->deviceBit = bit;
    return 1;
}

ULONG InitDpEntry(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG bit)
{
    entry->options &= ~1u;
    entry->dpAudioByte = 0;
    // DisplayPort starts on port 4, the port the first HDMI output uses too. The two share
    // port4State, which is why dpInUse exists.
    entry->audioPort = 4;
    entry->packetSlot = 6;
    entry->channels = 2;
    entry->sampleBits = 16;
    entry->deviceBit = bit;
    ULONG force = 0;
    // The override is on only when the value exists and is not zero; it is stored as exactly 0 or
    // 1.
    if (QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter))
        block->forceDpAudio =
            QxgmGetRegistryDword(adapter, u"QxGDW_ForceAudioOnForDP", &force) == 0 && force ? 1 : 0;
    return 1;
}

// Only the device bit is dropped. The callbacks are cleared by the caller afterwards, because this
// function is reached through one of them.
VOID ReleaseEntry(QxgmAdapter *, QxgmAudioOutputEntry *entry, ULONG)
{
    entry->deviceBit = 0;
}

VOID ConfigureHdmi(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG bit, ULONG on)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    // sinkKind minus one indexes kPorts, which has two rows. The DisplayPort entry's kind 3 would
    // read past its end.
    if (!block || (entry->sinkKind != 1 && entry->sinkKind != 2))
        return;
    const PortRegisters &r = kPorts[entry->sinkKind - 1];
    if (!on) {
        // Switching off clears only bit 1 of the packet control; clocks and port state stay as
        // they were.
        QxgmModifyRegisterAt(adapter, r.packetControl, 2, 0);
        return;
    }
    QxgmAudioPortState *state = StateOf(block, entry->audioPort);
    // Tells the event DPC to reload the HDMI clock, not the DisplayPort one, when the codec
    // changes its stream format.
    state->dpInUse = 0;
    // The sink stays muted while packets stop and the clock values change; the mute is lifted as
    // the last step.
    QxgmSetAvMute(adapter, entry, 1);
    QxgmModifyRegisterAt(adapter, r.packetControl, 2, 0);
    // Must run before QxgmLoadHdmiAudioClock, which only writes what this call has stored in the
    // port state.
    QxgmSetupHdmiAudioClocks(adapter, entry, bit);
    QxgmSendHdmiAviInfoFrame(adapter, entry, bit);
    QxgmSetPacketControl(adapter, entry, 2, 1, 1);
    QxgmLoadHdmiAudioClock(adapter, state);
    QxgmSetAvMute(adapter, entry, 0);
}

VOID ConfigureDp(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG bit, ULONG on)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    if (!on) {
        QxgmModifyRegisterAt(adapter, kDpAudioControl, 2, 0);
        return;
    }
    QxgmAudioPortState *state = StateOf(block, entry->audioPort);
    // From here on an event on this port reloads the DisplayPort DTO, as long as the DisplayPort
    // device is active.
    state->dpInUse = 1;
    QxgmModifyRegisterAt(adapter, kDpAudioControl, 2, 0);
    // Fills the link rate and DTO table in the port state that QxgmLoadDpAudioClock reads below.
    QxgmSetupDpAudio(adapter, entry, bit);
    QxgmSendDpAviInfoFrame(adapter, entry, bit);
    QxgmModifyRegisterAt(adapter, kDpAudioOn, 1u << 24, 0);
    QxgmLoadDpAudioClock(adapter, state);
    QxgmModifyRegisterAt(adapter, kDpAudioByte, 0xFF000000, static_cast<ULONG>(entry->dpAudioByte) << 24);
    // Both bits set here lie inside the cleared mask, so the whole field gets a fixed value
    // whatever it held before.
    QxgmModifyRegisterAt(adapter, kDpAudioControl, 0x787D0, 0x8010);
}

VOID SetHdmiAudioOn(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG, ULONG on)
{
    if (entry->sinkKind != 1 && entry->sinkKind != 2)
        return;
    const ULONG reg = kPorts[entry->sinkKind - 1].audioControl;
    // Bit 29 works in reverse: clear means audio on, set means off. QxgmLoadHdmiAudioClock keeps
    // this bit when it rewrites the register.
    QxgmModifyRegisterAt(adapter, reg, on ? 1u << 29 : 0, on ? 0 : 1u << 29);
}

VOID SetDpAudioOn(QxgmAdapter *adapter, QxgmAudioOutputEntry *, ULONG, ULONG on)
{
    // Unlike the HDMI bit this one is direct: bit 25 set means on. Bit 24 of the control register
    // is then set for both on and off.
    QxgmModifyRegisterAt(adapter, kDpAudioOn, on ? 0 : 1u << 25, on ? 1u << 25 : 0);
    QxgmModifyRegisterAt(adapter, kDpAudioControl, 0, 1u << 24);
}

VOID EnableHdmi(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG bit)
{
    // Recorded before the audio test, so the entry knows its device even when audio is disabled
    // and nothing is programmed.
    entry->deviceBit = bit;
    if (!AudioOn(adapter))
        return;
    const ULONG family = adapter->Hw.ChipFamily;
    // Bit 0 of the audio block is set on both ports, whichever one this entry uses.
    QxgmModifyRegisterAt(adapter, kPorts[0].audioBlock, 0, 1);
    QxgmModifyRegisterAt(adapter, kPorts[1].audioBlock, 0, 1);
    if (family == QXGM_FAMILY_12 || (family == QXGM_FAMILY_13 && adapter->Hw.Identity.RevisionId == 0)) {
        QxgmModifyRegisterAt(adapter, kPorts[1].audioOptions, 0xC0000000, 0x40000000);
        QxgmModifyRegisterAt(adapter, kPorts[0].audioOptions, 0xC0000000, 0x40000000);
        QxgmWriteRegisterAt(adapter, kClockSourceB, 0x2000000);
        QxgmWriteRegisterAt(adapter, kClockSourceA, 0x2000000);
    }
    // The two masks together cover bits 2-15, so this field is rewritten in full while bits 0-1
    // keep their value.
    if (family == QXGM_FAMILY_13 || family == QXGM_FAMILY_16)
        QxgmModifyRegisterAt(adapter, kPorts[0].select, 0x38E0, 0xC71C);
    const PortRegisters &r = PortOf(entry->audioPort);
    // On this family bit 11 is set for HDMI; EnableDp clears it on its port.
    if (family == QXGM_FAMILY_16)
        QxgmModifyRegisterAt(adapter, r.audioOptions, 0, 1u << 11);
    CodecResetPulse(adapter, r);
    LoadAudioClockRatio(adapter, bit);
    // In each of the two low bytes the lower four bits become 2: 0xD clears the others and 0x2
    // sets bit 1.
    QxgmModifyRegisterAt(adapter, kPorts[0].timing, 0xD0D, 0x202);
    QxgmModifyRegisterAt(adapter, kPorts[1].timing, 0xD0D, 0x202);
    EnableAudioEvent(adapter);
    entry->configure(adapter, entry, bit, 1);
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
    // HDMI audio follows the setting of the device record and stays off when there is no record.
    // EnableDp switches audio on without asking.
    entry->setAudioOn(adapter, entry, bit, record ? record->audioEnabled : 0);
}

VOID EnableDp(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG bit)
{
    entry->deviceBit = bit;
    if (!AudioOn(adapter))
        return;
    QxgmModifyRegisterAt(adapter, kPorts[0].audioBlock, 0, 1);
    QxgmModifyRegisterAt(adapter, kPorts[1].audioBlock, 0, 1);
    // The source bit and the audio options must follow the same port, or the DisplayPort stream
    // and the codec would use different links.
    if (entry->audioPort == 8) {
        QxgmModifyRegisterAt(adapter, kDpSource, 0, 1u << 16);
        QxgmModifyRegisterAt(adapter, kPorts[1].audioOptions, 1u << 11, 0);
    } else {
        QxgmModifyRegisterAt(adapter, kDpSource, 1u << 16, 0);
        QxgmModifyRegisterAt(adapter, kPorts[0].audioOptions, 1u << 11, 0);
    }
    if (adapter->Hw.ChipFamily == QXGM_FAMILY_16)
        QxgmModifyRegisterAt(adapter, kPorts[0].select, 0, 0xFFFC);
    CodecResetPulse(adapter, PortOf(entry->audioPort));
    EnableAudioEvent(adapter);
    entry->configure(adapter, entry, bit, 1);
    entry->setAudioOn(adapter, entry, bit, 1);
}

// A null callback marks an entry without that operation. Because release is tested before it is
// called, releasing the entries twice does nothing the second time.
VOID ClearCallbacks(QxgmAudioOutputEntry &entry)
{
    entry.init = nullptr;
    entry.release = nullptr;
    entry.enable = nullptr;
    entry.configure = nullptr;
    entry.setAudioOn = nullptr;
}

// The after-mode-set step of one link.
struct IdleLink {
    ULONG savedCtl;
    const PortRegisters &r;
    ULONG port;
    bool linkDeviceActive; // an HDMI or DisplayPort device uses the link
};

// Gives a link its resting state after a mode set and records the DTO it ends with. That record is
// what the event DPC writes back when no audio device uses the link.
VOID SettleLink(QxgmAdapter *adapter, QxgmAudioPortState &state, const IdleLink &link, bool dviOnDp)
{
    QxgmModifyRegisterAt(adapter, link.r.linkControl, 1, 2);
    // A link in use keeps the DTO its enable step loaded. An idle one, or one whose DisplayPort
    // output drives a DVI sink, gets a DTO for the mode, or a fixed pattern when none can be
    // computed.
    if (!link.linkDeviceActive || dviOnDp) {
        if (adapter->Hw.ChipFamily == QXGM_FAMILY_16)
            QxgmModifyRegisterAt(adapter, link.r.audioOptions, 0, 1u << 11);
        const ULONG dto = QxgmHdmiAudioDtoForMode(adapter, link.port);
        QxgmWriteRegisterAt(adapter, link.r.dto, dto ? dto : 0xBBBBBBBB);
    }
    // Also covers a link in use whose DTO was never loaded: the register is not left at 0.
    if (QxgmReadRegisterAt(adapter, link.r.dto) == 0)
        QxgmWriteRegisterAt(adapter, link.r.dto, 0xFFFFFFFF);
    // Read back from the register, so it holds the value really in force, whichever branch above
    // wrote it.
    state.idleDto = QxgmReadRegisterAt(adapter, link.r.dto);
    const ULONG packet = QxgmReadRegisterAt(adapter, link.r.packetControl);
    // Bit 30 is set only when bits 28-30 are all clear; another value already in that field is
    // kept.
    if ((packet & 0x70000000) == 0)
        QxgmWriteRegisterAt(adapter, link.r.packetControl, (packet & 0xCFFFFFFF) | 0x40000000);
}

bool InterlacedHdtvActive(QxgmAdapter *adapter)
{
    if (!Active(adapter, QXGM_DEVICE_HDTV))
        return false;
    const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, QXGM_DEVICE_HDTV);
    const ULONG f = record ? record->format : 0;
    // The format is compared as a whole value. A missing record gives 0, which matches none of
    // these.
    return f == 16 || f == 64 || f == 144 || f == 192;
}

} // namespace

// Both outputs are zeroed before the BIOS is asked, so a caller that ignores the result, as
// QxgmSetupHdmiAudioClocks does, sees code 0 and clock 0 on failure.
BOOLEAN QxgmCurrentFormat(QxgmAdapter *adapter, ULONG bit, PULONG code, PULONG pixelClock)
{
    *code = 0;
    *pixelClock = 0;
    // The first word tells the BIOS the record size: 12 words of 4 bytes are 48.
    ULONG record[12] = {48};
    if (!adapter->Hw.BiosHandle ||
        CBiosGetCurrentFormatAttrib(adapter->Hw.BiosHandle, bit, record) != CBIOS_SUCCESS)
        return FALSE;
    *code = record[1];
    *pixelClock = record[4];
    return TRUE;
}

ULONG QxgmAudioClockRow(ULONG pixelClock)
{
    // The clock comes in units of 100 Hz: 1485000 becomes 148500 kHz and finds row 9. The division
    // drops the last digit and the match is then exact, so 252009 still gives row 1 and 252010
    // gives none. A clock below 10 finds the last row, whose values are zero clocks.
    const ULONG khz = pixelClock / 10;
    for (ULONG row = 0; row < 11; row++)
        if (kRowClocksKhz[row] == khz)
            return row;
    return QXGM_AUDIO_NO_ROW;
}

VOID QxgmInitAudioOutputEntries(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    // The order is tied to sinkKind, which is the index plus one: the first HDMI output is 1, the
    // second 2, DisplayPort 3.
    static const ULONG kEntryDevices[3] = {QXGM_DEVICE_HDMI3, QXGM_DEVICE_HDMI4, QXGM_DEVICE_DP5};
    const ULONG chipClass = adapter->Hw.ChipClass;
    for (ULONG i = 0; i < 3; i++) {
        QxgmAudioOutputEntry &entry = block->audioEntries[i];
        // Clears the callbacks too, so on chip classes not handled below the entries stay without
        // operations.
        std::memset(&entry, 0, sizeof entry);
        if (chipClass == QXGM_CHIP_CLASS_900F) {
            entry.sinkKind = static_cast<LONG>(i + 1);
            entry.release = ReleaseEntry;
            if (i < 2) {
                entry.init = InitHdmiEntry;
                entry.enable = EnableHdmi;
                entry.configure = ConfigureHdmi;
                entry.setAudioOn = SetHdmiAudioOn;
            } else {
                entry.init = InitDpEntry;
                entry.enable = EnableDp;
                entry.configure = ConfigureDp;
                entry.setAudioOn = SetDpAudioOn;
            }
        } else if (chipClass == QXGM_CHIP_CLASS_110F || (chipClass == QXGM_CHIP_CLASS_8E00 && i == 0)) {
            entry.sinkKind = -1;
        }
        if (entry.init && !entry.init(adapter, &entry, kEntryDevices[i])) {
            // Release has to come before ClearCallbacks, which wipes the pointer.
            if (entry.release)
                entry.release(adapter, &entry, kEntryDevices[i]);
            ClearCallbacks(entry);
        }
    }
    // The clock loaders find their registers through this number, so it is set even when the
    // entries have no callbacks.
    block->port4State.port = 4;
    block->port8State.port = 8;
}

VOID QxgmReleaseAudioOutputEntries(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    for (QxgmAudioOutputEntry &entry : block->audioEntries) {
        if (entry.release)
            entry.release(adapter, &entry, 0);
        ClearCallbacks(entry);
    }
}

// Decides whether the adapter has audio and does the first setup of both audio blocks. Chip
// classes other than these two leave the feature flag as they found it.
VOID QxgmInitDigitalAudio(QxgmAdapter *adapter)
{
    QxgmHardware &hw = adapter->Hw;
    if (hw.ChipClass == QXGM_CHIP_CLASS_110F) {
        hw.FeatureFlags &= ~kAudioFeatureFlag;
        return;
    }
    if (hw.ChipClass != QXGM_CHIP_CLASS_900F)
        return;
    // Either the expected parent bridge vendor or bit 6 of the BIOS register is enough to turn the
    // feature on.
    if (hw.BridgeVendorId == QXGM_PARENT_BRIDGE_VENDOR_ID || (QxgmBiosReadReg(adapter, 8, 0xF1) & 0x40))
        hw.FeatureFlags |= kAudioFeatureFlag;
    else
        hw.FeatureFlags &= ~kAudioFeatureFlag;
    if (!(hw.FeatureFlags & kAudioFeatureFlag))
        return;
    if (QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter)) {
        // Saved before bit 0 is set below. Bit 4 of these words later decides, per port, whether
        // pin sense, status handling and the step after a mode set touch the port at all.
        block->savedAudioCtlA = QxgmReadRegisterAt(adapter, kPorts[0].audioBlock);
        block->savedAudioCtlB = QxgmReadRegisterAt(adapter, kPorts[1].audioBlock);
    }
    const bool family12 = hw.ChipFamily == QXGM_FAMILY_12;
    // On this family each port gets its four setup words before bit 0 of its own audio block is
    // set.
    if (family12)
        for (ULONG i = 0; i < 4; i++)
            QxgmWriteRegisterAt(adapter, kSetupWordsA[i], kSetupValues[i]);
    QxgmModifyRegisterAt(adapter, kPorts[0].audioBlock, 0, 1);
    if (family12)
        for (ULONG i = 0; i < 4; i++)
            QxgmWriteRegisterAt(adapter, kSetupWordsB[i], kSetupValues[i]);
    QxgmModifyRegisterAt(adapter, kPorts[1].audioBlock, 0, 1);
    if (hw.ChipFamily == QXGM_FAMILY_13 || hw.ChipFamily == QXGM_FAMILY_16) {
        QxgmModifyRegisterAt(adapter, kPorts[0].timing, 0xD0D, 0x202);
        QxgmModifyRegisterAt(adapter, kPorts[1].timing, 0xD0D, 0x202);
        QxgmModifyRegisterAt(adapter, kPorts[0].select, 0x38E0, 0xC71C);
    }
}

VOID QxgmSetupHdmiAudioClocks(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG bit)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block || !entry)
        return;
    QxgmAudioPortState *state = StateOf(block, entry->audioPort);
    ULONG code = 0, p = 0;
    QxgmCurrentFormat(adapter, bit, &code, &p);
    const ULONG row = QxgmAudioClockRow(p);
    // Both bases are computed now, so that the event DPC can change between them by picking an
    // index when the codec switches rate.
    for (ULONG i = 0; i < 2; i++) {
        const ULONGLONG fs = kSampleRates[i];
        ULONG dto, n, cts;
        if (code != 0 && row != QXGM_AUDIO_NO_ROW) {
            n = kN[i][row];
            cts = kCts[i][row];
            // The DTO is rate x 2^40 / clock: 48000 at 148.5 MHz gives 355397697. The shifted rate
            // needs 56 bits, hence the 64-bit arithmetic.
            dto = kRowClocksHz[row] ? static_cast<ULONG>((fs << 40) / kRowClocksHz[row]) : 0;
        } else {
            // Clocks outside the table use the same formula with the measured clock times 100 to
            // reach Hz, then N = 128 x rate / 1000 and CTS = the clock in kHz. A zero clock gives
            // DTO 0 and no division.
            dto = p ? static_cast<ULONG>((fs << 40) / (static_cast<ULONGLONG>(p) * 100)) : 0;
            n = static_cast<ULONG>(128 * fs / 1000);
            cts = static_cast<ULONG>(static_cast<ULONGLONG>(p) * 100 / 1000);
        }
        // With the hardware clock two sub-packets need half the DTO. Without it the DTO is scaled
        // by 25/48 or 49/48 and cut to a multiple of 256: 355397697 with one sub-packet becomes
        // 362801664. Dividing by 48 first keeps the product within 32 bits at the table's clocks.
        if (entry->subPackets == 2)
            dto = block->hwAudioClock ? dto / 2 : ((dto / 48) * 25 + 128) & ~0xFFu;
        else if (!block->hwAudioClock)
            dto = ((dto / 48) * 49 + 80) & ~0xFFu;
        state->dto[i] = dto;
        state->n[i] = n;
        state->cts[i] = cts;
    }
    const ULONG base = (state->streamFormat & kBase441) ? 1 : 0;
    // The entry keeps a copy of the values for the base in force now; it is made before the audio
    // info frame is sent.
    entry->current[0] = state->dto[base];
    entry->current[1] = state->n[base];
    entry->current[2] = state->cts[base];
    QxgmSendAudioInfoFrame(adapter, entry, FALSE);
}

// Writes the stored values for the codec's present base. It computes nothing, which lets both the
// configure step and the event DPC call it, provided QxgmSetupHdmiAudioClocks ran for the mode.
VOID QxgmLoadHdmiAudioClock(QxgmAdapter *adapter, QxgmAudioPortState *state)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block || !state)
        return;
    const PortRegisters &r = PortOf(state->port);
    const ULONG i = (state->streamFormat & kBase441) ? 1 : 0;
    QxgmWriteRegisterAt(adapter, r.dto, state->dto[i]);
    if (!block->hwAudioClock) {
        // Without the hardware clock no N and CTS are written. Bits 29-31, the audio-off bit among
        // them, survive.
        QxgmModifyRegisterAt(adapter, r.audioControl, 0x1FFFFFFF, 0);
        return;
    }
    const ULONG cts = state->cts[i];
    // CTS is split: its low 12 bits sit above the 20 bits of N, the next 8 go to the second
    // register with bit 30. CTS 148500 (0x24414) and N 6144 (0x1800) give 0x41401800 and
    // 0x40000024.
    QxgmWriteRegisterAt(adapter, r.nCts0, cts << 20 | (state->n[i] & 0xFFFFF));
    QxgmWriteRegisterAt(adapter, r.nCts1, ((cts >> 12) & 0xFF) | 0x40000000);
    const ULONG control = QxgmReadRegisterAt(adapter, r.audioControl);
    // CTS minus one goes to bits 8 and up with bit 28 set, and the top four bits are kept. For CTS
    // 148500 the part added is 0x12441300.
    QxgmWriteRegisterAt(adapter, r.audioControl, (control & 0xF0000000) | ((cts - 1) | 0x100000) << 8);
}

VOID QxgmSetupDpAudio(QxgmAdapter *adapter, QxgmAudioOutputEntry *entry, ULONG)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block || !entry)
        return;
    QxgmAudioPortState *state = StateOf(block, entry->audioPort);
    // Bit 16 of the link rate register set selects row 0 of kDpDto (2.7 Gbit/s), clear selects row
    // 1 (1.62).
    state->dpLinkRate = (QxgmReadRegisterAt(adapter, kDpLinkRate) & (1u << 16)) ? 0 : 1;
    std::memcpy(state->dpDto, kDpDto, sizeof kDpDto);
    QxgmSendAudioInfoFrame(adapter, entry, TRUE);
}

VOID QxgmLoadDpAudioClock(QxgmAdapter *adapter, QxgmAudioPortState *state)
{
    if (!state)
        return;
    const PortRegisters &r = PortOf(state->port);
    const ULONG base = (state->streamFormat & kBase441) ? 1 : 0;
    // The rate is masked to one bit to stay inside the two rows. The values follow the HDMI
    // formula with the link clock: 48000 x 2^40 / 270 MHz is 0x0BA69DBD.
    QxgmWriteRegisterAt(adapter, r.dto, state->dpDto[state->dpLinkRate & 1][base]);
    QxgmModifyRegisterAt(adapter, r.audioControl, 0xFF, 0);
}

// Runs after QxgmFilterAudioInterrupt has queued it. For each port that raised an event it reads
// the codec's new stream format and reloads the clock to match.
VOID NTAPI QxgmAudioEventDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *adapter = static_cast<QxgmAdapter *>(context);
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    const ULONG status = QxgmReadRegisterAt(adapter, kAudioEventStatus);
    // Both event bits are written back as 0 at once; the copy in status decides below which ports
    // are served.
    QxgmWriteRegisterAt(adapter, kAudioEventStatus, status & ~(3u << 25));
    if (status & (1u << 25)) {
        block->port4State.formatHigh = QxgmReadCodecWord(adapter, 0, 2);
        block->port4State.streamFormat = QxgmReadCodecWord(adapter, 0, 1);
        // Without an audio device on the link the resting DTO from SettleLink goes back. Otherwise
        // dpInUse and an active DisplayPort choose between the two loaders, because port 4 serves
        // both kinds.
        if (!Active(adapter, QXGM_DEVICE_HDMI3 | QXGM_DEVICE_DP5))
            QxgmWriteRegisterAt(adapter, kPorts[0].dto, block->port4State.idleDto);
        else if (block->port4State.dpInUse && Active(adapter, QXGM_DEVICE_DP5))
            QxgmLoadDpAudioClock(adapter, &block->port4State);
        else
            QxgmLoadHdmiAudioClock(adapter, &block->port4State);
    }
    if (status & (1u << 26)) {
        const PortRegisters &r = kPorts[1];
        // The top byte of the select register is the index: word 2 is read first, then word 1, as
        // for port 4 above. It returns to 0 after each read.
        QxgmWriteRegisterAt(adapter, r.select, 0x2000000);
        block->port8State.formatHigh = QxgmReadRegisterAt(adapter, r.data);
        QxgmWriteRegisterAt(adapter, r.select, 0);
        QxgmWriteRegisterAt(adapter, r.select, 0x1000000);
        block->port8State.streamFormat = QxgmReadRegisterAt(adapter, r.data);
        QxgmWriteRegisterAt(adapter, r.select, 0);
        if (Active(adapter, QXGM_DEVICE_HDMI4))
            QxgmLoadHdmiAudioClock(adapter, &block->port8State);
        else
            QxgmWriteRegisterAt(adapter, r.dto, block->port8State.idleDto);
    }
}

// Claims the interrupt only when the audio event is raised, audio is enabled and a DPC exists; the
// result is then that of queueing the DPC.
BOOLEAN QxgmFilterAudioInterrupt(QxgmAdapter *adapter, ULONG primary)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!(primary & kAudioEventBit) || !block || !block->audioEnabled || !block->audioEventDpc)
        return FALSE;
    return QxgmInsertQueueDpc(block->audioEventDpc, nullptr, nullptr);
}

VOID QxgmAudioStatusInterrupt(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block || adapter->Hw.Identity.SubsystemId == 0x473)
        return;
    struct StatusPort {
        ULONG saved, format;
        const PortRegisters &r;
    };
    const StatusPort ports[2] = {{block->savedAudioCtlA, 0x8330, kPorts[0]},
                                 {block->savedAudioCtlB, 0x330D0, kPorts[1]}};
    for (const StatusPort &p : ports) {
        if (!(p.saved & 0x10))
            continue;
        // Index 0x22 of the port holds the codec's rate code and the one in force.
        const ULONG v = QxgmReadRegisterAt(adapter, p.r.select);
        // The low 24 bits are kept while the index byte changes, and are put back with index 0
        // after the read.
        QxgmWriteRegisterAt(adapter, p.r.select, (v & 0xFFFFFF) | 0x22000000);
        const ULONG g = QxgmReadRegisterAt(adapter, p.r.data);
        QxgmWriteRegisterAt(adapter, p.r.select, v & 0xFFFFFF);
        // Equal codes mean the rate is already in force and the port needs no update.
        if ((g & 0xF) == ((g >> 4) & 0xF))
            continue;
        // The code is written to both halves of the byte: code 3 gives 0x3300. The pulse on bit 1
        // of the select register follows the new value.
        QxgmModifyRegisterAt(adapter, p.format, 0xFF00, ((g & 0xF) * 0x11) << 8);
        QxgmModifyRegisterAt(adapter, p.r.select, 0, 0x2);
        QxgmModifyRegisterAt(adapter, p.r.select, 0x2, 0);
    }
}

// Reports a sink as plugged or unplugged to the codec of one port and, if the codec then asks for
// it, sends a command. Ports without bit 4 in their saved word are left alone.
VOID QxgmSetAudioPinSense(QxgmAdapter *adapter, ULONG port, ULONG on)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    const ULONG saved = port == 8 ? block->savedAudioCtlB : block->savedAudioCtlA;
    if (!(saved & 0x10))
        return;
    const PortRegisters &r = PortOf(port);
    // v is what plugged looks like and m the bits that count. The wider pair applies when bits
    // 20-23 of the format status are 1.
    ULONG v = 0x80000000, m = 0x80000000;
    if (((QxgmReadRegisterAt(adapter, r.formatStatus) >> 20) & 0xF) == 1) {
        v = 0x80778866;
        m = 0xFFFFFFFE;
    }
    const ULONG want = on ? v : 0;
    QxgmModifyRegisterAt(adapter, r.pinSense, m, want);
    // A pulse on bit 5 follows the new pin state; the read at index 6 then checks it.
    QxgmModifyRegisterAt(adapter, r.strobe, 0, 0x20);
    QxgmModifyRegisterAt(adapter, r.strobe, 0x20, 0);
    QxgmModifyRegisterAt(adapter, r.select, 0xFF000000, 6u << 24);
    // The command is sent only if the codec shows the requested state in the masked bits;
    // otherwise only the index is reset.
    if ((QxgmReadRegisterAt(adapter, r.data) & m) == want) {
        QxgmModifyRegisterAt(adapter, r.select, 0xFF000000, 4u << 24);
        const ULONG data = QxgmReadRegisterAt(adapter, r.data);
        if (data & 0x80) {
            // The shift keeps the low 6 bits of data and drops bit 7, which was just tested. Data
            // 0x83 on port 4 gives 0x0C000001.
            QxgmWriteRegisterAt(adapter, r.codecCommand, data << 26 | (port == 8 ? 2 : 1));
            if (port == 8) {
                // The codec takes the command in about 30 us; a codec that
                // never answers is given up after 1 ms.
                QxgmStallMicroseconds(30);
                ULONG waited = 30;
                while ((QxgmReadRegisterAt(adapter, kPorts[0].codecCommand) & kCodecBusy) &&
                       waited < kCodecWaitLimitUs) {
                    QxgmStallMicroseconds(10);
                    waited += 10;
                }
                // A timeout is only reported; the step below still runs.
                if (QxgmReadRegisterAt(adapter, kPorts[0].codecCommand) & kCodecBusy)
                    QxgmDebugPrint(DPFLTR_ERROR_LEVEL,
                                   "QxgmSetAudioPinSense: codec command of port 8 still busy\n");
            }
            QxgmModifyRegisterAt(adapter, r.audioBlock, 0, 8);
        }
    }
    // Reached from both outcomes of the check, so the index byte is 0 for the next user of the
    // port.
    QxgmModifyRegisterAt(adapter, r.select, 0xFF000000, 0);
}

VOID QxgmUpdateDigitalAudioRouting(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    // A device counts only when it is both in the display set and connected.
    const ULONG d = adapter->Display.DisplayDevices & adapter->Display.Masks.ConnectStatus;
    bool onA = (d & QXGM_DEVICE_HDMI3) != 0;
    bool onB = (d & QXGM_DEVICE_HDMI4) != 0;
    if (d & QXGM_DEVICE_DP5) {
        const QxgmAudioOutputEntry *entry = QxgmFindAudioOutputEntry(adapter, QXGM_DEVICE_DP5);
        const ULONG port = entry && entry->audioPort == 8 ? 8 : 4;
        // Added to what HDMI decided, so an active DisplayPort cannot switch off a port that HDMI
        // needs. Without an entry DisplayPort counts as port 4.
        onB = onB || port == 8;
        onA = onA || port == 4;
    }
    QxgmSetAudioPinSense(adapter, 4, onA);
    QxgmSetAudioPinSense(adapter, 8, onB);
}

ULONG QxgmHdmiAudioDtoForMode(QxgmAdapter *adapter, ULONG port)
{
    // The order is the preference: the first active device supplies the clock, the port's own DVI
    // and CRT before those of the other port.
    static const ULONG kPort4[] = {QXGM_DEVICE_DVI3,  QXGM_DEVICE_CRT,  QXGM_DEVICE_HDTV,
                                   QXGM_DEVICE_HDMI4, QXGM_DEVICE_DVI4, QXGM_DEVICE_CRT2};
    static const ULONG kPort8[] = {QXGM_DEVICE_DVI4,  QXGM_DEVICE_CRT2, QXGM_DEVICE_HDTV,
                                   QXGM_DEVICE_HDMI3, QXGM_DEVICE_DVI3, QXGM_DEVICE_CRT};
    const bool eight = port == 8;
    // Zero means that no idle DTO applies, because HDMI uses this port; SettleLink then writes its
    // fixed pattern if it asked.
    if (Active(adapter, eight ? QXGM_DEVICE_HDMI4 : QXGM_DEVICE_HDMI3))
        return 0;
    ULONG device = 0;
    for (ULONG bit : eight ? kPort8 : kPort4)
        if (!device && Active(adapter, bit))
            device = bit;
    if (!device)
        return 0;
    ULONG code = 0, p = 0;
    if (!QxgmCurrentFormat(adapter, device, &code, &p) || p == 0)
        return 0;
    // 12288000 x 2^32 equals 48000 x 2^40, so this is twice the 48 kHz value: 710795394 at 148.5
    // MHz.
    return static_cast<ULONG>(2 * ((12288000ull << 32) / (static_cast<ULONGLONG>(p) * 100)));
}

VOID QxgmAfterModeSetDigitalAudio(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block || adapter->Hw.ChipClass != QXGM_CHIP_CLASS_900F)
        return;
    if (block->savedAudioCtlA & 0x10) {
        const ULONG kind =
            Active(adapter, QXGM_DEVICE_DP5) ? QxgmGetDigitalSinkKind(adapter, QXGM_DEVICE_DP5) : 0;
        // DisplayPort then counts as an active link device but carries DVI, so SettleLink must
        // still load the idle DTO.
        const bool dviOnDp = adapter->Hw.ChipFamily == QXGM_FAMILY_16 && Active(adapter, QXGM_DEVICE_DP5) &&
                             (kind == QXGM_SINK_DVI_A || kind == QXGM_SINK_DVI_B);
        SettleLink(
            adapter, block->port4State,
            {block->savedAudioCtlA, kPorts[0], 4, Active(adapter, QXGM_DEVICE_HDMI3 | QXGM_DEVICE_DP5)},
            dviOnDp);
        if (!InterlacedHdtvActive(adapter)) {
            const UCHAR a8 = QxgmBiosReadReg(adapter, 1, 0xA8);
            // Bit 3 of register 0xA8 is 0 while bit 7 of 0x8F is set for this port, and 1 for port
            // 8 below. The old bit is put back afterwards. These writes take the value, then the
            // mask of bits to keep.
            QxgmBiosWriteReg(adapter, 1, 0xA8, 0, 0xF7);
            QxgmBiosWriteReg(adapter, 1, 0x8F, 0x80, 0x7F);
            QxgmBiosWriteReg(adapter, 1, 0xA8, a8 & 8, 0xF7);
        }
    }
    if (block->savedAudioCtlB & 0x10) {
        SettleLink(adapter, block->port8State,
                   {block->savedAudioCtlB, kPorts[1], 8, Active(adapter, QXGM_DEVICE_HDMI4)}, false);
        const UCHAR a8 = QxgmBiosReadReg(adapter, 1, 0xA8);
        QxgmBiosWriteReg(adapter, 1, 0xA8, 8, 0xF7);
        QxgmBiosWriteReg(adapter, 12, 0x8F, 0x80, 0x7F);
        QxgmBiosWriteReg(adapter, 1, 0xA8, a8 & 8, 0xF7);
    }
}
