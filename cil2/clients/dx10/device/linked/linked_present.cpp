// Alternate-frame presents of linked GPUs (linked_present.h).
#include "device/linked/linked_present.h"

#include "os/os.h"

void DropPresentMirrors(LinkedGpuRecord *l)
{
    if (!l->ring)
        return;
    osFreeMem(l->ring);
    l->ring = nullptr;
}
