// The demonstration's Direct3D 10 section: a family-14 board started with
// qxkmd, the profile key and a profile database in the system directory, and
// the test runtime that loads qxd3d10 through LoadLibraryW (its entry runs at
// attach), opens the adapter with OpenAdapter10_2, prints the supported
// versions, the caps and the device size, creates an 11-level device (the
// entries written, the escapes sent), asks the format questions of a few
// formats, creates a vertex buffer with initial data, a render target and
// staging copies, copies, maps and prints what it read, creates the
// triangle's views, state objects and element layout, clears the target to
// a colour and saves it as "d3d10_clear.png" (compared with the colour's own
// packing), binds the triangle's objects and draws without shaders (the
// batch the kernel took, the engine's record of the draw packet), draws the
// first triangle with its shaders and saves it as "d3d10_triangle.png"
// (its CRC-32 beside the reference's), draws it again into a 640 x 480
// B8G8R8A8 back buffer, sets a front buffer as the display mode and presents
// the back buffer with a DXGI flip: the display controller's scan-out is
// saved as "d3d10_present.png" and compared with the drawn frame and the
// reference; creates the triangle's shaders on the hardware object, flushes (the batch the runtime took, the
// fence of the board), destroys; then draws the triangle on a stereo device and presents its anaglyph as
// "d3d10_stereo.png", and after one adjust request the configuration panel as "d3d10_stereo_panel.png";
// closes and unloads. Last, on a board of two linked GPUs in alternate frames, the triangle for four
// frames, each presented by a blit: which member drew and presented each, the copies between the
// members' memories, and the last frame saved as "d3d10_linked.png" beside the single-GPU reference.
#include "direct3d10.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "direct3d9.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3d10_runtime.h"
#include "sim/board.h"
#include "sim/d3dkmt_sim.h"
#include "sim/display_controller.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/gart.h"
#include "sim/png.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/vertical_blank.h"
#include "sim/win32_sim.h"
#include "submission.h"
#include "d3d10_triangle_reference.h"
#include "util/crc32.h"
#include "wire/command_buffer.h"
#include "wire/control_records.h"
#include "wire/umd_adapter_info.h"

namespace
{

// The objects the sections draw with; 'token' stands for the runtime's
// handle of each, and must outlive them.
// A render-target view of a whole single-level 2D texture.
void MakeTargetView(D3D11DDI_DEVICEFUNCS &f, D3D10DDI_HDEVICE h, D3D10DDI_HRESOURCE resource, UINT format,
                    uint32_t *token, std::vector<uint8_t> *view)
{
    D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
    rtv.hDrvResource = resource;
    rtv.Format = format;
    rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    rtv.Tex2D = {0, 0, 1};
    // The driver first tells how many bytes its private part needs, the caller provides them, and
    // their address becomes the handle. The vector must therefore not be resized or freed while
    // the view exists. The layout, state, shader and query objects below follow the same pattern.
    view->resize(f.pfnCalcPrivateRenderTargetViewSize(h, &rtv));
    f.pfnCreateRenderTargetView(h, &rtv, {view->data()}, {token});
}

// The triangle's element layout: a position and a colour of four floats.
void MakeTriangleLayout(D3D11DDI_DEVICEFUNCS &f, D3D10DDI_HDEVICE h, uint32_t *token, std::vector<uint8_t> *layout)
{
    // The colour starts at byte 16, right behind the four floats of the position. The last number
    // of each element is the shader input register: 0 for the position, 1 for the colour, which
    // the triangle's vertex shader has to match.
    const D3D10DDIARG_INPUT_ELEMENT_DESC elements[2] = {{0, 0, 2, 0, 0, 0}, {0, 16, 2, 0, 0, 1}};
    const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {elements, 2};
    layout->resize(f.pfnCalcPrivateElementLayoutSize(h, &layoutArgs));
    f.pfnCreateElementLayout(h, &layoutArgs, {layout->data()}, {token});
}

// The triangle's vertex and pixel shaders.
void MakeTriangleShaders(D3D11DDI_DEVICEFUNCS &f, D3D10DDI_HDEVICE h, uint32_t *token, std::vector<uint8_t> *vs,
                         std::vector<uint8_t> *ps)
{
    const std::vector<uint32_t> vsWords = D3D10TriangleShader(true), psWords = D3D10TriangleShader(false);
    // The words are copied into ULONG vectors because the entries take ULONG pointers, and that
    // type need not be the same as uint32_t. The copies end with this function, so they serve the
    // size and create calls and nothing later.
    const std::vector<ULONG> vsTokens(vsWords.begin(), vsWords.end()), psTokens(psWords.begin(), psWords.end());
    vs->resize(f.pfnCalcPrivateShaderSize(h, vsTokens.data(), nullptr));
    ps->resize(f.pfnCalcPrivateShaderSize(h, psTokens.data(), nullptr));
    f.pfnCreateVertexShader(h, vsTokens.data(), {vs->data()}, {token}, nullptr);
    f.pfnCreatePixelShader(h, psTokens.data(), {ps->data()}, {token}, nullptr);
}

void PrintD3D10Escapes(simd3d10::Runtime &runtime, const char *when)
{
    for (const simd3d10::EscapeEntry &e : runtime.Escapes()) {
        // Escapes of 40 bytes are taken as ten words: class, code and, in word 4, the answer.
        // Others may be of any length, so just the first word is shown, with 0 standing in when
        // there is none.
        if (e.size == 40 && e.words.size() == 10)
            std::printf("direct3d10: %s escape class %u code %2u%s -> 0x%08x, answer 0x%08x\n", when,
                        e.words[0], e.words[1], e.hardwareAccess ? " (hardware access)" : "",
                        static_cast<unsigned>(e.result), e.words[4]);
        else
            std::printf("direct3d10: %s escape of %u bytes, first word 0x%08x -> 0x%08x\n", when, e.size,
                        e.words.empty() ? 0 : e.words[0], static_cast<unsigned>(e.result));
    }
    // Emptying the list makes the next call report just the escapes sent since this one, which is
    // how the "create" and "destroy" prints are kept apart.
    runtime.ClearEscapes();
}

void PrintD3D10Batches(simd3d10::Runtime &runtime, int index)
{
    // The last word of a kept batch is the end marker, so it is left out of the count: 101 words
    // print as 100 dwords. The first four words are read without a check, so a batch must hold at
    // least those.
    for (const simd3d9::KeptBuffer &b : runtime.Kernel().Buffers())
        std::printf("direct3d10: batch of %zu dword(s) (header %08x %08x %08x %08x, end marker %08x), "
                    "%zu allocation(s) -> 0x%08x\n",
                    b.command.size() - 1, b.command[0], b.command[1], b.command[2], b.command[3],
                    b.command.back(), b.allocations.size(), static_cast<unsigned>(b.result));
    runtime.Kernel().ClearBuffers();
    // The wait comes before the fences are read, since a board still working would show a
    // completed fence behind the submitted one. If the wait gives up, the line says so.
    const bool idle = simd3dkmt::BoardWaitIdle(index);
    std::printf("direct3d10: fences submitted %u, completed %u%s\n", simdxgk::LastSubmittedFence(index),
                simdxgk::LastCompletedFence(index), idle ? "" : " (not idle)");
}

// CheckFormatSupport of three formats and the quality levels of 4 samples.
void PrintD3D10Formats(simd3d10::RuntimeDeviceRecord &r)
{
    const struct {
        DXGI_FORMAT format;
        const char *name;
    } formats[] = {{28, "R8G8B8A8_UNORM"}, {45, "D24_UNORM_S8_UINT"}, {71, "BC1_UNORM"}};
    for (const auto &f : formats) {
        // Both answers start at 0, so an entry that writes nothing prints as no support and no
        // quality levels, not as leftovers of the format before.
        UINT caps = 0, levels = 0;
        r.funcs.pfnCheckFormatSupport(r.Handle(), f.format, &caps);
        r.funcs.pfnCheckMultisampleQualityLevels(r.Handle(), f.format, 4, &levels);
        std::printf("direct3d10: CheckFormatSupport %s (%u) -> 0x%02x; 4 samples: %u quality level(s)\n",
                    f.name, f.format, caps, levels);
    }
}

// A runtime resource: its description in the 11 layout.
D3D11DDIARG_CREATERESOURCE D3D10ResourceArgs(const D3D10DDI_MIPINFO *mip, UINT dimension, UINT usage,
                                             UINT bind, UINT cpu, DXGI_FORMAT format,
                                             const D3D10_DDIARG_SUBRESOURCE_UP *initial)
{
    // The fields not set here stay zero, among them the primary description, which the stereo
    // section fills in itself. The result merely points at the mip information and the initial
    // data, so both must live until CreateResource has been called with it.
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = mip;
    a.pInitialDataUP = initial;
    a.ResourceDimension = dimension;
    a.Usage = usage, a.BindFlags = bind, a.MapFlags = cpu;
    a.Format = format;
    a.SampleDesc = {1, 0};
    // One level and one array slice mean that the mip list needs a single entry and the initial
    // data a single subresource.
    a.MipLevels = a.ArraySize = 1;
    return a;
}

// A vertex buffer with initial data, a 64 x 64 R8G8B8A8 render target and a
// staging texture: the target is filled, copied to the staging texture,
// mapped and read; the vertex buffer goes to a staging buffer the same way.
void PrintD3D10Resources(simd3d10::Runtime &runtime, int device)
{
    simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
    // Three vertices of four floats each, 48 bytes; z is 0 and w is 1 throughout, so x and y are
    // already positions on the screen's -1 to 1 scale.
    const float vertices[12] = {-0.5f, -0.5f, 0, 1, 0.5f, -0.5f, 0, 1, 0, 0.5f, 0, 1};
    const D3D10_DDIARG_SUBRESOURCE_UP vertexData = {vertices, sizeof vertices, 0};
    // A buffer is described as a single row whose width is its size in bytes, here 48 by 1 by 1,
    // given once as the texel size and once as the physical size.
    const D3D10DDI_MIPINFO bufferMip = {sizeof vertices, 1, 1, sizeof vertices, 1, 1};
    const D3D10DDI_MIPINFO targetMip = {64, 64, 1, 64, 64, 1};
    const int vb = runtime.CreateResource(
        device, D3D10ResourceArgs(&bufferMip, D3D10DDIRESOURCE_BUFFER, 0, 0x01, 0, 0, &vertexData));
    // The staging resources carry no bind flags and ask for CPU access; the vertex buffer and the
    // target do not, which is why their contents are read through copies.
    const int vbCopy = runtime.CreateResource(
        device, D3D10ResourceArgs(&bufferMip, D3D10DDIRESOURCE_BUFFER, 3, 0, 3, 0, nullptr));
    const int target = runtime.CreateResource(
        device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x20 | 0x08, 0, 28, nullptr));
    const int staging = runtime.CreateResource(
        device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, 28, nullptr));
    std::printf("direct3d10: CreateResource vertex buffer (%zu bytes, initial data) %s, its staging copy %s, "
                "64 x 64 R8G8B8A8 render target %s, staging texture %s\n",
                sizeof vertices, vb >= 0 ? "made" : "refused", vbCopy >= 0 ? "made" : "refused",
                target >= 0 ? "made" : "refused", staging >= 0 ? "made" : "refused");
    // The copies and maps below need all four resources, so one refusal ends the section.
    if (vb < 0 || vbCopy < 0 || target < 0 || staging < 0)
        return;
    // The target: a gradient, red across and green down.
    std::vector<uint8_t> image(64 * 64 * 4);
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) {
            uint8_t *p = &image[(y * 64 + x) * 4];
            // Four steps per pixel keep the ramp within a byte: it ends at 63 * 4 = 252. Pixel
            // (0,0) is therefore 00 00 80 ff and pixel (63,63) is fc fc 80 ff, the values to look
            // for in the map's line.
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = 0x80, p[3] = 0xFF;
        }
    // A null box means the whole subresource; the source rows are tightly packed, 256 bytes apart.
    r.funcs.pfnResourceUpdateSubresourceUP(r.Handle(), runtime.ResourceHandle(target), 0, nullptr,
                                           image.data(), 64 * 4, 0);
    // Both copies are issued before either map, and each map names the destination of one of them.
    // Reading a staging resource before its copy would show its old contents.
    r.funcs.pfnResourceCopy(r.Handle(), runtime.ResourceHandle(staging), runtime.ResourceHandle(target));
    r.funcs.pfnResourceCopy(r.Handle(), runtime.ResourceHandle(vbCopy), runtime.ResourceHandle(vb));
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    r.funcs.pfnResourceMap(r.Handle(), runtime.ResourceHandle(staging), 0, D3D10_DDI_MAP_READ, 0, &m);
    if (m.pData) {
        uint32_t same = 0;
        // Rows are compared one at a time because the driver chooses the row pitch of the mapping,
        // which may be larger than the 256 bytes of a row in the image.
        for (uint32_t y = 0; y < 64; y++)
            same += std::memcmp(static_cast<uint8_t *>(m.pData) + y * m.RowPitch, &image[y * 256], 256) == 0;
        const auto *px = static_cast<const uint8_t *>(m.pData);
        // The last pixel lies 63 pitches down and 63 * 4 = 252 bytes across.
        const auto *last = px + 63 * m.RowPitch + 63 * 4;
        std::printf(
            "direct3d10: staging map: row pitch %u; pixel (0,0) %02x %02x %02x %02x, pixel (63,63) %02x "
            "%02x %02x %02x; %u of 64 rows as written\n",
            m.RowPitch, px[0], px[1], px[2], px[3], last[0], last[1], last[2], last[3], same);
    }
    r.funcs.pfnResourceUnmap(r.Handle(), runtime.ResourceHandle(staging), 0);
    m = {};
    r.funcs.pfnResourceMap(r.Handle(), runtime.ResourceHandle(vbCopy), 0, D3D10_DDI_MAP_READ, 0, &m);
    if (m.pData) {
        float read[12];
        std::memcpy(read, m.pData, sizeof read);
        // Elements 0, 4 and 8 are the x of the three vertices, with y next to each. The comparison
        // covers all twelve floats bit by bit, so a change in z or w is reported too although it
        // is not printed.
        std::printf("direct3d10: vertex buffer read back: (%.2f, %.2f) (%.2f, %.2f) (%.2f, %.2f)%s\n",
                    read[0], read[1], read[4], read[5], read[8], read[9],
                    std::memcmp(read, vertices, sizeof read) == 0 ? ", as created" : ", differs");
    }
    r.funcs.pfnResourceUnmap(r.Handle(), runtime.ResourceHandle(vbCopy), 0);
    for (int res : {vb, vbCopy, target, staging})
        runtime.DestroyResource(res);
    std::printf("direct3d10: resources destroyed; errors reported so far: %zu\n", runtime.Errors().size());
}

// The triangle's render-target view, element layout and state objects, and
// a clear of the target read back through a staging copy.
void PrintD3D10Clear(simd3d10::Runtime &runtime, int device)
{
    simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
    const D3D10DDI_HDEVICE h = r.Handle();
    constexpr uint32_t kSide = 64;
    const D3D10DDI_MIPINFO mip = {kSide, kSide, 1, kSide, kSide, 1};
    const int target = runtime.CreateResource(
        device, D3D10ResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x20 | 0x08, 0, 28, nullptr));
    const int staging =
        runtime.CreateResource(device, D3D10ResourceArgs(&mip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, 28, nullptr));
    if (target < 0 || staging < 0) {
        std::printf("direct3d10: clear target or its staging copy refused\n");
        return;
    }
    // One variable serves as the runtime's handle for all objects of this section. The driver is
    // given its address, so it is declared ahead of them and lives until they are destroyed.
    uint32_t token = 0;
    std::vector<uint8_t> view;
    MakeTargetView(r.funcs, h, runtime.ResourceHandle(target), 28, &token, &view);

    const D3D10DDIARG_INPUT_ELEMENT_DESC position = {0, 0, 2, 0, 0, 0}; // R32G32B32A32_FLOAT at register 0
    const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {&position, 1};
    std::vector<uint8_t> layout(r.funcs.pfnCalcPrivateElementLayoutSize(h, &layoutArgs));
    r.funcs.pfnCreateElementLayout(h, &layoutArgs, {layout.data()}, {&token});
    // The description is the 10.1 form while the function table's entry is typed for the 10.0 one,
    // hence the casts on both calls. The size call and the create call must be given the same
    // description, or the memory could be too small.
    D3D10_1_DDI_BLEND_DESC blendDesc = {};
    // Everything else in the description is zero, so without these masks no colour channel would
    // be enabled for writing. They are set for each target slot, not just the one in use.
    for (auto &t : blendDesc.RenderTarget)
        t.RenderTargetWriteMask = 0xF;
    std::vector<uint8_t> blend(
        r.funcs.pfnCalcPrivateBlendStateSize(h, reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&blendDesc)));
    r.funcs.pfnCreateBlendState(h, reinterpret_cast<const D3D10_DDI_BLEND_DESC *>(&blendDesc), {blend.data()},
                                {&token});
    D3D10_DDI_DEPTH_STENCIL_DESC dsDesc = {};
    dsDesc.DepthFunc = 8; // ALWAYS, depth off
    std::vector<uint8_t> depthStencil(r.funcs.pfnCalcPrivateDepthStencilStateSize(h, &dsDesc));
    r.funcs.pfnCreateDepthStencilState(h, &dsDesc, {depthStencil.data()}, {&token});
    D3D10_DDI_RASTERIZER_DESC rsDesc = {};
    rsDesc.FillMode = 3, rsDesc.CullMode = 1, rsDesc.DepthClipEnable = 1;
    std::vector<uint8_t> rasterizer(r.funcs.pfnCalcPrivateRasterizerStateSize(h, &rsDesc));
    r.funcs.pfnCreateRasterizerState(h, &rsDesc, {rasterizer.data()}, {&token});
    std::printf("direct3d10: render-target view (%zu bytes), element layout (%zu), blend (%zu), depth-stencil "
                "(%zu), rasterizer (%zu) created; errors so far: %zu\n",
                view.size(), layout.size(), blend.size(), depthStencil.size(), rasterizer.size(),
                runtime.Errors().size());

    float colour[4] = {0.2f, 0.4f, 0.8f, 1.0f};
    r.funcs.pfnClearRenderTargetView(h, {view.data()}, colour);
    r.funcs.pfnResourceCopy(h, runtime.ResourceHandle(staging), runtime.ResourceHandle(target));
    // Direct3D 10's UNORM conversion: nearest, halves up.
    uint8_t want[4];
    // With this rounding 0.2 gives 51.5, cut to 51, and 0.4 and 0.8 give 102 and 204. The expected
    // pixel is 33 66 cc ff.
    for (int c = 0; c < 4; c++)
        want[c] = uint8_t(colour[c] * 255.0 + 0.5);
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    r.funcs.pfnResourceMap(h, runtime.ResourceHandle(staging), 0, D3D10_DDI_MAP_READ, 0, &m);
    if (m.pData) {
        // The picture is gathered into tightly packed rows, dropping any padding of the mapped
        // pitch, because both the pixel comparison and the PNG call below count on rows of kSide *
        // 4 bytes.
        std::vector<uint8_t> frame(kSide * kSide * 4);
        uint32_t equal = 0;
        for (uint32_t y = 0; y < kSide; y++) {
            std::memcpy(&frame[y * kSide * 4], static_cast<uint8_t *>(m.pData) + y * m.RowPitch, kSide * 4);
            // Each pixel is compared as four bytes, alpha included, so a complete clear counts 64
            // * 64 = 4096.
            for (uint32_t x = 0; x < kSide; x++)
                equal += std::memcmp(&frame[(y * kSide + x) * 4], want, 4) == 0;
        }
        // The format stores red first, so the writer is told RGBA order. The present sections save
        // display frames without this option.
        const bool saved = sim::WritePng("d3d10_clear.png", kSide, kSide, frame.data(), kSide * 4,
                                          sim::PngWriteOptions{sim::PixelOrder::RGBA, false});
        std::printf("direct3d10: ClearRenderTargetView (%.1f, %.1f, %.1f, %.1f): %u of %u pixels %02x %02x %02x "
                    "%02x as packed; %s\n",
                    colour[0], colour[1], colour[2], colour[3], equal, kSide * kSide, want[0], want[1], want[2],
                    want[3], saved ? "saved as d3d10_clear.png" : "not saved");
    }
    r.funcs.pfnResourceUnmap(h, runtime.ResourceHandle(staging), 0);
    // The objects go before the resources: the view refers to the target, so the target must still
    // exist when the view is destroyed. The vectors holding their memory are freed when the
    // function returns.
    r.funcs.pfnDestroyRasterizerState(h, {rasterizer.data()});
    r.funcs.pfnDestroyDepthStencilState(h, {depthStencil.data()});
    r.funcs.pfnDestroyBlendState(h, {blend.data()});
    r.funcs.pfnDestroyElementLayout(h, {layout.data()});
    r.funcs.pfnDestroyRenderTargetView(h, {view.data()});
    runtime.DestroyResource(target);
    runtime.DestroyResource(staging);
}

// The triangle's objects bound through the state entries and one Draw
// without shaders: the batch the kernel took and the engine's record of
// the draw packet (without a vertex shader there is nothing to run).
void PrintD3D10Draw(simd3d10::Runtime &runtime, int device, int board)
{
    simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
    const D3D10DDI_HDEVICE h = r.Handle();
    const float vertices[12] = {-0.5f, -0.5f, 0, 1, 0.5f, -0.5f, 0, 1, 0, 0.5f, 0, 1};
    const D3D10_DDIARG_SUBRESOURCE_UP vertexData = {vertices, sizeof vertices, 0};
    const D3D10DDI_MIPINFO bufferMip = {sizeof vertices, 1, 1, sizeof vertices, 1, 1};
    const D3D10DDI_MIPINFO targetMip = {64, 64, 1, 64, 64, 1};
    const int vb = runtime.CreateResource(
        device, D3D10ResourceArgs(&bufferMip, D3D10DDIRESOURCE_BUFFER, 0, 0x01, 0, 0, &vertexData));
    const int target = runtime.CreateResource(
        device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x20 | 0x08, 0, 28, nullptr));
    if (vb < 0 || target < 0) {
        std::printf("direct3d10: the triangle's buffer or target refused\n");
        return;
    }
    uint32_t token = 0;
    std::vector<uint8_t> view;
    MakeTargetView(r.funcs, h, runtime.ResourceHandle(target), 28, &token, &view);
    const D3D10DDIARG_INPUT_ELEMENT_DESC position = {0, 0, 2, 0, 0, 0};
    const D3D10DDIARG_CREATEELEMENTLAYOUT layoutArgs = {&position, 1};
    std::vector<uint8_t> layout(r.funcs.pfnCalcPrivateElementLayoutSize(h, &layoutArgs));
    r.funcs.pfnCreateElementLayout(h, &layoutArgs, {layout.data()}, {&token});
    D3D10_DDI_RASTERIZER_DESC rsDesc = {};
    rsDesc.FillMode = 3, rsDesc.CullMode = 1, rsDesc.DepthClipEnable = 1;
    std::vector<uint8_t> rasterizer(r.funcs.pfnCalcPrivateRasterizerStateSize(h, &rsDesc));
    r.funcs.pfnCreateRasterizerState(h, &rsDesc, {rasterizer.data()}, {&token});

    const D3D10DDI_HRESOURCE buffers[1] = {runtime.ResourceHandle(vb)};
    // The stride is one position of four floats, 16 bytes, with no colour, which fits the
    // single-element layout made above.
    const UINT strides[1] = {16}, offsets[1] = {0};
    r.funcs.pfnIaSetVertexBuffers(h, 0, 1, buffers, strides, offsets);
    r.funcs.pfnIaSetInputLayout(h, {layout.data()});
    r.funcs.pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{view.data()}};
    // One view is bound and no slots are cleared; the depth-stencil view is a null handle and no
    // unordered-access views are given.
    r.funcs.pfnSetRenderTargets(h, targets, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
    r.funcs.pfnSetRasterizerState(h, {rasterizer.data()});
    const D3D10_DDI_VIEWPORT viewport = {0, 0, 64, 64, 0, 1};
    r.funcs.pfnSetViewports(h, 1, 0, &viewport);
    // The state set so far is sent off and the kept batches are dropped, so the batches looked at
    // after the draw hold just what was recorded from pfnDraw on.
    r.funcs.pfnFlush(h);
    runtime.Kernel().ClearBuffers();
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(board));
    // The engine keeps its records across sections, so the number before the draw is what tells a
    // new record from an old one.
    const size_t before = engine->ThreeD().Draws().size();
    r.funcs.pfnDraw(h, 3, 0);
    r.funcs.pfnFlush(h);
    for (const simd3d9::KeptBuffer &b : runtime.Kernel().Buffers()) {
        size_t draws = 0;
        // The mask leaves bits 2 to 4 and 22 to 25 out of the comparison, so packets that differ
        // just in those fields are counted alike: 0x88400005 and 0x88000001 both match.
        for (uint32_t w : b.command)
            draws += (w & 0xFC3FFFE3u) == 0x88000001u;
        std::printf("direct3d10: Draw(3, 0): batch of %zu dword(s) with %zu draw packet(s) -> Render 0x%08x\n",
                    b.command.size() - 1, draws, static_cast<unsigned>(b.result));
    }
    runtime.Kernel().ClearBuffers();
    // Submitting a batch does not mean that the engine has run it; the records may be read after
    // the board is idle.
    simd3dkmt::BoardWaitIdle(board);
    // back() is the newest record, and asking for it is valid here because the list has grown and
    // so cannot be empty.
    if (engine->ThreeD().Draws().size() > before) {
        const simhw::DrawRecord &d = engine->ThreeD().Draws().back();
        std::printf("direct3d10: the engine recorded a %s draw: topology %u, kind %u, %u vertices, %u instance(s)%s; "
                    "faults %zu\n",
                    d.family ? "0x88" : "0x08", d.primitiveClass, d.indexFormat, d.count, d.instances,
                    d.drawn ? ", drawn" : " (no vertex shader bound: recorded, not drawn)", engine->Faults().size());
    } else {
        std::printf("direct3d10: the engine recorded no draw\n");
    }
    // No views are bound and one slot is cleared, which takes the target off the device. The
    // bindings are undone before the destroys because the driver's objects live in this function's
    // vectors, and a pointer kept by the device would outlast them.
    r.funcs.pfnSetRenderTargets(h, nullptr, 0, 1, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
    r.funcs.pfnIaSetInputLayout(h, {nullptr});
    r.funcs.pfnSetRasterizerState(h, {nullptr});
    const D3D10DDI_HRESOURCE none[1] = {{nullptr}};
    // The slot gets a null buffer; the strides and offsets are passed again because the entry
    // takes one of each per slot.
    r.funcs.pfnIaSetVertexBuffers(h, 0, 1, none, strides, offsets);
    r.funcs.pfnDestroyRasterizerState(h, {rasterizer.data()});
    r.funcs.pfnDestroyElementLayout(h, {layout.data()});
    r.funcs.pfnDestroyRenderTargetView(h, {view.data()});
    runtime.DestroyResource(vb);
    runtime.DestroyResource(target);
}

// The first drawn triangle: a vertex buffer of positions and colours, its
// layout, a vertex shader passing both and a pixel shader writing the
// colour, into a 64 x 64 R8G8B8A8 target filled with a background colour;
// read back through a staging copy, saved as "d3d10_triangle.png" and its
// CRC-32 printed beside the reference's (Direct3D 10's rasterisation rules,
// computed here).
void PrintD3D10Triangle(simd3d10::Runtime &runtime, int device, int board)
{
    using namespace d3d10_triangle;
    simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
    const D3D10DDI_HDEVICE h = r.Handle();
    auto &f = r.funcs;
    // In the 64-pixel viewport these corners fall at (16, 48), (32, 8) and (56, 40): x is (x + 1)
    // * 32 and y is (1 - y) * 32. Each corner has a pure primary colour, so a swapped channel or a
    // wrong interpolation shows at once in the picture.
    const TriVertex vertices[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                                   {{0.0f, 0.75f, 0.5f, 1}, {0, 1, 0, 1}},
                                   {{0.75f, -0.25f, 0.5f, 1}, {0, 0, 1, 1}}};
    const D3D10_DDIARG_SUBRESOURCE_UP vertexData = {vertices, sizeof vertices, 0};
    const D3D10DDI_MIPINFO bufferMip = {sizeof vertices, 1, 1, sizeof vertices, 1, 1};
    const D3D10DDI_MIPINFO targetMip = {kTriSide, kTriSide, 1, kTriSide, kTriSide, 1};
    const int vb = runtime.CreateResource(
        device, D3D10ResourceArgs(&bufferMip, D3D10DDIRESOURCE_BUFFER, 0, 0x01, 0, 0, &vertexData));
    const int target = runtime.CreateResource(
        device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x20 | 0x08, 0, 28, nullptr));
    const int staging = runtime.CreateResource(
        device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, 28, nullptr));
    if (vb < 0 || target < 0 || staging < 0) {
        std::printf("direct3d10: triangle: a buffer or target refused\n");
        return;
    }
    uint32_t token = 0;
    std::vector<uint8_t> view;
    MakeTargetView(f, h, runtime.ResourceHandle(target), 28, &token, &view);
    std::vector<uint8_t> layout;
    MakeTriangleLayout(f, h, &token, &layout);
    D3D10_DDI_RASTERIZER_DESC rsDesc = {};
    rsDesc.FillMode = 3, rsDesc.CullMode = 1, rsDesc.DepthClipEnable = 1;
    std::vector<uint8_t> rasterizer(f.pfnCalcPrivateRasterizerStateSize(h, &rsDesc));
    f.pfnCreateRasterizerState(h, &rsDesc, {rasterizer.data()}, {&token});
    std::vector<uint8_t> vs, ps;
    MakeTriangleShaders(f, h, &token, &vs, &ps);

    // The background, then the draw.
    const uint8_t background[4] = {0x10, 0x10, 0x30, 0xFF};
    // The background is written as bytes and not cleared from floats, so no rounding enters it,
    // and the same four bytes are later given to the reference image.
    std::vector<uint8_t> fill(kTriSide * kTriSide * 4);
    for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
        std::memcpy(&fill[4 * i], background, 4);
    f.pfnResourceUpdateSubresourceUP(h, runtime.ResourceHandle(target), 0, nullptr, fill.data(), kTriSide * 4, 0);
    const D3D10DDI_HRESOURCE buffers[1] = {runtime.ResourceHandle(vb)};
    // The stride spans position and colour, matching the two elements of MakeTriangleLayout.
    const UINT strides[1] = {sizeof(TriVertex)}, offsets[1] = {0};
    f.pfnIaSetVertexBuffers(h, 0, 1, buffers, strides, offsets);
    f.pfnIaSetInputLayout(h, {layout.data()});
    f.pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    // This is the difference from the draw before: with a vertex shader bound the engine can run
    // the packet and not just record it.
    f.pfnVsSetShader(h, {vs.data()});
    f.pfnPsSetShader(h, {ps.data()});
    const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{view.data()}};
    f.pfnSetRenderTargets(h, targets, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
    f.pfnSetRasterizerState(h, {rasterizer.data()});
    const D3D10_DDI_VIEWPORT viewport = {0, 0, float(kTriSide), float(kTriSide), 0, 1};
    f.pfnSetViewports(h, 1, 0, &viewport);
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(board));
    const size_t before = engine->ThreeD().Draws().size();
    // The draw inside an occlusion query, between two time stamps.
    std::vector<std::vector<uint8_t>> queries;
    auto query = [&](UINT id) -> D3D10DDI_HQUERY {
        const D3D10DDIARG_CREATEQUERY args = {id, 0};
        queries.emplace_back(f.pfnCalcPrivateQuerySize(h, &args));
        f.pfnCreateQuery(h, &args, {queries.back().data()}, {&token});
        return {queries.back().data()};
    };
    // Each declarator is finished before the next one starts, so the queries are made in the order
    // written: the occlusion query, then the two time stamps.
    const D3D10DDI_HQUERY occlusion = query(1), stampBefore = query(2), stampAfter = query(2);
    // A time stamp has no beginning, just the end that records it. The occlusion query needs both
    // and must enclose the draw, or its samples would not be counted.
    f.pfnQueryEnd(h, stampBefore);
    f.pfnQueryBegin(h, occlusion);
    f.pfnDraw(h, 3, 0);
    f.pfnQueryEnd(h, occlusion);
    f.pfnQueryEnd(h, stampAfter);
    // The queries' results are written by the board, so the commands must be on their way before
    // the waits below start asking for them.
    f.pfnFlush(h);
    uint64_t samples = 0, ticks[2] = {};
    // The elements of a braced list are evaluated from left to right, so the three queries are
    // awaited in this order. Each answer is a 64-bit value, hence the size of 8, and all start at
    // 0 in case an answer never comes.
    const HRESULT answers[3] = {runtime.AwaitQuery(device, occlusion, &samples, 8),
                                runtime.AwaitQuery(device, stampBefore, &ticks[0], 8),
                                runtime.AwaitQuery(device, stampAfter, &ticks[1], 8)};
    uint64_t covered = 0;
    // The target has one sample per pixel and no depth buffer is bound, so the number of samples
    // passed should equal the number of pixels the reference marks as covered.
    for (const RefPixel &p : ReferenceTriangle(vertices, kTriSide))
        covered += p.covered;
    std::printf("direct3d10: triangle: occlusion query 0x%08x: %llu sample(s), reference %llu (%s); time stamps "
                "0x%08x 0x%08x: %llu, %llu ticks\n",
                unsigned(answers[0]), static_cast<unsigned long long>(samples),
                static_cast<unsigned long long>(covered), samples == covered ? "equal" : "differs",
                unsigned(answers[1]), unsigned(answers[2]), static_cast<unsigned long long>(ticks[0]),
                static_cast<unsigned long long>(ticks[1]));
    for (std::vector<uint8_t> &q : queries)
        f.pfnDestroyQuery(h, {q.data()});
    uint32_t refused = 0;
    // The results have to be counted before ClearBuffers discards the batches. One failed batch is
    // enough to explain a missing triangle, so the number is printed beside the engine's faults.
    for (const simd3d9::KeptBuffer &b : runtime.Kernel().Buffers())
        refused += FAILED(b.result) ? 1 : 0;
    runtime.Kernel().ClearBuffers();
    simd3dkmt::BoardWaitIdle(board);
    if (engine->ThreeD().Draws().size() > before) {
        const simhw::DrawRecord &d = engine->ThreeD().Draws().back();
        std::printf("direct3d10: triangle: Draw(3, 0) %s: %u triangle(s), %u pixel(s) written; batches refused %u, "
                    "engine faults %zu\n",
                    d.drawn ? "drawn" : "not drawn", d.triangles, d.pixelsWritten, refused, engine->Faults().size());
    }
    f.pfnResourceCopy(h, runtime.ResourceHandle(staging), runtime.ResourceHandle(target));
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    f.pfnResourceMap(h, runtime.ResourceHandle(staging), 0, D3D10_DDI_MAP_READ, 0, &m);
    if (m.pData) {
        std::vector<uint8_t> frame(kTriSide * kTriSide * 4);
        // Row by row, because the mapped pitch may be larger than a row; the checksum below must
        // not take in padding bytes.
        for (uint32_t y = 0; y < kTriSide; y++)
            std::memcpy(&frame[y * kTriSide * 4], static_cast<uint8_t *>(m.pData) + y * m.RowPitch, kTriSide * 4);
        const std::vector<uint8_t> reference = ReferenceImage(vertices, kTriSide, background);
        const bool saved = sim::WritePng("d3d10_triangle.png", kTriSide, kTriSide, frame.data(), kTriSide * 4,
                                          sim::PngWriteOptions{sim::PixelOrder::RGBA, false});
        // Both checksums run over images of the same size and byte order, RGBA and tightly packed,
        // so they are equal when the images agree in every byte. There is no tolerance here,
        // unlike in the present section.
        const uint32_t crc = crc32Compute(uint32_t(frame.size()), frame.data());
        const uint32_t want = crc32Compute(uint32_t(reference.size()), reference.data());
        std::printf("direct3d10: triangle: %s; CRC-32 0x%08x, reference 0x%08x (%s)\n",
                    saved ? "saved as d3d10_triangle.png" : "not saved", crc, want, crc == want ? "equal" : "differs");
    }
    f.pfnResourceUnmap(h, runtime.ResourceHandle(staging), 0);
    // Everything bound is taken off the device first: target, layout, rasterizer, shaders and
    // vertex buffer. Then the objects are destroyed, and the resources last, since the view and
    // the binding referred to them.
    f.pfnSetRenderTargets(h, nullptr, 0, 1, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
    f.pfnIaSetInputLayout(h, {nullptr});
    f.pfnSetRasterizerState(h, {nullptr});
    f.pfnVsSetShader(h, {nullptr});
    f.pfnPsSetShader(h, {nullptr});
    const D3D10DDI_HRESOURCE none[1] = {{nullptr}};
    f.pfnIaSetVertexBuffers(h, 0, 1, none, strides, offsets);
    f.pfnDestroyShader(h, {vs.data()});
    f.pfnDestroyShader(h, {ps.data()});
    f.pfnDestroyRasterizerState(h, {rasterizer.data()});
    f.pfnDestroyElementLayout(h, {layout.data()});
    f.pfnDestroyRenderTargetView(h, {view.data()});
    for (int res : {vb, target, staging})
        runtime.DestroyResource(res);
}

// A family-14 board as the other sections start it, with a CRT on its
// first output, so that a present reaches a scan-out.
int StartBoardWithDisplay(const std::vector<uint8_t> &rom, NTSTATUS *status)
{
    // The aperture and the video memory are given the same size, 256 << 20 bytes or 256 MiB. The
    // command engine is asked for because the draws are checked against its records.
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x6122;
    setup.hardware.revision = 1;
    setup.hardware.frameBufferBarSize = 256u << 20;
    setup.hardware.videoMemorySize = 256u << 20;
    setup.hardware.rom = rom;
    setup.commandEngine = true;
    const int index = simdxgk::AddAdapter(setup);
    // No status is stored on this path, so the caller's variable keeps what it held; the caller
    // sets it to a failure beforehand and tests the index as well.
    if (index < 0) {
        std::printf("direct3d10: no adapter\n");
        return index;
    }
    // The GART, the registry value, the register and the CRT are all put in place before
    // StartAdapter, which is the call that lets the driver look at them.
    simhw::InstallGart(*simdxgk::Hardware(index), {simhw::GartFormat::C, 0, 1u << 20, 0});
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "QxGDW_QTDriverEnable", 1);
    simdxgk::Hardware(index)->Registers().Poke(0x80C4, 1); // the interrupt unit is present
    std::ifstream in(QX_DEMO_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    // The identification data is read as raw bytes. A file that cannot be opened yields an empty
    // vector here and no error of its own.
    simd3dkmt::AttachBoardCrt(index, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    *status = simdxgk::StartAdapter(index);
    std::printf("direct3d10: family-14 board with a CRT StartDevice -> 0x%08x\n",
                static_cast<unsigned>(*status));
    // The index comes back even when the start failed, so it says just that a board was added;
    // whether it runs is in the status.
    return index;
}

// The triangle drawn into a presentable 640 x 480 B8G8R8A8 back buffer (in
// a 480 x 480 viewport at x = 80, over a cleared background), a front
// buffer of one colour set as the display mode through the DXGI entry, and
// a DXGI flip of the back buffer through the runtime's present to the
// kernel: the display controller's frame is saved as "d3d10_present.png" and
// compared with the drawn frame (read through a staging copy) and with the
// reference.
void PrintD3D10Present(simd3d10::Runtime &runtime, int device, int board)
{
    using namespace d3d10_triangle;
    // The viewport is a 480 x 480 square in the middle of the screen: (640 - 480) / 2 = 80 pixels
    // are left on each side. Being square, it can be compared with the reference, which is made
    // for a square image.
    constexpr uint32_t kWidth = 640, kHeight = 480, kSide = 480, kLeft = 80;
    constexpr UINT kBgra = 87, kPresentBind = 0x80 | 0x20;
    simhw::DisplayController &display = *simhw::DisplayController::Of(*simdxgk::Hardware(board));
    simdxgk::SourceModeRequest mode;
    mode.width = kWidth, mode.height = kHeight;
    const NTSTATUS vidpn = simdxgk::BootVidPn(board);
    // The mode is committed when the boot step has worked; otherwise its failure is carried over
    // as the result, so the one test below covers both.
    const NTSTATUS commit = NT_SUCCESS(vidpn) ? simdxgk::CommitSourceModes(board, {{0, mode}}) : vidpn;
    simd3dkmt::BoardWaitIdle(board);
    const simhw::ScanoutState scan = display.Scanout(0);
    std::printf(
        "direct3d10: present: VidPN boot -> 0x%08x, 640 x 480 commit -> 0x%08x; scan-out %u x %u, %u bpp\n",
        static_cast<unsigned>(vidpn), static_cast<unsigned>(commit), scan.width, scan.height,
        scan.bitsPerPixel);
    // The scan-out must really have the size asked for, because the surfaces below are made in it
    // and the comparison walks through both frames with the same coordinates.
    if (!NT_SUCCESS(commit) || scan.width != kWidth || scan.height != kHeight)
        return;
    simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
    const D3D10DDI_HDEVICE h = r.Handle();
    auto &f = r.funcs;
    const TriVertex vertices[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                                   {{0.0f, 0.75f, 0.5f, 1}, {0, 1, 0, 1}},
                                   {{0.75f, -0.25f, 0.5f, 1}, {0, 0, 1, 1}}};
    const D3D10_DDIARG_SUBRESOURCE_UP vertexData = {vertices, sizeof vertices, 0};
    const D3D10DDI_MIPINFO bufferMip = {sizeof vertices, 1, 1, sizeof vertices, 1, 1};
    const D3D10DDI_MIPINFO screenMip = {kWidth, kHeight, 1, kWidth, kHeight, 1};
    const int vb = runtime.CreateResource(
        device, D3D10ResourceArgs(&bufferMip, D3D10DDIRESOURCE_BUFFER, 0, 0x01, 0, 0, &vertexData));
    // Back and front buffer share size, format and bind flags, so each of them can be shown by the
    // display controller in turn.
    const int back = runtime.CreateResource(device, D3D10ResourceArgs(&screenMip, D3D10DDIRESOURCE_TEXTURE2D,
                                                                      0, kPresentBind, 0, kBgra, nullptr));
    const int front = runtime.CreateResource(device, D3D10ResourceArgs(&screenMip, D3D10DDIRESOURCE_TEXTURE2D,
                                                                       0, kPresentBind, 0, kBgra, nullptr));
    const int staging = runtime.CreateResource(
        device, D3D10ResourceArgs(&screenMip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, kBgra, nullptr));
    if (vb < 0 || back < 0 || front < 0 || staging < 0) {
        std::printf("direct3d10: present: a buffer or surface refused\n");
        // A refused resource has a negative index and nothing to destroy, so just the ones that
        // were made are given back.
        for (int res : {vb, back, front, staging})
            if (res >= 0)
                runtime.DestroyResource(res);
        return;
    }
    uint32_t token = 0;
    std::vector<uint8_t> view;
    MakeTargetView(f, h, runtime.ResourceHandle(back), kBgra, &token, &view);
    std::vector<uint8_t> layout;
    MakeTriangleLayout(f, h, &token, &layout);
    std::vector<uint8_t> vs, ps;
    MakeTriangleShaders(f, h, &token, &vs, &ps);

    // The front buffer: one colour, shown first.
    std::vector<uint8_t> fill(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < fill.size(); i += 4)
        fill[i] = 0x40, fill[i + 1] = 0x20, fill[i + 2] = 0x10, fill[i + 3] = 0xFF;
    f.pfnResourceUpdateSubresourceUP(h, runtime.ResourceHandle(front), 0, nullptr, fill.data(), kWidth * 4,
                                     0);
    f.pfnFlush(h);
    // The upload is finished before the buffer becomes the displayed one, so the screen does not
    // show it half written.
    simd3dkmt::BoardWaitIdle(board);
    // The DXGI entries take the driver's private pointers as their handles, so the Direct3D
    // handles are converted and no new objects are made.
    const auto dxgiDevice = reinterpret_cast<DXGI_DDI_HDEVICE>(h.pDrvPrivate);
    const auto dxgiResource = [&](int res) {
        return reinterpret_cast<DXGI_DDI_HRESOURCE>(runtime.ResourceHandle(res).pDrvPrivate);
    };
    // The front buffer goes on the screen first, which gives the flip below something to replace.
    DXGI_DDI_ARG_SETDISPLAYMODE setMode = {dxgiDevice, dxgiResource(front), 0};
    const HRESULT modeResult = r.dxgi.pfnSetDisplayMode(&setMode);

    // The back buffer: cleared, then the triangle.
    float clear[4] = {0.1f, 0.1f, 0.2f, 1.0f};
    f.pfnClearRenderTargetView(h, {view.data()}, clear);
    const D3D10DDI_HRESOURCE buffers[1] = {runtime.ResourceHandle(vb)};
    const UINT strides[1] = {sizeof(TriVertex)}, offsets[1] = {0};
    f.pfnIaSetVertexBuffers(h, 0, 1, buffers, strides, offsets);
    f.pfnIaSetInputLayout(h, {layout.data()});
    f.pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    f.pfnVsSetShader(h, {vs.data()});
    f.pfnPsSetShader(h, {ps.data()});
    const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{view.data()}};
    f.pfnSetRenderTargets(h, targets, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
    // The left edge at 80 shifts the triangle into the middle; the comparison below subtracts the
    // same kLeft.
    const D3D10_DDI_VIEWPORT viewport = {float(kLeft), 0, float(kSide), float(kSide), 0, 1};
    f.pfnSetViewports(h, 1, 0, &viewport);
    f.pfnDraw(h, 3, 0);
    // The back buffer is taken off the device before it is presented, so it is no longer a drawing
    // target when the display begins to read it.
    f.pfnSetRenderTargets(h, nullptr, 0, 1, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);

    uint32_t dxgiContext = 0;
    // The kernel's list also holds earlier presents, so its length before the call is kept to see
    // whether this one arrived there.
    const size_t kernelPresents = simd3dkmt::Presents().size();
    // The present names the back buffer as the source and has no destination, since a flip shows
    // the surface itself. The flags 0x2 select the flip, and the last number is its interval.
    DXGI_DDI_ARG_PRESENT present = {dxgiDevice, &dxgiContext, dxgiResource(back), 0, 0, 0, 0x2, 1};
    const HRESULT presented = runtime.Present(device, present);
    const bool reached = simd3dkmt::Presents().size() > kernelPresents;
    std::printf("direct3d10: present: SetDisplayMode (front) -> 0x%08x; Present (flip of the back buffer) -> "
                "0x%08x, present callbacks %zu, kernel presents %s (flags 0x%x)\n",
                static_cast<unsigned>(modeResult), static_cast<unsigned>(presented),
                runtime.PresentCalls().size(), reached ? "one more" : "none",
                reached ? simd3dkmt::Presents().back().Flags : 0u);
    simd3dkmt::BoardWaitIdle(board);
    // An idle board has finished drawing, but the flip may still wait for its moment on the
    // display. Simulated time has to pass before the frame is captured, or the front buffer's
    // colour could still be on the screen.
    simdxgk::RunFor(40 * 10000);
    const simhw::Frame shown = display.Capture(0);

    // The drawn frame, through its staging copy, and the reference.
    f.pfnResourceCopy(h, runtime.ResourceHandle(staging), runtime.ResourceHandle(back));
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    f.pfnResourceMap(h, runtime.ResourceHandle(staging), 0, D3D10_DDI_MAP_READ, 0, &m);
    uint32_t unlikeDrawn = 0, unlikeReference = 0;
    if (m.pData && shown.width == kWidth && shown.height == kHeight) {
        // The clear colour is converted to the bytes the target should hold; red, green and blue
        // must repeat the values passed to pfnClearRenderTargetView, or the whole border would
        // count as different.
        const uint8_t background[4] = {Unorm8(0.1f), Unorm8(0.1f), Unorm8(0.2f), 255};
        const std::vector<uint8_t> reference = ReferenceImage(vertices, kSide, background); // RGBA
        for (uint32_t y = 0; y < kHeight; y++)
            for (uint32_t x = 0; x < kWidth; x++) {
                const uint8_t *p = static_cast<const uint8_t *>(m.pData) + size_t(y) * m.RowPitch + x * 4;
                // The mapped bytes are put together in the order of the scan-out's value: 33 1a 1a
                // ff in memory becomes 0x1A1A33. Alpha is dropped on both sides, as the display
                // does not show it.
                const uint32_t drawn = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                const uint32_t got = shown.At(x, y) & 0xFFFFFF;
                // What is displayed must equal what was drawn, bit for bit; the display path is
                // not given the tolerance that the reference gets below.
                unlikeDrawn += got != drawn;
                const bool inside = x >= kLeft && x < kLeft + kSide && y < kSide;
                // Column 80 of the screen is column 0 of the reference and column 559 its last,
                // 479. Columns 0 to 79 and 560 to 639 are compared with the background.
                const uint8_t *q = inside ? &reference[(size_t(y) * kSide + (x - kLeft)) * 4] : background;
                const uint8_t have[3] = {uint8_t(got >> 16), uint8_t(got >> 8), uint8_t(got)};
                bool near = true;
                for (int c = 0; c < 3; c++)
                    near = near && std::abs(int(have[c]) - int(q[c])) <= 1;
                unlikeReference += !near;
            }
    }
    f.pfnResourceUnmap(h, runtime.ResourceHandle(staging), 0);
    // A frame without width means that nothing was captured, and then no file is written and the
    // checksum stays 0. The pixels are 32-bit words, hence the factor 4 in the pitch and in the
    // byte count.
    const bool saved = shown.width && sim::WritePng("d3d10_present.png", shown.width, shown.height,
                                                    shown.pixels.data(), shown.width * 4ull);
    const uint32_t crc =
        shown.width ? crc32Compute(uint32_t(shown.pixels.size() * 4), shown.pixels.data()) : 0;
    // The sampled point is (80 + 240, 480 * 3 / 5) = (320, 288), which is (0, -0.2) in the
    // triangle's coordinates. The lower edge passes x = 0 at y = -0.4, so the point is well
    // inside.
    std::printf(
        "direct3d10: present: the scan-out %u x %u %s, CRC-32 0x%08x; pixels unlike the drawn frame %u, "
        "unlike the reference (one step) %u; the triangle's centre (%u, %u) 0x%06x\n",
        shown.width, shown.height, saved ? "saved as d3d10_present.png" : "not saved", crc, unlikeDrawn,
        unlikeReference, kLeft + kSide / 2, kSide * 3 / 5,
        shown.width ? shown.At(kLeft + kSide / 2, kSide * 3 / 5) & 0xFFFFFF : 0u);

    // The render target was already unbound before the present, so layout, shaders and vertex
    // buffer are what is left to take off the device.
    f.pfnIaSetInputLayout(h, {nullptr});
    f.pfnVsSetShader(h, {nullptr});
    f.pfnPsSetShader(h, {nullptr});
    const D3D10DDI_HRESOURCE none[1] = {{nullptr}};
    f.pfnIaSetVertexBuffers(h, 0, 1, none, strides, offsets);
    f.pfnDestroyShader(h, {vs.data()});
    f.pfnDestroyShader(h, {ps.data()});
    f.pfnDestroyElementLayout(h, {layout.data()});
    f.pfnDestroyRenderTargetView(h, {view.data()});
    for (int res : {vb, back, front, staging})
        runtime.DestroyResource(res);
}

// A stereo device (the stereo option on, Windows Vista reported): the
// triangle drawn into a 640 x 480 primary back buffer, whose eye copies get
// the eye shift of the stereo vertex shader, presented with a DXGI flip: the
// scan-out (red from eye 1, green and blue from eye 0) is saved as
// "d3d10_stereo.png". A settings utility then sends one adjust request
// through the kernel's stereo escape; the present after the one that
// carries it out shows the configuration panel, saved as
// "d3d10_stereo_panel.png".
void PrintD3D10Stereo(simd3d10::Runtime &runtime, int board)
{
    using namespace d3d10_triangle;
    constexpr uint32_t kWidth = 640, kHeight = 480, kSide = 480, kLeft = 80;
    constexpr UINT kBgra = 87, kPresentBind = 0x80 | 0x20;
    simhw::DisplayController &display = *simhw::DisplayController::Of(*simdxgk::Hardware(board));
    // This section sets no mode itself. It relies on PrintD3D10Present having committed 640 x 480
    // on the same board, and so it has to run after it.
    if (display.Scanout(0).width != kWidth) {
        std::printf("direct3d10: stereo: no 640 x 480 scan-out\n");
        return;
    }
    // The options are written before CreateDevice, so that the new device can find them. This
    // value is set back to 0 at the end, which keeps later devices on the board from being made in
    // stereo.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(board), "VoVID_UzudovAredodiViruzo", 12);
    sim::reg::SeedDword(simdxgk::DriverKeyPath(board), "QxGDW_StereoSeparateMaxX", 0x3F000000); // eye distance 0.05
    // The registry takes a DWORD, so the setting is stored as the bits of a float: 0x3F000000 is
    // 0.5.
    sim::reg::SeedDword(simdxgk::DriverKeyPath(board), "QxGDW_StereoDepthEnd", 0x3F000000);     // full shift from 0.5
    // The hook changes one field of the adapter's answer on its way to the driver and passes the
    // result through as it was. The size test picks out the one structure that has this field, so
    // answers of other sizes are left alone.
    runtime.adapterAnswer = [](void *data, UINT size, HRESULT answer) {
        if (size == sizeof(QxgmUmdAdapterInfo))
            static_cast<QxgmUmdAdapterInfo *>(data)->OsVersion = 0x600;
        return answer;
    };
    HRESULT hr = E_FAIL;
    const int device = runtime.CreateDevice(0xB000A, &hr, 0x20000);
    // The hook is needed during device creation alone; removing it at once lets later queries see
    // the unchanged answer.
    runtime.adapterAnswer = nullptr;
    std::printf("direct3d10: stereo: CreateDevice with the stereo option -> 0x%08x\n", static_cast<unsigned>(hr));
    if (device < 0)
        return;
    simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
    const D3D10DDI_HDEVICE h = r.Handle();
    auto &f = r.funcs;
    // The corners are white so that the eyes can be told apart. Where both images overlap the
    // screen stays white, and where just one eye covers a pixel it turns red or cyan.
    const TriVertex vertices[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 1, 1, 1}},
                                   {{0.0f, 0.75f, 0.5f, 1}, {1, 1, 1, 1}},
                                   {{0.75f, -0.25f, 0.5f, 1}, {1, 1, 1, 1}}};
    const D3D10_DDIARG_SUBRESOURCE_UP vertexData = {vertices, sizeof vertices, 0};
    const D3D10DDI_MIPINFO bufferMip = {sizeof vertices, 1, 1, sizeof vertices, 1, 1};
    const D3D10DDI_MIPINFO screenMip = {kWidth, kHeight, 1, kWidth, kHeight, 1};
    DXGI_DDI_PRIMARY_DESC primary = {};
    primary.ModeDesc.Width = kWidth, primary.ModeDesc.Height = kHeight, primary.ModeDesc.Format = kBgra;
    primary.ModeDesc.Rotation = DXGI_DDI_MODE_ROTATION_IDENTITY;
    D3D11DDIARG_CREATERESOURCE backArgs =
        D3D10ResourceArgs(&screenMip, D3D10DDIRESOURCE_TEXTURE2D, 0, kPresentBind, 0, kBgra, nullptr);
    // The description makes this buffer a primary surface, with the mode's size and format. It is
    // passed by address, so the local variable has to last until CreateResource returns.
    backArgs.pPrimaryDesc = &primary;
    const int vb = runtime.CreateResource(
        device, D3D10ResourceArgs(&bufferMip, D3D10DDIRESOURCE_BUFFER, 0, 0x01, 0, 0, &vertexData));
    const int back = runtime.CreateResource(device, backArgs);
    uint32_t token = 0;
    std::vector<uint8_t> view, layout, vs, ps;
    // When a resource was refused, the vectors stay empty; the presents and the destroys below
    // test for that and are skipped.
    if (vb >= 0 && back >= 0) {
        MakeTargetView(f, h, runtime.ResourceHandle(back), kBgra, &token, &view);
        MakeTriangleLayout(f, h, &token, &layout);
        MakeTriangleShaders(f, h, &token, &vs, &ps);
        float clear[4] = {0.1f, 0.1f, 0.1f, 1.0f};
        f.pfnClearRenderTargetView(h, {view.data()}, clear);
        const D3D10DDI_HRESOURCE buffers[1] = {runtime.ResourceHandle(vb)};
        const UINT strides[1] = {sizeof(TriVertex)}, offsets[1] = {0};
        f.pfnIaSetVertexBuffers(h, 0, 1, buffers, strides, offsets);
        f.pfnIaSetInputLayout(h, {layout.data()});
        f.pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
        f.pfnVsSetShader(h, {vs.data()});
        f.pfnPsSetShader(h, {ps.data()});
        const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{view.data()}};
        f.pfnSetRenderTargets(h, targets, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
        const D3D10_DDI_VIEWPORT viewport = {float(kLeft), 0, float(kSide), float(kSide), 0, 1};
        f.pfnSetViewports(h, 1, 0, &viewport);
        // Nothing is unbound after this draw, unlike in the present section: the two later frames
        // repeat just pfnDraw and rely on the target, shaders and buffer still being set. They
        // also draw over the old picture without another clear.
        f.pfnDraw(h, 3, 0);
    }
    const auto dxgiDevice = reinterpret_cast<DXGI_DDI_HDEVICE>(h.pDrvPrivate);
    uint32_t dxgiContext = 0;
    // Each call presents the back buffer, lets the board and the display catch up, and then
    // measures and saves what is on the screen. It does no drawing, so a new frame has to be drawn
    // before it.
    auto presentAndSave = [&](const char *name) {
        DXGI_DDI_ARG_PRESENT present = {
            dxgiDevice, &dxgiContext,
            reinterpret_cast<DXGI_DDI_HRESOURCE>(runtime.ResourceHandle(back).pDrvPrivate), 0, 0, 0, 0x2, 1};
        const HRESULT presented = runtime.Present(device, present);
        simd3dkmt::BoardWaitIdle(board);
        simdxgk::RunFor(40 * 10000);
        const simhw::Frame shown = display.Capture(0);
        // Red-only and cyan-only pixels: the eyes' fringes.
        uint32_t red = 0, cyan = 0, white = 0;
        for (uint32_t y = 0; y < shown.height; y++)
            for (uint32_t x = 0; x < shown.width; x++) {
                const uint32_t c = shown.At(x, y) & 0xFFFFFF;
                // The top byte is red and the lowest blue, which stands for the other eye.
                // 0xFF1A1A counts as red-only and 0x1AFFFF as cyan-only; the background 0x1A1A1A
                // is dark in both and counts as neither.
                red += (c >> 16) > 0x80 && (c & 0xFF) < 0x40;
                cyan += (c >> 16) < 0x40 && (c & 0xFF) > 0x80;
                white += c == 0xFFFFFF;
            }
        const bool saved = shown.width && sim::WritePng(name, shown.width, shown.height, shown.pixels.data(),
                                                        shown.width * 4ull);
        std::printf("direct3d10: stereo: Present -> 0x%08x; the scan-out %u x %u %s: white %u, red-only %u, "
                    "cyan-only %u pixels\n",
                    static_cast<unsigned>(presented), shown.width, shown.height, saved ? name : "not saved", white,
                    red, cyan);
    };
    // An empty view vector means that the surfaces were never made, and then there is nothing to
    // present or to adjust.
    if (!view.empty()) {
        sim::ClockAdvance(uint64_t(20000) * 10000); // past the panel's time of an earlier change
        presentAndSave("d3d10_stereo.png");
        // One adjust request of a settings utility: a wider eye distance.
        uint32_t input[4] = {6, 0xFFFFFFFE, 2, 0x3F800000};
        QxgmUtilPacket packet = {};
        packet.Tag = QXGM_UTIL_TAG;
        packet.FunctionCode = QXGM_UTIL_STEREO;
        // The packet carries the address as a 32-bit number, so this holds where pointers are that
        // wide. The input array must stay alive until the escape has returned.
        packet.InputBuffer = uint32_t(reinterpret_cast<uintptr_t>(input));
        packet.InputSize = sizeof input;
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(board);
        // The status starts as the result of opening the adapter and is replaced by that of the
        // escape, so the line printed below reports whichever step was the last to run. The handle
        // is closed on the path that opened it.
        NTSTATUS sent = D3DKMTOpenAdapterFromHdc(&open);
        if (NT_SUCCESS(sent)) {
            D3DKMT_ESCAPE escape = {};
            escape.hAdapter = open.hAdapter;
            escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
            escape.pPrivateDriverData = &packet;
            escape.PrivateDriverDataSize = sizeof packet;
            sent = D3DKMTEscape(&escape);
            D3DKMT_CLOSEADAPTER close = {open.hAdapter};
            D3DKMTCloseAdapter(&close);
        }
        // The answer comes back in the function code itself, with the result bit set beside it;
        // the mask removes that bit.
        std::printf("direct3d10: stereo: adjust request (eye distance up) -> 0x%08x, answer 0x%x\n",
                    static_cast<unsigned>(sent), packet.FunctionCode & ~QXGM_UTIL_RESULT_BIT);
        // The request is carried out at this present; the next one shows the panel.
        f.pfnDraw(h, 3, 0);
        // The same name is used again, so the file left on disk shows the frame after the adjust
        // request and not the first one. The counts of both frames are printed and can be
        // compared.
        presentAndSave("d3d10_stereo.png");
        f.pfnDraw(h, 3, 0);
        presentAndSave("d3d10_stereo_panel.png");
    }
    // These calls run even when nothing was bound, and then they set null over null.
    f.pfnIaSetInputLayout(h, {nullptr});
    f.pfnVsSetShader(h, {nullptr});
    f.pfnPsSetShader(h, {nullptr});
    f.pfnSetRenderTargets(h, nullptr, 0, 1, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
    // The shaders are made last of the four objects, so if their vector is filled the layout and
    // the view exist too, and one test is enough.
    if (!vs.empty()) {
        f.pfnDestroyShader(h, {vs.data()});
        f.pfnDestroyShader(h, {ps.data()});
        f.pfnDestroyElementLayout(h, {layout.data()});
        f.pfnDestroyRenderTargetView(h, {view.data()});
    }
    for (int res : {vb, back})
        if (res >= 0)
            runtime.DestroyResource(res);
    // The device goes after its resources and before the registry value is reset, so it lives its
    // whole life under one setting.
    runtime.DestroyDevice(device);
    sim::reg::SeedDword(simdxgk::DriverKeyPath(board), "VoVID_UzudovAredodiViruzo", 0);
    std::printf("direct3d10: stereo: DestroyDevice; errors reported to the runtime: %zu\n", runtime.Errors().size());
}

} // namespace

// The frame statistics of the first frame: one row per draw, clear and the
// present, timed by the engine's time stamps.
constexpr char kD3D10StatsPath[] = "c:\\qxdemo\\";

// Called before the runtime is created, so that the driver meets the settings when it starts on
// its first device. The values go into the driver's key of this one board.
void MeasureD3D10Frames(int board)
{
    const std::string key = simdxgk::DriverKeyPath(board);
    sim::reg::SeedDword(key, "QxGDW_DumpTimeStamp", 1);
    sim::reg::SeedDword(key, "QxGDW_DumpTimeStampForPresentClear", 1);
    sim::reg::SeedString(key, "QxGSZ_ChipImage_Command_Dump_Path", kD3D10StatsPath);
    // The path is the program's view of the disk; the sandbox maps it to a directory of the host,
    // which must exist before a file can be written into it.
    std::filesystem::create_directories(sim::sandbox::HostPath(std::string(kD3D10StatsPath) + "DUMP"));
}

void PrintD3D10FrameStats()
{
    const std::string name = sim::sandbox::HostPath(std::string(kD3D10StatsPath) + "DUMP\\FRAME0000.CSV");
    std::ifstream file(name, std::ios::binary);
    // The file is read in one go and in binary mode, so the carriage returns stay for the split
    // below. A file that was not written gives an empty string, which prints as 0 bytes and no
    // rows.
    const std::string csv((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("direct3d10: frame statistics DUMP\\FRAME0000.CSV, %zu bytes:\n", csv.size());
    size_t at = 0;
    while (at < csv.size()) {
        const size_t end = csv.find("\r\n", at);
        // A last line without a line break is taken up to the end of the text. From "a\r\nb" the
        // loop takes "a", goes on at offset 3, finds no further break and ends after "b".
        const std::string line = csv.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::printf("direct3d10:   %s\n", line.c_str());
        at = end == std::string::npos ? csv.size() : end + 2;
    }
}

namespace
{

// The GPUs of a linked pair as the demonstration sees them: each member's
// engine, its 3D draws and executed packets so far.
struct LinkedMembers {
    // The position in this vector is the member number that is printed, and the two count vectors
    // below use the same positions.
    std::vector<simhw::CommandEngine *> engines;
    std::vector<size_t> draws, packets;
    // The counters of the engines just grow, so what a phase did is the difference from the values
    // stored here. Mark must run before Drew or Ran, which read one stored count per engine.
    void Mark()
    {
        draws.clear(), packets.clear();
        for (simhw::CommandEngine *e : engines)
            draws.push_back(e->ThreeD().Draws().size()), packets.push_back(e->ExecutedPackets().size());
    }
    std::string Drew() const
    {
        std::string who;
        // A member is named when its list of draws has grown since Mark. If the counts were 3 and
        // 3 and are now 4 and 3, the answer is "0"; if both grew, it is "0, 1".
        for (size_t m = 0; m < engines.size(); m++)
            if (engines[m]->ThreeD().Draws().size() > draws[m])
                who += (who.empty() ? "" : ", ") + std::to_string(m);
        return who.empty() ? "none" : who;
    }
    std::string Ran() const
    {
        std::string ran;
        // Here each member is listed, also with 0 packets, because during a present it matters as
        // well which one stayed idle.
        for (size_t m = 0; m < engines.size(); m++)
            ran += (m ? ", " : "") + std::string("member ") + std::to_string(m) + " " +
                   std::to_string(engines[m]->ExecutedPackets().size() - packets[m]) + " packet(s)";
        return ran;
    }
};

// Copies between the members the kernel took since the last look: the
// reference kind of a copy into GPU k's memory is 0x60 + k.
std::string LinkedCopies(simd3d10::Runtime &runtime)
{
    // Two counters are enough because the caller goes on just with a board of two members. The
    // copies are found in the patch lists of the batches, not in the commands: an entry of kind
    // 0x61 adds one to member 1.
    uint32_t into[2] = {};
    for (const simd3d9::KeptBuffer &b : runtime.Kernel().Buffers())
        for (const D3DDDI_PATCHLOCATIONLIST &p : b.patches)
            if (p.DriverId == 0x60 || p.DriverId == 0x61)
                into[p.DriverId - 0x60]++;
    // Looking also empties the list, so each call covers the time since the one before. Calling it
    // twice for the same phase would give zeros the second time.
    runtime.Kernel().ClearBuffers();
    return "copies into member 0's memory " + std::to_string(into[0]) + ", into member 1's " +
           std::to_string(into[1]);
}

// The triangle on a two-GPU board in alternate frames: four frames, each
// drawn (over its background) into a 64 x 64 back buffer and presented by
// a DXGI blit into a second surface; after each, which member drew, what
// each member ran for the present and the copies between the members. The
// last frame is read back through a staging copy and saved as
// "d3d10_linked.png", its CRC-32 beside the single-GPU reference's.
void PrintD3D10Linked()
{
    using namespace d3d10_triangle;
    // The pair needs two board slots: the graphics kernel starts over with
    // the miniport loaded again, and the boards carry the video memory the
    // earlier boards' video BIOS answers size.
    simdxgk::Unload();
    simdxgk::LoadMiniport(QXKMD_PATH);
    int lead = -1;
    const NTSTATUS booted = simdxgk::BootBoard(2, &lead, 0x6122, simhw::GartFormat::C, {}, 256u << 20);
    std::printf("direct3d10: linked: two-GPU board -> 0x%08x\n", static_cast<unsigned>(booted));
    // Both the status and the index are tested, because the index starts at -1 and is used below
    // to find the members.
    if (!NT_SUCCESS(booted) || lead < 0)
        return;
    simd3dkmt::ListPrimaryDisplay(lead, 0x6122);
    // The profile files are written before the runtime loads the driver, and this time with a
    // profile text of their own, bound to the module "app.exe".
    PutProfileFiles(lead, "data-length 48\napp 45\n  name \"Linked demo\"\n  data 0 0 0 0 0 0 0 0 0 0 0 5\n  group\n"
                          "    module \"app.exe\"\n");
    LinkedMembers members;
    // The engines are collected in the order in which the simulator lists the adapters of the
    // pair; that order gives the member numbers in the output.
    for (int m : simdxgk::EngineAdapters(lead))
        members.engines.push_back(simhw::CommandEngine::Of(*simdxgk::Hardware(m)));
    {
        // The runtime has a block of its own so that it is gone before the two adapters are
        // stopped and removed at the end.
        simd3d10::Runtime runtime(lead, kCilCommandEndMarker);
        const std::string path = QXD3D10_PATH;
        HRESULT hr = runtime.Load(std::u16string(path.begin(), path.end()));
        // Each step runs when the one before succeeded, and hr keeps the first failure. Without an
        // open adapter the device index becomes -1, which skips the drawing but still reaches the
        // close and unload.
        hr = SUCCEEDED(hr) ? runtime.Open(0xB000A, 0x20000, true) : hr;
        const int device = SUCCEEDED(hr) ? runtime.CreateDevice(0xB000A, &hr, 0x20000) : -1;
        std::printf("direct3d10: linked: %zu members; device size %u bytes; CreateDevice -> 0x%08x\n",
                    members.engines.size(), unsigned(runtime.DeviceSize(0xB000A)), static_cast<unsigned>(hr));
        // The copy counts and the comparison of members are laid out for a pair, so a board that
        // reports another number of engines is not drawn on.
        if (device >= 0 && members.engines.size() == 2) {
            simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
            const D3D10DDI_HDEVICE h = r.Handle();
            auto &f = r.funcs;
            const TriVertex vertices[3] = {{{-0.5f, -0.5f, 0.5f, 1}, {1, 0, 0, 1}},
                                           {{0.0f, 0.75f, 0.5f, 1}, {0, 1, 0, 1}},
                                           {{0.75f, -0.25f, 0.5f, 1}, {0, 0, 1, 1}}};
            const D3D10_DDIARG_SUBRESOURCE_UP vertexData = {vertices, sizeof vertices, 0};
            const D3D10DDI_MIPINFO bufferMip = {sizeof vertices, 1, 1, sizeof vertices, 1, 1};
            const D3D10DDI_MIPINFO targetMip = {kTriSide, kTriSide, 1, kTriSide, kTriSide, 1};
            const int vb = runtime.CreateResource(
                device, D3D10ResourceArgs(&bufferMip, D3D10DDIRESOURCE_BUFFER, 0, 0x01, 0, 0, &vertexData));
            const int back = runtime.CreateResource(
                device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x80 | 0x20, 0, 28, nullptr));
            // The second surface is the destination of the blit. It has the size and format of the
            // back buffer, so the present copies without scaling or conversion.
            const int shown = runtime.CreateResource(
                device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 0, 0x80 | 0x20, 0, 28, nullptr));
            const int staging = runtime.CreateResource(
                device, D3D10ResourceArgs(&targetMip, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 3, 28, nullptr));
            uint32_t token = 0;
            std::vector<uint8_t> view;
            MakeTargetView(f, h, runtime.ResourceHandle(back), 28, &token, &view);
            std::vector<uint8_t> layout;
            MakeTriangleLayout(f, h, &token, &layout);
            std::vector<uint8_t> vs, ps;
            MakeTriangleShaders(f, h, &token, &vs, &ps);
            const D3D10DDI_HRESOURCE buffers[1] = {runtime.ResourceHandle(vb)};
            const UINT strides[1] = {sizeof(TriVertex)}, offsets[1] = {0};
            f.pfnIaSetVertexBuffers(h, 0, 1, buffers, strides, offsets);
            f.pfnIaSetInputLayout(h, {layout.data()});
            f.pfnIaSetTopology(h, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
            f.pfnVsSetShader(h, {vs.data()});
            f.pfnPsSetShader(h, {ps.data()});
            const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{view.data()}};
            f.pfnSetRenderTargets(h, targets, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
            const D3D10_DDI_VIEWPORT viewport = {0, 0, float(kTriSide), float(kTriSide), 0, 1};
            f.pfnSetViewports(h, 1, 0, &viewport);
            const uint8_t background[4] = {0x10, 0x10, 0x30, 0xFF};
            std::vector<uint8_t> fill(kTriSide * kTriSide * 4);
            for (uint32_t i = 0; i < kTriSide * kTriSide; i++)
                std::memcpy(&fill[4 * i], background, 4);
            // Creating and binding has already recorded commands. They are sent, finished and
            // dropped here, so the figures of frame 1 contain nothing of the preparation.
            f.pfnFlush(h);
            simd3dkmt::BoardWaitIdle(lead);
            runtime.Kernel().ClearBuffers();
            const auto dxgiResource = [&](int res) {
                return reinterpret_cast<DXGI_DDI_HRESOURCE>(runtime.ResourceHandle(res).pDrvPrivate);
            };
            std::vector<DXGIDDICB_PRESENT> calls;
            for (int frame = 1; frame <= 4; frame++) {
                // Each frame is measured in two parts, the draw and the present, with a Mark
                // before each.
                members.Mark();
                // The whole back buffer is written anew for each frame, so a frame needs nothing
                // from the one before, which the other member may have drawn in its own memory.
                f.pfnResourceUpdateSubresourceUP(h, runtime.ResourceHandle(back), 0, nullptr, fill.data(),
                                                 kTriSide * 4, 0);
                f.pfnDraw(h, 3, 0);
                f.pfnFlush(h);
                // The records are read after the board is idle; otherwise a draw still waiting in
                // an engine would be missed, or be counted for the present.
                simd3dkmt::BoardWaitIdle(lead);
                // Both texts are made now because the next Mark replaces the stored counts and the
                // present adds batches of its own to the list.
                const std::string drew = members.Drew();
                const std::string drawCopies = LinkedCopies(runtime);
                members.Mark();
                // Unlike the flip of the present section this one names a destination surface,
                // which makes it a blit from the back buffer.
                const DXGI_DDI_ARG_PRESENT present = {reinterpret_cast<DXGI_DDI_HDEVICE>(h.pDrvPrivate), nullptr,
                                                      dxgiResource(back), 0, dxgiResource(shown), 0, 0, 0};
                const HRESULT presented = runtime.Present(device, present);
                simd3dkmt::BoardWaitIdle(lead);
                // Ran reads the engines and LinkedCopies the kept batches. Neither changes what
                // the other reads, so the order in which the arguments are evaluated does not
                // matter.
                std::printf("direct3d10: linked: frame %d drawn on member %s (%s); blit present -> 0x%08x, %s; "
                            "%s\n",
                            frame, drew.c_str(), drawCopies.c_str(), static_cast<unsigned>(presented),
                            members.Ran().c_str(), LinkedCopies(runtime).c_str());
            }
            // No further draw follows the fourth frame, so the copy holds that frame, wherever it
            // was drawn.
            f.pfnResourceCopy(h, runtime.ResourceHandle(staging), runtime.ResourceHandle(back));
            D3D10DDI_MAPPED_SUBRESOURCE m = {};
            f.pfnResourceMap(h, runtime.ResourceHandle(staging), 0, D3D10_DDI_MAP_READ, 0, &m);
            if (m.pData) {
                std::vector<uint8_t> image(kTriSide * kTriSide * 4);
                for (uint32_t y = 0; y < kTriSide; y++)
                    std::memcpy(&image[y * kTriSide * 4], static_cast<uint8_t *>(m.pData) + y * m.RowPitch,
                                kTriSide * 4);
                // The frames all have the same contents, and the reference does not depend on the
                // member that drew. A difference therefore points to the linked drawing or to the
                // copies between the memories.
                const std::vector<uint8_t> reference = ReferenceImage(vertices, kTriSide, background);
                const bool saved = sim::WritePng("d3d10_linked.png", kTriSide, kTriSide, image.data(), kTriSide * 4,
                                                  sim::PngWriteOptions{sim::PixelOrder::RGBA, false});
                const uint32_t crc = crc32Compute(uint32_t(image.size()), image.data());
                const uint32_t want = crc32Compute(uint32_t(reference.size()), reference.data());
                std::printf("direct3d10: linked: last frame %s; CRC-32 0x%08x, single-GPU reference 0x%08x (%s)\n",
                            saved ? "saved as d3d10_linked.png" : "not saved", crc, want,
                            crc == want ? "equal" : "differs");
            }
            f.pfnResourceUnmap(h, runtime.ResourceHandle(staging), 0);
            f.pfnSetRenderTargets(h, nullptr, 0, 1, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
            f.pfnIaSetInputLayout(h, {nullptr});
            f.pfnVsSetShader(h, {nullptr});
            f.pfnPsSetShader(h, {nullptr});
            const D3D10DDI_HRESOURCE none[1] = {{nullptr}};
            f.pfnIaSetVertexBuffers(h, 0, 1, none, strides, offsets);
            f.pfnDestroyShader(h, {vs.data()});
            f.pfnDestroyShader(h, {ps.data()});
            f.pfnDestroyElementLayout(h, {layout.data()});
            f.pfnDestroyRenderTargetView(h, {view.data()});
            // The device is still alive here; its resources are returned first, then the device,
            // then the adapter is closed and the driver unloaded.
            for (int res : {vb, back, shown, staging})
                if (res >= 0)
                    runtime.DestroyResource(res);
            runtime.DestroyDevice(device);
        }
        std::printf("direct3d10: linked: errors reported %zu; CloseAdapter -> 0x%08x\n", runtime.Errors().size(),
                    static_cast<unsigned>(runtime.Close()));
        runtime.Unload();
        // Counted after the driver has been unloaded, so a context or synchronisation object it
        // did not give back would still show here.
        std::printf("direct3d10: linked: kernel contexts live %u, synchronisation objects live %u\n",
                    static_cast<unsigned>(simd3dkmt::LiveContextCount()),
                    static_cast<unsigned>(simd3dkmt::LiveSyncObjectCount()));
    }
    // The members are taken down from the last to the first, so the lead board, from which the
    // pair is numbered, goes last.
    for (int m = 1; m >= 0; m--) {
        simdxgk::StopAdapter(lead + m);
        simdxgk::RemoveAdapter(lead + m);
    }
}

} // namespace

void DemonstrateDirect3D10(const std::vector<uint8_t> &rom)
{
    // Starts as a failure because StartBoardWithDisplay leaves it alone when it finds no adapter.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartBoardWithDisplay(rom, &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    // The vertical blank runs at 60 per second from here on; the presents below ask for a flip
    // interval and need it to move on.
    simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(index)).Enable(60);
    simd3dkmt::ListPrimaryDisplay(index, 0x6122);
    // The profile files and the statistics settings come before the runtime, whose Load and
    // CreateDevice give the driver its chance to read them.
    PutProfileFiles(index);
    MeasureD3D10Frames(index);
    {
        simd3d10::Runtime runtime(index, kCilCommandEndMarker);
        const std::string path = QXD3D10_PATH;
        // The number of private heaps is taken before the library is loaded, so the line below
        // shows what its entry made at attach. The count printed after FreeLibrary should come
        // back to this value.
        const uint32_t heaps = simwin32::LiveHeapCount();
        HRESULT hr = runtime.Load(std::u16string(path.begin(), path.end()));
        std::printf("direct3d10: LoadLibraryW qxd3d10 -> 0x%08x; private heaps %u -> %u (DllMain at attach); "
                    "exports OpenAdapter10 %s, OpenAdapter10_2 %s, DllMain %s\n",
                    static_cast<unsigned>(hr), heaps, simwin32::LiveHeapCount(),
                    runtime.Export("OpenAdapter10") ? "yes" : "no",
                    runtime.Export("OpenAdapter10_2") ? "yes" : "no",
                    runtime.Export("DllMain") ? "yes" : "no");
        hr = SUCCEEDED(hr) ? runtime.Open(0xB000A, 0x20000, true) : hr;
        std::printf("direct3d10: OpenAdapter10_2 -> 0x%08x\n", static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) {
            UINT32 count = 0;
            UINT64 versions[12] = {};
            // The first call passes no array and asks for the number alone; the second passes the
            // count back together with the array to be filled.
            runtime.GetSupportedVersions(&count, nullptr);
            hr = runtime.GetSupportedVersions(&count, versions);
            std::printf("direct3d10: GetSupportedVersions -> 0x%08x, %u version(s):",
                        static_cast<unsigned>(hr), count);
            // A version is printed as its two 32-bit halves in hexadecimal: 0x000A000100050000
            // appears as a0001/50000. The second condition keeps the loop inside the array.
            for (uint32_t i = 0; i < count && i < 12; i++)
                std::printf(" %x/%x", unsigned(versions[i] >> 32), unsigned(versions[i] & 0xFFFFFFFF));
            std::printf("\n");
            for (UINT type : {0x80u, 0x81u, 0x82u, 0x83u}) {
                // The value is cleared for each type, so a refused query prints 0 and not the
                // answer of the type before.
                uint32_t value = 0;
                hr = runtime.GetCaps(type, &value, 4);
                std::printf("direct3d10: GetCaps 0x%x -> 0x%08x, value %u\n", type, static_cast<unsigned>(hr),
                            value);
            }
            std::printf("direct3d10: CalcPrivateDeviceSize -> %u bytes\n",
                        unsigned(runtime.DeviceSize(0xB000A)));
            const int device = runtime.CreateDevice(0xB000A, &hr, 0x20000);
            std::printf("direct3d10: CreateDevice (11 level) -> 0x%08x, %u of %u entries written, entries "
                        "145-149 %s\n",
                        static_cast<unsigned>(hr), device >= 0 ? runtime.WrittenEntries(device) : 0,
                        D3D11DDI_DEVICEFUNCS_ENTRIES,
                        device >= 0 && !runtime.Device(device).funcs.pfnCopyStructureCount ? "null" : "set");
            // Printed before the index is tested, so that the escapes of a failed creation can be
            // seen too.
            PrintD3D10Escapes(runtime, "create");
            if (device >= 0) {
                simd3d10::RuntimeDeviceRecord &r = runtime.Device(device);
                PrintD3D10Formats(r);
                PrintD3D10Resources(runtime, device);
                PrintD3D10Clear(runtime, device);
                PrintD3D10Draw(runtime, device, index);
                PrintD3D10Triangle(runtime, device, index);
                // This leaves the board in the 640 x 480 mode that the stereo section depends on.
                // It also makes the first present, and with it the first frame for the statistics
                // read next.
                PrintD3D10Present(runtime, device, index);
                PrintD3D10FrameStats();
                // The shaders are made directly on the driver's private device memory, past the
                // runtime's function table, so the device must still exist here.
                PrintD3D10Shaders(r.memory.data());
                r.funcs.pfnFlush(r.Handle());
                std::printf("direct3d10: Flush\n");
                // The flush above sends off what is left; the batches are listed here, and again
                // after the destroy, because the first listing empties the list.
                PrintD3D10Batches(runtime, index);
                runtime.DestroyDevice(device);
                std::printf("direct3d10: DestroyDevice\n");
                // The list was emptied after the creation, so what appears now was sent since
                // then, the destroy included.
                PrintD3D10Escapes(runtime, "destroy");
                PrintD3D10Batches(runtime, index);
                std::printf("direct3d10: errors reported to the runtime: %zu; guards written: %zu\n",
                            runtime.Errors().size(), runtime.Breaches().size());
                // This section makes a device of its own with other settings, which is why the
                // first device is destroyed beforehand. Its errors are added to the same list of
                // the runtime.
                PrintD3D10Stereo(runtime, index);
            }
        }
        // Reached whether or not the adapter was opened or a device made, so the library is
        // unloaded in each case. Closing comes first, since the driver's own code has to run for
        // it.
        std::printf("direct3d10: CloseAdapter -> 0x%08x\n", static_cast<unsigned>(runtime.Close()));
        runtime.Unload();
        std::printf(
            "direct3d10: FreeLibrary: private heaps %u (DllMain at detach); kernel contexts live %u\n",
            simwin32::LiveHeapCount(), static_cast<unsigned>(simd3dkmt::LiveContextCount()));
    }
    // The runtime's block has ended, so no user-mode object refers to the board when it is stopped
    // and then removed.
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}

// A separate entry without a ROM argument, because the section boots its own two-GPU board. It
// unloads the miniport and loads it again, so it must not be called while another section still
// uses a board.
void DemonstrateLinkedDirect3D10()
{
    PrintD3D10Linked();
}
