// Compressed texture companions: eligibility and the refresh interval.
#include "compress/companion.h"

#include "resource/format.h"
#include "device/device.h"
#include "resource/record.h"

namespace
{

constexpr uint32_t kCompanionUsage = 8; // a texture and nothing else
constexpr uint32_t kSpecialResource = 0x80000000u;
constexpr uint32_t kLargeTexels = 0x100000;
constexpr uint32_t kLargeInterval = 40;

bool PowerOfTwo(uint32_t v)
{
    return v && !(v & (v - 1));
}

} // namespace

bool cilCompanionFormat(uint32_t format)
{
    return (format >= 80 && format <= 84) || format == 148;
}

uint32_t cilCompanionFormatOf(uint32_t format)
{
    return fmtHasAlpha(format) ? 74 : 70;
}

uint32_t cilCompanionInterval(uint32_t width, uint32_t height)
{
    const uint64_t n = uint64_t(width) * height;
    if (n >= kLargeTexels)
        return kLargeInterval;
    const uint32_t interval = uint32_t(((n * 40) >> 10) << 10);
    return interval ? interval : 1;
}

HRESULT cilCompanionRefreshDue(uint32_t now, const CilResource *texture)
{
    if (!texture)
        return E_FAIL;
    const uint32_t interval = cilCompanionInterval(texture->width, texture->height);
    return interval < now - texture->textureCompressTime ? S_OK : E_FAIL;
}

HRESULT cilCompanionEligible(uint32_t now, const CilResource *texture)
{
    if (!texture || texture->kind != kResKind2D)
        return E_FAIL;
    if (texture->textureCompressCopy)
        return texture->textureCompressDirty ? cilCompanionRefreshDue(now, texture) : S_OK;
    if (texture->usage != kCompanionUsage || (texture->miscFlags & kSpecialResource) ||
        !PowerOfTwo(texture->width) || !PowerOfTwo(texture->height) || !cilCompanionFormat(texture->format))
        return E_FAIL;
    return S_OK;
}

HRESULT cilCreateCompressionImage(__CilDevice *device)
{
    if (!device)
        return E_INVALIDARG;
    // The chip's compression programs: none yet, which reads as a chip
    // without the feature.
    device->options.QxGDW_D3D_TextureCompress = 0;
    return S_OK;
}
