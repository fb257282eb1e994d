#pragma once
// The objects the hardware device creates for the runtime: vertex
// declarations, vertex and pixel shaders, and queries. Each handle points at
// the record the state setters read first (HwVertexDecl, HwShaderProgram),
// and each object is listed in the live-object registry with the device
// that made it, so a stale or foreign handle is refused before it is read.
#include <cstdint>

#include "d3d9_objects.h"
#include "util/live_objects.h"
#include "hw/hw_device.h"
#include "query/query.h"
#include "shader/shader.h"
#include "state/shader_program.h"

struct ShaderInstruction;

enum : uint32_t {
    kLiveVertexDecl = 0x10,
    kLiveVertexShader = 0x11,
    kLivePixelShader = 0x12,
    kLiveQuery = 0x13,
};

// Input summary of a declaration: three 16-bit words.
enum : uint32_t {
    kDeclWordA = 0, // positions, normal, point size, colours, coordinate-set count (bits 8-11)
    kDeclWordB = 1, // two bits per coordinate set: its type & 3
    kDeclWordC = 2, // second position and normal, blend weights and indices, fog
};

struct HwDeclObject {
    HwVertexDecl decl; // the handle points here
    DrvLiveObject live;
    HardwareDevice *owner;
    uint32_t userMemory; // allocated from user memory
    uint16_t summary[3];
    uint16_t spare;
    // The front end's words: its cache reference count and slot, and the
    // generated pass-through shaders of a POSITIONT declaration (generation
    // flags, fog word, the key of the current shader, the variants table
    // keyed by fixed-function key, the current generated shader).
    uint32_t cacheReferences;
    int32_t cacheSlot;
    uint32_t generationFlags;
    uint32_t fogWord;
    uint32_t generatedKey[2];
    __CilHashTable *generatedVariants;
    HANDLE generatedShader;
    HwVertexElement elements[1]; // elementCount of them
};

// Fingerprint bits: a vertex shader ending in one of four known sequences
// (bits 0, 1, 3, 4), a pixel shader equal to one of two known programs
// (bits 2 and 5).
enum : uint32_t {
    kFingerprintV1 = 0x1,
    kFingerprintV2 = 0x2,
    kFingerprintP1 = 0x4,
    kFingerprintV3 = 0x8,
    kFingerprintV4 = 0x10,
    kFingerprintP2 = 0x20,
};
// The caller's markers in a vertex shader's handle field.
inline constexpr uint32_t kShaderMarkerStereo = 0xFFFFFFFF;
inline constexpr uint32_t kShaderMarkerSpecial = 0x87654321;

// The compiled-shader record of a chip-14 pixel shader's sampler variant.
struct HwSamplerVariant {
    CilShaderBody body;
};
inline constexpr uint32_t kSamplerVariantKeyBytes = 8;

struct HwShaderObject {
    HwShaderProgram program; // the handle points here
    DrvLiveObject live;
    HardwareDevice *owner;
    uint32_t userMemory;
    uint32_t kindWord;    // 0xFFFE vertex, 0xFFFF pixel
    uint32_t outputUsage; // vertex: 4 bits per coordinate output; pixel: colour outputs + 1
    uint32_t tokenBytes;
    uint16_t inputUsage[2]; // filled by the compiler
    uint16_t outputUsageWords[2];
    uint32_t *tokens; // the copy: vertex shaders and chip-14 pixel shaders
    uint32_t tokenCrc;
    uint32_t fingerprints;
    uint32_t specialShader; // 2: the caller marked the shader as special
    uint32_t compiled;      // the base variant compiled and its code placed
    // Chip-14 pixel shaders of model 2 and above: the samplers their TEXLD
    // and TEXLDL read, and the table of sampler variants whose first entry
    // is the compiled record.
    uint32_t textureSamplerMask;
    uint32_t levelSamplerMask;
    __CilHashTable *samplerVariants;
    CilShaderBody *body; // the compiled-shader record
    // The front end's words: cache reference count and slot, the generated
    // flag of its pass-through shaders and the glow mark.
    uint32_t cacheReferences;
    int32_t cacheSlot;
    uint32_t generated;
    uint32_t glowMark;
    // The software vertex path's program of this shader (cull/sw_cull.h).
    void *software;
};

// The samplers a pixel shader reads (CollectSamplerMasks' user object):
// of model 2 and above, those its TEXLD and TEXLDL read and those of the
// TEXLDL alone; of any model, every sampler a texture instruction reads and
// the texture type each sampler declaration gives.
struct HwSamplerMasks {
    uint32_t version;
    uint32_t texture;
    uint32_t level;
    uint32_t used;
    uint32_t declared;
    uint8_t types[kPixelSamplers];
};
HRESULT CollectSamplerMasks(void *user, const ShaderInstruction *instruction);

// The object behind a handle when it is a live object of that kind made by
// this device, else null. Only a listed handle is read.
template <typename T> T *hwLiveObject(HardwareDevice *hw, HANDLE handle, uint32_t kind)
{
    if (!drvIsLive(handle, kind))
        return nullptr;
    T *object = static_cast<T *>(handle);
    return object->owner == hw ? object : nullptr;
}

// Storage of declarations and shaders: user memory when the profile or the
// option asks for it; freed by the allocator that made the block.
void *hwAllocShaderMemory(HardwareDevice *hw, uint32_t bytes, uint32_t *userMemory);
void hwFreeShaderMemory(void *block, uint32_t userMemory);

// The geometry stage's built-in program, compiled at device creation
// (hw/shader_create.cpp); its failure ends the creation. Destroy accepts
// whatever a failed creation left.
HRESULT CreateGeometryPassThrough(HardwareDevice *hw);
void DestroyGeometryPassThrough(HardwareDevice *hw);

// The query record behind the runtime's query handle.
struct HwQuery {
    DrvLiveObject live;
    HardwareDevice *owner;
    uint32_t type;  // D3DDDIQUERYTYPE
    uint32_t state; // 0 created, 1 begun, 2 ended, 3 answered
    CilQuery query;
};
enum : uint32_t {
    kHwQueryCreated = 0,
    kHwQueryBegun = 1,
    kHwQueryEnded = 2,
    kHwQueryAnswered = 3,
};

// Deletes the declarations, shaders and queries of the device that the
// application never deleted, so that none stays listed past its device.
void hwReleaseLiveObjects(HardwareDevice *hw);

// Methods of these objects (hw/vertex_decl.cpp, hw/shader_create.cpp, hw/queries.cpp).
#define QX_HW_OBJECT_METHOD(name) HRESULT Hw##name##_(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d);
QX_HW_OBJECT_METHOD(CreateVertexDecl)
QX_HW_OBJECT_METHOD(DestroyVertexDecl)
QX_HW_OBJECT_METHOD(CreateVertexShader)
QX_HW_OBJECT_METHOD(DeleteVertexShaderFunc)
QX_HW_OBJECT_METHOD(CreatePixelShader)
QX_HW_OBJECT_METHOD(DeletePixelShader)
QX_HW_OBJECT_METHOD(CreateQuery)
QX_HW_OBJECT_METHOD(DestroyQuery)
QX_HW_OBJECT_METHOD(IssueQuery)
QX_HW_OBJECT_METHOD(GetQueryData)
QX_HW_OBJECT_METHOD(SetConvolutionKernelMono)
QX_HW_OBJECT_METHOD(GetResourceAddress)
QX_HW_OBJECT_METHOD(GetResourceSlotInfo)
QX_HW_OBJECT_METHOD(InvalidateCaches)
QX_HW_OBJECT_METHOD(LoadAppProfile)
#undef QX_HW_OBJECT_METHOD
