// Stand-in for the built-in pass-through geometry shaders, which the
// geometry-shader generator provides: none is made, and an adjacency draw
// goes on without a geometry stage.
#include "hw/draw/draw.h"
#include "wgl/wgl.h"

const void *__glHwCreatePassThroughGs(__GlHwContext *, uint32_t)
{
    WGL_NOT_BUILT("__glHwCreatePassThroughGs");
    return nullptr;
}
