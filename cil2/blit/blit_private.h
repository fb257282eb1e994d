#pragma once
// Helpers shared by the blit files.
#include "blit/blit.h"
#include "resource/blt_template.h"

// The allocation record that holds a sub-resource.
CilAllocRecord *bltSubAllocation(CilResource *r, uint32_t subresource);
// The slice entry of a sub-resource (the last one for an index past them).
CilSliceEntry *bltSlice(CilResource *r, uint32_t subresource, uint32_t slice);
// The surface description of one side of a descriptor.
void bltDescribe(EngBltSurface *out, CilResource *r, uint32_t subresource, uint32_t slice, uint32_t format);
// The blit format table: renderable codes and their substitutes.
uint32_t bltRenderable(uint32_t format);
uint32_t bltSubstitute(uint32_t format);
// The sample code of a multisample count or quality 0-8.
uint32_t bltSampleCode(uint32_t n);
