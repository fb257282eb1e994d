#pragma once
// The specialised vertex-array loops: the choice among them by the arrays
// the vertex processing reads, and the glArrayElement members of the common
// all-float (and four-byte colour) layouts, each issuing its arrays' vector
// entry points through the table in force.
#include <cstdint>

#include "windows.h"

struct __GlContext;

// Puts the specialised loops over the generic ones the caller has just
// written into the five loop slots, where the layout calls for them.
void __glPickSpecialisedArrayLoops(__GlContext *gc);

// The glArrayElement members, by their arrays in call order.
void WINAPI __glArrayElement_V2F(int32_t i);
void WINAPI __glArrayElement_V3F(int32_t i);
void WINAPI __glArrayElement_C4UB_V2F(int32_t i);
void WINAPI __glArrayElement_C4UB_V3F(int32_t i);
void WINAPI __glArrayElement_C3F_V3F(int32_t i);
void WINAPI __glArrayElement_N3F_V3F(int32_t i);
void WINAPI __glArrayElement_C4F_N3F_V3F(int32_t i);
void WINAPI __glArrayElement_T2F_V3F(int32_t i);
void WINAPI __glArrayElement_T4F_V4F(int32_t i);
void WINAPI __glArrayElement_T2F_C4UB_V3F(int32_t i);
void WINAPI __glArrayElement_T2F_C3F_V3F(int32_t i);
void WINAPI __glArrayElement_T2F_N3F_V3F(int32_t i);
void WINAPI __glArrayElement_T2F_C4F_N3F_V3F(int32_t i);
void WINAPI __glArrayElement_T4F_C4F_N3F_V4F(int32_t i);
