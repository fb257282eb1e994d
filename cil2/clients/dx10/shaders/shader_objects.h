#pragma once
// Shader objects of the hardware device: the hardware shader record behind
// a shader's DDI handle part (a head, then the common layer's shader body,
// whose variant table is the shader's only one; for a geometry shader with
// stream output the stream-output block after them), the methods that size,
// create and destroy shaders, and the device's own shaders (the null pixel
// shader and the two adjacency expansion shaders).
//
// Input policy: the token streams are the application's. Every creation
// walks a stream with the SM4 walker before anything else reads it (the
// length token bounds it: the runtime hands no other size) and refuses a
// malformed stream, or one of another program type, with E_INVALIDARG.
#include <cstdint>

#include "ddi/handles.h"
#include "device/hw_device10.h"
#include "shader/shader.h"

// Head sizes by program type; the body follows at once.
inline constexpr uint32_t kHw10VertexHeadBytes = 384;
inline constexpr uint32_t kHw10GeometryHeadBytes = 408;
inline constexpr uint32_t kHw10PixelHeadBytes = 552;
inline constexpr uint32_t kHw10BodyBytes = (sizeof(CilShaderBody) + 7) & ~7u;
inline constexpr uint32_t kHw10StreamOutputBytes = 36;

// The internal-shader word of an adjacency expansion shader.
inline constexpr uint32_t kHw10ExpansionShader = 8;

// A stream-output declaration entry as the DDI entry stores it behind the
// token copy (the runtime's record; the 10 layout widened with stream 0).
struct Hw10StreamOutputDecl {
    uint32_t stream;
    uint32_t outputSlot; // the buffer
    uint32_t registerIndex; // 0xFFFFFFFF: a gap in the buffer
    uint32_t registerMask;
};
static_assert(sizeof(Hw10StreamOutputDecl) == 16);

// The stream-output block: the declaration, the shader's serial, and one
// masked write of register 11.00 (its header, value and mask behind the
// dword count 3). The declaration is the common layer's form of the DDI
// entries ({stream, register, mask}), kept in the record behind the block.
struct Hw10StreamOutputBlock {
    const CilStreamOutputEntry *entries;
    uint32_t serial;
    uint32_t entryCount;
    uint32_t firstStride;
    uint32_t singleBuffer;
    uint32_t writeDwords; // 3
    uint32_t writeHeader;
    uint32_t writeValue;
    uint32_t writeMask; // 0x3FFFFFE0
};
static_assert(sizeof(void *) != 4 || sizeof(Hw10StreamOutputBlock) == kHw10StreamOutputBytes);
// Where the converted declaration starts behind the block (36 on i386; the
// block is wider where pointers are).
inline constexpr uint32_t kHw10StreamOutputEntriesAt =
    sizeof(Hw10StreamOutputBlock) > kHw10StreamOutputBytes ? uint32_t(sizeof(Hw10StreamOutputBlock))
                                                           : kHw10StreamOutputBytes;
inline constexpr uint32_t kHw10StreamOutputMask = 0x3FFFFFE0;

// A resource the code declares, as the driver constants lay it out: its
// slot, declared dimension, the vector of its sizes (declaration order) and
// that of its sample data (order of the first sample query, 0xFF none).
struct Hw10ResourceDecl {
    uint8_t slot, dimension, sizeVector, infoVector;
};
inline constexpr uint32_t kHw10ResourceDecls = 32;

struct Hw10ShaderHead {
    CilShaderBody *body; // null: a geometry shader without code
    uint32_t stage;      // the stage code
    uint32_t serial;
    uint32_t stereo;             // the stereo layer's word
    uint32_t internal;           // kHw10ExpansionShader for the expansion shaders
    uint32_t streamOutputWord;   // an expansion shader: the previous geometry shader's
    Hw10ShaderHead *alternative; // pixel: the alternative record, or null
    Hw10ShaderHead *primary;     // an alternative: the record it stands for
    Hw10StreamOutputBlock *streamOutput;
    // The device's own shaders keep their compile options: the compile
    // adjusts them for the model, and the context keeps pointing at them.
    ScOptions *options;
    // The literal buffer (handle 0 until made) and the GPUs whose copy of
    // it is still to be written (cilEnsureShaderBuffer).
    CilAllocRecord literalBuffer;
    uint32_t literalPending;
    // The first resources the code declares (more get no driver constants).
    uint32_t resourceDeclCount;
    Hw10ResourceDecl resourceDecls[kHw10ResourceDecls];
    // A geometry shader whose driver constants share a constant-buffer slot
    // of its own: 1 + that slot (0: none). The code reads that slot's
    // buffer only from the constant file, so the slot's own address and
    // range serve the driver's block.
    uint32_t sharedBlockSlot;
    // 1 when the code was compiled with the per-eye shift of its positions.
    uint32_t eyeShift;
};
static_assert(sizeof(Hw10ShaderHead) <= kHw10VertexHeadBytes);

uint32_t hw10HeadBytes(uint32_t stage);
// The record of a shader body that sits behind a head (every body of this
// driver does).
Hw10ShaderHead *hw10HeadOf(__CilShader *shader);

// Creation arguments of the stream-output size and creation (slots 85, 86
// read the DDI handle part's own fields).
struct Hw10StreamOutputCreate {
    const uint32_t *tokens; // null: no shader code
    uint32_t entryCount;    // at most kCilStreamOutputEntries
};

// Methods 81-87.
HRESULT CalcPrivateShaderSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateVertexShaderMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateGeometryShaderMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreatePixelShaderMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CalcPrivateGeometryShaderWithStreamOutputMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateGeometryShaderWithStreamOutputMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT DestroyShaderMethod(HardwareDevice10 *hw, const Hw10Args *args);

// Shared by the application's and the device's own shaders.
HRESULT hw10CheckTokens(const uint32_t *tokens, uint32_t programType);
// The head's resource declaration list from the (checked) tokens.
void hw10CollectResourceDecls(Hw10ShaderHead *head, const uint32_t *tokens);
HRESULT hw10FirstVariant(CilShaderBody *body, uint32_t stage, const uint8_t *key, __CilShaderVariant **entry);
HRESULT hw10FinishCompile(HardwareDevice10 *hw, Hw10ShaderHead *head, __CilShaderVariant *entry);
void hw10DeleteBody(HardwareDevice10 *hw, CilShaderBody *body);

// The stream-output register value of a declaration.
uint32_t hw10StreamOutputValue(const Hw10StreamOutputDecl *entries, uint32_t count, uint32_t stride);

// The device's own shaders.
HRESULT CreateNullPixelShader(HardwareDevice10 *hw);
HRESULT CreateAdjacencyShader(HardwareDevice10 *hw, uint32_t index);
HRESULT SelectExpansionShader(HardwareDevice10 *hw);

// Internal topology codes of the adjacency topologies.
enum : uint32_t {
    kHw10TopologyLineListAdj = 9,
    kHw10TopologyLineStripAdj = 10,
    kHw10TopologyTriangleListAdj = 11,
    kHw10TopologyTriangleStripAdj = 12,
};
// The geometry stage's pending bit and dirty mark the selection sets.
inline constexpr uint32_t kHw10GeometryPendingShader = 0x80;
inline constexpr uint32_t kHw10MarkGeometryShader = 0x4;
