#pragma once
// The DDI draw entries: the five draws run the frame-statistics time stamps
// and the one-dimensional texture substitution around their method, and
// report a negative result after both restore steps ran; the indirect
// draws and the dispatches check their handles and call their stubs.
#include "ddi/handles.h"

#define D3D10_DRAW_ENTRIES(X)                                                                                \
    X(DrawIndexed)                                                                                           \
    X(Draw)                                                                                                  \
    X(DrawIndexedInstanced)                                                                                  \
    X(DrawInstanced)                                                                                         \
    X(DrawAuto)                                                                                              \
    X(DrawIndexedInstancedIndirect)                                                                          \
    X(DrawInstancedIndirect)                                                                                 \
    X(Dispatch)                                                                                              \
    X(DispatchIndirect)

void APIENTRY DrawIndexed(D3D10DDI_HDEVICE, UINT, UINT, INT);
void APIENTRY Draw(D3D10DDI_HDEVICE, UINT, UINT);
void APIENTRY DrawIndexedInstanced(D3D10DDI_HDEVICE, UINT, UINT, UINT, INT, UINT);
void APIENTRY DrawInstanced(D3D10DDI_HDEVICE, UINT, UINT, UINT, UINT);
void APIENTRY DrawAuto(D3D10DDI_HDEVICE);
void APIENTRY DrawIndexedInstancedIndirect(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT);
void APIENTRY DrawInstancedIndirect(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT);
void APIENTRY Dispatch(D3D10DDI_HDEVICE, UINT, UINT, UINT);
void APIENTRY DispatchIndirect(D3D10DDI_HDEVICE, D3D10DDI_HRESOURCE, UINT);

// The one-dimensional texture substitution around a draw is in
// ddi/tex1d_substitution.h; the frame statistics' time stamps around it are
// in ddi/frame_stats.h.
