#pragma once
// Fixed-function lighting: the light records, the light model, the two
// materials and colour material, with the GL entry points that set and query
// them. Light positions and spot directions are taken into eye space when
// they are given; the back end only copies them.
#include <cstdint>

#include "context/dirty.h"

struct __GlContext;
struct __GlEntryTable;

// One light: 33 floats.
struct __GlLight {
    float ambient[4], diffuse[4], specular[4];
    float position[4];        // as given (object coordinates)
    float eyePosition[4];     // in eye coordinates
    float spotDirection[4];   // eye coordinates, normalised, w 0
    float eyeSpotDirection[4]; // eye coordinates, not normalised, w 0
    float spotExponent, spotCutoff;
    float constantAttenuation, linearAttenuation, quadraticAttenuation;
};
static_assert(sizeof(__GlLight) == 33 * 4, "33 floats per light");

// One face's material: 20 floats.
struct __GlMaterial {
    float ambient[4], diffuse[4], specular[4], emission[4];
    float shininess;
    float colorIndexes[3]; // ambient, diffuse, specular index
};
static_assert(sizeof(__GlMaterial) == 20 * 4, "20 floats per material");

// The front end's light records: its default limit (the back end lowers the
// limit, never the records).
inline constexpr uint32_t kGlLightRecords = kGlLightWords;

struct __GlLightingState {
    uint32_t colorMaterialFace, colorMaterialMode;
    uint32_t shadeModel;
    float modelAmbient[4];
    uint32_t localViewer, twoSide;
    uint32_t colorControl;
    __GlMaterial front, back;
    __GlLight lights[kGlLightRecords];
};

// The lighting enums the front end's code uses.
namespace gl_light
{
inline constexpr uint32_t kLight0 = 0x4000;
inline constexpr uint32_t kAmbient = 0x1200, kDiffuse = 0x1201, kSpecular = 0x1202, kPosition = 0x1203;
inline constexpr uint32_t kSpotDirection = 0x1204, kSpotExponent = 0x1205, kSpotCutoff = 0x1206;
inline constexpr uint32_t kConstantAttenuation = 0x1207, kLinearAttenuation = 0x1208,
                          kQuadraticAttenuation = 0x1209;
inline constexpr uint32_t kEmission = 0x1600, kShininess = 0x1601, kAmbientAndDiffuse = 0x1602,
                          kColorIndexes = 0x1603;
inline constexpr uint32_t kFront = 0x0404, kBack = 0x0405, kFrontAndBack = 0x0408;
inline constexpr uint32_t kModelLocalViewer = 0x0B51, kModelTwoSide = 0x0B52, kModelAmbient = 0x0B53,
                          kModelColorControl = 0x81F8;
inline constexpr uint32_t kSingleColor = 0x81F9, kSeparateSpecularColor = 0x81FA;
inline constexpr uint32_t kSmooth = 0x1D01;
} // namespace gl_light

// Creation-time defaults.
void __glInitLightingState(__GlContext *gc);
// Writes one material parameter of the face(s) from a colour and marks it;
// no begin-state test, no flush. A bad face or pname records GL_INVALID_ENUM.
void __glApplyColorMaterial(__GlContext *gc, uint32_t face, uint32_t pname, const float colour[4]);
// Whether colour material drives this parameter of this face.
bool __glColorMaterialTracks(const __GlContext *gc, uint32_t pname, uint32_t face);

const __GlEntryTable &__glLightingEntries();
