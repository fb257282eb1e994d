#pragma once
// The code block a list becomes: a handler word, then the payload it reads,
// for every recorded command, and the end marker. Handlers find the context
// on the calling thread and answer the address of the next entry.
#include <cstdint>

#include "lists/node.h"
#include "windows.h"

typedef const uint8_t *(*__GlListHandler)(const uint8_t *payload);

// Indexed by opcode 0-260, built from the areas' rows (exec_table.h);
// slots whose commands are not recorded yet hold null (no compile entry
// writes their opcodes).
extern __GlListHandler (&__glListExecTable)[kGlListExecSlots];
// The end marker's word: recognised by the loop, never called.
const uint8_t *__glListExecEnd(const uint8_t *payload);

const uint8_t *__glListExecNop(const uint8_t *payload);
// Records a GL error through the current context's sticky error word.
void __glListRaise(uint32_t code);
// The error nodes' handler, one instance per error code (no payload).
template <uint32_t Code> const uint8_t *__glListExecError(const uint8_t *payload)
{
    __glListRaise(Code);
    return payload;
}
// A vertex batch with its continuations: drawn unless the list's cull
// state leaves it out, then its last vertex's attributes become current.
const uint8_t *__glListExec_DrawBatch(const uint8_t *payload);
const uint8_t *__glListExec_ConvolutionFilter1D(const uint8_t *payload);
const uint8_t *__glListExec_BeginQuerySamples(const uint8_t *payload);
const uint8_t *__glListExec_EndQueryNV(const uint8_t *payload);
const uint8_t *__glListExec_CallList(const uint8_t *payload);
const uint8_t *__glListExec_CallLists(const uint8_t *payload);
const uint8_t *__glListExec_ListBase(const uint8_t *payload);

// The list commands' implementations (their entry rows are the main
// template's) and the compile entries of the list-compile template.
uint32_t WINAPI __glGenLists(int32_t range);
void WINAPI __glDeleteLists(uint32_t list, int32_t range);
uint8_t WINAPI __glIsList(uint32_t list);
void WINAPI __glListBase(uint32_t base);
void WINAPI __glNewList(uint32_t list, uint32_t mode);
void WINAPI __glEndList();
void WINAPI __glCallList(uint32_t list);
void WINAPI __glCallLists(int32_t n, uint32_t type, const void *lists);
void WINAPI __glListCompile_CallList(uint32_t list);
void WINAPI __glListCompile_CallLists(int32_t n, uint32_t type, const void *lists);
void WINAPI __glListCompile_ListBase(uint32_t base);
