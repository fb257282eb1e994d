// List surgery of branch threading that needs no lattice: the arms of an
// if/else traded so that the arm falling into the join becomes the one that
// jumps to it.
#pragma once

#include "compiler/core/context.h"

// The if/else opened by the branch before block thenArm of fn, whose arms
// are the blocks thenArm (closed by the else jump) and elseArm (falling into
// the join after it): the branch takes the complement of its condition and
// aims at the old then arm, the old else arm comes first and the else jump
// closes it. Only where the complement is exact for every operand (integer
// compares; equal and not equal on floats, NaN included) and each arm is one
// plain block that nothing else names. The branch when swapped, else null.
EuInstr *scScpSwapArms(ScFunction *fn, LONG thenArm, LONG elseArm);
