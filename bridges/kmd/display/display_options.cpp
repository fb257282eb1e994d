// The display side's own start options, read at the end of the display
// start.
#include "core/adapter.h"
#include "display/display_start.h"
#include "services/services.h"

VOID QxgmReadDisplayOptions(QxgmAdapter *adapter)
{
    // The preferred-timing-only choice of the digital outputs, as the
    // utilities' device-attribute request later keeps it.
    ULONG preferred = 0;
    QxgmGetRegistryDword(adapter, u"QxGDW_EDID_Preferred", &preferred);
    adapter->Hw.EdidPreferred = preferred;
}
