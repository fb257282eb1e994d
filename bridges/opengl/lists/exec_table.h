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

// The opcodes of the list machinery itself: removed nodes, error nodes,
// vertex batches, the call commands, the query and convolution images.
inline constexpr __GlListExecRow kGlListCoreExecRows[] = {
    {kGlListOpRemoved, __glListExecNop},
    {kGlListOpInvalidValue, __glListExecError<0x0501>},         // GL_INVALID_VALUE
    {kGlListOpInvalidEnum, __glListExecError<0x0500>},          // GL_INVALID_ENUM
    {kGlListOpInvalidOperation, __glListExecError<0x0502>},     // GL_INVALID_OPERATION
    {kGlListOpTableTooLarge, __glListExecError<0x8031>},        // GL_TABLE_TOO_LARGE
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
