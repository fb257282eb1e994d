#pragma once
// Level layout of a carved resource record: the dimensions, pitches and
// padded sizes of every sub-resource, the place of every slice in the
// allocation (with tail packing for tiled resources) and the main
// allocation's size.
//
// Three layouts exist: plain rows (buffers, system memory), linear rows
// aligned to 64 or 128 bytes (levels of block layouts packed into 16-KB
// pages), and tiled 16-KB tiles whose small levels share one tail tile. The
// sizes come from applications: everything is computed in 64 bits and a
// record whose pitches, slices or allocation would not fit 32 bits is
// refused with E_INVALIDARG.
#include <cstdint>
#include "ntdef.h"
#include "resource/record.h"

struct __CilDevice;

// Fills every sub-resource's dimensions from the record's header (format
// class and layout bits set, bitsPerElement known), marks the ones that need
// edge padding and computes the level layout (resComputeBlockLayout for
// untiled block-compressed and packed resources, else resComputeLevelLayout).
// E_INVALIDARG for a record without bits per element or with pitches that do
// not fit 32 bits.
HRESULT resSetupSubresources(CilResource *resource, const __CilDevice *device);

// 1 when a texture level of this size needs its edges padded: linear or
// tiled textures whose width or height (rounded to 4 for block-compressed,
// to even for packed formats) is 3 or above 4 and not a multiple of 8.
uint32_t resNeedsEdgePadding(uint32_t width, uint32_t height, const __CilDevice *device,
                             const CilResource *resource);

// Pitches and padded sizes of the plain, linear and tiled layouts.
HRESULT resComputeLevelLayout(const __CilDevice *device, CilResource *resource);
// The same in 4x4 block units for untiled block-compressed and packed 2x1
// resources (sets kResStateBlockUnits).
HRESULT resComputeBlockLayout(CilResource *resource);

// Places every slice (its offset, and tail positions for tiled resources)
// and stores the main allocation's size in the first allocation record.
// E_INVALIDARG for a level or slice the resource cannot have, an element size
// the tiled placement does not define, or a size above 32 bits.
HRESULT resComputeAllocationSize(const __CilDevice *device, CilResource *resource);

// Tiled placement: whole tiles for large levels, the shared tail tile for
// the small ones.
HRESULT resPlaceTiledLevels(const __CilDevice *device, CilResource *resource);

// Converts a tiled block-compressed or packed layout to block units.
void resTiledToBlocks(CilResource *resource, const __CilDevice *device);
