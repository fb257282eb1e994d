#!/usr/bin/env python3
"""The OpenGL driver's dispatch slot table: the 801 GL functions in slot
order with each one's stdcall argument bytes on i386 (8 per double, 4 for
every other parameter), read from the Khronos registry's gl.xml. The counter
and buffer-region functions are not in the registry and are given here.

Usage: gen_gl_slots.py [path/to/gl.xml] > bridges/opengl/context/gl_slots.inc
(the registry of Debian's khronos-api package by default)."""
import sys
import xml.etree.ElementTree as ET

# Slot order: slots 0-335 follow the runtime's proc table, the rest the
# driver's own order.
SLOTS = """
    NewList, EndList, CallList, CallLists, DeleteLists, GenLists, ListBase, Begin, Bitmap, Color3b,
    Color3bv, Color3d, Color3dv, Color3f, Color3fv, Color3i, Color3iv, Color3s, Color3sv, Color3ub,
    Color3ubv, Color3ui, Color3uiv, Color3us, Color3usv, Color4b, Color4bv, Color4d, Color4dv, Color4f,
    Color4fv, Color4i, Color4iv, Color4s, Color4sv, Color4ub, Color4ubv, Color4ui, Color4uiv, Color4us,
    Color4usv, EdgeFlag, EdgeFlagv, End, Indexd, Indexdv, Indexf, Indexfv, Indexi, Indexiv,
    Indexs, Indexsv, Normal3b, Normal3bv, Normal3d, Normal3dv, Normal3f, Normal3fv, Normal3i, Normal3iv,
    Normal3s, Normal3sv, RasterPos2d, RasterPos2dv, RasterPos2f, RasterPos2fv, RasterPos2i, RasterPos2iv, RasterPos2s, RasterPos2sv,
    RasterPos3d, RasterPos3dv, RasterPos3f, RasterPos3fv, RasterPos3i, RasterPos3iv, RasterPos3s, RasterPos3sv, RasterPos4d, RasterPos4dv,
    RasterPos4f, RasterPos4fv, RasterPos4i, RasterPos4iv, RasterPos4s, RasterPos4sv, Rectd, Rectdv, Rectf, Rectfv,
    Recti, Rectiv, Rects, Rectsv, TexCoord1d, TexCoord1dv, TexCoord1f, TexCoord1fv, TexCoord1i, TexCoord1iv,
    TexCoord1s, TexCoord1sv, TexCoord2d, TexCoord2dv, TexCoord2f, TexCoord2fv, TexCoord2i, TexCoord2iv, TexCoord2s, TexCoord2sv,
    TexCoord3d, TexCoord3dv, TexCoord3f, TexCoord3fv, TexCoord3i, TexCoord3iv, TexCoord3s, TexCoord3sv, TexCoord4d, TexCoord4dv,
    TexCoord4f, TexCoord4fv, TexCoord4i, TexCoord4iv, TexCoord4s, TexCoord4sv, Vertex2d, Vertex2dv, Vertex2f, Vertex2fv,
    Vertex2i, Vertex2iv, Vertex2s, Vertex2sv, Vertex3d, Vertex3dv, Vertex3f, Vertex3fv, Vertex3i, Vertex3iv,
    Vertex3s, Vertex3sv, Vertex4d, Vertex4dv, Vertex4f, Vertex4fv, Vertex4i, Vertex4iv, Vertex4s, Vertex4sv,
    ClipPlane, ColorMaterial, CullFace, Fogf, Fogfv, Fogi, Fogiv, FrontFace, Hint, Lightf,
    Lightfv, Lighti, Lightiv, LightModelf, LightModelfv, LightModeli, LightModeliv, LineStipple, LineWidth, Materialf,
    Materialfv, Materiali, Materialiv, PointSize, PolygonMode, PolygonStipple, Scissor, ShadeModel, TexParameterf, TexParameterfv,
    TexParameteri, TexParameteriv, TexImage1D, TexImage2D, TexEnvf, TexEnvfv, TexEnvi, TexEnviv, TexGend, TexGendv,
    TexGenf, TexGenfv, TexGeni, TexGeniv, FeedbackBuffer, SelectBuffer, RenderMode, InitNames, LoadName, PassThrough,
    PopName, PushName, DrawBuffer, Clear, ClearAccum, ClearIndex, ClearColor, ClearStencil, ClearDepth, StencilMask,
    ColorMask, DepthMask, IndexMask, Accum, Disable, Enable, Finish, Flush, PopAttrib, PushAttrib,
    Map1d, Map1f, Map2d, Map2f, MapGrid1d, MapGrid1f, MapGrid2d, MapGrid2f, EvalCoord1d, EvalCoord1dv,
    EvalCoord1f, EvalCoord1fv, EvalCoord2d, EvalCoord2dv, EvalCoord2f, EvalCoord2fv, EvalMesh1, EvalPoint1, EvalMesh2, EvalPoint2,
    AlphaFunc, BlendFunc, LogicOp, StencilFunc, StencilOp, DepthFunc, PixelZoom, PixelTransferf, PixelTransferi, PixelStoref,
    PixelStorei, PixelMapfv, PixelMapuiv, PixelMapusv, ReadBuffer, CopyPixels, ReadPixels, DrawPixels, GetBooleanv, GetClipPlane,
    GetDoublev, GetError, GetFloatv, GetIntegerv, GetLightfv, GetLightiv, GetMapdv, GetMapfv, GetMapiv, GetMaterialfv,
    GetMaterialiv, GetPixelMapfv, GetPixelMapuiv, GetPixelMapusv, GetPolygonStipple, GetString, GetTexEnvfv, GetTexEnviv, GetTexGendv, GetTexGenfv,
    GetTexGeniv, GetTexImage, GetTexParameterfv, GetTexParameteriv, GetTexLevelParameterfv, GetTexLevelParameteriv, IsEnabled, IsList, DepthRange, Frustum,
    LoadIdentity, LoadMatrixf, LoadMatrixd, MatrixMode, MultMatrixf, MultMatrixd, Ortho, PopMatrix, PushMatrix, Rotated,
    Rotatef, Scaled, Scalef, Translated, Translatef, Viewport, ArrayElement, BindTexture, ColorPointer, DisableClientState,
    DrawArrays, DrawElements, EdgeFlagPointer, EnableClientState, IndexPointer, Indexub, Indexubv, InterleavedArrays, NormalPointer, PolygonOffset,
    TexCoordPointer, VertexPointer, AreTexturesResident, CopyTexImage1D, CopyTexImage2D, CopyTexSubImage1D, CopyTexSubImage2D, DeleteTextures, GenTextures, GetPointerv,
    IsTexture, PrioritizeTextures, TexSubImage1D, TexSubImage2D, PopClientAttrib, PushClientAttrib, BlendColor, BlendEquation, DrawRangeElements, ColorTable,
    ColorTableParameterfv, ColorTableParameteriv, CopyColorTable, GetColorTable, GetColorTableParameterfv, GetColorTableParameteriv, ColorSubTable, CopyColorSubTable, ConvolutionFilter1D, ConvolutionFilter2D,
    ConvolutionParameterf, ConvolutionParameterfv, ConvolutionParameteri, ConvolutionParameteriv, CopyConvolutionFilter1D, CopyConvolutionFilter2D, GetConvolutionFilter, GetConvolutionParameterfv, GetConvolutionParameteriv, GetSeparableFilter,
    SeparableFilter2D, GetHistogram, GetHistogramParameterfv, GetHistogramParameteriv, GetMinmax, GetMinmaxParameterfv, GetMinmaxParameteriv, Histogram, Minmax, ResetHistogram,
    ResetMinmax, TexImage3D, TexSubImage3D, CopyTexSubImage3D, ActiveTexture, ClientActiveTexture, MultiTexCoord1d, MultiTexCoord1dv, MultiTexCoord1f, MultiTexCoord1fv,
    MultiTexCoord1i, MultiTexCoord1iv, MultiTexCoord1s, MultiTexCoord1sv, MultiTexCoord2d, MultiTexCoord2dv, MultiTexCoord2f, MultiTexCoord2fv, MultiTexCoord2i, MultiTexCoord2iv,
    MultiTexCoord2s, MultiTexCoord2sv, MultiTexCoord3d, MultiTexCoord3dv, MultiTexCoord3f, MultiTexCoord3fv, MultiTexCoord3i, MultiTexCoord3iv, MultiTexCoord3s, MultiTexCoord3sv,
    MultiTexCoord4d, MultiTexCoord4dv, MultiTexCoord4f, MultiTexCoord4fv, MultiTexCoord4i, MultiTexCoord4iv, MultiTexCoord4s, MultiTexCoord4sv, LoadTransposeMatrixf, LoadTransposeMatrixd,
    MultTransposeMatrixf, MultTransposeMatrixd, SampleCoverage, CompressedTexImage3D, CompressedTexImage2D, CompressedTexImage1D, CompressedTexSubImage3D, CompressedTexSubImage2D, CompressedTexSubImage1D, GetCompressedTexImage,
    BlendFuncSeparate, FogCoordf, FogCoordfv, FogCoordd, FogCoorddv, FogCoordPointer, MultiDrawArrays, MultiDrawElements, PointParameterf, PointParameterfv,
    PointParameteri, PointParameteriv, SecondaryColor3b, SecondaryColor3bv, SecondaryColor3d, SecondaryColor3dv, SecondaryColor3f, SecondaryColor3fv, SecondaryColor3i, SecondaryColor3iv,
    SecondaryColor3s, SecondaryColor3sv, SecondaryColor3ub, SecondaryColor3ubv, SecondaryColor3ui, SecondaryColor3uiv, SecondaryColor3us, SecondaryColor3usv, SecondaryColorPointer, WindowPos2d,
    WindowPos2dv, WindowPos2f, WindowPos2fv, WindowPos2i, WindowPos2iv, WindowPos2s, WindowPos2sv, WindowPos3d, WindowPos3dv, WindowPos3f,
    WindowPos3fv, WindowPos3i, WindowPos3iv, WindowPos3s, WindowPos3sv, GenQueries, DeleteQueries, IsQuery, BeginQuery, EndQuery,
    GetQueryiv, GetQueryObjectiv, GetQueryObjectuiv, BindBuffer, DeleteBuffers, GenBuffers, IsBuffer, BufferData, BufferSubData, GetBufferSubData,
    MapBuffer, UnmapBuffer, GetBufferParameteriv, GetBufferPointerv, BlendEquationSeparate, DrawBuffers, StencilOpSeparate, StencilFuncSeparate, StencilMaskSeparate, AttachShader,
    BindAttribLocation, CompileShader, CreateProgram, CreateShader, DeleteProgram, DeleteShader, DetachShader, DisableVertexAttribArray, EnableVertexAttribArray, GetActiveAttrib,
    GetActiveUniform, GetAttachedShaders, GetAttribLocation, GetProgramiv, GetProgramInfoLog, GetShaderiv, GetShaderInfoLog, GetShaderSource, GetUniformLocation, GetUniformfv,
    GetUniformiv, GetVertexAttribdv, GetVertexAttribfv, GetVertexAttribiv, GetVertexAttribPointerv, IsProgram, IsShader, LinkProgram, ShaderSource, UseProgram,
    Uniform1f, Uniform2f, Uniform3f, Uniform4f, Uniform1i, Uniform2i, Uniform3i, Uniform4i, Uniform1fv, Uniform2fv,
    Uniform3fv, Uniform4fv, Uniform1iv, Uniform2iv, Uniform3iv, Uniform4iv, UniformMatrix2fv, UniformMatrix3fv, UniformMatrix4fv, ValidateProgram,
    VertexAttrib1d, VertexAttrib1dv, VertexAttrib1f, VertexAttrib1fv, VertexAttrib1s, VertexAttrib1sv, VertexAttrib2d, VertexAttrib2dv, VertexAttrib2f, VertexAttrib2fv,
    VertexAttrib2s, VertexAttrib2sv, VertexAttrib3d, VertexAttrib3dv, VertexAttrib3f, VertexAttrib3fv, VertexAttrib3s, VertexAttrib3sv, VertexAttrib4Nbv, VertexAttrib4Niv,
    VertexAttrib4Nsv, VertexAttrib4Nub, VertexAttrib4Nubv, VertexAttrib4Nuiv, VertexAttrib4Nusv, VertexAttrib4bv, VertexAttrib4d, VertexAttrib4dv, VertexAttrib4f, VertexAttrib4fv,
    VertexAttrib4iv, VertexAttrib4s, VertexAttrib4sv, VertexAttrib4ubv, VertexAttrib4uiv, VertexAttrib4usv, VertexAttribPointer, UniformMatrix2x3fv, UniformMatrix2x4fv, UniformMatrix3x2fv,
    UniformMatrix3x4fv, UniformMatrix4x2fv, UniformMatrix4x3fv, ColorMaski, GetBooleani_v, GetIntegeri_v, Enablei, Disablei, IsEnabledi, BeginTransformFeedback,
    EndTransformFeedback, BindBufferRange, BindBufferBase, TransformFeedbackVaryings, GetTransformFeedbackVarying, ClampColor, BeginConditionalRender, EndConditionalRender, VertexAttribI1i, VertexAttribI2i,
    VertexAttribI3i, VertexAttribI4i, VertexAttribI1ui, VertexAttribI2ui, VertexAttribI3ui, VertexAttribI4ui, VertexAttribI1iv, VertexAttribI2iv, VertexAttribI3iv, VertexAttribI4iv,
    VertexAttribI1uiv, VertexAttribI2uiv, VertexAttribI3uiv, VertexAttribI4uiv, VertexAttribI4bv, VertexAttribI4sv, VertexAttribI4ubv, VertexAttribI4usv, VertexAttribIPointer, GetVertexAttribIiv,
    GetVertexAttribIuiv, GetUniformuiv, BindFragDataLocation, GetFragDataLocation, Uniform1ui, Uniform2ui, Uniform3ui, Uniform4ui, Uniform1uiv, Uniform2uiv,
    Uniform3uiv, Uniform4uiv, TexParameterIiv, TexParameterIuiv, GetTexParameterIiv, GetTexParameterIuiv, ClearBufferiv, ClearBufferuiv, ClearBufferfv, ClearBufferfi,
    GetStringi, ProgramStringARB, BindProgramARB, DeleteProgramsARB, GenProgramsARB, ProgramEnvParameter4dARB, ProgramEnvParameter4dvARB, ProgramEnvParameter4fARB, ProgramEnvParameter4fvARB, ProgramLocalParameter4dARB,
    ProgramLocalParameter4dvARB, ProgramLocalParameter4fARB, ProgramLocalParameter4fvARB, GetProgramEnvParameterdvARB, GetProgramEnvParameterfvARB, GetProgramLocalParameterdvARB, GetProgramLocalParameterfvARB, GetProgramivARB, GetProgramStringARB, IsProgramARB,
    DeleteObjectARB, GetHandleARB, GetInfoLogARB, GetObjectParameterfvARB, GetObjectParameterivARB, NewObjectBufferATI, IsObjectBufferATI, UpdateObjectBufferATI, GetObjectBufferfvATI, GetObjectBufferivATI,
    FreeObjectBufferATI, ArrayObjectATI, GetArrayObjectfvATI, GetArrayObjectivATI, VariantArrayObjectATI, GetVariantArrayObjectfvATI, GetVariantArrayObjectivATI, VertexAttribArrayObjectATI, GetVertexAttribArrayObjectfvATI, GetVertexAttribArrayObjectivATI,
    ElementPointerATI, DrawElementArrayATI, DrawRangeElementArrayATI, VariantbvEXT, VariantsvEXT, VariantivEXT, VariantfvEXT, VariantdvEXT, VariantubvEXT, VariantusvEXT,
    VariantuivEXT, VariantPointerEXT, EnableVariantClientStateEXT, DisableVariantClientStateEXT, ShaderOp1EXT, ShaderOp2EXT, ShaderOp3EXT, SwizzleEXT, WriteMaskEXT, InsertComponentEXT,
    ExtractComponentEXT, GenSymbolsEXT, SetInvariantEXT, SetLocalConstantEXT, BindLightParameterEXT, BindMaterialParameterEXT, BindTexGenParameterEXT, BindTextureUnitParameterEXT, BindParameterEXT, BeginVertexShaderEXT,
    EndVertexShaderEXT, BindVertexShaderEXT, GenVertexShadersEXT, DeleteVertexShaderEXT, IsVariantEnabledEXT, GetVariantBooleanvEXT, GetVariantIntegervEXT, GetVariantFloatvEXT, GetVariantPointervEXT, GetInvariantBooleanvEXT,
    GetInvariantIntegervEXT, GetInvariantFloatvEXT, GetLocalConstantBooleanvEXT, GetLocalConstantIntegervEXT, GetLocalConstantFloatvEXT, GenFragmentShadersATI, BindFragmentShaderATI, DeleteFragmentShaderATI, BeginFragmentShaderATI, EndFragmentShaderATI,
    PassTexCoordATI, SampleMapATI, ColorFragmentOp1ATI, ColorFragmentOp2ATI, ColorFragmentOp3ATI, AlphaFragmentOp1ATI, AlphaFragmentOp2ATI, AlphaFragmentOp3ATI, SetFragmentShaderConstantATI, ActiveStencilFaceEXT,
    NewBufferRegion, DeleteBufferRegion, ReadBufferRegion, DrawBufferRegion, BufferRegionEnabled, AddSwapHintRectWIN, DepthBoundsEXT, LockArraysEXT, UnlockArraysEXT, IsRenderbuffer,
    BindRenderbuffer, DeleteRenderbuffers, GenRenderbuffers, RenderbufferStorage, GetRenderbufferParameteriv, IsFramebuffer, BindFramebuffer, DeleteFramebuffers, GenFramebuffers, CheckFramebufferStatus,
    FramebufferTexture1D, FramebufferTexture2D, FramebufferTexture3D, FramebufferRenderbuffer, GetFramebufferAttachmentParameteriv, GenerateMipmap, BlitFramebuffer, RenderbufferStorageMultisample, FramebufferTextureLayer, BeginQueryNV,
    EndQueryNV, UniformBufferEXT, GetUniformBufferSizeEXT, GetUniformOffsetEXT, ClearColorIiEXT, ClearColorIuiEXT, ProgramParameteriARB, FramebufferTextureARB, FramebufferTextureFaceARB, TexBufferARB,
    ProgramEnvParameters4fvEXT, ProgramLocalParameters4fvEXT, DrawArraysInstancedARB, DrawElementsInstancedARB, GetQueryObjecti64vEXT, GetQueryObjectui64vEXT, GetNumOfCounters, GetCounterInfo, GenCounters, DeleteCounters,
    BeginCounter, EndCounter, GetCounter, StencilFuncSeparateATI, BindBufferOffsetEXT, MapBufferRange, FlushMappedBufferRange, BindVertexArray, DeleteVertexArrays, GenVertexArrays,
    IsVertexArray,
""".replace('\n', ' ').split(',')
SLOTS = [s.strip() for s in SLOTS if s.strip()]

# Functions the registry does not describe: their parameters' bytes.
BY_HAND = {
    'NewBufferRegion': 4,      # (type)
    'DeleteBufferRegion': 4,   # (region)
    'ReadBufferRegion': 20,    # (region, x, y, width, height)
    'DrawBufferRegion': 28,    # (region, x, y, width, height, xDest, yDest)
    'BufferRegionEnabled': 0,  # ()
    'AddSwapHintRectWIN': 16,  # (x, y, width, height)
    'BeginQueryNV': 4,         # (id)
    'EndQueryNV': 0,           # ()
    'GetNumOfCounters': 0,     # ()
    'GetCounterInfo': 4,       # (index)
    'GenCounters': 8,          # (n, ids)
    'DeleteCounters': 8,       # (n, ids)
    'BeginCounter': 12,        # (counter, id, param)
    'EndCounter': 4,           # (counter)
    'GetCounter': 12,          # (id, pname, params)
}

EIGHT_BYTE = {'GLdouble', 'GLclampd', 'GLint64', 'GLuint64', 'GLint64EXT', 'GLuint64EXT'}


def param_bytes(param):
    text = ''.join(param.itertext())
    ptype = param.find('ptype')
    if '*' in text or ptype is None:
        return 4
    return 8 if ptype.text in EIGHT_BYTE else 4


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/khronos-api/gl.xml'
    root = ET.parse(path).getroot()
    sizes = {}
    for command in root.findall('commands/command'):
        name = command.find('proto/name').text
        sizes[name] = sum(param_bytes(p) for p in command.findall('param'))
    assert len(SLOTS) == 801, len(SLOTS)
    out = ['// Generated by tools/gen_gl_slots.py from the Khronos registry (gl.xml); do not edit.',
           '// GL_SLOT(slot, name without "gl", stdcall argument bytes on i386)']
    for slot, name in enumerate(SLOTS):
        if name in BY_HAND:
            size = BY_HAND[name]
        else:
            size = sizes.get('gl' + name)
            if size is None:
                sys.exit('gen_gl_slots: gl%s is not in %s and not given by hand' % (name, path))
        assert size <= 56, (name, size)
        out.append('GL_SLOT(%d, %s, %d)' % (slot, name, size))
    print('\n'.join(out))


if __name__ == '__main__':
    main()
