// Stereoscopic rendering through the test runtime and qxkmd with stereo on:
// which resources get twins, each draw run once per eye with the eye sign in
// vertex constant 257, clears and copies landing in the right twin, the hot
// keys and the settings kept in the registry, Present's composition and the
// settings panel, the second-eye copy of a flip; the on-screen display's
// glyphs, text, font and state bracket; and the vendor masquerade over the
// test's "d3d9.dll".
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_objects.h"
#include "d3d9_triangles.h"
#include "ddi/stereo.h"
#include "driver_fixture.h"
#include "options/reg_options.h"
#include "sim/d3d9_runtime_module.h"
#include "sim/split_alpha.h"
#include "sim/tiling.h"
#include "util/slot_pool.h"

namespace stereo_test
{

constexpr uint32_t kArgb = 21, kXrgb = 22, kD24S8 = 75, kVertexData = 100;
constexpr uint32_t kPrimaryWidth = 1024, kPrimaryHeight = 768;
constexpr uint32_t kOsVersionOffset = 176, kVista = 0x600;

// What a hardware-device method saw at each call.
struct DrawSeen {
    HwResource *target;
    HwResource *depth;
    float eyeSign;
    float separation;
};
std::vector<DrawSeen> g_draws;
uint32_t g_indexedDraws;
std::vector<D3DDDIARG_DRAWINDEXEDPRIMITIVE2> g_indexedArgs;

// Draws that sample textures wait for the compiler's pixel inputs: those
// tests keep the draws from the engine (g_forward false).
bool g_forward = true;
HRESULT SeenDraw(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    const DeviceStateBlock &s = *hw->shadow;
    g_draws.push_back(
        {s.renderTargets[0], s.depthStencil, s.highVertexConstants[1][0], s.highVertexConstants[0][3]});
    return g_forward ? kHwMethods.slot[kHwDrawPrimitive](hw, a, b, c, d) : S_OK;
}

HRESULT SeenIndexedDraw(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    g_indexedDraws++;
    g_indexedArgs.push_back(*reinterpret_cast<const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *>(a));
    return g_forward ? kHwMethods.slot[kHwDrawIndexedPrimitive2](hw, a, b, c, d) : S_OK;
}

// Creation calls fail from the n-th on (0: none).
uint32_t g_createCalls, g_failCreateAt;
HRESULT FailingCreate(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    if (g_failCreateAt && ++g_createCalls >= g_failCreateAt)
        return E_OUTOFMEMORY;
    return kHwMethods.slot[kHwCreateResource](hw, a, b, c, d);
}

class StereoTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        SeedOption("VoVID_UzudovAredodiViruzo", 12);
        // Stereo is offered on Windows Vista only.
        runtime_->adapterAnswer = [](void *data, UINT size, HRESULT answer) {
            if (size == 180)
                std::memcpy(static_cast<uint8_t *>(data) + kOsVersionOffset, &kVista, 4);
            return answer;
        };
        ASSERT_EQ(OpenAndCreate(), S_OK);
        ASSERT_NE(Device()->stereo.pairPool, nullptr) << "stereo is on";
        methods_ = kHwMethods;
        methods_.slot[kHwDrawPrimitive] = SeenDraw;
        methods_.slot[kHwDrawIndexedPrimitive2] = SeenIndexedDraw;
        methods_.slot[kHwCreateResource] = FailingCreate;
        Device()->hw->methods = &methods_;
        g_draws.clear();
        g_indexedDraws = 0;
        g_indexedArgs.clear();
        g_createCalls = g_failCreateAt = 0;
        g_forward = true;
    }
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice()) {
            Device()->hw->methods = &kHwMethods;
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
    D3D9StereoBlock &S() { return Device()->stereo; }

    HANDLE Make(uint32_t flags, uint32_t width, uint32_t height, uint32_t format = kArgb, HRESULT want = S_OK)
    {
        D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(&surface, format, D3DDDIPOOL_VIDEOMEMORY, flags);
        create.RefreshRate = {60, 1};
        EXPECT_EQ(F().pfnCreateResource(H(), &create), want);
        if (SUCCEEDED(want) && create.hResource)
            resources_.push_back(create.hResource);
        return create.hResource;
    }
    HANDLE Primary()
    {
        return Make(D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, kPrimaryWidth, kPrimaryHeight, kXrgb);
    }
    HANDLE Target(uint32_t width, uint32_t height) { return Make(D3DDDIRF_RENDERTARGET, width, height); }
    const D3D9StereoPair *Pair(HANDLE resource) { return StereoLookup(Device(), resource); }

    void Fill(HANDLE resource, uint32_t colour, uint32_t width = 4, uint32_t height = 4)
    {
        D3DDDIARG_COLORFILL fill = {resource, 0, {0, 0, LONG(width), LONG(height)}, colour, 0};
        ASSERT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    }
    // The first texel of a resource as the GPU left it.
    uint32_t FirstTexel(HANDLE resource)
    {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
        const auto *r = static_cast<const HwResource *>(resource);
        const std::vector<uint8_t> bytes = ReadAllocation(r->record.allocRecords[0]);
        uint32_t texel = 0;
        if (bytes.size() >= 256 && (r->record.layout & kResLayoutCompressionMask))
            simhw::ReadSplitAlpha(bytes.data(), 0, 4, true, &texel);
        else if (bytes.size() >= 4)
            std::memcpy(&texel, bytes.data(), 4);
        return texel & 0xFFFFFF;
    }
    void Bind(uint32_t index, HANDLE target)
    {
        const D3DDDIARG_SETRENDERTARGET rt = {index, target, 0};
        ASSERT_EQ(F().pfnSetRenderTarget(H(), &rt), S_OK);
    }

    // A constant-colour pipeline over a 64 x 64 viewport and one triangle.
    void SetUpPipeline(float red = 1.0f)
    {
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderDecl(H(), &decl, elements), S_OK);
        decls_.push_back(decl.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderDecl(H(), decl.ShaderHandle), S_OK);
        const std::vector<ULONG> vs = d3d9_triangles::VertexShaderTokens();
        D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreateVertexShaderFunc(H(), &vertex, vs.data()), S_OK);
        vertexShaders_.push_back(vertex.ShaderHandle);
        ASSERT_EQ(F().pfnSetVertexShaderFunc(H(), vertex.ShaderHandle), S_OK);
        const std::vector<ULONG> ps = d3d9_triangles::PixelShaderTokens();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        ASSERT_EQ(F().pfnCreatePixelShader(H(), &pixel, ps.data()), S_OK);
        pixelShaders_.push_back(pixel.ShaderHandle);
        ASSERT_EQ(F().pfnSetPixelShader(H(), pixel.ShaderHandle), S_OK);
        const D3DDDIARG_SETVERTEXSHADERCONST constants = {0, 4};
        ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &constants, d3d9_triangles::kMatrix), S_OK);
        const float colour[4] = {red, 0, 0, 1};
        const D3DDDIARG_SETPIXELSHADERCONST c0 = {0, 1};
        ASSERT_EQ(F().pfnSetPixelShaderConst(H(), &c0, colour), S_OK);
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 64, 64};
        ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
        const D3DDDIARG_ZRANGE range = {0.0f, 1.0f};
        ASSERT_EQ(F().pfnSetZRange(H(), &range), S_OK);
        const D3DDDIARG_RENDERSTATE noZ = {7, 0}, noCull = {D3DRS_CULLMODE, 1};
        ASSERT_EQ(F().pfnSetRenderState(H(), &noZ), S_OK);
        ASSERT_EQ(F().pfnSetRenderState(H(), &noCull), S_OK);
        // One triangle covering the top-left corner.
        const float vertices[3][4] = {{-4, -4, 0.5f, 1}, {40, -4, 0.5f, 1}, {-4, 40, 0.5f, 1}};
        Stream(vertices, sizeof vertices);
    }
    // A vertex buffer of (x, y, z, w) vertices on stream 0.
    void Stream(const void *vertices, uint32_t bytes)
    {
        HANDLE buffer = Make(D3DDDIRF_VERTEXBUFFER, bytes, 1, kVertexData);
        ASSERT_NE(buffer, nullptr);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = buffer;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        std::memcpy(lock.pSurfData, vertices, bytes);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = buffer;
        ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, 16};
        ASSERT_EQ(F().pfnSetStreamSource(H(), &stream), S_OK);
    }
    HRESULT Draw()
    {
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
        return F().pfnDrawPrimitive(H(), &draw, nullptr);
    }

    HwMethodTable methods_{};
    std::vector<HANDLE> resources_, vertexShaders_, pixelShaders_, decls_;
};

// ---- Twins ---------------------------------------------------------------------------

struct TwinCase {
    uint32_t width, height, flags;
    bool twins;
};

TEST_F(StereoTest, TargetsOfThePrimarysSizeOrShapeGetTwinsAndOthersDoNot)
{
    Primary();
    ASSERT_EQ(S().primaryWidth, kPrimaryWidth);
    const TwinCase cases[] = {
        {512, 384, D3DDDIRF_RENDERTARGET, true}, {512, 512, D3DDDIRF_RENDERTARGET, false},
        {1, 1, D3DDDIRF_RENDERTARGET, true},     {2048, 512, D3DDDIRF_RENDERTARGET, false},
        {1024, 768, D3DDDIRF_ZBUFFER, true},     {2048, 1024, D3DDDIRF_RENDERTARGET, true},
        {320, 240, D3DDDIRF_RENDERTARGET, true}, {202, 152, D3DDDIRF_RENDERTARGET, false},
        {512, 384, D3DDDIRF_TEXTURE, false},
    };
    for (const TwinCase &c : cases) {
        const HANDLE r = Make(c.flags, c.width, c.height, c.flags & D3DDDIRF_ZBUFFER ? kD24S8 : kArgb);
        const D3D9StereoPair *pair = Pair(r);
        EXPECT_EQ(pair != nullptr, c.twins) << c.width << " x " << c.height;
        if (pair) {
            EXPECT_EQ(pair->primary, 0u);
            ASSERT_NE(pair->twins[0], nullptr);
            ASSERT_NE(pair->twins[1], nullptr);
            const auto *twin = static_cast<const HwResource *>(pair->twins[1]);
            EXPECT_EQ(twin->record.width, c.width);
            EXPECT_NE(twin->flags & D3DDDIRF_TEXTURE, 0u) << "a twin is sampled at composition";
        }
    }
}

class ProfileTwins : public StereoTest
{
  protected:
    void SetUp() override
    {
        appId_ = 156;
        StereoTest::SetUp();
    }
};

TEST_F(ProfileTwins, Profile156AddsItsOddSize)
{
    Primary();
    EXPECT_NE(Pair(Target(202, 152)), nullptr);
    EXPECT_EQ(Pair(Target(202, 150)), nullptr);
}

// Twin 0, then twin 1, failing: no pair, the made twin gone, the
// application's resource live and drawn once.
TEST_F(StereoTest, AFailedTwinLeavesTheResourceUnpairedAndNothingBehind)
{
    Primary();
    SetUpPipeline();
    for (uint32_t failAt : {2u, 3u}) {
        const uint32_t live = Device()->objects.count;
        g_createCalls = 0;
        g_failCreateAt = failAt;
        const HANDLE target = Target(512, 384);
        g_failCreateAt = 0;
        ASSERT_NE(target, nullptr) << "fail at " << failAt;
        EXPECT_EQ(Pair(target), nullptr) << "fail at " << failAt;
        EXPECT_EQ(Device()->objects.count, live + 1) << "only the application's resource is listed";
        Bind(0, target);
        g_draws.clear();
        ASSERT_EQ(Draw(), S_OK);
        ASSERT_EQ(g_draws.size(), 1u) << "fail at " << failAt;
        EXPECT_EQ(g_draws[0].target, target);
        EXPECT_EQ(g_draws[0].eyeSign, 0.0f);
    }
}

// ---- Draws ---------------------------------------------------------------------------

TEST_F(StereoTest, EachDrawRunsOncePerEyeWithTheEyeSignAndTheBindingsComeBack)
{
    Primary();
    SetUpPipeline();
    const HANDLE target = Target(512, 384), depth = Make(D3DDDIRF_ZBUFFER, 512, 384, kD24S8);
    const HANDLE texture = Target(512, 384);
    const D3D9StereoPair *t = Pair(target), *d = Pair(depth), *x = Pair(texture);
    ASSERT_TRUE(t && d && x);
    Bind(0, target);
    const D3DDDIARG_SETDEPTHSTENCIL setDepth = {depth};
    ASSERT_EQ(F().pfnSetDepthStencil(H(), &setDepth), S_OK);
    ASSERT_EQ(F().pfnSetTexture(H(), 3, texture), S_OK);
    for (HANDLE r : {target, t->twins[0], t->twins[1]})
        Fill(r, 0x000000);

    ASSERT_EQ(Draw(), S_OK);
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[0].target, t->twins[0]);
    EXPECT_EQ(g_draws[0].depth, d->twins[0]);
    EXPECT_EQ(g_draws[0].eyeSign, -1.0f);
    EXPECT_EQ(g_draws[1].target, t->twins[1]);
    EXPECT_EQ(g_draws[1].depth, d->twins[1]);
    EXPECT_EQ(g_draws[1].eyeSign, 1.0f);
    EXPECT_EQ(g_draws[0].separation, S().separation);
    const DeviceStateBlock &s = Device()->state;
    EXPECT_EQ(s.renderTargets[0], target);
    EXPECT_EQ(s.depthStencil, depth);
    EXPECT_EQ(s.textures[3], texture);
    // Both eyes' twins were drawn into, the application's target not.
    EXPECT_EQ(FirstTexel(t->twins[0]), 0xFF0000u);
    EXPECT_EQ(FirstTexel(t->twins[1]), 0xFF0000u);
    EXPECT_EQ(FirstTexel(target), 0u);

    // The toggle key turns the eye signs off; the draw still runs twice.
    Device()->sharedState->HotKeyFlags = 1;
    StereoAdjust(Device());
    EXPECT_EQ(S().stereoOn, 0u);
    EXPECT_EQ(Device()->sharedState->HotKeyFlags, 0u);
    g_draws.clear();
    ASSERT_EQ(Draw(), S_OK);
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[0].eyeSign, 0.0f);
    EXPECT_EQ(g_draws[1].eyeSign, 0.0f);

    // Without a paired target: once, sign 0.
    const HANDLE single = Target(512, 512);
    Bind(0, single);
    const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
    ASSERT_EQ(F().pfnSetDepthStencil(H(), &noDepth), S_OK);
    g_draws.clear();
    ASSERT_EQ(Draw(), S_OK);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].target, single);
    EXPECT_EQ(g_draws[0].eyeSign, 0.0f);
    EXPECT_EQ(Device()->state.textures[3], texture);
    ASSERT_EQ(F().pfnSetTexture(H(), 3, nullptr), S_OK);
}

// ---- The stereo form of a vertex shader ------------------------------------------------

// The horizontal shift, in clip units, of a vertex at depth z / w for one
// eye: the whole separation beyond the depth end, a ramp from the depth
// start, none nearer (the near-range switch is off).
double ExpectedShift(double z, double w, double sign, double start, double end, double separation)
{
    const double d = z / w, s = w * separation * sign;
    if (d >= end)
        return s;
    if (d > start)
        return s * (2 * d - 2 * start) / (d - 2 * start + end);
    return 0;
}

// A row of a surface's pixels as the engine left it, whatever its layout.
std::vector<uint32_t> ReadRow(D3D9Device *device, HANDLE surface, uint32_t y, uint32_t width)
{
    std::vector<uint32_t> row(width, 0xDEADBEEF);
    const CilResource &r = static_cast<HwResource *>(surface)->record;
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(r.allocRecords[0].handle));
    lock.flags = kMmLockReadOnly;
    if (mmLock(&device->cm, &lock) != S_OK || !lock.cpu) {
        ADD_FAILURE() << "the surface cannot be read";
        return row;
    }
    const uint32_t pitch = r.subresources[0].pitch;
    const bool tiled = (r.layout & kResLayoutTiled) != 0;
    const auto *bytes = static_cast<const uint8_t *>(lock.cpu);
    // A surface kept in the split-alpha layout has its colour and alpha
    // channels apart.
    const bool split = (r.layout & kResLayoutCompressionMask) != 0;
    for (uint32_t x = 0; x < width; x++) {
        const uint32_t at =
            tiled ? simhw::TiledOffset((r.subresources[0].width * 4 + 255) / 256 * 256, 4, x, y) : y * pitch + x * 4;
        if (split)
            simhw::ReadSplitAlpha(bytes, at, 4, true, &row[x]);
        else
            std::memcpy(&row[x], bytes + at, 4);
    }
    __MmUnlockRequest unlock = {1, &lock.record};
    mmUnlock(&unlock, &device->cm);
    return row;
}

// A vertex shader made through the stereo table is compiled in its stereo
// form: each eye's pass of a draw moves a band at one depth sideways by the
// shift its eye constants give, computed here from the depth range and the
// separation, in the pixels each twin received.
TEST_F(StereoTest, TheStereoFormMovesEachEyesBandByItsDepth)
{
    Primary();
    SetUpPipeline();
    const HANDLE target = Target(512, 384);
    const D3D9StereoPair *t = Pair(target);
    ASSERT_TRUE(t);
    Bind(0, target);
    S().separation = 0.1f;
    S().depthStart = 0.25f;
    S().depthEnd = 0.75f;
    // The application's values of the registers after its own constants,
    // where the eye constants land, never reach the program.
    const float noise[8] = {100, 100, 100, 100, 100, 100, 100, 100};
    const D3DDDIARG_SETVERTEXSHADERCONST after = {4, 2};
    ASSERT_EQ(F().pfnSetVertexShaderConst(H(), &after, noise), S_OK);
    constexpr double kLeft = 16, kRight = 48, kPixelsPerUnit = 32; // a 64-pixel viewport
    for (const float z : {0.9f, 0.5f, 0.1f}) {
        SCOPED_TRACE(z);
        const float w = 1.0f;
        const float band[6][4] = {{float(kLeft), 0, z, w},  {float(kRight), 0, z, w}, {float(kLeft), 64, z, w},
                                  {float(kRight), 0, z, w}, {float(kRight), 64, z, w}, {float(kLeft), 64, z, w}};
        Stream(band, sizeof band);
        if (HasFatalFailure())
            return;
        for (HANDLE r : {t->twins[0], t->twins[1]})
            Fill(r, 0x000000, 64, 64);
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 2};
        ASSERT_EQ(F().pfnDrawPrimitive(H(), &draw, nullptr), S_OK);
        ASSERT_EQ(F().pfnFlush(H()), S_OK);
        ASSERT_TRUE(WaitIdle());
        for (uint32_t eye = 0; eye < 2; eye++) {
            SCOPED_TRACE(eye);
            const double shift = ExpectedShift(z, w, eye ? 1.0 : -1.0, 0.25f, 0.75f, 0.1f) * kPixelsPerUnit;
            // Pixels sampled at x inside [left, right).
            const int first = int(std::ceil(kLeft + shift)), last = int(std::ceil(kRight + shift)) - 1;
            const std::vector<uint32_t> row = ReadRow(Device(), t->twins[eye], 32, 64);
            int seenFirst = -1, seenLast = -1;
            for (int x = 0; x < 64; x++)
                if ((row[x] & 0xFFFFFF) == 0xFF0000) {
                    if (seenFirst < 0)
                        seenFirst = x;
                    seenLast = x;
                }
            EXPECT_EQ(seenFirst, first);
            EXPECT_EQ(seenLast, last);
        }
    }
}

// ---- Clears and copies ---------------------------------------------------------------

struct CopyCase {
    const char *name;
    bool sourcePaired, destinationPaired;
    // Expected first texels of the destination and its twins (0 when none).
    uint32_t destination, twin0, twin1;
};

TEST_F(StereoTest, ClearsAndCopiesLandInTheTwinsOfWhatIsPaired)
{
    Primary();
    const HANDLE pairedA = Target(512, 384), pairedB = Target(512, 384);
    const HANDLE singleA = Target(512, 512), singleB = Target(512, 512);
    // Source colours: the application's surface, eye 0, eye 1.
    constexpr uint32_t kApp = 0x0000FF, kEye0 = 0xFF0000, kEye1 = 0x00FF00, kSingle = 0xFFFFFF;
    const CopyCase cases[] = {
        {"both paired: eye to eye", true, true, 0, kEye0, kEye1},
        {"source paired: its eye 0", true, false, kEye0, 0, 0},
        {"destination paired: both twins", false, true, 0, kSingle, kSingle},
        {"neither: the plain copy", false, false, kSingle, 0, 0},
    };
    for (bool tex : {false, true})
        for (const CopyCase &c : cases) {
            const HANDLE source = c.sourcePaired ? pairedA : singleA;
            const HANDLE destination = c.destinationPaired ? pairedB : singleB;
            Fill(source, c.sourcePaired ? kApp : kSingle);
            if (c.sourcePaired) {
                Fill(Pair(source)->twins[0], kEye0);
                Fill(Pair(source)->twins[1], kEye1);
            }
            Fill(destination, 0);
            if (c.destinationPaired) {
                Fill(Pair(destination)->twins[0], 0);
                Fill(Pair(destination)->twins[1], 0);
            }
            if (tex) {
                const D3DDDIARG_TEXBLT blt = {destination, source, 0, {0, 0}, {0, 0, 4, 4}};
                ASSERT_EQ(F().pfnTexBlt(H(), &blt), S_OK) << c.name;
            } else {
                D3DDDIARG_BLT blt = {};
                blt.hSrcResource = source;
                blt.SrcRect = {0, 0, 4, 4};
                blt.hDstResource = destination;
                blt.DstRect = {0, 0, 4, 4};
                ASSERT_EQ(F().pfnBlt(H(), &blt), S_OK) << c.name;
            }
            const char *kind = tex ? "texture blit " : "blit ";
            EXPECT_EQ(FirstTexel(destination), c.destination) << kind << c.name;
            if (c.destinationPaired) {
                EXPECT_EQ(FirstTexel(Pair(destination)->twins[0]), c.twin0) << kind << c.name;
                EXPECT_EQ(FirstTexel(Pair(destination)->twins[1]), c.twin1) << kind << c.name;
            }
        }

    // A clear of a paired target clears both twins and the surface; of an
    // unpaired one the surface alone.
    const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 64, 64};
    ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
    for (HANDLE target : {pairedA, singleA}) {
        Fill(target, 0);
        if (const D3D9StereoPair *p = Pair(target))
            for (HANDLE twin : p->twins)
                Fill(twin, 0);
        Bind(0, target);
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0xFF123456, 0.0f, 0};
        const RECT rect = {0, 0, 4, 4};
        ASSERT_EQ(F().pfnClear(H(), &clear, 1, &rect), S_OK);
        EXPECT_EQ(FirstTexel(target), 0x123456u);
        if (const D3D9StereoPair *p = Pair(target)) {
            for (HANDLE twin : p->twins)
                EXPECT_EQ(FirstTexel(twin), 0x123456u);
        }
        EXPECT_EQ(Device()->state.renderTargets[0], target) << "the application's target is bound again";
    }
    // A clear of depth alone leaves the target's twins alone.
    Fill(Pair(pairedA)->twins[0], 0);
    Bind(0, pairedA);
    const D3DDDIARG_CLEAR depthOnly = {2, 0xFF654321, 1.0f, 0};
    const RECT rect = {0, 0, 4, 4};
    EXPECT_EQ(F().pfnClear(H(), &depthOnly, 1, &rect), S_OK);
    EXPECT_EQ(FirstTexel(Pair(pairedA)->twins[0]), 0u);
}

TEST_F(StereoTest, ALockOfAPairedResourceReachesItsEyeOneTwin)
{
    Primary();
    const HANDLE target = Target(512, 384);
    const D3D9StereoPair *pair = Pair(target);
    ASSERT_NE(pair, nullptr);
    for (HANDLE r : {target, pair->twins[0], pair->twins[1]})
        Fill(r, 0);
    ASSERT_EQ(F().pfnFlush(H()), S_OK);
    ASSERT_TRUE(WaitIdle());
    D3DDDIARG_LOCK lock = {};
    lock.hResource = target;
    ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
    ASSERT_NE(lock.pSurfData, nullptr);
    EXPECT_EQ(lock.hResource, target) << "the caller's record names its own resource";
    const uint32_t texel = 0x00ABCDEF;
    std::memcpy(lock.pSurfData, &texel, 4);
    const D3DDDIARG_UNLOCK unlock = {target, 0, 0};
    ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
    EXPECT_EQ(FirstTexel(pair->twins[1]), 0xABCDEFu);
    EXPECT_EQ(FirstTexel(pair->twins[0]), 0u);
    EXPECT_EQ(FirstTexel(target), 0u);
}

TEST_F(StereoTest, DestroyingAPairedResourceTakesItsTwinsAndItsRememberedBindings)
{
    Primary();
    const uint32_t live = Device()->objects.count;
    const int32_t pairs = S().pairPool->used;
    const HANDLE target = Target(512, 384);
    EXPECT_EQ(Device()->objects.count, live + 3);
    // Bindings remembered as the application left them.
    S().renderTargets[1].resource = target;
    S().vertexTextures[1] = target;
    S().depthStencil = target; // as if still remembered
    S().pixelTextures[2] = target;
    ASSERT_EQ(F().pfnDestroyResource(H(), target), S_OK);
    std::erase(resources_, target);
    EXPECT_EQ(Device()->objects.count, live);
    EXPECT_EQ(Pair(target), nullptr);
    EXPECT_EQ(S().depthStencil, nullptr);
    EXPECT_EQ(S().pixelTextures[2], nullptr);
    EXPECT_EQ(S().vertexTextures[1], nullptr);
    EXPECT_EQ(S().renderTargets[1].resource, nullptr);
    EXPECT_EQ(S().pairPool->used, pairs);
}

// ---- Hot keys and settings -------------------------------------------------------------

struct AdjustCase {
    const char *name;
    float separation, depthStart, depthEnd;
    uint32_t keys;
    float wantSeparation, wantStart, wantEnd;
};

TEST_F(StereoTest, HotKeysKeepTheSettingsInRangeAndRecordTheirTime)
{
    const AdjustCase cases[] = {
        {"separation up", 0.05f, 0.0f, 1.0f, 0x4, 0.055f, 0.0f, 1.0f},
        {"separation up stops at 0.1", 0.098f, 0.0f, 1.0f, 0x4, 0.1f, 0.0f, 1.0f},
        {"separation down stops at 0", 0.003f, 0.0f, 1.0f, 0x8, 0.0f, 0.0f, 1.0f},
        {"up wins over down", 0.05f, 0.0f, 1.0f, 0xC, 0.055f, 0.0f, 1.0f},
        {"depth start up", 0.05f, 0.2f, 1.0f, 0x10, 0.05f, 0.21f, 1.0f},
        {"depth start up stays below the end", 0.05f, 0.495f, 0.5f, 0x10, 0.05f, 0.49f, 0.5f},
        {"depth start down stops at 0", 0.05f, 0.004f, 1.0f, 0x20, 0.05f, 0.0f, 1.0f},
        {"depth end up stops at 1", 0.05f, 0.0f, 0.995f, 0x40, 0.05f, 0.0f, 1.0f},
        {"depth end down", 0.05f, 0.0f, 0.5f, 0x80, 0.05f, 0.0f, 0.49f},
        {"depth end down stays above the start", 0.05f, 0.3f, 0.305f, 0x80, 0.05f, 0.3f, 0.31f},
    };
    for (const AdjustCase &c : cases) {
        S().separation = c.separation;
        S().depthStart = c.depthStart;
        S().depthEnd = c.depthEnd;
        S().adjusted = 0;
        sim::ClockAdvance(10000 * 1000); // a second
        Device()->sharedState->HotKeyFlags = c.keys | 0x100;
        StereoAdjust(Device());
        EXPECT_NEAR(S().separation, c.wantSeparation, 1e-6) << c.name;
        EXPECT_NEAR(S().depthStart, c.wantStart, 1e-6) << c.name;
        EXPECT_NEAR(S().depthEnd, c.wantEnd, 1e-6) << c.name;
        EXPECT_LE(S().separation, 0.1f) << c.name;
        EXPECT_GE(S().depthEnd - S().depthStart, 0.01f - 1e-6f) << c.name;
        EXPECT_EQ(S().adjusted, 1u) << c.name;
        EXPECT_EQ(S().lastAdjustTick, uint32_t(sim::ClockNow() / 10000)) << c.name;
        EXPECT_EQ(Device()->sharedState->HotKeyFlags, 0x100u)
            << c.name << ": only the stereo keys are consumed";
    }
    // The toggle alone records no adjustment.
    S().adjusted = 0;
    Device()->sharedState->HotKeyFlags = 1;
    StereoAdjust(Device());
    EXPECT_EQ(S().adjusted, 0u);
}

TEST_F(StereoTest, SettingsWrittenAtDestructionAreReadAtTheNextCreation)
{
    EXPECT_EQ(S().separation, 0.05f);
    EXPECT_EQ(S().depthEnd, 1.0f);
    S().separation = 0.075f;
    S().depthStart = 0.25f;
    S().depthEnd = 0.75f;
    EXPECT_EQ(S().displayType, 0u);
    Device()->hw->methods = &kHwMethods;
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    SeedOption("QxGDW_StereoDisplayType", kStereoTwoView);
    ASSERT_EQ(runtime_->CreateDevice(), S_OK);
    EXPECT_EQ(S().displayType, kStereoTwoView);
    EXPECT_NEAR(S().separation, 0.075f, 1e-6);
    EXPECT_EQ(S().depthStart, 0.25f);
    EXPECT_EQ(S().depthEnd, 0.75f);
    Device()->hw->methods = &methods_;
}

// ---- Present ----------------------------------------------------------------------

struct PresentCase {
    uint32_t displayType;
    bool composed, intoCompositionTarget, presented;
};

TEST_F(StereoTest, PresentComposesByTheDisplayTypeAndTheStateComesBack)
{
    g_forward = false;
    const HANDLE primary = Primary(), other = Target(512, 384);
    ASSERT_NE(S().compositionTarget, nullptr);
    ASSERT_TRUE(S().compositionVB && S().compositionDecl && S().compositionPS[0] && S().compositionPS[1] &&
                S().compositionPS[2]);
    const D3D9StereoPair *pair = Pair(primary);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->primary, 1u);
    Bind(0, other);
    const D3DDDIARG_RENDERSTATE cull = {D3DRS_CULLMODE, 2};
    ASSERT_EQ(F().pfnSetRenderState(H(), &cull), S_OK);
    const PresentCase cases[] = {
        {kStereoAnaglyph, true, false, true},
        {kStereoTwoView, true, true, false},
        {kStereoAverage, true, true, false},
        {17, false, false, false},
        {0, false, false, false},
    };
    for (const PresentCase &c : cases) {
        S().displayType = c.displayType;
        g_draws.clear();
        const size_t presents = simd3dkmt::Presents().size();
        D3DDDIARG_PRESENT present = {primary, 0, nullptr, 0, D3DDDIPRESENT_FLIP, 1};
        EXPECT_EQ(runtime_->Present(present), S_OK) << c.displayType;
        ASSERT_EQ(g_draws.size(), c.composed ? 1u : 0u) << c.displayType;
        if (c.composed) {
            EXPECT_EQ(g_draws[0].target, c.intoCompositionTarget ? S().compositionTarget : primary)
                << c.displayType;
        }
        EXPECT_EQ(simd3dkmt::Presents().size(), presents + (c.presented ? 1 : 0)) << c.displayType;
        EXPECT_EQ(Device()->state.renderTargets[0], other) << c.displayType;
        EXPECT_EQ(Device()->state.renderStates[22], 2u) << c.displayType << ": the application's cull mode";
    }
    // An unpaired source takes the normal present.
    S().displayType = kStereoTwoView;
    g_draws.clear();
    const size_t presents = simd3dkmt::Presents().size();
    D3DDDIARG_PRESENT present = {Target(512, 512), 0, primary, 0, D3DDDIPRESENT_BLT, 0};
    runtime_->Device().nextPresent.srcRect = runtime_->Device().nextPresent.dstRect = {0, 0, 64, 64};
    EXPECT_EQ(runtime_->Present(present), S_OK);
    EXPECT_TRUE(g_draws.empty());
    EXPECT_EQ(simd3dkmt::Presents().size(), presents + 1);
}

TEST_F(StereoTest, ThePanelIsDrawnOnlyWithinFiveSecondsOfAnAdjustment)
{
    g_forward = false;
    const HANDLE primary = Primary();
    S().displayType = kStereoAnaglyph;
    D3DDDIARG_PRESENT present = {primary, 0, nullptr, 0, D3DDDIPRESENT_FLIP, 1};
    ASSERT_EQ(runtime_->Present(present), S_OK);
    EXPECT_EQ(g_indexedDraws, 0u) << "no adjustment yet";
    Device()->sharedState->HotKeyFlags = 0x4; // separation up, applied after this present
    ASSERT_EQ(runtime_->Present(present), S_OK);
    EXPECT_EQ(S().separation, 0.055f);
    g_indexedDraws = 0;
    ASSERT_EQ(runtime_->Present(present), S_OK);
    // The panel, three bars and seven texts.
    EXPECT_EQ(g_indexedDraws, 4u + 3 * 3 + 7) << "panel within 5 s";
    sim::ClockAdvance(uint64_t(kStereoPanelMs) * 10000);
    g_indexedDraws = 0;
    ASSERT_EQ(runtime_->Present(present), S_OK);
    EXPECT_EQ(g_indexedDraws, 0u) << "no panel after 5 s";
}

// ---- The second eye of a flip ------------------------------------------------------------

HwResource *g_bltResource;
std::vector<std::array<uint32_t, 7>> g_blts; // rect, flags, resource height, kind
HRESULT SeenBlt(HardwareDevice *, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *blt = reinterpret_cast<const D3DDDIARG_BLT *>(a);
    const CilResource &r = g_bltResource->record;
    g_blts.push_back({uint32_t(blt->DstRect.left), uint32_t(blt->DstRect.top), uint32_t(blt->DstRect.right),
                      uint32_t(blt->DstRect.bottom), blt->Flags, r.subresources[0].height, r.kind});
    return S_OK;
}

struct EyeCase {
    const char *name;
    uint32_t type, eyeWidth, eyeHeight;
    bool copied;
    std::array<uint32_t, 5> rectFlags;
};

TEST_F(StereoTest, TheSecondEyeCopyHasTheTypesRectangleOrIsSkippedOutsideTheSurface)
{
    // A surface holding two 128 x 64 images: its allocation has 128 rows.
    const HANDLE surface = Target(128, 128);
    auto *resource = static_cast<HwResource *>(surface);
    CilResource &r = resource->record;
    methods_.slot[kHwBlt] = SeenBlt;
    g_bltResource = resource;
    QxgmSharedStateRecord &shared = *Device()->sharedState;
    const uint32_t kind = r.kind;
    const EyeCase cases[] = {
        {"type 1", 1, 100, 60, true, {0, 64, 100, 124, 0}},
        {"type 3", 3, 128, 64, true, {0, 64, 128, 128, 0x80}},
        {"other types turn", 2, 0, 0, true, {0, 64, 128, 128, 0x80}},
        {"a second eye past the surface", 1, 128, 65, false, {}},
        {"a second eye wider than the surface", 3, 129, 10, false, {}},
    };
    for (const EyeCase &c : cases) {
        r.height = r.subresources[0].height = 64;
        shared.StereoType = c.type;
        shared.SecondEyeWidth = c.eyeWidth;
        shared.SecondEyeHeight = c.eyeHeight;
        g_blts.clear();
        HwPresentRecord present = {resource, 0, nullptr, 0, D3DDDIPRESENT_FLIP, 1, 0, 0, 0};
        ComposeStereoFrame(Device()->hw, &present);
        ASSERT_EQ(g_blts.size(), c.copied ? 1u : 0u) << c.name;
        if (c.copied) {
            EXPECT_EQ((std::array<uint32_t, 5>{g_blts[0][0], g_blts[0][1], g_blts[0][2], g_blts[0][3],
                                               g_blts[0][4]}),
                      c.rectFlags)
                << c.name;
            EXPECT_EQ(g_blts[0][5], 128u) << c.name << ": the surface reports two images during the copy";
            EXPECT_EQ(g_blts[0][6], c.type) << c.name;
        }
        EXPECT_EQ(r.height, 64u) << c.name;
        EXPECT_EQ(r.subresources[0].height, 64u) << c.name;
        EXPECT_EQ(r.kind, kind) << c.name;
    }
    // A surface whose allocation holds one image only is never copied into.
    r.height = r.subresources[0].height = 128;
    shared.StereoType = 3;
    shared.SecondEyeWidth = 128;
    shared.SecondEyeHeight = 128;
    g_blts.clear();
    HwPresentRecord present = {resource, 0, nullptr, 0, D3DDDIPRESENT_FLIP, 1, 0, 0, 0};
    ComposeStereoFrame(Device()->hw, &present);
    EXPECT_TRUE(g_blts.empty());
    EXPECT_EQ(r.height, 128u);
    shared.StereoType = shared.SecondEyeWidth = shared.SecondEyeHeight = 0;
}

// ---- The on-screen display --------------------------------------------------------------

struct GlyphCase {
    char c;
    int column, row; // -1: the point glyph
};

TEST(OsdGlyphs, EachCharacterSamplesItsCellAndOthersThePoint)
{
    const GlyphCase cases[] = {{'A', 0, 0}, {'a', 1, 0},   {'B', 0, 1},   {'b', 1, 1},
                               {'C', 2, 0}, {'I', 4, 0},   {'Q', 0, 4},   {'z', 5, 5},
                               {'0', 6, 4}, {'1', 7, 4},   {'9', 7, 6},   {'.', 6, 7},
                               {'%', 7, 7}, {' ', -1, -1}, {'!', -1, -1}, {'\x80', -1, -1}};
    for (const GlyphCase &c : cases) {
        float q[4];
        OsdGlyphQuad(c.c, q);
        if (c.column < 0) {
            EXPECT_EQ((std::array<float, 4>{q[0], q[1], q[2], q[3]}),
                      (std::array<float, 4>{0.125f, 0.125f, 0.125f, 0.125f}))
                << c.c;
            continue;
        }
        // The middle half of the cell's width, its full height.
        const float left = c.column / 8.0f + 1 / 32.0f, top = c.row / 8.0f;
        EXPECT_FLOAT_EQ(q[0], left) << c.c;
        EXPECT_FLOAT_EQ(q[2], left + 1 / 16.0f) << c.c;
        EXPECT_FLOAT_EQ(q[1], top) << c.c;
        EXPECT_FLOAT_EQ(q[3], top + 1 / 8.0f) << c.c;
    }
}

struct OsdVertexSeen {
    float x, y, z, w, u, v;
    uint32_t colour;
};

constexpr uint32_t kQuadIndices[6] = {0, 1, 2, 1, 3, 2};

class OsdTest : public StereoTest
{
  protected:
    std::vector<OsdVertexSeen> TextVertices(uint32_t count)
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = S().osd.textVB;
        lock.Flags = D3DDDILF_READONLY;
        std::vector<OsdVertexSeen> v(count);
        EXPECT_EQ(kD3d9DeviceFuncs.pfnLock(H(), &lock), S_OK);
        if (lock.pSurfData)
            std::memcpy(v.data(), lock.pSurfData, count * sizeof(OsdVertexSeen));
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = lock.hResource;
        EXPECT_EQ(kD3d9DeviceFuncs.pfnUnlock(H(), &unlock), S_OK);
        return v;
    }
    HRESULT Text(const char *string, HANDLE target)
    {
        const D3D9OsdText text = {10, 20, 8, 24, 0xFF102030, string, target, 0};
        return DrawOsdText(&S().osd, Device(), &text);
    }
};

TEST_F(OsdTest, TextIsOneQuadPerCharacterCutAt64AndAnEmptyStringDrawsNothing)
{
    g_forward = false;
    const HANDLE target = Target(512, 512);
    ASSERT_EQ(Text("Ab%", target), S_OK);
    ASSERT_EQ(g_indexedArgs.size(), 1u);
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 &draw = g_indexedArgs[0];
    EXPECT_EQ(draw.PrimitiveType, kTriangleList);
    EXPECT_EQ(draw.MinIndex, 0u);
    EXPECT_EQ(draw.NumVertices, 12u);
    EXPECT_EQ(draw.PrimitiveCount, 6u);
    const std::vector<OsdVertexSeen> v = TextVertices(12);
    const char *text = "Ab%";
    for (uint32_t i = 0; i < 3; i++) {
        float q[4];
        OsdGlyphQuad(text[i], q);
        const float x0 = 10.0f + 8.0f * float(i), x1 = x0 + 8;
        const float want[4][4] = {
            {x0, 20, q[0], q[1]}, {x0, 44, q[0], q[3]}, {x1, 20, q[2], q[1]}, {x1, 44, q[2], q[3]}};
        for (uint32_t k = 0; k < 4; k++) {
            const OsdVertexSeen &got = v[4 * i + k];
            EXPECT_EQ((std::array<float, 6>{got.x, got.y, got.z, got.w, got.u, got.v}),
                      (std::array<float, 6>{want[k][0], want[k][1], 0, 1, want[k][2], want[k][3]}))
                << "character " << i << " vertex " << k;
            EXPECT_EQ(got.colour, 0xFF102030u);
        }
        for (uint32_t k = 0; k < 6; k++)
            EXPECT_EQ(S().osd.indexScratch[6 * i + k], 4 * i + kQuadIndices[k]);
    }
    EXPECT_EQ(Device()->state.renderTargets[0], target);
    EXPECT_EQ(Device()->state.textures[0], S().osd.fontTexture);

    // An empty string sets the state and draws nothing.
    const D3DDDIARG_RENDERSTATE noBlend = {kRsAlphaBlendEnable, 0};
    ASSERT_EQ(F().pfnSetRenderState(H(), &noBlend), S_OK);
    g_indexedArgs.clear();
    ASSERT_EQ(Text("", target), S_OK);
    EXPECT_TRUE(g_indexedArgs.empty());
    EXPECT_EQ(Device()->state.renderStates[kRsAlphaBlendEnable], 1u);
    EXPECT_EQ(Device()->state.depthStencil, nullptr);

    // 70 characters draw the 64 the buffer holds.
    const std::string seventy(70, 'x');
    ASSERT_EQ(Text(seventy.c_str(), target), S_OK);
    ASSERT_EQ(g_indexedArgs.size(), 1u);
    EXPECT_EQ(g_indexedArgs[0].NumVertices, 256u);
    EXPECT_EQ(g_indexedArgs[0].PrimitiveCount, 128u);
}

// The font texture's lock answers a pitch wider than a row.
constexpr uint32_t kWidePitch = 1280;
std::vector<uint8_t> g_fontLock;
HANDLE g_fontTexture;
HRESULT WideLock(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    auto *lock = reinterpret_cast<D3DDDIARG_LOCK *>(a);
    if (!g_fontTexture || lock->hResource != g_fontTexture)
        return kHwMethods.slot[kHwLock](hw, a, b, c, d);
    lock->pSurfData = g_fontLock.data();
    lock->Pitch = kWidePitch;
    return S_OK;
}
HRESULT WideUnlock(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    const auto *unlock = reinterpret_cast<const D3DDDIARG_UNLOCK *>(a);
    return g_fontTexture && unlock->hResource == g_fontTexture ? S_OK
                                                               : kHwMethods.slot[kHwUnlock](hw, a, b, c, d);
}
HRESULT FontCreate(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    const HRESULT result = kHwMethods.slot[kHwCreateResource](hw, a, b, c, d);
    const auto *request = reinterpret_cast<const HwCreateResourceRequest *>(a);
    const auto *create = static_cast<const D3DDDIARG_CREATERESOURCE *>(request->create);
    if (SUCCEEDED(result) && create->Format == kArgb && create->pSurfList[0].Width == 256 &&
        create->Flags == 0x10004)
        g_fontTexture = create->hResource;
    return result;
}

TEST_F(OsdTest, TheFontIsCopiedRowByRowAtTheLocksPitchAndAShortFileFillsWhatItHolds)
{
    auto texel = [](uint32_t row, uint32_t byte) { return uint8_t(row * 7 + byte * 13 + 1); };
    auto font = [&](uint32_t bytes) {
        std::vector<uint8_t> file(bytes, 0xEE); // the header is not read
        for (uint32_t i = 128; i < bytes; i++)
            file[i] = texel((i - 128) / 1024, (i - 128) % 1024);
        Put("QxChar.dat", file);
    };
    methods_.slot[kHwLock] = WideLock;
    methods_.slot[kHwUnlock] = WideUnlock;
    methods_.slot[kHwCreateResource] = FontCreate;
    struct Case {
        const char *name;
        uint32_t fileBytes;
    };
    for (const Case &c : {Case{"a whole file", 128 + 256 * 1024}, Case{"a row and a half", 128 + 1024 + 512},
                          Case{"a header only", 100}}) {
        font(c.fileBytes);
        g_fontLock.assign(256 * kWidePitch, 0);
        g_fontTexture = nullptr;
        OsdRelease(&S().osd, Device());
        ASSERT_EQ(OsdCreateObjects(Device(), &S().osd), S_OK) << c.name;
        ASSERT_EQ(S().osd.fontTexture, g_fontTexture) << c.name;
        const uint32_t held = c.fileBytes > 128 ? c.fileBytes - 128 : 0;
        for (uint32_t row : {0u, 1u, 2u, 255u})
            for (uint32_t byte : {0u, 511u, 512u, 1023u}) {
                const bool filled = row * 1024 + byte < held;
                EXPECT_EQ(g_fontLock[row * kWidePitch + byte], filled ? texel(row, byte) : 0)
                    << c.name << ": row " << row << " byte " << byte;
            }
        for (uint32_t byte = 1024; byte < kWidePitch; byte++)
            ASSERT_EQ(g_fontLock[byte], 0) << c.name << ": the pitch's padding is left alone";
    }
    g_fontTexture = nullptr;
}

TEST_F(OsdTest, EndRestoresEveryStateBeginChanged)
{
    g_forward = false;
    const HANDLE target = Target(512, 384), other = Target(64, 64);
    SetUpPipeline();
    Bind(0, target);
    Bind(1, other);
    // Blending stays off: the panel's draws turn it on.
    const std::pair<uint32_t, uint32_t> states[] = {{8, 2},  {22, 2}, {206, 1}, {19, 2},     {20, 4},
                                                    {7, 1},  {14, 1}, {168, 7}, {193, 0x80}, {24, 0x40},
                                                    {52, 1}, {28, 1}, {136, 0}, {174, 0}};
    for (const auto &[state, value] : states) {
        const D3DDDIARG_RENDERSTATE arg = {state, value};
        ASSERT_EQ(F().pfnSetRenderState(H(), &arg), S_OK);
    }
    for (uint32_t stage = 0; stage < 2; stage++)
        for (const auto &[state, value] : {std::pair{16u, 3u}, {17u, 2u}, {18u, 2u}, {20u, 3u}}) {
            const D3DDDIARG_TEXTURESTAGESTATE arg = {stage, state, value};
            ASSERT_EQ(F().pfnSetTextureStageState(H(), &arg), S_OK);
        }
    ASSERT_EQ(F().pfnSetTexture(H(), 1, other), S_OK);
    const RECT scissor = {1, 2, 30, 40};
    ASSERT_EQ(F().pfnSetScissorRect(H(), &scissor), S_OK);
    const D3DDDIARG_VIEWPORTINFO viewport = {4, 6, 50, 40};
    ASSERT_EQ(F().pfnSetViewport(H(), &viewport), S_OK);
    const D3DDDIARG_ZRANGE z = {0.25f, 0.75f};
    ASSERT_EQ(F().pfnSetZRange(H(), &z), S_OK);

    const DeviceStateBlock before = Device()->state;
    const D3D9CurrentShaders shaders = Device()->currentShaders;
    ASSERT_EQ(OsdBegin(Device(), &S().osd), S_OK);
    EXPECT_EQ(Device()->state.renderStates[8], 3u);
    EXPECT_EQ(Device()->state.renderStates[7], 0u);
    EXPECT_EQ(Device()->state.samplers[1].magFilter, 1u);
    DrawStereoPanel(Device(), other, 0);
    EXPECT_GT(g_indexedDraws, 0u);
    EXPECT_NE(Device()->state.renderTargets[0], target);
    ASSERT_EQ(OsdEnd(Device(), &S().osd), S_OK);

    const DeviceStateBlock &after = Device()->state;
    for (uint32_t i = 0; i < kRenderStateCount; i++)
        EXPECT_EQ(after.renderStates[i], before.renderStates[i]) << "render state " << i;
    for (uint32_t stage = 0; stage < 2; stage++)
        EXPECT_EQ(std::memcmp(&after.samplers[stage], &before.samplers[stage], sizeof before.samplers[stage]),
                  0)
            << "stage " << stage;
    EXPECT_EQ(std::memcmp(after.scissor, before.scissor, sizeof before.scissor), 0);
    EXPECT_EQ(std::memcmp(after.viewport, before.viewport, sizeof before.viewport), 0);
    EXPECT_EQ(after.zRange[0], before.zRange[0]);
    EXPECT_EQ(after.zRange[1], before.zRange[1]);
    EXPECT_EQ(after.declaration, before.declaration);
    EXPECT_EQ(after.vertexShader, before.vertexShader);
    EXPECT_EQ(after.pixelShader, before.pixelShader);
    EXPECT_EQ(Device()->currentShaders.pixel, shaders.pixel);
    EXPECT_EQ(after.textures[0], before.textures[0]);
    EXPECT_EQ(after.textures[1], other);
    EXPECT_EQ(after.streams[0].buffer, before.streams[0].buffer);
    EXPECT_EQ(after.streams[0].stride, before.streams[0].stride);
    EXPECT_EQ(after.renderTargets[0], target);
    EXPECT_EQ(after.renderTargets[1], other);
    EXPECT_EQ(after.depthStencil, before.depthStencil);
    ASSERT_EQ(F().pfnSetTexture(H(), 1, nullptr), S_OK);
    Bind(1, nullptr);
}

// ---- The vendor masquerade -----------------------------------------------------------------

constexpr uint32_t kPageReadOnly = 0x02;

class MasqueradeTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        D3DADAPTER_IDENTIFIER9 id = {};
        std::strcpy(id.Driver, "qxd3d9.dll");
        std::strcpy(id.Description, "Qx Display Adapter");
        id.VendorId = 0x1BAD;
        id.DeviceId = 0x0C0D;
        id.Revision = 3;
        simd3d9::SetAdapterIdentifier(id);
        simd3d9::InstallRuntimeModule();
    }
    void TearDown() override
    {
        DriverTest::TearDown();
        simd3d9::RemoveRuntimeModule();
    }
    // Opens an adapter for the application whose profile asks for the identity.
    void OpenWithIdentity(uint32_t identity)
    {
        runtime_->Close();
        appData_[1] = identity;
        PutAppDatabase();
        ASSERT_EQ(runtime_->Open(), S_OK);
    }
    void *Entry5() { return simd3d9::RuntimeMethodTable() ? simd3d9::RuntimeMethodTable()[5] : nullptr; }
    HRESULT Identify(D3DADAPTER_IDENTIFIER9 *id)
    {
        void *const *table = simd3d9::RuntimeMethodTable();
        auto call =
            reinterpret_cast<PFN_IDirect3D9_GetAdapterIdentifier>(table[kD3d9GetAdapterIdentifierEntry]);
        IDirect3D9 object = {table};
        return call(&object, 0, 0, id);
    }
};

TEST_F(MasqueradeTest, IdentityZeroInstallsNothing)
{
    OpenWithIdentity(0);
    EXPECT_EQ(simd3d9::CreateCalls(), 0u);
    if (simd3d9::RuntimeMethodTable()) {
        EXPECT_EQ(Entry5(), simd3d9::RuntimeGetAdapterIdentifier());
    }
}

TEST_F(MasqueradeTest, TheSlotReplacementOverwritesTheIdentityAndALaterAdapterOnlyChangesIt)
{
    OpenWithIdentity(3);
    ASSERT_NE(simd3d9::RuntimeMethodTable(), nullptr);
    EXPECT_EQ(simd3d9::CreateCalls(), 1u);
    EXPECT_EQ(simd3d9::ReleaseCalls(), 1u);
    EXPECT_NE(Entry5(), simd3d9::RuntimeGetAdapterIdentifier());
    EXPECT_EQ(simwin32::PageProtection(simd3d9::RuntimeMethodTable()), kPageReadOnly)
        << "the protection is put back";
    D3DADAPTER_IDENTIFIER9 id = {};
    ASSERT_EQ(Identify(&id), S_OK);
    EXPECT_STREQ(id.Driver, "qxaltum2.dll");
    EXPECT_EQ(id.VendorId, 0xF2B0u);
    EXPECT_EQ(id.DeviceId, 0x0201u);
    EXPECT_STREQ(id.Description, "Qx Display Adapter");
    EXPECT_EQ(id.Revision, 3u);

    // The runtime's failure leaves the identifier as it was.
    simd3d9::FailAdapterIdentifier(E_FAIL);
    D3DADAPTER_IDENTIFIER9 untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    D3DADAPTER_IDENTIFIER9 copy = untouched;
    EXPECT_EQ(Identify(&copy), E_FAIL);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    simd3d9::FailAdapterIdentifier(0);

    // Later adapters change the identity only.
    void *const replaced = Entry5();
    struct Later {
        uint32_t identity;
        const char *driver;
        uint32_t vendor, device;
    };
    for (const Later &l : {Later{1, "qxaltum1.dll", 0xF1A0, 0x0101}, Later{2, "qxaltum1.dll", 0xF1A0, 0x0102},
                           Later{0, "qxd3d9.dll", 0x1BAD, 0x0C0D}}) {
        OpenWithIdentity(l.identity);
        EXPECT_EQ(simd3d9::CreateCalls(), 1u) << l.identity;
        EXPECT_EQ(Entry5(), replaced) << l.identity;
        ASSERT_EQ(Identify(&id), S_OK);
        EXPECT_STREQ(id.Driver, l.driver) << l.identity;
        EXPECT_EQ(id.VendorId, l.vendor) << l.identity;
        EXPECT_EQ(id.DeviceId, l.device) << l.identity;
    }
    // The driver's unloading gives the runtime its own entry back.
    RemoveVendorMasquerade();
    EXPECT_EQ(Entry5(), simd3d9::RuntimeGetAdapterIdentifier());
    EXPECT_EQ(simwin32::PageProtection(simd3d9::RuntimeMethodTable()), kPageReadOnly);
}

TEST_F(MasqueradeTest, NoRuntimeModuleOrObjectAnswersZero)
{
    OpenWithIdentity(0);
    D3D9Adapter *adapter = Adapter();
    ASSERT_NE(adapter, nullptr);
    // The profile record's flag word 1 read as identity 3.
    uint8_t *flags = profRecordData(adapter->profile) + 4;
    uint32_t saved, identity = 3;
    std::memcpy(&saved, flags, 4);
    std::memcpy(flags, &identity, 4);
    ASSERT_EQ(d3d9ProfileFlags(adapter->profile) & 3, 3u);
    simd3d9::RemoveRuntimeModule();
    EXPECT_EQ(InstallVendorMasquerade(adapter), 0u) << "no d3d9.dll";
    simd3d9::InstallRuntimeModule();
    simd3d9::FailCreate(true);
    EXPECT_EQ(InstallVendorMasquerade(adapter), 0u) << "no object";
    simd3d9::FailCreate(false);
    EXPECT_EQ(InstallVendorMasquerade(adapter), 1u);
    EXPECT_EQ(InstallVendorMasquerade(adapter), 1u) << "the same identity again";
    EXPECT_EQ(simd3d9::CreateCalls(), 1u);
    std::memcpy(flags, &saved, 4);
}

} // namespace stereo_test
