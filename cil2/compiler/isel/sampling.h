// Texture sampling and resource loads: the common sample translator, the
// placement of coordinates and extra operands, and the direct-sample table.
// The texture-addressing instructions of pixel shaders 1.x and the resource
// queries build on it.
#pragma once

#include "compiler/core/opcode_rows.h"

// EU texture words.
#define EU_SAMP_B 0x80131F10u
#define EU_SAMP_L 0x80131F20u
#define EU_SAMP_G 0x80131F30u
#define EU_SAMP_LD 0x80131F40u
#define EU_SAMP_C 0x80131F50u
#define EU_SAMP_C_LZ 0x80131F60u
#define EU_SAMP_LOD 0x80131F68u
#define EU_SAMP_LD4 0x80131F70u
#define EU_SAMP_GX 0x80021FA0u
#define EU_SAMP_GY 0x80021FB0u
#define EU_SAMP_AI 0x80021FC0u
#define EU_AND 0x828F0B40u

// Indices a sample instruction may name: resources (the control word's
// 7-bit field and the fetch table), samplers (the 16 sampler kinds and the
// 16-bit use set) and pixel-shader 1.x stages (c226 + N and c234 + N).
#define SC_SAMPLE_RESOURCES 128u
#define SC_SAMPLE_SAMPLERS 16u
#define SC_TEXTURE_STAGES 8u

// Translates the copy (its opcode field holds the EU word) into the texture
// instruction and its set-up at the cursor. count: coordinate components, 0
// derives them. 0, or E_INVALIDARG, E_NOTIMPL, E_OUTOFMEMORY.
HRESULT iselTranslateSample(ScOptions *options, IlInstr *node, EuInstr **cursor, ULONG count);
HRESULT iselTranslateSampleTabled(ScOptions *options, IlInstr *node, EuInstr **cursor, ULONG count);
// The handler's result of a translation: 1 on success; a shortage is kept
// as the selection's failure.
int iselSampleResult(ScContext *ctx, HRESULT hr);
bool iselIsDirectSample(const IlInstr *node);
int iselEmitGradientSetup(IlInstr *node, EuInstr **cursor, ULONG count);
// Merges the new descriptor (its slot record: slot) into the first counted
// entry it matches whose slot has room; 1 when merged.
int iselMergeDirectSample(ScContext *ctx, const ScDirectSample *descriptor, ScDirectSampleSlot *slot);

// Placement of the extra operands (bias, level, reference, gradients, array
// and sample index) in the coordinate registers.
ULONG iselSampleParamKind(ULONG word, ULONG msLoad = 0);
ULONG iselSampleDimClass(ScContext *ctx, ULONG resource, ULONG sampler, ULONG second);
ULONG iselPlacementA(ULONG second, ULONG sampler, ScContext *ctx, ULONG word, ULONG resource);
ULONG iselPlacementB(ULONG second, ULONG sampler, ScContext *ctx, ULONG word, ULONG resource);
ULONG iselPlacementC(ULONG second, ULONG sampler, ScContext *ctx, ULONG word, ULONG resource);
ULONG iselSampleRegisterCount(ScContext *ctx, ULONG word, ULONG resource, ULONG sampler, ULONG second);
ULONG iselDemoteCompareSample(ULONG sampler, ULONG word, ULONG resource, ScContext *ctx, ULONG mask);
// The byte's component when it names register reg (255 otherwise); *raw
// the component either way.
ULONG iselPlacementComponent(ULONG reg, ULONG byte, ULONG *raw);
ULONG iselPlacementFirstRegister(ULONG byte, ULONG *registerBits);
ULONG iselPlacementNextRegister(ULONG byte, ULONG *reg);

// Translate handlers of the sampling opcodes, their operand checks and the
// pixel-shader 1.x addressing and query handlers.
int iselTexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexldlHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexlddHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleCHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselLdHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselLdMsHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleCLzHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleLHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleDHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleBHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselLodHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselGather4Handler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleLCompareHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleDCompareHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTex(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexldl(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexldd(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckLoad(ScContext *ctx, IlInstr *instr, EuInstr **cursor);

int iselTexCoordHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexBemHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexBemlHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexReg2ArHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexReg2GbHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexReg2RgbHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexPadHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexM3x2TexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexM3x2DepthHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexM3x3TexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexM3x3SpecHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexM3x3VSpecHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexM3x3Handler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexDp3TexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexDp3Handler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselTexDepthHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexCoord(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexAddr(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexAddr12(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexAddr13(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexM3x3Spec(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexDepth(ScContext *ctx, IlInstr *instr, EuInstr **cursor);

int iselTexKillHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselDiscardHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselResInfoHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSampleInfoHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int iselSamplePosHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckTexKill(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
int ilCheckSampleQuery(ScContext *ctx, IlInstr *instr, EuInstr **cursor);
// The information slot of a resource (assigned on first use), its size
// slot, or the rasterizer's slot; the information record is set up first.
ULONG scGetResourceInfoSlot(IlInstr *node, ULONG resource, ULONG sizeFlag, ULONG rasterizerFlag);
