#pragma once
// The GL context record as far as it is built: the OS-service block copied
// at creation (its allocation callbacks serve every per-context record),
// with the state areas of later work to follow.
#include <cstdint>

#include "wgl/wgl.h"

struct __GlContext {
    __GlOsCallbacks os;
};
