#pragma once
// The DDI query entries: sizes, creation, destruction, begin, end and the
// answer, each over the hardware device's query methods. A failure of
// creation or of QueryGetData (other than "still drawing") is reported
// through the runtime's error callback; QueryBegin's and QueryEnd's results
// and SetPredication's are not reported.
//
// The private depth query (id 0x4000800F, 44 bytes) is answered here: its
// GetData maps every sub-resource of the bound depth target for the CPU and
// writes "MAPZ" and one {address, row pitch} pair each, when the caller's
// size holds them all (E_INVALIDARG otherwise, nothing written); what it
// mapped is unmapped before the next mapping and at DestroyQuery.
#include "ddi/handles.h"

#define D3D10_QUERY_ENTRIES(X)                                                                               \
    X(CalcPrivateQuerySize)                                                                                  \
    X(CreateQuery)                                                                                           \
    X(DestroyQuery)                                                                                          \
    X(QueryBegin)                                                                                            \
    X(QueryEnd)                                                                                              \
    X(QueryGetData)                                                                                          \
    X(SetPredication)                                                                                        \
    X(CheckCounterInfo)                                                                                      \
    X(CheckCounter)

SIZE_T APIENTRY CalcPrivateQuerySize(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATEQUERY *);
void APIENTRY CreateQuery(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATEQUERY *, D3D10DDI_HQUERY, D3D10DDI_HRTQUERY);
void APIENTRY DestroyQuery(D3D10DDI_HDEVICE, D3D10DDI_HQUERY);
void APIENTRY QueryBegin(D3D10DDI_HDEVICE, D3D10DDI_HQUERY);
void APIENTRY QueryEnd(D3D10DDI_HDEVICE, D3D10DDI_HQUERY);
void APIENTRY QueryGetData(D3D10DDI_HDEVICE, D3D10DDI_HQUERY, void *, UINT, UINT);
void APIENTRY SetPredication(D3D10DDI_HDEVICE, D3D10DDI_HQUERY, BOOL);
// The counter range: last device-dependent counter 0x4000FFFF, 0xFFFF
// simultaneous counters, one parallel unit.
void APIENTRY CheckCounterInfo(D3D10DDI_HDEVICE, D3D10DDI_COUNTER_INFO *);
// A counter below 0x40000000 is reported as unsupported (0x887B0002),
// nothing written; ids from 0x40008000 answer the model-extension row;
// 0x40000000-0x40007FFF are reported as E_INVALIDARG and answer type 3, no
// active counter and no strings. Strings are written as byte strings of
// their characters, lengths count the terminator; a length below the
// string's is reported as E_INVALIDARG and ends the call.
void APIENTRY CheckCounter(D3D10DDI_HDEVICE, D3D10DDI_QUERY, D3D10DDI_COUNTER_TYPE *, UINT *, LPSTR, UINT *,
                           LPSTR, UINT *, LPSTR, UINT *);
