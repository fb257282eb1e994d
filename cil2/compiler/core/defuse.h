// Records of the def-use tables: definitions, uses and webs of one register
// class, addressed by index in pools of the arena.
#pragma once

#include "compiler/core/pool.h"

struct ScDef {
    ULONG reg;
    ULONG flags;
    LONG instr; // defining instruction's pool index, -2 live on entry
    LONG web;
    LONG nextInWeb;
    LONG firstUse;
    ULONG flags2;
    LONG remainingUses;
};

struct ScUse {
    LONG instr; // -2 none, -3 deleted
    LONG nextOfDef;
    LONG nextOfWeb;
    ULONG slot;
    ULONG component;
};

struct ScWeb {
    LONG firstDef;
    LONG firstUse;
    LONG node;
    ULONG component;
    ULONG reg;
    ULONG copy;
    ULONG mask;
    ULONG vectorNumber;
};

#define SC_DEFUSE_BUCKETS 256
#define SC_REG_CLASSES 4

struct ScDefUseSet {
    LONG buckets[SC_DEFUSE_BUCKETS]; // -1 empty
    ScPool defs;
    ULONG defCount;
    ScPool uses;
    ULONG useCount;
    ScPool webs;
    ULONG webCount;
    ULONG groupedWebs;
    ULONG ioWebs;
};
