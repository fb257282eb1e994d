// The OpenGL build's OS services: the common layer's services take this
// build's process profile (set before the private heap is made), whose
// messages go through the back end's debug print.
#include "hw/driver.h"
#include "os/os.h"

namespace
{

void PrintThroughDriver(const char *message)
{
    osDebugPrint(1, "%s", message);
}

const OsProcessProfile kOpenGlProfile = {kOsProfileOpenGL, PrintThroughDriver};

} // namespace

void __glOsInstallProfile()
{
    osSetProcessProfile(&kOpenGlProfile);
}
