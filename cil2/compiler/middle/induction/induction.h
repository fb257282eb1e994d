// Loop strength reduction over the EU lists of every function.
#pragma once

#include "compiler/core/context.h"

// One induction value: m x b + a of the basic variable b of its family
// (scalar code: no selectors; m and a as immediates when known).
struct ScInduction {
    ULONG family;     // index of the family's basic record (its own for b)
    ULONG selectors;  // component selectors of the vector form (0 here)
    ULONG multiplier; // m: a value (kind 4), constant slot (3) or register (0)
    ULONG multiplierKind;
    ULONG multiplierSelectors;
    ULONG multiplierModifier; // 0 none, 1 negate
    EuInstr *multiplierInstr; // the instruction that produces m, if any
    ULONG addend;             // a, as m
    ULONG addendKind;
    ULONG addendSelectors;
    ULONG addendModifier;
    EuInstr *addendInstr;
    EuInstr *def;   // the instruction whose destination holds the value
    ULONG integer;  // the family's arithmetic is integer
    ULONG isSigned; // the defining instruction's signed flag
    ULONG identity; // m = 1 and a = 0: the value is b
    ULONG live;
    ULONG materialized; // the value has a register stepped beside b
};
static_assert(sizeof(ScInduction) == 72, "eighteen words");
