// The 520-byte register dump: the chip's debug register bank, eleven
// registers at each of eight indices, read for a caller's counters. Only
// that fixed bank is read (nothing in the record names a register), only
// for a caller that created a device on this adapter, and the
// select-and-read sequence is not interleaved with another caller's.
#include "control/control_core.h"
#include "control/escape_handlers.h"

namespace
{

constexpr ULONG BANK_SELECT = 0x862A;
constexpr ULONG BANK_INDEX = 0x8B6C;
constexpr UCHAR SELECT_WINDOW = 0x42; // the normal register window
constexpr UCHAR SELECT_BANK = 0x02;   // the debug bank
constexpr UCHAR INDEX_RESTORE = 0x80;
constexpr ULONG BANK_INDICES = 8;
// Registers 0x8B6D-0x8B76 fill bytes index + 8 x k of a group, register
// 0x8B7F byte 80 + index; bytes 88-127 stay as the caller sent them.
constexpr ULONG BANK_FIRST = 0x8B6D;
constexpr ULONG BANK_RUN = 10;
constexpr ULONG BANK_LAST = 0x8B7F;

bool CallerOwnsDevice(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape)
{
    const auto *device = static_cast<const QxgmDevice *>(escape->hDevice);
    return device && device->Adapter == adapter && device->ProcessId == PsGetCurrentProcessId();
}

VOID ReadGroup(QxgmAdapter *adapter, UCHAR *group)
{
    QxgmWriteRegisterByteAt(adapter, BANK_SELECT, SELECT_BANK);
    for (ULONG index = 0; index < BANK_INDICES; index++) {
        QxgmWriteRegisterByteAt(adapter, BANK_INDEX, static_cast<UCHAR>(index));
        for (ULONG k = 0; k < BANK_RUN; k++)
            group[index + BANK_INDICES * k] = QxgmReadRegisterByteAt(adapter, BANK_FIRST + k);
        group[BANK_INDICES * BANK_RUN + index] = QxgmReadRegisterByteAt(adapter, BANK_LAST);
    }
}

} // namespace

NTSTATUS QxgmRegisterDumpEscape(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmRegisterDump *dump)
{
    if (!CallerOwnsDevice(adapter, escape))
        return STATUS_ACCESS_DENIED;
    QxgmControlWaitEngineIdle(adapter);
    QxgmControlState *control = QxgmControl(adapter);
    KeWaitForSingleObject(&control->DumpLock, Executive, KernelMode, FALSE, nullptr);
    QxgmWriteRegisterByteAt(adapter, BANK_SELECT, SELECT_WINDOW);
    if (dump->Request == 0) {
        QxgmWriteRegisterByteAt(adapter, BANK_INDEX, INDEX_RESTORE);
    } else {
        QxgmWriteRegisterByteAt(adapter, BANK_INDEX, 0);
        // Every group reads the same bank: the select byte names no group.
        for (UCHAR *group : dump->Group)
            ReadGroup(adapter, group);
    }
    KeReleaseMutex(&control->DumpLock, FALSE);
    return STATUS_SUCCESS;
}
