// The processor-vertex section (see d3d9_swvp.h). The device was made
// without the processor-path options: the section turns them on in the
// loaded driver's settings record, gives the device the fence memory and
// the upload ring it would have had, and lets the first draw make the
// path's record. Everything goes through the driver's own method table.
#include "d3d9_swvp.h"
#include "d3d9_frame.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "cull/sw_cull.h"
#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/engine_3d.h"

namespace
{

using d3d9_triangles::kSize;
using d3d9_triangles::Vertex;

// Draws one grid of 128 triangles four times, with the processor path off, culling, transforming,
// and transforming with clipping, and prints what each pass submitted and showed. Section gathers
// the handles and helpers, while DemonstrateD3D9SoftwareVertices builds the shared buffers once
// and then loops over the modes. Each pass sets all its state before it changes the two options,
// draws, flushes and waits for the board, and then reads the engine's draw records and the frame.
// The first pass must be the one with the path off, because its CRC-32 is the reference for the
// cull pass. The options belong to the loaded driver, so their old values are put back at the end.
constexpr uint32_t kFormatArgb = 21, kFormatVertexData = 100, kFormatIndex16 = 101;
constexpr uint32_t kTriangleList = 4, kCells = 8;

struct Section : D3D9DemoSection {
    std::vector<HANDLE> shaders = {};

    // Makes a resource one row high, so the width passed on is simply the size in bytes. The
    // callers therefore multiply their element counts by the element size first.
    HANDLE Buffer(uint32_t format, uint32_t flags, const void *bytes, uint32_t count)
    {
        HANDLE buffer = Resource(format, D3DDDIPOOL_VIDEOMEMORY, flags, count, 1);
        Fill(buffer, bytes, count);
        return buffer;
    }
    HANDLE VertexShader()
    {
        // The create call takes the code's length in bytes, four for each token. A non-null handle
        // is also kept in shaders, so that the Release at the end of the section receives the
        // shaders of all passes.
        const std::vector<ULONG> tokens = d3d9_triangles::VertexShaderTokens();
        D3DDDIARG_CREATEVERTEXSHADERFUNC vs = {UINT(tokens.size() * 4), nullptr};
        Check(f.pfnCreateVertexShaderFunc(device, &vs, tokens.data()), "CreateVertexShaderFunc");
        if (vs.ShaderHandle)
            shaders.push_back(vs.ShaderHandle);
        return vs.ShaderHandle;
    }
};

// A grid over the target whose right half winds the other way (and so is
// culled with counter-clockwise culling).
void Grid(std::vector<Vertex> *vertices, std::vector<uint16_t> *indices)
{
    // Eight cells of 7 units run from 4.25 to 60.25 on both axes. That gives 9 x 9 = 81 vertices
    // stored row by row, so the indices stay well within 16 bits.
    const float step = 56.0f / float(kCells);
    for (uint32_t y = 0; y <= kCells; y++)
        for (uint32_t x = 0; x <= kCells; x++)
            vertices->push_back({4.25f + float(x) * step, 4.25f + float(y) * step, 0.5f, 1});
    for (uint32_t y = 0; y < kCells; y++)
        for (uint32_t x = 0; x < kCells; x++) {
            // The cell's corners are a and b on its upper row, c and d on the row below. For the
            // cell at x 0, y 0 they are 0, 1, 9 and 10.
            const uint16_t a = uint16_t(y * (kCells + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + kCells + 1),
                           d = uint16_t(c + 1);
            // Columns 0 to 3 list their triangles as a-b-c and b-d-c. The others swap the last two
            // corners, which reverses the winding and leaves 64 triangles facing each way.
            if (x < kCells / 2)
                indices->insert(indices->end(), {a, b, c, b, d, c});
            else
                indices->insert(indices->end(), {a, c, b, b, c, d});
        }
}

} // namespace

void DemonstrateD3D9SoftwareVertices(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    Section s{{runtime.Funcs(), runtime.DriverDevice(), "processor vertices"}};
    D3DDDI_DEVICEFUNCS &f = s.f;
    const HANDLE device = s.device;
    auto *d = static_cast<D3D9Device *>(runtime.DriverDevice());
    // Nothing has been created yet, so returning here leaves nothing to release.
    if (!d || !d->options || !d->hw || d->cm.contextCount == 0) {
        std::printf("direct3d9: processor vertices: no device\n");
        return;
    }
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    Grid(&vertices, &indices);
    const HANDLE vb = s.Buffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, vertices.data(),
                               uint32_t(vertices.size() * sizeof(Vertex)));
    // The same grid with its top row behind the near plane, for the clipper.
    std::vector<Vertex> tilted = vertices;
    // Grid writes row 0 first, so the first kCells + 1 = 9 vertices are the top row. The cells
    // below that row then have corners on both sides of the near plane.
    for (uint32_t x = 0; x <= kCells; x++)
        tilted[x].z = -0.5f;
    const HANDLE vbTilted = s.Buffer(kFormatVertexData, D3DDDIRF_VERTEXBUFFER, tilted.data(),
                                     uint32_t(tilted.size() * sizeof(Vertex)));
    const HANDLE ib = s.Buffer(kFormatIndex16, D3DDDIRF_INDEXBUFFER, indices.data(), uint32_t(indices.size() * 2));
    // One four-float position at the start of stream 0, followed by the end marker. The count of 2
    // given in decl includes the marker.
    const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
    s.Check(f.pfnCreateVertexShaderDecl(device, &decl, elements), "CreateVertexShaderDecl");
    const std::vector<ULONG> psTokens = d3d9_triangles::PixelShaderTokens();
    D3DDDIARG_CREATEPIXELSHADER ps = {UINT(psTokens.size() * 4), nullptr};
    s.Check(f.pfnCreatePixelShader(device, &ps, psTokens.data()), "CreatePixelShader");

    // What the device would have had with the options on at creation.
    for (uint32_t i = 0; i < d->cm.contextCount && i < kMaxGpuContexts; i++)
        if (!d->swFenceMemory[i])
            hwCall(d->hw, kHwCreateFenceMemory, reinterpret_cast<HwWord>(&d->swFenceMemory[i]), i);
    hwCall(d->hw, kHwUploadRingAttach);

    // The culling value goes into QxGDW_D3D_SwCulling and the transform value into
    // QxGDW_D3D_ForceSWTL. No entry in the table sets both.
    struct Mode {
        const char *name;
        uint32_t culling, transform;
    };
    const Mode modes[] = {
        {"path off", 0, 0}, {"cull mode", 2, 0}, {"transform mode", 0, 2}, {"transform mode with clipping", 0, 0x100002}};
    simhw::Engine3D &engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index))->ThreeD();
    uint32_t hardwareCrc = 0;
    CilRegOptions *o = d->options;
    // Both options are read before the loop overwrites them. The loop leaves by break and not by
    // return, so a failed pass still reaches the lines that restore them.
    const uint32_t savedCulling = o->QxGDW_D3D_SwCulling, savedTransform = o->QxGDW_D3D_ForceSWTL;
    for (const Mode &m : modes) {
        if (FAILED(s.status))
            break;
        const HANDLE target = s.Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET, kSize, kSize);
        // Each mode gets its own shader object: a program's variants follow
        // the mode it was first compiled in.
        const HANDLE vs = s.VertexShader();
        if (FAILED(s.status))
            break;
        s.BindTarget(target);
        s.State(7, 0);   // ZENABLE
        s.State(27, 0);  // ALPHABLENDENABLE
        s.State(22, 3);  // CULLMODE counter-clockwise
        s.State(136, 1); // CLIPPING
        s.State(8, 3);   // FILLMODE solid
        s.Check(f.pfnSetVertexShaderDecl(device, decl.ShaderHandle), "SetVertexShaderDecl");
        s.Check(f.pfnSetVertexShaderFunc(device, vs), "SetVertexShaderFunc");
        s.Check(f.pfnSetPixelShader(device, ps.ShaderHandle), "SetPixelShader");
        const D3DDDIARG_SETVERTEXSHADERCONST matrix = {0, 4};
        s.Check(f.pfnSetVertexShaderConst(device, &matrix, d3d9_triangles::kMatrix), "SetVertexShaderConst");
        const float green[4] = {0, 1, 0, 1};
        const D3DDDIARG_SETPIXELSHADERCONST colour = {0, 1};
        s.Check(f.pfnSetPixelShaderConst(device, &colour, green), "SetPixelShaderConst");
        s.State(174, 0); // SCISSORTESTENABLE
        // Clearing to zero lets the count below take a non-zero pixel as one the grid has covered.
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_TARGET, 0, 0, 0};
        s.Check(f.pfnClear(device, &clear, 0, nullptr), "Clear");
        const bool clipping = (m.transform & SWVP_CULL_IN_TRANSFORM) != 0;
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, clipping ? vbTilted : vb, 0, sizeof(Vertex)};
        s.Check(f.pfnSetStreamSource(device, &stream), "SetStreamSource");
        const D3DDDIARG_SETINDICES bindIndices = {ib, 2};
        s.Check(f.pfnSetIndices(device, &bindIndices), "SetIndices");

        // The options change only now, after the state calls and just before the draw that is to
        // run under them.
        o->QxGDW_D3D_SwCulling = m.culling;
        o->QxGDW_D3D_ForceSWTL = m.transform;
        // The path's record keeps the mode it was made with: switch it here.
        if (SwCullState *state = d->swCull) {
            state->context->mode = m.culling ? (SWVP_CULL | SWVP_ALWAYS)
                                             : (SWVP_TRANSFORM | SWVP_ALWAYS | (m.transform & SWVP_CULL_IN_TRANSFORM));
            state->context->savedMode = state->context->mode;
        }
        // The fields left at zero make the draw start at the first index and vertex. The 384
        // indices give a PrimitiveCount of 128.
        D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {};
        draw.PrimitiveType = kTriangleList;
        draw.NumVertices = uint32_t(vertices.size());
        draw.PrimitiveCount = uint32_t(indices.size() / 3);
        // Records of earlier passes are dropped here, so that the sums below belong to this pass.
        engine.ClearDraws();
        s.Check(f.pfnDrawIndexedPrimitive(device, &draw), "DrawIndexedPrimitive");
        // The flush has to come before the wait, and the wait before the records are read, since
        // the draw must have run on the simulated board to be counted.
        s.Check(f.pfnFlush(device), "Flush");
        waitForBoard(index);
        // What reached the engine: the indexed batch of whole triangles and
        // the lists of pieces the clipper made (not the frame's read-back blit).
        uint32_t whole = 0, pieces = 0;
        // A record's count is in vertices or indices, so three make a triangle: a count of 384
        // adds 128. Index format 3 sorts a record under the clipper's pieces, other formats under
        // whole triangles.
        for (const simhw::DrawRecord &r : engine.Draws())
            if (!r.windowCoordinates)
                (r.indexFormat == 3 ? pieces : whole) += r.count / 3;
        const std::vector<uint32_t> frame = s.ReadFrame(target);
        const uint32_t crc = crc32Compute(kSize * kSize * 4, frame.data());
        uint32_t coloured = 0;
        for (uint32_t p : frame)
            coloured += p != 0;
        const SwvpDrawContext *c = d->swCull ? d->swCull->context : nullptr;
        // Outside cull mode the full 128 stand as submitted and the culled figure prints as 0. In
        // cull mode the survivors are counted in indices, so a survivingCount of 192 would mean 64
        // submitted and 64 culled.
        uint32_t submitted = draw.PrimitiveCount;
        if (m.culling && c && c->cullRecord)
            submitted = c->cullRecord->survivingCount / 3;
        // Kept from the pass with both options at zero and compared in cull mode alone, where
        // leaving out triangles that face away should not change the picture.
        if (!m.culling && !m.transform)
            hardwareCrc = crc;
        if (clipping)
            std::printf("direct3d9: processor vertices, %s: %u triangles, %u drawn whole, %u clipped into %u "
                        "pieces, %u pixels, CRC-32 0x%08x\n",
                        m.name, draw.PrimitiveCount, whole, draw.PrimitiveCount - whole, pieces, coloured, crc);
        else
            std::printf(
                "direct3d9: processor vertices, %s: %u triangles, %u submitted, %u culled, %u pixels, CRC-32 0x%08x%s\n",
                m.name, draw.PrimitiveCount, submitted, draw.PrimitiveCount - submitted, coloured, crc,
                m.culling ? (crc == hardwareCrc ? " (equal to the hardware path's)" : " (different)") : "");
    }
    o->QxGDW_D3D_SwCulling = savedCulling;
    o->QxGDW_D3D_ForceSWTL = savedTransform;

    // The index buffer is unbound before the shaders and the declaration are released.
    const D3DDDIARG_SETINDICES noIndices = {nullptr, 2};
    f.pfnSetIndices(device, &noIndices);
    s.Release(s.shaders, ps.ShaderHandle, decl.ShaderHandle);
}
