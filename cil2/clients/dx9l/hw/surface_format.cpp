// Surface-format utilities of the hardware device.
#include "hw/surface_format.h"

uint32_t SubstituteBlendFormat(uint32_t formatCode)
{
    if ((formatCode >= 24 && formatCode <= 26) || formatCode == 88)
        return 80;
    if (formatCode >= 82 && formatCode <= 86)
        return 56;
    return formatCode;
}
