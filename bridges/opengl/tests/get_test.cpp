// The generic state queries through the entry stubs of a context the runtime
// created and made current: every pname answers with its count, the
// conversions follow GL's query rules (computed here), and every error
// leaves the caller's memory as it was.
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "wgl/wgl_layer.h"

namespace gl_get_test
{

// Queries a live window context through typed calls to its entry stubs and checks values,
// conversions and errors with GoogleTest. Every GL call goes through Stub, which turns a slot
// number into a function pointer of the type the caller names. Tests arrange state either through
// other stubs or by writing fields of gc_, and the queries then read that same context. The
// fixture opens the context before each test and closes it afterwards, and TakeError reads and
// clears the error between steps. Tests that alter beginState or profileWord restore it at their
// end, and the table of error cases does so after each case.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// These types are what Stub casts to. Nothing checks that a type fits the slot it is paired with,
// so the parameters and the WINAPI convention must match the entry exactly; on 32-bit Windows a
// mismatch would also unbalance the stack. The same type may serve several entries: Fn1 calls
// glMatrixMode, glActiveTexture and glEnable.
typedef void(WINAPI *GetB)(uint32_t, uint8_t *);
typedef void(WINAPI *GetI)(uint32_t, int32_t *);
typedef void(WINAPI *GetF)(uint32_t, float *);
typedef void(WINAPI *GetD)(uint32_t, double *);
typedef void(WINAPI *GetBi)(uint32_t, uint32_t, uint8_t *);
typedef void(WINAPI *GetIi)(uint32_t, uint32_t, int32_t *);
typedef void(WINAPI *Fn1)(uint32_t);
typedef void(WINAPI *Fn2)(uint32_t, uint32_t);
typedef void(WINAPI *Fn0)();
typedef void(WINAPI *Fn1f)(float);
typedef void(WINAPI *Fn4f)(float, float, float, float);
typedef void(WINAPI *Fn4i)(int32_t, int32_t, int32_t, int32_t);
// Fits any entry that takes one read-only pointer, here glLoadMatrixf and glPolygonStipple, so the
// compiler does not check the element type of the array passed.
typedef void(WINAPI *PtrFn)(const void *);

// This and the next three wrappers carry no buffer length, as in GL itself. The entry writes as
// many values as the pname has, so the caller must supply enough room: 16 values for a matrix, 4
// for a viewport.
void GetBooleanv(uint32_t p, uint8_t *v)
{
    Stub<GetB>(kGlSlotGetBooleanv)(p, v);
}
void GetIntegerv(uint32_t p, int32_t *v)
{
    Stub<GetI>(kGlSlotGetIntegerv)(p, v);
}
void GetFloatv(uint32_t p, float *v)
{
    Stub<GetF>(kGlSlotGetFloatv)(p, v);
}
void GetDoublev(uint32_t p, double *v)
{
    Stub<GetD>(kGlSlotGetDoublev)(p, v);
}

// GL's integer form of a normalised value: ((2^32 - 1) c - 1) / 2, toward zero.
int32_t NormalizedToInt(double c)
{
    // The arithmetic is done in double because float cannot hold 2^32 - 1 exactly. For c = 0.5 it
    // is (2147483647.5 - 1) / 2 = 1073741823.25, which truncates to 1073741823; for c = 0 it is
    // -0.5, which truncates to 0. The argument must lie in [-1, 1]: -1 gives exactly the smallest
    // int32_t, and anything further out would overflow the cast.
    return int32_t(std::trunc((4294967295.0 * c - 1.0) / 2.0));
}

// One row of the table below: a pname and the number of values a query for it must write, the same
// number for all four result types.
struct PnameCount {
    uint32_t pname;
    uint32_t count; // 0: as many as GL_NUM_COMPRESSED_TEXTURE_FORMATS answers
};

// Every pname the queries answer, with its value count.
const PnameCount kPnames[] = {
    {gl::GL_POINT_SMOOTH, 1},
    {gl::GL_LINE_SMOOTH, 1},
    {gl::GL_LINE_STIPPLE, 1},
    {gl::GL_POLYGON_SMOOTH, 1},
    {gl::GL_POLYGON_STIPPLE, 1},
    {gl::GL_CULL_FACE, 1},
    {gl::GL_LIGHTING, 1},
    {gl::GL_COLOR_MATERIAL, 1},
    {gl::GL_FOG, 1},
    {gl::GL_DEPTH_TEST, 1},
    {gl::GL_STENCIL_TEST, 1},
    {gl::GL_NORMALIZE, 1},
    {gl::GL_ALPHA_TEST, 1},
    {gl::GL_DITHER, 1},
    {gl::GL_BLEND, 1},
    {gl::GL_INDEX_LOGIC_OP, 1},
    {gl::GL_COLOR_LOGIC_OP, 1},
    {gl::GL_SCISSOR_TEST, 1},
    {gl::GL_TEXTURE_GEN_S, 1},
    {gl::GL_TEXTURE_GEN_T, 1},
    {gl::GL_TEXTURE_GEN_R, 1},
    {gl::GL_TEXTURE_GEN_Q, 1},
    {gl::GL_AUTO_NORMAL, 1},
    {gl::GL_MAP1_COLOR_4, 1},
    {gl::GL_MAP1_INDEX, 1},
    {gl::GL_MAP1_NORMAL, 1},
    {gl::GL_MAP1_TEXTURE_COORD_1, 1},
    {gl::GL_MAP1_TEXTURE_COORD_2, 1},
    {gl::GL_MAP1_TEXTURE_COORD_3, 1},
    {gl::GL_MAP1_TEXTURE_COORD_4, 1},
    {gl::GL_MAP1_VERTEX_3, 1},
    {gl::GL_MAP1_VERTEX_4, 1},
    {gl::GL_MAP2_COLOR_4, 1},
    {gl::GL_MAP2_INDEX, 1},
    {gl::GL_MAP2_NORMAL, 1},
    {gl::GL_MAP2_TEXTURE_COORD_1, 1},
    {gl::GL_MAP2_TEXTURE_COORD_2, 1},
    {gl::GL_MAP2_TEXTURE_COORD_3, 1},
    {gl::GL_MAP2_TEXTURE_COORD_4, 1},
    {gl::GL_MAP2_VERTEX_3, 1},
    {gl::GL_MAP2_VERTEX_4, 1},
    {gl::GL_TEXTURE_1D, 1},
    {gl::GL_TEXTURE_2D, 1},
    {gl::GL_POLYGON_OFFSET_POINT, 1},
    {gl::GL_POLYGON_OFFSET_LINE, 1},
    {gl::GL_CLIP_PLANE0, 1},
    {gl::GL_CLIP_PLANE1, 1},
    {gl::GL_CLIP_PLANE2, 1},
    {gl::GL_CLIP_PLANE3, 1},
    {gl::GL_CLIP_PLANE4, 1},
    {gl::GL_CLIP_PLANE5, 1},
    {gl::GL_LIGHT0, 1},
    {gl::GL_LIGHT1, 1},
    {gl::GL_LIGHT2, 1},
    {gl::GL_LIGHT3, 1},
    {gl::GL_LIGHT4, 1},
    {gl::GL_LIGHT5, 1},
    {gl::GL_LIGHT6, 1},
    {gl::GL_LIGHT7, 1},
    {gl::GL_CONVOLUTION_1D, 1},
    {gl::GL_CONVOLUTION_2D, 1},
    {gl::GL_SEPARABLE_2D, 1},
    {gl::GL_HISTOGRAM, 1},
    {gl::GL_MINMAX, 1},
    {gl::GL_POLYGON_OFFSET_FILL, 1},
    {gl::GL_RESCALE_NORMAL, 1},
    {gl::GL_TEXTURE_3D, 1},
    {gl::GL_VERTEX_ARRAY, 1},
    {gl::GL_NORMAL_ARRAY, 1},
    {gl::GL_COLOR_ARRAY, 1},
    {gl::GL_INDEX_ARRAY, 1},
    {gl::GL_TEXTURE_COORD_ARRAY, 1},
    {gl::GL_EDGE_FLAG_ARRAY, 1},
    {gl::GL_COLOR_TABLE, 1},
    {gl::GL_POST_CONVOLUTION_COLOR_TABLE, 1},
    {gl::GL_POST_COLOR_MATRIX_COLOR_TABLE, 1},
    {gl::GL_FOG_COORD_ARRAY, 1},
    {gl::GL_COLOR_SUM, 1},
    {gl::GL_SECONDARY_COLOR_ARRAY, 1},
    {gl::GL_TEXTURE_RECTANGLE, 1},
    {gl::GL_TEXTURE_CUBE_MAP, 1},
    {gl::GL_VERTEX_PROGRAM_ARB, 1},
    {gl::GL_VERTEX_PROGRAM_POINT_SIZE, 1},
    {gl::GL_VERTEX_PROGRAM_TWO_SIDE, 1},
    {gl::GL_VERTEX_SHADER_EXT, 1},
    {gl::GL_FRAGMENT_PROGRAM_ARB, 1},
    {gl::GL_POINT_SPRITE, 1},
    {gl::GL_DEPTH_BOUNDS_TEST_EXT, 1},
    {gl::GL_FRAGMENT_SHADER_ATI, 1},
    {gl::GL_LINE_STIPPLE_PATTERN, 1},
    {gl::GL_LINE_STIPPLE_REPEAT, 1},
    {gl::GL_LIST_MODE, 1},
    {gl::GL_LIST_BASE, 1},
    {gl::GL_LIST_INDEX, 1},
    {gl::GL_CULL_FACE_MODE, 1},
    {gl::GL_FRONT_FACE, 1},
    {gl::GL_SHADE_MODEL, 1},
    {gl::GL_COLOR_MATERIAL_FACE, 1},
    {gl::GL_COLOR_MATERIAL_PARAMETER, 1},
    {gl::GL_FOG_MODE, 1},
    {gl::GL_DEPTH_FUNC, 1},
    {gl::GL_STENCIL_CLEAR_VALUE, 1},
    {gl::GL_STENCIL_FUNC, 1},
    {gl::GL_STENCIL_VALUE_MASK, 1},
    {gl::GL_STENCIL_FAIL, 1},
    {gl::GL_STENCIL_PASS_DEPTH_FAIL, 1},
    {gl::GL_STENCIL_PASS_DEPTH_PASS, 1},
    {gl::GL_STENCIL_REF, 1},
    {gl::GL_STENCIL_WRITEMASK, 1},
    {gl::GL_STENCIL_BACK_FUNC, 1},
    {gl::GL_STENCIL_BACK_FAIL, 1},
    {gl::GL_STENCIL_BACK_PASS_DEPTH_FAIL, 1},
    {gl::GL_STENCIL_BACK_PASS_DEPTH_PASS, 1},
    {gl::GL_STENCIL_BACK_REF, 1},
    {gl::GL_STENCIL_BACK_VALUE_MASK, 1},
    {gl::GL_STENCIL_BACK_WRITEMASK, 1},
    {gl::GL_MATRIX_MODE, 1},
    {gl::GL_ALPHA_TEST_FUNC, 1},
    {gl::GL_BLEND_DST, 1},
    {gl::GL_BLEND_DST_RGB, 1},
    {gl::GL_BLEND_SRC, 1},
    {gl::GL_BLEND_SRC_RGB, 1},
    {gl::GL_BLEND_DST_ALPHA, 1},
    {gl::GL_BLEND_SRC_ALPHA, 1},
    {gl::GL_BLEND_EQUATION, 1},
    {gl::GL_BLEND_EQUATION_ALPHA, 1},
    {gl::GL_LOGIC_OP_MODE, 1},
    {gl::GL_DRAW_BUFFER, 1},
    {gl::GL_READ_BUFFER, 1},
    {gl::GL_INDEX_WRITEMASK, 1},
    {gl::GL_RENDER_MODE, 1},
    {gl::GL_PERSPECTIVE_CORRECTION_HINT, 1},
    {gl::GL_POINT_SMOOTH_HINT, 1},
    {gl::GL_LINE_SMOOTH_HINT, 1},
    {gl::GL_POLYGON_SMOOTH_HINT, 1},
    {gl::GL_FOG_HINT, 1},
    {gl::GL_GENERATE_MIPMAP_HINT, 1},
    {gl::GL_TEXTURE_COMPRESSION_HINT, 1},
    {gl::GL_PIXEL_MAP_I_TO_I_SIZE, 1},
    {gl::GL_PIXEL_MAP_S_TO_S_SIZE, 1},
    {gl::GL_PIXEL_MAP_I_TO_R_SIZE, 1},
    {gl::GL_PIXEL_MAP_I_TO_G_SIZE, 1},
    {gl::GL_PIXEL_MAP_I_TO_B_SIZE, 1},
    {gl::GL_PIXEL_MAP_I_TO_A_SIZE, 1},
    {gl::GL_PIXEL_MAP_R_TO_R_SIZE, 1},
    {gl::GL_PIXEL_MAP_G_TO_G_SIZE, 1},
    {gl::GL_PIXEL_MAP_B_TO_B_SIZE, 1},
    {gl::GL_PIXEL_MAP_A_TO_A_SIZE, 1},
    {gl::GL_UNPACK_ROW_LENGTH, 1},
    {gl::GL_UNPACK_SKIP_ROWS, 1},
    {gl::GL_UNPACK_SKIP_PIXELS, 1},
    {gl::GL_UNPACK_ALIGNMENT, 1},
    {gl::GL_UNPACK_SKIP_IMAGES, 1},
    {gl::GL_UNPACK_IMAGE_HEIGHT, 1},
    {gl::GL_PACK_ROW_LENGTH, 1},
    {gl::GL_PACK_SKIP_ROWS, 1},
    {gl::GL_PACK_SKIP_PIXELS, 1},
    {gl::GL_PACK_ALIGNMENT, 1},
    {gl::GL_PACK_SKIP_IMAGES, 1},
    {gl::GL_PACK_IMAGE_HEIGHT, 1},
    {gl::GL_INDEX_SHIFT, 1},
    {gl::GL_INDEX_OFFSET, 1},
    {gl::GL_MAP1_GRID_SEGMENTS, 1},
    {gl::GL_MAP2_GRID_SEGMENTS, 2},
    {gl::GL_POLYGON_MODE, 2},
    {gl::GL_VIEWPORT, 4},
    {gl::GL_SCISSOR_BOX, 4},
    {gl::GL_FEEDBACK_BUFFER_SIZE, 1},
    {gl::GL_FEEDBACK_BUFFER_TYPE, 1},
    {gl::GL_SELECTION_BUFFER_SIZE, 1},
    {gl::GL_LIGHT_MODEL_COLOR_CONTROL, 1},
    {gl::GL_FOG_COORD_SRC, 1},
    {gl::GL_VERTEX_ARRAY_BINDING, 1},
    {gl::GL_PROGRAM_ERROR_POSITION_ARB, 1},
    {gl::GL_CLAMP_VERTEX_COLOR, 1},
    {gl::GL_CLAMP_FRAGMENT_COLOR, 1},
    {gl::GL_CLAMP_READ_COLOR, 1},
    {gl::GL_FRAMEBUFFER_SRGB, 1},
    {gl::GL_TEXTURE_BINDING_1D, 1},
    {gl::GL_TEXTURE_BINDING_2D, 1},
    {gl::GL_TEXTURE_BINDING_3D, 1},
    {gl::GL_TEXTURE_BINDING_RECTANGLE, 1},
    {gl::GL_TEXTURE_BINDING_CUBE_MAP, 1},
    {gl::GL_TEXTURE_BINDING_1D_ARRAY, 1},
    {gl::GL_TEXTURE_BINDING_2D_ARRAY, 1},
    {gl::GL_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_ELEMENT_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_PIXEL_PACK_BUFFER_BINDING, 1},
    {gl::GL_PIXEL_UNPACK_BUFFER_BINDING, 1},
    {gl::GL_TEXTURE_BUFFER, 1},
    {gl::GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 1},
    {gl::GL_UNIFORM_BUFFER_BINDING_EXT, 1},
    {gl::GL_FRAMEBUFFER_BINDING, 1},
    {gl::GL_READ_FRAMEBUFFER_BINDING, 1},
    {gl::GL_RENDERBUFFER_BINDING, 1},
    {gl::GL_VERTEX_ARRAY_SIZE, 1},
    {gl::GL_VERTEX_ARRAY_TYPE, 1},
    {gl::GL_VERTEX_ARRAY_STRIDE, 1},
    {gl::GL_NORMAL_ARRAY_TYPE, 1},
    {gl::GL_NORMAL_ARRAY_STRIDE, 1},
    {gl::GL_COLOR_ARRAY_SIZE, 1},
    {gl::GL_COLOR_ARRAY_TYPE, 1},
    {gl::GL_COLOR_ARRAY_STRIDE, 1},
    {gl::GL_INDEX_ARRAY_TYPE, 1},
    {gl::GL_INDEX_ARRAY_STRIDE, 1},
    {gl::GL_EDGE_FLAG_ARRAY_STRIDE, 1},
    {gl::GL_FOG_COORD_ARRAY_TYPE, 1},
    {gl::GL_FOG_COORD_ARRAY_STRIDE, 1},
    {gl::GL_SECONDARY_COLOR_ARRAY_SIZE, 1},
    {gl::GL_SECONDARY_COLOR_ARRAY_TYPE, 1},
    {gl::GL_SECONDARY_COLOR_ARRAY_STRIDE, 1},
    {gl::GL_ELEMENT_ARRAY_TYPE_ATI, 1},
    {gl::GL_VERTEX_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_NORMAL_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_COLOR_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_FOG_COORD_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_TEXTURE_COORD_ARRAY_SIZE, 1},
    {gl::GL_TEXTURE_COORD_ARRAY_TYPE, 1},
    {gl::GL_TEXTURE_COORD_ARRAY_STRIDE, 1},
    {gl::GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_CURRENT_INDEX, 1},
    {gl::GL_CURRENT_FOG_COORD, 1},
    {gl::GL_CURRENT_RASTER_DISTANCE, 1},
    {gl::GL_POINT_SIZE, 1},
    {gl::GL_POINT_SIZE_MIN, 1},
    {gl::GL_POINT_SIZE_MAX, 1},
    {gl::GL_POINT_FADE_THRESHOLD_SIZE, 1},
    {gl::GL_POINT_DISTANCE_ATTENUATION, 3},
    {gl::GL_LINE_WIDTH, 1},
    {gl::GL_FOG_INDEX, 1},
    {gl::GL_FOG_DENSITY, 1},
    {gl::GL_FOG_START, 1},
    {gl::GL_FOG_END, 1},
    {gl::GL_INDEX_CLEAR_VALUE, 1},
    {gl::GL_RED_SCALE, 1},
    {gl::GL_RED_BIAS, 1},
    {gl::GL_GREEN_SCALE, 1},
    {gl::GL_GREEN_BIAS, 1},
    {gl::GL_BLUE_SCALE, 1},
    {gl::GL_BLUE_BIAS, 1},
    {gl::GL_ALPHA_SCALE, 1},
    {gl::GL_ALPHA_BIAS, 1},
    {gl::GL_DEPTH_SCALE, 1},
    {gl::GL_DEPTH_BIAS, 1},
    {gl::GL_ZOOM_X, 1},
    {gl::GL_ZOOM_Y, 1},
    {gl::GL_POLYGON_OFFSET_FACTOR, 1},
    {gl::GL_POLYGON_OFFSET_UNITS, 1},
    {gl::GL_POST_CONVOLUTION_RED_SCALE, 1},
    {gl::GL_POST_CONVOLUTION_GREEN_SCALE, 1},
    {gl::GL_POST_CONVOLUTION_BLUE_SCALE, 1},
    {gl::GL_POST_CONVOLUTION_ALPHA_SCALE, 1},
    {gl::GL_POST_CONVOLUTION_RED_BIAS, 1},
    {gl::GL_POST_CONVOLUTION_GREEN_BIAS, 1},
    {gl::GL_POST_CONVOLUTION_BLUE_BIAS, 1},
    {gl::GL_POST_CONVOLUTION_ALPHA_BIAS, 1},
    {gl::GL_POST_COLOR_MATRIX_RED_SCALE, 1},
    {gl::GL_POST_COLOR_MATRIX_GREEN_SCALE, 1},
    {gl::GL_POST_COLOR_MATRIX_BLUE_SCALE, 1},
    {gl::GL_POST_COLOR_MATRIX_ALPHA_SCALE, 1},
    {gl::GL_POST_COLOR_MATRIX_RED_BIAS, 1},
    {gl::GL_POST_COLOR_MATRIX_GREEN_BIAS, 1},
    {gl::GL_POST_COLOR_MATRIX_BLUE_BIAS, 1},
    {gl::GL_POST_COLOR_MATRIX_ALPHA_BIAS, 1},
    {gl::GL_SAMPLE_COVERAGE_VALUE, 1},
    {gl::GL_MAP1_GRID_DOMAIN, 2},
    {gl::GL_MAP2_GRID_DOMAIN, 4},
    {gl::GL_DEPTH_BOUNDS_EXT, 2},
    {gl::GL_CURRENT_COLOR, 4},
    {gl::GL_CURRENT_NORMAL, 3},
    {gl::GL_CURRENT_RASTER_COLOR, 4},
    {gl::GL_LIGHT_MODEL_AMBIENT, 4},
    {gl::GL_ACCUM_CLEAR_VALUE, 4},
    {gl::GL_DEPTH_RANGE, 2},
    {gl::GL_DEPTH_CLEAR_VALUE, 1},
    {gl::GL_CURRENT_RASTER_POSITION_VALID, 1},
    {gl::GL_EDGE_FLAG, 1},
    {gl::GL_LIGHT_MODEL_LOCAL_VIEWER, 1},
    {gl::GL_LIGHT_MODEL_TWO_SIDE, 1},
    {gl::GL_DEPTH_WRITEMASK, 1},
    {gl::GL_COLOR_WRITEMASK, 4},
    {gl::GL_UNPACK_SWAP_BYTES, 1},
    {gl::GL_UNPACK_LSB_FIRST, 1},
    {gl::GL_PACK_SWAP_BYTES, 1},
    {gl::GL_PACK_LSB_FIRST, 1},
    {gl::GL_MAP_COLOR, 1},
    {gl::GL_MAP_STENCIL, 1},
    {gl::GL_MULTISAMPLE, 1},
    {gl::GL_SAMPLE_ALPHA_TO_COVERAGE, 1},
    {gl::GL_SAMPLE_ALPHA_TO_ONE, 1},
    {gl::GL_SAMPLE_COVERAGE, 1},
    {gl::GL_SAMPLE_COVERAGE_INVERT, 1},
    {gl::GL_RGBA_INTEGER_MODE_EXT, 1},
    {gl::GL_MAX_LIST_NESTING, 1},
    {gl::GL_MAX_EVAL_ORDER, 1},
    {gl::GL_MAX_LIGHTS, 1},
    {gl::GL_MAX_CLIP_PLANES, 1},
    {gl::GL_MAX_TEXTURE_SIZE, 1},
    {gl::GL_MAX_3D_TEXTURE_SIZE, 1},
    {gl::GL_MAX_CUBE_MAP_TEXTURE_SIZE, 1},
    {gl::GL_MAX_RECTANGLE_TEXTURE_SIZE, 1},
    {gl::GL_MAX_PIXEL_MAP_TABLE, 1},
    {gl::GL_MAX_ATTRIB_STACK_DEPTH, 1},
    {gl::GL_MAX_CLIENT_ATTRIB_STACK_DEPTH, 1},
    {gl::GL_MAX_MODELVIEW_STACK_DEPTH, 1},
    {gl::GL_MAX_NAME_STACK_DEPTH, 1},
    {gl::GL_MAX_PROJECTION_STACK_DEPTH, 1},
    {gl::GL_MAX_TEXTURE_STACK_DEPTH, 1},
    {gl::GL_MAX_COLOR_MATRIX_STACK_DEPTH, 1},
    {gl::GL_MAX_VIEWPORT_DIMS, 2},
    {gl::GL_SUBPIXEL_BITS, 1},
    {gl::GL_MAX_ELEMENTS_VERTICES, 1},
    {gl::GL_MAX_ELEMENTS_INDICES, 1},
    {gl::GL_NUM_EXTENSIONS, 1},
    {gl::GL_MAX_TEXTURE_UNITS, 1},
    {gl::GL_MAX_TEXTURE_COORDS, 1},
    {gl::GL_MAX_RENDERBUFFER_SIZE, 1},
    {gl::GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 1},
    {gl::GL_MAX_DRAW_BUFFERS, 1},
    {gl::GL_MAX_ARRAY_TEXTURE_LAYERS, 1},
    {gl::GL_MIN_PROGRAM_TEXEL_OFFSET, 1},
    {gl::GL_MAX_PROGRAM_TEXEL_OFFSET, 1},
    {gl::GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, 1},
    {gl::GL_MAX_VERTEX_UNIFORM_COMPONENTS, 1},
    {gl::GL_MAX_VARYING_FLOATS, 1},
    {gl::GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 1},
    {gl::GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 1},
    {gl::GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS, 1},
    {gl::GL_MAX_TEXTURE_BUFFER_SIZE, 1},
    {gl::GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS, 1},
    {gl::GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS, 1},
    {gl::GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS, 1},
    {gl::GL_MAX_SAMPLES, 1},
    {gl::GL_MAX_GEOMETRY_VARYING_COMPONENTS_ARB, 1},
    {gl::GL_MAX_VERTEX_VARYING_COMPONENTS_ARB, 1},
    {gl::GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, 1},
    {gl::GL_MAX_GEOMETRY_OUTPUT_VERTICES, 1},
    {gl::GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, 1},
    {gl::GL_MAX_VERTEX_BINDABLE_UNIFORMS_EXT, 1},
    {gl::GL_MAX_FRAGMENT_BINDABLE_UNIFORMS_EXT, 1},
    {gl::GL_MAX_GEOMETRY_BINDABLE_UNIFORMS_EXT, 1},
    {gl::GL_MAX_BINDABLE_UNIFORM_SIZE_EXT, 1},
    {gl::GL_POINT_SIZE_RANGE, 2},
    {gl::GL_ALIASED_POINT_SIZE_RANGE, 2},
    {gl::GL_LINE_WIDTH_RANGE, 2},
    {gl::GL_ALIASED_LINE_WIDTH_RANGE, 2},
    {gl::GL_POINT_SIZE_GRANULARITY, 1},
    {gl::GL_LINE_WIDTH_GRANULARITY, 1},
    {gl::GL_MAJOR_VERSION, 1},
    {gl::GL_MINOR_VERSION, 1},
    {gl::GL_CONTEXT_FLAGS, 1},
    {gl::GL_AUX_BUFFERS, 1},
    {gl::GL_INDEX_BITS, 1},
    {gl::GL_ACCUM_RED_BITS, 1},
    {gl::GL_ACCUM_GREEN_BITS, 1},
    {gl::GL_ACCUM_BLUE_BITS, 1},
    {gl::GL_ACCUM_ALPHA_BITS, 1},
    {gl::GL_SAMPLE_BUFFERS, 1},
    {gl::GL_SAMPLES, 1},
    {gl::GL_RGBA_FLOAT_MODE_ARB, 1},
    {gl::GL_RGBA_MODE, 1},
    {gl::GL_INDEX_MODE, 1},
    {gl::GL_STEREO, 1},
    {gl::GL_CURRENT_RASTER_INDEX, 1},
    {gl::GL_INDEX_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_EDGE_FLAG_ARRAY_BUFFER_BINDING, 1},
    {gl::GL_MAX_PROGRAM_MATRICES_ARB, 1},
    {gl::GL_MAX_VERTEX_ATTRIBS, 1},
    {gl::GL_NUM_INSTRUCTIONS_TOTAL_ATI, 1},
    {gl::GL_MAX_PROGRAM_MATRIX_STACK_DEPTH_ARB, 1},
    {gl::GL_NUM_FRAGMENT_CONSTANTS_ATI, 1},
    {gl::GL_NUM_INSTRUCTIONS_PER_PASS_ATI, 1},
    {gl::GL_MAX_COLOR_ATTACHMENTS, 1},
    {gl::GL_NUM_FRAGMENT_REGISTERS_ATI, 1},
    {gl::GL_NUM_INPUT_INTERPOLATOR_COMPONENTS_ATI, 1},
    {gl::GL_NUM_LOOPBACK_COMPONENTS_ATI, 1},
    {gl::GL_NUM_PASSES_ATI, 1},
    {gl::GL_COLOR_ALPHA_PAIRING_ATI, 1},
    {gl::GL_CURRENT_TEXTURE_COORDS, 4},
    {gl::GL_CURRENT_RASTER_TEXTURE_COORDS, 4},
    {gl::GL_CURRENT_RASTER_POSITION, 4},
    {gl::GL_CURRENT_SECONDARY_COLOR, 4},
    {gl::GL_FOG_COLOR, 4},
    {gl::GL_COLOR_CLEAR_VALUE, 4},
    {gl::GL_BLEND_COLOR, 4},
    {gl::GL_ALPHA_TEST_REF, 1},
    {gl::GL_MODELVIEW_STACK_DEPTH, 1},
    {gl::GL_PROJECTION_STACK_DEPTH, 1},
    {gl::GL_COLOR_MATRIX_STACK_DEPTH, 1},
    {gl::GL_TEXTURE_STACK_DEPTH, 1},
    {gl::GL_ATTRIB_STACK_DEPTH, 1},
    {gl::GL_NAME_STACK_DEPTH, 1},
    {gl::GL_MODELVIEW_MATRIX, 16},
    {gl::GL_PROJECTION_MATRIX, 16},
    {gl::GL_TEXTURE_MATRIX, 16},
    {gl::GL_COLOR_MATRIX, 16},
    {gl::GL_TRANSPOSE_MODELVIEW_MATRIX, 16},
    {gl::GL_TRANSPOSE_PROJECTION_MATRIX, 16},
    {gl::GL_TRANSPOSE_TEXTURE_MATRIX, 16},
    {gl::GL_CURRENT_MATRIX_ARB, 16},
    {gl::GL_TRANSPOSE_CURRENT_MATRIX_ARB, 16},
    {gl::GL_CURRENT_MATRIX_STACK_DEPTH_ARB, 1},
    {gl::GL_DOUBLEBUFFER, 1},
    {gl::GL_RED_BITS, 1},
    {gl::GL_GREEN_BITS, 1},
    {gl::GL_BLUE_BITS, 1},
    {gl::GL_ALPHA_BITS, 1},
    {gl::GL_DEPTH_BITS, 1},
    {gl::GL_STENCIL_BITS, 1},
    {gl::GL_ACTIVE_TEXTURE, 1},
    {gl::GL_CLIENT_ACTIVE_TEXTURE, 1},
    {gl::GL_MAX_TEXTURE_LOD_BIAS, 1},
    {gl::GL_MAX_TEXTURE_IMAGE_UNITS, 1},
    {gl::GL_NUM_COMPRESSED_TEXTURE_FORMATS, 1},
    {gl::GL_COMPRESSED_TEXTURE_FORMATS, 0},
    {gl::GL_DRAW_BUFFER0, 1},
    {gl::GL_DRAW_BUFFER1, 1},
    {gl::GL_DRAW_BUFFER2, 1},
    {gl::GL_DRAW_BUFFER3, 1},
    {gl::GL_DRAW_BUFFER4, 1},
    {gl::GL_DRAW_BUFFER5, 1},
    {gl::GL_DRAW_BUFFER6, 1},
    {gl::GL_DRAW_BUFFER7, 1},
    {gl::GL_DRAW_BUFFER8, 1},
    {gl::GL_DRAW_BUFFER9, 1},
    {gl::GL_DRAW_BUFFER10, 1},
    {gl::GL_DRAW_BUFFER11, 1},
    {gl::GL_DRAW_BUFFER12, 1},
    {gl::GL_DRAW_BUFFER13, 1},
    {gl::GL_DRAW_BUFFER14, 1},
    {gl::GL_DRAW_BUFFER15, 1},
    {gl::GL_CURRENT_PROGRAM, 1},
    {gl::GL_TEXTURE_BINDING_BUFFER, 1},
    {gl::GL_TEXTURE_BUFFER_DATA_STORE_BINDING, 1},
    {gl::GL_TEXTURE_BUFFER_FORMAT_ARB, 1},
    {gl::GL_FRAMEBUFFER_SRGB_CAPABLE_EXT, 1},
};

// Gives each test its own window context, reachable as gc_, and a way to consume the recorded
// error.
class GlGet : public GlWindowTest
{
  protected:
    // The driver is set up before the window context, since the context is made on top of it;
    // TearDown undoes the two in the opposite order.
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("GetGlWindow");
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads the error and resets it, so that each check sees only what happened since the previous
    // one. It goes to the field rather than through glGetError, which is itself not allowed
    // between glBegin and glEnd, so it also works while a test holds beginState at kGlInBegin.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
};

// Fill value for the double buffers. The fraction .25 is exact in binary, so comparing with == is
// reliable.
constexpr double kUntouched = -12345.25;

// The values written: the leading entries that changed; the rest must be as
// they were.
uint32_t Written(const std::vector<double> &v)
{
    uint32_t n = 0;
    for (uint32_t k = 0; k < v.size(); ++k)
        if (v[k] != kUntouched)
            n = k + 1;
    return n;
}

// Walks the whole table and calls all four members for each pname, with a buffer that is larger
// than any answer and filled with a marker. What remains of the marker shows how far the member
// wrote.
TEST_F(GlGet, EveryPnameAnswersWithItsCountInEachMember)
{
    int32_t formats = -1;
    GetIntegerv(gl::GL_NUM_COMPRESSED_TEXTURE_FORMATS, &formats);
    // The number of formats becomes an expected count and a buffer index below, so the test stops
    // here if it is out of range. With at most 100 formats, index want stays inside the 120
    // entries.
    ASSERT_GE(formats, 0);
    ASSERT_LE(formats, 100);
    // Pins the number of rows, so that a row lost or added by accident is noticed. Change this
    // number together with the table.
    EXPECT_EQ(std::size(kPnames), 437u);
    for (const PnameCount &p : kPnames) {
        // A count of 0 in the table stands for the number just queried; every other row carries
        // its own count.
        const uint32_t want = p.count ? p.count : uint32_t(formats);
        std::vector<double> d(120, kUntouched);
        GetDoublev(p.pname, d.data());
        // The error is taken after each of the four calls, so a failure points at the member that
        // caused it.
        EXPECT_EQ(TakeError(), 0u) << std::hex << p.pname;
        // Values may be the sentinel only by accident; none here is.
        for (uint32_t k = want; k < d.size(); ++k) {
            ASSERT_EQ(d[k], kUntouched) << std::hex << p.pname << " wrote value " << std::dec << k;
        }
        // The integer form is checked at both edges: the entry just past the count must keep the
        // marker, and the last counted one must have lost it. This catches a count that is too
        // small as well as one that is too large.
        std::vector<int32_t> i(120, 0x5A5A5A5A);
        GetIntegerv(p.pname, i.data());
        EXPECT_EQ(TakeError(), 0u) << std::hex << p.pname;
        EXPECT_EQ(i[want], 0x5A5A5A5A) << std::hex << p.pname;
        // With no compressed formats want is 0, and want - 1 would wrap around to an index far
        // outside the buffer.
        if (want) {
            EXPECT_NE(i[want - 1], 0x5A5A5A5A) << std::hex << p.pname << " count " << want;
        }
        // The fill 0xA5 is greater than 1, so the check for at most 1 fails both for a result that
        // is not a plain 0 or 1 and for an entry that was never written.
        std::vector<uint8_t> b(120, 0xA5);
        GetBooleanv(p.pname, b.data());
        EXPECT_EQ(TakeError(), 0u) << std::hex << p.pname;
        for (uint32_t k = 0; k < want; ++k)
            EXPECT_LE(b[k], 1u) << std::hex << p.pname;
        EXPECT_EQ(b[want], 0xA5) << std::hex << p.pname;
        // For floats only the entry just past the count is examined, which catches a member that
        // writes too much.
        std::vector<float> f(120, -7.5f);
        GetFloatv(p.pname, f.data());
        EXPECT_EQ(TakeError(), 0u) << std::hex << p.pname;
        EXPECT_EQ(f[want], -7.5f) << std::hex << p.pname;
    }
}

// Sets state through the GL entries and reads it back in several types. The inputs are chosen so
// that a wrong conversion rule gives a different number.
TEST_F(GlGet, ValuesSetThroughTheEntriesComeBackUnderEachConversion)
{
    Stub<Fn4f>(kGlSlotColor4f)(1.0f, 0.5f, 0.0f, 1.0f);
    int32_t ci[4] = {};
    GetIntegerv(gl::GL_CURRENT_COLOR, ci);
    // Colours count as normalised values, so the integer query scales them to the full int32_t
    // range instead of rounding 1.0 to 1.
    const int32_t want[4] = {NormalizedToInt(1.0), NormalizedToInt(0.5), NormalizedToInt(0.0),
                             NormalizedToInt(1.0)};
    // These two literals check the helper itself, so that an error in NormalizedToInt cannot hide
    // behind the same error in the code under test.
    EXPECT_EQ(want[0], 2147483647);
    EXPECT_EQ(want[1], 1073741823);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(ci[k], want[k]) << k;
    float cf[4] = {};
    GetFloatv(gl::GL_CURRENT_COLOR, cf);
    EXPECT_EQ(cf[0], 1.0f);
    EXPECT_EQ(cf[1], 0.5f);
    EXPECT_EQ(cf[2], 0.0f);
    EXPECT_EQ(cf[3], 1.0f);
    // Starts at 9, which no boolean answer can be, so a 0 in the result was really written. The
    // 0.5 must become 1: any nonzero value is true, without rounding or truncation first.
    uint8_t cb[4] = {9, 9, 9, 9};
    GetBooleanv(gl::GL_CURRENT_COLOR, cb);
    EXPECT_EQ(cb[0], 1);
    EXPECT_EQ(cb[1], 1);
    EXPECT_EQ(cb[2], 0);
    EXPECT_EQ(cb[3], 1);

    // A size is not a normalised value, so the integer query rounds it. 2.5 tells the rules apart:
    // rounding half to even or truncating would both give 2.
    Stub<Fn1f>(kGlSlotPointSize)(2.5f);
    int32_t size = 0;
    GetIntegerv(gl::GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 3) << "round half away from zero";
    uint8_t fogMode = 0;
    // The fog mode is an enum, initially GL_EXP, which is 0x0800. Its low byte is 0, so narrowing
    // it to uint8_t would answer 0, while the test for nonzero gives 1.
    GetBooleanv(gl::GL_FOG_MODE, &fogMode);
    EXPECT_EQ(fogMode, 1);

    Stub<Fn4i>(kGlSlotViewport)(1, 2, 30, 40);
    int32_t vp[4] = {};
    GetIntegerv(gl::GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 1);
    EXPECT_EQ(vp[1], 2);
    EXPECT_EQ(vp[2], 30);
    EXPECT_EQ(vp[3], 40);
    // Integer state read as double is a plain conversion with no scaling, so 40 comes back as
    // 40.0.
    double dvp[4] = {};
    GetDoublev(gl::GL_VIEWPORT, dvp);
    EXPECT_EQ(dvp[3], 40.0);

    // The secondary-colour entries belong to the immediate-mode area: the
    // current value is placed where they keep it.
    const float secondary[4] = {0.25f, 0.5f, 0.75f, 0.875f};
    // The stored alpha is 0.875 on purpose. If the query passed it on, the last check would see
    // 0.875; the expected 0 shows that the answer does not come from the stored fourth component.
    std::memcpy(gc_->batch.current[4], secondary, sizeof secondary);
    float sc[4] = {-1, -1, -1, -1};
    GetFloatv(gl::GL_CURRENT_SECONDARY_COLOR, sc);
    EXPECT_EQ(sc[0], 0.25f);
    EXPECT_EQ(sc[1], 0.5f);
    EXPECT_EQ(sc[2], 0.75f);
    EXPECT_EQ(sc[3], 0.0f) << "alpha is reported as 0";

    // Starting at -1 makes sure that a version number of 0 was written by the query and not left
    // over.
    int32_t major = -1, minor = -1;
    GetIntegerv(gl::GL_MAJOR_VERSION, &major);
    GetIntegerv(gl::GL_MINOR_VERSION, &minor);
    EXPECT_EQ(major, gc_->majorVersion);
    EXPECT_EQ(minor, gc_->minorVersion);

    // The mode must be chosen first, because the pushes and the load act on the stack it selects.
    // A fresh stack has depth 1, so two pushes make it 3.
    Stub<Fn1>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Stub<Fn0>(kGlSlotPushMatrix)();
    Stub<Fn0>(kGlSlotPushMatrix)();
    int32_t depth = 0;
    GetIntegerv(gl::GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 3);
    // Sixteen different values, 1 to 16, so that any swapped pair of elements shows up.
    float m[16];
    for (int k = 0; k < 16; ++k)
        m[k] = float(k + 1);
    Stub<PtrFn>(kGlSlotLoadMatrixf)(m);
    float got[16] = {}, tr[16] = {};
    GetFloatv(gl::GL_MODELVIEW_MATRIX, got);
    GetFloatv(gl::GL_TRANSPOSE_MODELVIEW_MATRIX, tr);
    // The plain query returns the column-major order that was loaded, and the transposed one
    // exchanges row and column. For r = 1, col = 0 the loaded element is m[1] = 2, expected at
    // got[1] and at tr[4].
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            EXPECT_EQ(got[4 * col + r], m[4 * col + r]);
            EXPECT_EQ(tr[4 * r + col], m[4 * col + r]);
        }
    // An error stays recorded until it is read, so this one check covers all the calls of the
    // test.
    EXPECT_EQ(TakeError(), 0u);
}

// Shows that the fragment clamp acts on the clear colour when it is queried, while the current
// colour is reported as stored under every setting.
TEST_F(GlGet, ColourStateIsClampedByTheFragmentClampAndCurrentColourNever)
{
    // 2.0 lies above the range [0, 1] and -1.0 below it, so both ends of the clamp are exercised;
    // 0.5 must pass unchanged in every case.
    Stub<Fn4f>(kGlSlotClearColor)(2.0f, -1.0f, 0.5f, 1.0f);
    Stub<Fn4f>(kGlSlotColor4f)(2.0f, -1.0f, 0.5f, 1.0f);
    struct Case {
        uint32_t clamp; // GL_CLAMP_FRAGMENT_COLOR
        float clear[4];
    };
    // The clear colour is set only once, before the loop. The last case gets 2.0 and -1.0 back
    // after two cases that clamped, which shows that the stored value is kept whole and only the
    // answer is clamped.
    const Case cases[] = {
        {gl::GL_FIXED_ONLY, {1.0f, 0.0f, 0.5f, 1.0f}}, // a fixed-point window clamps
        {gl::GL_TRUE, {1.0f, 0.0f, 0.5f, 1.0f}},
        {gl::GL_FALSE, {2.0f, -1.0f, 0.5f, 1.0f}},
    };
    for (const Case &c : cases) {
        Stub<Fn2>(kGlSlotClampColor)(gl::GL_CLAMP_FRAGMENT_COLOR, c.clamp);
        // Without this check a rejected glClampColor would leave the previous setting in force,
        // and the case would test the wrong mode.
        ASSERT_EQ(TakeError(), 0u);
        float v[4] = {};
        GetFloatv(gl::GL_COLOR_CLEAR_VALUE, v);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(v[k], c.clear[k]) << c.clamp << " " << k;
        float cur[4] = {};
        GetFloatv(gl::GL_CURRENT_COLOR, cur);
        // The comparison is with the context's own field, so it holds the query to what is stored
        // rather than to the arguments of glColor4f.
        EXPECT_EQ(cur[0], gc_->currentColor[0]) << "never clamped";
        EXPECT_EQ(cur[1], gc_->currentColor[1]);
    }
}

// The limit is written straight into the context so that the outcome does not depend on the real
// one. With 4 buffers the valid indices are 0 to 3.
TEST_F(GlGet, DrawBuffersBeyondTheLimitAnswerNone)
{
    gc_->limits.maxDrawBuffers = 4;
    // Index 3 is the last one inside the limit and 5 lies beyond it. Both entries hold GL_BACK, so
    // only the limit can make the two answers differ.
    gc_->fragment.drawBuffers[3] = gl::GL_BACK;
    gc_->fragment.drawBuffers[5] = gl::GL_BACK;
    int32_t b3 = -1, b5 = -1;
    GetIntegerv(gl::GL_DRAW_BUFFER3, &b3);
    GetIntegerv(gl::GL_DRAW_BUFFER5, &b5);
    EXPECT_EQ(b3, int32_t(gl::GL_BACK));
    // GL_NONE is 0. The variable began at -1, so the query did answer instead of leaving the
    // memory alone.
    EXPECT_EQ(b5, 0);
}

// An error writes nothing: each case sets its state, calls one member and
// finds the error and the caller's memory untouched.
TEST_F(GlGet, ErrorsWriteNothing)
{
    // One failing call. arrange is a plain function pointer, so the lambdas below must not capture
    // anything; they reach the context through their argument or through the stubs.
    struct Case {
        const char *name;
        void (*arrange)(__GlContext *gc);
        uint32_t member; // 0 boolean, 1 integer, 2 float, 3 double
        uint32_t pname;
        uint32_t error;
    };
    // Bit 0x100 of profileWord is what switches on the forward-compatible rejections tested here.
    // It is or-ed in, so the other bits of the word stay as they were.
    auto fc = [](__GlContext *gc) { gc->profileWord |= 0x100; };
    // Makes unit 8 active through the real entry, for which the cases expect no texture matrix
    // stack. The context is already current, so the argument is not needed.
    auto unit8 = [](__GlContext *gc) {
        Stub<Fn1>(kGlSlotActiveTexture)(gl::GL_TEXTURE8);
        (void)gc;
    };
    // Also selects the texture matrix mode, because the current matrix queries follow the mode: in
    // modelview mode they would find a stack whatever the active unit.
    auto unit8Texture = [](__GlContext *gc) {
        Stub<Fn1>(kGlSlotActiveTexture)(gl::GL_TEXTURE8);
        Stub<Fn1>(kGlSlotMatrixMode)(gl::GL_TEXTURE);
        (void)gc;
    };
    // Only the flag is set and glBegin is not called, so no primitive has to be finished
    // afterwards.
    auto inBegin = [](__GlContext *gc) { gc->beginState = kGlInBegin; };
    auto none = [](__GlContext *) {};
    // Most forward-compatible rows name a pname that is rejected by one particular member, so the
    // member number matters as much as the pname. The test after this one shows other members
    // accepting some of the same names.
    const Case cases[] = {
        {"unknown pname", none, 1, 0x1234, GL_INVALID_ENUM},
        {"0x8451 outside a forward-compatible context", none, 2, 0x8451, GL_INVALID_ENUM},
        {"inside glBegin", inBegin, 1, gl::GL_VIEWPORT, GL_INVALID_OPERATION},
        {"forward-compatible integer RED_BITS", fc, 1, gl::GL_RED_BITS, GL_INVALID_VALUE},
        {"forward-compatible integer raster index", fc, 1, gl::GL_CURRENT_RASTER_INDEX, GL_INVALID_VALUE},
        {"forward-compatible boolean EDGE_FLAG", fc, 0, gl::GL_EDGE_FLAG, GL_INVALID_VALUE},
        {"forward-compatible boolean raster valid", fc, 0, gl::GL_CURRENT_RASTER_POSITION_VALID,
         GL_INVALID_VALUE},
        {"forward-compatible float CURRENT_COLOR", fc, 2, gl::GL_CURRENT_COLOR, GL_INVALID_VALUE},
        {"forward-compatible float secondary", fc, 2, gl::GL_CURRENT_SECONDARY_COLOR, GL_INVALID_VALUE},
        {"forward-compatible float 0x845F", fc, 2, 0x845F, GL_INVALID_VALUE},
        {"texture stack depth of unit 8", unit8, 1, gl::GL_TEXTURE_STACK_DEPTH, GL_INVALID_OPERATION},
        {"texture matrix of unit 8", unit8, 2, gl::GL_TEXTURE_MATRIX, GL_INVALID_OPERATION},
        {"transposed texture matrix of unit 8", unit8, 3, gl::GL_TRANSPOSE_TEXTURE_MATRIX,
         GL_INVALID_OPERATION},
        {"current matrix without a stack", unit8Texture, 2, gl::GL_CURRENT_MATRIX_ARB, GL_INVALID_OPERATION},
        {"transposed current matrix without a stack", unit8Texture, 3, gl::GL_TRANSPOSE_CURRENT_MATRIX_ARB,
         GL_INVALID_OPERATION},
    };
    for (const Case &c : cases) {
        // Taken before arrange runs, since arrange may change the word. The error is cleared at
        // the same point, so nothing left from earlier can pass for the expected one.
        const int32_t savedProfile = gc_->profileWord;
        gc_->error = 0;
        c.arrange(gc_);
        // 128 bytes hold the largest answer any case could produce, a matrix of 16 doubles. A
        // member that wrote its values despite the error would thus still stay inside the buffer.
        uint8_t buf[16 * 8];
        std::memset(buf, 0x77, sizeof buf);
        switch (c.member) {
        case 0:
            GetBooleanv(c.pname, buf);
            break;
        case 1:
            GetIntegerv(c.pname, reinterpret_cast<int32_t *>(buf));
            break;
        case 2:
            GetFloatv(c.pname, reinterpret_cast<float *>(buf));
            break;
        default:
            GetDoublev(c.pname, reinterpret_cast<double *>(buf));
        }
        EXPECT_EQ(TakeError(), c.error) << c.name;
        // The whole buffer is compared, not just the first value, so a partial write is found
        // wherever it lands.
        for (uint8_t byte : buf) {
            ASSERT_EQ(byte, 0x77) << c.name;
        }
        // beginState goes back to idle first, because glMatrixMode and glActiveTexture are errors
        // between glBegin and glEnd and would not restore anything. The error is cleared last, to
        // cover these calls too.
        gc_->beginState = kGlIdle;
        gc_->profileWord = savedProfile;
        Stub<Fn1>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
        Stub<Fn1>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
        gc_->error = 0;
    }
}

// Counterpart of the error table: with the same bit set, the pnames rejected there are accepted
// when asked through a different member.
TEST_F(GlGet, ForwardCompatibleRejectionsBelongToTheirMemberOnly)
{
    gc_->profileWord |= 0x100;
    float f = -1;
    // The integer form of this query is rejected with GL_INVALID_VALUE in the table above, while
    // the float form must answer with the red bits of the window's configuration, kept in
    // words[11].
    GetFloatv(gl::GL_RED_BITS, &f);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(f, float(gc_->config.words[11]));
    double d[4] = {};
    // glGetFloatv rejects the current colour in this mode, but the double and integer forms do
    // not. Checking the fourth component shows that the answer was written to its end.
    GetDoublev(gl::GL_CURRENT_COLOR, d);
    EXPECT_EQ(TakeError(), 0u) << "glGetDoublev rejects nothing";
    EXPECT_EQ(d[3], double(gc_->currentColor[3]));
    int32_t i[4] = {};
    GetIntegerv(gl::GL_CURRENT_COLOR, i);
    EXPECT_EQ(TakeError(), 0u);
    uint8_t b = 9;
    GetBooleanv(gl::GL_RED_BITS, &b);
    EXPECT_EQ(TakeError(), 0u);
    gc_->profileWord &= ~0x100;
}

// Covers three behaviours of the indexed queries: state that really has an index and checks it,
// other pnames that are answered as in the plain query, and the begin state that refuses them all.
TEST_F(GlGet, IndexedFormsCheckTheirBoundsAndFallBackToTheTable)
{
    auto Bi = Stub<GetBi>(kGlSlotGetBooleani_v);
    auto Ii = Stub<GetIi>(kGlSlotGetIntegeri_v);
    int32_t size = 0;
    Ii(gl::GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 0, &size);
    EXPECT_EQ(TakeError(), 0u);
    // The variable began at 0, so -1 is a written answer. The boolean form then turns the same -1
    // into 1, as any nonzero value is true.
    EXPECT_EQ(size, -1) << "nothing bound";
    uint8_t bs = 0;
    Bi(gl::GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 0, &bs);
    EXPECT_EQ(bs, 1);
    int32_t name = -1;
    Ii(gl::GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 0, &name);
    EXPECT_EQ(name, 0);

    int32_t untouched = 0x4242;
    // An index equal to the limit is the first invalid one. Transform feedback pnames answer it
    // with GL_INVALID_VALUE, while the per-draw-buffer ones below answer GL_INVALID_ENUM.
    Ii(gl::GL_TRANSFORM_FEEDBACK_BUFFER_START, gc_->limits.maxTransformFeedbackSeparateAttribs, &untouched);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    EXPECT_EQ(untouched, 0x4242);
    Ii(gl::GL_BLEND, gc_->limits.maxDrawBuffers, &untouched);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    // The largest index would be -1 in a signed comparison and slip under the limit, so this also
    // pins the check as unsigned.
    Ii(gl::GL_COLOR_WRITEMASK, 0xFFFFFFFFu, &untouched);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    // The same variable served all three failing calls and was never reset, so one check here
    // covers the ones before it.
    EXPECT_EQ(untouched, 0x4242);

    // All four colour channels are writable by default. Looking at the first and last entry shows
    // that the indexed form writes four values too.
    int32_t mask[4] = {};
    Ii(gl::GL_COLOR_WRITEMASK, 0, mask);
    EXPECT_EQ(mask[0], 1);
    EXPECT_EQ(mask[3], 1);

    // Depth testing is off by default, so it is enabled first; otherwise both answers could be 0
    // simply because nothing was written.
    Stub<Fn1>(kGlSlotEnable)(gl::GL_DEPTH_TEST);
    uint8_t plain = 0, indexed = 0;
    GetBooleanv(gl::GL_DEPTH_TEST, &plain);
    Bi(gl::GL_DEPTH_TEST, 7, &indexed);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(indexed, plain) << "index ignored outside the five";

    // Forward-compatible rejections are not the indexed forms' concern.
    gc_->profileWord |= 0x100;
    int32_t red = -1;
    // The plain integer query rejects this pname in the same mode, so a correct value here shows
    // that the indexed form does not share that check.
    Ii(gl::GL_RED_BITS, 0, &red);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(red, int32_t(gc_->config.words[11]));
    gc_->profileWord &= ~0x100;

    gc_->beginState = kGlInBegin;
    // Index 0 and GL_BLEND are valid together, so the begin state is the only possible reason for
    // the error.
    Ii(gl::GL_BLEND, 0, &untouched);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    EXPECT_EQ(untouched, 0x4242);
    gc_->beginState = kGlIdle;
}

TEST_F(GlGet, PolygonStippleComesBackAsGiven)
{
    uint8_t pattern[128], back[128];
    // 37 is odd, so the 128 bytes are all different modulo 256: 11, 48, 85 and so on, with k = 7
    // giving 270 - 256 = 14. Rows or bytes returned in another order would therefore not compare
    // equal.
    for (int k = 0; k < 128; ++k)
        pattern[k] = uint8_t(k * 37 + 11);
    Stub<PtrFn>(kGlSlotPolygonStipple)(pattern);
    std::memset(back, 0, sizeof back);
    // The pattern is 32 by 32 bits, thus 128 bytes, and with the default pixel store settings it
    // is packed just as it was unpacked.
    Stub<void(WINAPI *)(uint8_t *)>(kGlSlotGetPolygonStipple)(back);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(std::memcmp(pattern, back, sizeof back), 0);
    gc_->beginState = kGlInBegin;
    // The buffer gets a new fill because it still holds the pattern from the successful call. The
    // first pattern byte is 11, not 0x33, so a write despite the error would be seen.
    std::memset(back, 0x33, sizeof back);
    Stub<void(WINAPI *)(uint8_t *)>(kGlSlotGetPolygonStipple)(back);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    EXPECT_EQ(back[0], 0x33);
    gc_->beginState = kGlIdle;
}

// Follows one query, the red bits, while the source of the answer changes: an empty framebuffer
// object, the same object with an attachment, and the window again.
TEST_F(GlGet, ColourBitsOfAFramebufferObjectComeFromItsFirstAttachmentWithAFormat)
{
    using namespace gl;
    uint32_t rb = 0, fbo = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenRenderbuffers)(1, &rb);
    // The renderbuffer must be bound before its storage is set, because glRenderbufferStorage
    // works on the bound object and not on a name.
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindRenderbuffer)(GL_RENDERBUFFER, rb);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t)>(kGlSlotRenderbufferStorage)(GL_RENDERBUFFER,
                                                                                           GL_RGBA8, 4, 4);
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenFramebuffers)(1, &fbo);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindFramebuffer)(GL_FRAMEBUFFER, fbo);
    ASSERT_EQ(TakeError(), 0u);
    int32_t red = -1, depth = -1, binding = -1;
    GetIntegerv(GL_RED_BITS, &red);
    // Once the framebuffer object is bound, the window's configuration no longer counts, even
    // though nothing is attached yet. The variable began at -1, so the 0 was written.
    EXPECT_EQ(red, 0) << "no attachment yields a format";
    // Attachment 1 is used and 0 left empty, so a query that looked only at the first slot would
    // still answer 0 instead of 8.
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotFramebufferRenderbuffer)(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, rb);
    ASSERT_EQ(TakeError(), 0u);
    GetIntegerv(GL_RED_BITS, &red);
    GetIntegerv(GL_DEPTH_BITS, &depth);
    GetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(red, 8) << "attachment 0 is empty, attachment 1 holds an RGBA8 renderbuffer";
    EXPECT_EQ(depth, 0) << "no depth attachment";
    EXPECT_EQ(binding, int32_t(fbo));
    // Name 0 is the window's own framebuffer. The renderbuffer stays attached to the object, so
    // the changed answer comes from the binding alone.
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindFramebuffer)(GL_FRAMEBUFFER, 0);
    GetIntegerv(GL_RED_BITS, &red);
    EXPECT_EQ(red, int32_t(gc_->config.words[11])) << "the window's configuration again";
}

} // namespace gl_get_test
