#pragma once
// The value counts of the parameter-array commands in lists (-1: the pname
// is not accepted) and the material check, shared by the compile entries
// and the handlers.
#include <cstdint>

int __glLightParamCount(uint32_t pname);
int __glMaterialParamCount(uint32_t pname);
int __glTexParameterParamCount(uint32_t pname);
// The texture environment's pnames; the target counts only for the two
// one-value pnames of the filter control and the point sprite.
int __glTexEnvParamCount(uint32_t target, uint32_t pname);
// 0, GL_INVALID_ENUM (face, pname) or GL_INVALID_VALUE (shininess outside
// [0, 128]; a NaN passes).
uint32_t __glCheckMaterialArgs(uint32_t face, uint32_t pname, float first);
