// A text rendering of a compile's instruction lists: the IL list, then per
// function its record, blocks and EU list, then the call edges. One line per
// record, stable (numbers and pool indices, never addresses), and bounded by
// the pools, so it also shows lists the validator found broken.
//
// An IL line: "il <pool index> f<function> b<block> op <opcode>", then what
// the node has of: "ctl <control>", "coissue", its predicates
// "(!p<register>.<selectors>)" (a second one after "and"), "dst" and "dst1"
// "t<type>:[<first index>/]<register>.<write mask>", each "src"
// "t<type>:[<first index>/]<register>.<selectors>"; a relative index is
// followed by its address operand in brackets; then "mod <n>", "shift <n>",
// "offsets <n>" where not 0, "=<x>,<y>,<z>,<w>" for immediates and for the
// values of declarations, "data <class>:<length>" for custom data.
#pragma once

#include "compiler/core/context.h"

// Receives each line, without a line end.
typedef void (*ScPrintLine)(void *cookie, const char *line);
void scPrintLists(const ScContext *ctx, ScPrintLine line, void *cookie);

// Text into a fixed buffer of size bytes, kept terminated; *at is the length so far.
void scTextAppend(char *buffer, ULONG size, ULONG *at, const char *text);
void scTextNumber(char *buffer, ULONG size, ULONG *at, LONG value);
void scTextHex(char *buffer, ULONG size, ULONG *at, ULONG value);
