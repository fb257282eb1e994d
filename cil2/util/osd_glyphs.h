#pragma once
// The glyphs of the on-screen displays' font texture: an 8 x 8 grid of
// 32 x 32 cells holding A a B b ... Z z 0 1 ... 9 . % in Z order (glyph g
// lies in the column made of bits 0, 2 and 4 of g and the row of bits 1, 3
// and 5).

// The centre (u, v) of a character's cell; false with (0.125, 0.125) for a
// character without a glyph.
bool OsdGlyphLookup(char c, float *u, float *v);
// The texture-coordinate rectangle {u0, v0, u1, v1} of a character's glyph:
// the middle half of its cell's width and the cell's full height; a
// character without a glyph samples the single point (0.125, 0.125).
void OsdGlyphQuad(char c, float quad[4]);
