// The program's link tables: the library's uniform and sampler records read
// into the uniform table (with aggregates of bindable members), the sampler
// uniforms and map, the location table and the built-in state map; their
// lookups and their release. The library's records are outside input and
// are checked before any of this reads them.
#include "shaders/glsl/tables.h"

#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "shaders/glsl/compiler.h"
#include "shaders/glsl/objects.h"

namespace
{

using namespace gl;

// Turns the library's binding records into the tables a program is used through: uniforms, sampler
// uniforms, the sampler map, locations and built-in state. __glCheckBindingTables has to pass
// first, since the readers index fixed arrays by stage, type code and slot without testing them
// again. Samplers are read before uniforms because they start the active-uniform totals that the
// uniform pass raises, and locations come last because they number both finished tables. Records
// of one variable share a key and are expected side by side, so a change of key starts a new
// entry.
const __GlslTypeRow kGlslTypes[kGlslTypeCodes] = {
    {GL_INT, 1, 0},
    {GL_INT_VEC2, 2, 0},
    {GL_INT_VEC3, 3, 0},
    {GL_INT_VEC4, 4, 0},
    {GL_BOOL, 1, 0},
    {GL_BOOL_VEC2, 2, 0},
    {GL_BOOL_VEC3, 3, 0},
    {GL_BOOL_VEC4, 4, 0},
    {GL_FLOAT, 1, 0},
    {GL_FLOAT_VEC2, 2, 0},
    {GL_FLOAT_VEC3, 3, 0},
    {GL_FLOAT_VEC4, 4, 0},
    {GL_FLOAT_MAT2, 4, 0},
    {GL_FLOAT_MAT3, 9, 0},
    {GL_FLOAT_MAT4, 16, 0},
    {GL_FLOAT_MAT2x3, 6, 0},
    {GL_FLOAT_MAT2x4, 8, 0},
    {GL_FLOAT_MAT3x2, 6, 0},
    {GL_FLOAT_MAT3x4, 12, 0},
    {GL_FLOAT_MAT4x2, 8, 0},
    {GL_FLOAT_MAT4x3, 12, 0},
    {GL_UNSIGNED_INT, 1, 0},
    {GL_UNSIGNED_INT_VEC2, 2, 0},
    {GL_UNSIGNED_INT_VEC3, 3, 0},
    {GL_UNSIGNED_INT_VEC4, 4, 0},
    {GL_SAMPLER_1D, 1, 1},
    {GL_SAMPLER_2D, 1, 2},
    {GL_SAMPLER_3D, 1, 3},
    {GL_SAMPLER_CUBE, 1, 4},
    {GL_SAMPLER_2D_RECT_ARB, 1, 5},
    {GL_SAMPLER_2D_RECT_SHADOW_ARB, 1, 5},
    {GL_SAMPLER_1D_SHADOW, 1, 1},
    {GL_SAMPLER_2D_SHADOW, 1, 2},
    {GL_SAMPLER_1D_ARRAY_EXT, 1, 6},
    {GL_SAMPLER_2D_ARRAY_EXT, 1, 7},
    {GL_SAMPLER_1D_ARRAY_SHADOW_EXT, 1, 6},
    {GL_SAMPLER_2D_ARRAY_SHADOW_EXT, 1, 7},
    {GL_SAMPLER_CUBE_SHADOW_EXT, 1, 4},
    {GL_SAMPLER_BUFFER_EXT, 1, 8},
    {GL_INT_SAMPLER_1D_EXT, 1, 1},
    {GL_INT_SAMPLER_2D_EXT, 1, 2},
    {GL_INT_SAMPLER_3D_EXT, 1, 3},
    {GL_INT_SAMPLER_CUBE_EXT, 1, 4},
    {GL_INT_SAMPLER_2D_RECT_EXT, 1, 5},
    {GL_INT_SAMPLER_1D_ARRAY_EXT, 1, 6},
    {GL_INT_SAMPLER_2D_ARRAY_EXT, 1, 7},
    {GL_INT_SAMPLER_BUFFER_EXT, 1, 8},
    {GL_UNSIGNED_INT_SAMPLER_1D_EXT, 1, 1},
    {GL_UNSIGNED_INT_SAMPLER_2D_EXT, 1, 2},
    {GL_UNSIGNED_INT_SAMPLER_3D_EXT, 1, 3},
    {GL_UNSIGNED_INT_SAMPLER_CUBE_EXT, 1, 4},
    {GL_UNSIGNED_INT_SAMPLER_2D_RECT_EXT, 1, 5},
    {GL_UNSIGNED_INT_SAMPLER_1D_ARRAY_EXT, 1, 6},
    {GL_UNSIGNED_INT_SAMPLER_2D_ARRAY_EXT, 1, 7},
    {GL_UNSIGNED_INT_SAMPLER_BUFFER_EXT, 1, 8},
};

// Bounds of the library's records.
constexpr uint32_t kGlslStageRegisters = 256;   // a stage's constant file (buffer 0)
// 4096 registers of 16 bytes each make the 64 KB.
constexpr uint32_t kGlslBufferRegisters = 4096; // an application buffer of 64 KB
// Keeps size products small: 4096 elements of a 16-component matrix are 65536 words.
constexpr uint32_t kGlslMaxElements = 4096;
// Per stage; three stages of 16 slots fill the 48 entries of the sampler map.
constexpr uint32_t kGlslSamplerSlots = 16;
// Equals the length of attribSlotMap and the number of bits in attribSlotMask.
constexpr uint32_t kGlslInputRegisters = 32;
// The highest id that __glBuildBuiltinStateMap knows how to place.
constexpr uint32_t kGlslLastStateId = 201;

// Nulls the caller's pointer, so a second release does nothing. The casts let it take pointers to
// const, such as an aggregate's owned name.
template <typename T> void GlslFree(__GlContext *gc, T *&block)
{
    if (block)
        gc->os.free(gc, const_cast<void *>(static_cast<const void *>(block)));
    block = nullptr;
}

// The clearing is left to allocateArray. Callers depend on it: unset pointers must be null for the
// release code and stageUsed must start at 0.
template <typename T> T *GlslZeroed(__GlContext *gc, uint32_t count)
{
    return static_cast<T *>(gc->os.allocateArray(gc, count, sizeof(T)));
}

// Length of a record's name with a subscript for an array.
uint32_t GlslNameLength(const char *name, bool isArray, uint32_t count)
{
    uint32_t length = name ? uint32_t(std::strlen(name)) : 0;
    if (isArray) {
        // The digits are those of the element count, plus two for the brackets: a name of 6
        // characters with 12 elements gives 6 + 2 + 2 = 10. The terminator is not included;
        // callers add it.
        uint32_t digits = 1;
        for (uint32_t c = count; c >= 10; c /= 10)
            digits++;
        length += digits + 2;
    }
    return length;
}

// Registers one element of a type code takes: matrices one per column.
uint32_t GlslColumns(uint32_t code)
{
    // The codes are row numbers of kGlslTypes, so this switch has to follow any change to that
    // table's order.
    switch (code) {
    case 12: case 17: case 19: return 2;
    case 13: case 15: case 20: return 3;
    case 14: case 16: case 18: return 4;
    default: return 1;
    }
}

uint32_t GlslLowestBit(uint32_t mask)
{
    // A mask of 0xC gives 2. An empty mask is answered with 0 because __builtin_ctz is undefined
    // for zero.
    return mask & 0xF ? uint32_t(__builtin_ctz(mask & 0xF)) : 0;
}

// The records of a kind into a temporary array (null with count 0 when
// there are none); false on GL_OUT_OF_MEMORY.
template <typename Record> bool GlslFetchAll(__GlContext *gc, uint32_t handle, uint32_t kind, Record **out, uint32_t *n)
{
    *out = nullptr;
    *n = OGL_Compiler_GetNumBindings(handle, kind);
    // No records is a success, with the null array telling it apart from a filled one.
    if (*n == 0)
        return true;
    *out = GlslZeroed<Record>(gc, *n);
    if (!*out) {
        *n = 0;
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    // The array now belongs to the caller, who frees it or keeps it in the program.
    OGL_Compiler_GetBindingTable(handle, kind, *n, *out);
    return true;
}

// Guards the values that later index stageUsed, constantBuffers and kGlslTypes, or size an
// allocation.
bool GlslUniformRecordBad(const __GlslUniformBinding &r)
{
    if (!r.name || r.stage >= kGlslStages || r.bufferIndex >= kGlslConstantBuffers || r.typeCode >= kGlslTypeCodes)
        return true;
    // Sampler types have their own record kind and must not turn up among plain uniforms.
    if (kGlslTypes[r.typeCode].samplerClass)
        return true;
    // Buffer 0 is the stage's constant file and has the smaller limit; the others can hold an
    // application buffer.
    const uint32_t limit = r.bufferIndex == 0 ? kGlslStageRegisters : kGlslBufferRegisters;
    // bufferEnd is exclusive, so the record's register has to lie below it.
    if (r.bufferEnd > limit || r.reg >= r.bufferEnd)
        return true;
    if (r.elementCount == 0 || r.elementCount > kGlslMaxElements)
        return true;
    // The elements form a half-open range: equal ends are accepted and mean an empty one.
    if (r.stateId > kGlslLastStateId || r.firstElement > r.endElement || r.endElement > r.elementCount)
        return true;
    return false;
}

// runCount is the element count of the first record with this key. The elements array is sized
// from that record, so elementIndex is held against it and not against this record's own count.
bool GlslSamplerRecordBad(const __GlslSamplerBinding &r, uint32_t runCount)
{
    if (!r.name || r.typeCode >= kGlslTypeCodes || !kGlslTypes[r.typeCode].samplerClass)
        return true;
    if (r.elementCount == 0 || r.elementCount > kGlslSamplerEntries || r.elementIndex >= runCount)
        return true;
    // A slot matters just for a stage that uses the sampler. Below 16 it stays inside that stage's
    // third of the sampler map.
    const uint32_t used[3] = {r.vertexUsed, r.geometryUsed, r.fragmentUsed};
    const uint32_t slots[3] = {r.vertexSlot, r.geometrySlot, r.fragmentSlot};
    for (uint32_t s = 0; s < 3; s++)
        if (used[s] && slots[s] >= kGlslSamplerSlots)
            return true;
    return false;
}

// The per-unit state arrays: id -> p' and registers per element.
bool GlslPerUnitState(uint32_t id, uint32_t *p, uint32_t *registers)
{
    // For example, id 190 gives p 3 with one register per element.
    if (id >= 187 && id <= 195) {
        *p = id - 187;
        *registers = 1;
        return true;
    }
    // Four of these ids lie between 1 and 18, which is why the matrix branch of
    // __glBuildBuiltinStateMap leaves them out. On false, neither output is written.
    switch (id) {
    case 4: *p = 9; break;
    case 13: *p = 10; break;
    case 9: *p = 11; break;
    case 17: *p = 12; break;
    case 201: *p = 13; break;
    default: return false;
    }
    *registers = 4;
    return true;
}

} // namespace

// The row holds the GL type, the components of one element and a sampler class, which is 0 for
// types that are not samplers. An unknown code gives null.
const __GlslTypeRow *__glGlslTypeRow(uint32_t code)
{
    return code < kGlslTypeCodes ? &kGlslTypes[code] : nullptr;
}

// Fetches each kind into a temporary array, tests it and frees it, so the program's own tables are
// not touched. False has two causes: an allocation failure, which sets a GL error and leaves
// linkStatus alone, or a malformed record, which writes the info log and clears linkStatus.
bool __glCheckBindingTables(__GlContext *gc, __GlProgramObject *program)
{
    const uint32_t handle = program->head.compilerHandle;
    bool bad = false;
    {
        __GlslUniformBinding *records;
        uint32_t n;
        if (!GlslFetchAll(gc, handle, kGlslBindUniforms, &records, &n))
            return false;
        for (uint32_t i = 0; i < n && !bad; i++)
            bad = GlslUniformRecordBad(records[i]);
        GlslFree(gc, records);
    }
    if (!bad) {
        __GlslSamplerBinding *records;
        uint32_t n;
        if (!GlslFetchAll(gc, handle, kGlslBindSamplers, &records, &n))
            return false;
        uint32_t runCount = 0;
        for (uint32_t i = 0; i < n && !bad; i++) {
            // A new key starts a run, whose first record fixes the element count for the rest.
            if (i == 0 || records[i].key != records[i - 1].key)
                runCount = records[i].elementCount;
            bad = GlslSamplerRecordBad(records[i], runCount);
        }
        GlslFree(gc, records);
    }
    if (!bad) {
        __GlslAttribBinding *records;
        uint32_t n;
        if (!GlslFetchAll(gc, handle, kGlslBindAttributes, &records, &n))
            return false;
        for (uint32_t i = 0; i < n && !bad; i++) {
            const __GlslAttribBinding &a = records[i];
            // The sum is taken in 64 bits so that a huge register cannot wrap past the test. A
            // type of 4 registers fits at register 28, since 28 + 4 = 32, but not at 29.
            bad = !a.name || a.typeCode >= kGlslTypeCodes ||
                  uint64_t(a.inputRegister) + GlslColumns(a.typeCode) > kGlslInputRegisters;
        }
        GlslFree(gc, records);
    }
    // These three kinds share one record layout, so one loop serves them.
    for (uint32_t kind : {kGlslBindVertexOutputs, kGlslBindGeometryOutputs, kGlslBindFragmentInputs}) {
        if (bad)
            break;
        __GlslVaryingBinding *records;
        uint32_t n;
        if (!GlslFetchAll(gc, handle, kind, &records, &n))
            return false;
        for (uint32_t i = 0; i < n && !bad; i++)
            bad = !records[i].name || records[i].typeCode >= kGlslTypeCodes;
        GlslFree(gc, records);
    }
    if (bad) {
        OGL_Compiler_SetInfoLog(handle, "link failed : the compiler's binding tables are malformed\n");
        program->linkStatus = 0;
        return false;
    }
    return true;
}

bool __glReadSamplerBindings(__GlContext *gc, __GlProgramObject *program)
{
    GlslFree(gc, program->samplerBindings);
    program->samplerBindingCount = 0;
    // The arrays inside each entry must go before the array of entries that points to them.
    for (uint32_t i = 0; program->samplerUniforms && i < program->samplerUniformCount; i++) {
        GlslFree(gc, program->samplerUniforms[i].unitValues);
        GlslFree(gc, program->samplerUniforms[i].elements);
    }
    GlslFree(gc, program->samplerUniforms);
    program->samplerUniformCount = 0;
    uint32_t longest = 0, largestKey = 0;
    bool any = false;
    __GlslSamplerBinding *records;
    uint32_t n;
    if (!GlslFetchAll(gc, program->head.compilerHandle, kGlslBindSamplers, &records, &n))
        return false;
    if (n) {
        // The program takes the records over at once, so whatever fails below leaves them to be
        // released with the program.
        program->samplerBindings = records;
        program->samplerBindingCount = n;
        uint32_t uniforms = 0;
        for (uint32_t i = 0; i < n; i++) {
            // Counts runs of equal keys, one sampler uniform each; the fill loops step by the same
            // test.
            if (i == 0 || records[i].key != records[i - 1].key)
                uniforms++;
            const uint32_t length = GlslNameLength(records[i].name, records[i].isArray, records[i].elementCount);
            if (length > longest)
                longest = length;
            if (records[i].key > largestKey)
                largestKey = records[i].key;
        }
        any = true;
        program->samplerUniforms = GlslZeroed<__GlSamplerUniform>(gc, uniforms);
        if (!program->samplerUniforms) {
            __glSetError(gl::GL_OUT_OF_MEMORY);
            return false;
        }
        // Set before the entries are filled. Untouched entries hold null pointers, so a release
        // after a failure below can walk them all.
        program->samplerUniformCount = uniforms;
        uint32_t u = 0;
        for (uint32_t i = 0; i < n; i++) {
            const __GlslSamplerBinding &r = records[i];
            // The first record of a run describes the uniform; the others add their elements in
            // the next loop.
            if (i > 0 && r.key == records[i - 1].key)
                continue;
            __GlSamplerUniform &s = program->samplerUniforms[u++];
            s.name = r.name;
            s.key = r.key;
            s.type = kGlslTypes[r.typeCode].glType;
            s.isArray = r.isArray != 0;
            s.elementCount = r.elementCount;
            s.unitValues = GlslZeroed<uint32_t>(gc, r.elementCount);
            s.elements = GlslZeroed<__GlSamplerElement>(gc, r.elementCount);
            if (!s.unitValues || !s.elements) {
                __glSetError(gl::GL_OUT_OF_MEMORY);
                return false;
            }
        }
        // Every record is visited this time, because each describes one element's slots in the
        // three stages.
        u = 0;
        for (uint32_t i = 0; i < n; i++) {
            if (i > 0 && records[i].key != records[i - 1].key)
                u++;
            const __GlslSamplerBinding &r = records[i];
            __GlSamplerElement &e = program->samplerUniforms[u].elements[r.elementIndex];
            e.vertexUsed = r.vertexUsed != 0;
            e.vertexSlot = r.vertexSlot;
            e.geometryUsed = r.geometryUsed != 0;
            e.geometrySlot = r.geometrySlot;
            e.fragmentUsed = r.fragmentUsed != 0;
            e.fragmentSlot = r.fragmentSlot;
        }
    }
    // Keys count from 0, so the largest plus one is the total. Uniform records may raise both
    // values afterwards.
    program->activeUniformCount = any ? largestKey + 1 : 0;
    // One more for the terminator, which alone remains when there are no samplers.
    program->activeUniformMaxLength = any ? longest + 1 : 1;
    // The sampler map: every entry a sampler uses reads unit 0 until set.
    for (uint32_t &unit : program->samplerUnits)
        unit = kGlslSamplerEntries;
    // Sets the low 48 bits, one for each map entry.
    program->samplerMask = (uint64_t(1) << kGlslSamplerEntries) - 1;
    for (uint32_t i = 0; i < program->samplerBindingCount; i++) {
        const __GlslSamplerBinding &r = records[i];
        // Each stage has 16 entries: fragment from 0, vertex from 16, geometry from 32. Vertex
        // slot 3 is therefore entry 19.
        const struct {
            uint32_t used, entry;
            int32_t extra;
        } stages[] = {{r.fragmentUsed, r.fragmentSlot, r.fragmentExtra},
                      {r.vertexUsed, 16 + r.vertexSlot, r.vertexExtra},
                      {r.geometryUsed, 32 + r.geometrySlot, r.geometryExtra}};
        for (const auto &s : stages) {
            if (!s.used)
                continue;
            program->samplerUnits[s.entry] = 0;
            // An extra value of -1 takes the entry out of samplerMask, though its unit stays
            // mapped.
            if (s.extra == -1)
                program->samplerMask &= ~(uint64_t(1) << s.entry);
        }
    }
    return true;
}

// Frees the old uniform table, then builds a new one from uniformBindings in two passes, the first
// to size the array and the second to fill it. Aggregates follow the plain uniforms. With no
// records it just frees, which callers use as the release.
bool __glBuildUniforms(__GlContext *gc, __GlProgramObject *program)
{
    for (uint32_t i = 0; program->uniforms && i < program->uniformCount; i++) {
        __GlUniform &u = program->uniforms[i];
        // A bindable uniform has no value array of its own.
        if (!u.bindable)
            GlslFree(gc, u.values);
        GlslFree(gc, u.placement);
        // Type 0 marks an aggregate, whose name is an owned copy; other names belong to the
        // records and must not be freed here.
        if (u.type == 0 && u.name)
            GlslFree(gc, u.name);
    }
    GlslFree(gc, program->uniforms);
    program->uniformCount = 0;
    const __GlslUniformBinding *records = program->uniformBindings;
    const uint32_t n = program->uniformBindingCount;
    // The name must contain a dot. "lights[2].pos" gives 6, stopping at the bracket, while
    // "a.b[3]" gives 1, because its bracket comes after the dot.
    auto prefixLength = [](const char *name) {
        const char *dot = std::strchr(name, '.');
        const char *bracket = std::strchr(name, '[');
        return uint32_t((bracket && bracket < dot ? bracket : dot) - name);
    };
    uint32_t users = 0, aggregates = 0;
    for (uint32_t i = 0; i < n; i++) {
        // Records with a state id are built-in state, which goes to the state map and not into
        // this table.
        if (records[i].stateId != 0)
            continue;
        // A run also starts after a built-in record, whatever its key.
        if (i == 0 || records[i - 1].stateId != 0 || records[i - 1].key != records[i].key)
            users++;
        if (!records[i].bindable || !std::strchr(records[i].name, '.'))
            continue;
        const uint32_t len = prefixLength(records[i].name);
        bool seen = false;
        // Looks back for an earlier bindable member with the same prefix, so each aggregate is
        // counted once. The test has to agree with the grouping below, as the array is sized from
        // this count.
        for (uint32_t j = 0; j < i && !seen; j++)
            seen = records[j].stateId == 0 && records[j].bindable && std::strchr(records[j].name, '.') &&
                   prefixLength(records[j].name) == len && std::strncmp(records[j].name, records[i].name, len) == 0;
        if (!seen)
            aggregates++;
    }
    if (users + aggregates == 0)
        return true;
    program->uniforms = GlslZeroed<__GlUniform>(gc, users + aggregates);
    if (!program->uniforms) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        const __GlslUniformBinding &r = records[i];
        if (r.stateId != 0)
            continue;
        const bool first = i == 0 || records[i - 1].stateId != 0 || records[i - 1].key != r.key;
        if (first) {
            __GlUniform &u = program->uniforms[count];
            u.name = r.name;
            u.type = kGlslTypes[r.typeCode].glType;
            u.elementCount = r.elementCount;
            u.componentsPerElement = kGlslTypes[r.typeCode].components;
            u.bindable = r.bindable != 0;
            // A uniform owns itself until it is found to be a member of an aggregate.
            u.ownerIndex = count;
            count++;
            // Raised before the allocations below, so a failure leaves the half-built entry within
            // reach of the release loop.
            program->uniformCount = count;
            if (!u.bindable) {
                u.values = GlslZeroed<uint32_t>(gc, u.componentsPerElement * u.elementCount);
                if (!u.values) {
                    __glSetError(gl::GL_OUT_OF_MEMORY);
                    return false;
                }
            }
            u.placement = GlslZeroed<__GlUniformPlacement>(gc, 1);
            if (!u.placement) {
                __glSetError(gl::GL_OUT_OF_MEMORY);
                return false;
            }
        }
        // Records that share a key merge here, each filling in its own stage; count - 1 is the
        // uniform of the current run.
        __GlUniformPlacement &p = *program->uniforms[count - 1].placement;
        p.stageUsed[r.stage] = 1;
        p.bufferIndex[r.stage] = r.bufferIndex;
        // Register 5 with write mask 0xC gives 5 x 4 + 2 = 22.
        p.componentAddress[r.stage] = r.reg * 4 + GlslLowestBit(r.writeMask);
    }
    // Aggregates of bindable members, named by the prefix before '.' or '['.
    const uint32_t members = count;
    // Gathers members under a common prefix. Entries from index members upward are the aggregates,
    // so the search for an existing one starts there.
    for (uint32_t m = 0; m < members; m++) {
        __GlUniform &member = program->uniforms[m];
        if (!member.bindable || !std::strchr(member.name, '.'))
            continue;
        const uint32_t len = prefixLength(member.name);
        // The subscript in front of the dot, as 12 in "lights[12].pos", or 0 without one. Parsing
        // stops once v reaches 4096, so a long run of digits cannot overflow it.
        uint32_t v = 0;
        if (const char *bracket = std::strchr(member.name, '['); bracket && uint32_t(bracket - member.name) == len)
            for (const char *c = bracket + 1; *c >= '0' && *c <= '9' && v < kGlslMaxElements; c++)
                v = v * 10 + uint32_t(*c - '0');
        const __GlUniformPlacement &mp = *member.placement;
        // The address is read from the first stage that uses the member, in the order vertex,
        // geometry, fragment.
        const uint32_t stage = mp.stageUsed[0] ? 0 : mp.stageUsed[1] ? 1 : 2;
        const uint32_t base = mp.componentAddress[stage];
        // Components per element, in whole registers of 4: a vec3 still takes 4 and a 4x4 matrix
        // takes 16.
        uint32_t span = 4;
        switch (member.type) {
        case GL_FLOAT_MAT2: case GL_FLOAT_MAT3x2: case GL_FLOAT_MAT4x2: span = 8; break;
        case GL_FLOAT_MAT3: case GL_FLOAT_MAT2x3: case GL_FLOAT_MAT4x3: span = 12; break;
        case GL_FLOAT_MAT4: case GL_FLOAT_MAT2x4: case GL_FLOAT_MAT3x4: span = 16; break;
        default: break;
        }
        // The first component past the member: a vec4 array of 3 elements at address 8 ends at 8 +
        // 4 x 3 = 20.
        const uint32_t extent = base + span * member.elementCount;
        uint32_t a = members;
        while (a < count && !(std::strlen(program->uniforms[a].name) == len &&
                              std::strncmp(program->uniforms[a].name, member.name, len) == 0))
            a++;
        if (a < count) {
            __GlUniform &agg = program->uniforms[a];
            // The aggregate grows to cover its highest subscript and its furthest member, in
            // whatever order the members come.
            if (v + 1 > agg.elementCount)
                agg.elementCount = v + 1;
            if (extent > agg.componentsPerElement)
                agg.componentsPerElement = extent;
            member.ownerIndex = a;
            continue;
        }
        __GlUniform &agg = program->uniforms[count];
        char *name = static_cast<char *>(gc->os.allocate(gc, len + 1));
        __GlUniformPlacement *placement = GlslZeroed<__GlUniformPlacement>(gc, 1);
        // Either allocation may have failed, and neither is in the table yet, so the one that
        // succeeded is freed here.
        if (!name || !placement) {
            if (name)
                gc->os.free(gc, name);
            if (placement)
                gc->os.free(gc, placement);
            __glSetError(gl::GL_OUT_OF_MEMORY);
            return false;
        }
        std::memcpy(name, member.name, len);
        name[len] = '\0';
        agg.name = name;
        agg.type = 0;
        agg.bindable = 1;
        agg.elementCount = v + 1;
        agg.componentsPerElement = extent;
        // componentAddress stays zero, in keeping with the extent, which is measured from the
        // start of the buffer.
        for (uint32_t s = 0; s < kGlslStages; s++) {
            placement->stageUsed[s] = mp.stageUsed[s];
            placement->bufferIndex[s] = mp.bufferIndex[s];
        }
        agg.placement = placement;
        agg.ownerIndex = count;
        member.ownerIndex = count;
        count++;
        // The entry joins the table once it is complete.
        program->uniformCount = count;
    }
    return true;
}

// Records where one piece of state lives in the record's stage; other stages' values in the
// placement are kept. A placement past the table is ignored.
void __glSetStatePlacement(__GlProgramObject *program, const __GlslUniformBinding &r, uint32_t placement)
{
    if (placement >= kGlslStatePlacements)
        return;
    __GlUniformPlacement &p = program->statePlacements[placement];
    p.stageUsed[r.stage] = 1;
    p.bufferIndex[r.stage] = r.bufferIndex;
    p.componentAddress[r.stage] = r.reg * 4 + GlslLowestBit(r.writeMask);
}

// Element j (first <= j < end) of a state array goes to placement
// first placement + stride x j, its registers counted from the record's
// register, which holds the first element.
void __glSetStatePlacementArray(__GlProgramObject *program, const __GlslUniformBinding &r, uint32_t firstPlacement,
                                uint32_t stride, uint32_t registersPerElement)
{
    const uint32_t base = r.reg * 4 + GlslLowestBit(r.writeMask);
    for (uint32_t j = r.firstElement; j < r.endElement; j++) {
        // Formed in 64 bits, so a large element number cannot wrap back into the table.
        const uint64_t placement = uint64_t(firstPlacement) + uint64_t(stride) * j;
        if (placement >= kGlslStatePlacements)
            break;
        __GlUniformPlacement &p = program->statePlacements[placement];
        p.stageUsed[r.stage] = 1;
        p.bufferIndex[r.stage] = r.bufferIndex;
        // With base 40, firstElement 2 and 4 registers per element, element 3 lands at 40 + 4 x 4
        // x 1 = 56.
        p.componentAddress[r.stage] = base + 4 * registersPerElement * (j - r.firstElement);
    }
}

// Sorts each record with a state id into a group by the range the id falls in. The group gets bits
// in stateUseFlags, telling which state is used, and the record's address goes to a fixed
// placement. An unmatched or zero id adds nothing.
void __glBuildBuiltinStateMap(__GlProgramObject *program)
{
    // Both maps are cleared first, because the loop sets bits and stages but does not remove those
    // of an earlier link.
    std::memset(program->stateUseFlags, 0, sizeof program->stateUseFlags);
    std::memset(program->statePlacements, 0, sizeof program->statePlacements);
    uint32_t *w = program->stateUseFlags;
    // Indexed by id. The zeros at 0, 4, 9, 13 and 17 are fillers that are not read, while the zero
    // at 1 is a real placement.
    static const uint8_t kMatrixPlacement[19] = {0, 0, 4, 8, 0, 12, 2, 6, 10, 0, 1, 5, 9, 0, 3, 7, 11, 0, 13};
    for (uint32_t i = 0; i < program->uniformBindingCount; i++) {
        const __GlslUniformBinding &r = program->uniformBindings[i];
        const uint32_t id = r.stateId;
        uint32_t p = 0, registers = 0;
        if (id == 0 || id > kGlslLastStateId)
            continue;
        if (GlslPerUnitState(id, &p, &registers)) {
            for (uint32_t j = r.firstElement; j < r.endElement && j < kGlFixedTextureUnits; j++) {
                w[kGlslStatePerUnit + j] |= id == 201 ? 0x2000u : 1u << p;
                w[kGlslStateUnit] |= 1u << j;
                w[kGlslStateGroup] |= 0x8;
            }
            // The range is cut on a copy, since the record stays in the program for later queries.
            // A range that begins past the last unit becomes empty instead of running backwards.
            __GlslUniformBinding units = r;
            if (units.endElement > kGlFixedTextureUnits)
                units.endElement = units.firstElement > kGlFixedTextureUnits ? units.firstElement
                                                                              : kGlFixedTextureUnits;
            // Each unit owns 14 placements from 158, one for each p from 0 to 13: p 3 of unit 2 is
            // 158 + 3 + 14 x 2 = 189.
            __glSetStatePlacementArray(program, units, 158 + p, 14, registers);
        } else if (id <= 18 && id != 4 && id != 9 && id != 13 && id != 17) {
            p = kMatrixPlacement[id];
            w[kGlslStateMatrix] |= 1u << p;
            w[kGlslStateGroup] |= 0x2;
            __glSetStatePlacement(program, r, p);
        } else if (id >= 19 && id <= 21) {
            // The single-state groups and clip range lie end to end from here: 270 to 272, 273 to
            // 278, 279 to 285, 286 to 290, 291 to 300 and 301 to 303. They end exactly at
            // kGlslStatePlacements, so a new one needs that constant raised.
            w[kGlslStateMisc] |= 1u << (id - 19);
            w[kGlslStateGroup] |= 0x10;
            __glSetStatePlacement(program, r, 270 + id - 19);
        } else if (id == 22) {
            // Six elements take bits 3 to 8 of the word, between the bits of ids 19 to 21 and
            // those of ids 23 to 29.
            for (uint32_t j = r.firstElement; j < r.endElement && j < 6; j++)
                w[kGlslStateMisc] |= 1u << (3 + j);
            w[kGlslStateGroup] |= 0x10;
            __GlslUniformBinding planes = r;
            if (planes.endElement > 6)
                planes.endElement = planes.firstElement > 6 ? planes.firstElement : 6;
            __glSetStatePlacementArray(program, planes, 273, 1, 1);
        } else if (id >= 23 && id <= 29) {
            w[kGlslStateMisc] |= 1u << (9 + id - 23);
            w[kGlslStateGroup] |= 0x10;
            __glSetStatePlacement(program, r, 279 + id - 23);
        } else if (id >= 196 && id <= 200) {
            w[kGlslStateMisc] |= 1u << (16 + id - 196);
            w[kGlslStateGroup] |= 0x10;
            __glSetStatePlacement(program, r, 286 + id - 196);
        } else if (id >= 30 && id <= 39) {
            w[kGlslStateMaterial] |= 1u << (id - 30);
            w[kGlslStateGroup] |= 0x20;
            __glSetStatePlacement(program, r, 291 + id - 30);
        } else if (id >= 136 && id <= 138) {
            // These ids also lie inside the 40 to 186 range below, so this branch has to be tested
            // first.
            w[kGlslStateMaterial] |= 1u << (10 + id - 136);
            w[kGlslStateGroup] |= 0x20;
            __glSetStatePlacement(program, r, 301 + id - 136);
        } else if (id >= 40 && id <= 186) {
            uint32_t u, bit;
            // Eight lights with 18 placements each, from 14 to 157: 12 from the first id range and
            // 3 from each of the other two. Id 66 is 26 past 40, so u is 2, k is 2 and p is 14 +
            // 36 + 2 = 52.
            if (id <= 135) {
                u = (id - 40) / 12;
                const uint32_t k = (id - 40) % 12;
                bit = 1u << k;
                p = 14 + 18 * u + k;
            } else if (id <= 162) {
                // Id 145 gives u 2 and k 0, so p is 14 + 36 + 12 = 62 with bit 0x1000.
                u = (id - 139) / 3;
                const uint32_t k = (id - 139) % 3;
                bit = 0x1000u << k;
                p = 14 + 18 * u + 12 + k;
            } else {
                u = (id - 163) / 3;
                const uint32_t k = (id - 163) % 3;
                bit = 0x8000u << k;
                p = 14 + 18 * u + 15 + k;
            }
            w[kGlslStatePerLight + u] |= bit;
            w[kGlslStateLight] |= 1u << u;
            w[kGlslStateGroup] |= 0x4;
            __glSetStatePlacement(program, r, p);
        }
    }
}

// Replaces the program's uniform records and what is built from them. It expects
// __glReadSamplerBindings to have run, because it raises the active-uniform totals found there
// instead of starting them afresh.
bool __glReadUniformBindings(__GlContext *gc, __GlProgramObject *program)
{
    if (program->uniformBindings) {
        GlslFree(gc, program->uniformBindings);
        program->uniformBindingCount = 0;
        for (auto &stage : program->constantBuffers)
            for (__GlConstantBufferRef *&ref : stage)
                GlslFree(gc, ref);
        __glBuildUniforms(gc, program); // frees the table (there are no records now)
        std::memset(program->stateUseFlags, 0, sizeof program->stateUseFlags);
        std::memset(program->statePlacements, 0, sizeof program->statePlacements);
    }
    __GlslUniformBinding *records;
    uint32_t n;
    if (!GlslFetchAll(gc, program->head.compilerHandle, kGlslBindUniforms, &records, &n))
        return false;
    if (n == 0) {
        // Still called with no records, so that a table left from before is freed; the sampler
        // totals stand as they are.
        __glBuildUniforms(gc, program);
        return true;
    }
    program->uniformBindings = records;
    program->uniformBindingCount = n;
    // Takes off the terminator the sampler pass added, so that plain lengths are compared; it is
    // put back at the end.
    uint32_t longest = program->activeUniformMaxLength ? program->activeUniformMaxLength - 1 : 0;
    uint32_t keys = program->activeUniformCount;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t length = GlslNameLength(records[i].name, records[i].isArray, records[i].elementCount);
        if (length > longest)
            longest = length;
        // Samplers and uniforms are numbered in one key space: samplers up to key 4 give 5, and a
        // uniform with key 6 raises that to 7.
        if (records[i].key + 1 > keys)
            keys = records[i].key + 1;
    }
    // The totals are stored after this succeeds, so a failure leaves the sampler pass's values in
    // place.
    if (!__glBuildUniforms(gc, program))
        return false;
    __glBuildBuiltinStateMap(program);
    program->activeUniformMaxLength = longest + 1;
    program->activeUniformCount = keys;
    return true;
}

// Gives each element of each uniform, aggregates included, and then of each sampler uniform its
// own location. A location is an index into this array, which leads back to the table, the entry
// and the element.
bool __glBuildUniformLocations(__GlContext *gc, __GlProgramObject *program)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < program->uniformCount; i++)
        total += program->uniforms[i].elementCount;
    for (uint32_t i = 0; i < program->samplerUniformCount; i++)
        total += program->samplerUniforms[i].elementCount;
    if (total == 0) {
        program->locationCount = 0;
        return true;
    }
    // More than 0x00FFFFFF locations are treated like a failed allocation, before the 64-bit total
    // is narrowed.
    auto *locations = static_cast<__GlUniformLocation *>(
        total <= 0x00FFFFFFu ? gc->os.allocateArray(gc, uint32_t(total), sizeof(__GlUniformLocation)) : nullptr);
    if (!locations) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    // The earlier array is let go once the new one exists, so a failure leaves the pointer and
    // count as they were.
    GlslFree(gc, program->locations);
    program->locations = locations;
    program->locationCount = uint32_t(total);
    uint32_t at = 0;
    for (uint32_t i = 0; i < program->uniformCount; i++) {
        // Elements are consecutive: a first uniform of 3 elements starts at 0 and the next one at
        // 3.
        program->uniforms[i].firstLocation = at;
        for (uint32_t e = 0; e < program->uniforms[i].elementCount; e++)
            locations[at++] = {0, i, e};
    }
    for (uint32_t i = 0; i < program->samplerUniformCount; i++) {
        program->samplerUniforms[i].firstLocation = at;
        for (uint32_t e = 0; e < program->samplerUniforms[i].elementCount; e++)
            locations[at++] = {1, i, e};
    }
    return true;
}

bool __glReadProgramUniformTables(__GlContext *gc, __GlProgramObject *program)
{
    // The order matters and the first failure stops the chain, leaving what was already built to
    // be released later.
    return __glReadSamplerBindings(gc, program) && __glReadUniformBindings(gc, program) &&
           __glBuildUniformLocations(gc, program);
}

// Splits a queried name into its base length and last subscript. Without a subscript the index is
// 0, the first element; false means that the name ends in a bracket but has no valid number there.
bool __glParseUniformSubscript(const char *name, uint32_t *baseLength, int32_t *index, bool *hasSubscript)
{
    const size_t length = std::strlen(name);
    *index = 0;
    // Four characters are the least a subscripted name can have, as in "a[0]".
    if (length >= 4 && name[length - 1] == ']') {
        // The last bracket counts: "a[1].b[2]" has the base "a[1].b" and index 2, so inner
        // subscripts stay part of the name.
        const char *open = std::strrchr(name, '[');
        if (!open)
            return false;
        uint64_t value = 0;
        for (const char *c = open + 1; c < name + length - 1; c++) {
            if (*c < '0' || *c > '9')
                return false;
            value = value * 10 + uint64_t(*c - '0');
            // Once too large, the value is pinned just past the int32_t range, and further digits
            // bring it back there, so no length of number can wrap it. The index then becomes -1,
            // which the lookups refuse.
            if (value > 0x7FFFFFFF)
                value = 0x80000000u; // past 32 bits: no element
        }
        *baseLength = uint32_t(open - name);
        *index = value > 0x7FFFFFFF ? -1 : int32_t(value);
        *hasSubscript = true;
        return true;
    }
    *baseLength = uint32_t(length);
    *hasSubscript = false;
    return true;
}

int32_t __glFindUniformLocation(const __GlProgramObject *program, const char *name, uint32_t baseLength,
                                int32_t index)
{
    for (uint32_t i = 0; i < program->uniformCount; i++) {
        const __GlUniform &u = program->uniforms[i];
        // The length is compared first, because name may go on with a subscript and a prefix alone
        // must not match.
        if (std::strlen(u.name) != baseLength || std::strncmp(u.name, name, baseLength) != 0)
            continue;
        // First location 7 with index 2 of 4 elements gives 9. A matching name with an index out
        // of range ends the search with -1.
        return index >= 0 && uint32_t(index) < u.elementCount ? int32_t(u.firstLocation + uint32_t(index)) : -1;
    }
    return -1;
}

int32_t __glFindSamplerLocation(const __GlProgramObject *program, const char *name, uint32_t baseLength,
                                int32_t index)
{
    for (uint32_t i = 0; i < program->samplerUniformCount; i++) {
        const __GlSamplerUniform &s = program->samplerUniforms[i];
        if (std::strlen(s.name) != baseLength || std::strncmp(s.name, name, baseLength) != 0)
            continue;
        // Sampler locations continue after those of the uniforms, so the result needs no mark to
        // tell the two apart.
        return index >= 0 && uint32_t(index) < s.elementCount ? int32_t(s.firstLocation + uint32_t(index)) : -1;
    }
    return -1;
}

namespace
{

void GlslCopyName(const char *text, int32_t bufSize, int32_t *length, char *out)
{
    // Without room even for the terminator nothing is written, the length included.
    if (bufSize <= 0)
        return;
    const size_t have = std::strlen(text);
    // Keeps one byte for the terminator: "color" into a buffer of 4 becomes "col" with length 3.
    const size_t n = have < size_t(bufSize - 1) ? have : size_t(bufSize - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    if (length)
        *length = int32_t(n);
}

} // namespace

// The index is matched with the records' keys, not with positions in the uniform table, so
// built-in state is found as well. If no record has it, the outputs stay untouched and false lets
// the caller try elsewhere.
bool __glGetActiveUniformInfo(const __GlProgramObject *program, uint32_t index, int32_t bufSize, int32_t *length,
                              int32_t *size, uint32_t *type, char *name)
{
    const __GlslUniformBinding *records = program->uniformBindings;
    for (uint32_t i = 0; i < program->uniformBindingCount; i++) {
        if (records[i].key != index)
            continue;
        uint32_t last = i;
        // Goes to the end of the run: size and type come from its last record, the name from its
        // first.
        while (last + 1 < program->uniformBindingCount && records[last + 1].key == index)
            last++;
        *size = int32_t(records[last].endElement);
        *type = kGlslTypes[records[last].typeCode].glType;
        GlslCopyName(records[i].name, bufSize, length, name);
        return true;
    }
    return false;
}

bool __glGetActiveSamplerInfo(const __GlProgramObject *program, uint32_t index, int32_t bufSize, int32_t *length,
                              int32_t *size, uint32_t *type, char *name)
{
    for (uint32_t i = 0; i < program->samplerUniformCount; i++) {
        const __GlSamplerUniform &s = program->samplerUniforms[i];
        if (s.key != index)
            continue;
        int32_t used = 1;
        // Counting down to 1 leaves element 0 to the default size of 1. An elementCount is at
        // least 1 after the table check, so the unsigned start cannot wrap.
        for (uint32_t e = s.elementCount - 1; e >= 1; e--)
            if (s.elements[e].vertexUsed || s.elements[e].fragmentUsed) {
                used = int32_t(e) + 1;
                break;
            }
        *size = used;
        *type = s.type;
        GlslCopyName(s.name, bufSize, length, name);
        return true;
    }
    return false;
}

// Releases what the link readers built and nulls each pointer with its count, so it can run on a
// program that has no tables and run again later. The record itself stays with the caller.
void __glFreeProgramTables(__GlContext *gc, __GlProgramObject *program)
{
    GlslFree(gc, program->uniformBindings);
    // Has to be 0 before __glBuildUniforms runs below, or that call would build a new table from
    // freed records.
    program->uniformBindingCount = 0;
    for (auto &stage : program->constantBuffers)
        for (__GlConstantBufferRef *&ref : stage)
            GlslFree(gc, ref);
    __glBuildUniforms(gc, program); // with no records: frees the table
    GlslFree(gc, program->samplerBindings);
    program->samplerBindingCount = 0;
    // The inner arrays go first, while the entries that hold their pointers still exist.
    for (uint32_t i = 0; program->samplerUniforms && i < program->samplerUniformCount; i++) {
        GlslFree(gc, program->samplerUniforms[i].unitValues);
        GlslFree(gc, program->samplerUniforms[i].elements);
    }
    GlslFree(gc, program->samplerUniforms);
    program->samplerUniformCount = 0;
    GlslFree(gc, program->attribs);
    program->attribCount = 0;
    GlslFree(gc, program->vertexOutputs);
    GlslFree(gc, program->geometryOutputs);
    GlslFree(gc, program->fragmentInputs);
    GlslFree(gc, program->fragData);
    program->vertexOutputCount = program->geometryOutputCount = program->fragmentInputCount = 0;
    program->fragDataCount = 0;
    GlslFree(gc, program->locations);
    program->locationCount = 0;
}
