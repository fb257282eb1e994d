// The GLSL compiler library over glslang: shader and program handles, sources
// and info logs, compilation and linking, and the binding tables the driver
// reads after a link, laid out in their 32-bit records.
#include "qxglsl/qxglsl.h"

#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lower.h"
#include "tables.h"

namespace {

using glslang::TType;

// Keeps shaders and programs in one handle table under one lock, and turns attached sources into
// binding tables and token streams. Compiling only checks a source and records the outcome;
// linking parses each attached source again, links the results in glslang, builds the tables and
// lowers each stage. A program takes over new results only after the last step that can fail, so
// source, compile and attach must come before the link. Log and source getters return pointers
// into the stored objects, which a later change or delete invalidates.
struct Shader {
    uint32_t stage = 0;
    std::string source;
    std::string log;
    bool compiled = false;
};

// The tables, tokens and stages of the last good link survive a failed relink; the linked flag is
// what then hides the executables. The two binding maps take effect at the next link.
struct Program {
    // Handles rather than pointers, so a link can notice that an attached shader has since been
    // deleted.
    std::vector<uint32_t> shaders;
    bool stages[3] = {}; // of the last successful link
    std::vector<uint32_t> tokens[3]; // the lowered stages (empty: none)
    // Each record points into the token vector of the same index, so the two must be updated
    // together.
    __GlslExecutable executables[3] = {};
    std::map<std::string, uint32_t> attribBindings, fragDataBindings;
    std::vector<std::string> xfbVaryings;
    std::string log;
    bool linked = false;
    qxglsl::LinkedTables tables; // of the last successful link
    int32_t geometry[3] = {0, 4, 5}; // vertices out, input and output primitive codes
};

// Both halves exist in every object and isProgram says which one counts. The typed finders test
// it, so a handle of the wrong kind behaves like an unknown one.
struct Object {
    bool isProgram = false;
    Shader shader;
    Program program;
};

struct Library {
    std::mutex lock;
    std::map<uint32_t, std::unique_ptr<Object>> objects;
    // Starts at 1 because 0 means failure, and a deleted handle's number is not put back into use.
    uint32_t nextHandle = 1;
    bool processReady = false;
    int32_t limits[6] = {8, 16, 8, -8, 7, 1024};
    uint32_t initializeCount = 0, finalizeCount = 0;
    // Countdowns to a refusal; a negative value means none is pending.
    int32_t refuse[kQxGlslRefuseCount] = {-1, -1, -1, -1};
    bool replaced[8] = {};
    std::vector<uint8_t> replacement[8];
    uint32_t replacementCount[8] = {};
    // What the text getters return for an unknown handle, so that callers still receive a valid C
    // string.
    std::string empty;
    bool executableSet[3] = {};
    __GlslExecutable executable[3] = {};
};

Library &Lib()
{
    static Library *library = new Library; // lives as long as the process
    return *library;
}

// Runs the glslang start-up once per process. Parsing calls it too, so a compile works even if the
// driver never called Initialize. The caller must hold the lock.
void EnsureProcess(Library &lib)
{
    if (!lib.processReady) {
        glslang::InitializeProcess();
        lib.processReady = true;
    }
}

bool Refused(Library &lib, uint32_t what)
{
    int32_t &n = lib.refuse[what];
    if (n < 0)
        return false;
    // With a count of 2, the first two calls pass and leave 1 and then 0; the third is refused and
    // leaves -1, which switches the refusal off.
    if (n-- == 0)
        return true;
    return false;
}

// Call with the lock held. The pointer stays good while other objects come and go, since the map
// holds each object through its own allocation, but it dies with its own handle.
Object *Find(Library &lib, uint32_t handle)
{
    auto it = lib.objects.find(handle);
    return it == lib.objects.end() ? nullptr : it->second.get();
}
Shader *FindShader(Library &lib, uint32_t handle)
{
    Object *o = Find(lib, handle);
    return o && !o->isProgram ? &o->shader : nullptr;
}
Program *FindProgram(Library &lib, uint32_t handle)
{
    Object *o = Find(lib, handle);
    return o && o->isProgram ? &o->program : nullptr;
}
std::string *LogOf(Library &lib, uint32_t handle)
{
    Object *o = Find(lib, handle);
    if (!o)
        return nullptr;
    return o->isProgram ? &o->program.log : &o->shader.log;
}

EShLanguage Language(uint32_t stage)
{
    // Everything that is not vertex or geometry maps to fragment; this relies on CreateShader
    // refusing codes above 2.
    return stage == kGlslStageVertex ? EShLangVertex : stage == kGlslStageGeometry ? EShLangGeometry : EShLangFragment;
}

TBuiltInResource Resources(const Library &lib)
{
    // Works on a copy of glslang's defaults. Only the last three limits given to Initialize are
    // used here, and they affect parses made after that call.
    TBuiltInResource r = *GetDefaultResources();
    r.maxLights = 8;
    r.maxClipPlanes = 6;
    r.maxTextureUnits = 8;
    r.maxTextureCoords = 8;
    r.maxVertexAttribs = 16;
    r.maxDrawBuffers = 8;
    r.maxTextureImageUnits = 16;
    r.maxVertexTextureImageUnits = 4;
    r.maxCombinedTextureImageUnits = 20;
    r.minProgramTexelOffset = lib.limits[3];
    r.maxProgramTexelOffset = lib.limits[4];
    r.maxGeometryTotalOutputComponents = lib.limits[5];
    return r;
}

// The source as glslang reads it: the bindable qualifier blanked (glslang
// does not know it; positions stay) and the names it qualifies gathered.
std::string BlankBindable(const std::string &text, std::set<std::string> *names)
{
    std::string out = text;
    const std::string word = "bindable";
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) {
        // Accepts whole words only: "bindable2" and "unbindable" are left as they are.
        if ((at > 0 && ident(out[at - 1])) || (at + word.size() < out.size() && ident(out[at + word.size()])))
            continue;
        std::fill(out.begin() + long(at), out.begin() + long(at + word.size()), ' ');
        // bindable uniform TYPE NAME
        size_t p = at + word.size();
        std::string tokens[3];
        // For "bindable uniform vec4 tint;" this gives "uniform", "vec4" and "tint". Punctuation
        // ends a word, and a slot that meets punctuation first stays empty.
        for (std::string &t : tokens) {
            while (p < out.size() && std::isspace(static_cast<unsigned char>(out[p])))
                ++p;
            while (p < out.size() && ident(out[p]))
                t += out[p++];
        }
        if (tokens[0] == "uniform" && tokens[1] == "struct") {
            // bindable uniform struct TYPE { ... } NAME
            const size_t close = out.find('}', p);
            // An unclosed struct yields no name; the qualifier is already blanked, and the parser
            // is left to report the broken source.
            if (close == std::string::npos)
                continue;
            std::string name;
            p = close + 1;
            while (p < out.size() && std::isspace(static_cast<unsigned char>(out[p])))
                ++p;
            while (p < out.size() && ident(out[p]))
                name += out[p++];
            if (!name.empty())
                names->insert(name);
        } else if (tokens[0] == "uniform" && !tokens[2].empty()) {
            names->insert(tokens[2]);
        }
    }
    return out;
}

// The TShader holds the parsed tree that the linker reads, so a stage has to stay alive until
// linking and lowering are over.
struct ParsedStage {
    std::unique_ptr<glslang::TShader> shader;
    std::string text;
};

// Parses one source into out. Names of bindable uniforms are added to the set, so a link can
// gather them across stages, while the log is replaced with this parse's messages.
bool ParseShader(Library &lib, const Shader &s, uint32_t fc, ParsedStage *out, std::set<std::string> *bindable,
                 std::string *log)
{
    EnsureProcess(lib);
    out->text = BlankBindable(s.source, bindable);
    out->shader = std::make_unique<glslang::TShader>(Language(s.stage));
    const char *text = out->text.c_str();
    out->shader->setStrings(&text, 1);
    // ftransform() as the product it stands for, so that the matrix and
    // the position it reads are the stage's own uniform and attribute.
    if (s.stage == kGlslStageVertex)
        out->shader->setPreamble("#define ftransform() (gl_ModelViewProjectionMatrix * gl_Vertex)\n");
    const TBuiltInResource resources = Resources(lib);
    // A source without a #version directive is read as version 110; one that has a directive keeps
    // its own. A nonzero fc asks for forward-compatible rules.
    const bool ok = out->shader->parse(&resources, 110, ENoProfile, false, fc != 0, EShMsgDefault);
    *log = out->shader->getInfoLog();
    if (!ok)
        return false;
    // The version is known only once the parse has read the directive. Version 130 passes, 150 is
    // refused, and an ES profile is refused whatever its number.
    const int version = out->shader->getIntermediate()->getVersion();
    if (version > 130 || out->shader->getIntermediate()->getProfile() == EEsProfile) {
        *log += "ERROR: version " + std::to_string(version) + " is not supported\n";
        return false;
    }
    return true;
}

// Counts the terminating null, except that empty text gives 0: "abc" gives 4.
uint32_t Cstring(const std::string &s)
{
    return s.empty() ? 0 : uint32_t(s.size() + 1);
}

} // namespace

extern "C" {

void OGL_Compiler_Initialize(const int32_t *limits)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    // A null pointer keeps the limits already in force; otherwise six ints are read.
    if (limits)
        std::copy(limits, limits + 6, lib.limits);
    EnsureProcess(lib);
    ++lib.initializeCount;
}

// Only counts the call. Objects and glslang's process state stay, so existing handles keep
// working.
void OGL_Compiler_Finalize(void)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    ++lib.finalizeCount;
}

uint32_t OGL_Compiler_CreateShader(uint32_t stage)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    // The stage is tested first, so a bad stage code does not use up a pending refusal.
    if (stage > kGlslStageFragment || Refused(lib, kQxGlslRefuseCreateShader))
        return 0;
    auto o = std::make_unique<Object>();
    o->shader.stage = stage;
    const uint32_t handle = lib.nextHandle++;
    lib.objects[handle] = std::move(o);
    return handle;
}

uint32_t OGL_Compiler_CreateProgram(void)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    if (Refused(lib, kQxGlslRefuseCreateProgram))
        return 0;
    auto o = std::make_unique<Object>();
    o->isProgram = true;
    const uint32_t handle = lib.nextHandle++;
    lib.objects[handle] = std::move(o);
    return handle;
}

void OGL_Compiler_DeleteShader(uint32_t shader)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    // Programs that list this shader are not updated: their linked results stay, but the next link
    // stops at the missing handle.
    if (FindShader(lib, shader))
        lib.objects.erase(shader);
}

void OGL_Compiler_DeleteProgram(uint32_t program)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    if (FindProgram(lib, program))
        lib.objects.erase(program);
}

uint32_t OGL_Compiler_SetShaderSource(uint32_t shader, const char *text, uint32_t fc)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Shader *s = FindShader(lib, shader);
    if (!s || !text)
        return 0;
    s->source = text;
    return 1;
}

uint32_t OGL_Compiler_CompileShader(uint32_t shader, uint32_t fc)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Shader *s = FindShader(lib, shader);
    if (!s)
        return 0;
    // The parsed tree and the bindable names are dropped on return; just the flag and the log are
    // kept.
    ParsedStage parsed;
    std::set<std::string> bindable;
    s->compiled = ParseShader(lib, *s, fc, &parsed, &bindable, &s->log);
    return s->compiled ? 1 : 0;
}

uint32_t OGL_Compiler_ProgramAttachShader(uint32_t program, uint32_t shader)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // Refused comes last, so a call with a bad handle does not advance the countdown.
    if (!p || !FindShader(lib, shader) || Refused(lib, kQxGlslRefuseAttach))
        return 0;
    // Attaching the same shader twice succeeds but lists it once, so a link never adds it twice.
    if (std::find(p->shaders.begin(), p->shaders.end(), shader) == p->shaders.end())
        p->shaders.push_back(shader);
    return 1;
}

void OGL_Compiler_ProgramDetachShader(uint32_t program, uint32_t shader)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    if (Program *p = FindProgram(lib, program))
        p->shaders.erase(std::remove(p->shaders.begin(), p->shaders.end(), shader), p->shaders.end());
}

void OGL_Compiler_SetXfbVaryings(uint32_t program, uint32_t count, const char *const *names)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    if (!p)
        return;
    p->xfbVaryings.clear();
    // A null entry is stored as an empty string, so the later names keep their index. A null array
    // just clears the list.
    for (uint32_t i = 0; names && i < count; ++i)
        p->xfbVaryings.emplace_back(names[i] ? names[i] : "");
}

uint32_t OGL_Compiler_LinkProgram(uint32_t program, uint32_t fc)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    if (!p)
        return 0;
    // Cleared before anything can fail, so every early return leaves the program unlinked.
    p->linked = false;
    p->log.clear();
    if (Refused(lib, kQxGlslFailLink)) {
        p->log = "ERROR: link refused\n";
        return 0;
    }
    if (p->shaders.empty()) {
        p->log = "ERROR: no shader is attached\n";
        return 0;
    }
    // A deque, because growing it does not move earlier elements, whose text glslang was given by
    // pointer. It is declared before the linker so that the linker is destroyed first, while the
    // shaders it refers to still exist.
    std::deque<ParsedStage> parsed;
    std::set<std::string> bindable;
    glslang::TProgram linker;
    bool stages[3] = {};
    for (uint32_t handle : p->shaders) {
        // A deleted shader and an uncompiled one end the link with the same message.
        Shader *s = FindShader(lib, handle);
        if (!s || !s->compiled) {
            p->log = "ERROR: an attached shader is not compiled\n";
            return 0;
        }
        std::string log;
        parsed.emplace_back();
        if (!ParseShader(lib, *s, fc, &parsed.back(), &bindable, &log)) {
            p->log = log;
            return 0;
        }
        stages[s->stage] = true;
        linker.addShader(parsed.back().shader.get());
    }
    if (!linker.link(EShMsgDefault)) {
        p->log = linker.getInfoLog();
        if (p->log.empty())
            p->log = "ERROR: link failed\n";
        return 0;
    }
    qxglsl::LinkInput in;
    // Indexed by stage code, with null for a stage nobody attached. Several shaders of one stage
    // share a single linked tree.
    for (uint32_t s = 0; s < 3; ++s)
        in.stage[s] = stages[s] ? linker.getIntermediate(Language(s)) : nullptr;
    in.program = &linker;
    in.bindable = &bindable;
    in.attribBindings = &p->attribBindings;
    in.fragDataBindings = &p->fragDataBindings;
    // Built in a local, so a failure here leaves the program's previous tables untouched.
    qxglsl::LinkedTables tables;
    std::string reason;
    if (!qxglsl::BuildTables(in, &tables, &reason)) {
        p->log = "ERROR: " + reason + "\n";
        return 0;
    }
    // Each stage lowered; a stage outside the subset gets no executable and
    // a line in the log saying why.
    std::string notes;
    std::vector<uint32_t> lowered[3];
    for (uint32_t s = 0; s < 3; ++s) {
        if (!in.stage[s])
            continue;
        std::string why;
        if (!qxglsl::LowerStage(in.stage[s], s, tables, &lowered[s], &why)) {
            // A failed lowering may leave partial tokens. They are dropped because an empty vector
            // is how ExecutableOf recognises a stage without code; the link itself still succeeds.
            lowered[s].clear();
            notes += "WARNING: no hardware code: " + why + "\n";
        }
    }
    // Replacements go in after lowering, so the generated code follows the library's own tables
    // and only what the driver reads back changes.
    for (uint32_t kind = 0; kind < 8; ++kind)
        if (lib.replaced[kind])
            tables.Replace(kind, lib.replacement[kind].data(), lib.replacementCount[kind]);
    // Must run before the next statement, which overwrites the old tables it is given.
    tables.AdoptNames(p->tables);
    p->tables = std::move(tables);
    for (uint32_t s = 0; s < 3; ++s) {
        p->tokens[s] = std::move(lowered[s]);
        // The record is rewritten in place: a record pointer obtained after an earlier link now
        // shows the new stream, while a token pointer copied out of it is stale.
        p->executables[s] = __GlslExecutable{0, uint32_t(p->tokens[s].size()), p->tokens[s].data()};
    }
    p->log = linker.getInfoLog() + notes;
    p->linked = true;
    std::copy(std::begin(stages), std::end(stages), std::begin(p->stages));
    return 1;
}

uint32_t OGL_Compiler_ValidateProgram(uint32_t program)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    if (!p)
        return 0;
    // Validation looks only at the linked flag. The message is appended, so the reason a link
    // failed stays readable.
    if (!p->linked) {
        p->log += "ERROR: the program is not linked\n";
        return 0;
    }
    return 1;
}

void OGL_Compiler_SetInfoLog(uint32_t handle, const char *text)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    // Adds to the existing log instead of replacing it; an unknown handle or null text changes
    // nothing.
    if (std::string *log = LogOf(lib, handle); log && text)
        *log += text;
}

const char *OGL_Compiler_GetInfoLog(uint32_t handle)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    std::string *log = LogOf(lib, handle);
    // The lock is released on return, so the caller must copy the text before another call changes
    // this log or deletes the object.
    return log ? log->c_str() : lib.empty.c_str();
}

const char *OGL_Compiler_GetShaderSource(uint32_t shader)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Shader *s = FindShader(lib, shader);
    return s ? s->source.c_str() : lib.empty.c_str();
}

uint32_t OGL_Compiler_GetInfoLogLength(uint32_t handle)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    std::string *log = LogOf(lib, handle);
    return log ? Cstring(*log) : 0;
}

uint32_t OGL_Compiler_GetShaderSourceLength(uint32_t shader)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Shader *s = FindShader(lib, shader);
    return s ? Cstring(s->source) : 0;
}

uint32_t OGL_Compiler_GetNumBindings(uint32_t program, uint32_t kind)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // The linked flag is not consulted: after a failed relink this still counts the records of the
    // last good link.
    return p ? p->tables.Count(kind) : 0;
}

void OGL_Compiler_GetBindingTable(uint32_t program, uint32_t kind, uint32_t count, void *records)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // With an unknown program or a null buffer nothing is written, so the caller's memory keeps
    // its old contents.
    if (p && records)
        p->tables.Copy(kind, count, records);
}

uint32_t OGL_Compiler_BindAttribLocation(uint32_t program, uint32_t index, const char *name)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // Index 15 is the highest accepted, matching the 16 attributes given to the parser. Names
    // starting with "gl_" are reserved for built-ins.
    if (!p || !name || index >= 16 || std::strncmp(name, "gl_", 3) == 0)
        return 0;
    // Binding a name again replaces its index, and the linked tables do not change until the next
    // link.
    p->attribBindings[name] = index;
    return 1;
}

uint32_t OGL_Compiler_BindFragDataLocation(uint32_t program, uint32_t index, const char *name)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // The bound of 8 matches the number of draw buffers given to the parser.
    if (!p || !name || index >= 8 || std::strncmp(name, "gl_", 3) == 0)
        return 0;
    p->fragDataBindings[name] = index;
    return 1;
}

uint32_t OGL_Compiler_ProgramParameteri(uint32_t program, uint32_t pname, int32_t value)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // Kinds: 0 vertices out, 1 input and 2 output primitive (codes 0-6).
    if (!p || pname > 2 || value < 0 || (pname > 0 && value > 6))
        return 0;
    // Vertices out has no upper limit here, so 7 is accepted for kind 0 but refused for kinds 1
    // and 2.
    p->geometry[pname] = value;
    return 1;
}

int32_t QxGlslTestProgramParameter(uint32_t program, uint32_t pname)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // Since negative values are refused on setting, -1 can only mean an unknown program or kind; a
    // parameter never set reads as its default.
    return p && pname <= 2 ? p->geometry[pname] : -1;
}

namespace
{

// A linked stage's lowered tokens, or the executable a test put in their place.
const __GlslExecutable *ExecutableOf(uint32_t program, uint32_t stage)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    Program *p = FindProgram(lib, program);
    // The stage test comes before the replacement test, so a replacement shows up only for
    // programs whose last link had that stage.
    if (!p || !p->linked || !p->stages[stage])
        return nullptr;
    if (lib.executableSet[stage])
        return &lib.executable[stage];
    return p->tokens[stage].empty() ? nullptr : &p->executables[stage];
}

} // namespace

const __GlslExecutable *OGL_Compiler_GetBinVertexExecutable(uint32_t program)
{
    return ExecutableOf(program, kGlslStageVertex);
}
const __GlslExecutable *OGL_Compiler_GetBinGeometryExecutable(uint32_t program)
{
    return ExecutableOf(program, kGlslStageGeometry);
}
const __GlslExecutable *OGL_Compiler_GetBinFragmentExecutable(uint32_t program)
{
    return ExecutableOf(program, kGlslStageFragment);
}

void QxGlslTestReplaceExecutable(uint32_t stage, const uint32_t *tokens, uint32_t count)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    if (stage > kGlslStageFragment)
        return;
    // Null tokens with a nonzero count still count as a replacement; only null with 0 removes it.
    // The tokens are not copied, so they must outlive their use.
    lib.executableSet[stage] = tokens != nullptr || count != 0;
    lib.executable[stage] = __GlslExecutable{0, count, tokens};
}

void QxGlslTestRefuse(uint32_t what, uint32_t after)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    // A new value overwrites a countdown still in progress.
    if (what < kQxGlslRefuseCount)
        lib.refuse[what] = int32_t(after);
}

void QxGlslTestReplaceBindings(uint32_t kind, const void *records, uint32_t count)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    if (kind >= 8)
        return;
    // Consulted only during a link, so programs already linked keep the tables they have.
    lib.replaced[kind] = records != nullptr;
    const size_t bytes = size_t(count) * qxglsl::RecordSize(kind);
    // The record bytes are copied, so the caller may free the array afterwards. Null records give
    // an empty range, whatever the count says.
    lib.replacement[kind].assign(static_cast<const uint8_t *>(records),
                                 static_cast<const uint8_t *>(records) + (records ? bytes : 0));
    lib.replacementCount[kind] = records ? count : 0;
}

// Executable replacements stop at once because they are looked up on each read, but a program
// linked with replaced tables keeps them until it is linked again. Objects, limits and the call
// counts are left alone.
void QxGlslTestReset(void)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    std::fill(std::begin(lib.refuse), std::end(lib.refuse), -1);
    std::fill(std::begin(lib.executableSet), std::end(lib.executableSet), false);
    for (uint32_t kind = 0; kind < 8; ++kind) {
        lib.replaced[kind] = false;
        lib.replacement[kind].clear();
        lib.replacementCount[kind] = 0;
    }
}

uint32_t QxGlslTestInitializeCount(void)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    return lib.initializeCount;
}

uint32_t QxGlslTestFinalizeCount(void)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    return lib.finalizeCount;
}

uint32_t QxGlslTestLiveObjects(void)
{
    Library &lib = Lib();
    std::lock_guard<std::mutex> hold(lib.lock);
    return uint32_t(lib.objects.size());
}

} // extern "C"
