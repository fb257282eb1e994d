// The back end's implementation strings and limits (driver operation 9) and
// the extensions it offers at every hardware-context creation.
//
// The extension rows are named here as the table spells them and turned
// into row numbers while compiling, so a misspelt name does not build.
// Offers only accumulate over the process's creations; the few rows this
// code takes back are the chip's and the workarounds' refusals.
#include <string_view>

#include "context/extensions.h"
#include "hw/hw_context.h"
#include "wgl/wgl.h"

namespace
{

// Fills in the limits a GL context reports and switches on the extension rows its hardware
// supports. Rows turns the name lists into arrays of row numbers, and Offer marks each of those
// rows as offered. __glHwEnableExtensions offers whole lists first and then refuses single rows,
// so the refusals have to stay after the offers. It may also overwrite the renderer string that
// __glHwGetLimits puts in the limits, so the limits have to be filled before it runs for the
// chip's name to last.
constexpr const char kVendor[] = "Qxorva Co. Ltd";
constexpr const char kRendererDefault[] = "Qxorva Talvex 7300 Series";
constexpr const char kRendererChip13[] = "Qxorva Talvex 7100 Series";
constexpr const char kRendererChip16[] = "Qxorva Talvex 7200 Series";
constexpr const char kVersion[] = "3.0 19.01.20k";
constexpr const char kShadingLanguageVersion[] = "1.30";

// Feeds both the texture size limit and the mipmap level count, which keeps the two in step.
constexpr uint32_t kMaxTextureSize = 8192;

// Levels of a full mipmap chain of the largest texture, counted by halving.
constexpr uint32_t LevelCount(uint32_t size)
{
    // Starts at 1 for the base level and adds one per halving: 8192 is halved 13 times before it
    // reaches 1, which gives 14. Sizes 0 and 1 both give 1.
    uint32_t levels = 1;
    for (; size > 1; size >>= 1)
        levels++;
    return levels;
}
// Raising the maximum to 16384 would give 15 levels and stop the build here, so a change of size
// has to be made knowingly.
static_assert(LevelCount(kMaxTextureSize) == 14);

// Wraps the array in a struct because a function cannot return a bare array by value.
template <size_t N> struct RowList {
    uint16_t rows[N];
};
// N comes from the name array itself, so adding a name needs no count to be updated. Being
// consteval, the lookups cannot slip into run time. Rows are stored in 16 bits, so row numbers
// have to stay below 65536.
template <size_t N> consteval RowList<N> Rows(const std::string_view (&names)[N])
{
    RowList<N> list{};
    for (size_t i = 0; i < N; i++)
        list.rows[i] = uint16_t(__glExtensionRowOf(names[i]));
    return list;
}

// Offered on every chip and with every workaround.
// clang-format off
constexpr std::string_view kBaseNames[] = {
    "GL_ARB_multitexture", "GL_EXT_polygon_offset", "GL_EXT_texture", "GL_EXT_subtexture",
    "GL_ARB_texture_compression", "GL_EXT_texture_compression_s3tc", "GL_ARB_multisample",
    "GL_ARB_texture_env_combine", "GL_EXT_texture_env_combine", "GL_ARB_texture_env_add", "GL_EXT_texture_env_add",
    "GL_EXT_texture_object", "GL_EXT_texture_env_dot3", "GL_ARB_texture_env_crossbar", "GL_ARB_texture_env_dot3",
    "GL_ARB_texture_cube_map", "GL_ARB_texture_border_clamp", "GL_ARB_texture_mirrored_repeat",
    "GL_ARB_transpose_matrix", "GL_ARB_point_parameters", "GL_ARB_point_sprite", "GL_ARB_vertex_buffer_object",
    "GL_ARB_window_pos", "GL_ARB_texture_non_power_of_two", "GL_ARB_texture_rectangle",
    "GL_EXT_texture_compression_rgtc", "GL_ARB_texture_compression_rtgc", "GL_EXT_texture_integer",
    "GL_ARB_texture_float", "GL_ARB_half_float_pixel", "GL_EXT_packed_float", "GL_EXT_abgr", "GL_EXT_bgra",
    "GL_EXT_blend_minmax", "GL_EXT_blend_subtract", "GL_EXT_compiled_vertex_array", "GL_EXT_fog_coord",
    "GL_EXT_point_parameters", "GL_EXT_separate_specular_color", "GL_EXT_secondary_color", "GL_EXT_stencil_wrap",
    "GL_EXT_texture_lod_bias", "GL_EXT_vertex_array", "GL_EXT_stencil_two_side", "GL_KTX_buffer_region",
    "GL_NV_blend_square", "GL_Qx_s3tc", "GL_SGIS_texture_edge_clamp", "GL_WIN_swap_hint",
    "GL_EXT_draw_range_elements", "GL_EXT_rescale_normal", "GL_EXT_blend_color", "GL_EXT_color_table",
    "GL_EXT_convolution", "GL_SGI_color_matrix", "GL_EXT_histogram", "GL_EXT_blend_func_separate",
    "GL_EXT_blend_equation_separate", "GL_EXT_texture3D", "GL_EXT_texture_cube_map", "GL_ARB_vertex_program",
    "GL_ARB_fragment_program", "GL_SGIS_generate_mipmap", "GL_SGIS_texture_lod", "GL_NV_texgen_reflection",
    "GL_EXT_texture_filter_anisotropic", "GL_NV_texture_rectangle", "GL_EXT_packed_pixels",
    "GL_ARB_occlusion_query", "GL_ARB_depth_texture", "GL_ARB_shadow", "GL_ARB_shadow_ambient",
    "GL_ATI_vertex_array_object", "GL_ATI_element_array", "GL_EXT_depth_bounds_test", "GL_ATI_fragment_shader",
    "GL_EXT_vertex_shader", "GL_EXT_multi_draw_arrays", "GL_SGIS_texture_border_clamp",
    "GL_EXT_texture_edge_clamp", "GL_ARB_imaging", "GL_EXT_shadow_funcs", "GL_ATI_texture_env_combine3",
    "GL_ATI_separate_stencil", "GL_EXT_packed_depth_stencil", "GL_Qx_performance_analyzer",
};
// clang-format on
constexpr auto kBase = Rows(kBaseNames);

// GLSL, framebuffer objects, sRGB and what came with them: not for programs
// with workaround bit 3.
// clang-format off
constexpr std::string_view kNewerNames[] = {
    "GL_ARB_shader_objects", "GL_ARB_vertex_shader", "GL_ARB_fragment_shader", "GL_ARB_shading_language_100",
    "GL_EXT_bindable_uniform", "GL_EXT_gpu_shader4", "GL_EXT_geometry_shader4", "GL_ARB_geometry_shader4",
    "GL_ARB_multisample", "GL_EXT_framebuffer_object", "GL_ARB_framebuffer_object", "GL_EXT_framebuffer_blit",
    "GL_EXT_framebuffer_multisample", "GL_ATI_draw_buffers", "GL_EXT_texture_array", "GL_EXT_draw_buffers2",
    "GL_EXT_texture_buffer_object", "GL_ARB_texture_buffer_object", "GL_EXT_texture_sRGB",
    "GL_EXT_texture_shared_exponent", "GL_EXT_gpu_program_parameters", "GL_ARB_draw_buffers",
    "GL_EXT_draw_instanced", "GL_ARB_draw_instanced", "GL_ARB_color_buffer_float", "GL_EXT_timer_query",
    "GL_ARB_fragment_program_shadow", "GL_ARB_pixel_buffer_object", "GL_EXT_pixel_buffer_object",
    "GL_EXT_transform_feedback", "GL_ARB_map_buffer_range", "GL_ARB_half_float_vertex", "GL_ARB_texture_rg",
    "GL_ARB_vertex_array_object", "GL_EXT_framebuffer_sRGB", "GL_ARB_framebuffer_sRGB", "WGL_EXT_framebuffer_sRGB",
    "WGL_ARB_framebuffer_sRGB", "GL_ARB_compatibility", "GL_ARB_depth_buffer_float",
    "GL_EXT_texture_compression_latc",
};
// clang-format on
constexpr auto kNewer = Rows(kNewerNames);

// These four rows are named singly because __glHwEnableExtensions can refuse them. Each also
// stands in one of the lists above, the first in kNewerNames and the other three in kBaseNames, so
// it is offered unless the refusal runs.
constexpr uint32_t kLatc = __glExtensionRowOf("GL_EXT_texture_compression_latc");
constexpr uint32_t kStencilTwoSide = __glExtensionRowOf("GL_EXT_stencil_two_side");
constexpr uint32_t kAtiVertexArrayObject = __glExtensionRowOf("GL_ATI_vertex_array_object");
constexpr uint32_t kAtiElementArray = __glExtensionRowOf("GL_ATI_element_array");

// Masks for the flags word of the device's workaround record; a set bit takes extensions away, so
// a flags word of 0 refuses nothing on its own account.
constexpr uint32_t kWaNoNewerExtensions = 1u << 3;
constexpr uint32_t kWaNoAtiArrays = 1u << 27;
constexpr uint32_t kWaNoStencilTwoSide = 1u << 29;

template <size_t N> void Offer(const RowList<N> &list)
{
    // Only ever switches rows on. A row in both lists, such as GL_ARB_multisample, is simply set
    // again, and since kBase holds it too it is offered even when the newer list is skipped.
    for (uint16_t row : list.rows)
        __glSetExtensionOffered(row, true);
}

} // namespace

// Ignores the context, so the values are the same for every chip. The strings are handed out as
// pointers to constants with static lifetime, so nobody has to free them.
void __glHwGetLimits(__GlContext *, __GlLimits *l)
{
    l->vendor = kVendor;
    // A starting value: __glHwEnableExtensions replaces it for chip families 13 and 16.
    l->renderer = kRendererDefault;
    l->version = kVersion;
    l->shadingLanguageVersion = kShadingLanguageVersion;
    l->maxLights = 8;
    l->queryCounterBits = 64;
    // Written as its own number, like the renderbuffer limit below; changing kMaxTextureSize does
    // not move either of them.
    l->maxViewportWidth = l->maxViewportHeight = 8192;
    l->maxDrawBuffers = 8;
    l->maxTextureSize = kMaxTextureSize;
    l->mipmapLevels = LevelCount(kMaxTextureSize);
    l->maxArrayTextureLayers = 512;
    l->maxTextureBufferSize = 0x8000000;
    l->maxVertexTextureImageUnits = 16;
    // A ceiling over all stages together: 16 vertex units and 16 geometry units would already use
    // it up.
    l->maxCombinedTextureImageUnits = 32;
    // With the maximum below this allows the sixteen offsets from -8 to 7.
    l->minProgramTexelOffset = -8;
    l->maxProgramTexelOffset = 7;
    l->maxGeometryTextureImageUnits = 16;
    l->maxGeometryVaryingComponents = 1020;
    l->maxVertexVaryingComponents = 384;
    l->maxVaryingFloats = 60;
    l->maxGeometryUniformComponents = 65536;
    l->maxGeometryOutputVertices = 1024;
    l->maxGeometryTotalOutputComponents = 1024;
    l->maxVertexUniformComponents = 65536;
    l->maxFragmentUniformComponents = 65536;
    l->maxVertexBindableUniforms = l->maxFragmentBindableUniforms = l->maxGeometryBindableUniforms = 13;
    l->maxBindableUniformSize = 16384;
    // The four words after the five 0xFFFF limits.
    l->further0[0] = l->further0[1] = 0xFFFF;
    l->further0[2] = 16;
    l->further0[3] = 4096;
    l->pointSizeMax = 64.0f;
    l->lineWidthMax = 128.0f;
    __GlProgramLimits &p = l->program;
    p.nativeInstructions[0] = p.nativeInstructions[1] = 4096;
    p.temporaries[0] = p.temporaries[1] = 32;
    p.parameters[0] = 256;
    p.parameters[1] = 224;
    p.further[0] = p.further[1] = 16;
    p.addressRegisters[0] = p.addressRegisters[1] = 1;
    p.localParameters[0] = 96;
    p.localParameters[1] = 24;
    p.envParameters[0] = 256;
    p.envParameters[1] = 24;
    p.aluInstructions = 4096;
    p.texInstructions = 32;
    p.texIndirections = 40;
    // Element 0 is not written here, so it keeps whatever the caller had in the structure.
    l->flags[1] = l->flags[2] = l->flags[3] = 1;
    l->maxRenderbufferSize = 8192;
    l->unnamed2048 = 8192;
    l->maxSamples = 8;
    l->maxTransformFeedbackInterleavedComponents = 64;
    // In separate mode four attributes of four components make 16 in total, against 64 when they
    // are interleaved.
    l->maxTransformFeedbackSeparateComponents = 4;
    l->maxTransformFeedbackSeparateAttribs = 4;
    l->unnamedLast = 1024;
}

uint32_t __glHwExtensionChip(const __GlHwContext *hw)
{
    // While the device has no chip record the process-wide chip family answers instead, so callers
    // always get a family code.
    const __CilChip *chip = hw->device.cil.chip;
    if (!chip)
        return __glChipFamily();
    // Bytes 4 and 5 hold the device ID with the low byte first: 0x34 and 0x12 give 0x1234.
    const uint16_t deviceId = uint16_t(chip->identity[4] | chip->identity[5] << 8);
    return __glChipFamilyOf(deviceId);
}

void __glHwEnableExtensions(__GlContext *gc, __GlHwContext *hw)
{
    // A device without a workaround record counts as having no workarounds.
    const uint32_t flags = hw->device.workarounds ? hw->device.workarounds->flags : 0;
    __wglEnableWglExtension(kWglExtArbMultisample);
    __wglEnableWglExtension(kWglExtExtMultisample);
    Offer(kBase);
    // With bit 3 set the newer rows are left as they stand, not switched off, so rows offered by
    // an earlier creation stay offered. The chip switch is skipped as well, which leaves the
    // renderer string alone.
    if (!(flags & kWaNoNewerExtensions)) {
        Offer(kNewer);
        switch (__glHwExtensionChip(hw)) {
        case kGlFamilyNone:
        case kGlFamily12:
            // Has to follow Offer(kNewer), which has just switched this row on. An unknown family
            // is treated like family 12.
            __glSetExtensionOffered(kLatc, false);
            break;
        case kGlFamily13:
            gc->limits.renderer = kRendererChip13;
            break;
        case kGlFamily16:
            gc->limits.renderer = kRendererChip16;
            break;
        default:
            break;
        }
    }
    // Each creation offers the base rows afresh, so this refusal holds only until a context
    // without the bit is created.
    if (flags & kWaNoStencilTwoSide)
        __glSetExtensionOffered(kStencilTwoSide, false);
    // One bit governs both rows, so they are refused together.
    if (flags & kWaNoAtiArrays) {
        __glSetExtensionOffered(kAtiVertexArrayObject, false);
        __glSetExtensionOffered(kAtiElementArray, false);
    }
}
