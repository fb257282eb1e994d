// Stand-in bodies of the display-side routines until they are built.
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_pending.h"
#include "display/mode_set.h"
#include "display/vidpn.h"
#include "services/services.h"

