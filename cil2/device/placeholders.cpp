// Stand-in bodies for what the device calls in the layer that is not
// built yet: the math routine table (the software vertex path), the
// resource helpers of the engine synchronisation (the resource record and
// binding slots) and the descriptor table (views). Each says what it does
// instead.
#include "device/device.h"
#include "device/device_private.h"
#include "os/os.h"

// No CPU features are detected; the routine table keeps its portable forms.
void mathDetectCpuFeatures(uint32_t *features)
{
    *features = 0;
}

void mathSelectRoutines(uint32_t) {}

// The resource record and binding slots are not built: no write is tracked,
// no wait is raised (as with "QxGDW_FlushPipePerDraw" at its default 1), and
// the full synchronisation of the resource helpers writes nothing.
void engTrackSurfaceFence(__CilDevice *, const void *, uint32_t) {}
void engEmitResourceWaits(__CilDevice *, const void *, uint32_t) {}
void engEmitFullSync(__CilDevice *, uint32_t **) {}

