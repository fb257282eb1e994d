#pragma once
// The Direct3D 9 programs the application tests run (built against
// windows.h and d3d9.h alone) and the frames they draw.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ntdef.h"

struct HWND__;
typedef HWND__ *HWND;

// How a program's vertices reach the draw.
// Indexed draws a DEFAULT buffer's quads through an index buffer that
// takes them last to first; UserIndexed the same from the program's
// memory by DrawIndexedPrimitiveUP (32-bit indices, the vertices after
// three the indices never name).
enum class AppPath { Default, Managed, SystemMemory, UserPointer, Indexed, UserIndexed };

// A pre-transformed quad over [x0, x1) x [y0, y1) of one colour (ARGB).
// How a quad is written: over what lies there, blended by its alpha
// (source alpha, inverse source alpha), or kept only where its alpha is
// above 0x40 (alpha test GREATER).
enum class AppWrite { Opaque, Blended, AlphaTested };

struct AppQuad {
    int x0, y0, x1, y1;
    uint32_t colour;
    AppWrite write = AppWrite::Opaque;
};

struct AppFrame {
    UINT width = 64, height = 64; // the back buffer
    uint32_t background = 0;
    std::vector<AppQuad> quads;
    AppPath path = AppPath::Default;
    bool copy = false; // a copy swap chain, presented to the client area's top left
    // The quads drawn with the scissor test on, inside [left, right) x
    // [top, bottom) (set after the clear; with scissorBlock through a
    // recorded state block applied over a rectangle of the whole target).
    bool scissored = false, scissorBlock = false;
    int scissor[4] = {};
};

struct AppRefusal {
    const char *call;
    HRESULT result;
    bool reachedDriver; // the runtime called one of the driver's entries during the call
};

// The program's window: a popup whose client area is at (x, y) on the
// screen, of width x height; and its end.
HWND CreateAppWindow(int x, int y, int width, int height);
void DestroyAppWindow(HWND window);

// Clears, draws the quads in order, presents; the first failure.
HRESULT RunQuadsProgram(HWND window, const AppFrame &frame);
// Clears, then draws the quads one by one from the program's memory, each
// with the blend and alpha-test states its write asks for; presents.
HRESULT RunBlendProgram(HWND window, const AppFrame &frame);
// Draws the quads through a vs_2_0 (positions in pixels through the
// matrix in c0-c3, the colour passed on) and a ps_2_0 (the colour times c0,
// the tint) over an application declaration; presents.
HRESULT RunShaderProgram(HWND window, const AppFrame &frame, const float tint[4]);
// The runtime found as "d3d9.dll" by LoadLibraryA, Direct3DCreate9 taken
// from it by GetProcAddress: the frame drawn through the object it makes
// (as RunQuadsProgram draws), the module freed after.
HRESULT RunLoadedRuntimeProgram(HWND window, const AppFrame &frame);
// Draws the first frame, resets the device to the second's back buffer and
// draws the second.
HRESULT RunResetProgram(HWND window, const AppFrame &first, const AppFrame &second);
// As RunResetProgram, with states set between the two frames that would
// hide or recolour the second one if they outlived the Reset: blending
// that keeps the target, stage 0 selecting the texture factor, no colour
// writes, clockwise culling, a clamped sampler, a scaled world, a light
// and a vertex shader. What the device answers for them after the Reset
// (before the second frame sets its own lighting and culling), in the
// order named.
struct AppResetAnswers {
    DWORD alphaBlend = 0, srcBlend = 0, destBlend = 0, colourWrite = 0, cull = 0, lighting = 0, factor = 0;
    DWORD colourOp = 0, colourArg1 = 0, addressU = 0;
    float world00 = 0;
    BOOL lightOn = TRUE;
    bool shaderGone = false;
};
HRESULT RunResetStatesProgram(HWND window, const AppFrame &first, const AppFrame &second,
                              AppResetAnswers *answers);
// Draws the first frame from a DEFAULT buffer and presents it; then
// 'changeMode' changes the display's mode under the device. What the
// program is answered after that: a Clear and the Present of a frame,
// TestCooperativeLevel, a Reset with the DEFAULT buffer still held and one
// after its release, TestCooperativeLevel again; then the second frame
// drawn from the program's memory.
struct AppLossAnswers {
    HRESULT clear = E_FAIL, present = E_FAIL, cooperative = E_FAIL, resetHolding = E_FAIL, reset = E_FAIL,
            cooperativeAfter = E_FAIL;
};
HRESULT RunLostDeviceProgram(HWND window, const AppFrame &first, const AppFrame &second, void (*changeMode)(),
                             AppLossAnswers *answers);
// A full-screen program: the display's modes of X8R8G8B8 counted and
// listed, a device whose chain is full-screen at the frame's size and the
// first listed refresh rate of that size made (an extended one through
// CreateDeviceEx with the mode's record), the frame drawn from the
// program's memory and presented, 'shown' run while the device lives;
// an extended device presents the frame again and reads its chain's
// statistics between two readings of the performance counter; then the
// device released. What the program is answered.
struct AppFullScreenAnswers {
    UINT modes = 0;
    bool listed = false;                                   // the frame's size among the modes
    UINT displayWidth = 0, displayHeight = 0, refresh = 0; // the device's display mode
    HRESULT stats = E_FAIL;
    UINT presentCount = 0, presentRefresh = 0, syncRefresh = 0;
    int64_t syncTime = 0, before = 0, after = 0, frequency = 0;
    std::vector<uint16_t> gamma; // GetGammaRamp's answer
};
// With 'gamma' (256 red, then green, then blue values) the device sets
// that ramp before it draws, and answers what GetGammaRamp gives back.
// With 'next' the device is then reset (ResetEx for an extended one) to a
// full-screen chain of next's size at its first listed refresh rate, draws
// next and runs 'shown' again; with 'windowed' then reset to a windowed
// chain of its size, draws it and runs 'shown' once more.
HRESULT RunFullScreenProgram(HWND window, const AppFrame &frame, bool ex, void (*shown)(),
                             AppFullScreenAnswers *answers, const uint16_t *gamma = nullptr,
                             const AppFrame *next = nullptr, const AppFrame *windowed = nullptr);
// A quad over [x0, x1) x [y0, y1) textured with a texture of width x
// height texels (ARGB, row by row), each texel over an equal share of the
// quad, point sampled with clamped addresses. The texture is MANAGED, or DEFAULT and
// DYNAMIC; its level 0 is filled through LockRect row by row.
struct AppTexturedQuad {
    int x0, y0, x1, y1;
    UINT width, height;
    std::vector<uint32_t> texels;
    bool dynamicDefault = false;
    // A static DEFAULT texture written by UpdateTexture from a SYSTEMMEM
    // one, which the program locks instead (after the rewrite too).
    bool updated = false;
};
// Clears, draws the quad through a vs_2_0 (the texture coordinate passed
// on) and a ps_2_0 sampling stage 0, presents; then, when 'texel' is given,
// rewrites that one texel through a lock of its rectangle alone, draws and
// presents again.
HRESULT RunTexturedProgram(HWND window, const AppFrame &frame, const AppTexturedQuad &quad,
                           const uint32_t *texel = nullptr, UINT texelX = 0, UINT texelY = 0);
// Quads textured from a cube or a volume texture of A8R8G8B8 texels (point
// sampled, clamped, no mip filter) through a vs_2_0 (the position through
// c0-c3 as RunTexturedProgram's, a three-component coordinate passed on)
// and a ps_2_0 of a cube or volume sampler. Both are of edge 4 with two
// levels, level 1 holding 'decoy' alone. A cube's quad f (0 to 5, in the
// faces' order) covers [4 + 20 (f % 3), +16) x [8 + 24 (f / 3), +16): its
// coordinates hold 1 on axis f / 2 (-1 for an odd f) and run from -1 at
// the quad's left edge to 1 at its right on axis (f / 2 + 1) % 3, from -1
// at its top to 1 at its bottom on axis (f / 2 + 2) % 3. A volume's quad
// z (0 to 3) covers [4 + 30 (z % 2), +16) x [8 + 24 (z / 2), +16) at
// w = (z + 0.5) / 4, u and v running from 0 to 1 across and down. Texel
// (x, y) of face or slice n of level 0 is ShapedTexel(n, x, y), written
// through the level's lock. After a first frame the texel (changedX,
// changedY) of face or slice 'changedN' is rewritten to 'changed' (a
// cube's through its face's surface and a lock of that texel's rectangle,
// a volume's through its level's volume and a lock of its box) and the
// frame drawn again. The texture is MANAGED, or DEFAULT and DYNAMIC.
// With 'textureStage' no pixel shader is set: texture stage 0 selects the
// texture's colour and alpha instead.
struct AppShapedTexture {
    bool cube = true, dynamicDefault = false, textureStage = false;
    UINT changedN = 0, changedX = 0, changedY = 0;
    uint32_t changed = 0xFFFFFFFF, decoy = 0xFFFF00FF;
};
inline uint32_t ShapedTexel(UINT n, UINT x, UINT y)
{
    return 0xFF000000u | (n * 40 + 20) << 16 | (x * 60 + 10) << 8 | (y * 60 + 10);
}
HRESULT RunShapedTextureProgram(HWND window, const AppFrame &frame, const AppShapedTexture &texture);
// Pre-transformed quads (XYZRHW | DIFFUSE | TEX1) of 16 x 16 pixels, quad i
// at (16 (i % 4), 16 (i / 4)), drawn through the fixed-function pixel
// stage with their own texture-stage states (numbers as Direct3D 9's
// D3DTOP_ and D3DTA_ values; the stages after the given ones disabled),
// their diffuse colour and the texture factor 'factor'. A textured quad
// samples a MANAGED 2 x 2 texture of StageTexel(x, y), 8 x 8 pixels a
// texel, point sampled; an untextured one has no texture bound.
struct AppStage {
    uint32_t colourOp, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2;
    uint32_t colourArg0 = 1, alphaArg0 = 1; // CURRENT
};
struct AppStageQuad {
    std::vector<AppStage> stages;
    uint32_t diffuse;
    bool textured = true;
};
inline uint32_t StageTexel(UINT x, UINT y)
{
    static constexpr uint32_t kTexels[4] = {0x80FF8040, 0xFF2080C0, 0x40C0C0C0, 0xC0104080};
    return kTexels[(y & 1) * 2 + (x & 1)];
}
HRESULT RunTextureStageProgram(HWND window, const AppFrame &frame, const std::vector<AppStageQuad> &quads,
                               uint32_t factor);
// Instanced quads and a clipped one through a vs_2_0 (a stream 0 position
// in pixels plus a stream 1 offset, through the matrix in c0-c3 as
// RunTexturedProgram's; the stream 1 colour passed on) and the driver's
// pixel stage. A quad of [0, 12) x [0, 12) drawn by one indexed draw as
// instances.size() instances, instance i moved by its offset in its
// colour: the frequencies are set, captured in a vertex-state block, set
// back to 1 and restored by its Apply before the draw. Then 'clipped' as
// one instance, with clip plane 0 (in clip space) 'plane' and its enable
// applied by a block recorded for them. GetStreamSourceFreq and
// GetClipPlane are checked at each step (else E_FAIL).
struct AppInstance {
    float dx, dy;
    uint32_t colour;
};
HRESULT RunInstanceProgram(HWND window, const AppFrame &frame, const std::vector<AppInstance> &instances,
                           const float plane[4], const AppQuad &clipped);
// A fixed-function quad of XYZB3 | DIFFUSE vertices over [x0, x1) x
// [y1, y0) in clip space (view, projection and world 0 the identity; a
// 64 x 64 target puts (x, y) at pixel (32 x + 32, 32 - 32 y)), unlit, every
// vertex with the three weights, drawn with D3DRS_VERTEXBLEND
// 'vertexBlend' and world matrices 1-3 moving by 'moves' (x, y).
struct AppBlend {
    uint32_t vertexBlend;
    float weights[3];
    float moves[3][2];
    float x0, y0, x1, y1;
    uint32_t colour;
};
HRESULT RunVertexBlendProgram(HWND window, const AppFrame &frame, const AppBlend &blend);
// The same quad (view and projection the identity) through the other
// blends: every world matrix n from 0 to 20 moves by PaletteMove(n); the
// vertices carry 'betas' weights (of the FVF forms, the last beta then
// the indices when 'indices' is set) and the indices, packed as bytes in
// memory order (as UBYTE4 or as a D3DCOLOR's bytes), drawn with
// D3DRS_VERTEXBLEND 'vertexBlend' and D3DRS_INDEXEDVERTEXBLENDENABLE
// 'indexed'. The declared form has two weights and UBYTE4 indices; the
// tweened form no weights but a second position offset by 'second' from
// the first, tweened by 'tween'.
enum class AppBlendForm { Fvf, FvfColourIndices, Declared, Tweened };
struct AppPaletteBlend {
    AppBlendForm form = AppBlendForm::Fvf;
    uint32_t betas = 0; // 1 to 5, the FVF forms
    bool indices = false, indexed = false;
    uint32_t vertexBlend = 0;
    float weights[4] = {};
    uint8_t index[4] = {};
    float second[2] = {}, tween = 0;
    // Lit: the normal (tweened, of the two sets; of an FVF form, after the
    // betas), one white directional light along +z, the vertex colour as
    // the diffuse material.
    bool lit = false;
    float normal[3] = {0, 0, -1}, normal1[3] = {0, 0, -1};
    float x0 = -0.5f, y0 = 0.5f, x1 = 0, y1 = -0.5f;
    uint32_t colour = 0xFFFFFFFF;
};
// Lit, world matrix n also scales z by PaletteDepthScale(n), so that its
// normal matrix scales the normal's z by the inverse.
inline float PaletteDepthScale(unsigned n)
{
    return 1 + float(n) / 20;
}
inline void PaletteMove(unsigned n, float move[2])
{
    move[0] = float(int(n % 5) - 2) * 0.125f;
    move[1] = float(int(n / 5) - 2) * 0.125f;
}
HRESULT RunPaletteBlendProgram(HWND window, const AppFrame &frame, const AppPaletteBlend &blend);
// Fixed-function quads of untransformed vertices (XYZ | NORMAL | DIFFUSE)
// over [x0, x1) x [y0, y1) in pixels of a 64 x 64 target, each with one
// normal and one colour. The program places them at world depth 1, the
// view one unit back and a projection with w = z, so that (x, y) lands on
// pixel (16x + 32, 32 - 16y); with lighting, one directional light along
// +z and the material below, the vertex colour as the diffuse material.
struct AppLitQuad {
    int x0, y0, x1, y1;
    float normal[3];
    uint32_t colour;
};
struct AppLighting {
    bool on = false;
    uint32_t ambient = 0; // the ambient render state
    float lightDiffuse[3] = {}, lightAmbient[3] = {};
    float materialAmbient[3] = {}, materialEmissive[3] = {};
};
HRESULT RunFixedFunctionProgram(HWND window, const AppFrame &frame, const std::vector<AppLitQuad> &quads,
                                const AppLighting &lighting);
// A fixed-function scene: one square quad of untransformed vertices
// (XYZ | NORMAL | DIFFUSE, and SPECULAR when 'vertexSpecular'), all with
// one normal and colours, centred on a 64 x 64 target at camera-space
// depth 'depth' with a half side of depth / 2, so that it covers
// [16, 48) x [16, 48). The world moves it to depth - 1, the view one unit
// further and the projection keeps x and y with w = z. Colour vertex is on
// with the default sources: the vertex's diffuse colour is the diffuse
// material, its specular colour (when it carries one, else the
// material's) the specular material. Lights are in world space.
struct AppLight {
    int type = 3; // 1 point, 2 spot, 3 directional
    float diffuse[3] = {}, specular[3] = {}, ambient[3] = {};
    float position[3] = {}, direction[3] = {0, 0, 1};
    float range = 0, falloff = 0, attenuation[3] = {1, 0, 0}, theta = 0, phi = 0;
};
struct AppScene {
    float depth = 2;
    float normal[3] = {0, 0, -1};
    uint32_t diffuse = 0xFFFFFFFF, specular = 0;
    bool vertexSpecular = true;
    bool lighting = false, specularEnable = false, localViewer = true;
    uint32_t ambient = 0; // the ambient render state
    float materialAmbient[3] = {}, materialEmissive[3] = {}, materialSpecular[3] = {};
    float power = 0;
    std::vector<AppLight> lights;
    bool fog = false, rangeFog = false;
    int fogVertexMode = 0, fogTableMode = 0; // 0 none, 1 exp, 2 exp2, 3 linear
    float fogStart = 0, fogEnd = 1, fogDensity = 1;
    uint32_t fogColour = 0;
    bool diffuseStage = false; // stage 0 set to select the diffuse colour and alpha
};
HRESULT RunSceneProgram(HWND window, const AppFrame &frame, const AppScene &scene);
// The quad of AppScene (depth 2, unlit) whose corners carry the 2D
// coordinates (0, 0) top left to (1, 1) bottom right, drawn with stage 0's
// TEXCOORDINDEX 'index', its transform flags and matrix (row vectors),
// through the fixed-function vertex stage and a ps_2_0 that writes t0 as
// the colour.
// With 'stageTexture' no pixel shader is set: stage 0 selects the colour
// of a MANAGED 4 x 4 texture of GridTexel(x, y), point sampled with
// clamped addresses, at the coordinates.
struct AppTexcoords {
    uint32_t index = 0, flags = 0;
    float matrix[4][4] = {};
    float normal[3] = {0, 0, -1};
    bool stageTexture = false;
};
inline uint32_t GridTexel(UINT x, UINT y)
{
    return 0xFF000000u | (x * 70 + 20) << 16 | (y * 70 + 20) << 8 | ((x + y) * 30 + 10);
}
HRESULT RunTexcoordProgram(HWND window, const AppFrame &frame, const AppTexcoords &texcoords);
// What a program learns of the adapter before and after making its device:
// the capability record from both (equal byte for byte when 'same'), a
// few of its words, and CheckDeviceFormat's answers to a table of
// questions, each named.
struct AppCapsAnswers {
    HRESULT adapterCaps = S_OK, deviceCaps = S_OK, refCaps = S_OK;
    bool same = false;
    DWORD deviceType = 0, vertexShaderVersion = 0, pixelShaderVersion = 0, maxTextureWidth = 0;
    DWORD maxBlendMatrices = 0, maxBlendIndex = 0;
    struct Format {
        const char *question;
        HRESULT answer;
    };
    std::vector<Format> formats;
    // The adapter's identifier.
    HRESULT identifier = E_FAIL;
    std::string driver, description, deviceName;
    DWORD vendorId = 0, deviceId = 0;
    // ValidateDevice at the default stages, and with stage 0 bump mapping.
    HRESULT validDefault = E_FAIL, validBump = E_FAIL;
    DWORD passes = 0;
    BOOL software = FALSE; // GetSoftwareVertexProcessing of a software device
    // A clip status, a palette (entry 7) and the current palette read back.
    DWORD clipUnion = 0, clipIntersection = 0, paletteRed = 0;
    UINT currentPalette = 0;
};
AppCapsAnswers RunCapsProgram(HWND window);
// Bad calls on a device of a 64 x 64 back buffer without a depth buffer,
// each with its answer; 'driverCalls' counts the driver's entries called.
std::vector<AppRefusal> RunRefusalsProgram(HWND window, uint32_t (*driverCalls)());
// Direct3DCreate9Ex's object and a device of CreateDeviceEx: the first
// frame drawn from the program's memory (as RunQuadsProgram draws) and
// shown by PresentEx; a DEFAULT vertex buffer made and held; ResetEx to
// the second frame's back buffer; the second frame drawn from that buffer
// and shown by PresentEx. What the program was answered on the way.
struct AppExAnswers {
    bool exObject = false;      // the object answers IDirect3D9Ex and IDirect3D9
    bool plainObject = false;   // Direct3DCreate9's answers IDirect3D9 but not IDirect3D9Ex
    bool exDevice = false;      // the device answers IDirect3DDevice9Ex and IDirect3DDevice9
    bool plainDevice = false;   // a device of CreateDevice answers IDirect3DDevice9Ex not
    bool modesAgree = false;    // GetAdapterDisplayModeEx, GetDisplayModeEx and the plain calls
    UINT width = 0, height = 0; // of the display mode
    int rotation = 0;
    UINT defaultLatency = 0, latency = 0;
    INT priority = 99;
    HRESULT managedTexture = S_OK, managedBuffer = S_OK; // of the MANAGED pool on the device
    HRESULT residency = E_FAIL, vblank = E_FAIL, deviceState = E_FAIL;
    // A convolution kernel set, then a composition between two one-bit
    // surfaces, a rectangle of it past the destination's edge. The
    // surfaces' rows (kComposeRowBytes each) as the program wrote them
    // through LockRect, and the destination's as a lock read them back
    // after the composition.
    HRESULT compose = E_FAIL;
    std::vector<uint8_t> composeSource, composeBefore, composeAfter;
    HRESULT luidAnswer = E_FAIL;
    uint32_t luidLow = 0;
    int32_t luidHigh = 0;                 // GetAdapterLUID's
    bool exChain = false;                 // the implicit chain answers IDirect3DSwapChain9Ex
    UINT presentsFirst = 0, presents = 0; // its present count after each frame
};
// The Ex program's composition: two D3DFMT_A1 surfaces of kComposeWidth
// x kComposeHeight pixels; one source rectangle {x, y, width, height}
// placed at each of the positions, all moved by the offset, OR'ed.
constexpr uint32_t kComposeWidth = 64, kComposeHeight = 16, kComposeRowBytes = kComposeWidth / 8;
constexpr int kComposeRect[4] = {8, 0, 16, 8};
constexpr int kComposePlaces[2][2] = {{56, 4}, {8, 0}};
constexpr int kComposeOffset[2] = {0, 2};
HRESULT RunExProgram(HWND window, const AppFrame &first, const AppFrame &second, AppExAnswers *answers);
// As RunLostDeviceProgram for an extended device: the first frame from a
// DEFAULT buffer by PresentEx, the mode changed, then what PresentEx and
// CheckDeviceState answer, ResetEx with the buffer still held, then
// CheckDeviceState again; the second frame drawn from the program's
// memory.
struct AppExLossAnswers {
    HRESULT present = E_FAIL, state = E_FAIL, reset = E_FAIL, stateAfter = E_FAIL;
};
HRESULT RunExModeChangeProgram(HWND window, const AppFrame &first, const AppFrame &second,
                               void (*changeMode)(), AppExLossAnswers *answers);
// The extended calls given bad arguments, each answered as RunRefusalsProgram records.
std::vector<AppRefusal> RunExRefusalsProgram(HWND window, uint32_t (*driverCalls)());

// A frame drawn through an offscreen render target: 'target' (its size,
// clear colour and quads, from the program's memory) drawn into a render
// target; then on the back buffer, filled with the frame's background and
// 'fill' (its rectangle and colour) by ColorFill, the whole target copied
// by StretchRect to (copyX, copyY) at its size and its rectangle 'zoom'
// (x0, y0, x1, y1) to (zoomX, zoomY) at twice its size (point filter), the
// frame's quads drawn over; presented. Before the quads, a DEFAULT plain
// surface of the size of 'plain' filled with its colour by ColorFill, its
// top-left pixel rewritten through LockRect to 'marker', copied to the
// back buffer at plain's top left; and 'update' written by UpdateSurface
// from a SYSTEMMEM plain surface a pixel larger each way, its pixel (x, y)
// UpdatedTexel(x, y), from (1, 1). The back buffer, the render target at
// the start and after SetRenderTarget to it are one surface, else E_FAIL.
struct AppCopies {
    AppFrame target;
    AppQuad fill;
    int copyX, copyY;
    AppQuad zoom;
    int zoomX, zoomY;
    AppQuad plain;
    uint32_t marker;
    AppQuad update;
};
inline uint32_t UpdatedTexel(UINT x, UINT y)
{
    return 0xFF000000u | (x * 13 & 0xFF) << 16 | (y * 21 & 0xFF) << 8 | ((x + y) * 7 & 0xFF);
}
HRESULT RunRenderTargetProgram(HWND window, const AppFrame &frame, const AppCopies &copies);
// Clears the back buffer to the frame's background, draws its quads when
// 'drawFirst', fills 'fill' by ColorFill and presents.
HRESULT RunClearFillProgram(HWND window, const AppFrame &frame, const AppQuad &fill, bool drawFirst);
// Quads tested against the automatic D24S8 depth surface (cleared to 1,
// LESSEQUAL), drawn in order over the frame's target (w x h): each at
// camera-space depth 'depth', through the fixed-function stage (XYZ |
// DIFFUSE, a perspective projection from 1 to 10 that puts camera-space
// (x, y) at pixel (w/2 + w/2 x / depth, h/2 - h/2 y / depth)) unless
// 'screen', then pre-transformed (XYZRHW) with that projection's z and
// 1 / w. With 'lockAfterFirst' a MANAGED texture is made, written and
// loaded (its DEFAULT copy locked by the runtime) after the first quad.
struct AppDepthQuad {
    int x0, y0, x1, y1;
    float depth;
    uint32_t colour;
    bool screen = false;
};
HRESULT RunDepthProgram(HWND window, const AppFrame &frame, const std::vector<AppDepthQuad> &quads,
                        bool lockAfterFirst = false);
// Four quads side by side (x 4 + 15 i to 15 + 15 i, y 8 to 56) through a
// vs_2_0 whose colour is red 0.25 x i0.x (a rep of i0) plus green where
// b0 is set (if b0): quad 0 with i0 = 2 and b0 TRUE, captured in a vertex
// state block; 1 with i0 = 1, b0 FALSE; 2 after the captured block's
// Apply; 3 after that of a block recorded with i0 = 3 and b0 TRUE. The
// getters are checked against what each step set (E_FAIL when one
// differs), the pixel shader's integer and boolean constants through a
// pixel-state block too.
HRESULT RunFlowConstantsProgram(HWND window, const AppFrame &frame);
// The device over 'window' draws 'frame' into its back buffer and
// 'other' into the back buffer of an additional swap chain over 'second'
// (its size that window's client area), each presented through its chain.
// The chains are counted, found again by GetSwapChain and the implicit
// one's back buffer is the device's (else E_FAIL).
HRESULT RunSwapChainProgram(HWND window, const AppFrame &frame, HWND second, const AppFrame &other);
// 'frame' drawn into a render target of its size and read back by
// GetRenderTargetData into a SYSTEMMEM offscreen plain surface; its rows,
// width words each, into 'pixels'.
HRESULT RunReadBackProgram(HWND window, const AppFrame &frame, std::vector<uint32_t> *pixels);

// Each of the frame's quads drawn from the program's memory inside an
// occlusion query of its own, then a query around no draw, then an event
// query issued after them all; the counts in that order (the empty one
// last), whether the first quad's query answered S_FALSE when asked
// right after its end, before any flush, and the event's answer. Each
// answer is awaited with D3DGETDATA_FLUSH. A query made and not yet issued
// answers at once: the first one's answer and count before its beginning.
struct AppQueryAnswers {
    std::vector<uint32_t> counts;
    bool firstNotReady = false;
    uint32_t event = 0;
    HRESULT unissued = E_FAIL;
    uint32_t unissuedCount = 0xFFFFFFFF;
    // Then a timestamp: its answer, its data size, what its Issue(BEGIN)
    // and its GetData of four bytes answered.
    uint64_t timestamp = 0;
    uint32_t timestampSize = 0;
    HRESULT timestampBegin = S_OK, shortRead = S_OK;
    // An event issued right after the timestamp's end, with nothing after
    // it; a disjoint query around a draw and a frequency query: what
    // awaiting each (with D3DGETDATA_FLUSH) answered, and their answers.
    HRESULT afterStamp = E_FAIL, disjointRead = E_FAIL, frequencyRead = E_FAIL;
    uint32_t afterStampEvent = 0, disjoint = 0xFFFFFFFF;
    uint64_t frequency = 0;
};
HRESULT RunQueryProgram(HWND window, const AppFrame &frame, AppQueryAnswers *answers);

// The frame's quads drawn from the program's memory, quad i under a state
// block: i % 3 == 0 one recorded between BeginStateBlock and EndStateBlock
// (lighting and culling off, blending by source alpha, the diffuse colour
// and alpha through stage 0, the coloured FVF), 1 the block of all states
// made at the start (the defaults: no blending) with the FVF set again, 2
// a pixel-state block made while the recorded one was in force. Between
// the draws it checks what blocks answer through the getters (a recorded
// block is not in force until applied, a vertex-state block leaves the
// pixel states, Capture takes the states in force, a pixel shader
// constant among them); a wrong answer is E_FAIL.
HRESULT RunStateBlockProgram(HWND window, const AppFrame &frame);
// A windowed device of a lockable 64 x 64 X8R8G8B8 back buffer: its
// capabilities, texture memory and N-patch mode, and GDI dialogs asked
// for inside a scene, outside it, then kept over resets to the display's
// first listed mode without and with a lockable back buffer and back to
// the window.
struct AppEdgeAnswers {
    HRESULT status = E_FAIL; // the device's creation
    DWORD devCaps = 0, cursorCaps = 0;
    UINT textureMem = 0;
    float nPatchBefore = -1, nPatch = -1;
    HRESULT nPatchSet = E_FAIL;
    HRESULT dialogsInScene = E_FAIL, dialogsOn = E_FAIL;
    HRESULT resetUnlockable = E_FAIL, resetLockable = E_FAIL, resetWindowed = E_FAIL, dialogsOff = E_FAIL;
};
AppEdgeAnswers RunDeviceEdgesProgram(HWND window);
// A windowed device of a 64 x 64 back buffer cleared to 'background' and
// presented; a 32 x 32 A8R8G8B8 cursor of opaque 'colour' at the pixels
// 'marks' (transparent elsewhere) with its hot spot at (hotX, hotY), put
// at (x, y) of the desktop and shown ('shown' runs), then hidden ('hidden'
// runs). ShowCursor's answers: the first show, a second show, the hide.
struct AppCursorAnswers {
    BOOL firstShow = TRUE, secondShow = FALSE, hide = FALSE;
};
HRESULT RunCursorProgram(HWND window, uint32_t background, uint32_t colour,
                         const std::vector<std::pair<UINT, UINT>> &marks, UINT hotX, UINT hotY, int x, int y,
                         void (*shown)(), void (*hidden)(), AppCursorAnswers *answers);
// Software vertex processing into SYSTEMMEM buffers of XYZRHW | DIFFUSE |
// TEX1 vertices, on a software device of a 64 x 64 back buffer (the
// viewport over it). The source vertices go in a DEFAULT buffer of
// position (three floats), a D3DCOLOR and two coordinates under a
// declaration. 'shaded': a vs_2_0 program (oPos = m4x4 v0 by c0-c3, oD0 =
// colour x c4, oT0.xy = coordinates x c5 + c6) with 'constants' (c0-c6);
// 'copied' and 'kept': a program writing only oPos (m4x4 by c0-c3) into
// a buffer filled with 0xCD bytes first, without and with
// D3DPV_DONOTCOPYDATA; 'fixed': the fixed-function stage (no lighting,
// the world, view and projection given) over the same vertices as XYZ |
// DIFFUSE | TEX1, into the first vertex of the buffer after 'offset';
// 'model3': a vs_3_0 program (o0 position = m4x4 v0 by c0-c3, o1 colour =
// v1, both declared as outputs) without D3DPV_DONOTCOPYDATA; 'fogAlpha':
// the fixed-function stage again with linear vertex fog from 'fogStart' to
// 'fogEnd', into XYZRHW | DIFFUSE | SPECULAR vertices: each specular
// colour's alpha.
struct AppSourceVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
struct AppProcessedVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};
struct AppProcessAnswers {
    HRESULT shadedHr = E_FAIL, copiedHr = E_FAIL, keptHr = E_FAIL, fixedHr = E_FAIL, model3Hr = E_FAIL;
    std::vector<AppProcessedVertex> shaded, copied, kept, fixed, model3;
    HRESULT foggedHr = E_FAIL;
    std::vector<uint32_t> fogAlpha;
};
HRESULT RunProcessVerticesProgram(HWND window, const std::vector<AppSourceVertex> &vertices,
                                  const float (&constants)[7][4], const float (&world)[16], const float (&view)[16],
                                  const float (&projection)[16], UINT offset, float fogStart, float fogEnd,
                                  AppProcessAnswers *answers);
