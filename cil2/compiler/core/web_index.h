// The web of every operand of the EU lists, found once by a walk of the
// def-use tables: a lookup is then constant time where the tables answer by
// walking the register's definitions. Built by the encoder for its run (the
// tables do not change while it encodes); lookups give what scLookupDefWeb
// gives.
#pragma once

#include "compiler/core/eu.h"

#include <stdint.h>

struct ScWebIndexEntry {
    const EuInstr *instr; // null: empty
    ULONG reg;
    ULONG key; // register class x 2 + 1 for a read (0 for the definition)
    LONG web;
};

struct ScWebIndex {
    ScWebIndexEntry *entries; // client memory, capacity a power of two
    ULONG capacity;
};

inline ULONG scWebIndexHash(const EuInstr *instr, ULONG reg, ULONG key)
{
    ULONG h = static_cast<ULONG>(reinterpret_cast<uintptr_t>(instr) >> 3) * 0x9E3779B1u;
    h ^= (reg + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= key * 0xC2B2AE3Du;
    return h ^ (h >> 15);
}

// The web of the definition that reaches the operand (read 1) or that the
// instruction makes (read 0) in register class cls, -1 none.
inline LONG scWebIndexFind(const ScWebIndex *index, ULONG cls, ULONG read, ULONG reg, const EuInstr *instr)
{
    const ULONG key = cls * 2 + (read ? 1u : 0u);
    const ULONG mask = index->capacity - 1;
    for (ULONG i = scWebIndexHash(instr, reg, key) & mask, n = 0; n < index->capacity;
         i = (i + 1) & mask, ++n) {
        const ScWebIndexEntry &e = index->entries[i];
        if (e.instr == nullptr)
            return -1;
        if (e.instr == instr && e.reg == reg && e.key == key)
            return e.web;
    }
    return -1;
}
