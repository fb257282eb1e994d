// The GART table across power transitions: saved before the adapter leaves
// D0, written back and the control register reprogrammed after it returns.
#include <cstring>

#include "bios/bios_interface.h"
#include "memory/gart_internal.h"
#include "services/services.h"

namespace
{
constexpr ULONG kControlEnable = 0x1;
constexpr ULONG kControlFamily13 = 0x4000001;
constexpr ULONG kDefaultControlC = 8;

bool HasTable(const QxgmGartState &gart)
{
    return gart.gartReady && gart.gartTable && gart.gartSaved;
}
} // namespace

VOID QxgmSaveGart(QxgmAdapter *adapter)
{
    if (!adapter)
        return;
    QxgmGartState &gart = adapter->Gart;
    const UCHAR saved = QxgmBiosReadReg(adapter, 8, 0xA0);
    qxgm_gart::EnableGart(adapter);
    if (HasTable(gart)) {
        QxgmLockGartTable(adapter, &gart.gartLock);
        for (ULONG i = 0; i < gart.gartEntries; i++)
            gart.gartSaved[i] = qxgm_gart::ReadEntry(gart, i);
        QxgmUnlockGartTable(&gart.gartLock);
    }
    QxgmBiosWriteReg(adapter, 8, 0xA0, saved, 0);
}

VOID QxgmRestoreGart(QxgmAdapter *adapter)
{
    if (!adapter)
        return;
    QxgmGartState &gart = adapter->Gart;
    if (HasTable(gart)) {
        QxgmLockGartTable(adapter, &gart.gartLock);
        for (ULONG i = 0; i < gart.gartEntries; i++)
            static_cast<volatile ULONG *>(gart.gartTable)[i] = gart.gartSaved[i];
        QxgmUnlockGartTable(&gart.gartLock);
    }
    // Tables of formats A and B are switched on in the control register;
    // format C writes its control bits and the table's place.
    if (QxgmGartEntryFormat(adapter->Hw) == QXGM_GART_VARIANT_C) {
        if (!gart.gartControl)
            gart.gartControl = kDefaultControlC;
        qxgm_gart::WriteControlC(adapter);
        return;
    }
    const ULONG control = QxgmReadRegisterAt(adapter, QXGM_GART_CONTROL_REGISTER);
    const ULONG enable = QxgmGartNeedsFamily13Control(adapter->Hw) ? kControlFamily13 : kControlEnable;
    QxgmWriteRegisterAt(adapter, QXGM_GART_CONTROL_REGISTER, control | enable);
}
