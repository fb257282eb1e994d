#pragma once
// The SM4 token builder lives in compiler/frontend/asm/ (the build-time
// assembler shares it); this name stays for sources not yet moved to it.
#include "compiler/frontend/asm/sm4_asm.h"
