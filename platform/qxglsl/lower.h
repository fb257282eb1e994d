#pragma once
// A linked stage lowered from glslang's tree to a shader-model 2.0 token
// stream: straight-line float code of main (int, uint and bool values held
// as floats, their conversions to float; expressions, swizzles, vector
// and matrix arithmetic, constructors, dot, min, max, normalize, texture
// lookups), its uniforms, attributes, varyings and samplers where the
// binding tables put them.
#include <cstdint>
#include <string>
#include <vector>

#include "tables.h"

namespace glslang {
class TIntermediate;
}

namespace qxglsl {

// False with the reason when the stage holds something outside the subset.
bool LowerStage(glslang::TIntermediate *tree, uint32_t stage, const LinkedTables &tables,
                std::vector<uint32_t> *tokens, std::string *reason);

} // namespace qxglsl
