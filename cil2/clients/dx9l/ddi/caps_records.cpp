// The capability records: values fixed for every chip this driver runs on,
// except the third capabilities word, which the system version selects.
#include "ddi/caps_records.h"

#include <cstring>

#include "hw/formats.h"
#include "os/os.h"

namespace
{

// The pixel formats of the legacy texture-format list, in its order.
struct LegacyFormat {
    uint32_t flags, fourCc, bits, masks[4];
};
constexpr LegacyFormat kLegacyFormats[kLegacyTextureFormats] = {
    {0x40, 0, 16, {0xF800, 0x7E0, 0x1F, 0}},                 // R5G6B5
    {0x41, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}},            // A1R5G5B5
    {0x41, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}},               // A4R4G4B4
    {0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},     // A8R8G8B8
    {0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}},              // X8R8G8B8
    {0x4, hwFourCc("DXT1"), 0, {}},
    {0x4, hwFourCc("DXT2"), 0, {}},
    {0x4, hwFourCc("DXT3"), 0, {}},
    {0x4, hwFourCc("DXT4"), 0, {}},
    {0x4, hwFourCc("DXT5"), 0, {}},
    {0x80000, 0, 16, {0xFF, 0xFF00, 0, 0}},                 // V8U8
    {0x240000, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}},         // X8L8V8U8
    {0xC0000, 0, 16, {0x1F, 0x3E0, 0xFC00, 0}},             // L6V5U5
    {0x40000, 0, 8, {0xFF, 0, 0, 0}},                       // L8
};

void FillCaps9(D3DCAPS9 *c, uint32_t osVersion)
{
    std::memset(c, 0, sizeof *c);
    c->DeviceType = 1;
    c->Caps = 0x94D27B41;
    c->Caps2 = 0xE04ABE78;
    c->Caps3 = osVersion >= 0x601 ? 0x420 : 0x20;
    c->CursorCaps = 1;
    c->DevCaps = 0x0E1BBEF1;
    c->PrimitiveMiscCaps = 0x2FEEF2;
    c->RasterCaps = 0x0FF331B1;
    c->ZCmpCaps = 0xFF;
    c->SrcBlendCaps = 0x3FFF;
    c->DestBlendCaps = 0x3FFF;
    c->AlphaCmpCaps = 0xFF;
    c->ShadeCaps = 0xC528A;
    c->TextureCaps = 0x1FC4D;
    c->TextureFilterCaps = 0x0707073F;
    c->CubeTextureFilterCaps = 0x0307033F;
    c->VolumeTextureFilterCaps = 0x0307033F;
    c->TextureAddressCaps = 0x3F;
    c->VolumeTextureAddressCaps = 0x3F;
    c->LineCaps = 0x3F;
    c->MaxTextureWidth = 8192;
    c->MaxTextureHeight = 8192;
    c->MaxVolumeExtent = 2048;
    c->MaxTextureRepeat = 8192;
    c->MaxTextureAspectRatio = 8192;
    c->MaxAnisotropy = 16;
    c->MaxVertexW = 1e10f;
    c->GuardBandLeft = -32768.0f;
    c->GuardBandTop = -32768.0f;
    c->GuardBandRight = 32767.0f;
    c->GuardBandBottom = 32767.0f;
    c->StencilCaps = 0x1FF;
    c->FVFCaps = 0x100008;
    c->TextureOpCaps = 0x3FFFFFF;
    c->MaxTextureBlendStages = 8;
    c->MaxSimultaneousTextures = 8;
    c->VertexProcessingCaps = 0x37F;
    c->MaxActiveLights = 8;
    c->MaxUserClipPlanes = 6;
    c->MaxVertexBlendMatrices = 4;
    c->MaxPointSize = 8192.0f;
    c->MaxPrimitiveCount = 0x1FFFFF;
    c->MaxVertexIndex = 0xFFFFFF;
    c->MaxStreams = 16;
    c->MaxStreamStride = 2048;
    c->VertexShaderVersion = 0xFFFE0300;
    c->MaxVertexShaderConst = 256;
    c->PixelShaderVersion = 0xFFFF0300;
    c->PixelShader1xMaxValue = 3.4e38f;
    c->DevCaps2 = 0x51;
    c->NumberOfAdaptersInGroup = 2;
    c->DeclTypes = 0x3FF;
    c->NumSimultaneousRTs = 4;
    c->StretchRectFilterCaps = 0x03000300;
    c->VS20Caps = {1, 24, 32, 4};
    c->PS20Caps = {0x1F, 24, 32, 4, 512};
    c->VertexTextureFilterCaps = 0x0707073F;
    c->MaxVShaderInstructionsExecuted = 0xFFFFFFFF;
    c->MaxPShaderInstructionsExecuted = 0xFFFFFFFF;
    c->MaxVertexShader30InstructionSlots = 32768;
    c->MaxPixelShader30InstructionSlots = 32768;
}

// The older record: the shared words, then what that interface reports.
void FillCaps8(D3DCAPS8 *c, const D3DCAPS9 &caps9)
{
    static_assert(sizeof(D3DCAPS8) <= sizeof(D3DCAPS9));
    std::memcpy(c, &caps9, sizeof *c);
    c->DevCaps = 0x061BBEF1;
    c->PrimitiveMiscCaps = 0x000AEEF2;
    c->RasterCaps = 0x07F371B1;
    c->LineCaps = 0x1F;
    c->TextureFilterCaps = 0x07070700;
    c->CubeTextureFilterCaps = 0x03070300;
    c->VolumeTextureFilterCaps = 0x03070300;
    c->VertexProcessingCaps = 0x7F;
    c->VertexShaderVersion = 0xFFFE0101;
    c->MaxVertexShaderConst = 256;
    c->PixelShaderVersion = 0xFFFF0104;
    c->MaxPixelShaderValue = 8.0f;
}

void FillPrimCaps(D3DPRIMCAPS *p)
{
    *p = {};
    p->dwSize = sizeof *p;
    p->dwMiscCaps = 0x272;
    p->dwRasterCaps = 0x3331B1;
    p->dwZCmpCaps = 0xFF;
    p->dwSrcBlendCaps = 0x1FFF;
    p->dwDestBlendCaps = 0x1FFF;
    p->dwAlphaCmpCaps = 0xFF;
    p->dwShadeCaps = 0xC528A;
    p->dwTextureCaps = 0x1C4D;
    p->dwTextureFilterCaps = 0x0707073F;
    p->dwTextureBlendCaps = 0xCF;
    p->dwTextureAddressCaps = 0x1F;
}

void FillLegacyFormats(DDSURFACEDESC (&formats)[kLegacyTextureFormats])
{
    for (uint32_t i = 0; i < kLegacyTextureFormats; i++) {
        DDSURFACEDESC &d = formats[i];
        const LegacyFormat &f = kLegacyFormats[i];
        std::memset(&d, 0, sizeof d);
        d.dwSize = sizeof d;
        d.dwFlags = 0x1001; // capabilities and pixel format
        d.ddsCaps = 0x1000; // a texture
        DDPIXELFORMAT &p = d.ddpfPixelFormat;
        p.dwSize = sizeof p;
        p.dwFlags = f.flags;
        p.dwFourCC = f.fourCc;
        p.dwRGBBitCount = f.bits;
        p.dwRBitMask = f.masks[0];
        p.dwGBitMask = f.masks[1];
        p.dwBBitMask = f.masks[2];
        p.dwRGBAlphaBitMask = f.masks[3];
    }
}

void FillGlobalData(D3DHAL_GLOBALDRIVERDATA *g, DDSURFACEDESC *formats)
{
    std::memset(g, 0, sizeof *g);
    g->dwSize = sizeof *g;
    D3DDEVICEDESC_V1 &h = g->hwCaps;
    h.dwSize = sizeof h;
    h.dwFlags = 0x7FF;
    h.dcmColorModel = 2; // RGB
    h.dwDevCaps = 0x021BBEF1;
    h.dtcTransformCaps = {sizeof(D3DTRANSFORMCAPS), 1};
    h.bClipping = 1;
    h.dlcLightingCaps = {sizeof(D3DLIGHTINGCAPS), 7, 1, 8};
    FillPrimCaps(&h.dpcLineCaps);
    FillPrimCaps(&h.dpcTriCaps);
    h.dwDeviceRenderBitDepth = 0x500;
    h.dwDeviceZBufferBitDepth = 0x500;
    h.dwMaxBufferSize = 0xFFFF;
    h.dwMaxVertexCount = 0xFFDE;
    g->dwNumTextureFormats = kLegacyTextureFormats;
    g->lpTextureFormats = formats;
}

void FillExtendedCaps(D3DHAL_D3DEXTENDEDCAPS *e)
{
    std::memset(e, 0, sizeof *e);
    e->dwSize = sizeof *e;
    e->dwMinTextureWidth = 1;
    e->dwMinTextureHeight = 1;
    e->dwMaxTextureWidth = 8192;
    e->dwMaxTextureHeight = 8192;
    e->dwMaxTextureRepeat = 8192;
    e->dwMaxTextureAspectRatio = 8192;
    e->dwMaxAnisotropy = 16;
    e->dvGuardBandLeft = -32768.0f;
    e->dvGuardBandTop = -32768.0f;
    e->dvGuardBandRight = 32767.0f;
    e->dvGuardBandBottom = 32767.0f;
    e->dwStencilCaps = 0x1FF;
    e->dwFVFCaps = 0x100008;
    e->dwTextureOpCaps = 0x3FFFFFF;
    e->wMaxTextureBlendStages = 8;
    e->wMaxSimultaneousTextures = 8;
    e->dwMaxActiveLights = 8;
    e->dvMaxVertexW = 1e10f;
    e->wMaxUserClipPlanes = 6;
    e->wMaxVertexBlendMatrices = 4;
    e->dwVertexProcessingCaps = 0x13F;
}

constexpr uint32_t kPrivateCaps[kPrivateCapsWords] = {0, 127, 55, 79, 1, 15, 9999, 7, 24, 1, 0, 0, 0};

D3D9CapsRecords g_records;
uint32_t g_built;
volatile uint32_t g_buildLock;

} // namespace

void BuildCaps9(D3D9CapsRecords *r, uint32_t osVersion)
{
    FillCaps9(&r->caps9, osVersion);
    FillCaps8(&r->caps8, r->caps9);
    FillLegacyFormats(r->legacyFormats);
    FillGlobalData(&r->globalData, r->legacyFormats);
    FillExtendedCaps(&r->extendedCaps);
    std::memcpy(r->privateCaps, kPrivateCaps, sizeof kPrivateCaps);
    std::memset(r->ddrawCaps, 0, sizeof r->ddrawCaps);
    std::memset(r->ddrawModeCaps, 0, sizeof r->ddrawModeCaps);
    for (uint32_t i = 0; i < kQueryTypeCount; i++)
        r->queryTypes[i] = 8 + i; // event, occlusion, the three time stamps
    r->caps9Pow2 = r->caps9;
    r->caps9Pow2.TextureCaps |= kTexturePow2Caps;
    std::memset(r->privateA, 0, sizeof r->privateA);
    r->privateA[kPrivateAQueryCount] = kQueryTypeCount;
    r->privateA[kPrivateAQueryList] = uint32_t(reinterpret_cast<uintptr_t>(r->queryTypes));
    r->privateA[kPrivateAMultisample] = 0xFFFFFFFF;
    r->privateA[kPrivateACaps9] = uint32_t(reinterpret_cast<uintptr_t>(&r->caps9));
}

const D3D9CapsRecords *d3d9CapsRecords(uint32_t osVersion)
{
    osSpinLock(&g_buildLock);
    if (!g_built) {
        BuildCaps9(&g_records, osVersion);
        g_built = 1;
    }
    osSpinUnlock(&g_buildLock);
    return &g_records;
}

uint32_t MapPoolToPlacement(uint32_t pool)
{
    switch (pool) {
    case 1: // system memory
        return 1;
    case 2: // video memory
        return 3;
    case 3: // local video memory
        return 2;
    case 4: // non-local video memory
        return 4;
    default:
        return 2;
    }
}
