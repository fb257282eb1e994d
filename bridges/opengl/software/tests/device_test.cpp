// The software device of a context made current on a window: its table,
// the descriptors made at make-current and their release.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "software/device.h"
