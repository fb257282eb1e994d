#pragma once
// A 64 x 64 render target's pixels, row by row, read through a lock (which
// gives rows, a tiled target's through its linear copy). The lock's and
// unlock's results go to 'check' with what was asked.
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/d3d9_runtime.h"
#include "sim/png.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"

template <typename Check>
std::vector<uint32_t> ReadD3D9Frame(D3DDDI_DEVICEFUNCS &f, HANDLE device, HANDLE target, Check &&check)
{
    using d3d9_triangles::kSize;
    std::vector<uint32_t> frame(kSize * kSize, 0);
    D3DDDIARG_LOCK lock = {};
    lock.hResource = target;
    lock.Flags = D3DDDILF_READONLY;
    check(f.pfnLock(device, &lock), "Lock target");
    if (!lock.pSurfData)
        return frame;
    const auto *bytes = static_cast<const uint8_t *>(lock.pSurfData);
    for (uint32_t y = 0; y < kSize; y++)
        std::memcpy(&frame[y * kSize], bytes + y * lock.Pitch, kSize * 4);
    D3DDDIARG_UNLOCK unlock = {};
    unlock.hResource = target;
    check(f.pfnUnlock(device, &unlock), "Unlock target");
    return frame;
}

// What a Direct3D 9 demonstration section makes through the runtime: its
// resources, kept for release, and its first failure, printed once under
// the section's name.
struct D3D9DemoSection {
    D3DDDI_DEVICEFUNCS &f;
    HANDLE device;
    const char *name;
    std::vector<HANDLE> resources = {};
    HRESULT status = S_OK;

    void Check(HRESULT hr, const char *what)
    {
        if (FAILED(hr) && SUCCEEDED(status)) {
            std::printf("direct3d9: %s: %s -> 0x%08x\n", name, what, static_cast<unsigned>(hr));
            status = hr;
        }
    }
    HANDLE Resource(uint32_t format, uint32_t pool, uint32_t flags, uint32_t width, uint32_t height)
    {
        D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(&surface, format, pool, flags);
        Check(f.pfnCreateResource(device, &create), "CreateResource");
        if (create.hResource)
            resources.push_back(create.hResource);
        return create.hResource;
    }
    void State(uint32_t state, uint32_t value)
    {
        const D3DDDIARG_RENDERSTATE arg = {state, value};
        Check(f.pfnSetRenderState(device, &arg), "SetRenderState");
    }
    // Writes 'count' bytes at the start of a buffer.
    void Fill(HANDLE buffer, const void *bytes, uint32_t count)
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = buffer;
        if (buffer)
            Check(f.pfnLock(device, &lock), "Lock buffer");
        if (!lock.pSurfData)
            return;
        std::memcpy(lock.pSurfData, bytes, count);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = buffer;
        Check(f.pfnUnlock(device, &unlock), "Unlock buffer");
    }
    // The 64 x 64 target bound with the depth surface (or none), the
    // viewport over it and the full depth range.
    void BindTarget(HANDLE target, HANDLE depth = nullptr)
    {
        const D3DDDIARG_SETRENDERTARGET bind = {0, target, 0};
        Check(f.pfnSetRenderTarget(device, &bind), "SetRenderTarget");
        const D3DDDIARG_SETDEPTHSTENCIL bindDepth = {depth};
        Check(f.pfnSetDepthStencil(device, &bindDepth), "SetDepthStencil");
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, d3d9_triangles::kSize, d3d9_triangles::kSize};
        Check(f.pfnSetViewport(device, &viewport), "SetViewport");
        const D3DDDIARG_ZRANGE range = {0.0f, 1.0f};
        Check(f.pfnSetZRange(device, &range), "SetZRange");
    }
    // Unbinds the target, the depth surface, stream 0 and the shaders, then
    // deletes the section's shaders and declaration and destroys its
    // resources.
    void Release(const std::vector<HANDLE> &vertexShaders, HANDLE ps, HANDLE decl)
    {
        const D3DDDIARG_SETRENDERTARGET none = {0, nullptr, 0};
        f.pfnSetRenderTarget(device, &none);
        const D3DDDIARG_SETDEPTHSTENCIL noDepth = {nullptr};
        f.pfnSetDepthStencil(device, &noDepth);
        const D3DDDIARG_SETSTREAMSOURCE noStream = {0, nullptr, 0, 0};
        f.pfnSetStreamSource(device, &noStream);
        f.pfnSetVertexShaderFunc(device, nullptr);
        f.pfnSetPixelShader(device, nullptr);
        f.pfnSetVertexShaderDecl(device, nullptr);
        for (HANDLE vs : vertexShaders)
            if (vs)
                f.pfnDeleteVertexShaderFunc(device, vs);
        if (ps)
            f.pfnDeletePixelShader(device, ps);
        if (decl)
            f.pfnDeleteVertexShaderDecl(device, decl);
        for (HANDLE r : resources)
            f.pfnDestroyResource(device, r);
    }
    std::vector<uint32_t> ReadFrame(HANDLE target)
    {
        return ReadD3D9Frame(f, device, target, [this](HRESULT hr, const char *what) { Check(hr, what); });
    }
    // One triangle from stream 0, flushed and waited for.
    void DrawOneTriangle(void (*waitForBoard)(int), int index)
    {
        const D3DDDIARG_DRAWPRIMITIVE draw = {4, 0, 1}; // a triangle list
        Check(f.pfnDrawPrimitive(device, &draw, nullptr), "DrawPrimitive");
        Check(f.pfnFlush(device), "Flush");
        waitForBoard(index);
    }
    // The target's frame written as a PNG at 'path': its CRC-32, whether it
    // was written, and the pixels off the reference by more than one step.
    struct FrameReport {
        uint32_t crc;
        bool saved;
        uint32_t off;
    };
    template <typename Reference>
    FrameReport Report(HANDLE target, const char *path, const Reference &reference)
    {
        using d3d9_triangles::kSize;
        const std::vector<uint32_t> frame = ReadFrame(target);
        return {crc32Compute(kSize * kSize * 4, frame.data()),
                sim::WritePng(path, kSize, kSize, frame.data(), kSize * 4), reference.Mismatches(frame)};
    }
};
