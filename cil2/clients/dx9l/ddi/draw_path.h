#pragma once
// The front end's draw path and its shader and declaration caches, shared
// by ddi/draw.cpp, ddi/streams.cpp, ddi/shaders.cpp and
// ddi/declarations.cpp.
//
// Input policy: stream, index and draw ranges come from the application;
// every product and sum is formed in 64 bits and checked against the
// buffer it reads before anything is copied. Token streams are walked only
// inside the byte size the runtime gave.
#include <cstdint>

#include "d3d9_objects.h"
#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"
#include "hw/shader_objects.h"

struct __CilHashTable;

// ---- Streams (ddi/streams.cpp) ------------------------------------------------

inline constexpr uint32_t kFormatVertexData = 100;
inline constexpr uint32_t kDynamicVertexBufferFlags = 0x80004;
inline constexpr uint32_t kDynamicIndexBufferFlags = 0x100004;
inline constexpr uint32_t kRingMinimumBytes = 0x200000;
inline constexpr uint32_t kBlitUploadLimit = 0x4000;
inline constexpr uint32_t kLockNoOverwrite = 0x6; // write-only, no overwrite
inline constexpr uint32_t kLockDiscard = 0xA;     // write-only, discard
inline constexpr uint32_t kLockReadOnly = 0x1;

// What HardwareDevice::BufBlt (slot 16) receives.
struct D3D9BufBltArgs {
    HwResource *destination;
    HwResource *source;
    uint32_t destinationOffset, sourceOffset;
    uint32_t size;
};

// A one-surface video-memory resource of the driver's own (internal to the
// hardware device, not listed for the runtime), in the pool given.
HRESULT d3d9CreateDriverResource(D3D9Device *device, uint32_t format, uint32_t flags, uint32_t width, uint32_t height,
                                 HwResource **out, uint32_t pool = D3DDDIPOOL_VIDEOMEMORY);

// Binds through the stream entries' bookkeeping without checking the
// handle (the driver's own buffers are not the application's).
HRESULT d3d9BindStream(D3D9Device *device, uint32_t stream, HwResource *buffer, uint32_t offset, uint32_t stride);
HRESULT d3d9BindIndices(D3D9Device *device, HwResource *buffer, uint32_t size);
HRESULT d3d9BindIndicesUm(D3D9Device *device, uint32_t size, const void *pointer);

// The streams a draw reads: indices and the elements of the current declaration.
uint32_t d3d9DeclarationStreamMask(const D3D9Device *device);
// The index buffer is locked or CPU-shadowed.
bool d3d9IndexBufferBusy(const D3D9Device *device);

HRESULT PrepareDrawStreams(D3D9Device *device, uint32_t start, uint32_t count, int64_t base, uint32_t minIndex,
                           uint32_t numVertices, bool indexed, bool bytes);
HRESULT ExpandIndexedDraw(D3D9Device *device, uint32_t start, uint32_t count, int64_t base, uint32_t minIndex,
                          uint32_t numVertices, bool bytes);
void RestoreDrawStreams(D3D9Device *device);
void FlushShadowedBuffers(D3D9Device *device);
HRESULT WaitDrawEvent(D3D9Device *device);
// The index binding was replaced by the upload ring for this draw: the delta to add.
bool d3d9IndicesFromRing(const D3D9Device *device, uint32_t *delta);

// ---- Shaders (ddi/shaders.cpp) ------------------------------------------------

// A specialised (or plain) shader: the handle the runtime holds when boolean
// specialisation is on. The token copy and the rewrite output follow it.
struct ShaderRewriteState {
    uint32_t open;     // open levels
    uint32_t resolved; // resolved depth
    uint32_t skipping;
    uint32_t levelResolved[25]; // per open level
};
static_assert(sizeof(ShaderRewriteState) == 28 * 4);

struct ShaderRecord {
    uint32_t references;
    int32_t slot;
    __CilHashTable *variants; // boolean key -> hardware shader
    uint32_t usedBooleans;
    uint32_t size; // token bytes
    ShaderRewriteState rewrite;
    uint32_t *tokens;
    uint32_t *output;
    uint32_t plain;
    HANDLE plainShader;
    // The front end's own words.
    uint32_t pixel; // 1 pixel shader, 0 vertex shader
    uint32_t glowMark;
    DrvLiveObject live;
    D3D9Device *owner;
};

// A shader whose compilation waits for its first use.
struct DeferredShader {
    uint32_t created;
    void *object; // the created handle object
    uint32_t size;
    uint32_t *tokens;
    uint32_t pixel;
    DrvLiveObject live;
    D3D9Device *owner;
};

enum : uint32_t {
    kLiveShaderRecord = 0x20,
    kLiveDeferredShader = 0x21,
};

inline constexpr uint32_t kGlowTokenCrc = 0x4E368382;

// Creates (or shares) the shader of a token stream; pixel selects the cache
// and the hardware method. The handle object in *handle.
HRESULT CreateCachedShader(D3D9Device *device, bool pixel, const uint32_t *tokens, uint32_t bytes, HANDLE *handle);
HRESULT SelectShaderVariants(D3D9Device *device);
// The glow mark of the current pixel shader.
bool d3d9PixelShaderGlowMarked(const D3D9Device *device);
// Binds a pixel shader by its handle object (the default one for null).
HRESULT d3d9BindPixelShader(D3D9Device *device, HANDLE handle);
// Deletes every cached shader and record (device teardown).
void ReleaseShaderCaches(D3D9Device *device);
// The hardware shader object behind a handle the hardware device made, or null.
HwShaderObject *d3d9HwShader(D3D9Device *device, HANDLE handle, bool pixel);
// The hardware shader a runtime's handle stands for: itself, a record's plain
// shader or key-0 variant, or a deferred shader's created object; null if none.
HwShaderObject *d3d9ShaderOfHandle(D3D9Device *device, HANDLE handle, bool pixel);

// The walk and rewrite of if-instructions on boolean constants.
HRESULT CollectBoolIfs(const uint32_t *tokens, uint32_t bytes, uint32_t *usedMask);
HRESULT ResolveBoolIfs(ShaderRewriteState *state, uint32_t key, const uint32_t *tokens, uint32_t bytes,
                       uint32_t *output, uint32_t *outputDwords);

// ---- Declarations (ddi/declarations.cpp) --------------------------------------

HRESULT CreateDeclCached(D3D9Device *device, D3DDDIARG_CREATEVERTEXSHADERDECL *arg,
                         const D3DDDIVERTEXELEMENT *elements);
HRESULT ReleaseDecl(D3D9Device *device, HANDLE handle);
void SelectGeneratedShader(D3D9Device *device, uint32_t primitiveType);
// Builds the token stream of a generated pass-through shader; the dwords
// written (at most kGeneratedShaderDwords).
inline constexpr uint32_t kGeneratedShaderBytes = 2002;
inline constexpr uint32_t kGeneratedShaderMarker = 0x87654321;
uint32_t BuildGeneratedShader(uint32_t key0, uint32_t key1, uint32_t generationFlags, uint32_t fogWord,
                              uint32_t *tokens, uint32_t capacity);
// Generation flags and fog word of an element array.
void d3d9GenerationFlags(const HwVertexElement *elements, uint32_t count, uint32_t *flags, uint32_t *fogWord);
// The declaration object behind a handle the hardware device made, or null.
HwDeclObject *d3d9HwDecl(D3D9Device *device, HANDLE handle);
void ReleaseDeclCache(D3D9Device *device);

// ---- The processor draws (cull/draw.cpp) and the frame dump ---------------------

HRESULT SwDrawPrimitive(D3D9Device *device, D3D9Device *same, const D3DDDIARG_DRAWPRIMITIVE *arg,
                        const UINT *flags);
HRESULT SwDrawIndexedPrimitive(D3D9Device *device, D3D9Device *same, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg);
// The frame time-stamp dump (ddi/frame_dump.cpp): a record's begin stamp,
// its end stamp and line (code: the draw kind, (clear flags & 7) + 28 for a
// clear, 36 for a present), and the held lines of the frame.
void BeginTimeStamp(D3D9Device *device);
void WriteTimeStampRecord(uint32_t code, D3D9Device *device);
void WriteHeldTimeStamps(D3D9Device *device);

// ---- Draw entries (ddi/draw.cpp) -----------------------------------------------

HRESULT APIENTRY d3d9DrawPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags);
HRESULT APIENTRY d3d9DrawIndexedPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg);
HRESULT APIENTRY d3d9DrawPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE2 *arg);
HRESULT APIENTRY d3d9DrawIndexedPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *arg, UINT indexSize,
                                           const VOID *indexData, const UINT *flags);
HRESULT APIENTRY d3d9SetStreamSource(HANDLE hDevice, const D3DDDIARG_SETSTREAMSOURCE *arg);
HRESULT APIENTRY d3d9SetStreamSourceUm(HANDLE hDevice, const D3DDDIARG_SETSTREAMSOURCEUM *arg, const VOID *pointer);
HRESULT APIENTRY d3d9SetIndices(HANDLE hDevice, const D3DDDIARG_SETINDICES *arg);
HRESULT APIENTRY d3d9SetIndicesUm(HANDLE hDevice, UINT size, const VOID *pointer);
HRESULT APIENTRY d3d9CreateVertexShaderFunc(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERFUNC *arg, const UINT *tokens);
HRESULT APIENTRY d3d9DeleteVertexShaderFunc(HANDLE hDevice, HANDLE handle);
HRESULT APIENTRY d3d9SetVertexShaderFunc(HANDLE hDevice, HANDLE handle);
HRESULT APIENTRY d3d9CreatePixelShader(HANDLE hDevice, D3DDDIARG_CREATEPIXELSHADER *arg, const UINT *tokens);
HRESULT APIENTRY d3d9DeletePixelShader(HANDLE hDevice, HANDLE handle);
HRESULT APIENTRY d3d9SetPixelShader(HANDLE hDevice, HANDLE handle);
HRESULT APIENTRY d3d9CreateVertexShaderDecl(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERDECL *arg,
                                            const D3DDDIVERTEXELEMENT *elements);
HRESULT APIENTRY d3d9DeleteVertexShaderDecl(HANDLE hDevice, HANDLE handle);
