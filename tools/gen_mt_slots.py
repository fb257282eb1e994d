#!/usr/bin/env python3
"""The multi-threaded queue's slot table: for each of the 801 dispatch slots
the client stub's kind, the opcode its record carries, the parameters'
record layout codes read from the Khronos registry's gl.xml, and for the
scalar forms queued under their vector twin, that twin's slot and the
number of leading scalars before the components.

Layout codes, one per parameter: b 1 byte, h 2 bytes, i 4 bytes, d 8 bytes
(a double), q a 64-bit integer, p a pointer and z a GLintptr, GLsizeiptr or
GLsync (both an 8-byte field whose low 4 bytes hold the value).

Stub kinds: MT_QUEUED (a plain record of the arguments), MT_VECTOR (the
vector twin of a scalar family, or a call with a fixed-width array: the
components it points at copied into the record), MT_FLUSH (glFinish,
glFlush), MT_SYNC (drain the queue, then run the call on the client thread),
MT_ANSWER (answered on the client from its shadows where it can, else
synchronous; the shadow-keeping calls whose names are copied later).

Usage: gen_mt_slots.py [path/to/gl.xml] > bridges/opengl/mt/mt_slots.inc"""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_gl_slots import SLOTS  # noqa: E402

# Functions the client runs itself after a sync.
SYNC = """
RenderMode GetBooleanv GetClipPlane GetDoublev GetError GetFloatv GetIntegerv GetLightfv GetLightiv GetMapdv
GetMapfv GetMapiv GetMaterialfv GetMaterialiv GetPixelMapfv GetPixelMapuiv GetPixelMapusv GetPolygonStipple
GetString GetTexEnvfv GetTexEnviv GetTexGendv GetTexGenfv GetTexGeniv GetTexImage GetTexParameterfv
GetTexParameteriv GetTexLevelParameterfv GetTexLevelParameteriv IsEnabled AreTexturesResident GetPointerv
GetColorTable GetColorTableParameterfv GetColorTableParameteriv GetConvolutionFilter GetConvolutionParameterfv
GetConvolutionParameteriv GetSeparableFilter GetHistogram GetHistogramParameterfv GetHistogramParameteriv
GetMinmax GetMinmaxParameterfv GetMinmaxParameteriv GetCompressedTexImage GetQueryiv GetQueryObjectiv
GetQueryObjectuiv GetBufferSubData MapBuffer UnmapBuffer GetBufferParameteriv GetBufferPointerv CreateProgram
CreateShader GetActiveAttrib GetActiveUniform GetAttachedShaders GetAttribLocation GetProgramiv
GetProgramInfoLog GetShaderiv GetShaderInfoLog GetShaderSource GetUniformLocation GetUniformfv GetUniformiv
GetVertexAttribdv GetVertexAttribfv GetVertexAttribiv GetVertexAttribPointerv IsProgram IsShader
GetBooleani_v GetIntegeri_v IsEnabledi GetTransformFeedbackVarying GetVertexAttribIiv GetVertexAttribIuiv
GetUniformuiv BindFragDataLocation GetFragDataLocation GetTexParameterIiv GetTexParameterIuiv GetStringi
GenProgramsARB GetProgramEnvParameterdvARB GetProgramEnvParameterfvARB GetProgramLocalParameterdvARB
GetProgramLocalParameterfvARB GetProgramivARB GetProgramStringARB IsProgramARB GetHandleARB GetInfoLogARB
GetObjectParameterfvARB GetObjectParameterivARB NewObjectBufferATI IsObjectBufferATI GetObjectBufferfvATI
GetObjectBufferivATI GetArrayObjectfvATI GetArrayObjectivATI GetVariantArrayObjectfvATI
GetVariantArrayObjectivATI GetVertexAttribArrayObjectfvATI GetVertexAttribArrayObjectivATI GenSymbolsEXT
BindLightParameterEXT BindMaterialParameterEXT BindTexGenParameterEXT BindTextureUnitParameterEXT
BindParameterEXT GenVertexShadersEXT IsVariantEnabledEXT GetVariantBooleanvEXT GetVariantIntegervEXT
GetVariantFloatvEXT GetVariantPointervEXT GetInvariantBooleanvEXT GetInvariantIntegervEXT GetInvariantFloatvEXT
GetLocalConstantBooleanvEXT GetLocalConstantIntegervEXT GetLocalConstantFloatvEXT GenFragmentShadersATI
NewBufferRegion BufferRegionEnabled IsRenderbuffer GenRenderbuffers GetRenderbufferParameteriv IsFramebuffer
GenFramebuffers CheckFramebufferStatus GetFramebufferAttachmentParameteriv GetUniformBufferSizeEXT
GetUniformOffsetEXT GetQueryObjecti64vEXT GetQueryObjectui64vEXT GetNumOfCounters GetCounterInfo GenCounters
DeleteCounters BeginCounter EndCounter GetCounter MapBufferRange FlushMappedBufferRange
""".split()

# Answered on the client from the queue's name lists, or turned into other
# records; no record of their own.
CLIENT = """
GenLists IsList GenTextures IsTexture GenQueries IsQuery GenBuffers IsBuffer GenVertexArrays IsVertexArray
CallLists MultiDrawArrays MultiDrawElements
""".split()

# The array draws: their records come with the array-copying draws; until
# then they run synchronously.
ARRAYS = """
DrawArrays DrawElements DrawRangeElements DrawArraysInstancedARB DrawElementsInstancedARB ArrayElement
""".split()

# Plain records whose pointer is the application's own, handed on as given
# (the array pointers kept by the client-array shadow among them).
PLAIN_POINTERS = """
FeedbackBuffer SelectBuffer VertexAttribIPointer ElementPointerATI VariantPointerEXT
ColorPointer EdgeFlagPointer IndexPointer InterleavedArrays NormalPointer TexCoordPointer VertexPointer
FogCoordPointer SecondaryColorPointer VertexAttribPointer
""".split()

# Plain records carrying the application's pointer whose opcode waits for the
# worker's reply: the worker reads or writes that memory while the client is
# blocked.
IN_PLACE = """
Map1d Map1f Map2d Map2f PixelMapfv PixelMapuiv PixelMapusv ReadPixels ColorTable ColorSubTable
ConvolutionFilter1D ConvolutionFilter2D SeparableFilter2D SetInvariantEXT SetLocalConstantEXT
""".split()
PLAIN_POINTERS += IN_PLACE

# Calls with a fixed-width array copied inline: the element's code and count
# after the leading parameters.
INLINE = {
    'ClipPlane': ('d', 4), 'PolygonStipple': ('b', 128), 'SetFragmentShaderConstantATI': ('i', 4),
    'VariantbvEXT': ('b', 4), 'VariantubvEXT': ('b', 4), 'VariantsvEXT': ('h', 4), 'VariantusvEXT': ('h', 4),
    'VariantivEXT': ('i', 4), 'VariantuivEXT': ('i', 4), 'VariantfvEXT': ('i', 4), 'VariantdvEXT': ('d', 4),
}
for _m in ('LoadMatrix', 'MultMatrix', 'LoadTransposeMatrix', 'MultTransposeMatrix'):
    INLINE[_m + 'f'], INLINE[_m + 'd'] = ('i', 16), ('d', 16)
for _n, _c in (('4Nbv', 'b'), ('4Niv', 'i'), ('4Nsv', 'h'), ('4Nuiv', 'i'), ('4Nusv', 'h'), ('4bv', 'b'),
               ('4iv', 'i'), ('4ubv', 'b'), ('4uiv', 'i'), ('4usv', 'h'), ('I4bv', 'b'), ('I4sv', 'h'),
               ('I4ubv', 'b'), ('I4usv', 'h')):
    INLINE['VertexAttrib' + _n] = (_c, 4)

# Answered on the client where its shadows can, else synchronous.
ANSWER = """
GetString IsEnabled GetFloatv GetIntegerv GetBooleanv DeleteFramebuffers DeleteBuffers
GenLists IsList GenTextures IsTexture GenQueries IsQuery GenBuffers IsBuffer GenVertexArrays IsVertexArray
DeleteTextures DeleteQueries DeleteVertexArrays DrawArrays DrawElements DrawRangeElements
DrawArraysInstancedARB DrawElementsInstancedARB MultiDrawArrays MultiDrawElements CallLists
TexImage2D DrawPixels Bitmap ShaderSource
Fogfv Fogiv LightModelfv LightModeliv PointParameterfv PointParameteriv Lightfv Lightiv Materialfv Materialiv
TexParameterfv TexParameteriv TexParameterIiv TexParameterIuiv TexEnvfv TexEnviv TexGenfv TexGeniv TexGendv
ConvolutionParameterfv ConvolutionParameteriv DrawBuffers BindAttribLocation ArrayElement
TexImage1D TexImage3D TexSubImage1D TexSubImage2D TexSubImage3D CompressedTexImage1D CompressedTexImage2D
CompressedTexImage3D CompressedTexSubImage1D CompressedTexSubImage2D CompressedTexSubImage3D
Uniform1fv Uniform2fv Uniform3fv Uniform4fv Uniform1iv Uniform2iv Uniform3iv Uniform4iv
Uniform1uiv Uniform2uiv Uniform3uiv Uniform4uiv UniformMatrix2fv UniformMatrix3fv UniformMatrix4fv
UniformMatrix2x3fv UniformMatrix2x4fv UniformMatrix3x2fv UniformMatrix3x4fv UniformMatrix4x2fv UniformMatrix4x3fv
ProgramEnvParameters4fvEXT ProgramLocalParameters4fvEXT ClearBufferiv ClearBufferuiv ClearBufferfv
UpdateObjectBufferATI BufferData BufferSubData ProgramStringARB PrioritizeTextures DeleteProgramsARB DeleteRenderbuffers TransformFeedbackVaryings
""".split()

# The scalar families queued under their vector twin's opcode.
def families():
    names = []
    for n in ('Color3', 'Color4', 'SecondaryColor3'):
        names += [n + t for t in ('b', 'd', 'f', 'i', 's', 'ub', 'ui', 'us')]
    names += ['Normal3' + t for t in ('b', 'd', 'f', 'i', 's')]
    names += ['Index' + t for t in ('d', 'f', 'i', 's', 'ub')]
    names += ['EdgeFlag', 'FogCoordf', 'FogCoordd']
    for n in ('RasterPos2', 'RasterPos3', 'RasterPos4', 'WindowPos2', 'WindowPos3', 'Rect', 'TexCoord1',
              'TexCoord2', 'TexCoord3', 'TexCoord4', 'MultiTexCoord1', 'MultiTexCoord2', 'MultiTexCoord3',
              'MultiTexCoord4', 'Vertex2', 'Vertex3', 'Vertex4'):
        names += [n + t for t in ('d', 'f', 'i', 's')]
    names += ['EvalCoord1d', 'EvalCoord1f', 'EvalCoord2d', 'EvalCoord2f']
    for n in ('VertexAttrib1', 'VertexAttrib2', 'VertexAttrib3'):
        names += [n + t for t in ('d', 'f', 's')]
    names += ['VertexAttrib4' + t for t in ('d', 'f', 's', 'Nub')]
    for n in ('VertexAttribI1', 'VertexAttribI2', 'VertexAttribI3', 'VertexAttribI4'):
        names += [n + t for t in ('i', 'ui')]
    names += ['ProgramEnvParameter4dARB', 'ProgramEnvParameter4fARB', 'ProgramLocalParameter4dARB',
              'ProgramLocalParameter4fARB']
    return names


def twin_of(name):
    if name.endswith('ARB'):
        return name[:-3] + 'vARB'
    return name + 'v'


def lead_of(name):
    if name.startswith('VertexAttrib') or name.startswith('MultiTexCoord'):
        return 1
    if name.startswith('ProgramEnvParameter') or name.startswith('ProgramLocalParameter'):
        return 2
    return 0


BY_HAND = {
    'NewBufferRegion': ('i', True), 'DeleteBufferRegion': ('i', False), 'ReadBufferRegion': ('iiiii', False),
    'DrawBufferRegion': ('iiiiiii', False), 'BufferRegionEnabled': ('', True), 'AddSwapHintRectWIN': ('iiii', False),
    'BeginQueryNV': ('i', False), 'EndQueryNV': ('', False), 'GetNumOfCounters': ('', True),
    'GetCounterInfo': ('i', True), 'GenCounters': ('ip', False), 'DeleteCounters': ('ip', False),
    'BeginCounter': ('iii', False), 'EndCounter': ('i', False), 'GetCounter': ('iip', False),
}

ONE = {'GLboolean', 'GLbyte', 'GLubyte', 'GLchar', 'GLcharARB'}
TWO = {'GLshort', 'GLushort', 'GLhalf', 'GLhalfNV'}
EIGHT = {'GLdouble', 'GLclampd'}
POINTERS = {'GLintptr', 'GLsizeiptr', 'GLintptrARB', 'GLsizeiptrARB', 'GLsync'}


def code_of(param):
    text = ''.join(param.itertext())
    ptype = param.find('ptype')
    if '*' in text or ptype is None:
        return 'p'
    t = ptype.text
    if t in ONE:
        return 'b'
    if t in TWO:
        return 'h'
    if t in EIGHT:
        return 'd'
    if t in POINTERS:
        return 'z'
    if t in ('GLint64', 'GLuint64', 'GLint64EXT', 'GLuint64EXT'):
        return 'q'
    return 'i'


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/khronos-api/gl.xml'
    root = ET.parse(path).getroot()
    protos = {}
    for command in root.findall('commands/command'):
        proto = command.find('proto')
        name = proto.find('name').text
        returns = ''.join(proto.itertext()).replace(name, '').strip() != 'void'
        protos[name] = (''.join(code_of(p) for p in command.findall('param')), returns)
    slot_of = {n: s for s, n in enumerate(SLOTS)}
    scalars = families()
    assert len(scalars) == 134, len(scalars)
    twins = {twin_of(n): n for n in scalars}
    for n in scalars:
        assert twin_of(n) in slot_of, n
    sync, client, arrays = set(SYNC), set(CLIENT), set(ARRAYS)
    out = ['// Generated by tools/gen_mt_slots.py from the Khronos registry (gl.xml); do not edit.',
           '// MT_SLOT(slot, name without "gl", stub kind, opcode written (0: none), parameter layout codes,',
           '//         executor of opcode 9 + slot, vector twin slot of a scalar form (or -1), leading scalars,',
           '//         stdcall argument bytes)',
           '// Executors: MT_EXEC_NONE, MT_EXEC_SCALAR (arguments read from the record), MT_EXEC_VECTOR (the',
           '// address of the components; the layout is that of the scalar form), MT_EXEC_OWN (written by hand).']
    kinds = {}
    used = 0
    for slot, name in enumerate(SLOTS):
        sig, returns = BY_HAND[name] if name in BY_HAND else protos['gl' + name]
        stack = sum(8 if c in 'dq' else 4 for c in sig)
        twin, lead = -1, 0
        if name in ('Finish', 'Flush'):
            kind, opcode = 'MT_FLUSH', 9 + slot
        elif name in ANSWER:
            kind, opcode = 'MT_ANSWER', 0
        elif name in INLINE:
            element, count = INLINE[name]
            kind, opcode = 'MT_VECTOR', 9 + slot
            sig = sig[:-1] + element * count
            lead = len(sig) - count
        elif name in sync or name in client or name in arrays:
            kind, opcode = 'MT_SYNC', 0
        elif name in scalars:
            twin, lead = slot_of[twin_of(name)], lead_of(name)
            kind, opcode = 'MT_QUEUED', 9 + twin
        elif name in twins:
            kind, opcode = 'MT_VECTOR', 9 + slot
            sig = protos['gl' + twins[name]][0]
            lead = lead_of(twins[name])
        elif returns or ('p' in sig and name not in PLAIN_POINTERS):
            kind, opcode = 'MT_SYNC', 0
        else:
            kind, opcode = 'MT_QUEUED', 9 + slot
        # The executor of this slot's own opcode.
        if name in ANSWER and name not in sync and name not in client and name not in arrays:
            execute = 'MT_EXEC_OWN'
        elif name in sync or name in client or name in scalars or name == 'ArrayElement':
            execute = 'MT_EXEC_NONE' if name != 'ArrayElement' else 'MT_EXEC_SCALAR'
        elif name in twins or name in INLINE:
            execute = 'MT_EXEC_VECTOR'
        elif 'p' in sig and name not in PLAIN_POINTERS and name not in ('Finish', 'Flush'):
            execute = 'MT_EXEC_OWN'
        else:
            execute = 'MT_EXEC_SCALAR'
        if execute != 'MT_EXEC_NONE':
            used += 1
        kinds[kind] = kinds.get(kind, 0) + 1
        out.append('MT_SLOT(%d, %s, %s, %d, "%s", %s, %d, %d, %d)' %
                   (slot, name, kind, opcode, sig, execute, twin, lead, stack))
    out.append('// %d slots with an executor; stubs: %s' % (used, ', '.join('%s %d' % kv for kv in sorted(kinds.items()))))
    print('\n'.join(out))


if __name__ == '__main__':
    main()
