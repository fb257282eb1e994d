// Named placeholders of the video steps of resource destruction: the video
// overlay that shows a resource, the video-process device attached to it and
// a decode target's linear staging surface belong to the video paths, which
// are not built yet. Each logs its name with "(not built yet)" once.
#include "hw/hw_device.h"

void ReleaseResourceVideoData(HardwareDevice *, HwResource *)
{
    QX_NOT_BUILT("ReleaseResourceVideoData");
}
