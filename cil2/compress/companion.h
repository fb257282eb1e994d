#pragma once
// Compressed texture companions: whether a 2D texture may be sampled
// through a block-compressed copy, and whether that copy may be refreshed
// now. The companion, its refresh time and its stale flag live in the
// texture's record (textureCompressCopy, textureCompressTime,
// textureCompressDirty); writers of the texture set the stale flag.
#include <cstdint>

#include "ntdef.h"

struct CilResource;

// The source formats a companion is made for.
bool cilCompanionFormat(uint32_t format);
// Frames (in the front end's time unit) a texture of width x height waits
// between refreshes of its companion: 40 from 0x100000 texels on, else
// ((n x 40) >> 10) << 10, at least 1.
uint32_t cilCompanionInterval(uint32_t width, uint32_t height);
// S_OK when the companion may be refreshed at 'now', E_FAIL not yet.
HRESULT cilCompanionRefreshDue(uint32_t now, const CilResource *texture);
// S_OK when the texture is eligible (or its companion needs nothing),
// E_FAIL when it is not: a 2D texture of usage 8 alone, not special
// (bit 31 of its flag word clear), with power-of-two sides and one of the
// companion formats; with a stale companion the refresh test decides.
HRESULT cilCompanionEligible(uint32_t now, const CilResource *texture);
// The companion's format: 74 when the source has alpha, else 70.
uint32_t cilCompanionFormatOf(uint32_t format);

struct __CilDevice;
// The chip's compression word: non-zero on the chips with the feature.
uint32_t cilChipCompressionWord(const __CilDevice *device);
// At hardware-device creation, with the device's GPU texture-compression
// switch on: on a chip without the feature the switch is turned off (S_OK);
// otherwise the compression image is made once, with the compression
// draw's block, and loaded. S_OK, or the allocation's or the load's error.
HRESULT cilCreateCompressionImage(__CilDevice *device);

struct CilView;
// Makes the companion view of a texture's shader-resource view when it has
// none: a shader-resource view of the texture's companion, linked both
// ways. S_OK (also when it exists), E_INVALIDARG without a companion,
// E_OUTOFMEMORY, or the view builder's refusal (nothing kept).
HRESULT cilCreateCompanionView(__CilDevice *device, CilView *view);
// Frees the companion view of a texture's view and unlinks it.
void cilReleaseCompanionView(CilView *view);
// Makes or refreshes the companion of a texture (view is the texture's
// shader-resource view): a new companion of the companion format, the
// texture's sides, levels and sub-resources, recorded in the texture and
// rendered by the compression pass level by level; a stale one is rendered
// again; then the companion view. The stale flag is
// cleared on success. E_FAIL when the companion cannot be made (the
// texture stays without one), or the view step's answer (the companion
// stays).
HRESULT cilUpdateCompanion(CilResource *texture, CilView *view, __CilDevice *device);
