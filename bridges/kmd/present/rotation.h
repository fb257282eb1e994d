#pragma once
// The rotation arithmetic of rotated presents: rotation codes (1 none, 2 90,
// 3 180, 4 270 degrees), the 2D engine's rotation register and rotated copy
// command, and rectangles turned into a rotated surface's frame.
#include <ntddk.h>
#include <d3dukmdt.h>

// Block-1 register 9, which holds the 2D engine's rotation.
constexpr ULONG QXGM_2D_ROTATION_REGISTER = 0x25000424;
constexpr ULONG QXGM_2D_ROTATED_COPY = 0x11CCAE00;

// The rotation that undoes 'rotation'.
ULONG QxgmInverseRotation(ULONG rotation);
// The value of the rotation register for a rotation.
ULONG QxgmRotationBits(ULONG rotation);
// A surface's width and height as a rotation shows them.
VOID QxgmSwapForRotation(ULONG rotation, ULONG *width, ULONG *height);
// Rectangle (right and bottom exclusive) of a width x height surface in the
// frame turned by 'rotation'.
VOID QxgmRotateRect(ULONG width, ULONG height, ULONG rotation, RECT *rect);
// The rotated copy command for a format, with a clip rectangle following and
// in the surround form as asked; 0 for a format the engine does not rotate.
ULONG QxgmRotatedCopyCommand(ULONG formatCode, BOOLEAN clip, BOOLEAN surround);
