#pragma once
// The execute table's rows: every area lists its {opcode, handler} rows
// once, here, and exec_table.cpp builds __glListExecTable from all of them
// while compiling, proving that no opcode is given twice.
//
// Per-vertex handlers and those of glBegin and glEnd replay through the
// table in force for execution, so a list called inside glBegin/glEnd feeds
// the open primitive; every other handler calls its command's
// implementation as the main template holds it.
#include <cstdint>

#include "context/context.h"
#include "lists/execute.h"

struct __GlListExecRow {
    uint16_t opcode;
    __GlListHandler handler;
};

// Primitives, per-vertex attributes, raster positions and rectangles.
const uint8_t *__glListExec_Begin(const uint8_t *payload);
const uint8_t *__glListExec_Color3fv(const uint8_t *payload);
const uint8_t *__glListExec_Color4fv(const uint8_t *payload);
const uint8_t *__glListExec_Color4ubv(const uint8_t *payload);
const uint8_t *__glListExec_EdgeFlag(const uint8_t *payload);
const uint8_t *__glListExec_End(const uint8_t *payload);
const uint8_t *__glListExec_Indexf(const uint8_t *payload);
const uint8_t *__glListExec_Normal3fv(const uint8_t *payload);
const uint8_t *__glListExec_RasterPos2fv(const uint8_t *payload);
const uint8_t *__glListExec_RasterPos3fv(const uint8_t *payload);
const uint8_t *__glListExec_RasterPos4fv(const uint8_t *payload);
const uint8_t *__glListExec_Rectf(const uint8_t *payload);
const uint8_t *__glListExec_TexCoord2fv(const uint8_t *payload);
const uint8_t *__glListExec_TexCoord3fv(const uint8_t *payload);
const uint8_t *__glListExec_TexCoord4fv(const uint8_t *payload);
const uint8_t *__glListExec_Vertex2fv(const uint8_t *payload);
const uint8_t *__glListExec_Vertex3fv(const uint8_t *payload);
const uint8_t *__glListExec_Vertex4fv(const uint8_t *payload);

// The further vertex attributes and window positions.
const uint8_t *__glListExec_MultiTexCoord2fv(const uint8_t *payload);
const uint8_t *__glListExec_MultiTexCoord3fv(const uint8_t *payload);
const uint8_t *__glListExec_MultiTexCoord4fv(const uint8_t *payload);
const uint8_t *__glListExec_FogCoordf(const uint8_t *payload);
const uint8_t *__glListExec_SecondaryColor3fv(const uint8_t *payload);
const uint8_t *__glListExec_WindowPos2fv(const uint8_t *payload);
const uint8_t *__glListExec_WindowPos3fv(const uint8_t *payload);
const uint8_t *__glListExec_VertexAttrib4fv(const uint8_t *payload);

// Fixed-size state and the capability switches.
#define GL_LIST_FIXED(name, op, ...) const uint8_t *__glListExec_##name(const uint8_t *payload);
#include "lists/state_ops.inc"
#undef GL_LIST_FIXED
const uint8_t *__glListExec_ClipPlane(const uint8_t *payload);
const uint8_t *__glListExec_MapGrid1d(const uint8_t *payload);
const uint8_t *__glListExec_MapGrid2d(const uint8_t *payload);
const uint8_t *__glListExec_EvalCoord1d(const uint8_t *payload);
const uint8_t *__glListExec_EvalCoord1f(const uint8_t *payload);
const uint8_t *__glListExec_EvalCoord2d(const uint8_t *payload);
const uint8_t *__glListExec_EvalCoord2f(const uint8_t *payload);
const uint8_t *__glListExec_PixelTransferi(const uint8_t *payload);
const uint8_t *__glListExec_LoadMatrixf(const uint8_t *payload);
const uint8_t *__glListExec_LoadMatrixd(const uint8_t *payload);
const uint8_t *__glListExec_MultMatrixf(const uint8_t *payload);
const uint8_t *__glListExec_MultMatrixd(const uint8_t *payload);

// Parameter arrays.
const uint8_t *__glListExec_Fogfv(const uint8_t *payload);
const uint8_t *__glListExec_Fogiv(const uint8_t *payload);
const uint8_t *__glListExec_Lightfv(const uint8_t *payload);
const uint8_t *__glListExec_Lightiv(const uint8_t *payload);
const uint8_t *__glListExec_LightModelfv(const uint8_t *payload);
const uint8_t *__glListExec_LightModeliv(const uint8_t *payload);
const uint8_t *__glListExec_Materialfv(const uint8_t *payload);
const uint8_t *__glListExec_Materialiv(const uint8_t *payload);
const uint8_t *__glListExec_TexParameterfv(const uint8_t *payload);
const uint8_t *__glListExec_TexParameteriv(const uint8_t *payload);
const uint8_t *__glListExec_TexEnvfv(const uint8_t *payload);
const uint8_t *__glListExec_TexEnviv(const uint8_t *payload);
const uint8_t *__glListExec_TexGendv(const uint8_t *payload);
const uint8_t *__glListExec_TexGenfv(const uint8_t *payload);
const uint8_t *__glListExec_TexGeniv(const uint8_t *payload);
const uint8_t *__glListExec_PixelMapfv(const uint8_t *payload);
const uint8_t *__glListExec_PixelMapuiv(const uint8_t *payload);
const uint8_t *__glListExec_PixelMapusv(const uint8_t *payload);
const uint8_t *__glListExec_PrioritizeTextures(const uint8_t *payload);
const uint8_t *__glListExec_ColorTableParameterfv(const uint8_t *payload);
const uint8_t *__glListExec_ColorTableParameteriv(const uint8_t *payload);
const uint8_t *__glListExec_ConvolutionParameterfv(const uint8_t *payload);
const uint8_t *__glListExec_ConvolutionParameteriv(const uint8_t *payload);

// Further state, queries and extensions.
#define GL_LIST_FIXED(name, op, ...) const uint8_t *__glListExec_##name(const uint8_t *payload);
#include "lists/ext_ops.inc"
#undef GL_LIST_FIXED
const uint8_t *__glListExec_EndTransformFeedback(const uint8_t *payload);
const uint8_t *__glListExec_EndConditionalRender(const uint8_t *payload);
const uint8_t *__glListExec_LoadTransposeMatrixf(const uint8_t *payload);
const uint8_t *__glListExec_LoadTransposeMatrixd(const uint8_t *payload);
const uint8_t *__glListExec_MultTransposeMatrixf(const uint8_t *payload);
const uint8_t *__glListExec_MultTransposeMatrixd(const uint8_t *payload);
const uint8_t *__glListExec_PointParameterfv(const uint8_t *payload);
const uint8_t *__glListExec_PointParameteriv(const uint8_t *payload);
const uint8_t *__glListExec_DrawBuffers(const uint8_t *payload);
const uint8_t *__glListExec_BeginQuery(const uint8_t *payload);
const uint8_t *__glListExec_EndQuery(const uint8_t *payload);
const uint8_t *__glListExec_ClearBufferv(const uint8_t *payload);
const uint8_t *__glListExec_TexParameterIiv(const uint8_t *payload);
const uint8_t *__glListExec_TexParameterIuiv(const uint8_t *payload);

// Texture images.
const uint8_t *__glListExec_TexImage1D(const uint8_t *payload);
const uint8_t *__glListExec_TexImage2D(const uint8_t *payload);
const uint8_t *__glListExec_TexImage3D(const uint8_t *payload);
const uint8_t *__glListExec_TexSubImage1D(const uint8_t *payload);
const uint8_t *__glListExec_TexSubImage2D(const uint8_t *payload);
const uint8_t *__glListExec_TexSubImage3D(const uint8_t *payload);
const uint8_t *__glListExec_CopyTexImage1D(const uint8_t *payload);
const uint8_t *__glListExec_CopyTexImage2D(const uint8_t *payload);
const uint8_t *__glListExec_CopyTexSubImage1D(const uint8_t *payload);
const uint8_t *__glListExec_CopyTexSubImage2D(const uint8_t *payload);
const uint8_t *__glListExec_CopyTexSubImage3D(const uint8_t *payload);
const uint8_t *__glListExec_CompressedTexImage2D(const uint8_t *payload);
const uint8_t *__glListExec_CompressedTexSubImage2D(const uint8_t *payload);

// Pixels, imaging and evaluator maps (opcode 144's handler is the core's).
const uint8_t *__glListExec_Bitmap(const uint8_t *payload);
const uint8_t *__glListExec_PolygonStipple(const uint8_t *payload);
const uint8_t *__glListExec_DrawPixels(const uint8_t *payload);
const uint8_t *__glListExec_ColorTable(const uint8_t *payload);
const uint8_t *__glListExec_ColorSubTable(const uint8_t *payload);
const uint8_t *__glListExec_CopyColorTable(const uint8_t *payload);
const uint8_t *__glListExec_CopyColorSubTable(const uint8_t *payload);
const uint8_t *__glListExec_ConvolutionFilter2D(const uint8_t *payload);
const uint8_t *__glListExec_SeparableFilter2D(const uint8_t *payload);
const uint8_t *__glListExec_CopyConvolutionFilter1D(const uint8_t *payload);
const uint8_t *__glListExec_CopyConvolutionFilter2D(const uint8_t *payload);
const uint8_t *__glListExec_Histogram(const uint8_t *payload);
const uint8_t *__glListExec_ResetHistogram(const uint8_t *payload);
const uint8_t *__glListExec_Minmax(const uint8_t *payload);
const uint8_t *__glListExec_ResetMinmax(const uint8_t *payload);
const uint8_t *__glListExec_Map1f(const uint8_t *payload);
const uint8_t *__glListExec_Map2f(const uint8_t *payload);

// Uniforms and programs.
#define GL_LIST_PROGRAM_ROW(name, op, ...) const uint8_t *__glListExec_##name(const uint8_t *payload);
#define GL_LIST_UNIFORM GL_LIST_PROGRAM_ROW
#define GL_LIST_UNIFORMV GL_LIST_PROGRAM_ROW
#define GL_LIST_MATRIX GL_LIST_PROGRAM_ROW
#define GL_LIST_PARAM GL_LIST_PROGRAM_ROW
#define GL_LIST_PARAMV GL_LIST_PROGRAM_ROW
#define GL_LIST_PARAMS GL_LIST_PROGRAM_ROW
#include "lists/program_ops.inc"
#undef GL_LIST_PROGRAM_ROW
const uint8_t *__glListExec_UseProgram(const uint8_t *payload);
const uint8_t *__glListExec_BindProgramARB(const uint8_t *payload);

// Opcodes of the per-vertex commands.
enum : uint16_t {
    kGlListOpBegin = 9,
    kGlListOpColor3 = 11,
    kGlListOpColor4 = 12,
    kGlListOpColorBytes = 13,
    kGlListOpEdgeFlag = 14,
    kGlListOpEnd = 15,
    kGlListOpIndex = 16,
    kGlListOpNormal = 17,
    kGlListOpRasterPos2 = 18,
    kGlListOpRasterPos3 = 19,
    kGlListOpRasterPos4 = 20,
    kGlListOpRect = 21,
    kGlListOpTexCoord2 = 22,
    kGlListOpTexCoord3 = 23,
    kGlListOpTexCoord4 = 24,
    kGlListOpVertex2 = 25,
    kGlListOpVertex3 = 26,
    kGlListOpVertex4 = 27,
    kGlListOpMultiTexCoord2 = 159,
    kGlListOpMultiTexCoord3 = 160,
    kGlListOpMultiTexCoord4 = 161,
    kGlListOpFogCoord = 174,
    kGlListOpSecondaryColor = 177,
    kGlListOpWindowPos2 = 178,
    kGlListOpWindowPos3 = 179,
    kGlListOpVertexAttrib = 207,
};

// Opcodes of the fixed-size state recorded by hand.
enum : uint16_t {
    kGlListOpClipPlane = 28,
    kGlListOpMapGrid1d = 82,
    kGlListOpMapGrid2d = 84,
    kGlListOpEvalCoord1d = 86,
    kGlListOpEvalCoord1f = 87,
    kGlListOpEvalCoord2d = 88,
    kGlListOpEvalCoord2f = 89,
    kGlListOpPixelTransferi = 102,
    kGlListOpLoadMatrixf = 112,
    kGlListOpLoadMatrixd = 113,
    kGlListOpMultMatrixf = 115,
    kGlListOpMultMatrixd = 116,
};

// Opcodes of the queries and buffer clears.
enum : uint16_t {
    kGlListOpBeginQuery = 180,
    kGlListOpEndQuery = 181,
    kGlListOpClearBufferiv = 232,
    kGlListOpClearBufferuiv = 233,
    kGlListOpClearBufferfv = 234,
};

// The opcodes of the list machinery itself: removed nodes, error nodes,
// vertex batches, the call commands, the query and convolution images.
inline constexpr __GlListExecRow kGlListCoreExecRows[] = {
    {kGlListOpRemoved, __glListExecNop},
    {kGlListOpInvalidValue, __glListExecError<0x0501>},     // GL_INVALID_VALUE
    {kGlListOpInvalidEnum, __glListExecError<0x0500>},      // GL_INVALID_ENUM
    {kGlListOpInvalidOperation, __glListExecError<0x0502>}, // GL_INVALID_OPERATION
    {kGlListOpTableTooLarge, __glListExecError<0x8031>},    // GL_TABLE_TOO_LARGE
    {kGlListOpBatch, __glListExec_DrawBatch},
    {kGlListOpCallList, __glListExec_CallList},
    {kGlListOpCallLists, __glListExec_CallLists},
    {kGlListOpListBase, __glListExec_ListBase},
    {kGlListOpConvolutionFilter1D, __glListExec_ConvolutionFilter1D},
    {167, __glListExecNop},
    {169, __glListExecNop},
    {170, __glListExecNop},
    {172, __glListExecNop},
    {kGlListOpBeginQuerySamples, __glListExec_BeginQuerySamples},
    {kGlListOpEndQueryNV, __glListExec_EndQueryNV},
};

inline constexpr __GlListExecRow kGlListVertexExecRows[] = {
    {kGlListOpBegin, __glListExec_Begin},
    {kGlListOpColor3, __glListExec_Color3fv},
    {kGlListOpColor4, __glListExec_Color4fv},
    {kGlListOpColorBytes, __glListExec_Color4ubv},
    {kGlListOpEdgeFlag, __glListExec_EdgeFlag},
    {kGlListOpEnd, __glListExec_End},
    {kGlListOpIndex, __glListExec_Indexf},
    {kGlListOpNormal, __glListExec_Normal3fv},
    {kGlListOpRasterPos2, __glListExec_RasterPos2fv},
    {kGlListOpRasterPos3, __glListExec_RasterPos3fv},
    {kGlListOpRasterPos4, __glListExec_RasterPos4fv},
    {kGlListOpRect, __glListExec_Rectf},
    {kGlListOpTexCoord2, __glListExec_TexCoord2fv},
    {kGlListOpTexCoord3, __glListExec_TexCoord3fv},
    {kGlListOpTexCoord4, __glListExec_TexCoord4fv},
    {kGlListOpVertex2, __glListExec_Vertex2fv},
    {kGlListOpVertex3, __glListExec_Vertex3fv},
    {kGlListOpVertex4, __glListExec_Vertex4fv},
};

inline constexpr __GlListExecRow kGlListAttribExecRows[] = {
    {kGlListOpMultiTexCoord2, __glListExec_MultiTexCoord2fv},
    {kGlListOpMultiTexCoord3, __glListExec_MultiTexCoord3fv},
    {kGlListOpMultiTexCoord4, __glListExec_MultiTexCoord4fv},
    {kGlListOpFogCoord, __glListExec_FogCoordf},
    {kGlListOpSecondaryColor, __glListExec_SecondaryColor3fv},
    {kGlListOpWindowPos2, __glListExec_WindowPos2fv},
    {kGlListOpWindowPos3, __glListExec_WindowPos3fv},
    {kGlListOpVertexAttrib, __glListExec_VertexAttrib4fv},
};

inline constexpr __GlListExecRow kGlListStateExecRows[] = {
#define GL_LIST_FIXED(name, op, ...) {op, __glListExec_##name},
#include "lists/state_ops.inc"
#undef GL_LIST_FIXED
    {kGlListOpClipPlane, __glListExec_ClipPlane},     {kGlListOpMapGrid1d, __glListExec_MapGrid1d},
    {kGlListOpMapGrid2d, __glListExec_MapGrid2d},     {kGlListOpEvalCoord1d, __glListExec_EvalCoord1d},
    {kGlListOpEvalCoord1f, __glListExec_EvalCoord1f}, {kGlListOpEvalCoord2d, __glListExec_EvalCoord2d},
    {kGlListOpEvalCoord2f, __glListExec_EvalCoord2f}, {kGlListOpPixelTransferi, __glListExec_PixelTransferi},
    {kGlListOpLoadMatrixf, __glListExec_LoadMatrixf}, {kGlListOpLoadMatrixd, __glListExec_LoadMatrixd},
    {kGlListOpMultMatrixf, __glListExec_MultMatrixf}, {kGlListOpMultMatrixd, __glListExec_MultMatrixd},
};

inline constexpr __GlListExecRow kGlListParamExecRows[] = {
    {31, __glListExec_Fogfv},
    {32, __glListExec_Fogiv},
    {35, __glListExec_Lightfv},
    {36, __glListExec_Lightiv},
    {37, __glListExec_LightModelfv},
    {38, __glListExec_LightModeliv},
    {41, __glListExec_Materialfv},
    {42, __glListExec_Materialiv},
    {48, __glListExec_TexParameterfv},
    {49, __glListExec_TexParameteriv},
    {52, __glListExec_TexEnvfv},
    {53, __glListExec_TexEnviv},
    {54, __glListExec_TexGendv},
    {55, __glListExec_TexGenfv},
    {56, __glListExec_TexGeniv},
    {103, __glListExec_PixelMapfv},
    {104, __glListExec_PixelMapuiv},
    {105, __glListExec_PixelMapusv},
    {133, __glListExec_PrioritizeTextures},
    {139, __glListExec_ColorTableParameterfv},
    {140, __glListExec_ColorTableParameteriv},
    {146, __glListExec_ConvolutionParameterfv},
    {147, __glListExec_ConvolutionParameteriv},
};

inline constexpr __GlListExecRow kGlListExtExecRows[] = {
#define GL_LIST_FIXED(name, op, ...) {op, __glListExec_##name},
#include "lists/ext_ops.inc"
#undef GL_LIST_FIXED
    {218, __glListExec_EndTransformFeedback},
    {221, __glListExec_EndConditionalRender},
    {162, __glListExec_LoadTransposeMatrixf},
    {163, __glListExec_LoadTransposeMatrixd},
    {164, __glListExec_MultTransposeMatrixf},
    {165, __glListExec_MultTransposeMatrixd},
    {175, __glListExec_PointParameterfv},
    {176, __glListExec_PointParameteriv},
    {183, __glListExec_DrawBuffers},
    {kGlListOpBeginQuery, __glListExec_BeginQuery},
    {kGlListOpEndQuery, __glListExec_EndQuery},
    {kGlListOpClearBufferiv, __glListExec_ClearBufferv},
    {kGlListOpClearBufferuiv, __glListExec_ClearBufferv},
    {kGlListOpClearBufferfv, __glListExec_ClearBufferv},
    {230, __glListExec_TexParameterIiv},
    {231, __glListExec_TexParameterIuiv},
};

inline constexpr __GlListExecRow kGlListImageExecRows[] = {
    {50, __glListExec_TexImage1D},
    {51, __glListExec_TexImage2D},
    {155, __glListExec_TexImage3D},
    {134, __glListExec_TexSubImage1D},
    {135, __glListExec_TexSubImage2D},
    {156, __glListExec_TexSubImage3D},
    {129, __glListExec_CopyTexImage1D},
    {130, __glListExec_CopyTexImage2D},
    {131, __glListExec_CopyTexSubImage1D},
    {132, __glListExec_CopyTexSubImage2D},
    {157, __glListExec_CopyTexSubImage3D},
    {168, __glListExec_CompressedTexImage2D},
    {171, __glListExec_CompressedTexSubImage2D},
};

inline constexpr __GlListExecRow kGlListPixelExecRows[] = {
    {10, __glListExec_Bitmap},
    {45, __glListExec_PolygonStipple},
    {108, __glListExec_DrawPixels},
    {138, __glListExec_ColorTable},
    {142, __glListExec_ColorSubTable},
    {141, __glListExec_CopyColorTable},
    {143, __glListExec_CopyColorSubTable},
    {145, __glListExec_ConvolutionFilter2D},
    {150, __glListExec_SeparableFilter2D},
    {148, __glListExec_CopyConvolutionFilter1D},
    {149, __glListExec_CopyConvolutionFilter2D},
    {151, __glListExec_Histogram},
    {153, __glListExec_ResetHistogram},
    {152, __glListExec_Minmax},
    {154, __glListExec_ResetMinmax},
    {78, __glListExec_Map1f},
    {79, __glListExec_Map1f},
    {80, __glListExec_Map2f},
    {81, __glListExec_Map2f},
};

inline constexpr __GlListExecRow kGlListProgramExecRows[] = {
#define GL_LIST_PROGRAM_ROW(name, op, ...) {op, __glListExec_##name},
#include "lists/program_ops.inc"
#undef GL_LIST_PROGRAM_ROW
#undef GL_LIST_UNIFORM
#undef GL_LIST_UNIFORMV
#undef GL_LIST_MATRIX
#undef GL_LIST_PARAM
#undef GL_LIST_PARAMV
#undef GL_LIST_PARAMS
    {187, __glListExec_UseProgram},
    {236, __glListExec_BindProgramARB},
};
