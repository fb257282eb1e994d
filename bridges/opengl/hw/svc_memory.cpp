// The OpenGL build's memory manager over the common layer's: what this
// build adds to it.
#include "hw/driver.h"
