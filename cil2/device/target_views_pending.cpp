// The draw-time preparation of the bound colour-target views, which does
// nothing until its internal blit is built.
#include "device/device.h"

void cilPrepareTargetViews(__CilDevice *, CilView *const *, uint32_t)
{
}
