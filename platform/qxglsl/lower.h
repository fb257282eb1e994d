#pragma once
// A linked stage lowered from glslang's tree to a shader-model 2.0 token
// stream (int, uint and bool values held as floats): expressions, swizzles
// and component writes, vector and matrix arithmetic (matrix locals,
// products, sums and scaling, a matrix's upper-left part, matrices built
// from vectors, scalars or a smaller matrix, matrices chosen by a
// condition), constructors,
// comparisons and logic (the vector relational functions, any, all and
// not too), integer division and remainder toward zero, shifts and the
// bitwise operators with one side known at compile time, the
// common built-in functions, texture lookups and their projective forms;
// if/else (both sides run and selected where the condition is not known at
// compile time), discard, loops whose passes are known at compile time
// (unrolled, with break and continue; a pass count known only at run time
// through "if (c) break;" in the body, the rest of the loop then guarded;
// "if (c) continue;" guarding the rest of its pass), "if (c) return;" in
// a function's or main's body (the rest of the body guarded, the value
// chosen),
// calls (inlined; in, out and inout
// parameters), elements of local arrays, members of local structs
// (constructed, copied from a local or uniform struct, chosen by a
// condition, passed as in parameters), members and elements of
// struct and array uniforms at indices known at compile time;
// ftransform(), gl_FragData, the colour varyings and the gl_TexCoord sets (from
// texture-coordinate register 7 down); its uniforms, attributes, varyings
// and samplers where the binding tables put them.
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
