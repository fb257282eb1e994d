#pragma once
// The OpenGL section's first frame through the real path, run while a
// context is current on the board's window: a smooth-shaded glBegin/glEnd
// triangle and a glDrawArrays triangle drawn through the kernel into the
// back buffer, written to "gl_triangles.png" with its CRC-32, the pixels
// that differ from the GL rules' reference and by how much.
#include "sim/gl_runtime.h"

namespace simhw
{
class Adapter;
}

// The simulated adapter of a board (opengl_board.cpp: the board's header
// and the Windows headers do not share a translation unit).
simhw::Adapter *GlDemoAdapter(int index);

// The board the section's contexts draw on (set before the WGL part runs).
void GlSetDemoBoard(int index);
void GlDemonstrateFirstTriangles(HGLRC rc);
// Rectangles and coloured vertices from display lists, called outside and
// between glBegin and glEnd, written to "gl_list_rects.png" against the GL
// rules' reference.
void GlDemonstrateListRects(HGLRC rc);
// A mipmapped checkerboard quad on the board's window (opengl_textured.cpp).
void GlDemonstrateTexturedQuad(HGLRC rc, int board);
// A checkerboard from glTexImage2D and a DXT1 image from
// glCompressedTexImage2D side by side on the board's window
// (opengl_teximage.cpp).
void GlDemonstrateTexImages(HGLRC rc, int board);
// The board set by GlSetDemoBoard, -1 before.
int GlDemoBoard();
// A list of state (matrices, colour, depth, blend) called before a list of
// the frame's vertices, against the same calls made directly: two PNGs,
// "gl_state_list_direct.png" and "gl_state_list.png", and whether they are
// byte-identical.
void GlDemonstrateStateLists(HGLRC rc);
