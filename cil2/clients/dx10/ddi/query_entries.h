#pragma once
// The DDI query entries: sizes, creation, destruction, begin, end and the
// answer, each over the hardware device's query methods. A failure of
// creation or of QueryGetData (other than "still drawing") is reported
// through the runtime's error callback; QueryBegin's and QueryEnd's results
// and SetPredication's are not reported.
#include "ddi/handles.h"

#define D3D10_QUERY_ENTRIES(X)                                                                               \
    X(CalcPrivateQuerySize)                                                                                  \
    X(CreateQuery)                                                                                           \
    X(DestroyQuery)                                                                                          \
    X(QueryBegin)                                                                                            \
    X(QueryEnd)                                                                                              \
    X(QueryGetData)                                                                                          \
    X(SetPredication)

SIZE_T APIENTRY CalcPrivateQuerySize(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATEQUERY *);
void APIENTRY CreateQuery(D3D10DDI_HDEVICE, const D3D10DDIARG_CREATEQUERY *, D3D10DDI_HQUERY, D3D10DDI_HRTQUERY);
void APIENTRY DestroyQuery(D3D10DDI_HDEVICE, D3D10DDI_HQUERY);
void APIENTRY QueryBegin(D3D10DDI_HDEVICE, D3D10DDI_HQUERY);
void APIENTRY QueryEnd(D3D10DDI_HDEVICE, D3D10DDI_HQUERY);
void APIENTRY QueryGetData(D3D10DDI_HDEVICE, D3D10DDI_HQUERY, void *, UINT, UINT);
void APIENTRY SetPredication(D3D10DDI_HDEVICE, D3D10DDI_HQUERY, BOOL);
