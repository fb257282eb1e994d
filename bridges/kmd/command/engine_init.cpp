// Command-engine initialisation: the state layout, the engine registers and
// the memory set-up, the shadow state and the built-in programs. The
// register ring takes the sequence through the ring itself and answers with
// a fence handshake; the other engines take it through the command port.
#include "command/engine.h"
#include "command/packets.h"
#include "command/ring.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

constexpr ULONG kPostEngineInit = 0x40;
constexpr ULONG kPostShadowCleared = 0x41;
constexpr ULONG kEngineControlStarted = 0x30000000;
constexpr ULONG kLayoutPortHeader = 0x241700F4; // 24 registers from 0xF4
constexpr ULONG kLayoutRingHeader = 0x241A0078; // 27 registers from 0x78
constexpr ULONG kRegister8540 = 0x8540;
constexpr ULONG kShadowHeader = 0x25000003;
constexpr ULONG kShadowHeaderRegisterRing = 0x29800000;
constexpr ULONG kClockBlockHeader = 0x24060174;
// The register ring's handshake: the engine writes 1 into the fence area.
constexpr ULONG kHandshakePollUs = 100;
constexpr ULONG kHandshakePolls = 15000; // 1.5 s

// Entries of the page-table region at the top of local memory: the
// adapter's own, the peer windows' and 256 KB of aperture entries.
ULONG GartRegionEntries(const QxgmAdapter *adapter)
{
    const QxgmMemoryLayout &layout = adapter->Hw.Layout;
    return (layout.GartTableSize + layout.PeerTableSize + 0x40000) / 4;
}

ULONG GartRegionWord(const QxgmAdapter *adapter)
{
    return ((GartRegionEntries(adapter) - 2) << 12) | 1;
}

} // namespace

VOID QxgmLoadStateLayout(QxgmAdapter *adapter, ULONG full)
{
    ULONG r8540 = QxgmReadRegisterAt(adapter, kRegister8540);
    if (QxgmFamily12Engine(adapter->Hw))
        r8540 |= 0x1;
    else if (!QxgmRingThroughRegisters(adapter->Hw))
        r8540 |= (adapter->Hw.BusInterface == 2 && !adapter->Engine.KeepGart) ? 0x1 : 0x4000001;
    QxgmWriteRegisterAt(adapter, kRegister8540, r8540);

    ULONG values[QXGM_STATE_LAYOUT_MAX_ROWS + QXGM_STATE_LAYOUT_MAX_ROWS / 2];
    const ULONG n = QxgmStateLayoutValues(adapter, full, values);
    if (QxgmRingThroughRegisters(adapter->Hw)) {
        const ULONG dwords = (1 + n + 7) & ~7u;
        QxgmPacketWriter ring;
        if (!QxgmRingReserve(adapter, dwords, &ring))
            return;
        QxgmPut(ring, kLayoutRingHeader);
        for (ULONG i = 0; i < n; i++)
            QxgmPut(ring, values[i]);
        if (dwords > 1 + n)
            QxgmPut(ring, QxgmSkipHeader(dwords - 1 - n));
        for (ULONG i = 2 + n; i < dwords; i++)
            QxgmPut(ring, 0);
        QxgmRingAdvance(adapter, &ring, TRUE);
        return;
    }
    // Header, values, four skips, then zeros up to a 16-byte boundary.
    ULONG sequence[40] = {};
    ULONG count = 0;
    sequence[count++] = kLayoutPortHeader;
    for (ULONG i = 0; i < n; i++)
        sequence[count++] = values[i];
    for (ULONG i = 0; i < 4; i++)
        sequence[count++] = QxgmSkipHeader(1);
    while (count % 4)
        sequence[count++] = 0;
    QxgmWaitPortSpace(adapter, 40);
    QxgmPortWrite(adapter, sequence, count);
}

NTSTATUS QxgmInitEngine(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    if (!engine.ShadowStateCpu)
        return STATUS_SUCCESS; // no engine memory: nothing to start
    if (QxgmRingThroughRegisters(adapter->Hw))
        return QxgmInitEngineFamily14(adapter);

    QxgmPostCode(adapter, kPostEngineInit);
    RtlZeroMemory(engine.ShadowStateCpu, engine.ShadowCopySize);
    QxgmPostCode(adapter, kPostShadowCleared);
    QxgmLoadStateLayout(adapter, 1);
    adapter->Interrupt.EngineControl = kEngineControlStarted;

    const bool family12 = QxgmFamily12Engine(adapter->Hw);
    const ULONG setup[24] = {
        0x24000000,
        0x39,
        0x24000090,
        kEngineControlStarted,
        0x2400000C,
        (ULONG)engine.FenceAreaPage2.QuadPart,
        0x240000D0,
        (ULONG)engine.FenceAreaPage3.QuadPart,
        0x24000E94,
        0x40,
        0x2400100C,
        0x80000000,
        0x24001400,
        0x20,
        family12 ? 0x24060A10u : 0x24060B10u,
        0xFFFFF201 | QxgmEngineMemoryWord(adapter),
        0,
        0,
        (adapter->Hw.Layout.GartTableOffset & 0x3FFFFFE0) * 2,
        GartRegionWord(adapter),
        0,
        0,
        family12 ? 0x24000A30u : 0x24000B30u,
        1,
    };
    QxgmPortSend(adapter, setup, 24);

    QxgmLoadStateLayout(adapter, 0);
    QxgmInitShadowState(adapter);

    engine.Started = 1;
    const ULONG shadow[4] = {kShadowHeader, engine.ShadowStateGpu, 0, 0};
    QxgmPortSend(adapter, shadow, 4);

    if (QxgmNeedsEarlyEngineFix(adapter->Hw)) {
        const ULONG fix[16] = {0x25016830, 0, 0x00503FC0, 0x25006804, 0xFFFFFFFF, 0x11CC2600, 0, 0x2004,
                               0x14000004, 0, 0,          0,          0,          0,          0, 0};
        QxgmWaitPortSpace(adapter, 20);
        QxgmPortWrite(adapter, fix, 16);
    }
    if (engine.ClockRegisterBlockPresent) {
        ULONG clocks[8] = {kClockBlockHeader};
        for (ULONG i = 0; i < 7; i++)
            clocks[1 + i] = engine.ClockRegisterBlock[i];
        QxgmPortSend(adapter, clocks, 8);
    }
    QxgmFillProgramBlock(adapter);
    QxgmFillProgramPool(adapter);
    engine.InitCount++;
    return STATUS_SUCCESS;
}

NTSTATUS QxgmInitEngineFamily14(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    QxgmRingReset(adapter);
    QxgmLoadStateLayout(adapter, 1);

    QxgmPacketWriter ring;
    if (!QxgmRingReserve(adapter, 32, &ring))
        return STATUS_UNSUCCESSFUL;
    const ULONG localBase = QxgmLocalMemoryGpuBase(adapter->Hw);
    const ULONG v = adapter->Hw.VideoMemorySize & ~0x3FFFu;
    const ULONG w = (localBase / 4096) * 16 + 5;
    const ULONG setup[26] = {
        0x24000000,
        0x39,
        0x24000E94,
        0x40,
        0x2400100C,
        0x80000000,
        0x24001400,
        0x20,
        0x24040B10,
        0xFFFFF011 | QxgmEngineMemoryWord(adapter),
        0,
        0,
        (adapter->Hw.Layout.GartTableOffset + localBase) >> 5,
        GartRegionWord(adapter),
        0x240309F0,
        0,
        v,
        0,
        w,
        0x24030A30,
        0,
        v,
        0,
        w,
        0x24000B30,
        1,
    };
    for (ULONG word : setup)
        QxgmPut(ring, word);

    QxgmInitShadowState(adapter);

    engine.Started = 1;
    QxgmPut(ring, kShadowHeaderRegisterRing);
    QxgmPut(ring, engine.ShadowStateGpu);
    QxgmPut(ring, QXGM_PACKET_MEMORY_WRITE);
    QxgmPut(ring, adapter->Submission.FencePageGpu);
    QxgmPut(ring, 1);
    QxgmPut(ring, 0);
    QxgmRingAdvance(adapter, &ring, TRUE);

    // The engine answers by writing 1 into the fence area. A silent engine
    // is reported instead of waited for without end.
    volatile ULONG *fence = adapter->Submission.FencePage;
    ULONG polls = 0;
    while (fence[0] != 1) {
        if (++polls > kHandshakePolls) {
            // Reported and marked, not waited for: the first submission's
            // idle wait and timeout recovery take it from here.
            QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmInitEngineFamily14: the engine did not answer\n");
            adapter->Ring.RingHung = TRUE;
            break;
        }
        QxgmStallMicroseconds(kHandshakePollUs);
    }
    if (fence[0] == 1)
        fence[0] = 0;

    QxgmFillProgramBlock(adapter);
    QxgmFillProgramPool(adapter);
    engine.InitCount++;
    return STATUS_SUCCESS;
}
