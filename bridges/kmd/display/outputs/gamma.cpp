// Gamma ramps and palette: the IGAs' colour look-up tables in the DAC, the
// adapter's stored gamma tables, their registry values, the loaders of each
// chip class, the private gamma request and the palette mirror.
#include "display/outputs/gamma.h"

#include <cstring>

#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "display/devices/device_model.h"
#include "display/display.h"
#include "display/modeset/mode_set.h"
#include "hardware/chip_caps.h"
#include "services/services.h"

namespace
{

// The standard VGA port numbers plus 0x8000, for example 0x3C4 at 0x83C4. Sequencer and CRTC
// registers are reached through an index and a data port, so the index chosen last decides what a
// data access hits; code that reads only the data port depends on the index written before it.
constexpr ULONG kGmSequencerIndex = 0x83C4, kGmSequencerData = 0x83C5;
constexpr ULONG kGmDacReadIndex = 0x83C7, kGmDacWriteIndex = 0x83C8, kGmDacData = 0x83C9;
constexpr ULONG kGmCrtcIndex = 0x83D4, kGmCrtcData = 0x83D5;
constexpr ULONG kGmInputStatus = 0x83DA;
constexpr ULONG kGmTableBytes = QXGM_GAMMA_ENTRIES * 4;
constexpr ULONG kGmGammaCaps = 0x100000;
constexpr ULONG kGmLoaderFlags = 0x1000;
// Upper bound on the polls in GmWaitLutReady. Reaching it is not an error: the wait ends and the
// load goes on.
constexpr ULONG kGmLutReadyReads = 377410;
// Two frames of IGA1's beam at most; then the load goes on.
constexpr ULONG kGmRetraceReads = 2 * 0x1000;
constexpr ULONG kGmCrtLike = QXGM_DEVICE_CRT | QXGM_DEVICE_CRT2;

// Leaves the index selected after the read, so every call changes which sequencer register the
// data port reaches.
UCHAR GmSr(QxgmAdapter *adapter, UCHAR index)
{
    QxgmWriteRegisterByteAt(adapter, kGmSequencerIndex, index);
    return QxgmReadRegisterByteAt(adapter, kGmSequencerData);
}

// One 16-bit write covers both the index port and the data port above it: the index goes in the
// low byte and the value in the high byte. Index 0x47 with value 0x01 is sent as 0x0147.
VOID GmSetSr(QxgmAdapter *adapter, UCHAR index, UCHAR value)
{
    QxgmWriteRegisterWordAt(adapter, kGmSequencerIndex, static_cast<USHORT>(value << 8 | index));
}

UCHAR GmCr(QxgmAdapter *adapter, UCHAR index)
{
    QxgmWriteRegisterByteAt(adapter, kGmCrtcIndex, index);
    return QxgmReadRegisterByteAt(adapter, kGmCrtcData);
}

VOID GmSetCr(QxgmAdapter *adapter, UCHAR index, UCHAR value)
{
    QxgmWriteRegisterWordAt(adapter, kGmCrtcIndex, static_cast<USHORT>(value << 8 | index));
}

// SR26's low nibble selects the CRT controller the ports reach (0x0C IGA2,
// 0x40 back to IGA1); returns the old low nibble.
UCHAR GmSelectBank(QxgmAdapter *adapter, UCHAR v)
{
    const UCHAR old = GmSr(adapter, 0x26);
    GmSetSr(adapter, 0x26, static_cast<UCHAR>((old & 0xF0) | v));
    return old & 0x0F;
}

// Gives 0 for a source out of range, so callers see it as an unknown depth and not as an error.
ULONG GmBitsPerPixel(QxgmAdapter *adapter, ULONG source)
{
    return source < QXGM_SOURCE_COUNT ? adapter->Display.ModeSet.sources[source].mode.bitsPerPixel : 0;
}

bool GmSamm(QxgmAdapter *adapter)
{
    return adapter->Display.SeparateSources;
}

bool GmTwoIgas(QxgmAdapter *adapter)
{
    const QxgmModeSetState &set = adapter->Display.ModeSet;
    return set.igas[0].inUse && set.igas[1].inUse;
}

// The result is always 0 or 1, so callers can index the two-entry IGA arrays and tables with it. A
// source out of range, or one with no valid IGA, falls back to 0.
ULONG GmPrimaryIga(QxgmAdapter *adapter, ULONG source)
{
    const ULONG iga = source < QXGM_SOURCE_COUNT ? adapter->Display.ModeSet.sources[source].primaryIga : 0;
    return iga < 2 ? iga : 0;
}

// The source an IGA shows (the given one when no source names it).
ULONG GmSourceOfIga(QxgmAdapter *adapter, ULONG iga, ULONG fallback)
{
    for (ULONG s = 0; s < QXGM_SOURCE_COUNT; s++)
        if (adapter->Display.ModeSet.sources[s].primaryIga == iga)
            return s;
    return fallback;
}

// The colour-mode byte of CR67 for a source's depth.
UCHAR GmColourMode(QxgmAdapter *adapter, ULONG source)
{
    switch (GmBitsPerPixel(adapter, source)) {
    // At 32 bits the code also depends on the secondary format: 16 or 32 there gives 0xE0,
    // anything else 0xD0. Only the high nibble carries the mode.
    case 32: {
        const ULONG secondary = adapter->Display.ModeSet.sources[source].mode.secondaryFormat;
        return secondary == 16 || secondary == 32 ? 0xE0 : 0xD0;
    }
    case 16:
        return 0x50;
    case 64:
        return QxgmGammaClass(adapter->Hw) == QXGM_CHIP_CLASS_8E00 ? 0 : 0xE0;
    default:
        return 0;
    }
}

// Polls bit 3 of CR34 until it is set. The index is written once and stays selected, so the loop
// reads only the data port. Which controller's CR34 answers depends on SR26, so the bank must be
// selected before this call. Chips with feature bit 0x20000000 skip the wait.
VOID GmWaitLutReady(QxgmAdapter *adapter)
{
    if (adapter->Hw.FeatureFlags & 0x20000000)
        return;
    QxgmWriteRegisterByteAt(adapter, kGmCrtcIndex, 0x34);
    for (ULONG i = 0; i < kGmLutReadyReads; i++)
        if (QxgmReadRegisterByteAt(adapter, kGmCrtcData) & 8)
            return;
}

// Bit 3 of the VGA input status register is set while the beam is in vertical retrace.
bool GmInVerticalRetrace(QxgmAdapter *adapter)
{
    return QxgmReadRegisterByteAt(adapter, kGmInputStatus) & 8;
}

// Waits for the start of a vertical retrace, at most two frames.
VOID GmWaitRetraceStart(QxgmAdapter *adapter)
{
    // Both loops share one counter, so the total is bounded and not each loop by itself. The first
    // loop lets a retrace already under way finish, because joining it late would leave too little
    // of it. The second then stops at the first read that sees the next one. If the first loop
    // uses up all 8192 reads, the second does not run.
    ULONG reads = 0;
    while (GmInVerticalRetrace(adapter) && reads < kGmRetraceReads)
        reads++;
    while (!GmInVerticalRetrace(adapter) && reads < kGmRetraceReads)
        reads++;
    if (reads >= kGmRetraceReads)
        QxgmDebugPrint(1, "No vertical retrace seen on IGA1: going on\n");
}

// Sends a 30-bit entry as four bytes, highest first, with the two unused top bits masked off.
// Without feature bit 0x40000 nothing is written.
VOID GmWriteEntry10(QxgmAdapter *adapter, ULONG e)
{
    if (!(adapter->Hw.FeatureFlags & 0x40000))
        return;
    QxgmWriteRegisterByteAt(adapter, kGmDacData, static_cast<UCHAR>((e >> 24) & 0x3F));
    QxgmWriteRegisterByteAt(adapter, kGmDacData, static_cast<UCHAR>(e >> 16));
    QxgmWriteRegisterByteAt(adapter, kGmDacData, static_cast<UCHAR>(e >> 8));
    QxgmWriteRegisterByteAt(adapter, kGmDacData, static_cast<UCHAR>(e));
}

// Takes the four bytes in the order GmWriteEntry10 sends them, highest first, and clears bits 30
// and 31.
ULONG GmReadEntry10(QxgmAdapter *adapter)
{
    ULONG e = 0;
    for (int i = 0; i < 4; i++)
        e = e << 8 | QxgmReadRegisterByteAt(adapter, kGmDacData);
    return e & 0x3FFFFFFF;
}

// Sends bits 23-0 as three bytes, red first, and drops the top byte: 0x00112233 goes out as 0x11,
// 0x22, 0x33. The DAC moves to its next entry after the third byte, so callers set the write index
// just once before a full table.
VOID GmWriteEntry8(QxgmAdapter *adapter, ULONG e)
{
    QxgmWriteRegisterByteAt(adapter, kGmDacData, static_cast<UCHAR>(e >> 16));
    QxgmWriteRegisterByteAt(adapter, kGmDacData, static_cast<UCHAR>(e >> 8));
    QxgmWriteRegisterByteAt(adapter, kGmDacData, static_cast<UCHAR>(e));
}

// The three reads stand in separate statements because each one advances the DAC; their order
// decides which colour lands in which byte.
ULONG GmReadEntry8(QxgmAdapter *adapter)
{
    ULONG e = QxgmReadRegisterByteAt(adapter, kGmDacData) << 16;
    e |= QxgmReadRegisterByteAt(adapter, kGmDacData) << 8;
    return e | QxgmReadRegisterByteAt(adapter, kGmDacData);
}

// The look-up table mode runs from 0 to 3 and is made of two bits: bit 1 chooses 10-bit entries,
// which is tested here, and bit 0 chooses split tables, which GmLoadModern tests.
bool GmTenBitMode(ULONG lutMode)
{
    return lutMode == 2 || lutMode == 3;
}

// Reads the table that SR26 and SR47 select at the moment, so the caller sets those first. The
// entry width follows the current look-up table mode, and the output must hold QXGM_GAMMA_ENTRIES
// words. The read index is set once and the DAC advances by itself.
VOID GmReadDac(QxgmAdapter *adapter, PULONG out)
{
    const bool wide = GmTenBitMode(adapter->Display.Gamma.lutMode);
    QxgmWriteRegisterByteAt(adapter, kGmDacReadIndex, 0);
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
        out[i] = wide ? GmReadEntry10(adapter) : GmReadEntry8(adapter);
}

// Split tables: entries 0-127 the even entries of the normal table, 128-255
// the even entries of the SS table.
VOID GmInterleave(const ULONG *normal, const ULONG *ss, PULONG out)
{
    // For i = 1, normal[2] goes to out[1] and ss[2] to out[129]; odd entries are dropped. The
    // output must not be one of the two inputs, as its upper half would overwrite entries still to
    // be read.
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES / 2; i++) {
        out[i] = normal[2 * i];
        out[QXGM_GAMMA_ENTRIES / 2 + i] = ss[2 * i];
    }
}

PCWSTR GmValueName(ULONG iga, ULONG bits, bool ss)
{
    static const PCWSTR names[2][2][2] = {
        {{u"GammaIGA1For16BppModes", u"GammaIGA1For16BppSSModes"},
         {u"GammaIGA1For32BppModes", u"GammaIGA1For32BppSSModes"}},
        {{u"GammaIGA2For16BppModes", u"GammaIGA2For16BppSSModes"},
         {u"GammaIGA2For32BppModes", u"GammaIGA2For32BppSSModes"}},
    };
    // Only 16 and 32 bits have stored tables. The null name makes GmReadTable fail, so its callers
    // use a default ramp, and makes GmSaveIgaGamma skip the write.
    if (bits != 16 && bits != 32)
        return nullptr;
    // Indexed by IGA, then depth, then SS: IGA 1 at 32 bits with SS gives
    // GammaIGA2For32BppSSModes.
    return names[iga & 1][bits == 32][ss];
}

// A stored table is taken only at exactly its size.
ULONG GmCopyTable(PVOID, PVOID destination, ULONG destinationSize, PCWSTR, const VOID *data, ULONG length)
{
    if (!destination || !data || length != destinationSize)
        return QXGM_ERROR_INVALID_PARAMETER;
    std::memcpy(destination, data, length);
    return 0;
}

bool GmReadTable(QxgmAdapter *adapter, PCWSTR name, PULONG table)
{
    // The value is read into a local buffer first, so a failed read leaves the caller's table as
    // it was.
    ULONG read[QXGM_GAMMA_ENTRIES];
    if (!name || QxgmGetRegistryParameter(adapter, name, FALSE, GmCopyTable, read, sizeof read) != 0)
        return false;
    std::memcpy(table, read, sizeof read);
    return true;
}

// The factor copies the index into each colour field. With 8-bit fields, 0x80 * 0x10101 is
// 0x808080. The factor 0x100401 has ones at bits 0, 10 and 20, the starts of the three 10-bit
// fields.
VOID GmDefaultRamp(PULONG table, bool tenBit)
{
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
        table[i] = i * (tenBit ? 0x100401 : 0x10101);
}

// The device bits a bank's load is for (class 0x110F: the IGA's device;
// class 0x900F also its companion, or the CRT on the source's primary).
ULONG GmBankDevices(QxgmAdapter *adapter, ULONG source, ULONG bank)
{
    const QxgmDisplayState &display = adapter->Display;
    ULONG d = display.IgaDevices[bank];
    if (QxgmGammaClass(adapter->Hw) == QXGM_CHIP_CLASS_900F && (adapter->Hw.AdapterFlags & 0x4000)) {
        d |= display.IgaCompanionDevices[bank];
        if ((adapter->Hw.AdapterFlags & 0x8000) && bank == GmPrimaryIga(adapter, source))
            d |= QXGM_DEVICE_CRT;
    }
    return d;
}

// The per-device table of a device for a depth (null: no such table).
PULONG GmDeviceTable(QxgmDeviceRecord *record, ULONG bits)
{
    // A null record is accepted, so the result of GmFirstRecord can be passed straight in.
    if (!record)
        return nullptr;
    return bits == 16 ? record->gamma16 : bits == 32 ? record->gamma32 : nullptr;
}

// The per-device value name of a depth: "GammaPerDevice16BPPModes" or
// "GammaPerDevice32BPPModes" followed by the device's name.
bool GmDeviceValueName(const QxgmDeviceRecord *record, ULONG bits, PWSTR name, ULONG capacity)
{
    // Every depth but 16 gets the 32-bit name, so callers must rule out other depths first. They
    // do so by using only 16 and 32 or by asking GmDeviceTable for a table.
    PCWSTR head = bits == 16 ? u"GammaPerDevice16BPPModes" : u"GammaPerDevice32BPPModes";
    ULONG i = 0;
    // Stops one character short of the capacity to leave room for the terminator; the capacity
    // must therefore be at least 1.
    for (; head[i] && i + 1 < capacity; i++)
        name[i] = head[i];
    name[i] = 0;
    return QxgmGetDeviceName(record, name, capacity);
}

// The record of the first device of a device set.
QxgmDeviceRecord *GmFirstRecord(QxgmAdapter *adapter, ULONG devices)
{
    // ANDing a value with its negative keeps its lowest set bit: 0x6 gives 0x2. An empty set gives
    // null.
    return devices ? QxgmGetDeviceRecord(adapter, devices & (0u - devices)) : nullptr;
}

// Loader of classes 0x110F and 0x900F.
ULONG GmLoadModern(QxgmAdapter *adapter, ULONG source, ULONG bank, ULONG flags, ULONG lutMode)
{
    QxgmGammaState &gamma = adapter->Display.Gamma;
    // The control registers are read into locals, changed there and written back only once the
    // table is complete. The error return for an unsupported depth further down therefore comes
    // before any of them has been changed.
    UCHAR sr19 = GmSr(adapter, 0x19), sr1a = GmSr(adapter, 0x1A), sr1b = GmSr(adapter, 0x1B);
    UCHAR sr1c = GmSr(adapter, 0x1C);
    UCHAR sr47 = GmSr(adapter, 0x47) & 0xFC;
    const ULONG d = GmBankDevices(adapter, source, bank);
    // On class 0x900F a bank can serve a CRT and another device at once, so both flags may be set.
    // On class 0x110F they exclude each other, and a bank without a device counts as the other
    // kind.
    bool crtLike = d & kGmCrtLike;
    bool other = d & ~kGmCrtLike;
    if (QxgmGammaClass(adapter->Hw) == QXGM_CHIP_CLASS_110F)
        other = !crtLike;
    const bool split = lutMode == 1 || lutMode == 3;
    const bool wide = GmTenBitMode(lutMode);
    ULONG table[QXGM_GAMMA_ENTRIES];
    if (bank == 0) {
        // Bank 0 takes table select 1 in SR47. Its device bits are SR1B bit 3 for a CRT and SR19
        // bit 6 for others. Ten-bit entries use SR19 bit 2 with 0x40 in SR1B, 8-bit ones use 0x20
        // there, and split tables set SR1A bit 7.
        sr47 = static_cast<UCHAR>(sr47 | 1);
        sr1b &= 0x87;
        if (crtLike)
            sr1b |= 8;
        if (other)
            sr19 = static_cast<UCHAR>((sr19 & 0x3F) | 0x40);
        sr19 = static_cast<UCHAR>(wide ? sr19 | 4 : sr19 & ~4);
        sr1a = static_cast<UCHAR>(split ? sr1a | 0x80 : sr1a & 0x7F);
        sr1b |= wide ? 0x40 : 0x20;
    } else {
        // Bank 1 uses table select 2 and keeps its width bits in SR1A and SR1C where bank 0 has
        // them in SR1B and SR19. QxgmDisableGamma clears bits by the same division, so a change to
        // one needs the other checked.
        sr1a &= 0x9F;
        sr47 = static_cast<UCHAR>((GmSr(adapter, 0x47) & 0x24) | 2);
        if (flags & kGmLoaderFlags)
            sr47 |= crtLike ? 0x08 : 0x40;
        sr1c &= 0xFC;
        if (split)
            sr1c |= 0x10;
        if (wide)
            sr1c |= 1;
        sr1a |= wide ? 0x40 : 0x20;
    }
    // The stored tables are ordered so that the SS table of an IGA lies two places after its
    // normal one; the same +2 is used wherever tables are picked by bank.
    const ULONG normal = bank == 0 ? QXGM_GAMMA_IGA1 : QXGM_GAMMA_IGA2;
    if (split)
        GmInterleave(gamma.tables[normal], gamma.tables[normal + 2], table);
    else
        std::memcpy(table, gamma.tables[normal], sizeof table);
    if (QxgmGammaClass(adapter->Hw) == QXGM_CHIP_CLASS_900F &&
        (adapter->Hw.AdapterFlags & QXGM_AF_GAMMA_PER_DEVICE)) {
        // The device's own table, looked up through the chosen one.
        const ULONG bits = GmBitsPerPixel(adapter, source);
        if (bits != 16 && bits != 32)
            return QXGM_ERROR_INVALID_PARAMETER;
        // A record never set up has no table of its own yet.
        QxgmDeviceRecord *record = GmFirstRecord(adapter, adapter->Display.IgaDevices[bank]);
        if (const ULONG *own = record && record->deviceBit ? GmDeviceTable(record, bits) : nullptr) {
            // The composition reads the chosen table at arbitrary positions while it fills the
            // output, so it needs a copy; working in place would look up entries already replaced.
            ULONG chosen[QXGM_GAMMA_ENTRIES];
            std::memcpy(chosen, table, sizeof chosen);
            QxgmComposeDeviceGamma(own, chosen, table);
        }
    }

    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x19, sr19, 0);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1A, sr1a, 0);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1B, sr1b, 0);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1C, sr1c, 0);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x47, sr47, 0);
    QxgmBiosWriteReg(adapter, bank == 0 ? QXGM_GROUP_CRTC1 : QXGM_GROUP_CRTC2, 0x67,
                     GmColourMode(adapter, source), 0x0F);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x33, 0, 0xE0);

    // 0x40 lies outside the low nibble that GmSelectBank replaces, so it clears the nibble, which
    // leads back to IGA1, and sets bit 6.
    const UCHAR select = bank == 1 ? 0x0C : 0x40;
    if (wide) {
        // The bank is selected before the wait because the ready bit is read through the CRTC
        // ports, which SR26 directs to one controller. The write index follows, and all entries
        // are then sent in one run.
        GmSelectBank(adapter, select);
        GmWaitLutReady(adapter);
        QxgmWriteRegisterByteAt(adapter, kGmDacWriteIndex, 0);
        for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
            GmWriteEntry10(adapter, table[i]);
        GmSelectBank(adapter, 0x40);
        // Once the 10-bit entries are in, the width bits set for the load are taken back: the 0x40
        // in SR1A or SR1B becomes 0x20, and the extra bit in SR1C or SR19 is cleared. The split
        // bits stay.
        if (bank == 1) {
            sr1c &= 0xFE;
            sr1a = static_cast<UCHAR>((sr1a & 0x9F) | 0x20);
        } else {
            sr19 &= 0xFB;
            sr1b = static_cast<UCHAR>((sr1b & 0x9F) | 0x20);
        }
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x19, sr19, 0);
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1A, sr1a, 0);
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1B, sr1b, 0);
        QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x1C, sr1c, 0);
    } else {
        GmSelectBank(adapter, select);
        QxgmWriteRegisterByteAt(adapter, kGmCrtcIndex, 0x34);
        GmWaitLutReady(adapter);
        QxgmWriteRegisterByteAt(adapter, kGmDacWriteIndex, 0);
        for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
            GmWriteEntry8(adapter, table[i]);
        GmSelectBank(adapter, 0x40);
    }
    return 1;
}

bool GmShown(QxgmAdapter *adapter, ULONG devices)
{
    return adapter->Display.DisplayDevices & devices;
}

// Loader of class 0x8E00.
ULONG GmLoad8E00(QxgmAdapter *adapter, ULONG source, ULONG bank)
{
    const QxgmDisplayState &display = adapter->Display;
    UCHAR s = GmSr(adapter, 0x47) & 0xF8;
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x33, 0, 0xE0);
    UCHAR sr1b = GmSr(adapter, 0x1B), sr1a = GmSr(adapter, 0x1A), sr19 = GmSr(adapter, 0x19);
    // With no CRT shown, both top bits of SR19 are dropped. This has to come before the branches
    // below, which set bit 6 or 7 again for the bank being loaded.
    if (!GmShown(adapter, kGmCrtLike))
        sr19 &= 0x3F;
    const ULONG *table;
    if (bank == 0) {
        sr1b &= 0x87;
        if (display.IgaDevices[0] & kGmCrtLike) {
            sr1b |= 0x28;
        } else {
            sr19 |= 0x40;
            sr1b |= 0x20;
        }
        s |= 1;
        table = display.Gamma.tables[QXGM_GAMMA_IGA1];
    } else {
        // IGA2 is marked by SR1B bit 4 for a CRT or SR19 bit 7 for other devices. Bits belonging
        // to IGA1 are left alone, so its table stays in use.
        sr1a &= 0x9F;
        if (display.IgaDevices[1] & kGmCrtLike)
            sr1b |= 0x10;
        else
            sr19 |= 0x80;
        sr1a |= 0x20;
        s |= 2;
        table = display.Gamma.tables[QXGM_GAMMA_IGA2];
    }
    // SR47 must select the bank's table before the first DAC write, since it decides which table
    // the entries go to. The select is cleared again at the end.
    GmSetSr(adapter, 0x47, s);
    GmSetSr(adapter, 0x1B, sr1b);
    GmSetSr(adapter, 0x1A, sr1a);
    GmSetSr(adapter, 0x19, sr19);
    QxgmBiosWriteReg(adapter, bank == 0 ? QXGM_GROUP_CRTC1 : QXGM_GROUP_CRTC2, 0x67,
                     GmColourMode(adapter, source), 0x0F);
    GmSelectBank(adapter, bank == 1 ? 0x0C : 0x40);
    // Starting the load at the beginning of a retrace keeps the table from changing while the
    // visible picture is being drawn.
    GmWaitRetraceStart(adapter);
    QxgmWriteRegisterByteAt(adapter, kGmDacWriteIndex, 0);
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
        GmWriteEntry8(adapter, table[i]);
    GmSelectBank(adapter, 0x40);
    GmSetSr(adapter, 0x47, s & 0xF8);
    return 1;
}

// Class 0x8E00 with both IGAs on one source: the IGA1 table feeds both.
ULONG GmLoadShared8E00(QxgmAdapter *adapter, ULONG source)
{
    const QxgmDisplayState &display = adapter->Display;
    const UCHAR sr47 = GmSr(adapter, 0x47);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x33, 0, 0xE0);
    UCHAR sr19 = GmSr(adapter, 0x19);
    if (!GmShown(adapter, kGmCrtLike))
        sr19 &= 0x3F;
    UCHAR sr1b = GmSr(adapter, 0x1B) & 0x87;
    // Both IGAs are set up in one pass: bits 3 and 4 of SR1B mark a CRT on IGA1 and IGA2, bits 6
    // and 7 of SR19 mark other devices. Bit 5 of SR1B is set in either case for IGA2.
    if (display.IgaDevices[0] & kGmCrtLike)
        sr1b |= 8;
    else
        sr19 |= 0x40;
    if (display.IgaDevices[1] & kGmCrtLike) {
        sr1b |= 0x30;
    } else {
        sr1b |= 0x20;
        sr19 |= 0x80;
    }
    GmSetSr(adapter, 0x19, sr19);
    GmSetSr(adapter, 0x1B, sr1b);
    // Clearing the table select before the entries are sent makes one run of writes reach the
    // tables of both IGAs.
    GmSetSr(adapter, 0x47, sr47 & 0xF8);
    GmSetSr(adapter, 0x1A, static_cast<UCHAR>((GmSr(adapter, 0x1A) & 0x9F) | 0x20));
    const ULONG bits = GmBitsPerPixel(adapter, source);
    const UCHAR mode = bits == 32 ? 0xD0 : bits == 16 ? 0x50 : 0;
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x67, mode, 0x0F);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC2, 0x67, mode, 0x0F);
    QxgmWriteRegisterByteAt(adapter, kGmDacWriteIndex, 0);
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
        GmWriteEntry8(adapter, display.Gamma.tables[QXGM_GAMMA_IGA1][i]);
    GmSelectBank(adapter, 0x40);
    GmSetSr(adapter, 0x47, GmSr(adapter, 0x47) & 0xF8);
    return 1;
}

// Picks the loader by chip class and passes the look-up table mode in force now, so the mode must
// be set before the call. Other classes load nothing and give 0.
ULONG GmLoadBank(QxgmAdapter *adapter, ULONG source, ULONG bank)
{
    switch (QxgmGammaClass(adapter->Hw)) {
    case QXGM_CHIP_CLASS_8E00:
        return GmLoad8E00(adapter, source, bank);
    case QXGM_CHIP_CLASS_110F:
    case QXGM_CHIP_CLASS_900F:
        return GmLoadModern(adapter, source, bank, kGmLoaderFlags, adapter->Display.Gamma.lutMode);
    default:
        return 0;
    }
}

// Drives the bits low and then high, so they end up set whatever they were before. With CR3D at
// 0x41 and bits 1, it writes 0x40 and then 0x41. The register is read again between the two
// writes.
VOID GmPulseCr3d(QxgmAdapter *adapter, UCHAR bits)
{
    const UCHAR v = GmCr(adapter, 0x3D);
    GmSetCr(adapter, 0x3D, static_cast<UCHAR>(v & ~bits));
    GmSetCr(adapter, 0x3D, static_cast<UCHAR>(GmCr(adapter, 0x3D) | bits));
}

// Saves the bank's tables for a depth and the look-up table mode.
VOID GmSaveIgaGamma(QxgmAdapter *adapter, ULONG bank, ULONG bits, const ULONG *normal, const ULONG *ss)
{
    // A depth without a value name skips both tables, but the look-up table mode is still saved.
    // The SS table is saved only on chips with feature bit 0x40000.
    if (PCWSTR name = GmValueName(bank, bits, false))
        QxgmSetRegistryParameter(adapter, name, normal, kGmTableBytes);
    if (adapter->Hw.FeatureFlags & 0x40000)
        if (PCWSTR name = GmValueName(bank, bits, true))
            QxgmSetRegistryParameter(adapter, name, ss, kGmTableBytes);
    ULONG mode = adapter->Display.Gamma.lutMode;
    QxgmSetRegistryParameter(adapter, u"GammaLUTMode", &mode, 4);
}

// Copies the word because the offset in a request buffer need not be aligned. There is no bounds
// check here: the caller must know that offset + 4 lies within the input.
ULONG GmWord(const UCHAR *in, ULONG offset)
{
    ULONG v;
    std::memcpy(&v, in + offset, 4);
    return v;
}

} // namespace

ULONG QxgmDisplayCaps(QxgmAdapter *adapter)
{
    return adapter ? adapter->Hw.DisplayCaps : 0;
}

// Fills the stored tables from the registry, or with a default ramp where a value cannot be read;
// no gamma register is written here. At depths other than 16 and 32 the tables stay as they are.
VOID QxgmLoadGammaSettings(QxgmAdapter *adapter, ULONG source)
{
    QxgmGammaState &gamma = adapter->Display.Gamma;
    const ULONG bits = GmBitsPerPixel(adapter, source);
    if (bits != 16 && bits != 32)
        return;
    const ULONG chip = QxgmGammaClass(adapter->Hw);
    if (chip == QXGM_CHIP_CLASS_8E00) {
        for (ULONG iga = 0; iga < 2; iga++)
            if (!GmReadTable(adapter, GmValueName(iga, bits, false), gamma.tables[iga]))
                GmDefaultRamp(gamma.tables[iga], false);
        return;
    }
    if (chip != QXGM_CHIP_CLASS_900F && chip != QXGM_CHIP_CLASS_110F)
        return;
    // The default ramp follows the mode in force before the read (0 when
    // no mode is stored).
    ULONG mode = 0;
    // The old mode has to be picked up before the next line replaces it. The mask then keeps the
    // new mode within 0 to 3 whatever number was stored.
    const ULONG before = QxgmGetRegistryDword(adapter, u"GammaLUTMode", &mode) == 0 ? gamma.lutMode : 0;
    gamma.lutMode = mode & 3;
    const ULONG order[4] = {QXGM_GAMMA_IGA1, QXGM_GAMMA_IGA1_SS, QXGM_GAMMA_IGA2, QXGM_GAMMA_IGA2_SS};
    for (ULONG t : order)
        if (!GmReadTable(adapter, GmValueName(t & 1, bits, t >= 2), gamma.tables[t]))
            GmDefaultRamp(gamma.tables[t], GmTenBitMode(before));
}

// Brings the hardware in line with the stored tables: reloads them from the registry, then loads a
// bank for each IGA in use, or switches gamma off when the capability is not activated.
VOID QxgmProgramGamma(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter || source >= QXGM_SOURCE_COUNT)
        return;
    // During a suspend or hibernation the tables already in memory are used, provided gamma was
    // initialised before; otherwise they are read from the registry first.
    if (!adapter->Power.SuspendOrHibInProgress || !adapter->Display.ModeSet.gammaInitialised)
        QxgmLoadGammaSettings(adapter, source);
    const ULONG chip = QxgmGammaClass(adapter->Hw);
    if (chip != QXGM_CHIP_CLASS_8E00 && chip != QXGM_CHIP_CLASS_110F && chip != QXGM_CHIP_CLASS_900F)
        return;
    if (!(adapter->Hw.ActivatedCaps & kGmGammaCaps)) {
        QxgmDisableGamma(adapter, source);
        return;
    }
    const QxgmDisplayState &display = adapter->Display;
    // With separate sources each IGA is loaded for the source it shows, whichever source was
    // passed in. Otherwise both banks serve the given source.
    ULONG source0 = source, source1 = source;
    if (GmSamm(adapter)) {
        source0 = GmSourceOfIga(adapter, 0, source);
        source1 = GmSourceOfIga(adapter, 1, source);
    }
    // Bytes per pixel: 32 bits give 4, 8 bits give 1 and an unknown depth 0. At 8 bits the same
    // look-up table holds the palette, so a gamma load would overwrite it and is skipped. A depth
    // of 0 keeps IGA2 from being loaded.
    const ULONG b0 = GmBitsPerPixel(adapter, source0) / 8, b1 = GmBitsPerPixel(adapter, source1) / 8;
    if (b0 == 1 && b1 == 1)
        return;
    if (b0 != 1)
        GmLoadBank(adapter, source0, 0);
    if (GmTwoIgas(adapter) && b1 != 0 && b1 != 1)
        GmLoadBank(adapter, source1, 1);
    if (chip == QXGM_CHIP_CLASS_8E00) {
        if (GmShown(adapter, QXGM_DEVICE_TV))
            GmPulseCr3d(adapter, 1);
        if (GmShown(adapter, QXGM_DEVICE_HDTV) && (display.ModeSet.igas[0].lastRecord.formatCode == 64 ||
                                                   display.ModeSet.igas[1].lastRecord.formatCode == 64))
            GmPulseCr3d(adapter, 3);
    }
}

// Clears the bits the loaders set, without touching the stored tables, so a later QxgmProgramGamma
// can bring gamma back.
VOID QxgmDisableGamma(QxgmAdapter *adapter, ULONG source)
{
    if (!adapter)
        return;
    const ULONG chip = QxgmGammaClass(adapter->Hw);
    if (chip != QXGM_CHIP_CLASS_8E00 && chip != QXGM_CHIP_CLASS_110F && chip != QXGM_CHIP_CLASS_900F)
        return;
    // Class 0x8E00 does without SR1C and SR47 here: they are neither read nor written, and their
    // locals stay 0.
    const bool old = chip == QXGM_CHIP_CLASS_8E00;
    UCHAR sr1a = GmSr(adapter, 0x1A), sr1b = GmSr(adapter, 0x1B), sr19 = GmSr(adapter, 0x19);
    UCHAR sr1c = old ? 0 : GmSr(adapter, 0x1C), sr47 = old ? 0 : GmSr(adapter, 0x47);
    // Without separate sources the bits of both IGAs go. Otherwise only those of the source's own
    // IGA are cleared, so the other source keeps its gamma. On class 0x8E00, for instance, the
    // mask 0xEF removes just SR1B bit 4, the CRT bit of IGA2.
    if (!GmSamm(adapter)) {
        sr1a &= old ? 0x9F : 0x1F;
        sr1b &= 0x87;
        sr1c &= 0xFC;
        sr19 &= old ? 0x3F : 0x3B;
        sr47 &= 0x27;
    } else if (GmPrimaryIga(adapter, source) == 1) {
        sr1a &= 0x9F;
        sr1c &= 0xFC;
        sr47 &= 0x27;
        if (old) {
            sr19 &= 0x7F;
            sr1b &= 0xEF;
        }
    } else if (old) {
        sr1b &= 0x97;
        sr19 &= 0xBF;
    } else {
        sr1a &= 0x7F;
        sr1b &= 0x87;
        sr19 &= 0x3B;
    }
    GmSetSr(adapter, 0x1A, sr1a);
    GmSetSr(adapter, 0x1B, sr1b);
    GmSetSr(adapter, 0x19, sr19);
    if (!old) {
        GmSetSr(adapter, 0x1C, sr1c);
        GmSetSr(adapter, 0x47, sr47);
    }
    if (chip != QXGM_CHIP_CLASS_110F && GmShown(adapter, QXGM_DEVICE_TV))
        GmPulseCr3d(adapter, 1);
}

// The first word of the input chooses the function; the rest of the layout depends on it. Sizes
// are checked before the words behind them are read. The result is 0 on success, and the bank
// defaults to the source's primary IGA.
ULONG QxgmHandleGammaRequest(QxgmAdapter *adapter, ULONG source, PVOID input, ULONG inputSize, PVOID output,
                             ULONG outputSize)
{
    if (!adapter || !input || inputSize < 4 || source >= QXGM_SOURCE_COUNT)
        return QXGM_ERROR_INVALID_PARAMETER;
    const auto *in = static_cast<const UCHAR *>(input);
    auto *out = static_cast<PULONG>(output);
    const ULONG function = GmWord(in, 0);
    if (function == 3 && inputSize < 20)
        return QXGM_ERROR_INVALID_PARAMETER;
    if (function == 4 && inputSize < QXGM_GAMMA_SET_REQUEST_SIZE)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    QxgmGammaState &gamma = adapter->Display.Gamma;
    const ULONG chip = QxgmGammaClass(adapter->Hw);
    ULONG bank = GmPrimaryIga(adapter, source);
    if (function == 3 || function == 4) {
        // Functions 3 and 4 name the IGA counting from 1, at offset 12 or 16, so a word of 2 means
        // bank 1. The size checks above must come first, since these words lie beyond the four
        // bytes checked at the start.
        const ULONG word = GmWord(in, function == 3 ? 12 : 16);
        if (word != 1 && word != 2)
            return QXGM_ERROR_INVALID_PARAMETER;
        bank = word - 1;
    }
    // A bank other than the primary one is accepted only when a single source is shown on both
    // IGAs; with separate sources it would belong to another source.
    if (bank != GmPrimaryIga(adapter, source) && (GmSamm(adapter) || !GmTwoIgas(adapter)))
        return QXGM_ERROR_INVALID_PARAMETER;
    const ULONG sourceBits = GmBitsPerPixel(adapter, source);
    // The depth word is optional: when the input is too short for it, or it holds 0xFFFFFFFF, the
    // source's current depth is used.
    auto depth = [&](ULONG offset) {
        if (inputSize < offset + 4)
            return sourceBits;
        const ULONG b = GmWord(in, offset);
        return b == 0xFFFFFFFF ? sourceBits : b;
    };
    switch (function) {
    case 0:
        if (!out || outputSize < kGmTableBytes)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        GmReadDac(adapter, out);
        return 0;
    case 1: {
        if (sourceBits != 16 && sourceBits != 32)
            return QXGM_ERROR_INVALID_PARAMETER;
        // The table starts at offset 8, after the function and the save flag, so 256 entries need
        // at least 1032 bytes. The request replaces the stored IGA1 table and writes it to the DAC
        // at once.
        if (inputSize < 8 + kGmTableBytes)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        ULONG *table = gamma.tables[QXGM_GAMMA_IGA1];
        std::memcpy(table, in + 8, kGmTableBytes);
        if (GmWord(in, 4) == 1)
            QxgmSetRegistryParameter(adapter, GmValueName(0, sourceBits, false), table, kGmTableBytes);
        const bool wide = GmTenBitMode(gamma.lutMode);
        QxgmWriteRegisterByteAt(adapter, kGmDacWriteIndex, 0);
        for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
            wide ? GmWriteEntry10(adapter, table[i]) : GmWriteEntry8(adapter, table[i]);
        return 0;
    }
    case 2:
        // The answer is 2 only when one source is shown on both IGAs, which is when a caller may
        // address either bank.
        if (!out || outputSize < 4)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        *out = GmSamm(adapter) ? 1 : GmTwoIgas(adapter) ? 2 : 1;
        return 0;
    case 3: {
        if (!out || outputSize < kGmTableBytes)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        const ULONG bits = depth(8);
        const ULONG kind = chip == QXGM_CHIP_CLASS_900F && inputSize >= 20 ? GmWord(in, 16) : 0;
        // The DAC is read only for the source's current depth and kind 0. Everything else is
        // answered from the stored tables, where kind 2 means the SS table.
        if (bits != sourceBits || kind != 0) {
            std::memcpy(out, gamma.tables[kind == 2 ? bank + 2 : bank], kGmTableBytes);
            return 0;
        }
        // SR47 takes the bank number plus 1 as its table select, and SR26 directs the ports to the
        // bank. Afterwards SR26 gets its old low nibble back and the table select ends at 0.
        const UCHAR sr47 = GmSr(adapter, 0x47);
        GmSetSr(adapter, 0x47, static_cast<UCHAR>((sr47 & 0xFC) | (bank + 1)));
        const UCHAR old = GmSelectBank(adapter, bank == 1 ? 0x0F : 0x40);
        QxgmWriteRegisterByteAt(adapter, kGmCrtcIndex, 0x34);
        GmWaitLutReady(adapter);
        GmReadDac(adapter, out);
        GmSelectBank(adapter, old);
        GmSetSr(adapter, 0x47, static_cast<UCHAR>(GmSr(adapter, 0x47) & 0xFC));
        return 0;
    }
    case 4: {
        if (sourceBits == 8)
            return QXGM_ERROR_INVALID_PARAMETER;
        if (chip == QXGM_CHIP_CLASS_900F) {
            const ULONG options = GmWord(in, 2068) & 3;
            // Builds the mode from its two bits: a word of 4 at offset 2072 adds 2 for 10-bit
            // entries, and any option adds 1 for split tables. Both together give 3. The mode must
            // be set before the load below uses it.
            gamma.lutMode = (GmWord(in, 2072) == 4 ? 2 : 0) + (options ? 1 : 0);
            gamma.lutOptions = options;
        } else {
            gamma.lutMode = 0;
        }
        const ULONG bits = depth(8);
        // The two tables follow each other: the normal one at 20 to 1043, the SS one at 1044 to
        // 2067, with the option word right after at 2068.
        const auto *normal = reinterpret_cast<const ULONG *>(in + 20);
        const auto *ss = reinterpret_cast<const ULONG *>(in + 1044);
        // Tables for a depth not in use must not replace those in force; they can only be saved to
        // the registry below.
        if (bits == sourceBits) {
            // The comparison has to come before the copy, which would make both sides equal. An
            // unchanged normal table spares the hardware load.
            const bool changed = std::memcmp(gamma.tables[bank], normal, kGmTableBytes) != 0;
            std::memcpy(gamma.tables[bank], normal, kGmTableBytes);
            std::memcpy(gamma.tables[bank + 2], ss, kGmTableBytes);
            if (changed) {
                if (chip == QXGM_CHIP_CLASS_8E00) {
                    if (GmTwoIgas(adapter) && !GmSamm(adapter))
                        GmLoadShared8E00(adapter, source);
                    else
                        GmLoad8E00(adapter, source, bank);
                } else if (chip == QXGM_CHIP_CLASS_900F) {
                    GmLoadModern(adapter, source, bank, kGmLoaderFlags, gamma.lutMode);
                }
            }
        }
        if (GmWord(in, 12))
            GmSaveIgaGamma(adapter, bank, bits, normal, ss);
        return 0;
    }
    case 5: {
        if (!(adapter->Hw.AdapterFlags & QXGM_AF_GAMMA_PER_DEVICE))
            return QXGM_ERROR_INVALID_PARAMETER;
        if (inputSize < 16 || !out || outputSize < kGmTableBytes)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // If several device bits are given, the table of the lowest one is returned. Depths other
        // than 16 and 32 have no table and are refused.
        const ULONG *table =
            QxgmGetDeviceGammaTable(adapter, QxgmUtilityBitsToDeviceBits(adapter, GmWord(in, 12)), depth(8));
        if (!table)
            return QXGM_ERROR_INVALID_PARAMETER;
        std::memcpy(out, table, kGmTableBytes);
        return 0;
    }
    case 6: {
        if (!(adapter->Hw.AdapterFlags & QXGM_AF_GAMMA_PER_DEVICE))
            return QXGM_ERROR_INVALID_PARAMETER;
        if (inputSize < 20 + kGmTableBytes)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        const ULONG bits = depth(8);
        const ULONG devices = QxgmUtilityBitsToDeviceBits(adapter, GmWord(in, 16));
        if ((bits != 16 && bits != 32) || !devices)
            return QXGM_ERROR_INVALID_PARAMETER;
        ULONG entries[QXGM_GAMMA_ENTRIES];
        std::memcpy(entries, in + 20, kGmTableBytes);
        const ULONG save = GmWord(in, 12);
        ULONG reload = 0;
        // Visits each set bit from the lowest up: 0x6 handles 0x2 and 0x4. The test for a zero bit
        // ends the loop after bit 31 has been shifted out, where the comparison alone would go on
        // forever.
        for (ULONG bit = 1; bit && bit <= devices; bit <<= 1) {
            if (!(devices & bit))
                continue;
            QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter, bit);
            if (!record)
                continue;
            QxgmStoreDeviceGamma(adapter, record, bits, entries, save);
            // Only collects the IGAs that show a changed device. They are loaded after the loop,
            // so each is loaded once even when several of its devices were changed.
            if (adapter->Display.DisplayDevices & bit)
                for (ULONG iga = 0; iga < 2; iga++)
                    if (adapter->Display.IgaDevices[iga] & bit)
                        reload |= 1u << iga;
        }
        // Limited to class 0x900F because the loader applies a device's own table only there. With
        // separate sources, each IGA is loaded for the source it shows.
        if (chip == QXGM_CHIP_CLASS_900F)
            for (ULONG iga = 0; iga < 2; iga++)
                if (reload & (1u << iga))
                    GmLoadModern(adapter, GmSamm(adapter) ? GmSourceOfIga(adapter, iga, source) : source, iga,
                                 kGmLoaderFlags, gamma.lutMode);
        return 0;
    }
    case 7:
        return 0;
    case 8:
        if (!out || outputSize < 12)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        if (adapter->Hw.AdapterFlags & 0x80)
            out[0] = 1;
        else if (chip == QXGM_CHIP_CLASS_900F)
            out[0] = 6;
        else
            out[0] = 2;
        out[1] = 0;
        // 4 stands for 10-bit entries here, the same number function 4 accepts at offset 2072; 2
        // is given in all other cases.
        out[2] = !(adapter->Hw.AdapterFlags & 0x80) && chip == QXGM_CHIP_CLASS_900F &&
                         GmTenBitMode(gamma.lutMode)
                     ? 4
                     : 2;
        return 0;
    case 9:
        if (!out || outputSize < 4)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        *out = QxgmDeviceBitsToUtilityBits(adapter, adapter->Display.DisplayDevices);
        return 0;
    default:
        return QXGM_ERROR_INVALID_PARAMETER;
    }
}

// Stores four bytes per entry, so the buffer needs 1024 bytes. The DAC gives red first, which goes
// to offset 2; read as a little-endian word, an entry is 0x00RRGGBB. Bank 0 is read with SR47 as
// it stands, and SR47 is put back at the end.
VOID QxgmSavePalette(QxgmAdapter *adapter, ULONG bank, PUCHAR buffer)
{
    const UCHAR sr47 = GmSr(adapter, 0x47);
    if (bank == 1)
        GmSetSr(adapter, 0x47, static_cast<UCHAR>((sr47 & 0xFE) | 2));
    QxgmWriteRegisterByteAt(adapter, kGmDacReadIndex, 0);
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++) {
        buffer[4 * i + 2] = QxgmReadRegisterByteAt(adapter, kGmDacData);
        buffer[4 * i + 1] = QxgmReadRegisterByteAt(adapter, kGmDacData);
        buffer[4 * i] = QxgmReadRegisterByteAt(adapter, kGmDacData);
        buffer[4 * i + 3] = 0;
    }
    GmSetSr(adapter, 0x47, sr47);
}

// Takes the layout QxgmSavePalette writes and sends red, green and blue in that order; the fourth
// byte of an entry is ignored.
VOID QxgmRestorePalette(QxgmAdapter *adapter, ULONG bank, const UCHAR *buffer)
{
    const UCHAR sr47 = GmSr(adapter, 0x47);
    if (bank == 1)
        GmSetSr(adapter, 0x47, static_cast<UCHAR>((sr47 & 0xFE) | 2));
    QxgmWriteRegisterByteAt(adapter, kGmDacWriteIndex, 0);
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++) {
        QxgmWriteRegisterByteAt(adapter, kGmDacData, buffer[4 * i + 2]);
        QxgmWriteRegisterByteAt(adapter, kGmDacData, buffer[4 * i + 1]);
        QxgmWriteRegisterByteAt(adapter, kGmDacData, buffer[4 * i]);
    }
    GmSetSr(adapter, 0x47, sr47);
}

// Copies every palette entry onto both IGAs' tables (table select 0 writes
// both).
VOID QxgmMirrorPalette(QxgmAdapter *adapter)
{
    QxgmBiosWriteReg(adapter, QXGM_GROUP_CRTC1, 0x33, 0, 0xEF);
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x47, 0, 0xFC);
    const bool wide = GmTenBitMode(adapter->Display.Gamma.lutMode);
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++) {
        // Reads and writes alternate, so both indexes are set anew for every entry, and the whole
        // entry is read before the write index is set. The entry width must match between the two
        // or the bytes would shift.
        QxgmWriteRegisterByteAt(adapter, kGmDacReadIndex, static_cast<UCHAR>(i));
        const ULONG e = wide ? GmReadEntry10(adapter) : GmReadEntry8(adapter);
        QxgmWriteRegisterByteAt(adapter, kGmDacWriteIndex, static_cast<UCHAR>(i));
        wide ? GmWriteEntry10(adapter, e) : GmWriteEntry8(adapter, e);
    }
    // Puts the table select back to IGA1, so later palette writes no longer reach both tables.
    QxgmBiosWriteReg(adapter, QXGM_GROUP_SEQUENCER, 0x47, 1, 0xFC);
}

// Chains two ramps, channel by channel: each byte of the device entry is an index into the chosen
// table. For a device entry of 0x102030, red comes from chosen[0x10], green from chosen[0x20] and
// blue from chosen[0x30]. The output must not be the chosen table itself.
VOID QxgmComposeDeviceGamma(const ULONG *device, const ULONG *chosen, PULONG out)
{
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++) {
        const ULONG e = device[i];
        out[i] = (chosen[(e >> 16) & 0xFF] & 0xFF0000) | (chosen[(e >> 8) & 0xFF] & 0xFF00) | (chosen[e & 0xFF] & 0xFF);
    }
}

VOID QxgmLoadDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record)
{
    if (!adapter || !record)
        return;
    const ULONG depths[2] = {16, 32};
    for (ULONG bits : depths) {
        WCHAR name[64];
        PULONG table = GmDeviceTable(record, bits);
        // The fallback is always the 8-bit ramp, as device tables hold 8-bit indexes. Composing
        // with it leaves the chosen table's low 24 bits unchanged, so a device without a stored
        // value has no effect on colours.
        if (!GmDeviceValueName(record, bits, name, 64) || !GmReadTable(adapter, name, table))
            GmDefaultRamp(table, false);
    }
}

// Returns the record's own table and not a copy, so writing through the pointer changes the
// device's gamma. Null means no adapter, no device, no record or a depth other than 16 and 32.
PULONG QxgmGetDeviceGammaTable(QxgmAdapter *adapter, ULONG devices, ULONG bits)
{
    return adapter ? GmDeviceTable(GmFirstRecord(adapter, devices), bits) : nullptr;
}

VOID QxgmSaveDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bits)
{
    WCHAR name[64];
    const ULONG *table = GmDeviceTable(record, bits);
    // The table test also keeps depths other than 16 and 32 from being saved under the 32-bit
    // name.
    if (table && GmDeviceValueName(record, bits, name, 64))
        QxgmSetRegistryParameter(adapter, name, table, kGmTableBytes);
}

// Updates the record and, on request, the registry, but not the hardware: the caller reloads the
// IGAs that show the device.
VOID QxgmStoreDeviceGamma(QxgmAdapter *adapter, QxgmDeviceRecord *record, ULONG bits, const ULONG *entries,
                          ULONG save)
{
    PULONG table = GmDeviceTable(record, bits);
    if (!table)
        return;
    // Keeps the three colour bytes only: 0xFF102030 is stored as 0x102030.
    for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
        table[i] = entries[i] & 0xFFFFFF;
    if (save)
        QxgmSaveDeviceGamma(adapter, record, bits);
}

VOID QxgmWaitRetraceStart(QxgmAdapter *adapter)
{
    GmWaitRetraceStart(adapter);
}
