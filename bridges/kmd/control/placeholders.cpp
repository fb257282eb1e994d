// Stand-in bodies of the private control interface's routines until it is built.
#include "control/control.h"
#include "core/adapter.h"
#include "services/services.h"

