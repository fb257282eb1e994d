// The rotation options the VidPN offers rotations from (read at start).
#include "core/adapter.h"
#include "display/display.h"
#include "services/services.h"

// Rebuilds the rotation option bits from three registry values and stores them in one assignment,
// so an option that is no longer set is cleared too.
VOID QxgmReadRotationOptions(QxgmAdapter *adapter)
{
    struct Option {
        PCWSTR name;
        ULONG bit;
    };
    static const Option kOptions[] = {
        {u"SupportRotation_180", 0x1},
        {u"SupportRotation_90", 0x2},
        {u"SupportRotation_270", 0x4},
    };
    ULONG bits = 0;
    for (const Option &option : kOptions) {
        ULONG value = 0;
        // Just the value 1 turns an option on; a failed read, 0 or 2 leaves its bit clear.
        if (QxgmGetRegistryDword(adapter, option.name, &value) == 0 && value == 1)
            bits |= option.bit;
    }
    adapter->Display.ModeSet.rotationOptions = bits;
}
