// The rotation arithmetic of rotated presents.
#include "present/rotation.h"

// An unknown code, like 1, gives 1, so a caller that turns by the result leaves the surface as it
// is. 90 and 270 swap, while 180 undoes itself.
ULONG QxgmInverseRotation(ULONG rotation)
{
    switch (rotation) {
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 2;
    default:
        return 1;
    }
}

ULONG QxgmRotationBits(ULONG rotation)
{
    switch (rotation) {
    case 2:
        return 0x40000000;
    case 3:
        return 0x80000000;
    case 4:
        return 0xC0000000;
    default:
        return 0;
    }
}

VOID QxgmSwapForRotation(ULONG rotation, ULONG *width, ULONG *height)
{
    if (rotation != 2 && rotation != 4)
        return;
    const ULONG w = *width;
    *width = *height;
    *height = w;
}

// Width and height are those of the surface before the turn. With width 480 and rotation 2, {10,
// 20, 30, 60} becomes {20, 450, 60, 470}; exclusive edges stay exclusive.
VOID QxgmRotateRect(ULONG width, ULONG height, ULONG rotation, RECT *rect)
{
    const LONG w = static_cast<LONG>(width), h = static_cast<LONG>(height);
    const RECT r = *rect;
    switch (rotation) {
    case 2:
        *rect = {r.top, w - r.right, r.bottom, w - r.left};
        break;
    case 3:
        *rect = {w - r.right, h - r.bottom, w - r.left, h - r.top};
        break;
    case 4:
        *rect = {h - r.bottom, r.left, h - r.top, r.right};
        break;
    default:
        break;
    }
}

ULONG QxgmRotatedCopyCommand(ULONG formatCode, BOOLEAN clip, BOOLEAN surround)
{
    ULONG command = QXGM_2D_ROTATED_COPY;
    if (clip)
        command += 0x60;
    if (surround)
        command += 0x48000000;
    switch (formatCode) {
    case 80:
    case 81:
        return command;
    case 82:
        // Bit 0x200 is set in the base command and must be cleared, since an OR cannot drop it:
        // 0x11CCAE60 with a clip becomes 0x11CCADE0.
        return (command & ~0x200u) | 0xD80;
    case 88:
        return command | 0xE80;
    default:
        return 0;
    }
}
