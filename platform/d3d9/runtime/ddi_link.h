#pragma once
// The application runtime's link to the user-mode driver: the driver loaded
// and its adapter opened, one device over the simulated graphics kernel (the
// test runtime's), and the DDI calls the application objects are turned
// into. Only plain records cross it, so that the application's declarations
// and the driver's never meet in one unit.
#include <cstdint>
#include <memory>

#include "windows.h"

namespace qxd3d9app
{

// What a resource is made for.
enum class ResourceKind : uint32_t {
    VertexBuffer,
    IndexBuffer,
    RenderTarget,
    DepthStencil,
    Primary,
    Texture,
    CubeTexture, // six faces of 'levels' levels, face by face
    VolumeTexture,
    Plain // a surface the driver neither renders to nor samples (one-bit surfaces)
};

struct ResourceRequest {
    ResourceKind kind = ResourceKind::VertexBuffer;
    uint32_t format = 0; // the Direct3D 9 format number
    uint32_t width = 0, height = 1, depth = 1, levels = 1;
    bool dynamic = false, writeOnly = false, systemMemory = false;
};

struct DeclElement {
    uint16_t stream, offset;
    uint8_t type, method, usage, usageIndex;
};

class DdiLink
{
  public:
    // Loads the user-mode driver, opens the adapter of ordinal 'adapter' and
    // creates a device with every state at its default; null on failure,
    // with the result in *result.
    static std::unique_ptr<DdiLink> Open(UINT adapter, HRESULT *result);
    virtual ~DdiLink() = default;

    // One of the adapter's capability records (its GetCaps type) into
    // 'size' bytes at 'data'; AdapterCaps the same without a device, the
    // driver loaded and its adapter opened for the call.
    virtual HRESULT Caps(uint32_t type, void *data, uint32_t size) = 0;
    static HRESULT AdapterCaps(UINT adapter, uint32_t type, void *data, uint32_t size);
    // The adapter's locally unique identifier, as the graphics kernel gives it.
    static HRESULT AdapterLuid(UINT adapter, uint32_t *low, int32_t *high);

    virtual HRESULT CreateResource(const ResourceRequest &request, HANDLE *resource) = 0;
    virtual void DestroyResource(HANDLE resource) = 0;
    // 'level' is the subresource: a cube's face f level l is f x levels + l.
    virtual HRESULT Lock(HANDLE resource, uint32_t level, bool readOnly, bool discard, bool noOverwrite,
                         void **data, uint32_t *pitch, uint32_t *slicePitch = nullptr) = 0;
    virtual HRESULT Unlock(HANDLE resource, uint32_t level) = 0;

    virtual HRESULT RenderState(uint32_t state, uint32_t value) = 0;
    virtual HRESULT TextureStageState(uint32_t stage, uint32_t state, uint32_t value) = 0;
    virtual HRESULT SetTexture(uint32_t stage, HANDLE resource) = 0;
    virtual HRESULT RenderTarget(uint32_t index, HANDLE resource) = 0;
    virtual HRESULT DepthStencil(HANDLE resource) = 0;
    virtual HRESULT Viewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height, float minZ,
                             float maxZ) = 0;
    // The scissor rectangle, in the render target's pixels.
    virtual HRESULT Scissor(const RECT &rect) = 0;
    virtual HRESULT Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil, const RECT *rects,
                          uint32_t count) = 0;

    virtual HRESULT CreateDeclaration(const DeclElement *elements, uint32_t count, HANDLE *decl) = 0;
    virtual HRESULT SetDeclaration(HANDLE decl) = 0;
    virtual void DeleteDeclaration(HANDLE decl) = 0;
    virtual HRESULT CreateShader(bool pixel, const uint32_t *tokens, uint32_t bytes, HANDLE *shader) = 0;
    virtual HRESULT SetShader(bool pixel, HANDLE shader) = 0;
    virtual void DeleteShader(bool pixel, HANDLE shader) = 0;
    virtual HRESULT ShaderConstants(bool pixel, uint32_t start, uint32_t count, const float *values) = 0;
    // Integer (four a register) and boolean constants.
    virtual HRESULT IntConstants(bool pixel, uint32_t start, uint32_t count, const int *values) = 0;
    virtual HRESULT BoolConstants(bool pixel, uint32_t start, uint32_t count, const BOOL *values) = 0;
    virtual HRESULT Stream(uint32_t stream, HANDLE buffer, uint32_t offset, uint32_t stride) = 0;
    virtual HRESULT UserStream(uint32_t stride, const void *vertices) = 0;
    // A stream's frequency word (instanced or indexed data and its count).
    virtual HRESULT StreamFrequency(uint32_t stream, uint32_t setting) = 0;
    // A user clip plane, in clip space.
    virtual HRESULT ClipPlane(uint32_t index, const float plane[4]) = 0;
    virtual HRESULT Indices(HANDLE buffer, uint32_t stride) = 0;
    virtual HRESULT UserIndices(uint32_t stride, const void *indices) = 0;
    virtual HRESULT Draw(uint32_t type, uint32_t start, uint32_t primitives) = 0;
    virtual HRESULT DrawIndexed(uint32_t type, int32_t base, uint32_t minIndex, uint32_t vertices,
                                uint32_t startIndex, uint32_t primitives) = 0;
    virtual HRESULT Flush() = 0;

    // Queries of the DDI's numbering (the application's); the issue flags
    // are the DDI's (begin 1, end 2). GetQueryData answers S_FALSE while
    // the result is not in.
    virtual HRESULT CreateQuery(uint32_t type, HANDLE *query) = 0;
    virtual void DestroyQuery(HANDLE query) = 0;
    virtual HRESULT IssueQuery(HANDLE query, uint32_t flags) = 0;
    virtual HRESULT GetQueryData(HANDLE query, void *data) = 0;

    virtual HRESULT ColorFill(HANDLE resource, const RECT &rect, uint32_t colour) = 0;
    // A copy of srcRect of 'source' into dstRect of 'dest', stretched with
    // point or linear sampling.
    virtual HRESULT Blt(HANDLE source, const RECT &srcRect, HANDLE dest, const RECT &dstRect, bool linear) = 0;
    // Text composition between two one-bit surfaces: the rectangles of the
    // source buffer's descriptors put where the destination buffer's say.
    virtual HRESULT ComposeRects(HANDLE source, HANDLE dest, HANDLE sourceRects, uint32_t sourceCount,
                                 HANDLE destRects, uint32_t destCount, uint32_t operation) = 0;
    // The monochrome convolution kernel's size and weights (null: all 1).
    virtual HRESULT ConvolutionKernel(uint32_t width, uint32_t height, float *rows, float *columns) = 0;
    // The display's gamma ramp (256 red, green and blue 16-bit values), or
    // its default for none.
    virtual HRESULT GammaRamp(const uint16_t *ramp) = 0;
    // Shows 'primary' on the display.
    virtual HRESULT DisplayMode(HANDLE primary) = 0;
    // A copy of 'source' (its srcRect) into 'primary' at dstRect.
    virtual HRESULT PresentBlt(HANDLE source, HANDLE primary, const RECT &srcRect, const RECT &dstRect,
                               uint32_t interval) = 0;
};

} // namespace qxd3d9app
