#pragma once
// The 3D engine of the simulated adapter: at a draw packet
// {0x08000001 | class << 22 | edge << 5 | index format << 2 | flat << 1,
// start, count, instances}, or one of the draw family
// {0x88000000 | topology << 22 | kind << 2 | 1, start, count, instances}
// (kinds 3 no indices, 5 and 6 16- and 32-bit indices fetched from 23:3) and
// {0x88000000 | topology << 22 | count << 5 | kind << 2, indices...} (kinds
// 1 and 2, the indices inline, 16-bit two per dword low first), whose
// topology codes 1-5 are the classes and 9-12 (adjacency) are recorded, not
// drawn, it fetches vertices, runs the vertex program on
// the shader unit, clips, culls and rasterises triangles, runs the pixel
// program per 2 x 2 quad and writes the pixels into the enabled targets.
//
// It reads only what its registers name (the table below; every other
// engine register is kept without effect) and touches no memory outside the
// ranges they bound: a stream read outside [base, last byte] reads zeros and
// is counted, a target is written over pitch x extent rows only. An address
// that does not resolve, an unknown format or a shader fault stops the
// engine with a fault, as a hung GPU would.
//
// Points and lines are recorded, not drawn (README says so); so are the
// wireframe and point fill modes, the edge-flag word and draws with the
// geometry stage on.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/export.h"
#include "sim/shader_unit.h"

namespace simhw
{

class CommandEngine;

// Byte address of engine register 'index' of 'block'.
constexpr uint32_t EngineAddress(uint32_t block, uint32_t index)
{
    return block << 10 | index << 2;
}

// The registers the engine interprets and the meaning it takes. Where the
// hardware's description gives only bit placement, the meaning here is the
// engine's choice.
struct Engine3DRegister {
    uint8_t block;
    uint8_t first;
    uint8_t count;
    const char *meaning;
};

inline constexpr Engine3DRegister k3DRegisters[] = {
    // Vertex fetch.
    {23, 0, 1,
     "the 0x08 draws: index size in bytes (2 or 4), which must agree with the draw's index format (5: 2, 6: "
     "4); the 0x88 family: the byte offset of the first index from 23:3 (its kind gives the size)"},
    {23, 1, 1,
     "the 0x88 family: start instance, added to the instance number before an instanced input divides it "
     "by its step rate"},
    {23, 3, 1, "index buffer base"},
    {23, 104, 1,
     "index buffer last byte (last < base, or base 0: no index buffer); every index read stays inside [23:3, "
     "23:104] (outside it reads 0)"},
    {23, 4, 1, "base vertex, signed, added to every vertex index"},
    {23, 110, 1, "the 0x88 family's kind 7: its start in primitive steps, recorded (the streams' offsets place it)"},
    {23, 111, 1,
     "the 0x88 family's kind 7: its primitive count (triangle lists 3 vertices each, strips 2 more than their "
     "triangles; other topologies are recorded)"},
    {23, 8, 8,
     "element fetch words of inputs 0-15, two per register (low half even): bits 0-6 format, bit 8 "
     "instanced, bit 10 stream bit 4, bit 11 valid, bits 12-15 stream bits 0-3; the k-th valid input "
     "(in input order) arrives in vertex temporary register k"},
    {23, 16, 16, "element offset of input i"},
    {23, 32, 16,
     "input i: instanced, its step rate (instances per element; 0 counts as 1); otherwise bits 16-31 its fetch "
     "modifier: bits 14-15 the trailing components the fetch supplies as (0, 0, 0, 1) and reads not, 0x4 format "
     "110 reads signed bytes, 0x8 formats 108 and 109 unsigned shorts, 0x1 / 0x2 the 32-bit integer formats' "
     "signed / unsigned values as floats, 0x10 / 0x20 with them normalised ((2c + 1) / (2^32 - 1), c / (2^32 - "
     "1)), 0x40 their 16.16 fixed-point values, 0x2000 the supplied 1 an integer"},
    {23, 48, 16, "stream s base (0, or last byte below base: unbound)"},
    {23, 64, 16, "stream s start offset"},
    {23, 80, 8, "stride pairs: bits 0-11 stride, bit 15 enable (clear: stride 0), high half odd streams"},
    {23, 88, 16, "stream s last byte"},
    {23, 5, 1, "bits 16-20: vertex output registers - 1"},
    {23, 112, 1,
     "the 0x88 family's kind 7: 0, or the address of a stream-output filled size (4 bytes): the draw then "
     "takes (that size - 23:110) / stream 0's stride vertices (whole triangles of a list, a strip of three "
     "or more) instead of 23:111's primitives"},
    // Stream output.
    {11, 0, 1,
     "stream output: bit 25 with bit 29 clear, the single-buffer form: every vertex of every triangle the "
     "engine draws (in primitive order, before clipping and culling) writes bits 5-24 bytes (its stride) "
     "of its output registers, register 0 first, 16 bytes each (past the outputs: zeros), to target 0; "
     "other forms write nothing"},
    {11, 1, 4,
     "stream-output target s: the buffer's first byte (0: unbound); the unit writes at it plus the slot's "
     "filled size"},
    {11, 5, 4,
     "stream-output target s: the byte past its end; a triangle whose vertices do not all fit is not "
     "written, and nothing more of the draw is (the slot's overflow count grows by one)"},
    {11, 207, 1,
     "the declared form: bit 31 on (it takes the place of 11:0's forms), bits 0-5 the entry count; every "
     "vertex of every triangle writes, entry by entry, the components of the entry's mask of its output "
     "register to its target, packed, each target's vertex taking 4 bytes a component of its entries"},
    {11, 208, 32,
     "declaration entry k: bits 0-1 the target, bits 2-4 the output register, bits 8-11 the component "
     "mask (bit 8 x .. bit 11 w)"},
    {11, 206, 1, "bit 0: rasterizer discard: the draw's triangles are streamed out, none is rasterised"},
    {11, 81, 4,
     "read back by the register store 0x4D01rrrr: slot s's filled size in bytes (the 0x51 words load "
     "and carry it)"},
    {23, 120, 8,
     "output map: byte r = the declaration slot that writes output register r (0xFF: none); the position "
     "is the first output register (below the count) written by slot 0, the position's slot of Direct3D 9 "
     "programs; register 0 when no register is"},
    // Stage programs and constants.
    {10, 82, 1, "vertex program address (64-bit words up to the end word)"},
    {10, 69, 1, "bit 31: the geometry stage on; such a draw is recorded, not drawn"},
    {10, 128, 16, "vertex constant page p: 16 registers of 16 bytes, constant c on page c / 16"},
    {13, 14, 1, "pixel program address"},
    {13, 0, 1,
     "bit 0: the fixed texture fetch: texture 0 sampled at pixel input register 1 (u, v) arrives in "
     "temporary register 0 (red, green, blue, alpha) before the pixel program runs; a texture operation of "
     "the program samples it again into the same register"},
    {17, 20, 1,
     "texture 0: bits 0-17 address >> 14 (0: no texture), bits 20-26 format (the target formats), bit 31 "
     "linear (clear: tiled)"},
    {17, 21, 1,
     "texture 0 bits 0-12: linear: pitch / 64; tiled: width in elements, bits 21-27 the element column of "
     "its origin in its first tile"},
    {17, 22, 1, "texture 0 size: width - 1 bits 0-12, height - 1 bits 16-28 (coordinates clamp to it)"},
    {17, 23, 1,
     "texture 0 bits 16-23: the first element's offset from the 16 KB address, in 64-byte units; tiled: "
     "bits 24-30 the element row of its origin in its first tile"},
    {17, 84, 1, "texture 0 filter: bits 4 or 6 bilinear (clear: point)"},
    {17, 20, 64,
     "texture unit a (0-15) as program texture operations read it, registers 20 + 4a to 23 + 4a: T0 bits "
     "0-17 address >> 14, bits 20-26 format (the target formats), bit 31 linear (clear: tiled), "
     "0x10000000 alone no texture; T1 width bits 0-15, height bits 16-31; T2 bits 26-29 levels - 1 (level "
     "0 is read); T3 bits 0-12 linear pitch / 64 (tiled: the width's elements rounded up to whole tile "
     "rows); point sampled, coordinates clamp to the edge"},
    {17, 2, 32, "sampler mode of resource declaration d in bits 14-15 of register 2 + d: kept, no effect"},
    {13, 52, 16, "pixel constant page p"},
    {13, 6, 8,
     "pixel output list: byte k = the temporary register that holds output k: the depth output first when "
     "22.00 bit 2 is set, then the coverage output when 22.00 bit 0 is set (the engine writes neither), "
     "then one colour per written target (22.105 + t bit 0) in target order"},
    {22, 0, 1, "bits 0 and 2: the pixel output list starts with the coverage and depth outputs"},
    // Linkage.
    {10, 74, 8, "routing map: byte k = the vertex output register that feeds linkage position k"},
    {10, 72, 1, "bits 20-25: linkage positions routed"},
    {11, 46, 32,
     "pixel-input routing of position k: byte c for the position's component c: bit 5 routed, bits 0-3 "
     "the pixel input component it lands in (register x 4 + component), counted from 16 when the word has "
     "bit 30; bit 31 marks the last position. Pixel inputs arrive in the pixel program's temporaries, "
     "where the compiler numbers its inputs"},
    {8, 1, 32,
     "control word of position k: bits 2-4, 5-7, 8-10, 11-13 the source of components x, y, z, w (0-3 "
     "that component of the routed register, 4 zero, 5 one); bit 0 constant over the primitive (the "
     "first vertex's value); bit 1 perspective (the pixel declaration's perspective bit): the position "
     "arrives as attribute x 1/w, interpolated screen-linear, for the program to divide by 1/w (a "
     "position of constant ones with the bit, or input-file register 63); clear: the attribute itself, "
     "screen-linear"},
    {4, 8, 1, "bit k: position k is a colour, shaded flat in flat mode"},
    // Primitive set-up.
    {3, 0, 1, "viewport x scale (float)"},
    {3, 16, 1, "viewport x offset"},
    {3, 32, 1, "viewport y scale"},
    {3, 48, 1, "viewport y offset"},
    {3, 64, 1, "depth range minimum (float)"},
    {3, 80, 1, "depth range maximum"},
    {3, 96, 1, "scissor x range: first pixel bits 0-15, last 16-31"},
    {3, 112, 1, "scissor y range"},
    {3, 128, 1, "viewport x range (always applied)"},
    {3, 144, 1, "viewport y range"},
    {3, 161, 1,
     "bit 0 clip to w > 0 and 0 <= z <= w (-w <= z <= w with 3.165 bit 10); bits 4-5 shading (bit 4 set, "
     "codes 1 and 3: flat); bit 6 culling on; bit 8 front faces wind clockwise on the target (clear: "
     "counter-clockwise); bit 7 culls the back faces (clear: the front faces). With bit 8 set bit 7 clear "
     "culls the clockwise triangles, bit 7 set the counter-clockwise ones; with bit 8 clear the other way "
     "round. Bit 9 wireframe and bit 31 point fill are recorded, not drawn"},
    {3, 165, 1,
     "bit 13 scissor test; bit 5 reversed depth range: 3.64 and 3.80 are taken in their order (z = 3.64 + z "
     "x (3.80 - 3.64)); clear: the smaller is the minimum. Bit 10 symmetric depth: clipping keeps -w <= z "
     "<= w and z/w in [-1, 1] maps onto the range (z = 3.64 + (z/w + 1) / 2 x (3.80 - 3.64)); clear: 0 <= "
     "z <= w, z/w taken as it is. Positions in pixels and window coordinates ignore bit 10"},
    {4, 0, 1,
     "bits 19 (back faces) and 20 (front faces): polygon offset, 4.06 x the triangle's largest depth slope "
     "plus 4.05 added to every pixel's depth, then kept in [0, 1]"},
    {4, 5, 2, "polygon offset units (depth units, float) and factor (float)"},
    {4, 0, 1,
     "bit 1 window coordinates (the 3D blit; the Direct3D 9 state keeps bits 1-7 clear): x and y are "
     "pixels, no viewport transform; every linkage position takes its register's components in order, "
     "screen-linear, unshaded by flat mode; no depth and no alpha test; with bit 6 of 7.04 the draw fills "
     "the depth surface or the one-pixel values: recorded, not drawn"},
    {3, 160, 1,
     "bit 22 pixel centres at the integer coordinates: pixel (x, y) is sampled, covered and interpolated at "
     "(x, y) (the start-up word of Direct3D 9 clients); clear: at (x + .5, y + .5). Window-coordinate draws "
     "take .5 whatever the bit. Bit 23 pre-transformed positions: the position is x, y in pixels, z in [0, 1] "
     "and 1/w; x and y are taken as they are (the viewport words are not applied), unless bit 24 is set too: "
     "then the viewport scale and offset map those pixels (rotated targets); the depth range applies to z, "
     "and 1/w weighs the perspective positions; clipping and the guard band are those of window "
     "coordinates. Bits 19-20 (clip declarations), 18 and 29 are kept without effect"},
    {3, 188, 1, "target extent: (height - 1) << 16 | (width - 1)"},
    // Pixel output.
    {22, 1, 1,
     "alpha test: bit 6 on, bits 7-9 function - 1, bits 13-20 reference (against target 0's alpha). The pass "
     "operation the word 0x54401001 runs: bit 4 expands target 0's stored clear value (target control "
     "bit 18 on) into every element of the pass rectangle; bit 5 (the companion's expansion) and bit 10 "
     "(the resolve) are recorded, not drawn"},
    {22, 2, 1,
     "blend word of target 0: bits 0-4 source factor - 1, 5-9 destination factor - 1, 10-12 "
     "operation - 1, 13-17, 18-22, 23-25 the same for alpha; bits 26-29 the logic operation of every "
     "target whose control has bits 14 and 22 (0 clear, 1 and, 2 and-reverse, 3 copy, 4 and-inverted, 5 "
     "no-op, 6 xor, 7 or, 8 nor, 9 equivalent, 10 invert, 11 or-reverse, 12 copy-inverted, 13 "
     "or-inverted, 14 nand, 15 set), on the packed element of targets of four 8-bit channels (others "
     "ignore it); a logic operation replaces blending"},
    {22, 3, 4, "blend factor colour (floats: alpha, red, green, blue)"},
    {22, 135, 7, "blend words of targets 1-7 (the engine draws targets 0-3)"},
    {22, 31, 8, "target t address in bits 6-31 (0: no surface)"},
    {22, 39, 8, "target t bits 0-12: linear: pitch / 64; tiled: width in elements"},
    {22, 105, 8,
     "target t control: bit 0 written, bits 1-8 format (the table of surface_formats.h: 24, 25, 28, 30, "
     "35, 36, 41, 42, 49, 50, 56, 57, 61, 62, 65 and 80-88), bits 10-13 write "
     "mask (red first), bits 14 and 22 (both) the logic operation of 22.02, bits 16-17 blending"},
    {22, 113, 8,
     "target t bit 29: linear (clear: tiled, in the 16 KB tiles of the element size, sim/tiling.h); tiled: bits 15-21 and "
     "22-28 the element column and row of the target's origin in its first tile"},
    // Depth.
    {7, 11, 1,
     "bits 0-17: depth surface address >> 14 (0: no depth test). The depth test runs while it holds an "
     "address and the depth-culling block enables it: 7.00 bit 20 (the block's level-2 form) or 22.27 bit 0 "
     "(its other form); neither set, every fragment passes and no depth is written"},
    {7, 10, 1, "bits 1-7: depth tiles across"},
    {7, 6, 1,
     "bits 0-1 depth encoding: 1 16-bit, 2 24-bit (bits 0-23 of a 32-bit element; depth writes keep bits "
     "24-31)"},
    {7, 7, 1, "bits 0-17: stencil plane address >> 14 (0: no stencil plane; stencil writes are skipped)"},
    {7, 8, 1, "bits 1-6: stencil plane tiles across (one byte per element, 128 x 128 element tiles)"},
    {7, 1, 1, "stencil references: front bits 1-8, back bits 9-16"},
    {7, 2, 2,
     "stencil words of the front and back faces (the face by 3.161 bit 8): bits 0-2 function (0 never .. 7 "
     "always), 3-5 the depth-fail, 6-8 the depth-pass and 9-11 the stencil-fail operation (0 keep, 1 zero, 2 "
     "replace, 3 increment, 4 decrement, both saturating, 5 invert, 6 and 7 wrapping increment and "
     "decrement), 12-19 value mask, 20-27 write mask. The test runs while a stencil plane is bound (7.07), "
     "before the depth test: (reference & mask) function (stored & mask)"},
    {7, 4, 1, "bit 3 depth write (the depth-culling control block sets it while depth writes are active)"},
    {6, 0, 1,
     "bit 6: both stencil functions always (the comparison is skipped); bit 16: every fragment of a draw "
     "is discarded; bits 1-3 depth function - 1; bit 19 the clear draw writes depth, bits 4-6 it writes stencil (into the "
     "stencil plane), bit 21 it writes the hierarchical depth buffer, bit 23 (set by one chip only) its "
     "elements are 4 bytes, not 16"},
    {6, 7, 1, "bits 0-17: hierarchical depth buffer address >> 14"},
    {6, 8, 1,
     "bit 0: a hierarchical depth buffer is bound; bits 1-7: its width in elements / 8, rounded up. One "
     "element (16 bytes, or 4 with 6.00 bit 23) per 8 x 8 pixels, in the 16 KB tiles of its element size"},
    {6, 10, 1,
     "the hierarchical depth clear value (a float's bits): the clear draw writes it into every word of "
     "every element whose 8 x 8 pixels the clear rectangle touches"},
    // The clear draw 0xD4401001 (no vertices, no programs).
    {5, 1, 1, "clear rectangle origin: top bits 16-28, left bits 0-12"},
    {5, 2, 1, "clear rectangle size: height bits 16-28, width bits 0-12"},
    {7, 0, 1,
     "bit 10: draws write no colour target (depth and stencil still); bit 13: the draw word takes the clear values (clear: a pass draw of the pass program, recorded, not "
     "drawn); bit 15: it writes the colour targets"},
    {7, 4, 1,
     "bits 8-15: the stencil value of the clear draw and of the depth expansion. Written with bit 19 set it "
     "arms the depth expansion: the next depth-block flush word 0x54001C03 writes the depth value (7.05) "
     "into every element of the depth surface over the pass rectangle (5.01, 5.02), and with 6.00 bit 19 "
     "the stencil value into the stencil plane (7.07) too; written with bit 18 (and not 19) it arms the stencil-only expansion, which "
     "names no stencil value: recorded, not drawn. Any other write disarms, a masked write that keeps "
     "bits 18 and 19 as they were too"},
    {7, 5, 1, "the depth value of the clear draw and of the depth expansion (16-bit: bits 0-15; 24-bit: bits 0-23)"},
    {22, 73, 32,
     "clear value of target t: registers 73 + 4t to 76 + 4t, 16 bytes; an element of b bytes takes the "
     "first b bytes"},
    // Fast clears: the units of a surface still marked as holding its stored clear value.
    {22, 121, 8,
     "units of target t (16 KB tiles of a tiled target, 64-byte units of a linear one, from its address): the "
     "fast-clear word 0x54005810 marks the first this many units of every written target (22.105 + t bit 0) "
     "whose control has bit 18 as holding the stored clear value. A draw into a target whose control has bit "
     "18 writes the value (22.73 + 4t) over a marked unit before it reads or writes an element of it, and "
     "unmarks it; the expansion writes only the marked units its rectangle touches, whole, and unmarks them "
     "(a target never marked is expanded over the whole rectangle). Clear draws leave the marks alone; a 2D "
     "copy or blit, or a window-coordinate draw (the 3D blit), that writes into a marked unit unmarks it"},
    {7, 12, 1,
     "bits 0-17: units (16 KB tiles) of the depth surface the depth fast-clear word 0x54001C10 (0x54001C00 | "
     "0x10, with or without 8) marks as holding the stored depth value. A depth-tested draw with 7.04 bit 4 "
     "writes the depth value (7.05; the stencil bits kept) over a marked unit before it reads an element of "
     "it, and unmarks it; the depth expansion writes only the marked units its rectangle touches (a surface "
     "never marked over the whole rectangle)"},
    // The compression data that 0x54005840 resets.
    {22, 71, 1, "compression data address >> 5 (0x54005840 sets its bytes to 0)"},
    {22, 72, 1, "bits 0-17: compression data size >> 3"},
};

// The clear draw knows target formats 2 (16 bytes), 10 (8), 56 and 82 (2),
// 61 and 65 (1), 80, 81 and 87 (4); 80, 81 and 87 take per-channel write
// masks, 56, 61 (red) and 65 (alpha) theirs, the others only 0 or 15. A
// target of another format or mask is recorded as skipped, not drawn.

// A texture unit's descriptor as the engine reads it: level 0's size and
// pitch, the kind (descriptor word 0 bits 27-29: 1 one-dimensional, 2 two-
// dimensional, 3 volume, 4 cube, 5-7 their arrays), the number of levels it
// reads from 'firstLevel' on, the volume's depth and the array's slices.
struct TextureUnitState {
    bool bound = false, tiled = false;
    uint32_t address = 0, format = 0, bytesPerElement = 0, width = 0, height = 0, pitch = 0, levels = 0;
    uint32_t kind = 2, depth = 1, slices = 1, firstLevel = 0;
    bool srgb = false; // word 2 bit 30: red, green and blue read as sRGB-encoded
    bool splitAlpha = false; // word 3 bit 15: elements in the split-alpha layout
};

// A sampler's four words as the engine reads them (pixel sampler i: block 17
// from register 84 + 4i; vertex sampler v: block 14 from register 4v).
struct SamplerUnitState {
    bool magLinear = false, minLinear = false; // anisotropic filters sample as linear ones
    uint32_t mipFilter = 0;                    // 0 none (the first level), 1 nearest, 2 linear between two
    uint32_t address[3] = {};                  // u, v, w: 0 wrap, 1 mirror, 2 clamp, 3 border, 4 mirror once
    float lodBias = 0, minLod = 0, maxLod = 0;
    float border[4] = {}; // red, green, blue, alpha: the slot's colour, or 0 without one
    // Depth comparison: the function (0 never .. 7 always, reference against
    // texel) and the value a failed comparison reads.
    bool compare = false;
    uint32_t compareCode = 0;
    float compareFail = 0;
};

// What the engine did with each draw.
struct DrawRecord {
    // For the 0x88 family: the topology code and the kind.
    uint32_t primitiveClass = 0, indexFormat = 0, start = 0, count = 0, instances = 0;
    bool family = false; // a 0x88 draw
    uint32_t indexOffset = 0, startInstance = 0; // the 0x88 family's 23:0 and 23:1
    uint32_t autoStart = 0; // kind 7: 23:110 as the draw found it
    bool flat = false, edgeFlags = false;
    uint32_t edgeMask = 0; // with edge flags: bit j, the edge from vertex j is drawn
    bool drawn = false; // false for points and lines, fill modes not drawn, empty draws
    uint32_t triangles = 0, culled = 0, clipped = 0;
    uint32_t pixelsShaded = 0, pixelsWritten = 0;
    uint32_t outOfRangeReads = 0; // stream and index reads outside their ranges
    // The depth state the draw ran with (function 0 without a depth test).
    bool depthTest = false, depthWrite = false;
    uint32_t depthFunction = 0;
    bool windowCoordinates = false; // a 3D blit's draw
    bool preTransformed = false;    // positions in pixels with 1/w
    bool textured = false;          // with the fixed texture fetch
    // The texture-compression draw 0x8900000D (a triangle list of the 0x88
    // family): drawn like any draw into
    // the companion's level as raw 64- or 128-bit block elements; its
    // program's texture operations read the texture units like any
    // draw's (TextureOperation).
    bool compression = false;
    uint32_t streamOutVertices = 0; // vertices the stream-output unit wrote
    bool streamOutOverflow = false; // a triangle did not fit its target
    // Inline entries of a draw with flag 21 carry a no-edge bit (bit 15 of
    // a 16-bit entry, 31 of a 32-bit one); how many had it set.
    uint32_t hiddenEdges = 0;
    // The 0x88 family's fetch as the draw found it, whether or not it is
    // shaded: for its first vertices in packet order (at most kFetchedKept
    // entries), each valid input's register words; the vertex number (the
    // index, for indexed kinds) without the base vertex, and the input.
    struct Fetched {
        uint32_t vertex, input;
        uint32_t words[4];
    };
    std::vector<Fetched> fetched;
};
inline constexpr size_t kFetchedKept = 256;

// One packet of the 0x88 draw family as the engine reads it: the topology
// (1 points, 2 lines, 0 line loop, 3 and 15 line strips, 4 triangles, 5
// and 13 triangle strips, 14 fans, 7 quads, 8 quad strips, 9-12 adjacency;
// 6 is none), the kind (3 no indices, 5 and 6 the index buffer's 16- and
// 32-bit indices, 1 and 2 inline 16- and 32-bit entries), flags 1 and 21.
// With flag 21 an inline entry's top bit is its no-edge bit and the rest
// the vertex number.
struct FamilyDrawPacket {
    uint32_t topology = 0, kind = 0;
    bool flag1 = false, flag21 = false;
    uint32_t start = 0, count = 0, instances = 1;
    std::vector<uint32_t> entries; // inline kinds: the vertex numbers
    std::vector<uint8_t> noEdge;   // inline kinds: the no-edge bits (flag 21), else zeros
};
// False for a word sequence that is no whole packet of the family.
SIM_API bool ReadFamilyDraw(const uint32_t *words, uint32_t dwords, FamilyDrawPacket *out);
// The triangles the engine draws over 'count' positions of a family
// topology, as position triples (none for topologies it only records).
// The engine itself takes them one at a time: FamilyTriangleCount says how
// many there are, FamilyTriangle gives triangle t of them.
SIM_API std::vector<std::array<uint32_t, 3>> FamilyTriangles(uint32_t topology, uint32_t count);
SIM_API uint32_t FamilyTriangleCount(uint32_t topology, uint32_t count);
SIM_API std::array<uint32_t, 3> FamilyTriangle(uint32_t topology, uint32_t t);

// What the engine did with each clear draw.
struct ClearDrawRecord {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool pass = false; // a pass draw (no clear-value source): recorded, not drawn
    bool colour = false, depth = false, stencil = false;
    bool depthSkipped = false;   // depth or stencil asked, nothing written (float depth, no surface or plane)
    uint32_t hizElements = 0;    // hierarchical depth elements written
    uint32_t targetsWritten = 0; // bit t: target t was filled
    uint32_t targetsSkipped = 0; // bit t: enabled, but a form the engine does not draw (recorded only)
    uint32_t pixelsWritten = 0;  // colour elements written, over all targets
};

// What the engine did with each pass operation word 0x54401001.
struct ExpansionRecord {
    uint32_t operation = 0; // bits 4, 5 and 10 of register 22.1
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool skipped = false; // an expansion of a target form the engine does not draw
    uint32_t pixelsWritten = 0;
};
// What the engine did with each depth or stencil expansion it carried out.
struct DepthExpansionRecord {
    bool depth = false, stencil = false;
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool skipped = false; // stencil only, float depth or no depth surface: recorded, not drawn
    uint32_t elementsWritten = 0;
};
// Each reset of compression data: the range the registers named.
struct CompressionReset {
    uint64_t address = 0;
    uint32_t bytes = 0;
};

class SIM_API Engine3D
{
  public:
    explicit Engine3D(CommandEngine &engine) : engine_(engine) {}

    // Executes one draw packet; false with the reason on a fault.
    bool Draw(const uint32_t *words, std::string *why);
    // The last failed draw met a program word the shader unit cannot run:
    // the fault is the buffer's, and the engine goes on with the next one.
    bool ProgramFaulted() const { return programFault_; }
    // The work one buffer may take: a step of the shader unit, a quad's
    // pixels, a triangle and an instance count one unit each; bulk writes
    // go faster, one unit for each kWorkElements elements (or part) a
    // clear draw, an expansion, a hierarchical-depth write or a 2D
    // operation writes, and each kWorkBytes bytes (or part) a copy or a
    // compression-data reset moves. Work that would go past the bound is
    // work the engine is still busy with when the kernel's timeout comes:
    // the engine stops there as hung (Overran()) until the reset. The
    // bound is the board's (a slower board does less within the timeout);
    // StartWork begins the count of a new buffer.
    static constexpr uint64_t kDefaultWorkBound = uint64_t(1) << 25;
    static constexpr uint64_t kWorkElements = 64, kWorkBytes = 256;
    // A paging buffer moves or fills one allocation, which lies inside the
    // 32-bit address space, in copies or in 2D operations of elements of
    // two bytes or more: at the default bound it always finishes.
    static_assert(kDefaultWorkBound * kWorkBytes >= uint64_t(1) << 32);
    static_assert(kDefaultWorkBound * kWorkElements * 2 >= uint64_t(1) << 32);
    void SetWorkBound(uint64_t units) { workBound_ = units; }
    void StartWork()
    {
        work_ = 0;
        overran_ = false;
    }
    bool Overran() const { return overran_; }
    // Counts work against the buffer's bound; false (and Overran()) past it.
    bool Charge(uint64_t units)
    {
        work_ += units;
        if (work_ <= workBound_)
            return true;
        overran_ = true;
        return false;
    }
    bool ChargeElements(uint64_t elements) { return Charge((elements + kWorkElements - 1) / kWorkElements); }
    bool ChargeBytes(uint64_t bytes) { return Charge((bytes + kWorkBytes - 1) / kWorkBytes); }

    // Executes one clear draw: fills the rectangle of the enabled colour
    // targets with their clear values and/or the depth surface with the
    // depth and stencil values; false with the reason on a fault.
    bool ClearDraw(std::string *why);

    const std::vector<DrawRecord> &Draws() const { return draws_; }
    // The index buffer's k-th index of 'bytes' bytes from 23:0 as the
    // registers and memory stand now (false when it lies outside [23:3,
    // 23:104] or does not resolve).
    bool FetchIndex(uint32_t k, uint32_t bytes, uint32_t *value);
    // The pass operation word 0x54401001 and the compression-data reset
    // 0x54005840; false with the reason when memory does not resolve.
    bool PassOperation(std::string *why);
    bool ResetCompressionData(std::string *why);
    static constexpr uint32_t kPassExpand = 0x10, kPassExpandCompanion = 0x20, kPassResolve = 0x400;
    // A write of the depth-stencil control register (7.04; 'written' the
    // bits it sets) arms or disarms the depth expansion; the depth-block
    // flush word 0x54001C03 carries an armed one out (false with the reason
    // when memory does not resolve).
    void DepthControlWritten(uint32_t value, uint32_t written);
    bool DepthBlockFlush(std::string *why);
    const std::vector<DepthExpansionRecord> &DepthExpansionRecords() const { return depthExpansions_; }

    // The fast-clear words: 0x54005810 marks the colour targets' units,
    // 0x54001C10 the depth surface's.
    void MarkColourFastClears();
    void MarkDepthFastClear();
    // The units of a surface still marked as holding its stored clear value
    // (0 for a surface never marked).
    uint32_t MarkedClearUnits(uint32_t address, bool depth) const;
    // A 2D write of [at, at + bytes): the units it touches hold what it
    // wrote, no longer the stored value.
    void ForgetClearUnits(uint64_t at, uint32_t bytes);
    // Marks of one surface: a unit is a 16 KB tile of a tiled surface or 64
    // bytes of a linear one, counted from the surface's address.
    struct ClearMarks {
        uint32_t unitBytes = 0;
        std::vector<uint8_t> marked; // 1: the unit still holds the stored value
        uint32_t count = 0;
    };
    // The marks of the surface at 'address' (null: never marked).
    ClearMarks *FindClearMarks(uint32_t address, bool depth);
    // Writes the stored value over the marked unit that holds byte 'at', if
    // any, and unmarks it: 'value' is the element's bytes (depth: the 16- or
    // 24-bit value, the stencil bits of 4-byte elements kept). False with the
    // reason when memory does not resolve.
    bool ResolveClearUnit(ClearMarks &marks, uint32_t address, uint64_t at, const uint8_t *value, uint32_t bytes,
                          bool depth, std::string *why, bool splitAlpha = false);

    const std::vector<ClearDrawRecord> &ClearDrawRecords() const { return clears_; }
    const std::vector<ExpansionRecord> &ExpansionRecords() const { return expansions_; }
    const std::vector<CompressionReset> &CompressionResets() const { return resets_; }
    void ClearDraws() { draws_.clear(); }
    void ForgetClearDraws()
    {
        clears_.clear();
        expansions_.clear();
        depthExpansions_.clear();
        resets_.clear();
    }
    // Texture fetches of the pixel program go here.
    void SetSampler(ShaderUnit::Sampler sampler) { sampler_ = std::move(sampler); }

    // Texture unit 'unit' (0-15) from its descriptor registers: false with
    // the reason for a unit past 15 or a descriptor the engine cannot read
    // (unknown format, no size, no pitch).
    bool DescribeTexture(uint32_t unit, TextureUnitState *state, std::string *why) const;
    // A point sample of the unit's first level at normalised (u, v), clamped
    // to the edge: false with the reason when the unit is unbound or
    // unreadable, or its texel does not resolve.
    bool SampleTexture(uint32_t unit, float u, float v, float out[4], std::string *why);
    // The vertex stage's texture 'slot' from its descriptor windows (block
    // 10 registers 0x78-0x7F, each the address of 16 descriptors).
    bool DescribeVertexTexture(uint32_t slot, TextureUnitState *state, std::string *why) const;
    // Sampler 'index' of the pixel (false) or vertex (true) bank; its border
    // colour as read for a texture of 'textureFormat'.
    bool DescribeSampler(bool vertex, uint32_t index, SamplerUnitState *state, std::string *why,
                         uint32_t textureFormat = 0) const;
    // Family 14's border colour of sampler slot 'slot' from the table at
    // 'table', in the encoding of 'textureFormat'.
    void ReadBorderTable(uint32_t table, uint32_t slot, uint32_t textureFormat, float out[4]) const;
    // A register write the border colours' form follows: a stage's first
    // border register written alone names its table, four colour registers
    // from there keep the colours in the registers.
    void BorderRegisterWritten(uint32_t address);
    // One texture operation of a program over its lanes (a pixel quad, or
    // the vertex stage's one lane): the descriptor of the word's resource,
    // the words of its sampler, the level of detail from the quad's
    // coordinate differences (or the word's bias or level), filtered, into
    // the destination's masked components.
    bool TextureOperation(bool vertex, const ShaderWord &w, ShaderUnit::Lane *lanes, uint32_t count,
                          std::string *why);
    static constexpr uint32_t kTextureUnits = 16;

    // The stream-output unit: per slot the filled size in bytes and the
    // overflows; one carried value for the counter words. The words:
    //   0x51008000, 0            the carried value becomes 0
    //   0x51408000, address      it is loaded from the 4 bytes there
    //   0x51C08000, address      it is stored there
    //   0x5107AC00 + 4s, address (0x5102AC00 + 4s) slot s's filled size is
    //                            loaded from there
    //   0x51472C00, word         recorded, nothing written
    //   0x4D01rrrr, address      engine register rrrr stored there (4 bytes;
    //                            11.81 + s: slot s's filled size)
    // False with the reason when memory does not resolve.
    bool StreamOutWord(const uint32_t *words, std::string *why);
    uint32_t StreamOutFilled(uint32_t slot) const { return slot < 4 ? streamOut_.filled[slot] : 0; }
    uint32_t StreamOutOverflows(uint32_t slot) const { return slot < 4 ? streamOut_.overflows[slot] : 0; }
    // The stream-output statistics the reports of source 11 read, by
    // counter: 7 and 2 the triangles written, 8 and 10 the triangles the
    // unit was given, 13 and 3 those that did not fit (the overflow
    // predicate: unchanged while nothing overflows). False for another.
    bool StreamOutStatistic(uint32_t counter, uint64_t *value) const;
    // The value the register store reads at engine address 'address'.
    uint32_t StoredRegister(uint32_t address) const;
    static constexpr uint32_t kStreamOutWords = 32; // output registers 0-7
    static constexpr uint32_t kStreamOutEntries = 32;

    static constexpr uint32_t kInputs = 16;
    static constexpr uint32_t kStreams = 16;
    static constexpr uint32_t kPositions = 32;
    // The input-file register that holds the pixel's interpolated 1/w (all
    // four components): the attributes arrive multiplied by it.
    static constexpr uint32_t kOneOverWInput = 63;

  private:
    bool programFault_ = false;
    uint64_t work_ = 0, workBound_ = kDefaultWorkBound;
    bool overran_ = false;
    // The family draw's first vertices as fetched, into its record.
    void CaptureFetch(DrawRecord &rec, const FamilyDrawPacket &packet, bool inlineIndices);
    friend struct DrawContext;
    friend class DeclaredStreamOutput;
    uint32_t Reg(uint32_t block, uint32_t index) const;
    // A descriptor's four words as the engine reads them.
    bool DescribeTextureWords(uint32_t unit, const uint32_t words[4], TextureUnitState *state,
                              std::string *why) const;
    // Depth values over a rectangle of the depth surface the registers name
    // (24-bit depth in bits 0-23), stencil values over the same rectangle of
    // the stencil plane; 'written' counts the elements, 0 for a surface the
    // engine does not draw.
    struct DepthWrite {
        uint32_t left, top, width, height;
        bool depth, stencil;
        uint32_t depthValue, stencilValue;
    };
    bool WriteDepthSurface(const DepthWrite &w, const char *what, uint32_t *written, std::string *why);
    // The clear draw's hierarchical depth value over the elements its
    // rectangle touches.
    bool WriteHierarchicalDepth(ClearDrawRecord &rec, std::string *why);
    bool ClearYuvPairTarget(uint32_t target, ClearDrawRecord &rec, std::string *why);
    CommandEngine &engine_;
    std::vector<DrawRecord> draws_;
    std::vector<ClearDrawRecord> clears_;
    std::vector<ExpansionRecord> expansions_;
    std::vector<DepthExpansionRecord> depthExpansions_;
    std::vector<CompressionReset> resets_;
    // Per stage (pixel, vertex, geometry): family 14's border colours come
    // from the table the stage's first border register names.
    bool borderTable_[3] = {};
    uint32_t depthExpansionArmed_ = 0; // 0, or bit 19 (depth) / 18 (stencil only) of the arming write
    std::map<uint32_t, ClearMarks> colourMarks_, depthMarks_; // by surface address
    ShaderUnit::Sampler sampler_;
    struct StreamOutUnit {
        uint32_t filled[4] = {};
        uint32_t overflows[4] = {};
        uint32_t carried = 0;
        uint64_t written = 0, needed = 0; // triangles
    } streamOut_;
};

} // namespace simhw
