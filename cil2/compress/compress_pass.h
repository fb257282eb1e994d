#pragma once
// The GPU texture-compression pass: the device's built-in image (the
// compression programs and their constant tables), the compression draw's
// pre-formatted block, and the pass that renders one level of a texture
// into its block-compressed companion, one output element per 4 x 4 block
// (64-bit elements for a format-70 companion, 128-bit for format 74).
#include <cstdint>

#include "ntdef.h"

struct __CilDevice;
struct CilResource;
struct CilView;

// The image and its regions.
inline constexpr uint32_t kCilCompressImageBytes = 0x15000;
inline constexpr uint32_t kCilCompressPassConstants = 256;
inline constexpr uint32_t kCilCompressSizeRatio = 640;
inline constexpr uint32_t kCilCompressLevelConstants64 = 1024;
inline constexpr uint32_t kCilCompressLevelConstants128 = 2048;
inline constexpr uint32_t kCilCompressStateArea = 4608;
inline constexpr uint32_t kCilCompressStateBytes = 120;
inline constexpr uint32_t kCilCompressProgramData = 0x1300;
inline constexpr uint32_t kCilCompressProgramNoAlpha = 0x1900;
inline constexpr uint32_t kCilCompressProgramAlpha = 0xA000;

// The compression draw's block.
inline constexpr uint32_t kCilCompressTemplateWords = 406;
inline constexpr uint32_t kCilCompressDrawWord = 0x8900000D;
inline constexpr uint32_t kCilCompressQuadWord = 9; // six vertices of x, y, z, u, v
// Command space one pass asks for.
inline constexpr uint32_t kCilCompressPassDwords = 882;

// Builds the block once: nothing when word 50 is already set.
void cilInitCompressTemplate(uint32_t *block);

// The image's content: the tables and programs at their offsets, then the
// two code-range writes of the programs. S_OK without an image, E_FAIL
// without command space, E_OUTOFMEMORY when the scratch block cannot be
// had.
HRESULT cilLoadCompressionImage(__CilDevice *device);
// Frees the image and the block (the device's release hook).
void cilReleaseCompressionImage(__CilDevice *device);

// The level constant offset of a companion format: 1024 for the 64-bit
// forms (70, 12), else 2048.
uint32_t cilCompressLevelOffset(uint32_t companionFormat);
// The target format a companion is rendered as: 3 for 3 and 74, 112 for
// 12 and 70, any other code itself.
uint32_t cilCompressTargetFormat(uint32_t companionFormat);

// Renders level 'subresource' of the texture (its shader-resource view
// 'view') into the same level of its companion. S_OK, E_INVALIDARG for a
// texture without a companion, a view that is not a shader-resource view of
// the texture or a level outside it, or 0x80004005 without
// an image or command space (nothing written; the companion keeps its
// content).
HRESULT cilCompressLevel(__CilDevice *device, CilResource *texture, CilView *view, uint32_t subresource);
