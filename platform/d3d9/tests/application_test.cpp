// Direct3D 9 programs run on the simulated machine: a started board with
// its kernel driver, a 640 x 480 display, the user-mode driver found by
// the loader as the runtime finds it, and a window on the desktop. Each
// program's frame is read back from the display controller and compared
// with a reference drawn here under Direct3D 9's rules: pixel (x, y) is
// covered where its point (x, y) lies inside a triangle, the top and left
// edges included and the right and bottom ones not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "application_programs.h"
#include "program_board.h"
#include "profdb.h"
#include "sim/d3d9_application.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "sim/dxgk_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace
{

constexpr int kWindowX = 40, kWindowY = 30;
constexpr UINT kScreenWidth = 640, kScreenHeight = 480;
constexpr uint32_t kInvalidCall = 0x8876086C; // D3DERR_INVALIDCALL

class ApplicationTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            simprogram::BootProgramBoard(&index_, kScreenWidth, kScreenHeight, [this] { SeedKey(); }));
        // The user-mode driver in the system directory, as it is installed.
        simwin32::MapModule("c:\\windows\\system32\\qxd3d9.dll", QXD3D9_PATH);
        // The application runtime, as the platform installs it.
        simwin32::MapModule("c:\\windows\\system32\\d3d9.dll", QXD3D9APP_PATH);
        window_ = CreateAppWindow(kWindowX, kWindowY, 64, 64);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        DestroyAppWindow(window_);
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        EXPECT_EQ(simd3dkmt::ShutDownBoard(), "");
    }

    // The profile key in the driver's key and the profile database the
    // driver's installation puts in the system directory (no application
    // of its own).
    void SeedKey()
    {
        profdb::Key key{};
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key, &error)) << error;
        profdb::Database db;
        const std::vector<uint8_t> file = profdb::BuildDatabaseFile(db, key);
        std::ofstream(sim::sandbox::HostPath("c:\\windows\\system32\\QxApp.cfg"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        std::ifstream in(QX_PROJECT_KEY_FILE);
        std::string line, text;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                text = line;
        sim::reg::SeedString(simdxgk::DriverKeyPath(index_), "QxGSZ_AppProfileKey", text);
    }
    // The display's frame once the presents ran and the next blanks passed.
    simhw::Frame Shown()
    {
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        simdxgk::RunFor(40 * 10000);
        return simhw::DisplayController::Of(*simdxgk::Hardware(index_))->Capture(0);
    }

    int index_ = -1;
    HWND window_ = nullptr;
};

// A quad's colour written over 'under': source alpha and inverse source
// alpha per channel for a blended one (to the nearest step), nothing for
// an alpha-tested one at or below the reference 0x40.
uint32_t Written(const AppQuad &q, uint32_t under)
{
    const uint32_t alpha = q.colour >> 24;
    switch (q.write) {
    case AppWrite::Opaque:
        return q.colour;
    case AppWrite::AlphaTested:
        return alpha > 0x40 ? q.colour : under;
    case AppWrite::Blended:
        break;
    }
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double src = (q.colour >> shift) & 0xFF, dst = (under >> shift) & 0xFF;
        const auto channel = uint32_t(src * alpha / 255.0 + dst * (255 - alpha) / 255.0 + 0.5);
        out |= channel << shift;
    }
    return out;
}

// The screen a frame should leave: black, the window's client area holding
// the back buffer's clear colour and the quads drawn over it in order.
std::vector<uint32_t> Reference(const AppFrame &frame)
{
    std::vector<uint32_t> screen(kScreenWidth * kScreenHeight, 0);
    for (UINT y = 0; y < frame.height; y++)
        for (UINT x = 0; x < frame.width; x++) {
            uint32_t colour = frame.background;
            const bool kept = !frame.scissored || (int(x) >= frame.scissor[0] && int(x) < frame.scissor[2] &&
                                                   int(y) >= frame.scissor[1] && int(y) < frame.scissor[3]);
            for (const AppQuad &q : frame.quads)
                if (kept && int(x) >= q.x0 && int(x) < q.x1 && int(y) >= q.y0 && int(y) < q.y1)
                    colour = Written(q, colour);
            screen[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
        }
    return screen;
}

// The pixels of the frame off the reference by more than 'steps' in a
// channel, and the first of them.
std::string Differences(const simhw::Frame &shown, const std::vector<uint32_t> &reference, uint32_t steps = 0,
                        UINT screenWidth = kScreenWidth, UINT screenHeight = kScreenHeight)
{
    auto near = [steps](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (uint32_t(d < 0 ? -d : d) > steps)
                return false;
        }
        return true;
    };
    if (shown.width != screenWidth || shown.height != screenHeight)
        return "a frame of " + std::to_string(shown.width) + " x " + std::to_string(shown.height);
    uint32_t off = 0;
    std::string first;
    for (UINT y = 0; y < screenHeight; y++)
        for (UINT x = 0; x < screenWidth; x++)
            if (!near(shown.At(x, y), reference[y * screenWidth + x]) && off++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, " (first at %u, %u: 0x%06x, not 0x%06x)", x, y,
                              shown.At(x, y) & 0xFFFFFF, reference[y * screenWidth + x]);
                first = text;
            }
    return off ? std::to_string(off) + " pixels off" + first : "";
}

// Three quads, moved by 'shift' pixels (so that no frame can pass for
// another's, nor a buffer's old contents for its new ones).
AppFrame TwoQuads(AppPath path, int shift = 0)
{
    AppFrame f;
    f.background = 0xFF000040;
    // The second overlaps the first and is drawn over it; the third lies
    // half outside the target.
    f.quads = {{8 + shift, 8, 40 + shift, 24, 0xFFFF0000},
               {20, 16 + shift, 56, 52 + shift, 0xFF00FF00},
               {48 - shift, 44, 80, 80, 0xFF0000FF}};
    f.path = path;
    return f;
}

// A textured quad, 8 x 8 pixels a texel: each pixel shows the texel its
// sample point falls in. One texel rewritten through a lock of its own
// rectangle shows in the next frame: a MANAGED texture is uploaded again,
// a DEFAULT dynamic one written in place, a static DEFAULT one written
// again by UpdateTexture from the SYSTEMMEM texture locked instead.
TEST_F(ApplicationTest, ATexturedQuadShowsItsTexels)
{
    AppFrame frame;
    frame.background = 0xFF102030;
    AppTexturedQuad quad{8, 12, 40, 44, 4, 4, {}};
    for (UINT y = 0; y < 4; y++)
        for (UINT x = 0; x < 4; x++)
            quad.texels.push_back(0xFF000000u | (x * 60 + 20) << 16 | (y * 60 + 20) << 8 | (x + y) * 30);
    const uint32_t changed = 0xFFFFFF00;
    for (const int pool : {0, 1, 2}) {
        const bool dynamicDefault = pool == 1;
        SCOPED_TRACE(pool == 2        ? "DEFAULT by UpdateTexture"
                     : dynamicDefault ? "DEFAULT, DYNAMIC"
                                      : "MANAGED");
        quad.dynamicDefault = dynamicDefault;
        quad.updated = pool == 2;
        ASSERT_EQ(RunTexturedProgram(window_, frame, quad, &changed, 1, 2), S_OK);
        std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
        for (UINT y = 0; y < frame.height; y++)
            for (UINT x = 0; x < frame.width; x++) {
                uint32_t colour = frame.background;
                if (int(x) >= quad.x0 && int(x) < quad.x1 && int(y) >= quad.y0 && int(y) < quad.y1) {
                    const UINT tx = (x - UINT(quad.x0)) / 8, ty = (y - UINT(quad.y0)) / 8;
                    colour = tx == 1 && ty == 2 ? changed : quad.texels[ty * 4 + tx];
                }
                reference[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
            }
        EXPECT_EQ(Differences(Shown(), reference), "");
    }
}

// The face and texel of a 4 x 4 cube a direction picks under Direct3D 9's
// rule: the face of the largest component's axis and sign, its (s, t)
// the face's two other components as that face orients them, over the
// largest's size, mapped from [-1, 1] to the face's texels.
void CubeTexelOf(const double (&r)[3], UINT *face, UINT *x, UINT *y)
{
    const double ax = std::fabs(r[0]), ay = std::fabs(r[1]), az = std::fabs(r[2]);
    double sc, tc, ma;
    if (ax >= ay && ax >= az) {
        *face = r[0] >= 0 ? 0 : 1, ma = ax, tc = -r[1];
        sc = r[0] >= 0 ? -r[2] : r[2];
    } else if (ay >= az) {
        *face = r[1] >= 0 ? 2 : 3, ma = ay, sc = r[0];
        tc = r[1] >= 0 ? r[2] : -r[2];
    } else {
        *face = r[2] >= 0 ? 4 : 5, ma = az, tc = -r[1];
        sc = r[2] >= 0 ? r[0] : -r[0];
    }
    const auto texel = [](double c) {
        return UINT(std::min(std::max(std::floor((c + 1) / 2 * 4), 0.0), 3.0));
    };
    *x = texel(sc / ma);
    *y = texel(tc / ma);
}

// Cube and volume textures sampled by a program's pixel shader: each
// pixel of a cube's quads shows the texel of the face its direction picks,
// each pixel of a volume's quads the texel of the slice its w falls in;
// level 1's decoy shows nowhere, through the program's pixel shader or
// the runtime's texture stage. The texel rewritten between the frames
// through a face's surface or a volume level's box shows in the second.
TEST_F(ApplicationTest, CubeAndVolumeTexturesShowTheTexelsTheirCoordinatesPick)
{
    AppFrame frame;
    frame.background = 0xFF102030;
    for (const bool cube : {true, false})
        for (const int variant : {0, 1, 2}) {
            // MANAGED, DEFAULT and DYNAMIC, and MANAGED through a texture
            // stage rather than the program's pixel shader.
            const bool dynamicDefault = variant == 1;
            SCOPED_TRACE(std::string(cube ? "cube" : "volume") +
                         (dynamicDefault ? ", DEFAULT, DYNAMIC" : ", MANAGED") +
                         (variant == 2 ? ", texture stage" : ""));
            AppShapedTexture shaped;
            shaped.cube = cube;
            shaped.dynamicDefault = dynamicDefault;
            shaped.textureStage = variant == 2;
            shaped.changedN = cube ? 3 : 2, shaped.changedX = 2, shaped.changedY = 1;
            ASSERT_EQ(RunShapedTextureProgram(window_, frame, shaped), S_OK);
            std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
            for (UINT y = 0; y < frame.height; y++)
                for (UINT x = 0; x < frame.width; x++) {
                    uint32_t colour = frame.background;
                    for (UINT n = 0; n < (cube ? 6u : 4u); n++) {
                        const UINT x0 = cube ? 4 + 20 * (n % 3) : 4 + 30 * (n % 2);
                        const UINT y0 = 8 + 24 * (cube ? n / 3 : n / 2);
                        if (x < x0 || x >= x0 + 16 || y < y0 || y >= y0 + 16)
                            continue;
                        // The coordinates at the pixel's centre, interpolated
                        // from the corners half a pixel outside.
                        const double a = (double(x - x0) + 0.5) / 16, b = (double(y - y0) + 0.5) / 16;
                        UINT face = n, tx, ty;
                        if (cube) {
                            double r[3];
                            r[n / 2] = n % 2 ? -1 : 1;
                            r[(n / 2 + 1) % 3] = -1 + 2 * a;
                            r[(n / 2 + 2) % 3] = -1 + 2 * b;
                            CubeTexelOf(r, &face, &tx, &ty);
                        } else {
                            tx = UINT(a * 4), ty = UINT(b * 4);
                        }
                        colour = face == shaped.changedN && tx == shaped.changedX && ty == shaped.changedY
                                     ? shaped.changed
                                     : ShapedTexel(face, tx, ty);
                    }
                    reference[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
                }
            EXPECT_EQ(Differences(Shown(), reference), "");
        }
}

// Direct3D 9's texture operations and arguments, by number.
enum : uint32_t {
    kOpDisable = 1,
    kOpSelect1,
    kOpSelect2,
    kOpModulate,
    kOpModulate2x,
    kOpModulate4x,
    kOpAdd,
    kOpAddSigned,
    kOpAddSigned2x,
    kOpSubtract,
    kOpAddSmooth,
    kOpBlendDiffuseAlpha,
    kOpBlendTextureAlpha,
    kOpBlendFactorAlpha,
    kOpBlendTextureAlphaPm,
    kOpBlendCurrentAlpha,
    kOpPremodulate,
    kOpModulateAlphaAddColour,
    kOpModulateColourAddAlpha,
    kOpModulateInvAlphaAddColour,
    kOpModulateInvColourAddAlpha,
    kOpBumpEnvMap,
    kOpBumpEnvMapLuminance,
    kOpDot3,
    kOpMultiplyAdd,
    kOpLerp
};
enum : uint32_t {
    kArgDiffuse = 0,
    kArgCurrent = 1,
    kArgTexture = 2,
    kArgFactor = 3,
    kArgSpecular = 4,
    kArgTemp = 5,
    kArgComplement = 0x10,
    kArgAlphaReplicate = 0x20
};

// The colour (ARGB) a quad's pixel takes under Direct3D 9's texture
// stages: each stage's colour and alpha operations over its arguments,
// clamped to [0, 1], into the current colour, which starts as the diffuse
// one; a stage that reads a texture it has none of (only stage 0 of a
// textured quad has one) ends the chain, as a disabled one does.
uint32_t StageColour(const AppStageQuad &q, uint32_t factor, uint32_t texel)
{
    using Colour = std::array<double, 4>; // r, g, b, a
    auto unpack = [](uint32_t c) {
        return Colour{double(c >> 16 & 0xFF) / 255, double(c >> 8 & 0xFF) / 255, double(c & 0xFF) / 255,
                      double(c >> 24) / 255};
    };
    const Colour diffuse = unpack(q.diffuse), tex = unpack(texel), tfactor = unpack(factor);
    Colour current = diffuse;
    for (size_t s = 0; s < q.stages.size(); s++) {
        const AppStage &st = q.stages[s];
        if (st.colourOp == kOpDisable)
            break;
        auto reads = [](uint32_t a) { return (a & 0xF) == kArgTexture; };
        auto texelOp = [](uint32_t o) { return o == kOpBlendTextureAlpha || o == kOpBlendTextureAlphaPm; };
        const bool alpha = st.alphaOp != kOpDisable;
        if ((!q.textured || s > 0) &&
            (reads(st.colourArg1) || reads(st.colourArg2) || reads(st.colourArg0) || texelOp(st.colourOp) ||
             (alpha &&
              (reads(st.alphaArg1) || reads(st.alphaArg2) || reads(st.alphaArg0) || texelOp(st.alphaOp)))))
            break;
        auto arg = [&](uint32_t a) {
            Colour c = {};
            switch (a & 0xF) {
            case kArgDiffuse:
                c = diffuse;
                break;
            case kArgCurrent:
                c = current;
                break;
            case kArgTexture:
                c = tex;
                break;
            case kArgFactor:
                c = tfactor;
                break;
            default:
                break; // no specular colour, the temporary 0
            }
            if (a & kArgAlphaReplicate)
                c = {c[3], c[3], c[3], c[3]};
            if (a & kArgComplement)
                for (double &v : c)
                    v = 1 - v;
            return c;
        };
        // Channel i of an operation.
        auto op = [&](uint32_t o, const Colour &a1, const Colour &a2, const Colour &a0, int i) {
            switch (o) {
            case kOpSelect1:
                return a1[i];
            case kOpSelect2:
                return a2[i];
            case kOpModulate:
                return a1[i] * a2[i];
            case kOpModulate2x:
                return 2 * a1[i] * a2[i];
            case kOpModulate4x:
                return 4 * a1[i] * a2[i];
            case kOpAdd:
                return a1[i] + a2[i];
            case kOpAddSigned:
                return a1[i] + a2[i] - 0.5;
            case kOpAddSigned2x:
                return 2 * (a1[i] + a2[i] - 0.5);
            case kOpSubtract:
                return a1[i] - a2[i];
            case kOpAddSmooth:
                return a1[i] + a2[i] - a1[i] * a2[i];
            case kOpBlendDiffuseAlpha:
                return a1[i] * diffuse[3] + a2[i] * (1 - diffuse[3]);
            case kOpBlendTextureAlpha:
                return a1[i] * tex[3] + a2[i] * (1 - tex[3]);
            case kOpBlendFactorAlpha:
                return a1[i] * tfactor[3] + a2[i] * (1 - tfactor[3]);
            case kOpBlendCurrentAlpha:
                return a1[i] * current[3] + a2[i] * (1 - current[3]);
            case kOpBlendTextureAlphaPm:
                return a1[i] + a2[i] * (1 - tex[3]);
            case kOpModulateAlphaAddColour:
                return a1[i] + a1[3] * a2[i];
            case kOpModulateColourAddAlpha:
                return a1[i] * a2[i] + a1[3];
            case kOpModulateInvAlphaAddColour:
                return (1 - a1[3]) * a2[i] + a1[i];
            case kOpModulateInvColourAddAlpha:
                return (1 - a1[i]) * a2[i] + a1[3];
            case kOpDot3: {
                double sum = 0;
                for (int c = 0; c < 3; c++)
                    sum += 4 * (a1[c] - 0.5) * (a2[c] - 0.5);
                return sum;
            }
            case kOpMultiplyAdd:
                return a0[i] + a1[i] * a2[i];
            case kOpLerp:
                return a0[i] * a1[i] + (1 - a0[i]) * a2[i];
            default:
                return 0.0;
            }
        };
        const Colour c1 = arg(st.colourArg1), c2 = arg(st.colourArg2), c0 = arg(st.colourArg0);
        const Colour l1 = arg(st.alphaArg1), l2 = arg(st.alphaArg2), l0 = arg(st.alphaArg0);
        Colour next;
        for (int i = 0; i < 3; i++)
            next[i] = op(st.colourOp, c1, c2, c0, i);
        // A dot product goes to every channel; a disabled alpha keeps the
        // current one.
        next[3] = st.colourOp == kOpDot3     ? next[0]
                  : st.alphaOp == kOpDisable ? current[3]
                                             : op(st.alphaOp, l1, l2, l0, 3);
        for (double &v : next)
            v = std::min(std::max(v, 0.0), 1.0);
        current = next;
    }
    auto byte = [](double v) { return uint32_t(std::lround(v * 255)); };
    return byte(current[3]) << 24 | byte(current[0]) << 16 | byte(current[1]) << 8 | byte(current[2]);
}

// The fixed-function pixel stage: textured and untextured quads under one
// texture-stage setup each, their colour and alpha operations and argument
// modifiers (the alpha shown through a second stage that replicates it),
// against the stages' equations computed here, to a step a channel.
TEST_F(ApplicationTest, TextureStagesCombineTheirArgumentsByTheirOperations)
{
    AppFrame frame;
    frame.background = 0xFF000000;
    const uint32_t factor = 0x60A04020;
    const AppStage showAlpha = {
        kOpSelect1, kArgCurrent | kArgAlphaReplicate, kArgCurrent, kOpSelect1, kArgCurrent, kArgCurrent};
    auto one = [](uint32_t colourOp, uint32_t c1, uint32_t c2, uint32_t alphaOp, uint32_t a1, uint32_t a2,
                  uint32_t c0 = kArgCurrent,
                  uint32_t a0 = kArgCurrent) { return AppStage{colourOp, c1, c2, alphaOp, a1, a2, c0, a0}; };
    const uint32_t diffuse = 0xA0406080;
    const std::vector<AppStageQuad> quads = {
        {{one(kOpModulate, kArgTexture, kArgCurrent, kOpSelect1, kArgTexture, kArgCurrent)}, diffuse},
        {{one(kOpAdd, kArgTexture, kArgDiffuse, kOpModulate, kArgTexture, kArgDiffuse), showAlpha}, diffuse},
        {{one(kOpSelect1, kArgFactor, kArgCurrent, kOpSelect1, kArgFactor, kArgCurrent)}, diffuse, false},
        {{one(kOpModulate, kArgTexture, kArgDiffuse, kOpSelect1, kArgTexture, kArgCurrent)}, diffuse, false},
        {{one(kOpBlendTextureAlpha, kArgTexture, kArgDiffuse, kOpSelect2, kArgTexture, kArgDiffuse)},
         diffuse},
        {{one(kOpSelect1, kArgTexture, kArgCurrent, kOpSelect1, kArgTexture, kArgCurrent),
          one(kOpModulate2x, kArgCurrent, kArgDiffuse | kArgComplement, kOpSelect1, kArgCurrent,
              kArgCurrent)},
         diffuse},
        {{one(kOpDot3, kArgTexture, kArgFactor, kOpSelect1, kArgTexture, kArgCurrent)}, diffuse},
        {{one(kOpAddSigned, kArgTexture, kArgDiffuse, kOpSubtract, kArgTexture, kArgDiffuse), showAlpha},
         diffuse},
        {{one(kOpLerp, kArgTexture, kArgDiffuse, kOpAddSmooth, kArgTexture, kArgDiffuse, kArgFactor)},
         diffuse},
        {{one(kOpMultiplyAdd, kArgTexture, kArgDiffuse, kOpBlendFactorAlpha, kArgTexture, kArgDiffuse,
              kArgFactor)},
         diffuse},
        {{one(kOpBlendCurrentAlpha, kArgTexture, kArgFactor, kOpSelect1, kArgTexture, kArgCurrent),
          one(kOpModulateAlphaAddColour, kArgCurrent, kArgDiffuse, kOpSelect1, kArgCurrent, kArgCurrent)},
         diffuse},
        {{one(kOpModulate4x, kArgTexture, kArgDiffuse | kArgAlphaReplicate, kOpSelect1, kArgTexture,
              kArgCurrent),
          one(kOpModulateInvColourAddAlpha, kArgCurrent, kArgFactor, kOpSelect1, kArgCurrent, kArgCurrent)},
         0x30405060},
        {{one(kOpBlendTextureAlphaPm, kArgDiffuse, kArgFactor, kOpSelect1, kArgTexture, kArgCurrent),
          one(kOpAddSigned2x, kArgCurrent, kArgDiffuse, kOpSelect1, kArgCurrent, kArgCurrent),
          one(kOpModulate, kArgTexture, kArgCurrent, kOpSelect1, kArgTexture, kArgCurrent)},
         diffuse},
        {{one(kOpBlendDiffuseAlpha, kArgTexture, kArgFactor | kArgComplement, kOpModulate, kArgTexture,
              kArgFactor | kArgComplement),
          showAlpha},
         diffuse},
        {{one(kOpModulateColourAddAlpha, kArgTexture, kArgDiffuse, kOpSelect1, kArgTexture, kArgCurrent),
          one(kOpModulateInvAlphaAddColour, kArgCurrent, kArgFactor, kOpSelect1, kArgCurrent, kArgCurrent)},
         diffuse},
        {{one(kOpAdd, kArgTexture, kArgDiffuse, kOpSelect1, kArgTexture, kArgCurrent)}, diffuse, false},
    };
    ASSERT_EQ(RunTextureStageProgram(window_, frame, quads, factor), S_OK);
    std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
    for (UINT y = 0; y < frame.height; y++)
        for (UINT x = 0; x < frame.width; x++) {
            const UINT i = (y / 16) * 4 + x / 16;
            const uint32_t texel = StageTexel((x % 16) / 8, (y % 16) / 8);
            const uint32_t colour =
                i < quads.size() ? StageColour(quads[i], factor, texel) : frame.background;
            reference[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
        }
    EXPECT_EQ(Differences(Shown(), reference, 1), "");
}

// Instancing and a user clip plane: one indexed draw shows each instance
// of the quad where its offset moves it, in its colour (the frequencies
// restored by a vertex-state block); the quad drawn under the clip plane a
// recorded block set (x in clip space at most -3/64: pixel centres
// x <= 30) crosses the plane and keeps only the pixels on its positive
// side.
TEST_F(ApplicationTest, InstancesAndAClipPlaneDrawWhereTheirStatesSay)
{
    AppFrame frame;
    frame.background = 0xFF102030;
    const std::vector<AppInstance> instances = {{2, 3, 0xFFFF4000}, {20, 6, 0xFF00C040}, {40, 1, 0xFF4060FF}};
    const float plane[4] = {-1, 0, 0, -3.0f / 64};
    const AppQuad clipped = {8, 30, 50, 50, 0xFFE0E020};
    ASSERT_EQ(RunInstanceProgram(window_, frame, instances, plane, clipped), S_OK);
    std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
    for (UINT y = 0; y < frame.height; y++)
        for (UINT x = 0; x < frame.width; x++) {
            uint32_t colour = frame.background;
            for (const AppInstance &i : instances)
                if (x >= i.dx && x < i.dx + 12 && y >= i.dy && y < i.dy + 12)
                    colour = i.colour;
            const double clipX = 2.0 * x / frame.width - 1;
            if (int(x) >= clipped.x0 && int(x) < clipped.x1 && int(y) >= clipped.y0 && int(y) < clipped.y1 &&
                -clipX + plane[3] >= 0)
                colour = clipped.colour;
            reference[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
        }
    EXPECT_EQ(Differences(Shown(), reference), "");
}

// Vertex blending in the fixed-function stage: each vertex is the sum of
// its position through world matrices 0 to n by its weights (the last
// matrix taking the rest of 1), n the blend state's count; with blending
// off the weights are ignored. The moves and weights are binary
// fractions, so the quad's edges fall on whole pixels.
TEST_F(ApplicationTest, VertexBlendingWeighsTheWorldMatrices)
{
    const float moves[3][2] = {{0.5f, -0.25f}, {0, -0.5f}, {0.25f, 0.25f}};
    struct Case {
        const char *name;
        AppBlend blend;
    };
    const Case cases[] = {
        {"one weight", {1, {0.25f, 0.5f, 0.5f}, {}, -0.5f, 0.5f, 0, -0.5f, 0xFFFF8020}},
        {"two weights", {2, {0.5f, 0.25f, 0.5f}, {}, -0.5f, 0.5f, 0, -0.5f, 0xFF20FF80}},
        {"three weights", {3, {0.25f, 0.25f, 0.25f}, {}, -0.5f, 0.5f, 0, -0.5f, 0xFF8020FF}},
        {"off", {0, {0.25f, 0.5f, 0.5f}, {}, -0.5f, 0.5f, 0, -0.5f, 0xFFFFFFFF}},
    };
    AppFrame frame;
    frame.background = 0xFF101010;
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(c.blend.moves, moves, sizeof moves);
        ASSERT_EQ(RunVertexBlendProgram(window_, frame, c.blend), S_OK);
        // The offset: world i's move by its weight, the last one's the
        // rest of 1 (world 0 does not move).
        double dx = 0, dy = 0, rest = 1;
        for (uint32_t i = 1; i <= c.blend.vertexBlend; i++) {
            const double weight = i < c.blend.vertexBlend ? c.blend.weights[i] : 0;
            rest -= c.blend.weights[i - 1];
            const double share = i == c.blend.vertexBlend ? rest : weight;
            dx += share * moves[i - 1][0];
            dy += share * moves[i - 1][1];
        }
        const double px0 = (c.blend.x0 + dx + 1) * 32, px1 = (c.blend.x1 + dx + 1) * 32;
        const double py0 = (1 - (c.blend.y0 + dy)) * 32, py1 = (1 - (c.blend.y1 + dy)) * 32;
        std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
        for (UINT y = 0; y < frame.height; y++)
            for (UINT x = 0; x < frame.width; x++) {
                const bool in = x >= px0 && x < px1 && y >= py0 && y < py1;
                reference[(kWindowY + y) * kScreenWidth + kWindowX + x] =
                    (in ? c.blend.colour : frame.background) & 0xFFFFFF;
            }
        EXPECT_EQ(Differences(Shown(), reference), "");
    }
}

// Indexed blending (the matrices the vertices' indices name, of FVF
// codes with either kind of last beta and of a declaration), four and five
// betas, and tweening. Each share is a quarter or none, so the quad's
// edges fall on whole pixels.
TEST_F(ApplicationTest, IndexedBlendingAndTweeningMoveByTheirMatrices)
{
    struct Case {
        const char *name;
        AppPaletteBlend blend;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char *name, AppBlendForm form, uint32_t betas, bool indices, bool indexed,
                        uint32_t vertexBlend, std::array<float, 4> weights, std::array<uint8_t, 4> index) {
        Case c{name, {}};
        c.blend.form = form, c.blend.betas = betas, c.blend.indices = indices, c.blend.indexed = indexed;
        c.blend.vertexBlend = vertexBlend;
        std::copy(weights.begin(), weights.end(), c.blend.weights);
        std::copy(index.begin(), index.end(), c.blend.index);
        cases.push_back(c);
    };
    using F = AppBlendForm;
    add("two weights, UBYTE4 indices", F::Fvf, 3, true, true, 2, {0.25f, 0.5f}, {7, 12, 19});
    add("three weights, D3DCOLOR indices", F::FvfColourIndices, 4, true, true, 3, {0.25f, 0.25f, 0.25f},
        {3, 20, 9, 14});
    add("no weights, one index", F::Fvf, 1, true, true, 256, {}, {17});
    add("five betas, the blend reads three", F::Fvf, 5, true, true, 3, {0.5f, 0.25f, 0, 0.75f},
        {1, 2, 18, 4});
    add("four weights, no indices", F::Fvf, 4, false, false, 3, {0.25f, 0.5f, 0, 0.5f}, {});
    add("five weights, no indices", F::Fvf, 5, false, false, 2, {0.5f, 0.25f, 0.5f, 0.5f}, {});
    add("indices with indexing off", F::Fvf, 4, true, false, 3, {0.25f, 0.25f, 0.25f}, {9, 9, 9, 9});
    add("declared indices", F::Declared, 0, true, true, 2, {0.5f, 0.25f}, {5, 10, 15});
    // An index past the palette (matrices 0 to 20) takes its last one.
    add("an index past the palette", F::Fvf, 2, true, true, 1, {0.5f}, {200, 3});
    add("tweened", F::Tweened, 0, false, false, 255, {}, {});
    cases.back().blend.second[0] = 0.5f, cases.back().blend.second[1] = -0.25f,
    cases.back().blend.tween = 0.25f;
    // Lit and indexed: each matrix's normal matrix scales the normal.
    add("indexed and lit", F::Fvf, 2, true, true, 1, {0.5f}, {7, 12});
    cases.back().blend.lit = true;
    // Lit, the normal tweened too: from (0, 0, -1) towards (0.6, 0, -0.8).
    cases.push_back(cases.back());
    cases.back().name = "tweened and lit";
    cases.back().blend.lit = true;
    cases.back().blend.normal1[0] = 0.6f, cases.back().blend.normal1[2] = -0.8f;
    AppFrame frame;
    frame.background = 0xFF101010;
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.blend.colour = 0xFF30A0F0;
        ASSERT_EQ(RunPaletteBlendProgram(window_, frame, c.blend), S_OK);
        // Lit: the colour times N.L, L = (0, 0, -1) towards the light, N
        // the camera-space normal as it is (no normalisation asked).
        uint32_t colour = c.blend.colour;
        if (c.blend.lit) {
            // The tweened normal's z, or the blend of the normal's z by
            // each matrix's inverse scale.
            double nz = c.blend.normal[2] + (c.blend.normal1[2] - c.blend.normal[2]) * c.blend.tween;
            if (c.blend.form != AppBlendForm::Tweened) {
                const double share = c.blend.weights[0];
                nz = c.blend.normal[2] * (share / PaletteDepthScale(c.blend.index[0]) +
                                          (1 - share) / PaletteDepthScale(c.blend.index[1]));
            }
            const double lit = std::clamp(-nz, 0.0, 1.0);
            colour = 0xFF000000u;
            for (int shift : {16, 8, 0})
                colour |= uint32_t(((c.blend.colour >> shift) & 0xFF) * lit + 0.5) << shift;
        }
        // The offset: each matrix's move by its share, the last matrix
        // the rest of 1; with indexing the matrices are the indices',
        // else worlds 0 on. Tweening moves the position, world 0 after.
        const AppPaletteBlend &b = c.blend;
        const bool indexed = b.indexed && b.indices;
        const uint32_t matrices = b.vertexBlend >= 1 && b.vertexBlend <= 3 ? b.vertexBlend + 1 : 1;
        double dx = 0, dy = 0, rest = 1;
        for (uint32_t i = 0; i < matrices; i++) {
            const double share = i + 1 < matrices ? b.weights[i] : rest;
            rest -= share;
            float move[2];
            PaletteMove(indexed ? std::min<unsigned>(b.index[i], 20) : i, move);
            dx += share * move[0];
            dy += share * move[1];
        }
        dx += double(b.tween) * b.second[0];
        dy += double(b.tween) * b.second[1];
        const double px0 = (b.x0 + dx + 1) * 32, px1 = (b.x1 + dx + 1) * 32;
        const double py0 = (1 - (b.y0 + dy)) * 32, py1 = (1 - (b.y1 + dy)) * 32;
        std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
        for (UINT y = 0; y < frame.height; y++)
            for (UINT x = 0; x < frame.width; x++) {
                const bool in = x >= px0 && x < px1 && y >= py0 && y < py1;
                reference[(kWindowY + y) * kScreenWidth + kWindowX + x] =
                    (in ? colour : frame.background) & 0xFFFFFF;
            }
        EXPECT_EQ(Differences(Shown(), reference, b.lit ? 1 : 0), "");
    }
}

// The capability record a program reads is the driver's, from the
// Direct3D object and from its device alike; CheckDeviceFormat answers
// from the driver's format operations.
TEST_F(ApplicationTest, CapsAndFormatChecksAnswerFromTheDriver)
{
    const AppCapsAnswers a = RunCapsProgram(window_);
    EXPECT_EQ(a.adapterCaps, S_OK);
    EXPECT_EQ(a.deviceCaps, S_OK);
    EXPECT_EQ(uint32_t(a.refCaps), 0x8876086Au) << "D3DERR_NOTAVAILABLE for a device type not offered";
    EXPECT_TRUE(a.same);
    EXPECT_EQ(a.deviceType, 1u) << "HAL";
    EXPECT_GE(a.vertexShaderVersion, 0xFFFE0200u);
    EXPECT_GE(a.pixelShaderVersion, 0xFFFF0200u);
    EXPECT_GE(a.maxTextureWidth, 2048u);
    // The runtime's vertex stage: four blended matrices, indices 0 to 20.
    EXPECT_EQ(a.maxBlendMatrices, 4u);
    EXPECT_EQ(a.maxBlendIndex, 20u);
    constexpr uint32_t kNotAvailable = 0x8876086A; // D3DERR_NOTAVAILABLE
    const std::map<std::string, uint32_t> expected = {{"A8R8G8B8 texture", 0},
                                                      {"X8R8G8B8 render-target texture", 0},
                                                      {"R5G6B5 cube texture", 0},
                                                      {"D24S8 depth surface", 0},
                                                      {"D24S8 render target", kNotAvailable},
                                                      {"A8 render target", kNotAvailable},
                                                      {"an unknown format", kNotAvailable},
                                                      {"16-bit indices", 0},
                                                      {"X8R8G8B8 of one sample", 0},
                                                      {"one quality level", 0},
                                                      {"X8R8G8B8 of four samples", kNotAvailable},
                                                      {"D24S8 with an X8R8G8B8 target", 0},
                                                      {"A8R8G8B8 as a depth format", kNotAvailable},
                                                      {"A8R8G8B8 into X8R8G8B8", 0},
                                                      {"A8 into X8R8G8B8", kNotAvailable}};
    ASSERT_EQ(a.formats.size(), expected.size());
    for (const AppCapsAnswers::Format &f : a.formats)
        EXPECT_EQ(uint32_t(f.answer), expected.at(f.question)) << f.question;
    // The identifier of the board the machine started, as the desktop
    // lists its display device, with the driver the runtime loads.
    EXPECT_EQ(a.identifier, S_OK);
    EXPECT_EQ(a.driver, "qxd3d9.dll");
    const simhw::AdapterConfig &board = simdxgk::Hardware(index_)->Config();
    EXPECT_EQ(a.vendorId, board.vendorId);
    EXPECT_EQ(a.deviceId, board.deviceId);
    EXPECT_FALSE(a.description.empty());
    EXPECT_EQ(a.deviceName, "\\\\.\\DISPLAY1");
    // One pass for the stages the runtime builds; bump mapping is not.
    EXPECT_EQ(a.validDefault, S_OK);
    EXPECT_EQ(a.passes, 1u);
    EXPECT_EQ(uint32_t(a.validBump), 0x88760819u); // D3DERR_UNSUPPORTEDCOLOROPERATION
    EXPECT_TRUE(a.software) << "a device of software vertex processing";
    EXPECT_EQ(a.clipUnion, 0x5u); // left and top
    EXPECT_EQ(a.clipIntersection, 0x4u);
    EXPECT_EQ(a.paletteRed, 0xC3u);
    EXPECT_EQ(a.currentPalette, 300u);
}

// Untransformed vertices through the runtime's fixed-function stage: each
// quad where its transformed corners put it, unlit in its vertex colour,
// lit by Direct3D 9's rule for one directional light (emissive + (global
// ambient + light ambient) x material ambient + light diffuse x vertex
// colour x max(N.L, 0), clamped), computed here in double precision.
TEST_F(ApplicationTest, FixedFunctionVerticesAreTransformedAndLit)
{
    AppFrame frame;
    frame.background = 0xFF000000;
    const std::vector<AppLitQuad> quads = {{8, 8, 28, 28, {0, 0, -1}, 0xFF8040C0},
                                           {36, 8, 56, 28, {0.6f, 0, -0.8f}, 0xFF40C080},
                                           {8, 36, 28, 56, {0, 0, 1}, 0xFFFFFFFF},
                                           {36, 36, 60, 44, {0, 0, -1}, 0xFF204060}};
    AppLighting lit;
    lit.on = true;
    lit.ambient = 0xFF202020;
    const float lightDiffuse[3] = {0.5f, 1.0f, 0.25f}, lightAmbient[3] = {0.1f, 0.0f, 0.2f},
                materialAmbient[3] = {1.0f, 0.5f, 0.25f}, materialEmissive[3] = {0.05f, 0.0f, 0.1f};
    std::copy(lightDiffuse, lightDiffuse + 3, lit.lightDiffuse);
    std::copy(lightAmbient, lightAmbient + 3, lit.lightAmbient);
    std::copy(materialAmbient, materialAmbient + 3, lit.materialAmbient);
    std::copy(materialEmissive, materialEmissive + 3, lit.materialEmissive);
    for (const AppLighting &lighting : {AppLighting{}, lit}) {
        SCOPED_TRACE(lighting.on ? "lit" : "unlit");
        ASSERT_EQ(RunFixedFunctionProgram(window_, frame, quads, lighting), S_OK);
        std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
        for (UINT y = 0; y < frame.height; y++)
            for (UINT x = 0; x < frame.width; x++) {
                uint32_t colour = frame.background;
                for (const AppLitQuad &q : quads) {
                    if (int(x) < q.x0 || int(x) >= q.x1 || int(y) < q.y0 || int(y) >= q.y1)
                        continue;
                    colour = q.colour;
                    if (!lighting.on)
                        continue;
                    // Towards the light: -z; N.L = -nz.
                    const double ndotl = std::max(0.0, -double(q.normal[2]));
                    colour = 0;
                    for (int c = 0; c < 3; c++) {
                        const int shift = 16 - 8 * c;
                        const double vertex = ((q.colour >> shift) & 0xFF) / 255.0;
                        const double global = ((lighting.ambient >> shift) & 0xFF) / 255.0;
                        double v = lighting.materialEmissive[c] +
                                   (global + lighting.lightAmbient[c]) * lighting.materialAmbient[c] +
                                   lighting.lightDiffuse[c] * vertex * ndotl;
                        v = std::min(1.0, std::max(0.0, v));
                        colour |= uint32_t(v * 255 + 0.5) << shift;
                    }
                }
                reference[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
            }
        EXPECT_EQ(Differences(Shown(), reference, 1), "");
    }
}

// What the scene's quad shows under Direct3D 9's fixed-function rules,
// computed in double precision at one corner (the quad is symmetric about
// its lights and the viewer): ambient, diffuse and (where N.L > 0)
// specular terms of each light scaled by its attenuation 1 / (a0 + a1 d +
// a2 d^2) (nothing past its range) and spot factor, the colour and
// specular sums clamped and added, then blended towards the fog colour by
// the fog factor of the depth, the distance or w.
uint32_t SceneColour(const AppScene &s)
{
    using V3 = std::array<double, 3>;
    auto dot = [](const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    auto unit = [&](V3 a) {
        const double l = std::sqrt(dot(a, a));
        return V3{a[0] / l, a[1] / l, a[2] / l};
    };
    auto channel = [](uint32_t c, int i) { return ((c >> (16 - 8 * i)) & 0xFF) / 255.0; };
    const double h = s.depth / 2;
    const V3 p = {-h, h, s.depth}; // camera space: the view adds 1 to z
    const V3 n = {s.normal[0], s.normal[1], s.normal[2]};
    const V3 toViewer = s.localViewer ? unit({-p[0], -p[1], -p[2]}) : V3{0, 0, -1};
    V3 colour{}, specular{};
    for (int c = 0; c < 3; c++) {
        colour[c] = channel(s.diffuse, c);
        specular[c] = s.vertexSpecular ? channel(s.specular, c) : 0;
    }
    if (s.lighting) {
        V3 ambient{}, diffuse{}, shine{};
        for (int c = 0; c < 3; c++)
            ambient[c] = channel(s.ambient, c);
        for (const AppLight &l : s.lights) {
            V3 toLight;
            double factor = 1;
            const V3 axis = unit({-l.direction[0], -l.direction[1], -l.direction[2]});
            if (l.type == 3) {
                toLight = axis;
            } else {
                const V3 v = {l.position[0] - p[0], l.position[1] - p[1], l.position[2] + 1 - p[2]};
                const double d = std::sqrt(dot(v, v));
                toLight = unit(v);
                factor = d > l.range ? 0
                                     : 1 / (l.attenuation[0] + l.attenuation[1] * d + l.attenuation[2] * d * d);
                if (l.type == 2) {
                    const double rho = dot(axis, toLight), inner = std::cos(l.theta / 2.0),
                                 outer = std::cos(l.phi / 2.0);
                    factor *= rho > inner    ? 1
                              : rho <= outer ? 0
                                             : std::pow((rho - outer) / (inner - outer), l.falloff);
                }
            }
            const double ndotl = dot(n, toLight);
            const V3 half = unit({toLight[0] + toViewer[0], toLight[1] + toViewer[1], toLight[2] + toViewer[2]});
            const double highlight =
                s.specularEnable && ndotl > 0 ? std::pow(std::max(0.0, dot(n, half)), s.power) : 0;
            for (int c = 0; c < 3; c++) {
                ambient[c] += factor * l.ambient[c];
                diffuse[c] += factor * l.diffuse[c] * std::max(0.0, ndotl);
                shine[c] += factor * l.specular[c] * highlight;
            }
        }
        for (int c = 0; c < 3; c++) {
            const double materialSpecular = s.vertexSpecular ? channel(s.specular, c) : s.materialSpecular[c];
            colour[c] = std::clamp(s.materialEmissive[c] + ambient[c] * s.materialAmbient[c] +
                                       diffuse[c] * channel(s.diffuse, c),
                                   0.0, 1.0);
            specular[c] = s.specularEnable ? std::clamp(shine[c] * materialSpecular, 0.0, 1.0) : 0;
        }
    }
    if (s.specularEnable)
        for (int c = 0; c < 3; c++)
            colour[c] = std::min(1.0, colour[c] + specular[c]);
    if (s.fog && (s.fogTableMode != 0 || s.fogVertexMode != 0)) {
        const int mode = s.fogTableMode != 0 ? s.fogTableMode : s.fogVertexMode;
        const double d = s.fogTableMode != 0 ? s.depth : s.rangeFog ? std::sqrt(dot(p, p)) : p[2];
        double f = mode == 3   ? (s.fogEnd - d) / (s.fogEnd - s.fogStart)
                   : mode == 1 ? std::exp(-s.fogDensity * d)
                               : std::exp(-(s.fogDensity * d) * (s.fogDensity * d));
        f = std::clamp(f, 0.0, 1.0);
        for (int c = 0; c < 3; c++)
            colour[c] = f * colour[c] + (1 - f) * channel(s.fogColour, c);
    }
    uint32_t out = 0;
    for (int c = 0; c < 3; c++)
        out |= uint32_t(colour[c] * 255 + 0.5) << (16 - 8 * c);
    return out;
}

// The screen with a 64 x 64 frame's pixels given by 'pixel' inside
// [16, 48) x [16, 48) and the background outside.
template <typename Pixel> std::vector<uint32_t> CentredQuad(const AppFrame &frame, Pixel pixel)
{
    std::vector<uint32_t> screen(kScreenWidth * kScreenHeight, 0);
    for (UINT y = 0; y < frame.height; y++)
        for (UINT x = 0; x < frame.width; x++) {
            const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
            screen[(kWindowY + y) * kScreenWidth + kWindowX + x] =
                (inside ? pixel(x, y) : frame.background) & 0xFFFFFF;
        }
    return screen;
}

// Lights of each kind, specular highlights and fog through the runtime's
// fixed-function stage, each scene against the colour computed above.
TEST_F(ApplicationTest, FixedFunctionLightsSpecularAndFogFollowTheirEquations)
{
    AppLight sun; // along +z, towards the quad
    sun.diffuse[0] = 0.5f, sun.diffuse[1] = 0.4f, sun.diffuse[2] = 0.3f;
    sun.specular[0] = 1.0f, sun.specular[1] = 0.8f, sun.specular[2] = 0.6f;
    AppLight bulb; // at the camera
    bulb.type = 1;
    bulb.position[2] = -1;
    bulb.diffuse[0] = 1.0f, bulb.diffuse[1] = 0.6f, bulb.diffuse[2] = 0.2f;
    bulb.ambient[0] = 0.2f, bulb.ambient[1] = 0.1f, bulb.ambient[2] = 0.3f;
    bulb.specular[0] = bulb.specular[1] = bulb.specular[2] = 0.5f;
    bulb.range = 10;
    bulb.attenuation[0] = 0.2f, bulb.attenuation[1] = 0.3f, bulb.attenuation[2] = 0.05f;
    AppLight spot = bulb; // the corners lie 35.3 degrees off its axis
    spot.type = 2;
    spot.theta = 0.4f, spot.phi = 1.4f, spot.falloff = 0.5f;

    AppScene lit;
    lit.lighting = true;
    lit.ambient = 0xFF102030;
    lit.diffuse = 0xFFC08040;
    lit.specular = 0xFF8080FF;
    lit.materialAmbient[0] = 1.0f, lit.materialAmbient[1] = 0.5f, lit.materialAmbient[2] = 0.5f;
    lit.materialEmissive[0] = 0.05f, lit.materialEmissive[2] = 0.1f;
    lit.power = 6;
    struct Case {
        const char *name;
        AppScene scene;
    };
    std::vector<Case> cases;
    auto add = [&](const char *name, AppScene scene, auto change) {
        change(scene);
        cases.push_back({name, scene});
    };
    add("directional, specular from the vertex, local viewer", lit, [&](AppScene &s) {
        s.specularEnable = true;
        s.lights = {sun};
    });
    add("directional, specular from the material", lit, [&](AppScene &s) {
        s.specularEnable = true;
        s.vertexSpecular = false;
        s.materialSpecular[0] = 0.5f, s.materialSpecular[1] = 1.0f, s.materialSpecular[2] = 0.25f;
        s.lights = {sun};
    });
    add("point, attenuated", lit, [&](AppScene &s) { s.lights = {bulb}; });
    add("point, specular, beside a directional", lit, [&](AppScene &s) {
        s.specularEnable = true;
        s.power = 2;
        s.lights = {bulb, sun};
    });
    add("point, past its range", lit, [&](AppScene &s) {
        s.lights = {bulb};
        s.lights[0].range = 2;
    });
    add("spot, between its cones", lit, [&](AppScene &s) { s.lights = {spot}; });
    add("spot, inside its inner cone", lit, [&](AppScene &s) {
        s.lights = {spot};
        s.lights[0].theta = 1.3f, s.lights[0].phi = 1.5f;
    });
    add("spot, outside its outer cone", lit, [&](AppScene &s) {
        s.lights = {spot};
        s.lights[0].theta = 0.5f, s.lights[0].phi = 1.0f;
    });
    AppScene fogged;
    fogged.diffuse = 0xFF40C0FF;
    fogged.specular = 0xFF302010;
    fogged.fog = true;
    fogged.fogColour = 0xFF808000;
    add("linear vertex fog", fogged, [](AppScene &s) {
        s.depth = 4;
        s.fogVertexMode = 3, s.fogStart = 1, s.fogEnd = 6;
    });
    add("exponential vertex fog", fogged, [](AppScene &s) { s.fogVertexMode = 1, s.fogDensity = 0.3f; });
    add("squared exponential vertex fog", fogged, [](AppScene &s) {
        s.depth = 3;
        s.fogVertexMode = 2, s.fogDensity = 0.3f;
    });
    add("linear range fog", fogged, [](AppScene &s) {
        s.fogVertexMode = 3, s.rangeFog = true, s.fogStart = 0, s.fogEnd = 5;
    });
    add("linear table fog over the vertex mode", fogged, [](AppScene &s) {
        s.depth = 3;
        s.fogVertexMode = 1, s.fogTableMode = 3, s.fogStart = 1, s.fogEnd = 5;
    });
    add("unlit specular, then fog", fogged, [](AppScene &s) {
        s.specularEnable = true;
        s.fogVertexMode = 3, s.fogStart = 0, s.fogEnd = 4;
    });
    add("fog off", fogged, [](AppScene &s) {
        s.fog = false;
        s.fogVertexMode = 3;
    });
    AppFrame frame;
    frame.background = 0xFF000020;
    // Each scene again with stage 0 selecting the diffuse colour, which
    // the runtime's own pixel stage draws: the specular sum and the fog
    // blend come after the stages there.
    for (const bool stage : {false, true})
        for (Case c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stage ? ", through a texture stage" : ""));
            c.scene.diffuseStage = stage;
            ASSERT_EQ(RunSceneProgram(window_, frame, c.scene), S_OK);
            const uint32_t colour = SceneColour(c.scene);
            EXPECT_EQ(Differences(Shown(), CentredQuad(frame, [&](UINT, UINT) { return colour; }), 1), "");
        }
}

// Texture coordinates passed on through a transform (a 2D set padded to
// (u, v, 1, 0)) and generated from the camera-space position and normal,
// each through its matrix, written as colours by the program's pixel
// shader; the reference evaluates them at each pixel's point.
TEST_F(ApplicationTest, FixedFunctionTextureCoordinatesAreGeneratedAndTransformed)
{
    struct Case {
        const char *name;
        AppTexcoords t;
    };
    std::vector<Case> cases(3);
    cases[0].name = "set 0 through a 2D transform";
    cases[0].t.flags = 2; // D3DTTFF_COUNT2
    cases[0].t.matrix[0][0] = 0.5f, cases[0].t.matrix[1][1] = 0.5f;
    cases[0].t.matrix[2][0] = 0.25f, cases[0].t.matrix[2][1] = 0.125f, cases[0].t.matrix[2][2] = 0.75f;
    cases[0].t.matrix[3][0] = 0.2f, cases[0].t.matrix[3][2] = 0.1f;
    cases[1].name = "camera-space position";
    cases[1].t.index = 0x20000, cases[1].t.flags = 3;
    cases[1].t.matrix[0][0] = 0.25f, cases[1].t.matrix[1][1] = -0.25f, cases[1].t.matrix[2][2] = 0.2f;
    cases[1].t.matrix[3][0] = 0.5f, cases[1].t.matrix[3][1] = 0.5f;
    cases[2].name = "camera-space normal";
    cases[2].t.index = 0x10000, cases[2].t.flags = 3;
    cases[2].t.normal[0] = 0.6f, cases[2].t.normal[2] = -0.8f;
    for (int i = 0; i < 3; i++)
        cases[2].t.matrix[i][i] = 0.5f, cases[2].t.matrix[3][i] = 0.5f;
    AppFrame frame;
    frame.background = 0xFF200000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunTexcoordProgram(window_, frame, c.t), S_OK);
        const auto reference = CentredQuad(frame, [&](UINT x, UINT y) {
            // The coordinates before the transform at the pixel's point.
            double in[4];
            if (c.t.index == 0x20000) {
                in[0] = (double(x) - 32) / 16, in[1] = (32 - double(y)) / 16, in[2] = 2, in[3] = 1;
            } else if (c.t.index == 0x10000) {
                in[0] = c.t.normal[0], in[1] = c.t.normal[1], in[2] = c.t.normal[2], in[3] = 1;
            } else {
                in[0] = (double(x) - 16) / 32, in[1] = (double(y) - 16) / 32, in[2] = 1, in[3] = 0;
            }
            uint32_t out = 0;
            for (int col = 0; col < 3; col++) {
                double v = 0;
                for (int r = 0; r < 4; r++)
                    v += in[r] * c.t.matrix[r][col];
                out |= uint32_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5) << (16 - 8 * col);
            }
            return out;
        });
        EXPECT_EQ(Differences(Shown(), reference, 2), "");
    }
}

// Projected coordinates: the fixed-function pixel stage divides the
// transformed coordinates by their last component at each pixel before
// the sample; a pixel shader of version 2 takes them undivided.
TEST_F(ApplicationTest, ProjectedTextureCoordinatesAreDividedAtEachPixel)
{
    struct Case {
        const char *name;
        AppTexcoords t;
        int last; // the component divided by, -1 for none
    };
    std::vector<Case> cases(4);
    // (u, v, 1.1 + u) and (u, v, 0, 1.1 + u): the divisor grows across the
    // quad, and no pixel's quotient falls on a texel's edge.
    cases[0].name = "three components";
    cases[0].t.flags = 3 | 256; // D3DTTFF_COUNT3 | D3DTTFF_PROJECTED
    cases[0].t.matrix[0][0] = cases[0].t.matrix[1][1] = 1;
    cases[0].t.matrix[0][2] = 1, cases[0].t.matrix[2][2] = 1.1f;
    cases[0].last = 2;
    cases[1].name = "four components";
    cases[1].t.flags = 4 | 256;
    cases[1].t.matrix[0][0] = cases[1].t.matrix[1][1] = 1;
    cases[1].t.matrix[0][3] = 1, cases[1].t.matrix[2][3] = 1.1f;
    cases[1].last = 3;
    cases[2].name = "not projected";
    cases[2].t.flags = 3;
    cases[2].t.matrix[0][0] = cases[2].t.matrix[1][1] = 1;
    cases[2].t.matrix[0][2] = 1, cases[2].t.matrix[2][2] = 1.1f;
    cases[2].last = -1;
    for (int i = 0; i < 3; i++)
        cases[i].t.stageTexture = true;
    cases[3].name = "a pixel shader's coordinates";
    cases[3].t.flags = 3 | 256;
    cases[3].t.matrix[0][0] = cases[3].t.matrix[1][1] = 1;
    cases[3].t.matrix[0][2] = 0.5f, cases[3].t.matrix[2][2] = 0.5f;
    cases[3].last = -1;
    AppFrame frame;
    frame.background = 0xFF000020;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunTexcoordProgram(window_, frame, c.t), S_OK);
        const auto reference = CentredQuad(frame, [&](UINT x, UINT y) {
            // The set's coordinates at the pixel (its centre on whole
            // coordinates), through the matrix.
            const double in[4] = {(double(x) - 16) / 32, (double(y) - 16) / 32, 1, 0};
            double out[4] = {};
            for (int col = 0; col < 4; col++)
                for (int r = 0; r < 4; r++)
                    out[col] += in[r] * double(c.t.matrix[r][col]);
            if (!c.t.stageTexture) {
                uint32_t colour = 0;
                for (int col = 0; col < 3; col++)
                    colour |= uint32_t(std::clamp(out[col], 0.0, 1.0) * 255 + 0.5) << (16 - 8 * col);
                return colour;
            }
            const double q = c.last >= 0 ? out[c.last] : 1;
            const auto texel = [](double coordinate) {
                return UINT(std::clamp(std::floor(coordinate * 4), 0.0, 3.0));
            };
            return GridTexel(texel(out[0] / q), texel(out[1] / q));
        });
        EXPECT_EQ(Differences(Shown(), reference, c.t.stageTexture ? 0 : 2), "");
    }
}

TEST_F(ApplicationTest, PreTransformedQuadsReachTheDisplayThroughEveryVertexPath)
{
    struct Case {
        const char *name;
        AppPath path;
    };
    const Case cases[] = {
        {"a DEFAULT buffer", AppPath::Default},        {"a MANAGED buffer", AppPath::Managed},
        {"a SYSTEMMEM buffer", AppPath::SystemMemory}, {"DrawPrimitiveUP", AppPath::UserPointer},
        {"DrawIndexedPrimitive", AppPath::Indexed},    {"DrawIndexedPrimitiveUP", AppPath::UserIndexed}};
    int shift = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppFrame frame = TwoQuads(c.path, shift++);
        ASSERT_EQ(RunQuadsProgram(window_, frame), S_OK);
        AppFrame drawn = frame;
        if (c.path == AppPath::Indexed || c.path == AppPath::UserIndexed)
            std::reverse(drawn.quads.begin(), drawn.quads.end());
        EXPECT_EQ(Differences(Shown(), Reference(drawn)), "");
    }
}

// The scissor test keeps a frame's quads inside the scissor rectangle,
// through a buffer and from the program's memory alike, the rectangle set
// directly or by a recorded state block; the clear before it is whole.
TEST_F(ApplicationTest, TheScissorTestKeepsTheQuadsInsideItsRectangle)
{
    for (const AppPath path : {AppPath::Default, AppPath::UserIndexed}) {
        SCOPED_TRACE(path == AppPath::Default ? "a DEFAULT buffer" : "DrawIndexedPrimitiveUP, a state block");
        AppFrame frame = TwoQuads(path, 2);
        frame.scissored = true;
        frame.scissorBlock = path == AppPath::UserIndexed;
        const int scissor[4] = {13, 10, 45, 49};
        std::copy(std::begin(scissor), std::end(scissor), frame.scissor);
        ASSERT_EQ(RunQuadsProgram(window_, frame), S_OK);
        AppFrame drawn = frame;
        if (path == AppPath::UserIndexed)
            std::reverse(drawn.quads.begin(), drawn.quads.end());
        EXPECT_EQ(Differences(Shown(), Reference(drawn)), "");
    }
}

// A program that finds the runtime as "d3d9.dll" and takes Direct3DCreate9
// from it draws as one linked with it does.
TEST_F(ApplicationTest, TheRuntimeLoadsAsD3d9Dll)
{
    const AppFrame frame = TwoQuads(AppPath::Default, 3);
    ASSERT_EQ(RunLoadedRuntimeProgram(window_, frame), S_OK);
    EXPECT_EQ(Differences(Shown(), Reference(frame)), "");
}

TEST_F(ApplicationTest, BlendingAndAlphaTestingFollowTheirStates)
{
    AppFrame frame;
    frame.background = 0xFF102030;
    frame.quads = {{8, 8, 40, 40, 0xFFC04000},
                   // Half over the opaque quad, half over the clear colour.
                   {24, 16, 56, 32, 0x800080FF, AppWrite::Blended},
                   {4, 44, 60, 52, 0x30FFFFFF, AppWrite::Blended},
                   // Kept (alpha above the reference) and dropped (at it).
                   {8, 54, 28, 62, 0x41FF00FF, AppWrite::AlphaTested},
                   {36, 54, 56, 62, 0x40FFFF00, AppWrite::AlphaTested}};
    ASSERT_EQ(RunBlendProgram(window_, frame), S_OK);
    EXPECT_EQ(Differences(Shown(), Reference(frame), 1), "");
}

TEST_F(ApplicationTest, ShadersOfTheApplicationDrawWithTheirConstants)
{
    const float tint[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    AppFrame frame = TwoQuads(AppPath::UserPointer, 3);
    frame.quads[1].colour = 0xFFFFFFFF;
    ASSERT_EQ(RunShaderProgram(window_, frame, tint), S_OK);
    // The quads' colours through the pixel shader's product; the clear
    // colour as it was.
    AppFrame tinted = frame;
    for (AppQuad &q : tinted.quads) {
        uint32_t out = 0xFF000000;
        for (int c = 0; c < 3; c++) {
            const double channel = (q.colour >> (16 - 8 * c)) & 0xFF;
            out |= uint32_t(channel * tint[c] + 0.5) << (16 - 8 * c);
        }
        q.colour = out;
    }
    EXPECT_EQ(Differences(Shown(), Reference(tinted), 1), "");
}

TEST_F(ApplicationTest, AResetDeviceDrawsItsNewBackBuffer)
{
    AppFrame first = TwoQuads(AppPath::UserPointer);
    AppFrame second;
    second.width = 48, second.height = 32;
    second.background = 0xFF204060;
    second.quads = {{4, 4, 44, 12, 0xFFFFFF00}};
    second.copy = true;
    second.path = AppPath::UserPointer;
    ASSERT_EQ(RunResetProgram(window_, first, second), S_OK);
    // The smaller back buffer, presented at its size, covers the window's
    // top left; the rest of the window keeps the first frame.
    std::vector<uint32_t> reference = Reference(first);
    const std::vector<uint32_t> top = Reference(second);
    for (UINT y = 0; y < second.height; y++)
        for (UINT x = 0; x < second.width; x++) {
            const size_t at = (kWindowY + y) * kScreenWidth + kWindowX + x;
            reference[at] = top[at];
        }
    EXPECT_EQ(Differences(Shown(), reference), "");
}

// A Reset returns every state to its value at creation, in the driver
// too: the second frame is drawn as a new device would draw it, though
// the states set before the Reset would have hidden or recoloured it.
TEST_F(ApplicationTest, AResetDeviceDrawsWithTheDefaultStates)
{
    AppFrame first = TwoQuads(AppPath::UserPointer);
    AppFrame second;
    second.background = 0xFF402010;
    second.quads = {{8, 8, 40, 24, 0xFF20C0FF}, {16, 32, 56, 56, 0xFFFF4080}};
    second.path = AppPath::UserPointer;
    AppResetAnswers answers;
    ASSERT_EQ(RunResetStatesProgram(window_, first, second, &answers), S_OK);
    // Direct3D 9's values at creation.
    EXPECT_EQ(answers.alphaBlend, 0u);
    EXPECT_EQ(answers.srcBlend, 2u /* ONE */);
    EXPECT_EQ(answers.destBlend, 1u /* ZERO */);
    EXPECT_EQ(answers.colourWrite, 0xFu);
    EXPECT_EQ(answers.cull, 3u /* CCW */);
    EXPECT_EQ(answers.lighting, 1u);
    EXPECT_EQ(answers.factor, 0xFFFFFFFFu);
    EXPECT_EQ(answers.colourOp, 4u /* MODULATE */);
    EXPECT_EQ(answers.colourArg1, 2u /* TEXTURE */);
    EXPECT_EQ(answers.addressU, 1u /* WRAP */);
    EXPECT_EQ(answers.world00, 1.0f);
    EXPECT_FALSE(answers.lightOn);
    EXPECT_TRUE(answers.shaderGone);
    EXPECT_EQ(Differences(Shown(), Reference(second)), "");
}

// A frame's pixel (x, y) under the same rules: its clear colour and the
// quads drawn over it in order.
uint32_t Drawn(const AppFrame &frame, int x, int y)
{
    uint32_t colour = frame.background;
    for (const AppQuad &q : frame.quads)
        if (x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1)
            colour = Written(q, colour);
    return colour;
}

// A display mode change loses the device: its Present answers
// D3DERR_DEVICELOST (a Clear still succeeds, drawing nothing),
// TestCooperativeLevel D3DERR_DEVICENOTRESET, a Reset is refused while a
// DEFAULT buffer lives and succeeds after its release; the device is then
// whole again and its next frame reaches the window on the new mode's
// screen, black around it.
TEST_F(ApplicationTest, ALostDeviceIsResetAfterItsDefaultResourcesGo)
{
    constexpr UINT kWideWidth = 800, kWideHeight = 600;
    static int board = -1;
    board = index_;
    const auto changeMode = [] {
        simdxgk::SourceModeRequest mode;
        mode.width = kWideWidth, mode.height = kWideHeight;
        EXPECT_EQ(simdxgk::CommitSourceModes(board, {{0, mode}}), STATUS_SUCCESS);
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(board));
        simdesktop::SetScreenSize(int(kWideWidth), int(kWideHeight));
    };
    const AppFrame first = TwoQuads(AppPath::Default);
    AppFrame second = TwoQuads(AppPath::UserPointer, 5);
    second.background = 0xFF402010;
    AppLossAnswers answers;
    ASSERT_EQ(RunLostDeviceProgram(window_, first, second, changeMode, &answers), S_OK);
    EXPECT_EQ(uint32_t(answers.clear), 0u);
    EXPECT_EQ(uint32_t(answers.present), 0x88760868u);     // D3DERR_DEVICELOST
    EXPECT_EQ(uint32_t(answers.cooperative), 0x88760869u); // D3DERR_DEVICENOTRESET
    EXPECT_EQ(uint32_t(answers.resetHolding), kInvalidCall);
    EXPECT_EQ(uint32_t(answers.reset), 0u);
    EXPECT_EQ(uint32_t(answers.cooperativeAfter), 0u);
    std::vector<uint32_t> reference(kWideWidth * kWideHeight, 0);
    for (UINT y = 0; y < second.height; y++)
        for (UINT x = 0; x < second.width; x++)
            reference[(kWindowY + y) * kWideWidth + kWindowX + x] = Drawn(second, int(x), int(y)) & 0xFFFFFF;
    EXPECT_EQ(Differences(Shown(), reference, 0, kWideWidth, kWideHeight), "");
}

// Full-screen devices: the display's modes are those the display offers;
// a device of a full-screen chain changes the display to its mode and its
// frame covers the screen from its top left (the window's place no
// matter); the gamma ramp it sets is the one it reads back and the one
// the screen shows its frame through (each 8-bit channel c scanned out as
// the high byte of the ramp's entry c); its release gives the desktop its
// mode back.
TEST_F(ApplicationTest, AFullScreenDeviceShowsItsFrameOnItsOwnMode)
{
    simwin32::ListAdapterDisplays();
    static decltype(this) self = nullptr;
    static simhw::Frame during;
    self = this;
    constexpr UINT kWidth = 800, kHeight = 600;
    AppFrame frame = TwoQuads(AppPath::UserPointer, 1);
    frame.width = kWidth, frame.height = kHeight;
    frame.quads.push_back(
        {int(kWidth) - 40, int(kHeight) - 30, int(kWidth) + 20, int(kHeight) + 20, 0xFF808000});
    AppFullScreenAnswers answers;
    // Red inverted, green halved, blue as it is.
    std::vector<uint16_t> ramp(768);
    for (UINT i = 0; i < 256; i++) {
        ramp[i] = uint16_t((255 - i) * 257);
        ramp[256 + i] = uint16_t(i * 128);
        ramp[512 + i] = uint16_t(i * 257);
    }
    ASSERT_EQ(RunFullScreenProgram(
                  window_, frame, false, [] { during = self->Shown(); }, &answers, ramp.data()),
              S_OK);
    EXPECT_EQ(answers.gamma, ramp);
    EXPECT_GT(answers.modes, 1u);
    EXPECT_TRUE(answers.listed);
    EXPECT_EQ(answers.displayWidth, kWidth);
    EXPECT_EQ(answers.displayHeight, kHeight);
    EXPECT_EQ(answers.refresh, 60u);
    std::vector<uint32_t> reference(kWidth * kHeight, 0);
    for (UINT y = 0; y < kHeight; y++)
        for (UINT x = 0; x < kWidth; x++) {
            const uint32_t c = Drawn(frame, int(x), int(y));
            reference[y * kWidth + x] = uint32_t(ramp[(c >> 16) & 0xFF] >> 8) << 16 |
                                        uint32_t(ramp[256 + ((c >> 8) & 0xFF)] >> 8) << 8 |
                                        uint32_t(ramp[512 + (c & 0xFF)] >> 8);
        }
    EXPECT_EQ(Differences(during, reference, 0, kWidth, kHeight), "");
    // The desktop's own mode again once the device is gone.
    const simhw::Frame after = Shown();
    EXPECT_EQ(after.width, kScreenWidth);
    EXPECT_EQ(after.height, kScreenHeight);
}

// A full-screen extended device at the refresh rate it asked, with the
// statistics of its chain; reset (ResetEx, through the same reset as
// Reset) to another full-screen mode it changes the display to it and
// shows its next frame there; reset to a windowed chain it gives the
// desktop back the mode it had before the device and shows its frame in
// the window.
TEST_F(ApplicationTest, AFullScreenDeviceIsResetToAnotherMode)
{
    simwin32::ListAdapterDisplays();
    static decltype(this) self = nullptr;
    static std::vector<simhw::Frame> frames;
    self = this;
    {
        const bool ex = true;
        AppFrame first = TwoQuads(AppPath::UserPointer, 2), next = TwoQuads(AppPath::UserPointer, 6);
        first.width = 720, first.height = 480; // offered at 75 Hz alone
        next.width = 800, next.height = 600;
        next.background = 0xFF204000;
        AppFrame windowed = TwoQuads(AppPath::UserPointer, 3);
        windowed.background = 0xFF402000;
        AppFullScreenAnswers answers;
        frames.clear();
        ASSERT_EQ(RunFullScreenProgram(
                      window_, first, ex, [] { frames.push_back(self->Shown()); }, &answers, nullptr, &next,
                      &windowed),
                  S_OK);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(answers.refresh, 75u);
        // Two frames presented on the first mode, the later shown at the
        // blank after it; the sample taken between the program's two
        // readings, and the blanks counted to it at the mode's rate.
        ASSERT_EQ(uint32_t(answers.stats), 0u);
        EXPECT_EQ(answers.presentCount, 2u);
        EXPECT_GE(answers.syncTime, answers.before);
        EXPECT_LE(answers.syncTime, answers.after);
        ASSERT_GT(answers.frequency, 0);
        const auto blanks = uint64_t(answers.syncTime) * 75 / uint64_t(answers.frequency);
        EXPECT_EQ(answers.syncRefresh, blanks);
        EXPECT_GE(answers.presentRefresh, 1u);
        EXPECT_LE(answers.presentRefresh, answers.syncRefresh + 1);
        EXPECT_EQ(Differences(frames[2], Reference(windowed)), "") << "the windowed frame";
        for (size_t f = 0; f < 2; f++) {
            const AppFrame &drawn = f == 0 ? first : next;
            std::vector<uint32_t> reference(drawn.width * drawn.height, 0);
            for (UINT y = 0; y < drawn.height; y++)
                for (UINT x = 0; x < drawn.width; x++)
                    reference[y * drawn.width + x] = Drawn(drawn, int(x), int(y)) & 0xFFFFFF;
            EXPECT_EQ(Differences(frames[f], reference, 0, drawn.width, drawn.height), "") << "frame " << f;
        }
        const simhw::Frame after = Shown();
        EXPECT_EQ(after.width, kScreenWidth);
        EXPECT_EQ(after.height, kScreenHeight);
    }
}

// A frame drawn into an offscreen render target reaches the display
// through StretchRect: copied at its size, and a rectangle of it at twice
// its size, each pixel the source pixel its centre falls in; a ColorFill
// beside them, and quads drawn on the back buffer after SetRenderTarget
// returned to it; a DEFAULT plain surface filled, one pixel of it written
// through a lock, copied too, and a rectangle of a SYSTEMMEM surface
// written by UpdateSurface. (The stretched rectangle lies inside one quad, a texel
// from its edges: the driver's copy filters linearly whatever filter is
// asked for, which only such a rectangle leaves as point sampling does.)
TEST_F(ApplicationTest, AnOffscreenTargetIsCopiedToTheBackBuffer)
{
    AppFrame frame;
    frame.background = 0xFF000040;
    frame.quads = {{50, 50, 60, 60, 0xFFFFFF00}, {0, 60, 64, 64, 0xFF00FFFF}};
    AppCopies copies;
    copies.target.width = 16, copies.target.height = 12;
    copies.target.background = 0xFF203040;
    copies.target.quads = {{2, 2, 10, 5, 0xFFFF0000}, {3, 4, 14, 11, 0xFF00FF00}, {0, 0, 1, 1, 0xFFFFFFFF}};
    copies.fill = {0, 40, 30, 48, 0xFF808080};
    copies.copyX = 4, copies.copyY = 4;
    copies.zoom = {4, 5, 8, 9, 0};
    copies.zoomX = 28, copies.zoomY = 6;
    copies.plain = {40, 30, 60, 46, 0xFFC0A000};
    copies.marker = 0xFF00FF80;
    copies.update = {8, 20, 24, 32, 0};
    ASSERT_EQ(RunRenderTargetProgram(window_, frame, copies), S_OK);
    std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
    const int tw = int(copies.target.width), th = int(copies.target.height);
    for (int y = 0; y < int(frame.height); y++)
        for (int x = 0; x < int(frame.width); x++) {
            uint32_t colour = frame.background;
            const AppQuad &f = copies.fill;
            if (x >= f.x0 && x < f.x1 && y >= f.y0 && y < f.y1)
                colour = f.colour;
            if (x >= copies.copyX && x < copies.copyX + tw && y >= copies.copyY && y < copies.copyY + th)
                colour = Drawn(copies.target, x - copies.copyX, y - copies.copyY);
            const AppQuad &z = copies.zoom;
            if (x >= copies.zoomX && x < copies.zoomX + 2 * (z.x1 - z.x0) && y >= copies.zoomY &&
                y < copies.zoomY + 2 * (z.y1 - z.y0))
                colour = Drawn(copies.target, z.x0 + (x - copies.zoomX) / 2, z.y0 + (y - copies.zoomY) / 2);
            const AppQuad &pq = copies.plain;
            if (x >= pq.x0 && x < pq.x1 && y >= pq.y0 && y < pq.y1)
                colour = x == pq.x0 && y == pq.y0 ? copies.marker : pq.colour;
            const AppQuad &u = copies.update;
            if (x >= u.x0 && x < u.x1 && y >= u.y0 && y < u.y1)
                colour = UpdatedTexel(UINT(x - u.x0 + 1), UINT(y - u.y0 + 1));
            for (const AppQuad &q : frame.quads)
                if (x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1)
                    colour = Written(q, colour);
            reference[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
        }
    EXPECT_EQ(Differences(Shown(), reference), "");
}

// GetRenderTargetData copies a render target's pixels into a SYSTEMMEM
// surface, row by row, as they were drawn.
// A ColorFill right after a whole-target Clear (no draw between, which
// leaves the clear pending in the target) shows over the cleared pixels;
// and after a draw.
TEST_F(ApplicationTest, AColorFillAfterAClearShowsInTheSameFrame)
{
    for (const bool draw : {false, true}) {
        SCOPED_TRACE(draw ? "a draw between" : "straight after the clear");
        AppFrame frame;
        frame.background = 0xFF102030;
        frame.quads = {{4, 4, 20, 20, 0xFF00FF00}};
        const AppQuad fill = {30, 30, 50, 50, 0xFFFF0000};
        ASSERT_EQ(RunClearFillProgram(window_, frame, fill, draw), S_OK);
        AppFrame expected = frame;
        if (!draw)
            expected.quads.clear();
        expected.quads.push_back(fill);
        EXPECT_EQ(Differences(Shown(), Reference(expected)), "");
    }
}

// Overlapping quads through the fixed-function stage and pre-transformed,
// in and out of depth order, against the depth buffer: each pixel shows
// the nearest quad over it, the later of equal ones (LESSEQUAL). A lock of
// a texture between the draws leaves the depth surface as the first quad
// left it, the cleared pixels included, on a target of any size. The lock
// cases come first: a surface the board has not drawn yet holds nothing
// that could pass for the cleared depth.
TEST_F(ApplicationTest, QuadsAreDepthTestedAgainstTheAutomaticDepthSurface)
{
    const std::vector<AppDepthQuad> quads = {{8, 8, 40, 40, 4.0f, 0xFFFF0000},
                                             {20, 20, 56, 56, 2.0f, 0xFF00FF00},
                                             {4, 24, 60, 36, 6.0f, 0xFF0000FF},
                                             {30, 4, 44, 60, 3.0f, 0xFFFFFF00, true},
                                             {36, 44, 60, 60, 2.0f, 0xFFFF00FF, true},
                                             {44, 8, 60, 20, 4.0f, 0xFF00FFFF, true},
                                             {70, 50, 120, 90, 5.0f, 0xFF808080}};
    const struct {
        UINT width, height;
        bool lock;
    } cases[] = {{128, 96, true}, {64, 64, true}, {64, 64, false}, {128, 96, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.lock ? ", a texture locked after the first quad" : ""));
        DestroyAppWindow(window_);
        window_ = CreateAppWindow(kWindowX, kWindowY, int(c.width), int(c.height));
        ASSERT_NE(window_, nullptr);
        AppFrame frame;
        frame.width = c.width, frame.height = c.height;
        frame.background = 0xFF000030;
        ASSERT_EQ(RunDepthProgram(window_, frame, quads, c.lock), S_OK);
        std::vector<uint32_t> reference(kScreenWidth * kScreenHeight, 0);
        for (UINT y = 0; y < frame.height; y++)
            for (UINT x = 0; x < frame.width; x++) {
                uint32_t colour = frame.background;
                float nearest = 1e9f;
                for (const AppDepthQuad &q : quads)
                    if (int(x) >= q.x0 && int(x) < q.x1 && int(y) >= q.y0 && int(y) < q.y1 && q.depth <= nearest)
                        colour = q.colour, nearest = q.depth;
                reference[(kWindowY + y) * kScreenWidth + kWindowX + x] = colour & 0xFFFFFF;
            }
        EXPECT_EQ(Differences(Shown(), reference), "");
    }
}

// An additional swap chain shows its own frame in its own window, beside
// the device's frame in the device's window.
TEST_F(ApplicationTest, AnAdditionalSwapChainPresentsToItsOwnWindow)
{
    constexpr int kSecondX = 160, kSecondY = 50;
    HWND second = CreateAppWindow(kSecondX, kSecondY, 48, 32);
    ASSERT_NE(second, nullptr);
    AppFrame frame = TwoQuads(AppPath::UserPointer);
    AppFrame other;
    other.width = 48, other.height = 32;
    other.background = 0xFF404000;
    other.quads = {{4, 4, 30, 20, 0xFF00FFFF}, {20, 10, 60, 40, 0xFFFF00FF}};
    EXPECT_EQ(RunSwapChainProgram(window_, frame, second, other), S_OK);
    std::vector<uint32_t> reference = Reference(frame);
    const std::vector<uint32_t> secondFrame = Reference(other);
    for (UINT y = 0; y < other.height; y++)
        for (UINT x = 0; x < other.width; x++)
            reference[(kSecondY + y) * kScreenWidth + kSecondX + x] =
                secondFrame[(kWindowY + y) * kScreenWidth + kWindowX + x];
    EXPECT_EQ(Differences(Shown(), reference), "");
    DestroyAppWindow(second);
}

TEST_F(ApplicationTest, GetRenderTargetDataReadsTheTargetsPixels)
{
    AppFrame frame;
    frame.width = 24, frame.height = 20;
    frame.background = 0xFF102030;
    frame.quads = {{1, 1, 9, 19, 0xFFC08040}, {6, 3, 23, 7, 0xFF4080C0}, {20, 15, 24, 20, 0xFFFFFFFF}};
    std::vector<uint32_t> pixels;
    ASSERT_EQ(RunReadBackProgram(window_, frame, &pixels), S_OK);
    ASSERT_EQ(pixels.size(), size_t{frame.width} * frame.height);
    uint32_t off = 0;
    std::string first;
    for (int y = 0; y < int(frame.height); y++)
        for (int x = 0; x < int(frame.width); x++) {
            const uint32_t got = pixels[size_t(y) * frame.width + size_t(x)] & 0xFFFFFF,
                           want = Drawn(frame, x, y) & 0xFFFFFF;
            if (got != want && off++ == 0)
                first = std::to_string(x) + ", " + std::to_string(y) + ": " + std::to_string(got) + " not " +
                        std::to_string(want);
        }
    EXPECT_EQ(off, 0u) << "first at " << first;
}

// Each quad's occlusion query counts the pixels it covers inside the target
// (all pass: no depth test), a query around no draw counts none, and an
// event issued after them signals; no answer is in before a flush, and a
// query not yet issued answers at once with no samples.
TEST_F(ApplicationTest, QueriesCountTheDrawnPixelsAndSignalTheirEvents)
{
    AppFrame frame = TwoQuads(AppPath::UserPointer, 3);
    AppQueryAnswers answers;
    ASSERT_EQ(RunQueryProgram(window_, frame, &answers), S_OK);
    ASSERT_EQ(answers.counts.size(), frame.quads.size() + 1);
    for (size_t i = 0; i < frame.quads.size(); i++) {
        const AppQuad &q = frame.quads[i];
        const auto inside = [](int a, int limit) { return a < 0 ? 0 : a > limit ? limit : a; };
        const uint32_t pixels = uint32_t(inside(q.x1, int(frame.width)) - inside(q.x0, int(frame.width))) *
                                uint32_t(inside(q.y1, int(frame.height)) - inside(q.y0, int(frame.height)));
        EXPECT_EQ(answers.counts[i], pixels) << "quad " << i;
    }
    EXPECT_EQ(answers.counts.back(), 0u);
    EXPECT_TRUE(answers.firstNotReady);
    EXPECT_EQ(answers.unissued, S_OK);
    EXPECT_EQ(answers.unissuedCount, 0u);
    EXPECT_EQ(answers.event, 1u);
    // A timestamp: eight bytes, the engine's clock after the frame's
    // work; it has no beginning and no four-byte answer.
    EXPECT_EQ(answers.timestampSize, 8u);
    EXPECT_EQ(uint32_t(answers.timestampBegin), kInvalidCall);
    EXPECT_EQ(uint32_t(answers.shortRead), kInvalidCall);
    EXPECT_GT(answers.timestamp, 0u);
    // A query after a timestamp answers with nothing issued after it;
    // disjoint and frequency queries answer too.
    EXPECT_EQ(answers.afterStamp, S_OK);
    EXPECT_EQ(answers.afterStampEvent, 1u);
    EXPECT_EQ(answers.disjointRead, S_OK);
    EXPECT_EQ(answers.disjoint, 0u);
    EXPECT_EQ(answers.frequencyRead, S_OK);
    EXPECT_GT(answers.frequency, 0u);
    EXPECT_EQ(Differences(Shown(), Reference(frame)), "");
}

// Quads drawn under state blocks: a recorded block blends, the block of
// the defaults made at the start draws opaque again, a pixel-state block
// brings the blending back; each frame equals the blend reference.
TEST_F(ApplicationTest, StateBlocksRestoreTheStatesAFrameDrawsWith)
{
    AppFrame frame;
    frame.background = 0xFF204060;
    frame.quads = {{4, 4, 40, 28, 0x80FF8000, AppWrite::Blended},
                   {20, 12, 52, 44, 0x4000FF00, AppWrite::Opaque},
                   {30, 30, 60, 60, 0x600000FF, AppWrite::Blended},
                   {0, 40, 24, 64, 0xC0FFFFFF, AppWrite::Blended},
                   {44, 0, 64, 20, 0x20FF00FF, AppWrite::Opaque}};
    ASSERT_EQ(RunStateBlockProgram(window_, frame), S_OK);
    EXPECT_EQ(Differences(Shown(), Reference(frame), 1), "");
}

// Integer and boolean constants drive a vertex program's rep and if, and
// state blocks capture, record and apply them.
TEST_F(ApplicationTest, IntegerAndBooleanConstantsReachTheProgramThroughStateBlocks)
{
    AppFrame frame;
    frame.background = 0xFF000040;
    ASSERT_EQ(RunFlowConstantsProgram(window_, frame), S_OK);
    // (i0, b0) of each quad.
    const int counts[4] = {2, 1, 2, 3};
    const bool on[4] = {true, false, true, true};
    for (int i = 0; i < 4; i++)
        frame.quads.push_back({4 + 15 * i, 8, 15 + 15 * i, 56,
                               0xFF000000u | uint32_t(counts[i] * 0.25 * 255 + 0.5) << 16 | (on[i] ? 0xFF00u : 0)});
    EXPECT_EQ(Differences(Shown(), Reference(frame), 1), "");
}

// The extended object and device: they answer for their interfaces (the
// plain ones do not), report the display's mode, keep their latency and
// priority, refuse the MANAGED pool, keep a DEFAULT buffer over ResetEx
// and show both frames through PresentEx.
TEST_F(ApplicationTest, AnExtendedDeviceDrawsPresentsAndResets)
{
    AppFrame first = TwoQuads(AppPath::UserPointer);
    AppFrame second;
    second.background = 0xFF103050;
    second.quads = {{4, 4, 40, 20, 0xFFF0C040}, {10, 24, 30, 36, 0xFF40F0C0}};
    AppExAnswers answers;
    ASSERT_EQ(RunExProgram(window_, first, second, &answers), S_OK);
    EXPECT_TRUE(answers.exObject);
    EXPECT_TRUE(answers.plainObject);
    EXPECT_TRUE(answers.exDevice);
    EXPECT_TRUE(answers.plainDevice);
    EXPECT_TRUE(answers.modesAgree);
    EXPECT_EQ(answers.width, kScreenWidth);
    EXPECT_EQ(answers.height, kScreenHeight);
    EXPECT_EQ(answers.rotation, 1); // D3DDISPLAYROTATION_IDENTITY
    EXPECT_EQ(answers.defaultLatency, 3u);
    EXPECT_EQ(answers.latency, 7u);
    EXPECT_EQ(answers.priority, -3);
    EXPECT_EQ(uint32_t(answers.managedTexture), kInvalidCall);
    EXPECT_EQ(uint32_t(answers.managedBuffer), kInvalidCall);
    EXPECT_EQ(answers.residency, S_OK);
    EXPECT_EQ(answers.vblank, S_OK);
    EXPECT_EQ(answers.deviceState, S_OK);
    EXPECT_EQ(answers.compose, S_OK);
    // The composition read back: each placed copy of the source rectangle
    // OR'ed over the destination's own bits, the one past the right edge
    // cut there (pixel x of a row in byte x / 8, bit 7 - x % 8).
    ASSERT_EQ(answers.composeSource.size(), size_t{kComposeHeight * kComposeRowBytes});
    ASSERT_EQ(answers.composeBefore.size(), answers.composeSource.size());
    const auto bit = [](const std::vector<uint8_t> &rows, int x, int y) {
        return (rows[size_t(y) * kComposeRowBytes + size_t(x) / 8] >> (7 - x % 8)) & 1;
    };
    std::vector<uint8_t> composed = answers.composeBefore;
    for (const auto &place : kComposePlaces)
        for (int y = 0; y < kComposeRect[3]; y++)
            for (int x = 0; x < kComposeRect[2]; x++) {
                const int dx = place[0] + kComposeOffset[0] + x, dy = place[1] + kComposeOffset[1] + y;
                if (dx >= int(kComposeWidth) || dy >= int(kComposeHeight))
                    continue;
                if (bit(answers.composeSource, kComposeRect[0] + x, kComposeRect[1] + y))
                    composed[size_t(dy) * kComposeRowBytes + size_t(dx) / 8] |= uint8_t(0x80 >> (dx % 8));
            }
    EXPECT_EQ(answers.composeAfter, composed);
    // The adapter's identifier is the graphics kernel's.
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index_);
    ASSERT_TRUE(NT_SUCCESS(D3DKMTOpenAdapterFromHdc(&open)));
    const D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
    EXPECT_EQ(answers.luidAnswer, S_OK);
    EXPECT_EQ(answers.luidLow, open.AdapterLuid.LowPart);
    EXPECT_EQ(answers.luidHigh, open.AdapterLuid.HighPart);
    EXPECT_TRUE(open.AdapterLuid.LowPart != 0 || open.AdapterLuid.HighPart != 0);
    EXPECT_TRUE(answers.exChain);
    EXPECT_EQ(answers.presentsFirst, 1u);
    EXPECT_EQ(answers.presents, 2u);
    EXPECT_EQ(Differences(Shown(), Reference(second)), "");
}

// An extended device is not lost by a mode change: PresentEx and
// CheckDeviceState answer S_PRESENT_MODE_CHANGED until a ResetEx, which
// it takes with a DEFAULT buffer still held; its next frame is shown on
// the new mode's screen.
TEST_F(ApplicationTest, AnExtendedDeviceIsResetAfterAModeChangeKeepingItsResources)
{
    constexpr UINT kWideWidth = 800, kWideHeight = 600;
    static int board = -1;
    board = index_;
    const auto changeMode = [] {
        simdxgk::SourceModeRequest mode;
        mode.width = kWideWidth, mode.height = kWideHeight;
        EXPECT_EQ(simdxgk::CommitSourceModes(board, {{0, mode}}), STATUS_SUCCESS);
        EXPECT_TRUE(simd3dkmt::BoardWaitIdle(board));
        simdesktop::SetScreenSize(int(kWideWidth), int(kWideHeight));
    };
    const AppFrame first = TwoQuads(AppPath::Default);
    AppFrame second = TwoQuads(AppPath::UserPointer, 5);
    second.background = 0xFF204010;
    AppExLossAnswers answers;
    ASSERT_EQ(RunExModeChangeProgram(window_, first, second, changeMode, &answers), S_OK);
    constexpr uint32_t kModeChanged = 0x08760877; // S_PRESENT_MODE_CHANGED
    EXPECT_EQ(uint32_t(answers.present), kModeChanged);
    EXPECT_EQ(uint32_t(answers.state), kModeChanged);
    EXPECT_EQ(uint32_t(answers.reset), 0u);
    EXPECT_EQ(uint32_t(answers.stateAfter), 0u);
    std::vector<uint32_t> reference(kWideWidth * kWideHeight, 0);
    for (UINT y = 0; y < second.height; y++)
        for (UINT x = 0; x < second.width; x++)
            reference[(kWindowY + y) * kWideWidth + kWindowX + x] = Drawn(second, int(x), int(y)) & 0xFFFFFF;
    EXPECT_EQ(Differences(Shown(), reference, 0, kWideWidth, kWideHeight), "");
}

// The device's smaller edges: texture memory from the segments the kernel
// driver reported, N-patch mode kept, no patch capabilities, a colour
// cursor, and GDI dialogs held to their rules across resets.
TEST_F(ApplicationTest, TheDeviceAnswersItsMemoryPatchesAndDialogRules)
{
    simwin32::ListAdapterDisplays();
    const AppEdgeAnswers a = RunDeviceEdgesProgram(window_);
    ASSERT_EQ(uint32_t(a.status), 0u);
    uint64_t bytes = 0;
    for (const DXGK_SEGMENTDESCRIPTOR &segment : simdxgk::AdapterStartQueries(index_).descriptors)
        bytes += (segment.Flags.Value & DXGK_SEGMENT_APERTURE) ? std::min<uint64_t>(segment.CommitLimit, segment.Size)
                                                              : segment.Size;
    ASSERT_GT(bytes, 1u << 20);
    EXPECT_EQ(a.textureMem, std::min<uint64_t>(bytes, 0xFFFFFFFFu) & ~uint64_t(0xFFFFF));
    constexpr DWORD kPatchCaps = 0x00200000 | 0x00400000 | 0x00800000 | 0x01000000;
    EXPECT_EQ(a.devCaps & kPatchCaps, 0u);
    EXPECT_EQ(a.cursorCaps & 1u, 1u); // a colour hardware cursor
    EXPECT_EQ(a.nPatchBefore, 0.0f);
    EXPECT_EQ(uint32_t(a.nPatchSet), 0u);
    EXPECT_EQ(a.nPatch, 3.5f);
    EXPECT_EQ(uint32_t(a.dialogsInScene), kInvalidCall);
    EXPECT_EQ(uint32_t(a.dialogsOn), 0u);
    EXPECT_EQ(uint32_t(a.resetUnlockable), kInvalidCall);
    EXPECT_EQ(uint32_t(a.resetLockable), 0u);
    EXPECT_EQ(uint32_t(a.resetWindowed), 0u);
    EXPECT_EQ(uint32_t(a.dialogsOff), 0u);
}

// The cursor on the driver's colour hardware pointer: its opaque pixels
// over the presented frame with the hot spot at the asked position, the
// transparent ones leaving the frame, nothing once hidden.
TEST_F(ApplicationTest, TheCursorShowsItsShapeAtItsHotSpot)
{
    static decltype(this) self = nullptr;
    static std::vector<simhw::Frame> frames;
    self = this;
    frames.clear();
    constexpr uint32_t kBackground = 0xFF203040, kCursor = 0x00E01060;
    const std::vector<std::pair<UINT, UINT>> marks = {{0, 0}, {5, 3}, {31, 31}, {2, 1}};
    constexpr UINT kHotX = 2, kHotY = 1;
    constexpr int kAtX = kWindowX + 20, kAtY = kWindowY + 12;
    AppCursorAnswers answers;
    ASSERT_EQ(RunCursorProgram(
                  window_, kBackground, kCursor, marks, kHotX, kHotY, kAtX, kAtY,
                  [] { frames.push_back(self->Shown()); }, [] { frames.push_back(self->Shown()); }, &answers),
              S_OK);
    EXPECT_EQ(answers.firstShow, FALSE);
    EXPECT_EQ(answers.secondShow, TRUE);
    EXPECT_EQ(answers.hide, TRUE);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t shown = 0; shown < 2; shown++) {
        std::string wrong;
        for (int y = kWindowY; y < kWindowY + 64; y++)
            for (int x = kWindowX; x < kWindowX + 64; x++) {
                const int cx = x - (kAtX - int(kHotX)), cy = y - (kAtY - int(kHotY));
                const bool mark = shown == 0 && std::find(marks.begin(), marks.end(),
                                                          std::pair<UINT, UINT>(UINT(cx), UINT(cy))) != marks.end();
                const uint32_t want = (mark ? kCursor : kBackground) & 0xFFFFFF;
                if ((frames[shown].At(x, y) & 0xFFFFFF) != want && wrong.size() < 200)
                    wrong += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
        EXPECT_EQ(wrong, "") << (shown ? "hidden" : "shown");
    }
}

// Software vertex processing: a vs_2_0 program and the fixed-function
// stage run over the source vertices into XYZRHW vertices after the
// viewport, against the test's own transform; elements the program leaves
// copied from the source unless D3DPV_DONOTCOPYDATA says not to.
TEST_F(ApplicationTest, ProcessVerticesTransformsIntoTheDestination)
{
    const std::vector<AppSourceVertex> vertices = {{-1.0f, -1.0f, 0.5f, 0xFF80C040, 0.25f, 0.5f},
                                                   {1.0f, 0.5f, 1.0f, 0x80FF0010, 1.0f, 0.0f},
                                                   {0.2f, -0.7f, 0.0f, 0x00000000, 0.5f, 0.75f}};
    const float constants[7][4] = {{0.5f, 0, 0, 0.1f}, {0, 0.5f, 0, -0.2f}, {0, 0, 0.25f, 0.5f}, {0, 0, 0.5f, 1},
                                   {1, 0.5f, 0.25f, 1}, {2, 3, 0, 0},       {0.5f, -1, 0, 0}};
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 1, 1};
    const float view[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.25f, 0, 1};
    const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -0.5f, 0};
    constexpr UINT kOffset = 2;
    AppProcessAnswers a;
    constexpr float kFogStart = 0.5f, kFogEnd = 3.0f;
    ASSERT_EQ(RunProcessVerticesProgram(window_, vertices, constants, world, view, projection, kOffset, kFogStart,
                                        kFogEnd, &a),
              S_OK);
    EXPECT_EQ(uint32_t(a.foggedHr), 0u);
    ASSERT_EQ(a.fogAlpha.size(), vertices.size());
    for (HRESULT hr : {a.shadedHr, a.copiedHr, a.keptHr, a.fixedHr, a.model3Hr})
        EXPECT_EQ(uint32_t(hr), 0u);
    ASSERT_EQ(a.model3.size(), vertices.size());
    ASSERT_EQ(a.shaded.size(), vertices.size());
    ASSERT_EQ(a.copied.size(), vertices.size());
    ASSERT_EQ(a.kept.size(), vertices.size());
    ASSERT_EQ(a.fixed.size(), vertices.size());
    // A clip-space position through the 64 x 64 viewport.
    auto screen = [](const double (&c)[4], const AppProcessedVertex &got, const char *what, size_t i) {
        const double rhw = 1.0 / c[3];
        const double want[4] = {(1 + c[0] * rhw) * 32, (1 - c[1] * rhw) * 32, c[2] * rhw, rhw};
        const float have[4] = {got.x, got.y, got.z, got.rhw};
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(have[k], want[k], 1e-4) << what << " vertex " << i << " component " << k;
    };
    for (size_t i = 0; i < vertices.size(); i++) {
        const AppSourceVertex &v = vertices[i];
        const double in[4] = {v.x, v.y, v.z, 1};
        double clip[4];
        for (int row = 0; row < 4; row++)
            clip[row] = in[0] * constants[row][0] + in[1] * constants[row][1] + in[2] * constants[row][2] +
                        in[3] * constants[row][3];
        for (const auto *got : {&a.shaded[i], &a.copied[i], &a.kept[i], &a.model3[i]})
            screen(clip, *got, "program", i);
        EXPECT_EQ(a.model3[i].colour, v.colour) << i;
        EXPECT_EQ(a.model3[i].u, v.u) << i; // copied: the program writes no coordinates
        // The colour by c4 per channel, to the nearest step.
        uint32_t colour = 0;
        const int shifts[4] = {16, 8, 0, 24};
        for (int k = 0; k < 4; k++) {
            const double channel = double(v.colour >> shifts[k] & 0xFF) / 255 * constants[4][k];
            colour |= uint32_t(std::lround(std::clamp(channel, 0.0, 1.0) * 255)) << shifts[k];
        }
        EXPECT_EQ(a.shaded[i].colour, colour) << i;
        EXPECT_NEAR(a.shaded[i].u, v.u * 2 + 0.5, 1e-6) << i;
        EXPECT_NEAR(a.shaded[i].v, v.v * 3 - 1, 1e-6) << i;
        EXPECT_EQ(a.copied[i].colour, v.colour) << i;
        EXPECT_EQ(a.copied[i].u, v.u) << i;
        EXPECT_EQ(a.copied[i].v, v.v) << i;
        uint32_t keptU = 0;
        std::memcpy(&keptU, &a.kept[i].u, 4);
        EXPECT_EQ(a.kept[i].colour, 0xCDCDCDCDu) << i;
        EXPECT_EQ(keptU, 0xCDCDCDCDu) << i;
        // Fixed function: row vectors through world, view and projection.
        double p[4] = {v.x, v.y, v.z, 1};
        for (const float *m : {world, view, projection}) {
            double next[4] = {};
            for (int col = 0; col < 4; col++)
                for (int k = 0; k < 4; k++)
                    next[col] += p[k] * m[k * 4 + col];
            std::copy(next, next + 4, p);
        }
        screen(p, a.fixed[i], "fixed", i);
        // Linear vertex fog by the camera-space depth.
        const double depth = (v.z * world[10] + world[14]) * view[10] + view[14];
        const double fog = std::clamp((kFogEnd - depth) / (kFogEnd - kFogStart), 0.0, 1.0);
        EXPECT_NEAR(double(a.fogAlpha[i]), fog * 255, 1.0) << i;
        EXPECT_EQ(a.fixed[i].colour, v.colour) << i;
        EXPECT_NEAR(a.fixed[i].u, v.u, 1e-6) << i;
        EXPECT_NEAR(a.fixed[i].v, v.v, 1e-6) << i;
    }
}

TEST_F(ApplicationTest, ExtendedCallsOfBadArgumentsAreRefusedBeforeTheDriver)
{
    const std::vector<AppRefusal> answers = RunExRefusalsProgram(window_, simd3d9::ApplicationDdiCalls);
    ASSERT_GT(answers.size(), 1u);
    for (const AppRefusal &a : answers) {
        EXPECT_EQ(uint32_t(a.result), kInvalidCall) << a.call;
        EXPECT_FALSE(a.reachedDriver) << a.call;
    }
}

TEST_F(ApplicationTest, BadCallsAreRefusedBeforeTheDriver)
{
    const std::vector<AppRefusal> answers = RunRefusalsProgram(window_, simd3d9::ApplicationDdiCalls);
    ASSERT_GT(answers.size(), 1u);
    for (const AppRefusal &a : answers) {
        EXPECT_EQ(uint32_t(a.result), kInvalidCall) << a.call;
        EXPECT_FALSE(a.reachedDriver) << a.call;
    }
}

} // namespace
