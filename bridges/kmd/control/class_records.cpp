// Class/code records: class 1 (shared memory and per-device services),
// class 2 (chip readings) and class 0x5000 (the video-start counter).
//
// The 24-byte form has no results 2 and 3. A code whose answer includes
// them is refused in that form before it has any effect, so that nothing is
// ever written past the record and no mapping is made whose address the
// caller could not receive.
//
// The device and context of an escape are the graphics kernel's: they are
// the calling process's own records of this adapter, or null. The codes
// that serve a device are in device_records.cpp, context_records.cpp,
// event_records.cpp and shared_slots.cpp.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

namespace
{

constexpr ULONG REG_CHIP_CONTROL = 0x8540;
constexpr ULONG REG_ENGINE_STATUS = 0x3009C;

// The simulated processor runs without PAE, with the system range at 2 GB.
bool QxgmProcessorUsesPae()
{
    return false;
}
ULONG QxgmSystemRangeStart()
{
    return 0x80000000;
}

bool LongForm(ULONG size)
{
    return size == QXGM_ESCAPE_RECORD_SIZE;
}

// Codes whose answer lies (also) in results 2 or 3.
bool AnswersInResultsTwoAndThree(ULONG code)
{
    switch (code) {
    case 8:
    case 9:
    case 18:
    case 19:
    case 25:
        return true;
    }
    return false;
}

// The local-memory offset of the shared page: it has one only where the
// fence page lives in local memory.
ULONGLONG SharedPageLocalOffset(const QxgmAdapter *adapter)
{
    return QxgmFencePageInLocalMemory(adapter->Hw) ? adapter->Hw.Layout.FencePage : 0;
}

// Paging description: entry size and count by the processor's paging mode;
// nothing of the paging structures is mapped for the caller.
VOID DescribePaging(QxgmEscapeRecord *record)
{
    const bool pae = QxgmProcessorUsesPae();
    ULONG entrySize = pae ? 8 : 4;
    ULONG count = pae ? 1024 : 512;
    if (QxgmSystemRangeStart() == 0xC0000000)
        count = count * 3 / 2;
    record->Result[0] = count;
    record->Result[2] = entrySize;
}

// The current clock of a type (MHz) as the video BIOS reads it now; the
// clock services keep it in the adapter. 0 when the BIOS does not answer.
ULONG CurrentClock(QxgmAdapter *adapter, ULONG type)
{
    ULONG clock = 0;
    return QxgmVbiosGetClock(adapter, type, &clock) == 0 ? clock : 0;
}

// Codes 14-17: activity counter A or B up, or down unless it is 0.
VOID ActivityCount(QxgmRecordState &state, ULONG code)
{
    ULONG &counter = code < 16 ? state.ActivityA : state.ActivityB;
    if (code % 2 == 0)
        counter++;
    else if (counter)
        counter--;
}

} // namespace

NTSTATUS QxgmDeviceRecordEscape(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmEscapeRecord *record,
                                ULONG size)
{
    QxgmRecordState &state = QxgmControl(adapter)->Records;
    if (AnswersInResultsTwoAndThree(record->Code) && !LongForm(size))
        return STATUS_INVALID_PARAMETER;
    auto *device = static_cast<QxgmDevice *>(escape->hDevice);
    auto *context = static_cast<QxgmContext *>(escape->hContext);
    // The graphics kernel hands over only records of this adapter; one of
    // another would be answered from the wrong adapter.
    if ((device && device->Adapter != adapter) || (context && context->Device != device))
        return STATUS_INVALID_PARAMETER;

    switch (record->Code) {
    case 1:
    case 2:
        return QxgmSharedSlotRecord(adapter, device, record);
    case 3:
    case 4:
        return STATUS_INVALID_PARAMETER; // nothing is mapped into the caller
    case 5: {
        const ULONGLONG offset = SharedPageLocalOffset(adapter);
        if (offset == 0)
            return STATUS_UNSUCCESSFUL;
        record->Result[0] = static_cast<ULONG>(offset);
        record->Result[1] = static_cast<ULONG>(offset >> 32);
        return STATUS_SUCCESS;
    }
    case 6:
    case 7:
    case 8:
    case 9:
        if (!device || !context)
            return STATUS_SUCCESS;
        return QxgmContextRecord(adapter, device, context, record);
    case 12:
        record->Result[0] = adapter->LinksInChain ? adapter->LinksInChain : 1;
        return STATUS_SUCCESS;
    case 14:
    case 15:
    case 16:
    case 17:
        // Adapter-wide counters: a process with a device here moves them.
        if (!device)
            return STATUS_INVALID_PARAMETER;
        ActivityCount(state, record->Code);
        return STATUS_SUCCESS;
    case 22:
        if (QxgmIsOemBoard(adapter->Hw))
            QxgmRegisterCurrentProcess(adapter);
        return STATUS_SUCCESS;
    case 23:
        record->Result[0] = adapter->Hw.HybridPeer ? 1 : 0;
        return STATUS_SUCCESS;
    case 24:
        record->Result[0] = adapter->Hw.UmdRecordAsked ? 1 : 0;
        return STATUS_SUCCESS;
    case 25:
        DescribePaging(record);
        return STATUS_SUCCESS;
    case 0:
    case 13:
    case 20:
    case 21:
        if (!device)
            return STATUS_INVALID_PARAMETER;
        return QxgmDeviceSharedRecord(adapter, device, record);
    case 10:
    case 11:
        if (!device)
            return STATUS_INVALID_PARAMETER;
        return QxgmEventRecord(adapter, device, record);
    case 18:
    case 19:
        if (!device)
            return STATUS_INVALID_PARAMETER;
        return QxgmVideoRegionRecord(adapter, device, record);
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS QxgmChipRecordEscape(QxgmAdapter *adapter, QxgmEscapeRecord *record, ULONG size)
{
    switch (record->Code) {
    case 0:
        // A chip control write: only for a process with a device here.
        if (!QxgmProcessOwnsDevice(adapter, PsGetCurrentProcessId()))
            return STATUS_INVALID_PARAMETER;
        QxgmWriteRegisterAt(adapter, REG_CHIP_CONTROL, QxgmReadRegisterAt(adapter, REG_CHIP_CONTROL) | 0x4);
        return STATUS_SUCCESS;
    case 1:
        if (!LongForm(size))
            return STATUS_INVALID_PARAMETER; // the bus width is result 2
        record->Result[0] = CurrentClock(adapter, 0);
        record->Result[2] = adapter->Hw.MemoryBusWidth;
        return STATUS_SUCCESS;
    case 2:
        record->Result[0] = adapter->Hw.LaneWidthInUse;
        return STATUS_SUCCESS;
    case 3:
        if (adapter->LinksInChain > 1) {
            ULONG status = 0;
            for (ULONG link = 0; link < adapter->LinksInChain; link++) {
                QxgmAdapter *member = QxgmFindLinkedAdapter(adapter, link);
                QxgmControlWaitEngineIdle(member);
                status |= QxgmReadRegisterAt(member, REG_ENGINE_STATUS);
            }
            record->Result[0] = status;
        } else {
            record->Result[0] =
                QxgmControlWaitEngineIdle(adapter) ? 0 : QxgmReadRegisterAt(adapter, REG_ENGINE_STATUS);
        }
        return STATUS_SUCCESS;
    case 4:
        record->Result[0] = CurrentClock(adapter, 4);
        return STATUS_SUCCESS;
    case 44:
    case 45: {
        // The utility-command dispatcher serves these through a packet of
        // its own: the record's code word as the 4-byte input, no output.
        ULONG number = record->Code;
        QxgmUtilPacket packet = {};
        packet.FunctionCode = QXGM_UTIL_COMMAND;
        packet.InputBuffer = QxgmAddressWord(&number);
        packet.InputSize = sizeof(number);
        packet.Tag = QXGM_UTIL_TAG;
        return QxgmDispatchUtilityCommand(adapter, &packet);
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS QxgmEventCounterEscape(QxgmAdapter *adapter, QxgmEscapeRecord *record)
{
    // Result 0 is the caller's output address and result 1 its size: the
    // three words go there only when the caller gave room for them.
    constexpr ULONG ANSWER_SIZE = 12;
    if (record->Result[1] < ANSWER_SIZE)
        return STATUS_INVALID_PARAMETER;
    QxgmControlState *control = QxgmControl(adapter);
    const ULONG answer[3] = {control->VideoStartCounter, 0, 0};
    if (!NT_SUCCESS(QxgmCopyToUser(record->Result[0], answer, ANSWER_SIZE)))
        return STATUS_INVALID_PARAMETER;
    record->Result[1] = ANSWER_SIZE;
    control->VideoStartCounter = 0;
    return STATUS_SUCCESS;
}
