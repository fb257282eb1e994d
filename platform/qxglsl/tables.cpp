// The binding tables of a linked program: uniforms and built-in state in
// sequential 16-byte registers of each reading stage's buffer 0 (bindable
// uniforms in buffers of their own), samplers in sequential slots per stage,
// attributes, stage outputs and inputs, fragment outputs.
#include "tables.h"

#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace qxglsl {
namespace {

using glslang::TType;

// The limit holds for each buffer of each stage separately. BuildUniforms compares a buffer's end
// with it, so a buffer that ends at 256 is accepted and one that ends at 257 is refused.
constexpr uint32_t kRegistersPerBuffer = 256;
// Indexed by stage in the order of LinkInput::stage: vertex, geometry, fragment.
constexpr uint32_t kSamplerSlots[3] = {4, 16, 16};
// Together with buffer 0 this makes the 15 columns of nextRegister in BuildUniforms, so the two
// must change together.
constexpr uint32_t kBindableBuffers = 14;
constexpr uint32_t kInputRegisters = 16;

// The type pointer leads into the stage's tree, so a Referenced must not outlive that tree. The
// name is a copy of its own.
struct Referenced {
    std::string name;
    const TType *type;
    glslang::TStorageQualifier storage;
};

// The symbols a stage's code reads or writes, in first-reference order
// (declarations the code never touches left out).
class Collector : public glslang::TIntermTraverser {
public:
    std::vector<Referenced> symbols;

    bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate *node) override
    {
        // The linker objects list declared globals whether or not code uses them. Returning false
        // keeps the traversal out of that list, so only symbols met in real code are collected.
        return node->getOp() != glslang::EOpLinkerObjects;
    }
    void visitSymbol(glslang::TIntermSymbol *s) override
    {
        std::string name = s->getName().c_str();
        // A name is kept at its first reference only. The order of this list later decides the
        // register numbers of attributes and varyings, so it must not be sorted. A struct uniform
        // appears once under its root name, whichever member is read.
        for (const Referenced &r : symbols)
            if (r.name == name)
                return;
        symbols.push_back({name, &s->getType(), s->getQualifier().storage});
    }
};

// The type code of one element of a type; false for types the tables
// cannot describe.
bool TypeCode(const TType &t, uint32_t *code)
{
    using namespace glslang;
    if (t.getBasicType() == EbtSampler) {
        const TSampler &s = t.getSampler();
        // Storage images and multisample samplers have no code here.
        if (s.image || s.ms)
            return false;
        if (s.type == EbtFloat) {
            static const struct {
                TSamplerDim dim;
                bool arrayed, shadow;
                uint32_t code;
            } rows[] = {{Esd1D, false, false, 25}, {Esd2D, false, false, 26}, {Esd3D, false, false, 27},
                        {EsdCube, false, false, 28}, {EsdRect, false, false, 29}, {EsdRect, false, true, 30},
                        {Esd1D, false, true, 31}, {Esd2D, false, true, 32}, {Esd1D, true, false, 33},
                        {Esd2D, true, false, 34}, {Esd1D, true, true, 35}, {Esd2D, true, true, 36},
                        {EsdCube, false, true, 37}, {EsdBuffer, false, false, 38}};
            // A combination without a row, such as an array of cube layers, is refused rather than
            // mapped to a near relative.
            for (const auto &r : rows)
                if (r.dim == s.dim && r.arrayed == s.arrayed && r.shadow == s.shadow) {
                    *code = r.code;
                    return true;
                }
            return false;
        }
        if ((s.type != EbtInt && s.type != EbtUint) || s.shadow)
            return false;
        // The position of a row is part of its code, so rows must not be reordered. Signed
        // samplers count up from 39 and unsigned ones from 47: an unsigned 3D sampler is row 2 and
        // gets 49, a signed 2D array is row 6 and gets 45.
        static const struct {
            TSamplerDim dim;
            bool arrayed;
        } rows[] = {{Esd1D, false}, {Esd2D, false}, {Esd3D, false}, {EsdCube, false},
                    {EsdRect, false}, {Esd1D, true},  {Esd2D, true}, {EsdBuffer, false}};
        for (uint32_t i = 0; i < 8; ++i)
            if (rows[i].dim == s.dim && rows[i].arrayed == s.arrayed) {
                *code = (s.type == EbtInt ? 39 : 47) + i;
                return true;
            }
        return false;
    }
    // A struct has no code of its own. Uniform structs are described leaf by leaf, while an
    // attribute or varying of struct type makes its builder fail.
    if (t.isStruct())
        return false;
    if (t.isMatrix()) {
        if (t.getBasicType() != EbtFloat)
            return false;
        // GLSL names the columns first: mat3x4 has 3 columns and 4 rows, so it reads codes[1][2]
        // and gets 18.
        static const uint32_t codes[3][3] = {{12, 15, 16}, {17, 13, 18}, {19, 20, 14}}; // [cols-2][rows-2]
        const int c = t.getMatrixCols(), r = t.getMatrixRows();
        if (c < 2 || c > 4 || r < 2 || r > 4)
            return false;
        *code = codes[c - 2][r - 2];
        return true;
    }
    // A scalar has vector size 1. Each basic type owns four codes in a row, so a vec3 gets 8 + 3 -
    // 1 = 10. Unsigned vectors start at 21 because 12 to 20 belong to the matrices.
    const uint32_t n = uint32_t(t.getVectorSize());
    if (n < 1 || n > 4)
        return false;
    switch (t.getBasicType()) {
    case EbtInt: *code = 0 + n - 1; return true;
    case EbtBool: *code = 4 + n - 1; return true;
    case EbtFloat: *code = 8 + n - 1; return true;
    case EbtUint: *code = 21 + n - 1; return true;
    default: return false;
    }
}

// Registers (columns) one element takes, and its write mask.
uint32_t RegistersPerElement(const TType &t)
{
    return t.isMatrix() ? uint32_t(t.getMatrixCols()) : 1;
}
uint32_t WriteMask(const TType &t)
{
    // One register holds one matrix column, so the mask covers the rows: a vec3 gives 7 and a
    // mat4x2 gives 3. The clamp keeps the mask from ever being 0.
    const int n = t.isMatrix() ? t.getMatrixRows() : t.getVectorSize();
    return (1u << std::clamp(n, 1, 4)) - 1;
}

// A declared outer size wins over the reflected one, which only serves arrays declared without a
// size. The result is at least 1, so callers can loop and multiply without a zero case.
uint32_t ElementCount(const TType &t, int reflected)
{
    if (!t.isArray())
        return 1;
    if (t.isSizedArray() && t.getOuterArraySize() > 0)
        return uint32_t(t.getOuterArraySize());
    return reflected > 0 ? uint32_t(reflected) : 1;
}

// Registers a whole variable takes when every member starts a register.
uint32_t TotalRegisters(const TType &t)
{
    // Nothing is packed. For struct { vec4 a; float b[3]; } s[2] one element takes 1 + 3 registers
    // and the whole variable 8. An array without a size counts as one element.
    const uint32_t count = t.isArray() && t.isSizedArray() ? uint32_t(t.getOuterArraySize()) : 1;
    uint32_t one = 0;
    if (t.isStruct()) {
        for (const glslang::TTypeLoc &m : *t.getStruct())
            one += TotalRegisters(*m.type);
    } else {
        one = t.isMatrix() ? uint32_t(t.getMatrixCols()) : 1;
    }
    return count * one;
}

// The register of a reflected leaf ("s[1].b") inside its variable's layout;
// false when the path does not fit the type.
bool LeafRegister(const TType &root, const std::string &path, uint32_t *reg)
{
    // A working copy of the type is narrowed one path step at a time while offset grows. With
    // struct { vec4 a; float b[3]; } s[2], the path "s[1].b" adds 1 * 4 for the index and 1 for
    // the skipped member a, giving register 5.
    TType t;
    t.shallowCopy(root);
    size_t at = path.find_first_of("[.");
    uint32_t offset = 0;
    // The walk ends when no separator is left or when the path closes with ']'. A plain name has
    // no separator at all and lands on register 0.
    while (at != std::string::npos && at < path.size()) {
        if (path[at] == '[') {
            const size_t close = path.find(']', at);
            if (close == std::string::npos || !t.isArray())
                return false;
            const uint32_t index = uint32_t(std::strtoul(path.c_str() + at + 1, nullptr, 10));
            // This constructor strips one array level. Once the last level is gone the type is no
            // longer an array, which the member branch below insists on.
            TType element(t, 0);
            offset += index * TotalRegisters(element);
            t.shallowCopy(element);
            at = close + 1;
        } else {
            const size_t end = path.find_first_of("[.", at + 1);
            const std::string member = path.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            if (!t.isStruct() || t.isArray())
                return false;
            bool found = false;
            for (const glslang::TTypeLoc &m : *t.getStruct()) {
                if (member == m.type->getFieldName().c_str()) {
                    t.shallowCopy(*m.type);
                    found = true;
                    break;
                }
                // Only members ahead of the wanted one add to the offset, since the loop breaks
                // before reaching this line for the match.
                offset += TotalRegisters(*m.type);
            }
            if (!found)
                return false;
            at = end;
        }
    }
    *reg = offset;
    return true;
}

std::string BaseName(const std::string &name)
{
    // "s[1].b" becomes "s", and a name without separators is returned whole because substr accepts
    // npos as a length. The result is what ties reflected names to collected symbols and to the
    // bindable set.
    return name.substr(0, name.find_first_of("[."));
}

// The result points into the list and holds only while the list is unchanged.
const Referenced *FindSymbol(const std::vector<Referenced> &list, const std::string &name)
{
    for (const Referenced &r : list)
        if (r.name == name)
            return &r;
    return nullptr;
}

// Built-in attribute and varying names: class and index within the class.
bool BuiltinClass(const std::string &name, uint32_t *cls, uint32_t *index)
{
    // Names from both sides of a stage boundary share entries on purpose: gl_FrontColor written by
    // a vertex stage and gl_Color read by a fragment stage both give the colour class with index
    // 0, so the two records match. Back colours differ only by index 1.
    static const struct {
        const char *name;
        uint32_t cls, index;
    } rows[] = {{"gl_Vertex", kGlslClassPosition, 0},
                {"gl_Position", kGlslClassPosition, 0},
                {"gl_Normal", kGlslClassNormal, 0},
                {"gl_Color", kGlslClassColor, 0},
                {"gl_FrontColor", kGlslClassColor, 0},
                {"gl_BackColor", kGlslClassColor, 1},
                {"gl_SecondaryColor", kGlslClassSecondaryColor, 0},
                {"gl_FrontSecondaryColor", kGlslClassSecondaryColor, 0},
                {"gl_BackSecondaryColor", kGlslClassSecondaryColor, 1},
                {"gl_FogCoord", kGlslClassFogCoord, 0},
                {"gl_FogFragCoord", kGlslClassFogCoord, 0},
                {"gl_TexCoord", kGlslClassTexCoord, 0},
                {"gl_PointSize", kGlslClassPointSize, 0},
                {"gl_ClipVertex", kGlslClassClipVertex, 0},
                {"gl_FragCoord", kGlslClassFragCoord, 0},
                {"gl_FrontFacing", kGlslClassFrontFacing, 0}};
    for (const auto &r : rows)
        if (name == r.name) {
            *cls = r.cls;
            *index = r.index;
            return true;
        }
    // The prefix is 16 characters long, so the single digit sits at index 16: gl_MultiTexCoord3
    // gives the texture-coordinate class with index 3.
    if (name.rfind("gl_MultiTexCoord", 0) == 0 && name.size() == 17 && name[16] >= '0' && name[16] <= '7') {
        *cls = kGlslClassTexCoord;
        *index = uint32_t(name[16] - '0');
        return true;
    }
    // Both outputs are left untouched here, so the callers fill in the generic class and its index
    // themselves.
    return false;
}

bool IsVaryingOut(glslang::TStorageQualifier q)
{
    // glslang gives these built-in outputs storage qualifiers of their own, so a test for
    // EvqVaryingOut alone would miss gl_Position.
    return q == glslang::EvqVaryingOut || q == glslang::EvqPosition || q == glslang::EvqPointSize ||
           q == glslang::EvqClipVertex;
}
bool IsVaryingIn(glslang::TStorageQualifier q)
{
    // As with the outputs, gl_FrontFacing and gl_FragCoord carry their own qualifiers.
    return q == glslang::EvqVaryingIn || q == glslang::EvqFace || q == glslang::EvqFragCoord;
}

const char *StageName(uint32_t s)
{
    return s == 0 ? "vertex" : s == 1 ? "geometry" : "fragment";
}

bool BuildUniforms(const LinkInput &in, const std::vector<Referenced> (&refs)[3], LinkedTables *out,
                   std::string *reason)
{
    glslang::TProgram &program = *in.program;
    // Reflection must be built before the uniforms can be counted or fetched. Its indices become
    // the record keys, so the records of one uniform share a key across stages and sampler
    // elements.
    program.buildReflection(EShReflectionDefault);
    // The second index is the buffer. Only column 0 ever advances, because members of bindable
    // uniforms take their place from LeafRegister.
    uint32_t nextRegister[3][15] = {};
    uint32_t nextSlot[3] = {};
    std::vector<std::string> bindableOrder;
    const int n = program.getNumUniformVariables();
    for (int key = 0; key < n; ++key) {
        const glslang::TObjectReflection &u = program.getUniform(key);
        const TType *type = u.getType();
        uint32_t code = 0;
        if (!type || !TypeCode(*type, &code)) {
            *reason = "uniform " + u.name + " has a type the driver cannot take";
            return false;
        }
        // Use is judged by the root variable: a stage that reads only s.a still gets records and
        // registers for each reflected leaf of s.
        const std::string base = BaseName(u.name);
        bool used[3] = {};
        for (uint32_t s = 0; s < 3; ++s)
            used[s] = FindSymbol(refs[s], base) != nullptr;
        const uint32_t count = ElementCount(*type, u.size);
        if (type->getBasicType() == glslang::EbtSampler) {
            // A sampler array gives one record per element, each holding the slots of all three
            // stages, unlike plain uniforms, which give one record per stage.
            for (uint32_t e = 0; e < count; ++e) {
                __GlslSamplerBinding r{};
                r.name = out->Keep(u.name);
                r.key = uint32_t(key);
                r.typeCode = code;
                r.isArray = type->isArray();
                r.elementCount = count;
                r.elementIndex = e;
                uint32_t *usedFlags[3] = {&r.vertexUsed, &r.geometryUsed, &r.fragmentUsed};
                int32_t *extras[3] = {&r.vertexExtra, &r.geometryExtra, &r.fragmentExtra};
                uint32_t *slots[3] = {&r.vertexSlot, &r.geometrySlot, &r.fragmentSlot};
                // Slot 0 is a real slot, so an unused stage is told apart by its used flag of 0
                // and its extra of -1. Slots run on within each stage: sampler2D t[3] after one
                // earlier sampler takes 1, 2 and 3.
                for (uint32_t s = 0; s < 3; ++s) {
                    *extras[s] = -1;
                    if (!used[s])
                        continue;
                    if (nextSlot[s] >= kSamplerSlots[s]) {
                        *reason = std::string("too many samplers in the ") + StageName(s) + " stage";
                        return false;
                    }
                    *usedFlags[s] = 1;
                    *extras[s] = 0;
                    *slots[s] = nextSlot[s]++;
                }
                out->Add(kGlslBindSamplers, r);
            }
            continue;
        }
        const uint32_t stateId = BuiltinStateId(u.name);
        uint32_t end = count;
        // Built-in arrays are cut to the elements reflection reports. With 8 matrices declared and
        // a reflected size of 2, end is 2 and a mat4 array takes 8 registers instead of 32. Arrays
        // of the application keep their full count.
        if (stateId && type->isArray() && u.size > 0)
            end = std::min(count, uint32_t(u.size));
        const bool bindable = !stateId && in.bindable->count(base) != 0;
        uint32_t buffer = 0;
        if (bindable) {
            // The buffer number is the place in first-seen order plus one. Leaves of the same
            // bindable variable find the same entry and so share a buffer, with the same number in
            // every stage.
            auto it = std::find(bindableOrder.begin(), bindableOrder.end(), base);
            if (it == bindableOrder.end()) {
                // The check comes before the insertion, so the fourteenth variable still fits and
                // the fifteenth fails.
                if (bindableOrder.size() == kBindableBuffers) {
                    *reason = "too many bindable uniforms";
                    return false;
                }
                bindableOrder.push_back(base);
                it = bindableOrder.end() - 1;
            }
            buffer = uint32_t(it - bindableOrder.begin()) + 1;
        }
        const uint32_t registers = RegistersPerElement(*type) * (stateId ? end : count);
        for (uint32_t s = 0; s < 3; ++s) {
            if (!used[s])
                continue;
            __GlslUniformBinding r{};
            r.key = uint32_t(key);
            r.name = out->Keep(u.name);
            r.stateId = stateId;
            r.typeCode = code;
            r.isArray = type->isArray();
            r.elementCount = count;
            r.firstElement = 0;
            r.endElement = end;
            r.stage = s;
            r.bufferIndex = buffer;
            // Each stage counts for itself, so one uniform can sit at different registers in two
            // stages. A mat4 followed by a vec4 takes registers 0 to 3 and then 4, with bufferEnd
            // 4 and 5.
            r.reg = nextRegister[s][buffer];
            r.bufferEnd = r.reg + registers;
            if (bindable) {
                // Members sit where the application's buffer holds them.
                const Referenced *root = FindSymbol(refs[s], base);
                // root cannot be null, because used[s] came from the same lookup.
                if (!LeafRegister(*root->type, u.name, &r.reg)) {
                    *reason = "bindable uniform " + u.name + " has no place in its buffer";
                    return false;
                }
                // For a bindable uniform this is the size of the whole variable, not the end of
                // this leaf, so each leaf reports the same buffer end.
                r.bufferEnd = TotalRegisters(*root->type);
            }
            r.writeMask = WriteMask(*type);
            r.bindable = bindable;
            if (r.bufferEnd > kRegistersPerBuffer) {
                *reason = std::string("too many uniform registers in the ") + StageName(s) + " stage";
                return false;
            }
            if (!bindable)
                nextRegister[s][buffer] = r.bufferEnd;
            out->Add(kGlslBindUniforms, r);
        }
    }
    return true;
}

bool BuildAttributes(const LinkInput &in, const std::vector<Referenced> &vertex, LinkedTables *out,
                     std::string *reason)
{
    // One bit stands for one generic location. Bound names and gl_Vertex must set their bits
    // before the second loop hands out free locations, otherwise an unbound attribute could land
    // on a location claimed by a later one.
    uint32_t usedLocations = 0, nextRegister = 0;
    bool position = false;
    for (const Referenced &r : vertex)
        if (r.storage == glslang::EvqVaryingIn && r.name == "gl_Vertex")
            position = true;
    // Bound user attributes first claim their locations.
    for (const Referenced &r : vertex) {
        if (r.storage != glslang::EvqVaryingIn || r.name.rfind("gl_", 0) == 0)
            continue;
        auto it = in.attribBindings->find(r.name);
        if (it != in.attribBindings->end())
            for (uint32_t k = 0; k < RegistersPerElement(*r.type); ++k)
                usedLocations |= 1u << ((it->second + k) & 31);
    }
    // gl_Vertex takes location 0 away from the automatic choice.
    if (position)
        usedLocations |= 1u;
    for (const Referenced &r : vertex) {
        if (r.storage != glslang::EvqVaryingIn)
            continue;
        uint32_t code = 0;
        if (!TypeCode(*r.type, &code) || r.type->isArray()) {
            *reason = "attribute " + r.name + " has a type the driver cannot take";
            return false;
        }
        const uint32_t slots = RegistersPerElement(*r.type);
        __GlslAttribBinding a{};
        a.name = out->Keep(r.name);
        a.typeCode = code;
        a.elementCount = 1;
        if (!BuiltinClass(r.name, &a.attribClass, &a.location)) {
            if (r.name.rfind("gl_", 0) == 0)
                continue; // gl_VertexID and its like take no input register
            a.attribClass = kGlslClassGeneric;
            auto it = in.attribBindings->find(r.name);
            if (it != in.attribBindings->end()) {
                a.location = it->second;
            } else {
                // Looks for the lowest free run of neighbouring locations. A mat3 has the run 7:
                // with only location 0 taken it collides at 0, fits at 1, and the used bits become
                // 15.
                const uint32_t run = (1u << slots) - 1;
                uint32_t at = 0;
                while (at + slots <= 16 && (usedLocations & (run << at)))
                    ++at;
                if (at + slots > 16) {
                    *reason = "too many vertex attributes";
                    return false;
                }
                a.location = at;
                usedLocations |= run << at;
            }
            // The last column must fit too: a mat4 may be bound at 12 but not at 13.
            if (a.location + slots > 16) {
                *reason = "attribute " + r.name + " is bound past the last generic attribute";
                return false;
            }
        }
        // Input registers follow the order of reference and have nothing to do with locations: an
        // attribute at location 5 can sit in register 0.
        a.inputRegister = nextRegister;
        nextRegister += slots;
        if (nextRegister > kInputRegisters) {
            *reason = "too many vertex input registers";
            return false;
        }
        out->Add(kGlslBindAttributes, a);
    }
    return true;
}

// Outputs of a stage (kinds 1, 3) or the fragment stage's inputs (kind 4).
bool BuildVaryings(const std::vector<Referenced> &symbols, bool outputs, uint32_t kind,
                   const std::vector<Referenced> *matchOutputs, LinkedTables *out, std::string *reason)
{
    uint32_t nextIndex = 0, nextRegister = 0, key = 0;
    std::map<std::string, uint32_t> generic;
    // Repeats the numbering that the feeding stage's own outputs received, so it must use the same
    // filter, order and step as the main loop. With outputs float a[2] and vec3 b, a gets 0 and b
    // gets 2, and a fragment stage that reads only b still gets 2.
    if (matchOutputs) {
        uint32_t index = 0;
        for (const Referenced &r : *matchOutputs)
            if (IsVaryingOut(r.storage) && r.name.rfind("gl_", 0) != 0) {
                generic[r.name] = index;
                index += ElementCount(*r.type, 1);
            }
        // Inputs that no output feeds are numbered after the last output, so they cannot share an
        // index with one.
        nextIndex = index;
    }
    for (const Referenced &r : symbols) {
        if (outputs ? !IsVaryingOut(r.storage) : !IsVaryingIn(r.storage))
            continue;
        uint32_t code = 0;
        if (!TypeCode(*r.type, &code)) {
            *reason = "varying " + r.name + " has a type the driver cannot take";
            return false;
        }
        __GlslVaryingBinding v{};
        v.name = out->Keep(r.name);
        v.typeCode = code;
        v.elementCount = ElementCount(*r.type, 1);
        if (BuiltinClass(r.name, &v.attribClass, &v.index)) {
            if (r.name == "gl_TexCoord") {
                // The array is split into one record per texture-coordinate set, each with its own
                // key and register and the set number as index. The continue below keeps the whole
                // array from being recorded a second time.
                for (uint32_t e = 0; e < v.elementCount; ++e) {
                    __GlslVaryingBinding t = v;
                    t.key = key++;
                    t.index = e;
                    t.elementCount = 1;
                    t.reg = nextRegister++;
                    out->Add(kind, t);
                }
                continue;
            }
        } else if (r.name.rfind("gl_", 0) == 0) {
            continue;
        } else {
            v.attribClass = kGlslClassGeneric;
            auto it = generic.find(r.name);
            if (it != generic.end()) {
                v.index = it->second;
            } else {
                v.index = nextIndex;
                nextIndex += v.elementCount;
            }
        }
        v.key = key++;
        v.reg = nextRegister;
        // Registers count matrix columns while the index counts elements: a mat3 array of 2 moves
        // the register on by 6 and the index by 2.
        nextRegister += v.elementCount * RegistersPerElement(*r.type);
        out->Add(kind, v);
    }
    return true;
}

bool BuildFragmentOutputs(const LinkInput &in, const std::vector<Referenced> &fragment, LinkedTables *out,
                          std::string *reason)
{
    uint32_t next = 0;
    for (const Referenced &r : fragment) {
        if (r.storage == glslang::EvqFragColor && r.name != "gl_FragData") {
            out->Add(kGlslBindFragmentOutputs, __GlslFragDataBinding{out->Keep(r.name), 0, 0, 0});
            // Keeps index 0 for this output, so a later unbound user output starts at 1.
            next = std::max(next, 1u);
        } else if (r.storage == glslang::EvqFragColor) {
            // An array without a size stands for all 8 targets, and no more than 8 records are
            // written.
            for (uint32_t e = 0; e < ElementCount(*r.type, 8) && e < 8; ++e)
                out->Add(kGlslBindFragmentOutputs, __GlslFragDataBinding{out->Keep(r.name), e, e, 0});
        } else if (r.storage == glslang::EvqVaryingOut) {
            auto it = in.fragDataBindings->find(r.name);
            // A name bound by the application keeps its index and leaves the counter alone. Both
            // kinds then pass the same limit of 8.
            const uint32_t index = it != in.fragDataBindings->end() ? it->second : next++;
            if (index >= 8) {
                *reason = "too many fragment outputs";
                return false;
            }
            out->Add(kGlslBindFragmentOutputs, __GlslFragDataBinding{out->Keep(r.name), index, index, 0});
        }
    }
    return true;
}

} // namespace

uint32_t RecordSize(uint32_t kind)
{
    // Copy and Replace step through the raw bytes by these sizes, so the type given to Add for a
    // kind must be the one listed here.
    switch (kind) {
    case kGlslBindAttributes: return sizeof(__GlslAttribBinding);
    case kGlslBindVertexOutputs:
    case kGlslBindGeometryOutputs:
    case kGlslBindFragmentInputs: return sizeof(__GlslVaryingBinding);
    case kGlslBindFragmentOutputs: return sizeof(__GlslFragDataBinding);
    case kGlslBindUniforms: return sizeof(__GlslUniformBinding);
    case kGlslBindSamplers: return sizeof(__GlslSamplerBinding);
    default: return 0;
    }
}

void LinkedTables::Copy(uint32_t kind, uint32_t count, void *out) const
{
    if (kind >= 8)
        return;
    // Asking for more than is held copies only what is there. The caller's memory must have room
    // for n records of this kind.
    const size_t n = std::min(count, count_[kind]);
    std::memcpy(out, records_[kind].data(), n * RecordSize(kind));
}

void LinkedTables::Replace(uint32_t kind, const uint8_t *records, uint32_t count)
{
    if (kind >= 8)
        return;
    // The old records are dropped and the count is set along with the bytes. Name pointers inside
    // the records are copied as they are, so their strings must live on elsewhere.
    records_[kind].assign(records, records + size_t(count) * RecordSize(kind));
    count_[kind] = count;
}

const char *LinkedTables::Keep(const std::string &name)
{
    // A std::list never moves its elements, so a returned pointer survives later additions and the
    // splice in AdoptNames. In a vector, growth could move the strings and leave the records with
    // dangling names.
    names_.push_back(name);
    return names_.back().c_str();
}

uint32_t BuiltinStateId(const std::string &name)
{
    // The gaps in these ids are filled by the computed names below: 30 to 39 by the materials, 40
    // to 135 by the light sources and 139 to 186 by the light products.
    static const std::map<std::string, uint32_t> plain = {
        {"gl_ModelViewMatrix", 1},
        {"gl_ProjectionMatrix", 2},
        {"gl_ModelViewProjectionMatrix", 3},
        {"gl_TextureMatrix", 4},
        {"gl_NormalMatrix", 5},
        {"gl_ModelViewMatrixInverse", 6},
        {"gl_ProjectionMatrixInverse", 7},
        {"gl_ModelViewProjectionMatrixInverse", 8},
        {"gl_TextureMatrixInverse", 9},
        {"gl_ModelViewMatrixTranspose", 10},
        {"gl_ProjectionMatrixTranspose", 11},
        {"gl_ModelViewProjectionMatrixTranspose", 12},
        {"gl_TextureMatrixTranspose", 13},
        {"gl_ModelViewMatrixInverseTranspose", 14},
        {"gl_ProjectionMatrixInverseTranspose", 15},
        {"gl_ModelViewProjectionMatrixInverseTranspose", 16},
        {"gl_TextureMatrixInverseTranspose", 17},
        {"gl_NormalScale", 18},
        {"gl_DepthRange.near", 19},
        {"gl_DepthRange.far", 20},
        {"gl_DepthRange.diff", 21},
        {"gl_ClipPlane", 22},
        {"gl_Point.size", 23},
        {"gl_Point.sizeMin", 24},
        {"gl_Point.sizeMax", 25},
        {"gl_Point.fadeThresholdSize", 26},
        {"gl_Point.distanceConstantAttenuation", 27},
        {"gl_Point.distanceLinearAttenuation", 28},
        {"gl_Point.distanceQuadraticAttenuation", 29},
        {"gl_LightModel.ambient", 136},
        {"gl_FrontLightModelProduct.sceneColor", 137},
        {"gl_BackLightModelProduct.sceneColor", 138},
        {"gl_TextureEnvColor", 187},
        {"gl_EyePlaneS", 188},
        {"gl_EyePlaneT", 189},
        {"gl_EyePlaneR", 190},
        {"gl_EyePlaneQ", 191},
        {"gl_ObjectPlaneS", 192},
        {"gl_ObjectPlaneT", 193},
        {"gl_ObjectPlaneR", 194},
        {"gl_ObjectPlaneQ", 195},
        {"gl_Fog.color", 196},
        {"gl_Fog.density", 197},
        {"gl_Fog.start", 198},
        {"gl_Fog.end", 199},
        {"gl_Fog.scale", 200},
    };
    if (auto it = plain.find(name); it != plain.end())
        return it->second;
    static const char *const material[] = {"emission", "ambient", "diffuse", "specular", "shininess"};
    for (uint32_t side = 0; side < 2; ++side) {
        const std::string prefix = side ? "gl_BackMaterial." : "gl_FrontMaterial.";
        // gl_BackMaterial.diffuse is side 1 and member 2, so it gives 30 + 5 + 2 = 37.
        for (uint32_t k = 0; k < 5; ++k)
            if (name == prefix + material[k])
                return 30 + 5 * side + k;
    }
    // gl_LightSource[u].member, gl_FrontLightProduct[u].member, gl_BackLightProduct[u].member
    static const char *const light[] = {"ambient",       "diffuse",       "specular",         "position",
                                        "halfVector",    "spotDirection", "spotExponent",     "spotCutoff",
                                        "spotCosCutoff", "constantAttenuation", "linearAttenuation",
                                        "quadraticAttenuation"};
    // The light products use only the first three names of the light list, so ambient, diffuse and
    // specular must stay at its front.
    static const struct {
        const char *prefix;
        uint32_t base, stride, members;
    } arrays[] = {{"gl_LightSource[", 40, 12, 12}, {"gl_FrontLightProduct[", 139, 3, 3}, {"gl_BackLightProduct[", 163, 3, 3}};
    for (const auto &a : arrays) {
        const size_t len = std::strlen(a.prefix);
        // The four extra characters are the digit, the bracket, the dot and at least one letter of
        // the member, which makes the fixed positions read below valid.
        if (name.compare(0, len, a.prefix) != 0 || name.size() < len + 4)
            continue;
        const char digit = name[len];
        if (digit < '0' || digit > '7' || name[len + 1] != ']' || name[len + 2] != '.')
            return 0;
        const std::string member = name.substr(len + 3);
        // gl_LightSource[2].position gives 40 + 12 * 2 + 3 = 67, and
        // gl_BackLightProduct[7].specular gives the last product id, 186.
        for (uint32_t k = 0; k < a.members; ++k)
            if (member == light[k])
                return a.base + a.stride * uint32_t(digit - '0') + k;
        return 0;
    }
    // BuildUniforms reads 0 as an ordinary uniform, which may be bindable and keeps its full
    // element count.
    return 0;
}

bool BuildTables(const LinkInput &in, LinkedTables *out, std::string *reason)
{
    // References of all stages are gathered first, since uniforms need all three lists and
    // fragment inputs need those of the stage before. An absent stage leaves an empty list, in
    // which nothing counts as used.
    std::vector<Referenced> refs[3];
    for (uint32_t s = 0; s < 3; ++s) {
        if (!in.stage[s] || !in.stage[s]->getTreeRoot())
            continue;
        Collector c;
        in.stage[s]->getTreeRoot()->traverse(&c);
        refs[s] = std::move(c.symbols);
    }
    // When a step fails, out can already hold records from the work before it, so the tables are
    // complete only when this function returns true.
    if (!BuildUniforms(in, refs, out, reason))
        return false;
    if (in.stage[0] && !BuildAttributes(in, refs[0], out, reason))
        return false;
    if (in.stage[0] && !BuildVaryings(refs[0], true, kGlslBindVertexOutputs, nullptr, out, reason))
        return false;
    if (in.stage[1] && !BuildVaryings(refs[1], true, kGlslBindGeometryOutputs, nullptr, out, reason))
        return false;
    if (in.stage[2]) {
        // A geometry stage, when present, feeds the fragment stage in place of the vertex stage.
        // With neither, the fragment inputs are numbered from 0 on their own.
        const std::vector<Referenced> *feeding = in.stage[1] ? &refs[1] : in.stage[0] ? &refs[0] : nullptr;
        if (!BuildVaryings(refs[2], false, kGlslBindFragmentInputs, feeding, out, reason))
            return false;
        if (!BuildFragmentOutputs(in, refs[2], out, reason))
            return false;
    }
    return true;
}

} // namespace qxglsl
