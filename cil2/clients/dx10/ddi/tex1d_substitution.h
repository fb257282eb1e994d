#pragma once
// Small one-dimensional textures served from constant buffers: with the
// device's substitution switch on, a one-dimensional texture of at most 16
// texels of 32-bit channels (not a render target, one sub-resource) gets a
// constant-buffer companion holding its texels as four floats, kept in step
// with every write; a pixel shader that only loads from such a texture (it
// never samples it) is drawn, while the texture is bound, as a variant in
// which the texture's declaration and loads read the companion instead.
// Variants are built once per key and cached per shader (at most four per
// shader, the unsubstituted one included); between draws the shader is
// bound in its unsubstituted form and the application's constant buffers
// are back.
//
// Input policy: a shader whose first companion slot would pass slot 14 is
// not substituted, nor one the walker refuses; the variant's tokens are the
// walker's bounded output; a failed companion, table or variant leaves the
// texture or draw as it is.
#include <cstdint>

#include "ddi/d3d10_device.h"
#include "ddi/handles.h"

// Creation (the creation entry, before the texture itself is made).
bool Tex1DSubstitutionApplies(Device10 *device, const Resource10 *resource);
HRESULT CreateTex1DCompanion(Device10 *device, Resource10 *resource);
void ReleaseTex1DCompanion(Device10 *device, Resource10 *resource);
// The companion re-read from the texture (after updates and copies into it).
void RefreshTex1DCompanion(Device10 *device, Resource10 *resource);
// The unmap of a substituted texture: the handed-out texel copy written into
// the texture and its companion.
void UnmapTex1DTexture(Device10 *device, Resource10 *resource);
// PsSetShaderResources: which slots hold a view of a substituted texture.
void TrackTex1DViews(Device10 *device, uint32_t start, uint32_t count, const D3D10DDI_HSHADERRESOURCEVIEW *views);
// CreatePixelShader: the scan of the shader's loads and its variant table.
void ScanPixelShaderForTex1D(Device10 *device, Shader10 *shader);
// DestroyShader of a shader with a variant table: every variant destroyed,
// the table freed. False when the shader has none.
bool DestroyTex1DVariants(Device10 *device, Shader10 *shader);
// Around every draw.
void ApplyTex1DSubstitution(Device10 *device);
void RestoreTex1DSubstitution(Device10 *device);
