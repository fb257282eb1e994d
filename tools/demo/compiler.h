#pragma once

#include "compiler/core/options.h"

#include <vector>

// The demonstration's shader-compiler section: the Direct3D 9 default pixel
// shader, a ps_2_0 that samples and kills and an SM4 sample shader compiled
// on the three chips, with their IL and EU counts and code bytes; a vertex
// variant with two clip planes and a point size and its constant refresh; the
// default pixel shader then runs on a 2 x 2 quad whose pixels lie at
// different depths.
void DemonstrateCompiler();

// Options with the demonstration's client callbacks and every option word
// set, for the chip given.
ScOptions demoOptions(ULONG chip);
// The argument record of one compile of the tokens into out.
ScCompileArgs demoArgs(ScOptions *options, const std::vector<ULONG> &tokens, ScShaderOutput *out);
