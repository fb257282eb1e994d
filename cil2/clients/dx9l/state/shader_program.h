#pragma once
// What the state setters and the draw-time validation read of a vertex
// declaration, a shader program and its compiled variants. The shader and
// declaration creation code fills these records (their handles point at
// them); nothing here allocates.
#include <cstdint>

#include "resource/record.h"
#include "shader/shader.h"
#include "state/state_block.h"

// Declaration flag bit 2: positions arrive transformed (POSITIONT), which is
// also the flag of declarations whose vertex shader the driver generates.
inline constexpr uint32_t kDeclPositionTransformed = 0x4;

// One element of a declaration, in the runtime's layout.
struct HwVertexElement {
    uint16_t stream;
    uint16_t offset;
    uint8_t type; // declaration type: FLOAT1 0 ... FLOAT16_4 16, UNUSED 17
    uint8_t method;
    uint8_t usage;
    uint8_t usageIndex;
};
static_assert(sizeof(HwVertexElement) == 8);

// Declaration types the fetch program widens over.
enum : uint8_t {
    kDeclFloat1 = 0,
    kDeclFloat2 = 1,
    kDeclFloat3 = 2,
    kDeclFloat4 = 3,
    kDeclShort2 = 6,
    kDeclShort4 = 7,
    kDeclUnused = 17,
};

struct HwVertexDecl {
    uint32_t id; // the device's declaration counter at creation
    uint32_t flags;
    uint32_t elementCount = 0; // without the end marker
    const HwVertexElement *elements = nullptr;
};

// What the fetch-program builder needs of one component of a vertex-shader
// input: whether the program uses it, whether it continues the component
// before it (the same input element read on), and its usage.
struct HwInputComponent {
    uint8_t used;
    uint8_t continued;
    uint8_t usage;
    uint8_t usageIndex;
};


// One immediate (def) constant of a program: its register, the components
// it defines and their values.
struct HwImmediateConstant {
    uint32_t reg;
    uint32_t componentMask;
    uint32_t values[4];
};

// A shader program (vertex 0xFFFE, pixel 0xFFFF, geometry 0xFFFD).
struct HwShaderProgram {
    uint32_t id;      // the device's program counter at creation
    uint32_t kind;    // high half of the version token
    uint32_t version; // the whole version token
    // Vertex: bit 0 positions transformed. Pixel: bit 0 and bit 1 feed the
    // depth-stencil key; bit 0 is also bit 10 of the pixel output word.
    uint32_t flags;
    uint32_t analysisFlags;
    uint32_t hasCode; // 0: a pixel shader object without code
    // Constants the program writes itself: immediate (def) constants and
    // two driver-generated sets (the compiler's own literals, the registers
    // that hold integer and boolean constants), each 256 bits, with their
    // summary.
    uint32_t ownConstants[3][8];
    uint16_t ownSummary;
    // The immediate constants with their values; those still to be copied
    // into the constant file for older applications, those copied, and
    // the pages copied.
    const HwImmediateConstant *immediates;
    uint32_t immediateCount;
    uint32_t immediateToCopy[8], immediateCopied[8];
    uint16_t immediatePages;
    // Integer and boolean constants the program reads from the application,
    // and the float register that holds each in the program's pages (-1:
    // read from the stage's fixed area of its kind).
    uint16_t intUsage, boolUsage;
    int16_t constantSlots[2][16]; // [0] booleans, [1] integers
    uint32_t colorOutputMask;
    uint32_t scratchSize;
    uint32_t outputCount; // vertex: component count per coordinate set, 4 bits each
    uint32_t outputMask;  // vertex: outputs written
    uint32_t inputMask;   // vertex: inputs fetched; pixel: inputs read
    HwInputComponent inputComponents[32][4]; // vertex: per input and component
    uint32_t outputFlags; // pixel: bit 0 reaches the common layer on chips 0x300
    uint32_t textureRefresh[2];
    uint32_t usedSlots;    // resource slots the program reads
    uint32_t textureSlots; // slots whose texture descriptors the program reads
    // Pixel: the texture type of each declared sampler (the declaration's
    // type field: 2 2D, 3 cube, 4 volume), 0 where none is declared.
    uint8_t samplerTypes[kPixelSamplers];
    uint32_t codeBytes;
    uint32_t surfaceKey; // changes when the surfaces it reads must be validated again
    uint32_t tokenHash;
    // Float constants the program reads (one bit per constant) and the
    // pages (16 constants each) they lie in.
    uint32_t usedConstants[8];
    uint16_t usedPages;
    uint16_t spareWord;
    // A stereo vertex program's registers that take the eye constants
    // (vertex constants 256 and 257): 1 + each register, 0 for none.
    uint32_t stereoConstant;
    uint32_t stereoSignConstant;
    void *boolVariants; // chip 14: the table of boolean-specialised variants
    // The instance register block (vertex 24 dwords, pixel 19, geometry 29).
    uint32_t registerBlock[29];
    // Geometry: the stage's block for the disabled (0) and enabled (1) state.
    uint32_t stageBlocks[2][4];
    uint32_t stageBlockDwords[2];
    // The common layer's shader instance (null: no compiled code), the
    // variant in use and whether it changed since the stage was emitted.
    // Both variant pointers name entries of the instance's variant table,
    // which may move when it grows: the stage steps take them again from
    // every lookup.
    __CilShader *shader;
    __CilShaderVariant *variant;
    __CilShaderVariant *baseVariant; // entry 0, made at creation
    uint32_t variantChanged;
};

// Analysis flags: bits 0-2 say the pixel program kills pixels (texkill,
// discard, clip).
inline constexpr uint32_t kPixelKillFlags = 0x7;

// Register-block sizes in dwords.
inline constexpr uint32_t kVertexBlockDwords = 24;
inline constexpr uint32_t kPixelBlockDwords = 19;
inline constexpr uint32_t kGeometryBlockDwords = 29;
inline constexpr uint32_t kVertexVariantDwords = 11;
inline constexpr uint32_t kPixelVariantDwords = 19;
inline constexpr uint32_t kOutputMapDwords = 18;
