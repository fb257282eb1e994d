// Stand-in bodies for what the device calls in the layer that is not
// built yet: the math routine table of the software vertex path.
#include "device/device.h"
#include "device/device_private.h"
#include "os/os.h"

// No CPU features are detected; the routine table keeps its portable forms.
void mathDetectCpuFeatures(uint32_t *features)
{
    *features = 0;
}

void mathSelectRoutines(uint32_t) {}
