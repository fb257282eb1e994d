// The Direct3D 9 token assembler lives with the shared test tools.
#pragma once
#include "compiler/testing/d3d9_asm.h"
