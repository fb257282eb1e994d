#pragma once
// Hardware surfaces and the texture-format choice: the chooser that maps a
// GL internal format to an internal texture format id, in the two forms the
// chip families use.
#include <cstdint>

// The chooser forms: family 12, and families 13, 14 and 16.
enum : uint32_t { kGlTexChooserFirst = 1, kGlTexChooserSecond = 2 };
// No id: what the chooser never answers and a missing depth surface gives.
inline constexpr uint32_t kGlTexFormatNone = 112;

// The internal texture format id of a GL internal format. renderTarget
// picks the second id where a format has two; samples matters to the
// first form's 32-bit float formats; depthId is the current depth surface's
// id (kGlTexFormatNone without one), which GL_DEPTH_COMPONENT follows.
uint32_t __glHwChooseTexFormat(uint32_t form, uint32_t internalFormat, bool renderTarget, uint32_t samples,
                               uint32_t depthId);
// Driver operation 19 of each form: no render target, one sample, no
// depth surface.
uint32_t __glHwChooseTexFormatFirst(uint32_t internalFormat);
uint32_t __glHwChooseTexFormatSecond(uint32_t internalFormat);
