#pragma once
// The pixel engine's shared helpers: element counts and sizes of the pixel
// formats and types, the shared format/type check, and the client-image
// copy with its packed sizes and the stipple write-back.
#include <cstdint>

struct __GlContext;
struct __GlPixelStoreState;

// Elements per pixel (1 for every packed, internal and block type).
uint32_t __glFormatComponentCount(uint32_t type, uint32_t format);
// Components of a format whatever the type (GL_DEPTH_STENCIL counts 2).
uint32_t __glBaseFormatComponents(uint32_t format);
// Bytes per element (per 4 x 4 block for block types); 0 for types without one.
uint32_t __glTypeByteSize(uint32_t type);
bool __glIsIntegerFormat(uint32_t format);
// True when the pair is accepted; a refusal records its GL error.
bool __glCheckFormatAndType(__GlContext *gc, uint32_t format, uint32_t type);

// The store state the client-image copies use: the context's, or the plain
// one while a display list executes.
const __GlPixelStoreState &__glClientStoreState(const __GlContext *gc, bool pack);

// Packed sizes in bytes, in 64 bits: a caller refuses what does not fit.
uint64_t __glPackedImageSize(uint32_t format, uint32_t type, int32_t width, int32_t height);
uint64_t __glPackedImageSize3D(uint32_t format, uint32_t type, int32_t width, int32_t height, int32_t depth);
// Copies a client image into tightly packed memory under the unpack state;
// destination holds __glPackedImageSize3D bytes. Validates nothing: the
// callers have accepted format, type and sizes.
void __glUnpackClientImage(__GlContext *gc, int32_t width, int32_t height, int32_t depth, uint32_t format,
                           uint32_t type, const void *pixels, void *destination);
void __glUnpackClientImage2D(void *destination, const void *pixels, __GlContext *gc, int32_t width, int32_t height,
                             uint32_t format, uint32_t type);
// Writes the 32 x 32 stipple (128 bytes, most significant bit first) into the
// application's memory as a colour-index bitmap under the pack state; the
// bits outside each row's run keep their values.
void __glUnpackPolygonStipple(__GlContext *gc, const uint8_t *pattern, void *destination);
