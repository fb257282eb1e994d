#pragma once
// The draw request, the vertex fetch and the primitive renderers.
#include "context/raster_vertex.h"
#include "software/device.h"

// Copies the context's draw request into the device; false when none is
// ready or it is refused.
bool __glSwTakeDrawRequest(__GlContext *gc);
// Unpacks one vertex of the current format from source into destination.
void __glSwFetchVertex(__GlContext *gc, int32_t edgeFlag, const uint8_t *source, __GlSwVertex *destination);
// Fetches the draw's vertex at position i (sequential or through the
// index list) with its edge flag; false, touching nothing, when the vertex
// number is at or past the vertex count.
bool __glSwFetchDrawVertex(__GlContext *gc, uint32_t i, __GlSwVertex *destination);
// Sequential renderers at modes 0 to 9, indexed ones at 10 to 19.
extern const __GlSwRenderProc __glSwPrimitiveRenderers[20];
// The clipping renderers: sequential, indexed, then both again for the
// outlined polygon modes (modes 0 to 9 in each group of ten).
extern const __GlSwRenderProc __glSwClippedRenderers[40];
// Chooses the renderer of the taken draw for a GL primitive mode.
void __glSwPickPrimitiveProc(__GlContext *gc, uint32_t mode);
