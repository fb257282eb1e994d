// Named placeholders of the draw's hooks that later work builds: the
// linked-GPU steps;
// the frame statistics. Each logs its name once and does nothing.
#include "ddi/draw_entries.h"
#include "device/bindings.h"
#include "state/emit_front_end.h"
#include "state/validate.h"

void PrepareLinkedDraw(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("PrepareLinkedDraw");
}

void SaveLinkedScratchState(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("SaveLinkedScratchState");
}



