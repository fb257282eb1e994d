// DxgkDdiEscape: every private request from user mode. The four packet
// forms carry no header naming their kind, so the private-data size tells
// them apart (and the tag word the 36-byte utility packet).
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

#include <cstring>

namespace {

constexpr ULONG POST_ESCAPE_ENTER = 32;
constexpr ULONG POST_ESCAPE_LEAVE = 33;

// The class switch answers an unknown class, 0x5000 included, with
// STATUS_INVALID_PARAMETER; the event-counter read then replaces the status.
NTSTATUS DispatchEscapeRecord(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, PVOID data, ULONG size)
{
    QxgmEscapeRecord record = {};
    memcpy(&record, data, size);
    NTSTATUS status;
    switch (record.Class) {
    case QXGM_ESCAPE_CLASS_DEVICE:
        status = QxgmDeviceRecordEscape(adapter, escape, &record, size);
        break;
    case QXGM_ESCAPE_CLASS_CHIP:
        status = QxgmChipRecordEscape(adapter, &record, size);
        break;
    default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }
    if (record.Class == QXGM_ESCAPE_CLASS_EVENT_COUNTER)
        status = QxgmEventCounterEscape(adapter, &record);
    memcpy(data, &record, size);
    return status;
}

} // namespace

NTSTATUS APIENTRY DxgkDdiEscape(const HANDLE hAdapter, const DXGKARG_ESCAPE *pEscape)
{
    if (!pEscape || !hAdapter)
        return STATUS_INVALID_PARAMETER;
    auto adapter = static_cast<QxgmAdapter *>(hAdapter);
    QxgmPostCode(adapter, POST_ESCAPE_ENTER);

    QxgmControlState *control = QxgmControl(adapter);
    control->CurrentUtilityCommand = 0;
    PVOID data = pEscape->pPrivateDriverData;
    ULONG size = data ? pEscape->PrivateDriverDataSize : 0;
    NTSTATUS status = STATUS_SUCCESS;

    if (size == sizeof(QxgmUtilPacket)) {
        QxgmUtilPacket packet;
        memcpy(&packet, data, sizeof(packet));
        if (packet.Tag == QXGM_UTIL_TAG) {
            QxgmDispatchUtilPacket(adapter, pEscape, &packet);
            memcpy(data, &packet, sizeof(packet));
        }
    } else if (size == QXGM_ESCAPE_RECORD_SIZE || size == QXGM_ESCAPE_RECORD_SHORT_SIZE) {
        status = DispatchEscapeRecord(adapter, pEscape, data, size);
    } else if (size == sizeof(QxgmVideoEscape)) {
        QxgmVideoEscape command;
        memcpy(&command, data, sizeof(command));
        status = QxgmVideoEscapeCommand(adapter, pEscape, &command);
        memcpy(data, &command, sizeof(command));
        if (status == STATUS_GRAPHICS_DRIVER_MISMATCH)
            return status;
    } else if (size == sizeof(QxgmRegisterDump)) {
        if (QxgmHasRegisterDump(adapter->Hw)) {
            auto dump = static_cast<QxgmRegisterDump *>(QxgmAllocatePool(0, sizeof(QxgmRegisterDump), QXGM_POOL_TAG));
            if (dump) {
                memcpy(dump, data, sizeof(*dump));
                status = QxgmRegisterDumpEscape(adapter, pEscape, dump);
                if (NT_SUCCESS(status))
                    memcpy(data, dump, sizeof(*dump));
                QxgmFreePool(dump);
            }
        }
    }

    QxgmPostCode(adapter, POST_ESCAPE_LEAVE);
    return status;
}
