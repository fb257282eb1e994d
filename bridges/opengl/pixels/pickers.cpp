// The stage pickers of the pixel engine: until their decision tables are
// built they choose nothing (no fast path, no stage).
#include "pixels/span.h"
#include "wgl/wgl.h"

bool __glPickDrawFastPath(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickDrawFastPath");
    return false;
}

bool __glPickReadFastPath(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickReadFastPath");
    return false;
}

bool __glPickStoreFastPath(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickStoreFastPath");
    return false;
}

void __glPickSpanReader(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickSpanReader");
}

void __glPickUnpackStage(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickUnpackStage");
}

void __glPickSpanWriter(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickSpanWriter");
}

void __glPickPackStage(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickPackStage");
}
