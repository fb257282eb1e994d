// Records of the def-use tables: definitions, uses and webs of one register
// class, addressed by index in pools of the arena. Links between them are
// indices, -1 for none.
#pragma once

#include "compiler/core/pool.h"

struct EuInstr;

// One written register component (geometry shaders: one written register).
struct ScDef {
    ULONG reg;       // scalar code: register x 4 + component
    ULONG liveMask;  // geometry shaders: components not yet overwritten at the point of a walk
    ULONG writeMask; // geometry shaders: components the instruction writes (15 for inputs live on entry)
    LONG comp;       // which component of its instruction's run this is
    ULONG defFlags;  // SC_DEF_*
    LONG file;       // register file
    EuInstr *instr;  // defining instruction; SC_DEF_ENTRY for a value live on entry
    LONG web;        // -1 until the webs are built
    LONG nextInBucket;
    LONG nextOfWeb;
    LONG firstUse;
    UCHAR writeKind; // bit 0 a special write, bit 2 an input of the output-to-input map
    UCHAR pad[3];
    void *overrides; // predicated-override records during the use walk
};
#define SC_DEF_GROUPED 0x1u
#define SC_DEF_IO 0x2u
inline EuInstr *scDefEntry()
{
    return reinterpret_cast<EuInstr *>(static_cast<ULONG_PTR>(-2));
}

// One reading operand component.
struct ScUse {
    EuInstr *instr; // reading instruction, or -2 / -3 for the pseudo uses at the end
    LONG nextOfDef;
    LONG nextOfWeb;
    UCHAR slot; // 0-2 sources, 3 the address register, 5 read-modify-write, 6 predicate, 255 other
    UCHAR comp;
    UCHAR pad[2];
};

// One live range: definitions of one register that reach common uses.
struct ScWeb {
    LONG firstDef; // head of the definitions' nextOfWeb chain
    LONG lastDef;
    LONG defCount;
    LONG firstUse;
    ULONG node;    // the allocator's node number
    LONG special;  // 1 when a definition is a special write
    LONG compMask; // geometry shaders: union of the definitions' write masks; otherwise 15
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
