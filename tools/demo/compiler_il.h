#pragma once
// The demonstration's section on the scan's IL pre-steps.

// Compiles an SM4 pixel shader with a counted loop of 8 and an IF repeated
// inside an IF on the same operand; prints its IL as parsed and as the
// pre-steps leave it (the inner IF gone, the loop unrolled, the straight-line
// head folded), and its code size with and without them.
void DemonstrateCompilerIl();
