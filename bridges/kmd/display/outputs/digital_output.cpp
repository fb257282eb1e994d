// The digital output links: the per-adapter block, what sink a digital
// device drives, link reset and AV mute, the audio stream formats kept
// across a link reset or power-up, and the digital-link request of the
// utilities (its record and reply are caller data: every field is read
// from inside the sizes the escape layer checked).
#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_start.h"
#include "display/outputs/digital_output.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "hardware/chip_caps.h"
#include "services/services.h"

namespace
{

constexpr ULONG kDigitalAudioFeature = 0x800; // FeatureFlags: digital audio supported
// Pool bytes set aside for each DPC. The static_assert in QxgmCreateDigitalOutputBlock stops the
// build if KDPC ever outgrows it, so the two must be changed together.
constexpr ULONG kDpcSize = 32;

// Link A / link B registers.
struct LinkRegisters {
    ULONG control, generalControl, streamFormat, strobe, select, data, audioBlock;
};
// Index 0 is link A and index 1 is link B, the same numbering LinkOfEntry returns. Each link B
// offset is its link A offset plus 0x2ADA0, for example 0x8280 + 0x2ADA0 = 0x33020.
constexpr LinkRegisters kLinks[2] = {
    {0x8280, 0x8294, 0x82FC, 0x837C, 0x8380, 0x8384, 0x82A0},
    {0x33020, 0x33034, 0x3309C, 0x3311C, 0x33120, 0x33124, 0x33040},
};
// There is one gate register, not one per link, so it stays outside the table.
constexpr ULONG kAudioGate = 0x8270;

// The link register ranges sub-function 9 may read.
constexpr ULONG kLinkRangeA = 0x8200, kLinkRangeAEnd = 0x8400;
// Both end values are exclusive; InsideLinkRanges takes the register width off them.
constexpr ULONG kLinkRangeB = 0x33000, kLinkRangeBEnd = 0x33200;

constexpr ULONG kSequencerIndex = 0x83C4, kSequencerData = 0x83C5;
constexpr ULONG kCrtcIndex = 0x83D4, kCrtcData = 0x83D5;

constexpr ULONG kDpcdLimit = 1u << 20;

UCHAR ReadIndexed(QxgmAdapter *adapter, ULONG index, ULONG data, UCHAR reg)
{
    QxgmWriteRegisterByteAt(adapter, index, reg);
    return QxgmReadRegisterByteAt(adapter, data);
}
// Bits in clear are dropped first and bits in set are then added, so a bit in both ends up set and
// a bit in neither keeps its value. With clear 8 and set 8, 0x13 becomes 0x1B; with clear 8 and
// set 0 it stays 0x13.
VOID ModifyIndexed(QxgmAdapter *adapter, ULONG index, ULONG data, UCHAR reg, UCHAR clear, UCHAR set)
{
    const UCHAR value = ReadIndexed(adapter, index, data, reg);
    // The index is selected again so that the data write does not lean on what the read left in
    // the index port.
    QxgmWriteRegisterByteAt(adapter, index, reg);
    QxgmWriteRegisterByteAt(adapter, data, static_cast<UCHAR>((value & ~clear) | set));
}

// The monitor type and sub-type of a device: the video BIOS's answer, else
// what the device record keeps.
VOID MonitorAttributes(QxgmAdapter *adapter, ULONG bit, PULONG type, PULONG subType)
{
    *type = 0;
    *subType = 0;
    QxgmBiosMonitorAttribute attribute = {sizeof attribute, bit, 0, 0, 0};
    QXBIOS_SERVICE query = nullptr;
    // The order of the tests matters: query is called only after the lookup has succeeded and
    // filled it in. A successful call that reports type 0 counts as no answer and falls through to
    // the device record. With neither source both results stay 0.
    if (adapter->Hw.BiosHandle &&
        CBiosGetProcAddress("CBiosQueryConnectedMonitorAttribute", &query) == CBIOS_SUCCESS && query &&
        query(adapter->Hw.BiosHandle, &attribute) == CBIOS_SUCCESS && attribute.MonitorType != 0) {
        *type = attribute.MonitorType;
        *subType = attribute.SubType;
    } else if (const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit)) {
        *type = record->monitorType;
        *subType = record->format;
    }
}

bool Is900F(const QxgmAdapter *adapter)
{
    return adapter->Hw.ChipClass == QXGM_CHIP_CLASS_900F;
}

// The link (0 A, 1 B) of an HDMI entry; -1 for other kinds.
int LinkOfEntry(const QxgmAudioOutputEntry *entry)
{
    // Null is accepted, so the result of QxgmFindAudioOutputEntry can be passed in unchecked.
    if (!entry)
        return -1;
    return entry->sinkKind == static_cast<LONG>(QXGM_SINK_HDMI_A)   ? 0
           : entry->sinkKind == static_cast<LONG>(QXGM_SINK_HDMI_B) ? 1
                                                                    : -1;
}

// Copies the bytes instead of casting the pointer, since the caller's record need not be aligned
// for T. There is no bounds check here: offset plus sizeof(T) must lie inside the size checked on
// entry to QxgmDigitalLinkControl.
template <typename T> T Field(const UCHAR *record, ULONG offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}
template <typename T> VOID SetField(UCHAR *record, ULONG offset, T value)
{
    std::memcpy(record + offset, &value, sizeof value);
}

// Record offsets of the request and its reply.
enum : ULONG {
    // kInAddress and kInSlave share offset 8 on purpose: a DisplayPort request holds a 32-bit
    // address there, a DDC request a slave byte followed by an offset byte. The last input field
    // ends at 48 + 4 = 52, which is kInSize. In the reply, the packet offsets 28 and 64 and the
    // end at 100 leave 36 bytes for each packet. A new field must stay within these sizes or raise
    // them.
    kInSubFunction = 0,
    kInPort = 4,
    kInAddress = 8,
    kInSlave = 8,
    kInOffset = 9,
    kInSpace = 32,
    kInRegister = 36,
    kInLink = 41,
    kInAudio = 48,
    kInSize = 52,
    kOutByte = 0,
    kOutValue = 12,
    kOutLinkCount = 16,
    kOutAudio = 24,
    kOutPackets = 28,
    kOutSecondPacket = 64,
    kOutSize = 100,
};

bool InsideLinkRanges(ULONG offset)
{
    // The 4 taken off each end keeps the whole 32-bit read inside the range: 0x83FC is the last
    // offset accepted in the first range, and 0x83FD is refused.
    return (offset >= kLinkRangeA && offset <= kLinkRangeAEnd - 4) ||
           (offset >= kLinkRangeB && offset <= kLinkRangeBEnd - 4);
}

// Sub-function 9: one register of the link blocks, the CRT controller or
// the sequencer, or the link's two packets.
bool RegisterRead(QxgmAdapter *adapter, QxgmDigitalOutputBlock *block, const UCHAR *in, UCHAR *out,
                  ULONG firstDevice)
{
    const ULONG space = Field<ULONG>(in, kInSpace);
    const ULONG address = Field<ULONG>(in, kInRegister);
    const bool family11 = adapter->Hw.ChipFamily == QXGM_FAMILY_11;
    // Family 11 keeps link 1 and ignores the link byte of the request. On the 900F class the
    // request must name link 1 or 2, and other chips are refused.
    ULONG link = 1;
    if (family11) {
        // firstDevice is 0 when no listed digital output is active. Only family 11 needs one; the
        // 900F class goes by the link byte alone.
        if (!firstDevice)
            return false;
    } else if (Is900F(adapter)) {
        link = in[kInLink];
        if (link != 1 && link != 2)
            return false;
    } else {
        return false;
    }
    // Caller-chosen offsets and indexes reach only the link and audio
    // blocks and the two index ports' own registers.
    switch (space) {
    case 0:
        if (!InsideLinkRanges(address))
            return false;
        SetField<ULONG>(out, kOutValue, QxgmReadRegisterAt(adapter, address));
        return true;
    case 1:
        // Without this test the cast to UCHAR would wrap, and a request for 0x126 would read
        // register 0x26.
        if (address > 0xFF)
            return false;
        // Bit 0 of sequencer register 0x26 has to follow the requested link before the CRT
        // controller is read: 1 for link 2, 0 for link 1.
        if (!family11)
            ModifyIndexed(adapter, kSequencerIndex, kSequencerData, 0x26, 1, link == 2 ? 1 : 0);
        SetField<ULONG>(out, kOutValue,
                        ReadIndexed(adapter, kCrtcIndex, kCrtcData, static_cast<UCHAR>(address)));
        return true;
    case 2:
        if (address > 0xFF)
            return false;
        if (!family11) {
            // Clear is 0 here, so this only sets bit 7 and leaves the rest of register 0x8F alone.
            // Bit 3 of register 0xA8 then follows the requested link, and both writes come before
            // the read because they use the same index port.
            ModifyIndexed(adapter, kSequencerIndex, kSequencerData, 0x8F, 0, 0x80);
            ModifyIndexed(adapter, kSequencerIndex, kSequencerData, 0xA8, 8, link == 2 ? 8 : 0);
        }
        SetField<ULONG>(out, kOutValue,
                        ReadIndexed(adapter, kSequencerIndex, kSequencerData, static_cast<UCHAR>(address)));
        return true;
    // The packets come from the copies kept in the block, so no register is touched and the
    // address is ignored.
    case 3: {
        const UCHAR(*packets)[QXGM_INFO_PACKET_BYTES] = link == 2 ? block->linkBPackets : block->linkAPackets;
        std::memcpy(out + kOutPackets, packets[0], QXGM_INFO_PACKET_BYTES);
        std::memcpy(out + kOutSecondPacket, packets[1], QXGM_INFO_PACKET_BYTES);
        return true;
    }
    default:
        return false;
    }
}

// The link number a device answers sub-function 19 by (0: not a digital
// output of the block).
ULONG LinkNumber(QxgmAdapter *adapter, const QxgmDigitalOutputBlock *block, ULONG bit)
{
    // The loop is held by both the stored count and the array size, so a count above the array
    // size cannot lead it past the end.
    for (LONG i = 0; i < block->digitalDeviceCount && i < static_cast<LONG>(QXGM_DIGITAL_DEVICES_MAX); i++)
        if (block->digitalDevices[i] == bit)
            return QxgmDigitalLinkOfDevice(adapter, bit);
    return 0;
}

// Sub-function 19: one byte of the sink on a port, over DPCD or DDC.
bool SinkByte(QxgmAdapter *adapter, const QxgmDigitalOutputBlock *block, const UCHAR *in, UCHAR *out,
              const ULONG *collected, ULONG count)
{
    // Set before anything can fail, so a refused request or a failed transfer leaves 0xFF in the
    // reply.
    out[kOutByte] = 0xFF;
    const ULONG port = in[kInPort];
    ULONG device = 0;
    // On the 900F class the port is compared with the link number of each active output, and the
    // first match wins. On family 11 only port 2 is answered, by the first active output whatever
    // its kind. Other combinations leave device at 0 and are refused.
    if (Is900F(adapter) && (port == 1 || port == 2 || port == 4)) {
        for (ULONG i = 0; i < count && !device; i++)
            if (LinkNumber(adapter, block, collected[i]) == port)
                device = collected[i];
    } else if (adapter->Hw.ChipFamily == QXGM_FAMILY_11 && port == 2) {
        device = count ? collected[0] : 0;
    }
    if (!device)
        return false;
    UCHAR value = 0xFF;
    if (QxgmIsDisplayPortSink(adapter, device)) {
        const ULONG address = Field<ULONG>(in, kInAddress);
        // DPCD addresses are 20 bits wide, so 0xFFFFF is the last one accepted.
        if (address >= kDpcdLimit)
            return false;
        // The fixed device bit is correct here because QxgmIsDisplayPortSink is true for no device
        // other than QXGM_DEVICE_DP5.
        if (QxgmDpcdRead(adapter, QXGM_DEVICE_DP5, address, &value, 1))
            out[kOutByte] = value;
    } else if (const QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, device)) {
        // A QXGM_DEVICE_DP5 output whose monitor is reported as HDMI or DVI also comes this way
        // and is read over DDC.
        if (QxgmI2cRead(adapter, record->ddcPort, in[kInSlave], in[kInOffset], &value, 1))
            out[kOutByte] = value;
    }
    // Success means that a device was found for the port, not that the transfer worked; a failed
    // read shows only as 0xFF.
    return true;
}

// Sub-function 17: digital audio on or off.
VOID AudioSwitch(QxgmAdapter *adapter, QxgmDigitalOutputBlock *block, ULONG on)
{
    const UCHAR group8 = QxgmBiosReadReg(adapter, 8, 0xF1);
    if (on) {
        // QxgmResetDigitalLink reads this flag to decide whether stream formats are carried over
        // the reset, and sub-function 18 reports it. It changes together with the feature flag and
        // both links' audio block registers, so the two branches must stay mirror images.
        block->audioEnabled = 1;
        QxgmBiosWriteReg(adapter, 8, 0xF1, static_cast<UCHAR>(group8 | 0x40), 0xBF);
        adapter->Hw.FeatureFlags |= kDigitalAudioFeature;
        QxgmWriteRegisterAt(adapter, kLinks[0].audioBlock, 0x11);
        QxgmWriteRegisterAt(adapter, kLinks[1].audioBlock, 0x11);
        QxgmInitDigitalAudio(adapter);
    } else {
        block->audioEnabled = 0;
        QxgmBiosWriteReg(adapter, 8, 0xF1, static_cast<UCHAR>(group8 & ~0x40), 0xBF);
        adapter->Hw.FeatureFlags &= ~kDigitalAudioFeature;
        QxgmWriteRegisterAt(adapter, kLinks[0].audioBlock, 0);
        QxgmWriteRegisterAt(adapter, kLinks[1].audioBlock, 0);
    }
}

} // namespace

// Returns null for a null adapter and also when the block was not created or has been destroyed,
// so callers have to test the result.
QxgmDigitalOutputBlock *QxgmDigitalBlock(QxgmAdapter *adapter)
{
    return adapter ? static_cast<QxgmDigitalOutputBlock *>(adapter->Display.DigitalOutputBlock) : nullptr;
}

VOID NTAPI QxgmNoOpDpc(PKDPC, PVOID, PVOID, PVOID) {}

// Running out of memory is not reported to the caller. The block pointer is then left as it was,
// and the functions that use the block do nothing or refuse when it is null.
VOID QxgmCreateDigitalOutputBlock(QxgmAdapter *adapter)
{
    auto *block = static_cast<QxgmDigitalOutputBlock *>(
        QxgmAllocatePool(0, sizeof(QxgmDigitalOutputBlock), QXGM_POOL_TAG));
    if (!block) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmCreateDigitalOutputBlock: no memory (55)\n");
        return;
    }
    // Pool memory is not relied on to be zero: the device count, the audio entries and, on chips
    // outside the 900F class, the saved audio controls and audioEnabled all start from this clear.
    std::memset(block, 0, sizeof *block);
    if (Is900F(adapter)) {
        block->hwAudioClock = 1;
        block->savedAudioCtlA = QxgmReadRegisterAt(adapter, kLinks[0].audioBlock);
        block->savedAudioCtlB = QxgmReadRegisterAt(adapter, kLinks[1].audioBlock);
        block->audioEnabled = (adapter->Hw.FeatureFlags & kDigitalAudioFeature) ? 1 : 0;
        if (block->audioEnabled) {
            // Bit 0 is forced on in the saved values so that QxgmRestoreDigitalAudioBlocks
            // switches the blocks on even if the registers read as off at this point. A register
            // that read 0x10 is saved as 0x11.
            block->savedAudioCtlA |= 1;
            block->savedAudioCtlB |= 1;
        }
    }
    adapter->Display.DigitalOutputBlock = block;

    // Returns null when the allocation fails. The block stays in use without that DPC, and the
    // teardown tests each pointer before freeing it.
    auto makeDpc = [adapter](PKDEFERRED_ROUTINE routine) {
        auto *dpc = static_cast<PKDPC>(QxgmAllocatePool(0, kDpcSize, QXGM_POOL_TAG));
        if (dpc) {
            std::memset(dpc, 0, kDpcSize);
            QxgmInitializeDpc(dpc, routine, adapter);
        }
        return dpc;
    };
    static_assert(sizeof(KDPC) <= kDpcSize, "DPC allocation");
    adapter->Display.SpareDpc = makeDpc(QxgmNoOpDpc);
    block->audioEventDpc = makeDpc(QxgmAudioEventDpc);
    block->initialised = 1;
}

// A second call does nothing, because the block pointer is cleared at the end. The spare DPC hangs
// off the adapter but is released only while the block exists.
VOID QxgmDestroyDigitalOutputBlock(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    if (PKDPC spare = adapter->Display.SpareDpc) {
        // The DPC leaves the queue before its memory is freed; otherwise the queue would still
        // link to freed pool.
        QxgmRemoveQueueDpc(spare);
        QxgmFreePool(spare);
        adapter->Display.SpareDpc = nullptr;
    }
    if (block->audioEventDpc) {
        QxgmRemoveQueueDpc(block->audioEventDpc);
        QxgmFreePool(block->audioEventDpc);
        block->audioEventDpc = nullptr;
    }
    // The audio entries are reached through the block, so they are released while it is still
    // allocated and still linked from the adapter.
    QxgmReleaseAudioOutputEntries(adapter);
    QxgmFreePool(block);
    adapter->Display.DigitalOutputBlock = nullptr;
}

VOID QxgmStartOutputs(QxgmAdapter *adapter, ULONG tvWorkArea)
{
    // The supported digital outputs, each once, in link order: link A,
    // link B, DisplayPort.
    if (QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter)) {
        // This order is carried into the active list of QxgmDigitalLinkControl, whose first
        // element answers family 11 requests, so reordering it changes which output is picked.
        static const ULONG kLinkOrder[] = {QXGM_DEVICE_HDMI3, QXGM_DEVICE_DVI3, QXGM_DEVICE_HDMI4,
                                           QXGM_DEVICE_DVI4, QXGM_DEVICE_DP5};
        const ULONG supported = adapter->Display.Masks.SupportedDevices;
        // Starting again from 0 makes a repeated start rebuild the list instead of appending to
        // it. With only HDMI4 and DP5 supported the list becomes HDMI4, DP5 and the count 2.
        block->digitalDeviceCount = 0;
        for (ULONG bit : kLinkOrder)
            if (supported & bit)
                block->digitalDevices[block->digitalDeviceCount++] = bit;
    }
    // The TV work area is the TV output's.
    QxgmStartTvOutput(adapter, tvWorkArea != 0);
}

ULONG QxgmHdmiTypeAvailable(QxgmAdapter *adapter)
{
    // The HDMI switch is the first word of the video BIOS's HDMI type
    // record.
    constexpr ULONG kTypeRecord = 512;
    auto *buffer = static_cast<PULONG>(QxgmAllocatePool(0, kTypeRecord, QXGM_POOL_TAG));
    if (!buffer)
        return 0;
    // Cleared so that a call that succeeds without filling the record reads as 0, not as a
    // leftover 1.
    std::memset(buffer, 0, kTypeRecord);
    // The answer is worked out before the buffer is freed. No BIOS handle, a failed call and a
    // first word other than 1 all give 0.
    const bool available = adapter->Hw.BiosHandle &&
                           CBiosGetHDMIType(adapter->Hw.BiosHandle, buffer) == CBIOS_SUCCESS &&
                           buffer[0] == 1;
    QxgmFreePool(buffer);
    return available ? 1 : 0;
}

// The HDMI and DVI device bits have a fixed kind. Only QXGM_DEVICE_DP5 depends on the attached
// monitor, where the sub-type picks the link: an HDMI monitor with sub-type 2 gives
// QXGM_SINK_HDMI_B. The argument must be a single device bit, since a combined mask matches no
// case.
ULONG QxgmGetDigitalSinkKind(QxgmAdapter *adapter, ULONG bit)
{
    switch (bit) {
    case QXGM_DEVICE_HDMI3:
        return QXGM_SINK_HDMI_A;
    case QXGM_DEVICE_HDMI4:
        return QXGM_SINK_HDMI_B;
    case QXGM_DEVICE_DVI3:
        return QXGM_SINK_DVI_A;
    case QXGM_DEVICE_DVI4:
        return QXGM_SINK_DVI_B;
    case QXGM_DEVICE_DP5:
        break;
    default:
        return QXGM_SINK_NONE;
    }
    ULONG type = 0, subType = 0;
    MonitorAttributes(adapter, bit, &type, &subType);
    if (type == CBIOS_MONITOR_HDMI)
        return subType == 1 ? QXGM_SINK_HDMI_A : subType == 2 ? QXGM_SINK_HDMI_B : QXGM_SINK_NONE;
    if (type == CBIOS_MONITOR_DVI)
        return subType == 1 ? QXGM_SINK_DVI_A : subType == 2 ? QXGM_SINK_DVI_B : QXGM_SINK_NONE;
    // Any other type ends here, including the 0 that MonitorAttributes leaves when neither the
    // BIOS nor the device record answers.
    return QXGM_SINK_DISPLAYPORT;
}

BOOLEAN QxgmIsDviSink(QxgmAdapter *adapter, ULONG bit)
{
    // QXGM_DEVICE_DVI and QXGM_DEVICE_DVI2 have to be named here, because QxgmGetDigitalSinkKind
    // returns no kind for them.
    if (bit == QXGM_DEVICE_DVI2 || bit == QXGM_DEVICE_DVI || bit == QXGM_DEVICE_DVI3 ||
        bit == QXGM_DEVICE_DVI4)
        return TRUE;
    if (bit != QXGM_DEVICE_DP5)
        return FALSE;
    const ULONG kind = QxgmGetDigitalSinkKind(adapter, bit);
    return kind == QXGM_SINK_DVI_A || kind == QXGM_SINK_DVI_B;
}

BOOLEAN QxgmIsHdmiSink(QxgmAdapter *adapter, ULONG bit)
{
    // QXGM_DEVICE_HDMI1 and QXGM_DEVICE_HDMI2 are known only to this test; QxgmGetDigitalSinkKind
    // gives them no kind, so they find no audio entry either.
    if (bit == QXGM_DEVICE_HDMI3 || bit == QXGM_DEVICE_HDMI1 || bit == QXGM_DEVICE_HDMI2 ||
        bit == QXGM_DEVICE_HDMI4)
        return TRUE;
    if (bit != QXGM_DEVICE_DP5)
        return FALSE;
    const ULONG kind = QxgmGetDigitalSinkKind(adapter, bit);
    return kind == QXGM_SINK_HDMI_A || kind == QXGM_SINK_HDMI_B;
}

BOOLEAN QxgmIsDisplayPortSink(QxgmAdapter *adapter, ULONG bit)
{
    if (bit != QXGM_DEVICE_DP5)
        return FALSE;
    const ULONG kind = QxgmGetDigitalSinkKind(adapter, bit);
    // Tested by exclusion, so an HDMI or DVI monitor with a sub-type other than 1 or 2 also counts
    // as DisplayPort. For one and the same monitor answer, QXGM_DEVICE_DP5 therefore passes
    // exactly one of the three sink tests.
    return kind != QXGM_SINK_HDMI_A && kind != QXGM_SINK_HDMI_B && kind != QXGM_SINK_DVI_A &&
           kind != QXGM_SINK_DVI_B;
}

// Entries are matched by sink kind and not by device bit, so QXGM_DEVICE_DP5 driving an HDMI
// monitor on link A shares the entry of QXGM_DEVICE_HDMI3. The pointer leads into the block and
// must not be used after the block is destroyed.
QxgmAudioOutputEntry *QxgmFindAudioOutputEntry(QxgmAdapter *adapter, ULONG bit)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return nullptr;
    const ULONG kind = QxgmGetDigitalSinkKind(adapter, bit);
    if (kind == QXGM_SINK_NONE)
        return nullptr;
    for (QxgmAudioOutputEntry &entry : block->audioEntries)
        if (entry.sinkKind == static_cast<LONG>(kind))
            return &entry;
    return nullptr;
}

VOID QxgmEnableAudioOutput(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!record)
        return;
    QxgmAudioOutputEntry *entry = QxgmFindAudioOutputEntry(adapter, record->deviceBit);
    // Both the entry and its hook are optional; an output without them is passed over silently.
    if (entry && entry->enable)
        entry->enable(adapter, entry, record->deviceBit);
}

VOID QxgmSetAudioOutputEnabled(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG on)
{
    if (!record)
        return;
    QxgmAudioOutputEntry *entry = QxgmFindAudioOutputEntry(adapter, record->deviceBit);
    if (entry && entry->setAudioOn)
        entry->setAudioOn(adapter, entry, record->deviceBit, on);
}

ULONG QxgmReadCodecWord(QxgmAdapter *adapter, ULONG link, ULONG selector)
{
    const LinkRegisters &r = kLinks[link & 1];
    // The selector goes into the top byte, so selector 2 writes 0x02000000, while the low 16 bits
    // are kept. It must be in place before the data register is read, and the upper half is
    // cleared again afterwards.
    QxgmModifyRegisterAt(adapter, r.select, 0xFFFF0000, selector << 24);
    const ULONG value = QxgmReadRegisterAt(adapter, r.data);
    QxgmModifyRegisterAt(adapter, r.select, 0xFFFF0000, 0);
    return value;
}

// A bit of 0 means both links. Link A's words go to port4State and link B's to port8State, and any
// bit other than the two HDMI ones saves nothing.
VOID QxgmSaveAudioStreamFormats(QxgmAdapter *adapter, ULONG bit)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    if (bit == QXGM_DEVICE_HDMI3 || bit == 0) {
        block->port4State.formatHigh = QxgmReadCodecWord(adapter, 0, 2);
        block->port4State.streamFormat = QxgmReadCodecWord(adapter, 0, 1);
    }
    if (bit == QXGM_DEVICE_HDMI4 || bit == 0) {
        block->port8State.formatHigh = QxgmReadCodecWord(adapter, 1, 2);
        block->port8State.streamFormat = QxgmReadCodecWord(adapter, 1, 1);
    }
}

VOID QxgmRestoreAudioStreamFormats(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    const QxgmAudioPortState *states[2] = {&block->port4State, &block->port8State};
    // Both links are written whatever was saved last, so a caller that needs current values on
    // both must first save with bit 0.
    for (ULONG link = 0; link < 2; link++) {
        const LinkRegisters &r = kLinks[link];
        const ULONG old = QxgmReadRegisterAt(adapter, r.streamFormat);
        // The register is put together from three parts: the low byte of formatHigh in bits 24 to
        // 31, the saved stream format, and bits 16 to 23 as they stand now. With formatHigh 0x12,
        // streamFormat 0x4011 and an old value of 0xAA5500FF the result is 0x12554011.
        QxgmWriteRegisterAt(adapter, r.streamFormat,
                            states[link]->formatHigh << 24 | states[link]->streamFormat | (old & 0x00FF0000));
        // Clearing the two bits first guarantees a low-to-high change even if they were left set;
        // the last write returns them to low.
        QxgmModifyRegisterAt(adapter, r.strobe, 3, 0);
        QxgmModifyRegisterAt(adapter, r.strobe, 0, 3);
        QxgmModifyRegisterAt(adapter, r.strobe, 3, 0);
    }
}

VOID QxgmRestoreDigitalAudioBlocks(QxgmAdapter *adapter)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    if (!block)
        return;
    // Only bits 0 and 4 come from the saved value; the other bits of each audio block keep their
    // present state.
    QxgmModifyRegisterAt(adapter, kLinks[1].audioBlock, 0x11, block->savedAudioCtlB & 0x11);
    QxgmModifyRegisterAt(adapter, kLinks[0].audioBlock, 0x11, block->savedAudioCtlA & 0x11);
    QxgmRestoreAudioStreamFormats(adapter);
}

VOID QxgmResetDigitalLink(QxgmAdapter *adapter, ULONG bit)
{
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);
    // A DVI or plain DisplayPort sink yields -1, as does an output with no audio entry, and
    // nothing is reset for them.
    const int link = LinkOfEntry(QxgmFindAudioOutputEntry(adapter, bit));
    if (!block || link < 0)
        return;
    // Outside the 900F class link A's registers are used even when the sink kind names link B.
    const LinkRegisters &r = kLinks[Is900F(adapter) ? link : 0];
    // Both links are saved, not just the one being reset, because the restore below writes both
    // and would otherwise put older values on the other link.
    if (block->audioEnabled)
        QxgmSaveAudioStreamFormats(adapter, 0);
    // Bit 1 is cleared and bit 0 set for the length of the stall, then the two are swapped back.
    // Low bits of 2 thus go to 1 and back to 2, with the other bits untouched.
    QxgmModifyRegisterAt(adapter, r.control, 2, 1);
    if (!block->audioEnabled)
        QxgmModifyRegisterAt(adapter, kAudioGate, 1, 0);
    QxgmStallMicroseconds(1000);
    QxgmModifyRegisterAt(adapter, r.control, 1, 2);
    if (block->audioEnabled)
        QxgmRestoreAudioStreamFormats(adapter);
}

VOID QxgmSetAvMute(QxgmAdapter *adapter, const QxgmAudioOutputEntry *entry, ULONG mute)
{
    const int link = LinkOfEntry(entry);
    if (link < 0)
        return;
    const ULONG reg = kLinks[link].generalControl;
    // Read once and used for each write below. Bits 2 and 3 are never written as set together:
    // muting sets bit 2 and clears bit 3. Unmuting from 0x104 writes 0x108, holds it for 30 ms,
    // then writes 0x100.
    const ULONG value = QxgmReadRegisterAt(adapter, reg);
    if (mute) {
        QxgmWriteRegisterAt(adapter, reg, (value & ~8u) | 4);
    } else {
        QxgmWriteRegisterAt(adapter, reg, (value & ~4u) | 8);
        QxgmStallMicroseconds(30000);
        QxgmWriteRegisterAt(adapter, reg, value & ~0xCu);
    }
}

VOID QxgmNoDeviceHook(QxgmAdapter *) {}

BOOLEAN QxgmUnsupportedUtilRequest(QxgmAdapter *, PVOID, PVOID)
{
    return FALSE;
}

BOOLEAN QxgmDigitalLinkControl(QxgmAdapter *adapter, PVOID input, ULONG inputSize, PVOID output,
                               ULONG outputSize)
{
    // These two checks are what every fixed record offset used below relies on; a longer record is
    // accepted and its tail ignored.
    if (!adapter || !input || !output || inputSize < kInSize || outputSize < kOutSize)
        return FALSE;
    const auto *in = static_cast<const UCHAR *>(input);
    auto *out = static_cast<UCHAR *>(output);
    QxgmDigitalOutputBlock *block = QxgmDigitalBlock(adapter);

    // The active digital outputs, at most three, in list order.
    ULONG collected[3] = {};
    ULONG count = 0;
    // Without a block the count stays 0, and the sub-functions that need the block refuse on their
    // own.
    if (block)
        for (LONG i = 0;
             i < block->digitalDeviceCount && i < static_cast<LONG>(QXGM_DIGITAL_DEVICES_MAX) && count < 3;
             i++)
            if (block->digitalDevices[i] & adapter->Display.DisplayDevices)
                collected[count++] = block->digitalDevices[i];

    const ULONG sub = Field<ULONG>(in, kInSubFunction);
    switch (sub) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        // Accepted without reading further input or writing to the reply.
        return TRUE;
    case 9:
        return block && RegisterRead(adapter, block, in, out, count ? collected[0] : 0);
    case 16:
        // On other chips the request still succeeds, but the count byte keeps whatever the caller
        // had in it.
        if (adapter->Hw.ChipFamily == QXGM_FAMILY_11)
            out[kOutLinkCount] = 1;
        else if (Is900F(adapter))
            out[kOutLinkCount] = 2;
        return TRUE;
    case 17:
        if (!Is900F(adapter) || !block)
            return FALSE;
        // Any nonzero value switches audio on.
        AudioSwitch(adapter, block, Field<ULONG>(in, kInAudio));
        return TRUE;
    case 18:
        SetField<ULONG>(out, kOutAudio, block ? block->audioEnabled : 0);
        return TRUE;
    case 19:
        return block && SinkByte(adapter, block, in, out, collected, count);
    case 23: {
        static const ULONG kDetected[] = {QXGM_DEVICE_HDMI3, QXGM_DEVICE_HDMI4, QXGM_DEVICE_DVI3,
                                          QXGM_DEVICE_DVI4};
        for (ULONG bit : kDetected) {
            UCHAR scratch[16] = {};
            // Neither the returned status nor the scratch bytes are used; the detection is run for
            // its effect in the BIOS library, and only for active outputs.
            if ((adapter->Display.DisplayDevices & bit) && adapter->Hw.BiosHandle)
                CBiosNonDestructiveDeviceDetect(adapter->Hw.BiosHandle, bit, scratch);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}
