// The imaging stages' pickers: until the imaging stages are built they
// append nothing.
#include "pixels/span.h"
#include "wgl/wgl.h"

void __glColorTableStage(__GlContext *, __GlSpanInfo *, const void *, void *)
{
    WGL_NOT_BUILT("__glColorTableStage");
}

void __glPickConvolutionStage(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickConvolutionStage");
}

void __glPickColorMatrixStage(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickColorMatrixStage");
}

bool __glPickHistogramStage(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickHistogramStage");
    return false;
}
