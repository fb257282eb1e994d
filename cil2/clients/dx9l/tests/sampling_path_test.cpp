// Textures sampled as Direct3D 9 applications sample them, through the
// test runtime, the driver and the kernel into the simulated 3D engine: a
// quad over the whole target whose texture coordinate a vs_2_0 hands
// through, a ps_2_0 that samples a mipmapped texture with it, and the
// sampler states of each case. The frame is compared with a reference
// computed here under Direct3D 9's own rules: pixel (x, y) sampled at
// (x, y), the quad's corners at -0.5; the level of detail from the
// texels a pixel step covers, the bias, the largest level; nearest and
// linear filters within a level and between two; the address modes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_interpolated.h"
#include "d3d9_objects.h"
#include "d3d9_triangles.h"
#include "driver_fixture.h"

namespace sampling_path
{

constexpr uint32_t kArgbFormat = 21, kVertexDataFormat = 100;
constexpr uint32_t kTarget = d3d9_triangles::kSize; // the target is kTarget x kTarget
// Sampler states (texture-stage numbering) and their values.
constexpr uint32_t kAddressU = 13, kAddressV = 14, kBorderColour = 15, kMagFilter = 16, kMinFilter = 17,
                   kMipFilter = 18, kLodBias = 19, kMaxMipLevel = 20;
constexpr uint32_t kWrap = 1, kMirror = 2, kClamp = 3, kBorder = 4, kMirrorOnce = 5;
constexpr uint32_t kNone = 0, kPoint = 1, kLinear = 2;
constexpr uint32_t kAddressW = 25, kSrgbTexture = 29;
constexpr uint32_t kRsZEnable = 7, kRsCullMode = 22, kRsScissorTest = 174;

using d3d9_interpolated::InputVertex;

// The texel of level 'level' at (x, y): every channel moves with x, y
// and the level, so that neighbours, levels and filters all differ.
uint32_t TexelOf(uint32_t level, uint32_t x, uint32_t y)
{
    const uint32_t r = (x * 29 + y * 7 + level * 61) & 0xFF, g = (x * 5 + y * 23 + level * 97) & 0xFF;
    const uint32_t b = (x * 13 + y * 17 + 40 * level) & 0xFF, a = (255 - level * 30 - x - y) & 0xFF;
    return a << 24 | r << 16 | g << 8 | b;
}

double Channel(uint32_t argb, uint32_t c) // red, green, blue, alpha
{
    static const uint32_t shift[4] = {16, 8, 0, 24};
    return double(argb >> shift[c] & 0xFF) / 255.0;
}

// One case: the texture, the coordinate over the quad and the states.
struct Case {
    const char *name;
    uint32_t size, levels;            // a square texture and its chain
    double u0, u1, v0, v1;            // the coordinate at the quad's left / right and top / bottom edges
    uint32_t mag, min, mip;           // filters
    uint32_t addressU, addressV;
    float bias = 0;
    uint32_t maxMipLevel = 0;
    uint32_t border = 0; // 0xAARRGGBB
    bool srgb = false;   // SRGBTEXTURE: red, green and blue decoded before filtering
};

// ---- The reference: Direct3D 9's sampling, written apart from the engine.

struct ReferenceSampler {
    const Case &c;

    // A texel index under a Direct3D 9 address mode; false: the border colour.
    static bool Wrapped(int64_t i, int64_t n, uint32_t mode, int64_t *out)
    {
        switch (mode) {
        case kWrap:
            *out = ((i % n) + n) % n;
            return true;
        case kMirror: {
            const int64_t period = ((i % (2 * n)) + 2 * n) % (2 * n);
            *out = period < n ? period : 2 * n - 1 - period;
            return true;
        }
        case kClamp:
            *out = std::min(std::max<int64_t>(i, 0), n - 1);
            return true;
        case kMirrorOnce:
            *out = std::min(i < 0 ? -i - 1 : i, n - 1);
            return true;
        default:
            *out = i;
            return i >= 0 && i < n;
        }
    }
    double Texel(uint32_t level, int64_t x, int64_t y, uint32_t ch) const
    {
        const int64_t n = std::max<int64_t>(1, c.size >> level);
        int64_t tx, ty;
        const bool inU = Wrapped(x, n, c.addressU, &tx), inV = Wrapped(y, n, c.addressV, &ty);
        if (!inU || !inV)
            return Channel(c.border, ch);
        const double v = Channel(TexelOf(level, uint32_t(tx), uint32_t(ty)), ch);
        if (!c.srgb || ch == 3)
            return v;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    // A filtered value of one level; 'edge' is set when a nearest texel lies
    // within a thousandth of a texel of its neighbour.
    double Level(uint32_t level, double u, double v, bool linear, uint32_t ch, bool *edge) const
    {
        const double n = double(std::max(1u, c.size >> level));
        const double x = u * n, y = v * n;
        if (!linear) {
            if (std::fabs(x - std::round(x)) < 1e-3 || std::fabs(y - std::round(y)) < 1e-3)
                *edge = true;
            return Texel(level, int64_t(std::floor(x)), int64_t(std::floor(y)), ch);
        }
        const double fx = x - 0.5, fy = y - 0.5;
        const int64_t ix = int64_t(std::floor(fx)), iy = int64_t(std::floor(fy));
        const double ax = fx - double(ix), ay = fy - double(iy);
        return (Texel(level, ix, iy, ch) * (1 - ax) + Texel(level, ix + 1, iy, ch) * ax) * (1 - ay) +
               (Texel(level, ix, iy + 1, ch) * (1 - ax) + Texel(level, ix + 1, iy + 1, ch) * ax) * ay;
    }
    // Pixel (x, y): sampled at (x, y); the quad spans -0.5 to kTarget - 0.5.
    uint32_t Pixel(uint32_t px, uint32_t py, bool *edge) const
    {
        const double sx = (double(px) + 0.5) / kTarget, sy = (double(py) + 0.5) / kTarget;
        const double u = c.u0 + (c.u1 - c.u0) * sx, v = c.v0 + (c.v1 - c.v0) * sy;
        // Texels per pixel step along each screen axis, at level 0.
        const double dudx = (c.u1 - c.u0) / kTarget * c.size, dvdy = (c.v1 - c.v0) / kTarget * c.size;
        double lod = std::log2(std::max(std::fabs(dudx), std::fabs(dvdy))) + c.bias;
        const bool magnified = lod <= 0;
        const double last = double(c.levels - 1);
        lod = std::min(std::max(lod, double(c.maxMipLevel)), last);
        lod = std::max(lod, 0.0);
        const bool linear = (magnified ? c.mag : c.min) == kLinear;
        double out[4];
        for (uint32_t ch = 0; ch < 4; ch++) {
            if (c.mip == kNone) {
                out[ch] = Level(std::min(c.maxMipLevel, c.levels - 1), u, v, linear, ch, edge);
            } else if (c.mip == kPoint) {
                out[ch] = Level(uint32_t(std::floor(lod + 0.5)), u, v, linear, ch, edge);
            } else {
                const uint32_t a = uint32_t(std::floor(lod)), b = std::min(a + 1, c.levels - 1);
                const double t = lod - std::floor(lod);
                out[ch] = Level(a, u, v, linear, ch, edge) * (1 - t) + (t > 0 ? Level(b, u, v, linear, ch, edge) * t : 0);
            }
        }
        return d3d9_triangles::Argb(out);
    }
};

// ---- The fixture ------------------------------------------------------------------------------

class SamplingPathTest : public DriverTest
{
  protected:
    void SetUp() override { SetUpOpened(Options()); }
    // Options the device reads at its creation.
    virtual std::vector<std::pair<const char *, uint32_t>> Options() { return {}; }
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice()) {
            const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
            F().pfnSetRenderTarget(H(), &none);
            const D3DDDIARG_SETSTREAMSOURCE noStream = {0, nullptr, 0, 0};
            F().pfnSetStreamSource(H(), &noStream);
            F().pfnSetTexture(H(), 0, nullptr);
            F().pfnSetVertexShaderFunc(H(), nullptr);
            F().pfnSetPixelShader(H(), nullptr);
            F().pfnSetVertexShaderDecl(H(), nullptr);
            for (HANDLE s : vertexShaders_)
                F().pfnDeleteVertexShaderFunc(H(), s);
            for (HANDLE s : pixelShaders_)
                F().pfnDeletePixelShader(H(), s);
            for (HANDLE d : decls_)
                F().pfnDeleteVertexShaderDecl(H(), d);
            for (HANDLE r : resources_)
                F().pfnDestroyResource(H(), r);
        }
        DriverTest::TearDown();
    }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }

    HANDLE Make(uint32_t format, uint32_t pool, uint32_t flags, std::vector<D3DDDI_SURFACEINFO> surfaces)
    {
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(surfaces.data(), format, pool, flags);
        create.SurfCount = uint32_t(surfaces.size());
        create.MipLevels = uint32_t(surfaces.size());
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        if (create.hResource)
            resources_.push_back(create.hResource);
        return create.hResource;
    }
    void Sampler(uint32_t state, uint32_t value)
    {
        const D3DDDIARG_TEXTURESTAGESTATE arg = {0, state, value};
        ASSERT_EQ(F().pfnSetTextureStageState(H(), &arg), S_OK);
    }
    // A texture of 'levels' levels, each level's texels from TexelOf;
    // dynamic ones are laid out in rows, the others in the chip's tiles.
    HANDLE MipTexture(uint32_t size, uint32_t levels, bool dynamic)
    {
        std::vector<D3DDDI_SURFACEINFO> surfaces;
        for (uint32_t l = 0; l < levels; l++)
            surfaces.push_back({std::max(1u, size >> l), std::max(1u, size >> l), 1, nullptr, 0, 0});
        HANDLE texture = Make(kArgbFormat, D3DDDIPOOL_VIDEOMEMORY,
                              D3DDDIRF_TEXTURE | (dynamic ? uint32_t(D3DDDIRF_DYNAMIC) : 0u), surfaces);
        if (!texture)
            return nullptr;
        for (uint32_t l = 0; l < levels; l++) {
            const uint32_t n = std::max(1u, size >> l);
            D3DDDIARG_LOCK lock = {};
            lock.hResource = texture;
            lock.SubResourceIndex = l;
            EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
            if (!lock.pSurfData)
                return nullptr;
            for (uint32_t y = 0; y < n; y++)
                for (uint32_t x = 0; x < n; x++) {
                    const uint32_t word = TexelOf(l, x, y);
                    std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + y * lock.Pitch + 4 * x, &word, 4);
                }
            const D3DDDIARG_UNLOCK unlock = {texture, l, 0};
            EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        }
        return texture;
    }
    // The target, the quad's vertices (the coordinate at its top-left,
    // top-right, bottom-left and bottom-right corners), the declaration,
    // the vs_2_0 and the ps_2_0 of 'pixelLines' (or the two programs given).
    void SetUpScene(const float (&corners)[4][4], const std::vector<const char *> &pixelLines)
    {
        SetUpScene(corners, "vs_2_0",
                   std::vector<const char *>(std::begin(d3d9_interpolated::kVertexLines),
                                             std::end(d3d9_interpolated::kVertexLines)),
                   "ps_2_0", pixelLines);
    }
    void SetUpScene(const float (&corners)[4][4], const char *vertexModel, const std::vector<const char *> &vertexLines,
                    const char *pixelModel, const std::vector<const char *> &pixelLines)
    {
        target_ = Make(kArgbFormat, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, {{kTarget, kTarget, 1, nullptr, 0, 0}});
        ASSERT_NE(target_, nullptr);
        const D3DDDIARG_SETRENDERTARGET bind = {0, target_, 0};
        ASSERT_EQ(F().pfnSetRenderTarget(H(), &bind), S_OK);
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, kTarget, kTarget};
        ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
        const D3DDDIARG_ZRANGE range = {0.0f, 1.0f};
        ASSERT_EQ(F().pfnSetZRange(H(), &range), S_OK);
        for (const D3DDDIARG_RENDERSTATE &state : {D3DDDIARG_RENDERSTATE{kRsZEnable, 0}, D3DDDIARG_RENDERSTATE{kRsCullMode, 1}})
            ASSERT_EQ(F().pfnSetRenderState(H(), &state), S_OK);

        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {4, nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, d3d9_interpolated::kElements), S_OK);
        decls_.push_back(decl.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
        // Corners at -0.5 and kTarget - 0.5 pixels, in clip space (w 1).
        auto corner = [&](uint32_t k) {
            const double x = (k & 1) ? kTarget : 0, y = (k & 2) ? kTarget : 0;
            const float cx = float((x - 0.5) / (kTarget / 2.0) - 1), cy = float(1 - (y - 0.5) / (kTarget / 2.0));
            const float *t = corners[k];
            return InputVertex{{cx, cy, 0.5f, 1}, {1, 1, 1, 1}, {t[0], t[1], t[2], t[3]}};
        };
        const InputVertex quad[6] = {corner(0), corner(1), corner(2), corner(1), corner(3), corner(2)};
        HANDLE buffer = Make(kVertexDataFormat, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER, {{sizeof quad, 1, 1, nullptr, 0, 0}});
        ASSERT_NE(buffer, nullptr);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = buffer;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        ASSERT_NE(lock.pSurfData, nullptr);
        std::memcpy(lock.pSurfData, quad, sizeof quad);
        const D3DDDIARG_UNLOCK unlock = {buffer, 0, 0};
        ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, sizeof(InputVertex)};
        ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);

        D3D9Asm vsAsm(vertexModel);
        for (const char *line : vertexLines)
            vsAsm(line);
        const std::vector<ULONG> vs = vsAsm.end();
        D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &vertex, vs.data()), S_OK);
        vertexShaders_.push_back(vertex.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), vertex.ShaderHandle), S_OK);
        D3D9Asm psAsm(pixelModel);
        for (const char *line : pixelLines)
            psAsm(line);
        const std::vector<ULONG> ps = psAsm.end();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);
    }
    void SetUpScene(const Case &c)
    {
        const float corners[4][4] = {{float(c.u0), float(c.v0), 0, 1},
                                     {float(c.u1), float(c.v0), 0, 1},
                                     {float(c.u0), float(c.v1), 0, 1},
                                     {float(c.u1), float(c.v1), 0, 1}};
        SetUpScene(corners, std::vector<const char *>(std::begin(d3d9_interpolated::kSampledLines),
                                                      std::end(d3d9_interpolated::kSampledLines)));
    }
    // Writes every sub-resource's texels: texel(sub-resource, x, y, z).
    void Fill(HANDLE texture, uint32_t subresources, uint32_t width, uint32_t height, uint32_t depth,
              const std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)> &texel)
    {
        for (uint32_t sub = 0; sub < subresources; sub++) {
            D3DDDIARG_LOCK lock = {};
            lock.hResource = texture;
            lock.SubResourceIndex = sub;
            ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
            ASSERT_NE(lock.pSurfData, nullptr);
            for (uint32_t z = 0; z < depth; z++)
                for (uint32_t y = 0; y < height; y++)
                    for (uint32_t x = 0; x < width; x++) {
                        const uint32_t word = texel(sub, x, y, z);
                        std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + z * lock.SlicePitch + y * lock.Pitch + 4 * x,
                                    &word, 4);
                    }
            const D3DDDIARG_UNLOCK unlock = {texture, sub, 0};
            ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        }
    }
    // Draws the quad and compares every pixel with 'reference' (which sets
    // its flag where a nearest sample lies on an edge and either texel
    // holds), one step per channel for rounding.
    void DrawAndCompare(const std::function<uint32_t(uint32_t, uint32_t, bool *)> &reference)
    {
        const D3DDDIARG_DRAWPRIMITIVE draw = {4 /* triangle list */, 0, 2};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        const std::vector<uint32_t> pixels = LockTarget();
        auto within = [](uint32_t a, uint32_t b) {
            for (uint32_t shift : {0u, 8u, 16u, 24u})
                if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 1)
                    return false;
            return true;
        };
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < kTarget; y++)
            for (uint32_t x = 0; x < kTarget; x++) {
                bool edge = false;
                const uint32_t want = reference(x, y, &edge), got = pixels[y * kTarget + x];
                if (!within(got, want) && !edge && wrong++ < 6)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << got << ", expected 0x" << want;
            }
        EXPECT_EQ(wrong, 0u);
    }
    // The target as the application reads it.
    std::vector<uint32_t> LockTarget()
    {
        std::vector<uint32_t> pixels(kTarget * kTarget, 0xDEADBEEF);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = target_;
        lock.Flags = D3DDDILF_READONLY;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        if (!lock.pSurfData)
            return pixels;
        for (uint32_t y = 0; y < kTarget; y++)
            std::memcpy(&pixels[y * kTarget], static_cast<const uint8_t *>(lock.pSurfData) + y * lock.Pitch,
                        kTarget * 4);
        const D3DDDIARG_UNLOCK unlock = {target_, 0, 0};
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        return pixels;
    }

    void RunTexldb();
    void RunVertexFetch();
    // Draws the case and compares every pixel with its reference.
    void Run(const Case &c, bool dynamic)
    {
        SCOPED_TRACE(std::string(c.name) + (dynamic ? ", rows" : ", tiles"));
        SetUpScene(c);
        if (HasFatalFailure())
            return;
        HANDLE texture = MipTexture(c.size, c.levels, dynamic);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
        const uint32_t states[][2] = {{kMagFilter, c.mag},     {kMinFilter, c.min},       {kMipFilter, c.mip},
                                      {kAddressU, c.addressU}, {kAddressV, c.addressV},   {kBorderColour, c.border},
                                      {kMaxMipLevel, c.maxMipLevel}};
        for (const auto &state : states)
            Sampler(state[0], state[1]);
        uint32_t bias;
        std::memcpy(&bias, &c.bias, 4);
        Sampler(kLodBias, bias);
        Sampler(kSrgbTexture, c.srgb ? 1 : 0);
        const ReferenceSampler ref{c};
        DrawAndCompare([&](uint32_t x, uint32_t y, bool *edge) { return ref.Pixel(x, y, edge); });
    }

    HANDLE target_ = nullptr;
    std::vector<HANDLE> resources_, decls_, vertexShaders_, pixelShaders_;
};

// Magnified: an 8 x 8 texture over the 64 x 64 quad, nearest and
// bilinear, under each address mode (the bilinear edges reach half a texel
// past the texture, where the mode decides).
const Case kMagnified[] = {
    {"point", 8, 1, 0, 1, 0, 1, kPoint, kPoint, kNone, kWrap, kWrap},
    {"bilinear, wrap", 8, 1, 0, 1, 0, 1, kLinear, kLinear, kNone, kWrap, kWrap},
    {"bilinear, clamp", 8, 1, 0, 1, 0, 1, kLinear, kLinear, kNone, kClamp, kClamp},
    {"bilinear, mirror", 8, 1, -0.75, 1.25, -0.5, 1.5, kLinear, kLinear, kNone, kMirror, kMirror},
    {"bilinear, mirror once", 8, 1, -0.75, 1.25, 0, 1, kLinear, kLinear, kNone, kMirrorOnce, kClamp},
    {"point, wrap past the texture", 8, 1, -1.5, 2.5, 0.25, 3.25, kPoint, kPoint, kNone, kWrap, kWrap},
};

// Minified: a 64 x 64 texture of seven levels, 2.8 texture widths over the
// quad (2.8 texels per pixel step: level of detail 1.485), 1.4 heights.
const Case kMinified[] = {
    {"nearest level", 64, 7, 0, 2.8, 0, 1.4, kLinear, kPoint, kPoint, kWrap, kWrap},
    {"between two levels", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, kLinear, kWrap, kWrap},
    {"bilinear in the nearest level", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, kPoint, kWrap, kWrap},
    {"without a mip filter", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, kNone, kWrap, kWrap},
    {"biased up a level", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, kLinear, kWrap, kWrap, 1.0f},
    {"biased down", 64, 7, 0, 2.8, 0, 1.4, kLinear, kPoint, kPoint, kWrap, kWrap, -1.25f},
    {"largest level 3", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, kLinear, kWrap, kWrap, 0, 3},
    {"far below the last level", 64, 7, 0, 300, 0, 200, kLinear, kPoint, kPoint, kWrap, kWrap},
    {"magnified with a largest level", 64, 7, 0, 0.5, 0, 0.5, kPoint, kLinear, kPoint, kClamp, kClamp, 0, 2},
};

// The border colour: the sampler's colour registers (chips other than 14,
// which keep the colours in a table of their own) past the texture's edges,
// nearest and bilinear, beside a trilinear case of that chip.
const Case kBordered[] = {
    {"bilinear, border", 8, 1, -0.25, 1.25, -0.25, 1.25, kLinear, kLinear, kNone, kBorder, kBorder, 0, 0, 0x80FF4020},
    {"point, border beside clamp", 8, 1, -0.5, 1.5, -0.5, 1.5, kPoint, kPoint, kNone, kBorder, kClamp, 0, 0, 0x4020FF80},
    {"between two levels", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, kLinear, kWrap, kWrap},
};

class Chip16SamplingPathTest : public SamplingPathTest
{
  protected:
    void SetUp() override
    {
        deviceId_ = 0x9060;
        gartFormat_ = simhw::GartFormat::B;
        SamplingPathTest::SetUp();
    }
};

TEST_F(Chip16SamplingPathTest, PastTheEdgesABorderModeReadsTheBorderColour)
{
    for (const Case &c : kBordered) {
        for (bool dynamic : {false, true}) {
            Run(c, dynamic);
            if (HasFatalFailure())
                return;
        }
    }
}

// SRGBTEXTURE with the decode left to the texture unit (the descriptor's
// sRGB bit, QxGDW_SRGB_2_PS off): red, green and blue decoded from sRGB
// before the filter blends them, alpha as it is.
class SrgbSamplingPathTest : public SamplingPathTest
{
  protected:
    std::vector<std::pair<const char *, uint32_t>> Options() override { return {{"QxGDW_SRGB_2_PS", 0}}; }
};

TEST_F(SrgbSamplingPathTest, AnSrgbTextureIsDecodedBeforeItIsFiltered)
{
    Case cases[] = {{"bilinear, sRGB", 8, 1, 0, 1, 0, 1, kLinear, kLinear, kNone, kClamp, kClamp},
                    {"between two levels, sRGB", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, kLinear, kWrap, kWrap}};
    for (Case &c : cases) {
        c.srgb = true;
        for (bool dynamic : {false, true}) {
            Run(c, dynamic);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(SamplingPathTest, AMagnifiedTextureIsFilteredUnderItsAddressModes)
{
    for (const Case &c : kMagnified) {
        for (bool dynamic : {false, true}) {
            Run(c, dynamic);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(SamplingPathTest, AMinifiedTextureReadsTheLevelsItsDetailNames)
{
    for (const Case &c : kMinified) {
        for (bool dynamic : {false, true}) {
            Run(c, dynamic);
            if (HasFatalFailure())
                return;
        }
    }
}

// texldb: the coordinate's fourth component biases the level of detail
// on top of the sampler's bias (here 1.25 + -0.5: level 2.235, the two
// levels blended, or the nearest one), on the chip that reads the bias
// after the coordinates and on one that reads it in the fourth component.
void SamplingPathTest::RunTexldb()
{
    for (uint32_t mip : {kPoint, kLinear})
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(std::string(mip == kPoint ? "nearest level" : "two levels") + (dynamic ? ", rows" : ", tiles"));
        Case c = {"texldb", 64, 7, 0, 2.8, 0, 1.4, kLinear, kLinear, mip, kWrap, kWrap, -0.5f};
        const float corners[4][4] = {{float(c.u0), float(c.v0), 0, 1.25f},
                                     {float(c.u1), float(c.v0), 0, 1.25f},
                                     {float(c.u0), float(c.v1), 0, 1.25f},
                                     {float(c.u1), float(c.v1), 0, 1.25f}};
        SetUpScene(corners, {"dcl 0x0, t0", "dcl 0x90000000, s0", "texldb r0, t0, s0", "mov oC0, r0"});
        if (HasFatalFailure())
            return;
        HANDLE texture = MipTexture(c.size, c.levels, dynamic);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(F().pfnSetTexture(H(), 0, texture), S_OK);
        const uint32_t states[][2] = {{kMagFilter, c.mag}, {kMinFilter, c.min}, {kMipFilter, c.mip},
                                      {kAddressU, c.addressU}, {kAddressV, c.addressV}};
        for (const auto &state : states)
            Sampler(state[0], state[1]);
        uint32_t bias;
        std::memcpy(&bias, &c.bias, 4);
        Sampler(kLodBias, bias);
        c.bias += 1.25f; // what the reference adds
        const ReferenceSampler ref{c};
        DrawAndCompare([&](uint32_t x, uint32_t y, bool *edge) { return ref.Pixel(x, y, edge); });
    }
}

TEST_F(SamplingPathTest, TexldbAddsItsBiasToTheSamplers)
{
    RunTexldb();
}

TEST_F(Chip16SamplingPathTest, TexldbAddsItsBiasToTheSamplers)
{
    RunTexldb();
}

// ---- Cube and volume textures ----------------------------------------------------------------

// Direction (x, y, z) to its cube face (+x, -x, +y, -y, +z, -z) and the
// face's (u, v), as Direct3D 9 picks them: the axis of the largest
// magnitude; 'edge' when two magnitudes nearly tie.
uint32_t CubeLookup(double x, double y, double z, double *u, double *v, bool *edge)
{
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    const double top = std::max({ax, ay, az});
    const int ties = (top - ax < 1e-4) + (top - ay < 1e-4) + (top - az < 1e-4);
    if (ties > 1)
        *edge = true;
    double sc, tc, ma;
    uint32_t face;
    if (az >= ax && az >= ay)
        face = z >= 0 ? 4 : 5, sc = z >= 0 ? x : -x, tc = -y, ma = az;
    else if (ay >= ax)
        face = y >= 0 ? 2 : 3, sc = x, tc = y >= 0 ? z : -z, ma = ay;
    else
        face = x >= 0 ? 0 : 1, sc = x >= 0 ? -z : z, tc = -y, ma = ax;
    *u = (sc / ma + 1) / 2;
    *v = (tc / ma + 1) / 2;
    return face;
}

struct ShapedCase {
    const char *name;
    uint32_t filter;  // magnification and minification
    uint32_t address; // u, v and w
};

// A cube of 8 x 8 faces, each face's texels its own: the quad's direction
// runs from (-1.6, 1.6) to (1.6, -1.6) at z 0.7, so five faces show, each
// sampled with its own (u, v) and clamped at its edges.
TEST_F(SamplingPathTest, ACubeTextureReadsTheFaceItsDirectionPoints)
{
    constexpr uint32_t kFace = 8;
    const ShapedCase cases[] = {{"point", kPoint, kWrap}, {"bilinear", kLinear, kWrap}};
    for (const ShapedCase &c : cases)
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (dynamic ? ", rows" : ", tiles"));
        const float corners[4][4] = {{-1.6f, 1.6f, 0.7f, 1}, {1.6f, 1.6f, 0.7f, 1}, {-1.6f, -1.6f, 0.7f, 1},
                                     {1.6f, -1.6f, 0.7f, 1}};
        SetUpScene(corners, {"dcl 0x0, t0", "dcl 0x98000000, s0", "texld r0, t0, s0", "mov oC0, r0"});
        if (HasFatalFailure())
            return;
        std::vector<D3DDDI_SURFACEINFO> faces(6, D3DDDI_SURFACEINFO{kFace, kFace, 1, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(faces.data(), kArgbFormat, D3DDDIPOOL_VIDEOMEMORY,
                                                                     D3DDDIRF_TEXTURE | D3DDDIRF_CUBEMAP | (dynamic ? uint32_t(D3DDDIRF_DYNAMIC) : 0u));
        create.SurfCount = 6;
        ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        resources_.push_back(create.hResource);
        Fill(create.hResource, 6, kFace, kFace, 1,
             [](uint32_t face, uint32_t x, uint32_t y, uint32_t) { return TexelOf(face, x, y); });
        ASSERT_EQ(F().pfnSetTexture(H(), 0, create.hResource), S_OK);
        for (uint32_t state : {kMagFilter, kMinFilter})
            Sampler(state, c.filter);
        Sampler(kMipFilter, kNone);
        Sampler(kAddressU, c.address);
        Sampler(kAddressV, c.address);

        DrawAndCompare([&](uint32_t px, uint32_t py, bool *edge) {
            const double sx = (px + 0.5) / kTarget, sy = (py + 0.5) / kTarget;
            double u, v;
            const uint32_t face = CubeLookup(-1.6 + 3.2 * sx, 1.6 - 3.2 * sy, 0.7, &u, &v, edge);
            // A cube's faces clamp at their edges whatever the address mode.
            auto texel = [&](int64_t x, int64_t y, uint32_t ch) {
                x = std::min<int64_t>(std::max<int64_t>(x, 0), kFace - 1);
                y = std::min<int64_t>(std::max<int64_t>(y, 0), kFace - 1);
                return Channel(TexelOf(face, uint32_t(x), uint32_t(y)), ch);
            };
            double out[4];
            const double tx = u * kFace, ty = v * kFace;
            for (uint32_t ch = 0; ch < 4; ch++) {
                if (c.filter == kPoint) {
                    if (std::fabs(tx - std::round(tx)) < 1e-3 || std::fabs(ty - std::round(ty)) < 1e-3)
                        *edge = true;
                    out[ch] = texel(int64_t(std::floor(tx)), int64_t(std::floor(ty)), ch);
                    continue;
                }
                const double fx = tx - 0.5, fy = ty - 0.5;
                const int64_t ix = int64_t(std::floor(fx)), iy = int64_t(std::floor(fy));
                const double ax = fx - double(ix), ay = fy - double(iy);
                out[ch] = (texel(ix, iy, ch) * (1 - ax) + texel(ix + 1, iy, ch) * ax) * (1 - ay) +
                          (texel(ix, iy + 1, ch) * (1 - ax) + texel(ix + 1, iy + 1, ch) * ax) * ay;
            }
            return d3d9_triangles::Argb(out);
        });
    }
}

// A volume of 8 x 8 x 4 texels, each slice its own: the quad's third
// coordinate runs from -0.25 at the top-left corner to 1.25 at the
// bottom-right, so the address mode of w decides past the slices; nearest
// and linear in all three directions.
TEST_F(SamplingPathTest, AVolumeTextureReadsAndBlendsItsSlices)
{
    constexpr uint32_t kSide = 8, kSlices = 4;
    const ShapedCase cases[] = {{"point, wrap", kPoint, kWrap},
                                {"trilinear, wrap", kLinear, kWrap},
                                {"trilinear, clamp", kLinear, kClamp},
                                {"trilinear, mirror", kLinear, kMirror}};
    for (const ShapedCase &c : cases)
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (dynamic ? ", rows" : ", tiles"));
        const float corners[4][4] = {{0, 0, -0.25f, 1}, {1, 0, 0.5f, 1}, {0, 1, 0.5f, 1}, {1, 1, 1.25f, 1}};
        SetUpScene(corners, {"dcl 0x0, t0", "dcl 0xA0000000, s0", "texld r0, t0, s0", "mov oC0, r0"});
        if (HasFatalFailure())
            return;
        D3DDDI_SURFACEINFO volume = {kSide, kSide, kSlices, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(&volume, kArgbFormat, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE | D3DDDIRF_VOLUME | (dynamic ? uint32_t(D3DDDIRF_DYNAMIC) : 0u));
        ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        resources_.push_back(create.hResource);
        Fill(create.hResource, 1, kSide, kSide, kSlices,
             [](uint32_t, uint32_t x, uint32_t y, uint32_t z) { return TexelOf(z, x, y); });
        ASSERT_EQ(F().pfnSetTexture(H(), 0, create.hResource), S_OK);
        for (uint32_t state : {kMagFilter, kMinFilter})
            Sampler(state, c.filter);
        Sampler(kMipFilter, kNone);
        for (uint32_t state : {kAddressU, kAddressV, kAddressW})
            Sampler(state, c.address);

        DrawAndCompare([&](uint32_t px, uint32_t py, bool *edge) {
            const double sx = (px + 0.5) / kTarget, sy = (py + 0.5) / kTarget;
            const double t[3] = {sx * kSide, sy * kSide, (-0.25 + 0.75 * (sx + sy)) * kSlices};
            const uint32_t sizes[3] = {kSide, kSide, kSlices};
            auto texel = [&](const int64_t (&i)[3], uint32_t ch) {
                int64_t at[3];
                for (uint32_t k = 0; k < 3; k++)
                    ReferenceSampler::Wrapped(i[k], sizes[k], c.address, &at[k]);
                return Channel(TexelOf(uint32_t(at[2]), uint32_t(at[0]), uint32_t(at[1])), ch);
            };
            double out[4] = {};
            for (uint32_t ch = 0; ch < 4; ch++) {
                if (c.filter == kPoint) {
                    for (double v : t)
                        if (std::fabs(v - std::round(v)) < 1e-3)
                            *edge = true;
                    out[ch] = texel({int64_t(std::floor(t[0])), int64_t(std::floor(t[1])), int64_t(std::floor(t[2]))}, ch);
                    continue;
                }
                int64_t base[3];
                double frac[3];
                for (uint32_t k = 0; k < 3; k++) {
                    base[k] = int64_t(std::floor(t[k] - 0.5));
                    frac[k] = t[k] - 0.5 - double(base[k]);
                }
                for (uint32_t corner = 0; corner < 8; corner++) {
                    double weight = 1;
                    int64_t at[3];
                    for (uint32_t k = 0; k < 3; k++) {
                        const bool high = corner >> k & 1;
                        at[k] = base[k] + high;
                        weight *= high ? frac[k] : 1 - frac[k];
                    }
                    out[ch] += weight * texel(at, ch);
                }
            }
            return d3d9_triangles::Argb(out);
        });
    }
}

// Samplers other than the first: a ps_2_0 reads the textures of the
// samplers it names, whatever the others hold. Each sampler's texture has
// a channel of its own that moves with x and y, the unsampled ones hold
// a decoy that would show in every channel; point-sampled 8 x 8 textures
// over the quad, one texel per 8 x 8 pixels.
TEST_F(SamplingPathTest, EachSamplerReadsTheTextureBoundToIt)
{
    constexpr uint32_t kSide = 8, kDecoy = 0x7F7F7F7F;
    // The texel of sampler s at (x, y): channel s % 3 (blue, green, red).
    auto texelOf = [](uint32_t s, uint32_t x, uint32_t y) {
        return (0x10 + 0x1C * x + 0x03 * y) << (8 * (s % 3)) | (s == 2 ? 0xFF000000u : 0u);
    };
    struct SamplerCase {
        const char *name;
        std::vector<const char *> lines;
        uint32_t sampled; // mask of the samplers the program reads
    };
    const SamplerCase cases[] = {
        {"s1 alone", {"dcl 0x0, t0", "dcl 0x90000000, s1", "texld r0, t0, s1", "mov oC0, r0"}, 0x2},
        {"s2 alone", {"dcl 0x0, t0", "dcl 0x90000000, s2", "texld r0, t0, s2", "mov oC0, r0"}, 0x4},
        {"s0 and s2",
         {"dcl 0x0, t0", "dcl 0x90000000, s0", "dcl 0x90000000, s2", "texld r0, t0, s0", "texld r1, t0, s2",
          "add r0, r0, r1", "mov oC0, r0"},
         0x5},
    };
    for (const SamplerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const float corners[4][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
        SetUpScene(corners, c.lines);
        if (HasFatalFailure())
            return;
        for (uint32_t s = 0; s < 3; s++) {
            HANDLE texture = Make(kArgbFormat, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, {{kSide, kSide, 1, nullptr, 0, 0}});
            ASSERT_NE(texture, nullptr);
            const bool sampled = c.sampled >> s & 1;
            Fill(texture, 1, kSide, kSide, 1,
                 [&](uint32_t, uint32_t x, uint32_t y, uint32_t) { return sampled ? texelOf(s, x, y) : kDecoy; });
            ASSERT_EQ(F().pfnSetTexture(H(), s, texture), S_OK);
            for (uint32_t state : {kMagFilter, kMinFilter}) {
                const D3DDDIARG_TEXTURESTAGESTATE arg = {s, state, kPoint};
                ASSERT_EQ(F().pfnSetTextureStageState(H(), &arg), S_OK);
            }
            for (auto [state, value] : {std::pair{kMipFilter, kNone}, {kAddressU, kClamp}, {kAddressV, kClamp}}) {
                const D3DDDIARG_TEXTURESTAGESTATE arg = {s, state, value};
                ASSERT_EQ(F().pfnSetTextureStageState(H(), &arg), S_OK);
            }
        }
        DrawAndCompare([&](uint32_t px, uint32_t py, bool *) {
            uint32_t want = 0;
            for (uint32_t s = 0; s < 3; s++)
                if (c.sampled >> s & 1)
                    want |= texelOf(s, px * kSide / kTarget, py * kSide / kTarget);
            return want;
        });
        for (uint32_t s = 0; s < 3; s++)
            ASSERT_EQ(F().pfnSetTexture(H(), s, nullptr), S_OK);
        if (HasFatalFailure())
            return;
    }
}

} // namespace sampling_path

namespace sampling_path
{

// Vertex texture fetch: a vs_3_0 reads one texel per corner of the quad
// with texldl from vertex sampler 1 (stage 258), at the level its
// coordinate's w names, and hands it on as the colour, which a ps_3_0
// writes. Vertex sampler 0 and pixel sampler 1 hold a decoy. The reference
// samples each corner under the case's states itself and interpolates the
// four colours over each of the quad's two triangles; a plain texture bound
// after the draw is what the next draw in the same command buffer reads.
struct VertexFetchCase {
    const char *name;
    uint32_t filter, mip, address;
    float corners[4][2]; // top-left, top-right, bottom-left, bottom-right
    float level;
};
const VertexFetchCase kVertexFetches[] = {
    {"point at texel centres", kPoint, kNone, kClamp, {{0.0625f, 0.0625f}, {0.9375f, 0.1875f}, {0.1875f, 0.9375f}, {0.5625f, 0.6875f}}, 0},
    {"bilinear, wrapped past the edges", kLinear, kNone, kWrap, {{-0.1f, 0.2f}, {1.3f, -0.2f}, {0.4f, 1.1f}, {0.7f, 0.55f}}, 0},
    {"bilinear, clamped past the edges", kLinear, kNone, kClamp, {{-0.1f, 0.2f}, {1.3f, -0.2f}, {0.4f, 1.1f}, {0.7f, 0.55f}}, 0},
    {"the level w names", kPoint, kPoint, kClamp, {{0.0625f, 0.0625f}, {0.9375f, 0.1875f}, {0.1875f, 0.9375f}, {0.5625f, 0.6875f}}, 1},
    {"between the levels w names", kLinear, kLinear, kWrap, {{0.1f, 0.3f}, {0.8f, 0.15f}, {0.35f, 0.9f}, {0.6f, 0.6f}}, 1.5f},
};

void SamplingPathTest::RunVertexFetch()
{
    constexpr uint32_t kSide = 8, kLevels = 3, kDecoy = 0x7F7F7F7F, kVertexSampler1 = 258;
    for (const VertexFetchCase &c : kVertexFetches) {
        SCOPED_TRACE(c.name);
        float corners[4][4];
        for (uint32_t k = 0; k < 4; k++) {
            corners[k][0] = c.corners[k][0];
            corners[k][1] = c.corners[k][1];
            corners[k][2] = 0;
            corners[k][3] = c.level;
        }
        SetUpScene(corners, "vs_3_0",
                   {"dcl 0x80000000, v0", "dcl 0x80000005, v2", "dcl 0x90000000, s1", "dcl 0x80000000, o0",
                    "dcl 0x8000000A, o1", "texldl r0, v2, s1", "mov o0, v0", "mov o1, r0"},
                   "ps_3_0", {"dcl 0x8000000A, v0", "mov oC0, v0"});
        if (HasFatalFailure())
            return;
        HANDLE texture = MipTexture(kSide, kLevels, false);
        HANDLE decoy = Make(kArgbFormat, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, {{kSide, kSide, 1, nullptr, 0, 0}});
        ASSERT_TRUE(texture != nullptr && decoy != nullptr);
        Fill(decoy, 1, kSide, kSide, 1, [&](uint32_t, uint32_t, uint32_t, uint32_t) { return kDecoy; });
        constexpr uint32_t kPlain = 0xC0408020;
        HANDLE plain = Make(kArgbFormat, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_TEXTURE, {{kSide, kSide, 1, nullptr, 0, 0}});
        ASSERT_NE(plain, nullptr);
        Fill(plain, 1, kSide, kSide, 1, [&](uint32_t, uint32_t, uint32_t, uint32_t) { return kPlain; });
        ASSERT_EQ(F().pfnSetTexture(H(), kVertexSampler1, texture), S_OK);
        ASSERT_EQ(F().pfnSetTexture(H(), kVertexSampler1 - 1, decoy), S_OK);
        ASSERT_EQ(F().pfnSetTexture(H(), 1, decoy), S_OK);
        for (auto [state, value] : {std::pair{kMagFilter, c.filter}, {kMinFilter, c.filter}, {kMipFilter, c.mip},
                                    {kAddressU, c.address}, {kAddressV, c.address}}) {
            const D3DDDIARG_TEXTURESTAGESTATE arg = {kVertexSampler1, state, value};
            ASSERT_EQ(F().pfnSetTextureStageState(H(), &arg), S_OK);
        }
        // Each corner's texel under the case's states.
        const Case states = {c.name, kSide, kLevels, 0, 1, 0, 1, c.filter, c.filter, c.mip, c.address, c.address};
        const ReferenceSampler ref{states};
        double colour[4][4];
        for (uint32_t k = 0; k < 4; k++)
            for (uint32_t ch = 0; ch < 4; ch++) {
                bool edge = false;
                const double u = c.corners[k][0], v = c.corners[k][1];
                const bool linear = c.filter == kLinear;
                if (c.mip == kNone) {
                    colour[k][ch] = ref.Level(0, u, v, linear, ch, &edge);
                } else if (c.mip == kPoint) {
                    colour[k][ch] = ref.Level(uint32_t(std::floor(c.level + 0.5f)), u, v, linear, ch, &edge);
                } else {
                    const uint32_t a = uint32_t(std::floor(c.level));
                    const double t = c.level - std::floor(c.level);
                    colour[k][ch] = ref.Level(a, u, v, linear, ch, &edge) * (1 - t) +
                                    ref.Level(std::min(a + 1, kLevels - 1), u, v, linear, ch, &edge) * t;
                }
                ASSERT_FALSE(edge) << "corner " << k << " lies on a texel edge";
            }
        // The quad drawn once more in the same command buffer over the
        // right half, with another texture on the sampler: that draw reads
        // the new one.
        // (Twice, the decoy of vertex sampler 0 gone before the second: the
        // first draw of a command buffer leaves every slot to be uploaded
        // again.)
        const D3DDDIARG_DRAWPRIMITIVE first = {4 /* triangle list */, 0, 2};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &first, nullptr), S_OK);
        ASSERT_EQ(F().pfnSetTexture(H(), kVertexSampler1 - 1, nullptr), S_OK);
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &first, nullptr), S_OK);
        ASSERT_EQ(F().pfnSetTexture(H(), kVertexSampler1, plain), S_OK);
        const RECT right = {LONG(kTarget / 2), 0, LONG(kTarget), LONG(kTarget)};
        ASSERT_EQ(F().pfnSetScissorRect(H(), &right), S_OK);
        const D3DDDIARG_RENDERSTATE scissorOn = {kRsScissorTest, 1}, scissorOff = {kRsScissorTest, 0};
        ASSERT_EQ(F().pfnSetRenderState(H(), &scissorOn), S_OK);
        DrawAndCompare([&](uint32_t px, uint32_t py, bool *) {
            if (px >= kTarget / 2)
                return kPlain;
            // Pixel (x, y) at (x, y); the corners at -0.5 and kTarget - 0.5.
            const double sx = (double(px) + 0.5) / kTarget, sy = (double(py) + 0.5) / kTarget;
            double out[4];
            for (uint32_t ch = 0; ch < 4; ch++)
                out[ch] = sx + sy < 1 ? colour[0][ch] + (colour[1][ch] - colour[0][ch]) * sx +
                                            (colour[2][ch] - colour[0][ch]) * sy
                                      : colour[3][ch] + (colour[2][ch] - colour[3][ch]) * (1 - sx) +
                                            (colour[1][ch] - colour[3][ch]) * (1 - sy);
            return d3d9_triangles::Argb(out);
        });
        ASSERT_EQ(F().pfnSetRenderState(H(), &scissorOff), S_OK);
        for (uint32_t stage : {kVertexSampler1, kVertexSampler1 - 1, 1u})
            ASSERT_EQ(F().pfnSetTexture(H(), stage, nullptr), S_OK);
    }
}

TEST_F(SamplingPathTest, AVertexProgramReadsTheTexelsOfItsSampler)
{
    RunVertexFetch();
}

TEST_F(Chip16SamplingPathTest, AVertexProgramReadsTheTexelsOfItsSampler)
{
    RunVertexFetch();
}

} // namespace sampling_path
