// The ARB program assembler: the parser of both program kinds with its
// checks, the symbols and their bindings, register assignment, the rewrites
// the shader models need and the Direct3D 9 token output.
#include "arbasm/arbasm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arbasm/lexer.h"

namespace
{

// Message indexes.
enum : int32_t {
    // The values index kMessages and also go back to the caller as the request's status, so the
    // enum and the table must change together. Zero is a real error here; no error is -1. Indexes
    // 2 and 13 have a table entry but no name.
    kMsgSyntax = 0,
    kMsgDuplicate = 1,
    kMsgUndefined = 3,
    kMsgRange = 4,
    kMsgRangeOrder = 5,
    kMsgArrayIndex = 6,
    kMsgArraySize = 7,
    kMsgAttribConflict = 8,
    kMsgRegisterKind = 9,
    kMsgSwizzle = 10,
    kMsgWriteMask = 11,
    kMsgScalar = 12,
    kMsgConstants = 14,
    kMsgTemporaries = 15,
    kMsgFixedPool = 16,
    kMsgKindConflict = 17,
    kMsgMultipleOf4 = 18,
    kMsgAddress = 19,
    kMsgUnsupported = 20,
};

// ArbError picks the format by index: 0 is followed by the failing token's text, 1 to 12 are
// preceded by line and column, and 13 to 20 are printed as they stand.
const char *const kMessages[21] = {
    "\nProgram syntax error,unrecognized identifier: ",
    "\nIdentifier duplicates!\n",
    "\nIdentifier conflicts with keywords!\n",
    "\nIdentifier not defined yet!\n",
    "\nIndex out of valid range!\n",
    "\nFor ranged array index, lower index is bigger than upper index!\n",
    "\nProgram parameter binding array not fully initialized!\n",
    "\nProgram parameter binding array size is too small!\n",
    "\nConventional attribute binding can not co-exist with generic attribute binding!\n",
    "\nRegister used is not the type that required!\n",
    "\nSwizzle flag for source register not valid!\n",
    "\nWrite mask for destination register not valid!\n",
    "\nScalar suffix not valid!\n",
    "",
    "\nToo much constant register binding!\n",
    "\nToo much temporary register declaration!\n",
    "\nFixed pool can NOT grow !\n",
    "\nSymbol type declaration conflicts with its usage!\n",
    "\nNumber should be dividable by 4!\n",
    "\nToo much address register declaration!\n",
    "\nThis feature is not supported yet!\n",
};

// Symbol kinds.
enum : uint32_t {
    // The values are distinct bits, yet a symbol holds one kind at a time and the checks compare
    // with ==. A symbol with two bits set would match none of them.
    kSymOption = 1,
    kSymAttrib = 2,
    kSymParam = 4,
    kSymTemp = 8,
    kSymOutput = 16,
    kSymAlias = 32,
    kSymAddress = 64,
};

// Register types of the token stream.
enum : uint32_t {
    // Types above 7 do not fit the three low type bits of a token, so RegBits splits them. Address
    // and texture coordinate share the number 3; whether the program is a vertex or a fragment
    // program tells them apart.
    kRegTemp = 0,
    kRegInput = 1,
    kRegConst = 2,
    kRegAddress = 3, // vertex; texture coordinate in fragment programs
    kRegTexCoord = 3,
    kRegRastOut = 4,
    kRegColorOut = 5,
    kRegTexCoordOut = 6,
    kRegPixelColorOut = 8,
    kRegDepthOut = 9,
    kRegSampler = 10,
    kRegPosition = 17,
    kRegFogOut = 20,
    kRegFogIn = 21,
};

// Token opcodes.
enum : uint32_t {
    // These numbers go into the low bits of each instruction token, so they are part of the output
    // format. Several ARB names can share one number: TEX, TXB and TXP all emit kOpTex and differ
    // in the control field.
    kOpMov = 1, kOpAdd = 2, kOpSub = 3, kOpMad = 4, kOpMul = 5, kOpRcp = 6, kOpRsq = 7, kOpDp3 = 8, kOpDp4 = 9,
    kOpMin = 10, kOpMax = 11, kOpSge = 13, kOpExp = 14, kOpLog = 15, kOpDst = 17, kOpLrp = 18, kOpFrc = 19,
    kOpDcl = 31, kOpPow = 32, kOpCrs = 33, kOpAbs = 35, kOpSinCos = 37, kOpKill = 65, kOpTex = 66,
    kOpExpp = 78, kOpLogp = 79, kOpDef = 81, kOpCmp = 88, kOpAddressLoad = 101, kOpDph = 102, kOpFloor = 103,
    kOpSwizzle = 104, kOpSin = 105, kOpCos = 106, kOpSlt = 107, kOpShadow = 108, kOpLit = 109,
};
// Pushed after the last instruction. The head of the stream is inserted in front afterwards, so
// this stays the final token.
constexpr uint32_t kEndToken = 0x0000FFFFu;

// Operand shapes of the ARB instructions.
enum class Shape : uint8_t { Vector1, Scalar1, Vector2, Scalar2, Vector3, Swizzle, Tex, Kill, Arl };

// The name is held without the _SAT suffix, which the parser strips before it searches. The two
// flags restrict which instructions a program text may use; OpNamed, which serves the assembler's
// own instructions, does not look at them.
struct OpInfo {
    const char *name;
    uint32_t token;
    Shape shape;
    bool vertex, fragment;
};
// Parsed instructions keep a pointer to their entry, so the entries must stay at fixed addresses.
// An entry whose flag is false for the current program kind counts as not found, and the text gets
// a syntax error: CMP in a vertex program, for example.
const OpInfo kOps[] = {
    {"ABS", kOpAbs, Shape::Vector1, true, true},     {"ADD", kOpAdd, Shape::Vector2, true, true},
    {"ARL", kOpAddressLoad, Shape::Arl, true, false}, {"CMP", kOpCmp, Shape::Vector3, false, true},
    {"COS", kOpCos, Shape::Scalar1, false, true},     {"DP3", kOpDp3, Shape::Vector2, true, true},
    {"DP4", kOpDp4, Shape::Vector2, true, true},     {"DPH", kOpDph, Shape::Vector2, true, true},
    {"DST", kOpDst, Shape::Vector2, true, true},     {"EX2", kOpExp, Shape::Scalar1, true, true},
    {"EXP", kOpExpp, Shape::Scalar1, true, false},    {"FLR", kOpFloor, Shape::Vector1, true, true},
    {"FRC", kOpFrc, Shape::Vector1, true, true},     {"KIL", kOpKill, Shape::Kill, false, true},
    {"LG2", kOpLog, Shape::Scalar1, true, true},     {"LIT", kOpLit, Shape::Vector1, true, true},
    {"LOG", kOpLogp, Shape::Scalar1, true, false},    {"LRP", kOpLrp, Shape::Vector3, false, true},
    {"MAD", kOpMad, Shape::Vector3, true, true},     {"MAX", kOpMax, Shape::Vector2, true, true},
    {"MIN", kOpMin, Shape::Vector2, true, true},     {"MOV", kOpMov, Shape::Vector1, true, true},
    {"MUL", kOpMul, Shape::Vector2, true, true},     {"POW", kOpPow, Shape::Scalar2, true, true},
    {"RCP", kOpRcp, Shape::Scalar1, true, true},     {"RSQ", kOpRsq, Shape::Scalar1, true, true},
    {"SCS", kOpSinCos, Shape::Scalar1, false, true}, {"SGE", kOpSge, Shape::Vector2, true, true},
    {"SIN", kOpSin, Shape::Scalar1, false, true},     {"SLT", kOpSlt, Shape::Vector2, true, true},
    {"SUB", kOpSub, Shape::Vector2, true, true},     {"SWZ", kOpSwizzle, Shape::Swizzle, true, true},
    {"TEX", kOpTex, Shape::Tex, false, true},        {"TXB", kOpTex, Shape::Tex, false, true},
    {"TXP", kOpTex, Shape::Tex, false, true},        {"XPD", kOpCrs, Shape::Vector2, true, true},
};

struct Symbol;

// One constant-register element: a literal or a bound state / parameter item.
struct ParamElement {
    // This flag selects which half counts: value for a literal, binding for a state or program
    // item. constantFor compares the selected half alone when it looks for an equal register.
    bool literal = false;
    float value[4] = {};
    __GlArbBinding binding = {};
    // Filled in after parsing, when constants get their registers. It stays 0 for a vertex array
    // element that no instruction reads, so it has a meaning only for elements that were assigned.
    uint32_t reg = 0;
    bool read = false; // an element of an array read by an instruction
};

struct Symbol {
    std::string name;
    uint32_t kind = 0;
    bool isArray = false;
    // Set once an operand indexes the array through the address register. The whole array then
    // needs consecutive registers, including elements that no constant index names.
    bool relative = false;
    // ALIAS finds its target through lookup(), which already follows aliases, so this points at
    // the real symbol and chains do not grow.
    Symbol *alias = nullptr;
    // Attributes: the attribute index (vertex) or input code (fragment).
    uint32_t attribute = 0;
    // Outputs and temporaries: register type and number.
    uint32_t regType = 0, reg = 0;
    // A plain parameter has exactly one element. An array has as many as its binding list yields,
    // and one item can yield several: state.matrix.mvp adds four, one per row.
    std::vector<ParamElement> elements;
};

// One struct serves both ends of an instruction: a destination uses sym and mask, a source uses
// the other fields. Rewrites redirect a source by replacing sym and leave swizzle and negate
// alone, so these still apply when the replacement register is read.
struct Operand {
    Symbol *sym = nullptr;
    uint32_t element = 0;
    bool relative = false;
    // Added to the address register's value, and meaningful only with relative set. The parser
    // accepts -64 to 63; lowerNegativeOffsets removes the negative ones before tokens are written.
    int32_t offset = 0;
    uint8_t swizzle[4] = {0, 1, 2, 3};
    bool negate = false;
    uint32_t mask = 0xF;
    // Extended swizzle: selector per component (0-3 xyzw, 4 zero, 5 one), negate bit 4.
    uint8_t select[4] = {0, 1, 2, 3};
};

// KIL has no destination, so dst.sym stays null there. Code that looks at the destination must
// test the shape first.
struct Instruction {
    const OpInfo *op = nullptr;
    bool saturate = false;
    Operand dst;
    Operand src[3];
    uint32_t srcCount = 0;
    // 0 is a plain lookup, 1 a projected one (TXP) and 2 a biased one (TXB). The value goes into
    // the control field of the instruction token.
    uint32_t control = 0; // texture lookup kind
    uint32_t target = 0;  // texture target code 1-8
    uint32_t unit = 0;
};

// A register as the token stream names it.
struct Reg {
    uint32_t type = 0, num = 0;
    bool relative = false;
};

// The register type is split: its low three bits go to bits 28-30 and its upper two to bits 11-12.
// A sampler, type 10, is 2 + 8, so it gives 0x20000000 | 0x800 plus the register number in the low
// 11 bits.
uint32_t RegBits(uint32_t type, uint32_t num)
{
    return (num & 0x7FFu) | (type & 7u) << 28 | (type >> 3 & 3u) << 11;
}

// One object compiles one program. The text is parsed into instructions_, registers are assigned,
// the instructions are rewritten and emitted into tokens_, and the request is filled last. Nothing
// resets this state, so a second program needs a new object.
class Assembler
{
  public:
    Assembler(__GlArbAsmRequest *rq, bool fragment) : rq_(rq), fragment_(fragment)
    {
        // The text with a carriage return and a line feed after it.
        text_.assign(rq->text ? rq->text : "", rq->text ? rq->length : 0);
        text_ += "\r\n";
        // The kind is set so that checks made after a failed lookup still find an ordinary
        // temporary.
        errorSymbol_.kind = kSymTemp;
        // The lexer is handed a raw pointer into text_, so text_ must not change from here on. The
        // line ending has to be appended before this point, because appending can move the buffer.
        lex_ = std::make_unique<ArbLexer>(text_.data(), static_cast<uint32_t>(text_.size()), fragment);
    }

    // Returns false once any step has failed; status and errorToken then describe the first
    // failure.
    bool run();
    int32_t status = -1;
    ArbToken errorToken;

  private:
    // Parsing.
    const ArbToken &peek() { return tok_; }
    // Returns the current token and reads the next one ahead. After a failure the lexer is no
    // longer called and the empty token stays current, so loops that continue on a comma end by
    // themselves.
    ArbToken take()
    {
        ArbToken t = tok_;
        if (!failed_)
            tok_ = lex_->next();
        return t;
    }
    // The first failure stays; the parse then sees only the end of the text
    // and unwinds.
    void fail(int32_t code, const ArbToken &at)
    {
        // Errors after the first are mostly its consequences, so they must not replace its message
        // or position.
        if (failed_)
            return;
        failed_ = true;
        status = code;
        errorToken = at;
        tok_ = ArbToken{};
    }
    void syntax() { fail(kMsgSyntax, tok_); }
    bool isPunct(char c) const { return tok_.kind == ArbTok::Punct && tok_.text.size() == 1 && tok_.text[0] == c; }
    bool isKeyword(const char *w) const { return tok_.kind == ArbTok::Keyword && tok_.text == w; }
    // The token is taken even after a mismatch. That does no harm: fail() has replaced it by then,
    // and take() no longer moves the lexer.
    void expectPunct(char c)
    {
        if (!isPunct(c))
            syntax();
        take();
    }
    void expectKeyword(const char *w)
    {
        if (!isKeyword(w))
            syntax();
        take();
    }
    // A binding word after a dot.
    std::string word()
    {
        expectPunct('.');
        if (tok_.kind != ArbTok::Keyword)
            syntax();
        return take().text;
    }
    // Tests for an optional part of a binding and consumes nothing. A caller that gets true has to
    // call word() to take both the dot and the word.
    bool dotWord(const char *w) { return isPunct('.') && peekWord() == w; }
    std::string peekWord();
    uint32_t bracketIndex(uint32_t limit);
    bool optionalBracketIndex(uint32_t limit, uint32_t *index);
    std::string identifier()
    {
        if (tok_.kind != ArbTok::Ident)
            syntax();
        return take().text;
    }

    void program();
    void statement();
    void declareName(const std::string &name, const ArbToken &at);
    Symbol *newSymbol(const std::string &name, uint32_t kind);
    Symbol *lookup(const std::string &name, const ArbToken &at);
    void attribBinding(Symbol *s);
    void outputBinding(Symbol *s, const ArbToken &at);
    void paramItems(std::vector<ParamElement> *out, bool single);
    bool literalItem(std::vector<ParamElement> *out, bool vectorForm);
    void stateItems(std::vector<ParamElement> *out);
    void programItems(std::vector<ParamElement> *out);
    float signedFloat();
    void instruction();
    Operand destination(const ArbToken &opTok);
    Operand source(Shape shape);
    Symbol *inlineSymbol(const ArbToken &at);
    void useAttribute(uint32_t index, const ArbToken &at);

    // Resolve and output.
    uint32_t constantFor(ParamElement &e);
    void assignParams(Symbol *s);
    Reg regOf(const Operand &o);
    uint32_t scratch(uint32_t which);
    uint32_t srcToken(const Reg &r, const uint8_t sw[4], bool negate);
    // The top byte counts the tokens that follow the opcode token. A MOV with a destination and
    // one plain source gives 0x02000001; with a relative source the address token is added and the
    // count becomes 3.
    void emit(std::vector<uint32_t> &out, uint32_t opcode, uint32_t control, const std::vector<uint32_t> &body)
    {
        out.push_back(opcode | control << 16 | static_cast<uint32_t>(body.size()) << 24);
        out.insert(out.end(), body.begin(), body.end());
    }
    void emitSource(std::vector<uint32_t> &body, const Operand &o, bool depthDst);
    void generate();
    void lowerVertexSources(Instruction &ins);
    void lowerNegativeOffsets(Instruction &ins);
    Symbol *tempSymbol(uint32_t reg);
    void writeResults();

    __GlArbAsmRequest *rq_;
    bool fragment_;
    std::string text_;
    std::unique_ptr<ArbLexer> lex_;
    ArbToken tok_;
    bool failed_ = false;
    Symbol errorSymbol_; // stands in for a name that failed to resolve

    // A deque, because table_, aliases and operands hold pointers to its elements. Appending to a
    // deque leaves existing elements in place, while a vector would move them and leave the
    // pointers dangling.
    std::deque<Symbol> symbols_;
    // Holds the latest symbol of a name. Inline operands of fragment programs reuse the names
    // INPUT, OUTPUT and CONST; a replaced symbol lives on in symbols_, where its operand still
    // points to it.
    std::map<std::string, Symbol *> table_;
    std::vector<Instruction> instructions_;
    // temps_ and addresses_ are both a count and the next free register number. Scratch registers
    // of the rewrites come out of temps_ as well, above the declared ones.
    uint32_t temps_ = 0, addresses_ = 0, inlineCount_ = 0;
    uint32_t attribUse_[32] = {}; // vertex: 0 none, 1 conventional, 2 generic
    bool inputUsed_[32] = {};     // vertex: by attribute index; fragment: by input code
    // Bit 0 is linear, bit 1 exponential and bit 2 squared exponential fog. Fog code is added when
    // exactly one bit is set.
    uint32_t fogMode_ = 0;
    bool drawBuffers_ = false, positionInvariant_ = false;
    uint32_t texCoordMasks_[8] = {};

    // Constants.
    std::vector<ParamElement> constants_; // by register

    // Assembler temporaries, allocated once and shared by every rewrite.
    uint32_t scratch_[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    // Holds instructions alone until the end of generate(), which then inserts the version,
    // definitions and declarations at the front.
    std::vector<uint32_t> tokens_;
    __GlArbSamplerEntry samplers_[16] = {};
    bool samplerUsed_[16] = {};
    // Vertex programs only: maps an attribute index to its input register. An entry means
    // something only where inputUsed_ is set for the same index.
    uint32_t inputRegOf_[32] = {};
    uint32_t inputCount_ = 0;
};

std::string Assembler::peekWord()
{
    // The word after a dot: scan a copy of the lexer state.
    ArbLexer copy = *lex_;
    // The current dot has already left the lexer, so the copy's next token is the word behind it.
    // The real lexer keeps its place, and a token that is no keyword gives an empty string, which
    // equals no binding word.
    ArbToken t = copy.next();
    return t.kind == ArbTok::Keyword ? t.text : std::string();
}

// The limit is exclusive: with 8, index 7 passes and 8 fails with the range message at the number
// itself. A failure returns 0, so callers can go on computing codes from the result.
uint32_t Assembler::bracketIndex(uint32_t limit)
{
    expectPunct('[');
    if (tok_.kind != ArbTok::Int)
        syntax();
    ArbToken t = take();
    if (t.intValue >= limit) {
        fail(kMsgRange, t);
        return 0;
    }
    expectPunct(']');
    return failed_ ? 0 : t.intValue;
}

// Without a bracket the index is 0, so texcoord means texcoord[0]. The return value lets a caller
// tell an explicit [0] from none.
bool Assembler::optionalBracketIndex(uint32_t limit, uint32_t *index)
{
    *index = 0;
    if (!isPunct('['))
        return false;
    *index = bracketIndex(limit);
    return true;
}

// Makes no check for duplicates and replaces an existing table entry. Names declared in the
// program text must pass declareName first; inline and internal symbols skip that step.
Symbol *Assembler::newSymbol(const std::string &name, uint32_t kind)
{
    symbols_.push_back({});
    Symbol *s = &symbols_.back();
    s->name = name;
    s->kind = kind;
    table_[name] = s;
    return s;
}

void Assembler::declareName(const std::string &name, const ArbToken &at)
{
    if (table_.count(name))
        fail(kMsgDuplicate, at);
}

// The result is never null. An unknown name reports the failure and yields errorSymbol_, so
// callers may read its kind without a test.
Symbol *Assembler::lookup(const std::string &name, const ArbToken &at)
{
    auto it = table_.find(name);
    if (it == table_.end()) {
        fail(kMsgUndefined, at);
        errorSymbol_.kind = kSymTemp;
        return &errorSymbol_;
    }
    Symbol *s = it->second;
    // The bound on the hops keeps the walk finite whatever the alias links look like.
    for (uint32_t hops = 0; s->kind == kSymAlias && s->alias && hops < 4096; hops++)
        s = s->alias;
    return s;
}

void Assembler::program()
{
    // Loads the first token; the parsing functions rely on tok_ already holding the next unread
    // one.
    tok_ = lex_->next();
    while (!failed_) {
        if (tok_.kind == ArbTok::End) {
            syntax();
            return;
        }
        // Statements stop here whatever text follows. Text that runs out before END is a syntax
        // error, caught by the test above.
        if (isKeyword("END")) {
            take();
            return;
        }
        statement();
    }
}

void Assembler::statement()
{
    const ArbToken first = tok_;
    if (first.kind != ArbTok::Keyword) {
        syntax();
        return;
    }
    // In vertex programs the statement keyword and the binding word attrib
    // are one token.
    const std::string k = !fragment_ && first.text == "attrib" ? std::string("ATTRIB") : first.text;
    if (k == "OPTION") {
        take();
        const ArbToken nameTok = tok_;
        const std::string name = identifier();
        // A fragment option becomes a symbol, so naming the same one twice fails as a duplicate
        // and its name cannot be declared again. A vertex program accepts just one option and may
        // repeat it.
        if (fragment_) {
            declareName(name, nameTok);
            newSymbol(name, kSymOption);
            if (name == "ARB_fog_linear")
                fogMode_ |= 1;
            else if (name == "ARB_fog_exp")
                fogMode_ |= 2;
            else if (name == "ARB_fog_exp2")
                fogMode_ |= 4;
            else if (name == "ARB_draw_buffers")
                drawBuffers_ = true;
        } else {
            if (name != "ARB_position_invariant")
                fail(kMsgUnsupported, nameTok);
            positionInvariant_ = true;
        }
        expectPunct(';');
        return;
    }
    if (k == "ATTRIB" || k == "PARAM" || k == "OUTPUT" || k == "ALIAS") {
        take();
        const ArbToken nameTok = tok_;
        const std::string name = identifier();
        declareName(name, nameTok);
        if (k == "PARAM") {
            // PARAM a[4] fixes the size and PARAM a[] takes it from the list; sized records which
            // form was used, so that only the first is compared with the number of elements found.
            bool array = false, sized = false;
            uint32_t size = 0;
            if (isPunct('[')) {
                take();
                array = true;
                if (tok_.kind == ArbTok::Int) {
                    const ArbToken sz = take();
                    if (sz.intValue < 1 || sz.intValue > 320)
                        fail(kMsgRange, sz);
                    size = sz.intValue;
                    sized = true;
                }
                expectPunct(']');
            }
            expectPunct('=');
            const ArbToken initTok = tok_;
            std::vector<ParamElement> elements;
            // A non-array reads one item without outer braces, but that item can still yield
            // several elements. PARAM m = state.matrix.mvp yields four and fails the size check
            // below.
            paramItems(&elements, !array);
            if (!array && elements.size() != 1)
                fail(kMsgArraySize, initTok);
            if (sized && elements.size() != size)
                fail(kMsgArraySize, initTok);
            // The name is entered after its value was parsed, so a parameter cannot refer to
            // itself.
            Symbol *s = newSymbol(name, kSymParam);
            s->isArray = array;
            s->elements = std::move(elements);
        } else if (k == "ATTRIB") {
            expectPunct('=');
            Symbol *s = newSymbol(name, kSymAttrib);
            table_.erase(name); // not visible inside its own binding
            attribBinding(s);
            table_[name] = s;
        } else if (k == "OUTPUT") {
            expectPunct('=');
            const ArbToken at = tok_;
            expectKeyword("result");
            Symbol *s = newSymbol(name, kSymOutput);
            outputBinding(s, at);
        } else {
            expectPunct('=');
            const ArbToken targetTok = tok_;
            const std::string target = identifier();
            Symbol *t = lookup(target, targetTok);
            Symbol *s = newSymbol(name, kSymAlias);
            s->alias = t;
        }
        expectPunct(';');
        return;
    }
    if (k == "TEMP" || k == "ADDRESS") {
        // Fragment programs have no address register, so the statement itself is an error there.
        if (k == "ADDRESS" && fragment_)
            syntax();
        take();
        for (;;) {
            const ArbToken nameTok = tok_;
            const std::string name = identifier();
            declareName(name, nameTok);
            if (k == "TEMP") {
                // This limits declared temporaries only. Scratch registers taken later share the
                // same counter and are checked at the end of run().
                if (temps_ >= 32)
                    fail(kMsgTemporaries, nameTok);
                Symbol *s = newSymbol(name, kSymTemp);
                s->regType = kRegTemp;
                s->reg = temps_++;
            } else {
                // One address register is the limit, and the token output relies on it by naming
                // register 0 directly.
                if (addresses_ >= 1)
                    fail(kMsgAddress, nameTok);
                Symbol *s = newSymbol(name, kSymAddress);
                s->regType = kRegAddress;
                s->reg = addresses_++;
            }
            if (!isPunct(','))
                break;
            take();
        }
        expectPunct(';');
        return;
    }
    instruction();
}

// Index 0-15 is a conventional attribute, 16 + n generic attribute n. vertex.attrib[2] arrives as
// 18 and marks slot 2 as generic, so vertex.normal then fails; the reverse order fails too.
// Generic attributes 6 and 7 have no counterpart and conflict with nothing.
void Assembler::useAttribute(uint32_t index, const ArbToken &at)
{
    // Conventional attributes and the generic ones aliased with them.
    static const int8_t kAliasOf[16] = {0, 1, 2, 3, 4, 5, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15};
    if (index < 16) {
        if (attribUse_[index] == 2)
            fail(kMsgAttribConflict, at);
        attribUse_[index] = 1;
    } else {
        const int8_t a = kAliasOf[index - 16];
        if (a >= 0 && attribUse_[a] == 1)
            fail(kMsgAttribConflict, at);
        if (a >= 0)
            attribUse_[a] = 2;
    }
    // Only the first use of an index counts against the pool, so repeated reads cost nothing. A
    // new index fails once 17 others are in use.
    if (!inputUsed_[index]) {
        uint32_t distinct = 0;
        for (bool u : inputUsed_)
            distinct += u;
        if (distinct >= 17)
            fail(kMsgFixedPool, at);
    }
    inputUsed_[index] = true;
}

// Records the attribute index or input code in the symbol and marks the input as used. Those
// marks, not the symbols, decide later which inputs are listed.
void Assembler::attribBinding(Symbol *s)
{
    const ArbToken at = tok_;
    s->kind = kSymAttrib;
    if (!fragment_) {
        expectKeyword("vertex");
        const ArbToken wTok = tok_;
        const std::string w = word();
        uint32_t index = 0, n = 0;
        if (w == "position") {
            index = 0;
        } else if (w == "weight") {
            // Only weight and weight[0] pass: 1 to 3 fail here, and from 4 on bracketIndex reports
            // the range.
            if (optionalBracketIndex(4, &n) && n % 4 != 0)
                fail(kMsgMultipleOf4, wTok);
            index = 1;
        } else if (w == "normal") {
            index = 2;
        } else if (w == "color") {
            index = 3;
            if (dotWord("primary"))
                word();
            else if (dotWord("secondary"))
                word(), index = 4;
        } else if (w == "fogcoord") {
            index = 5;
        } else if (w == "texcoord") {
            optionalBracketIndex(8, &n);
            // Texture coordinates take indexes 8 to 15, the conventional slots that generic
            // attributes 8 to 15 alias.
            index = 8 + n;
        } else if (w == "attrib") {
            // Generic attributes are kept apart from the conventional ones by 16, so
            // vertex.attrib[0] and vertex.position are 16 and 0 although they share a slot.
            index = 16 + bracketIndex(16);
        } else if (w == "matrixindex") {
            fail(kMsgUnsupported, wTok);
        } else {
            fail(kMsgSyntax, wTok);
        }
        useAttribute(index, at);
        s->attribute = index;
        return;
    }
    expectKeyword("fragment");
    const ArbToken wTok = tok_;
    const std::string w = word();
    // Input codes: 0 position, 1 primary, 2 secondary, 3 fog, 4 + n texture coordinate n.
    uint32_t code = 0, n = 0;
    if (w == "position") {
        code = 0;
    } else if (w == "color") {
        code = 1;
        if (dotWord("primary"))
            word();
        else if (dotWord("secondary"))
            word(), code = 2;
    } else if (w == "fogcoord") {
        code = 3;
    } else if (w == "texcoord") {
        optionalBracketIndex(8, &n);
        code = 4 + n;
    } else {
        fail(kMsgSyntax, wTok);
    }
    inputUsed_[code] = true;
    s->attribute = code;
}

void Assembler::outputBinding(Symbol *s, const ArbToken &at)
{
    const ArbToken wTok = tok_;
    const std::string w = word();
    s->kind = kSymOutput;
    uint32_t n = 0;
    // In vertex programs the binding becomes a register type and number at once, since output
    // numbers are fixed by meaning and need no later assignment.
    if (!fragment_) {
        if (w == "position") {
            s->regType = kRegRastOut, s->reg = 0;
        } else if (w == "pointsize") {
            s->regType = kRegRastOut, s->reg = 2;
        } else if (w == "fogcoord") {
            s->regType = kRegFogOut, s->reg = 0;
        } else if (w == "texcoord") {
            optionalBracketIndex(8, &n);
            s->regType = kRegTexCoordOut, s->reg = n;
        } else if (w == "color") {
            // Front colours are registers 0 and 1, back colours 2 and 3:
            // result.color.back.secondary gives 2 + 1 = 3. Both words are optional and default to
            // front and primary.
            uint32_t base = 0, second = 0;
            if (dotWord("front")) {
                word();
            } else if (dotWord("back")) {
                word();
                base = 2;
            }
            if (dotWord("primary"))
                word();
            else if (dotWord("secondary"))
                word(), second = 1;
            s->regType = kRegColorOut, s->reg = base + second;
        } else {
            fail(kMsgSyntax, wTok);
        }
        return;
    }
    (void)at;
    if (w == "color") {
        if (isPunct('[')) {
            const ArbToken bTok = tok_;
            // Plain result.color is output 0 and needs no option. The bracketed form needs
            // ARB_draw_buffers, which must come earlier in the text because options take effect as
            // they are read.
            n = bracketIndex(8);
            if (!drawBuffers_)
                fail(kMsgUnsupported, bTok);
        }
        s->regType = kRegPixelColorOut, s->reg = n;
    } else if (w == "depth") {
        s->regType = kRegDepthOut, s->reg = 0;
    } else {
        fail(kMsgSyntax, wTok);
    }
}

float Assembler::signedFloat()
{
    bool neg = false;
    if (isPunct('-') || isPunct('+')) {
        neg = tok_.text[0] == '-';
        take();
    }
    if (tok_.kind != ArbTok::Int && tok_.kind != ArbTok::Float)
        syntax();
    // Integer tokens pass through here too, so this relies on the lexer filling floatValue for
    // them as well.
    const float v = take().floatValue;
    return neg ? -v : v;
}

// A literal: a signed number, or up to four in braces.
bool Assembler::literalItem(std::vector<ParamElement> *out, bool vectorForm)
{
    ParamElement e;
    e.literal = true;
    if (vectorForm && isPunct('{')) {
        take();
        // Missing components come from this default: {2} becomes (2, 0, 0, 1) and {1, 2, 3}
        // becomes (1, 2, 3, 1).
        float v[4] = {0, 0, 0, 1};
        uint32_t n = 0;
        for (;;) {
            // Reached when a comma follows the fourth number; without this test the next store
            // would go past the array.
            if (n == 4) {
                syntax();
                break;
            }
            v[n++] = signedFloat();
            if (!isPunct(','))
                break;
            take();
        }
        expectPunct('}');
        std::memcpy(e.value, v, sizeof v);
        out->push_back(e);
        return true;
    }
    if (isPunct('-') || isPunct('+') || tok_.kind == ArbTok::Int || tok_.kind == ArbTok::Float) {
        const float f = signedFloat();
        // A bare number fills all four components, so 2 is (2, 2, 2, 2) and not the same constant
        // as {2}.
        for (float &c : e.value)
            c = f;
        out->push_back(e);
        return true;
    }
    // No token has been taken here, so the caller can still try something else or report the error
    // at this token.
    return false;
}

// Appends to out, with no fixed relation between items and elements, since a matrix or a range
// adds several. An outer brace opens a list only for arrays; for a single parameter it starts a
// vector literal.
void Assembler::paramItems(std::vector<ParamElement> *out, bool single)
{
    auto item = [&](bool inBraces) {
        if (isKeyword("state")) {
            take();
            stateItems(out);
        } else if (isKeyword("program")) {
            take();
            programItems(out);
        } else if (!literalItem(out, !inBraces || true)) {
            syntax();
        }
    };
    if (!single && isPunct('{')) {
        take();
        for (;;) {
            // A literal vector or a binding inside the list.
            if (isPunct('{')) {
                // An inner brace is one vector of the list: {{1, 2}, 3} adds (1, 2, 0, 1) and then
                // (3, 3, 3, 3).
                literalItem(out, true);
            } else {
                item(true);
            }
            if (!isPunct(','))
                break;
            take();
        }
        expectPunct('}');
        return;
    }
    item(false);
}

void Assembler::programItems(std::vector<ParamElement> *out)
{
    const ArbToken wTok = tok_;
    const std::string w = word();
    if (w != "env" && w != "local")
        fail(kMsgSyntax, wTok);
    expectPunct('[');
    if (tok_.kind != ArbTok::Int)
        syntax();
    const ArbToken a = take();
    uint32_t first = a.intValue, last = first;
    if (first > 255) {
        fail(kMsgRange, a);
        return;
    }
    bool range = false;
    if (tok_.kind == ArbTok::Range) {
        take();
        if (tok_.kind != ArbTok::Int)
            syntax();
        const ArbToken b = take();
        // The two failures get different messages: [3..300] is out of range, while [5..2] has its
        // bounds in the wrong order. Equal bounds are accepted and give one element.
        if (b.intValue > 255 || b.intValue < first) {
            fail(b.intValue > 255 ? kMsgRange : kMsgRangeOrder, b);
            return;
        }
        last = b.intValue;
        range = true;
    }
    expectPunct(']');
    (void)range;
    if (failed_)
        return;
    // A range becomes one element per index: env[2..4] adds three. writeResults joins them again
    // where they end up in consecutive registers.
    for (uint32_t i = first; i <= last; i++) {
        ParamElement e;
        // Group 1 with item 5 for env or 6 for local. env[3] gives state code 0x51 and selector
        // 0x301, which is kind 1 (single) with index 3 in the second byte.
        e.binding.stateCode = 1u | (w == "env" ? 5u : 6u) << 4;
        e.binding.selectors[0] = 1u | i << 8;
        out->push_back(e);
    }
}

void Assembler::stateItems(std::vector<ParamElement> *out)
{
    const ArbToken wTok = tok_;
    const std::string w = word();
    // Packs group 2 with the item, property and modifier fields. A row of the plain mvp matrix is
    // code(14, 19, 10), which is 0xA130E2. constantFor compares these words, so two spellings
    // share a register only if they pack alike.
    auto code = [](uint32_t item, uint32_t prop, uint32_t mod) { return 2u | item << 4 | prop << 12 | mod << 20; };
    ParamElement e;
    auto push = [&](uint32_t sc) {
        // The selectors have to be set in e before the push, because the element is copied into
        // the list here.
        e.binding.stateCode = sc;
        out->push_back(e);
    };
    // Yields 8 for front, 9 for back and 0 when neither is written, so each caller decides what an
    // unnamed face means.
    auto face = [&](uint32_t *f) {
        *f = 0;
        if (dotWord("front"))
            word(), *f = 8;
        else if (dotWord("back"))
            word(), *f = 9;
    };
    if (w == "material") {
        uint32_t f = 0;
        face(&f);
        const ArbToken pTok = tok_;
        const std::string p = word();
        static const char *const kProps[] = {"ambient", "diffuse", "specular", "emission", "shininess"};
        uint32_t prop = 0;
        for (uint32_t i = 0; i < 5; i++)
            if (p == kProps[i])
                prop = 3 + i;
        if (!prop)
            fail(kMsgSyntax, pTok);
        // With a face, the face takes the property field and the material property moves to the
        // modifier. state.material.diffuse is thus 0x4072 and state.material.back.diffuse
        // 0x409072; a form without a face does not share a register with the same property written
        // with front.
        push(f ? code(7, f, prop) : code(7, prop, 0));
        return;
    }
    if (w == "light") {
        const uint32_t n = bracketIndex(8);
        e.binding.selectors[0] = 1u | n << 8;
        const ArbToken pTok = tok_;
        const std::string p = word();
        if (p == "ambient")
            push(code(8, 3, 0));
        else if (p == "diffuse")
            push(code(8, 4, 0));
        else if (p == "specular")
            push(code(8, 5, 0));
        else if (p == "position")
            push(code(8, 10, 0));
        else if (p == "attenuation")
            push(code(8, 11, 0));
        else if (p == "half")
            push(code(8, 13, 0));
        else if (p == "spot") {
            const ArbToken dTok = tok_;
            if (word() != "direction")
                fail(kMsgSyntax, dTok);
            push(code(8, 12, 8));
        } else {
            fail(kMsgSyntax, pTok);
        }
        return;
    }
    if (w == "lightmodel") {
        if (dotWord("ambient")) {
            word();
            push(code(9, 3, 0));
            return;
        }
        uint32_t f = 0;
        face(&f);
        const ArbToken pTok = tok_;
        if (word() != "scenecolor")
            fail(kMsgSyntax, pTok);
        // An unnamed face counts as front here, so both spellings produce one code and share a
        // register.
        push(code(9, f ? f : 8, 9));
        return;
    }
    if (w == "lightprod") {
        const uint32_t n = bracketIndex(8);
        e.binding.selectors[0] = 1u | n << 8;
        uint32_t f = 0;
        face(&f);
        const ArbToken pTok = tok_;
        const std::string p = word();
        const uint32_t prop = p == "ambient" ? 3 : p == "diffuse" ? 4 : p == "specular" ? 5 : 0;
        if (!prop) {
            fail(kMsgSyntax, pTok);
            return;
        }
        push(f ? code(10, f, prop) : code(10, prop, 0));
        return;
    }
    // In a fragment program this test fails and the word reaches the syntax error at the end of
    // the function.
    if (w == "texgen" && !fragment_) {
        uint32_t n = 0;
        optionalBracketIndex(8, &n);
        e.binding.selectors[0] = 1u | n << 8;
        const ArbToken pTok = tok_;
        const std::string p = word();
        const uint32_t prop = p == "eye" ? 23 : p == "object" ? 24 : 0;
        const ArbToken cTok = tok_;
        const char *comps = "strq";
        // The coordinate letter arrives as a Member token and not as a keyword, so word() could
        // not read it. A longer member such as .st leaves the pointer null and fails below.
        const char *at = cTok.kind == ArbTok::Member && cTok.text.size() == 1 ? std::strchr(comps, cTok.text[0]) : nullptr;
        if (!prop || !at) {
            fail(kMsgSyntax, prop ? cTok : pTok);
            return;
        }
        take();
        // The letters s, t, r, q become modifiers 14 to 17 by their position in the string.
        push(code(15, prop, 14 + static_cast<uint32_t>(at - comps)));
        return;
    }
    if (w == "fog") {
        const ArbToken pTok = tok_;
        const std::string p = word();
        if (p == "color")
            push(code(12, 14, 0));
        else if (p == "params")
            push(code(12, 15, 0));
        else
            fail(kMsgSyntax, pTok);
        return;
    }
    if (w == "depth") {
        const ArbToken pTok = tok_;
        if (word() != "range")
            fail(kMsgSyntax, pTok);
        push(code(13, 16, 0));
        return;
    }
    if (w == "clip") {
        const uint32_t n = bracketIndex(8);
        e.binding.selectors[0] = 1u | n << 8;
        const ArbToken pTok = tok_;
        if (word() != "plane")
            fail(kMsgSyntax, pTok);
        push(code(16, 25, 0));
        return;
    }
    if (w == "point") {
        const ArbToken pTok = tok_;
        const std::string p = word();
        if (p == "size")
            push(code(17, 26, 0));
        else if (p == "attenuation")
            push(code(17, 11, 0));
        else
            fail(kMsgSyntax, pTok);
        return;
    }
    if (w == "texenv") {
        uint32_t n = 0;
        optionalBracketIndex(8, &n);
        e.binding.selectors[0] = 1u | n << 8;
        const ArbToken pTok = tok_;
        if (word() != "color")
            fail(kMsgSyntax, pTok);
        push(code(11, 14, 0));
        return;
    }
    if (w == "matrix") {
        const ArbToken mTok = tok_;
        const std::string m = word();
        // limit is the number of indexes the matrix name accepts: 0 means that no bracket is read,
        // 1 allows [0] alone. For projection and mvp a bracket therefore stays unread and fails in
        // whatever is parsed next.
        uint32_t prop = 0, limit = 1, n = 0;
        if (m == "modelview")
            prop = 17;
        else if (m == "projection")
            prop = 18, limit = 0;
        else if (m == "mvp")
            prop = 19, limit = 0;
        else if (m == "texture")
            prop = 20, limit = 8;
        else if (m == "palette")
            prop = 21;
        else if (m == "program")
            prop = 22, limit = 16;
        else
            fail(kMsgSyntax, mTok);
        if (limit && isPunct('[')) {
            n = bracketIndex(limit);
            // The texture unit goes into selector 0, the index of the other matrices into selector
            // 1. Without a bracket the selector stays 0, meaning none.
            e.binding.selectors[prop == 20 ? 0 : 1] = 1u | n << 8;
        }
        // The plain matrix has a modifier of its own, 10; inverse, transpose and inverse transpose
        // are 11 to 13.
        uint32_t mod = 10;
        if (dotWord("inverse"))
            word(), mod = 11;
        else if (dotWord("transpose"))
            word(), mod = 12;
        else if (dotWord("invtrans"))
            word(), mod = 13;
        // Without a row suffix all four rows are bound, which suits an array but fails where a
        // single element is needed. row[1] sets both bounds to 1.
        uint32_t first = 0, last = 3;
        if (dotWord("row")) {
            word();
            expectPunct('[');
            if (tok_.kind != ArbTok::Int)
                syntax();
            const ArbToken a = take();
            if (a.intValue > 3) {
                fail(kMsgRange, a);
                return;
            }
            first = last = a.intValue;
            if (tok_.kind == ArbTok::Range) {
                take();
                if (tok_.kind != ArbTok::Int)
                    syntax();
                const ArbToken b = take();
                if (b.intValue > 3 || b.intValue < first) {
                    fail(b.intValue > 3 ? kMsgRange : kMsgRangeOrder, b);
                    return;
                }
                last = b.intValue;
            }
            expectPunct(']');
        }
        if (failed_)
            return;
        // The same element is pushed repeatedly with only the row selector changed, so the rows
        // agree in everything else. writeResults depends on that to merge them into one binding.
        for (uint32_t r = first; r <= last; r++) {
            e.binding.selectors[3] = 1u | r << 8;
            push(code(14, prop, mod));
        }
        return;
    }
    fail(kMsgSyntax, wTok);
}

// An inline binding in an operand: vertex./fragment. attributes, state,
// program parameters, literals, result outputs.
Symbol *Assembler::inlineSymbol(const ArbToken &at)
{
    // Vertex names carry a running number, while fragment ones repeat. Neither name is looked up
    // for this operand, which keeps the returned pointer.
    const std::string gen = fragment_ ? "" : std::to_string(inlineCount_++);
    if (isKeyword("vertex") || isKeyword("fragment")) {
        Symbol *s = newSymbol(fragment_ ? "INPUT" : gen + "v", kSymAttrib);
        attribBinding(s);
        return s;
    }
    if (isKeyword("result")) {
        take();
        Symbol *s = newSymbol(fragment_ ? "OUTPUT" : gen + "r", kSymOutput);
        outputBinding(s, at);
        return s;
    }
    std::vector<ParamElement> elements;
    if (isKeyword("state")) {
        take();
        stateItems(&elements);
    } else if (isKeyword("program")) {
        take();
        programItems(&elements);
    } else if (!literalItem(&elements, true)) {
        syntax();
    }
    // An operand is one register, so an item of several elements fails: state.matrix.mvp needs
    // .row[n] here, and program.env[0..1] is refused.
    if (elements.size() != 1)
        fail(kMsgArraySize, at);
    Symbol *s = newSymbol(fragment_ ? "CONST" : gen + "p", kSymParam);
    s->elements = std::move(elements);
    return s;
}

// Parses a destination with its optional write mask. ARL must name an address register and other
// instructions a temporary or an output; attributes and parameters cannot be written.
Operand Assembler::destination(const ArbToken &opTok)
{
    Operand d;
    const ArbToken at = tok_;
    if (isKeyword("result")) {
        d.sym = inlineSymbol(at);
    } else {
        d.sym = lookup(identifier(), at);
    }
    const uint32_t kind = d.sym->kind;
    const bool arl = opTok.text == "ARL";
    if (arl ? kind != kSymAddress : (kind != kSymTemp && kind != kSymOutput))
        fail(fragment_ ? kMsgKindConflict : kMsgRegisterKind, at);
    if (tok_.kind == ArbTok::Member) {
        const ArbToken m = take();
        uint32_t mask = 0;
        int last = -1;
        // Components must strictly increase, which rules out repeats and wrong order alike: .xw
        // gives mask 1 | 8 = 9, and .wx fails. An unknown letter yields -1, which fails even as
        // the first one because last starts at -1, so the shift never sees a negative count.
        for (char c : m.text) {
            const char *sets = "xyzwrgba";
            const char *p = std::strchr(sets, c);
            const int comp = p ? static_cast<int>(p - sets) & 3 : -1;
            if (comp <= last) {
                fail(kMsgWriteMask, m);
                break;
            }
            last = comp;
            mask |= 1u << comp;
        }
        // The address register has an x component only, and ARL must write it out; leaving the
        // mask off is an error too.
        if (arl && mask != 1)
            fail(kMsgWriteMask, m);
        d.mask = mask;
    } else if (arl) {
        syntax();
    }
    return d;
}

// Parses one source in the order sign, register or inline binding, array index, suffix. The shape
// decides about the suffix: scalar shapes need exactly one letter, SWZ takes none here, and the
// rest may leave it out.
Operand Assembler::source(Shape shape)
{
    Operand o;
    if (isPunct('-') || isPunct('+')) {
        const bool minus = tok_.text[0] == '-';
        take();
        // A negated literal is part of the number.
        if (tok_.kind == ArbTok::Int || tok_.kind == ArbTok::Float) {
            std::vector<ParamElement> el;
            ParamElement e;
            e.literal = true;
            // The sign goes into the value and not into negate, so -2 is stored as the constant
            // (-2, -2, -2, -2) and can share a register with other uses of that number.
            const float f = take().floatValue;
            for (float &c : e.value)
                c = minus ? -f : f;
            el.push_back(e);
            o.sym = newSymbol(fragment_ ? "CONST" : std::to_string(inlineCount_++) + "p", kSymParam);
            o.sym->elements = std::move(el);
        } else {
            o.negate = minus;
        }
    }
    const ArbToken at = tok_;
    if (!o.sym) {
        if (tok_.kind == ArbTok::Ident) {
            o.sym = lookup(take().text, at);
        } else if (tok_.kind == ArbTok::Keyword && (tok_.text == "result")) {
            // Outputs are write-only, so this gets the register message and not a syntax error.
            fail(fragment_ ? kMsgKindConflict : kMsgRegisterKind, at);
        } else if (tok_.kind == ArbTok::Keyword || isPunct('{') || tok_.kind == ArbTok::Int ||
                   tok_.kind == ArbTok::Float) {
            o.sym = inlineSymbol(at);
        } else {
            syntax();
        }
    }
    if (!o.sym || failed_) {
        // Gives the operand a symbol even after a failure, so the remaining checks of the
        // instruction have something to look at.
        o.sym = &errorSymbol_;
        return o;
    }
    Symbol *s = o.sym;
    if (s->kind != kSymTemp && s->kind != kSymAttrib && s->kind != kSymParam)
        fail(fragment_ ? kMsgKindConflict : kMsgRegisterKind, at);
    if (isPunct('[')) {
        const ArbToken b = take();
        if (s->kind != kSymParam || !s->isArray)
            fail(fragment_ ? kMsgKindConflict : kMsgRegisterKind, at);
        if (tok_.kind == ArbTok::Int) {
            const ArbToken i = take();
            if (i.intValue >= s->elements.size()) {
                fail(kMsgArrayIndex, i);
            } else {
                o.element = i.intValue;
                // Marks the element so that a vertex program gives it a register; elements not
                // marked get none unless the array is also indexed relatively.
                s->elements[o.element].read = true;
            }
        } else if (!fragment_ && tok_.kind == ArbTok::Ident) {
            const ArbToken aTok = tok_;
            Symbol *a = lookup(take().text, aTok);
            if (a->kind != kSymAddress)
                fail(kMsgRegisterKind, aTok);
            if (tok_.kind != ArbTok::Member)
                syntax();
            const ArbToken m = take();
            if (m.text != "x")
                fail(kMsgScalar, m);
            o.relative = true;
            // Applies to the whole array: from now on its elements must lie in consecutive
            // registers, because the element wanted is known only when the program runs.
            s->relative = true;
            if (isPunct('+') || isPunct('-')) {
                const bool minus = take().text[0] == '-';
                if (tok_.kind != ArbTok::Int)
                    syntax();
                const ArbToken off = take();
                // Offsets run from +0 to +63 and from -1 to -64. A0.x+64 fails, and so does
                // A0.x-0.
                if ((!minus && off.intValue > 63) || (minus && (off.intValue < 1 || off.intValue > 64)))
                    fail(kMsgRange, off);
                o.offset = minus ? -static_cast<int32_t>(off.intValue) : static_cast<int32_t>(off.intValue);
            }
        } else {
            syntax();
        }
        expectPunct(']');
        (void)b;
    } else if (s->kind == kSymParam && s->isArray) {
        // An array has no value as a whole, so using its name without an index is an error.
        fail(fragment_ ? kMsgKindConflict : kMsgRegisterKind, at);
    }
    // SWZ writes its selectors after a comma, and the caller reads them, so the suffix code below
    // must not run.
    if (shape == Shape::Swizzle)
        return o;
    const bool scalar = shape == Shape::Scalar1 || shape == Shape::Scalar2;
    if (tok_.kind == ArbTok::Member) {
        const ArbToken m = take();
        const size_t n = m.text.size();
        if (scalar && n != 1)
            fail(kMsgScalar, m);
        if (n != 1 && n != 4)
            fail(kMsgSwizzle, m);
        for (size_t i = 0; i < 4; i++) {
            // One letter is repeated, so .y selects (1, 1, 1, 1); four letters are taken in order.
            // The colour letters sit four places behind xyzw in the string, so masking with 3 maps
            // r to x and a to w.
            const char c = m.text[n == 1 ? 0 : i];
            const char *sets = "xyzwrgba";
            const char *p = std::strchr(sets, c);
            if (!p) {
                fail(kMsgSwizzle, m);
                break;
            }
            o.swizzle[i] = static_cast<uint8_t>((p - sets) & 3);
        }
    } else if (scalar) {
        // A scalar operand without a suffix is ambiguous about which component to read, so none is
        // assumed.
        syntax();
    }
    return o;
}

void Assembler::instruction()
{
    const ArbToken opTok = tok_;
    std::string name = opTok.text;
    Instruction ins;
    // The suffix is cut off before the table search, so ADD_SAT is found as ADD. In a vertex
    // program the name stays whole and is not found.
    if (fragment_ && name.size() > 4 && name.compare(name.size() - 4, 4, "_SAT") == 0) {
        ins.saturate = true;
        name.resize(name.size() - 4);
    }
    for (const OpInfo &op : kOps)
        if (name == op.name && (fragment_ ? op.fragment : op.vertex))
            ins.op = &op;
    if (!ins.op) {
        syntax();
        return;
    }
    take();
    const Shape shape = ins.op->shape;
    if (shape == Shape::Kill) {
        ins.src[0] = source(Shape::Vector1);
        ins.srcCount = 1;
    } else {
        ins.dst = destination(opTok);
        expectPunct(',');
        const uint32_t count = shape == Shape::Vector3 ? 3
                               : shape == Shape::Vector2 || shape == Shape::Scalar2 ? 2
                                                                                     : 1;
        for (uint32_t i = 0; i < count; i++) {
            if (i)
                expectPunct(',');
            // ARL reads one component, and a lookup reads an ordinary vector as its coordinate.
            // SWZ passes its own shape on, which makes source() leave the suffix alone.
            ins.src[i] = source(shape == Shape::Arl ? Shape::Scalar1 : shape == Shape::Tex ? Shape::Vector1 : shape);
        }
        ins.srcCount = count;
        if (shape == Shape::Swizzle) {
            // Four extended selectors: 0, 1 or a component, each optionally negated.
            for (uint32_t i = 0; i < 4; i++) {
                expectPunct(',');
                uint8_t neg = 0;
                if (isPunct('-') || isPunct('+')) {
                    neg = take().text[0] == '-' ? 0x10 : 0;
                }
                const ArbToken c = tok_;
                // 0xFF marks a selector that was not recognised; it cannot collide with real ones,
                // which are 0 to 5 before the sign bit is added.
                uint8_t sel = 0xFF;
                if (c.kind == ArbTok::Int && (c.intValue == 0 || c.intValue == 1)) {
                    // The digits 0 and 1 become selectors 4 and 5, next to 0 to 3 for the
                    // components.
                    sel = static_cast<uint8_t>(4 + c.intValue);
                } else if (c.kind == ArbTok::Ident && c.text.size() == 1) {
                    const char *sets = "xyzwrgba";
                    const char *p = std::strchr(sets, c.text[0]);
                    // Vertex programs accept xyzw only, the first four letters of the string;
                    // fragment programs may use rgba as well.
                    if (p && (fragment_ || p - sets < 4))
                        sel = static_cast<uint8_t>((p - sets) & 3);
                }
                if (sel == 0xFF)
                    fail(kMsgSwizzle, c);
                take();
                ins.src[0].select[i] = static_cast<uint8_t>(sel | neg);
            }
        }
        if (shape == Shape::Tex) {
            expectPunct(',');
            expectKeyword("texture");
            uint32_t unit = 0;
            optionalBracketIndex(16, &unit);
            expectPunct(',');
            static const char *const kTargets[] = {"1D",   "2D",       "3D",       "CUBE",
                                                   "RECT", "SHADOW1D", "SHADOW2D", "SHADOWRECT"};
            // Codes start at 1, so 0 can mean that no target matched. The code is the position in
            // the name list plus one, which ties the list's order to the sampler map given to the
            // caller.
            uint32_t target = 0;
            if (tok_.kind == ArbTok::Keyword)
                for (uint32_t i = 0; i < 8; i++)
                    if (tok_.text == kTargets[i])
                        target = i + 1;
            if (!target)
                syntax();
            take();
            ins.unit = unit;
            ins.target = target;
            ins.control = name == "TXP" ? 1 : name == "TXB" ? 2 : 0;
        }
    }
    expectPunct(';');
    // An instruction that failed half way could have missing operands, so it is not kept.
    if (!failed_)
        instructions_.push_back(ins);
}

// The constant register of one parameter element, shared with an identical
// earlier one.
uint32_t Assembler::constantFor(ParamElement &e)
{
    // Literals are compared by their bytes, so 0 and -0 get separate registers. A literal and a
    // bound item never match each other, whatever their values will be.
    for (uint32_t r = 0; r < constants_.size(); r++) {
        const ParamElement &c = constants_[r];
        if (c.literal != e.literal)
            continue;
        if (e.literal ? std::memcmp(c.value, e.value, sizeof c.value) == 0
                      : c.binding.stateCode == e.binding.stateCode &&
                            std::memcmp(c.binding.selectors, e.binding.selectors, sizeof c.binding.selectors) == 0)
            return e.reg = r;
    }
    // The new register number is the current size, which keeps position and register number the
    // same throughout constants_. Nothing may therefore be removed or reordered in it.
    e.reg = static_cast<uint32_t>(constants_.size());
    constants_.push_back(e);
    return e.reg;
}

void Assembler::assignParams(Symbol *s)
{
    if (s->isArray && !s->relative) {
        // Elements of an array read only by constant indexes: the ones read
        // get registers, shared like single parameters.
        for (ParamElement &e : s->elements)
            if (e.read || fragment_)
                constantFor(e);
        return;
    }
    if (s->isArray) {
        // An array keeps its elements in consecutive registers (relative reads
        // index them).
        for (ParamElement &e : s->elements) {
            // Equal elements are appended again on purpose, without constantFor. Sharing a
            // register would leave a gap in the run, and base plus index would then read the wrong
            // element.
            e.reg = static_cast<uint32_t>(constants_.size());
            constants_.push_back(e);
        }
        return;
    }
    for (ParamElement &e : s->elements)
        constantFor(e);
}

// Gives the token register of an operand, valid once constants and vertex inputs have been
// assigned. The rewrites call it again after changing a symbol, so it works from the symbol's
// current state.
Reg Assembler::regOf(const Operand &o)
{
    const Symbol *s = o.sym;
    Reg r;
    switch (s->kind) {
    case kSymTemp:
    case kSymOutput:
    case kSymAddress:
        r.type = s->regType, r.num = s->reg;
        break;
    case kSymParam:
        r.type = kRegConst;
        // The index is held within the array, and a symbol without elements gives register 0.
        r.num = s->elements.empty() ? 0 : s->elements[std::min<size_t>(o.element, s->elements.size() - 1)].reg;
        if (o.relative) {
            r.relative = true;
            // A relative read names the array's first register plus the offset. With the array at
            // c10, A0.x+3 becomes c13 marked relative, and the address register is added when the
            // program runs.
            r.num = static_cast<uint32_t>(static_cast<int32_t>(s->elements.empty() ? 0 : s->elements[0].reg) + o.offset);
        }
        break;
    case kSymAttrib:
        if (!fragment_) {
            r.type = kRegInput, r.num = inputRegOf_[s->attribute];
        } else if (s->attribute == 0) {
            r.type = kRegPosition, r.num = 0;
        } else if (s->attribute == 1 || s->attribute == 2) {
            // Input codes 1 and 2 are the two colours and become input registers 0 and 1; codes
            // from 4 on become texture coordinate registers counted from 0.
            r.type = kRegInput, r.num = s->attribute - 1;
        } else if (s->attribute == 3) {
            r.type = kRegFogIn, r.num = 0;
        } else {
            r.type = kRegTexCoord, r.num = s->attribute - 4;
        }
        break;
    default:
        break;
    }
    return r;
}

// A slot gets its register on first use and keeps it. Slots 0 and 1 hold moved sources, slot 0
// also a copied lookup coordinate. Slot 2 serves KIL and indirect lookup results, or in vertex
// programs an offset read. Slot 3 keeps the ARL source, and 4 and 5 serve offset reads of the
// second and third source.
uint32_t Assembler::scratch(uint32_t which)
{
    if (scratch_[which] == ~0u) {
        static const char *const kVertexNames[] = {"0internal_temp", "1internal_temp", "2internal_temp",
                                                   "3internal_temp", "4internal_temp", "5internal_temp"};
        static const char *const kFragmentNames[] = {"0@src_internal_temp", "1@src_internal_temp",
                                                     "0@dst_internal_temp", "2@src_internal_temp",
                                                     "3@src_internal_temp", "4@src_internal_temp"};
        Symbol *s = newSymbol(fragment_ ? kFragmentNames[which] : kVertexNames[which], kSymTemp);
        s->regType = kRegTemp;
        // The limit is not tested here. A program with 32 declared temporaries that needs one slot
        // ends with 33 and fails at the end of run().
        s->reg = temps_++;
        scratch_[which] = s->reg;
    }
    return scratch_[which];
}

uint32_t Assembler::srcToken(const Reg &r, const uint8_t sw[4], bool negate)
{
    // Two bits per component, x lowest: the identity swizzle is 0xE4. A plain read of constant
    // register 1 therefore makes the token 0xA0E40001.
    const uint32_t swz = sw[0] | sw[1] << 2 | sw[2] << 4 | sw[3] << 6;
    return 0x80000000u | RegBits(r.type, r.num) | swz << 16 | (negate ? 1u : 0u) << 24 | (r.relative ? 1u : 0u) << 13;
}

void Assembler::emitSource(std::vector<uint32_t> &body, const Operand &o, bool depthDst)
{
    const Reg r = regOf(o);
    uint8_t sw[4] = {o.swizzle[0], o.swizzle[1], o.swizzle[2], o.swizzle[3]};
    if (depthDst)
        sw[0] = sw[1] = sw[2] = sw[3] = 2;
    body.push_back(srcToken(r, sw, o.negate));
    // The relative bit in the token just pushed promises one more token that names the address
    // register. Code that builds a source without this function has to add it itself.
    if (r.relative)
        body.push_back(0x80000000u | RegBits(kRegAddress, 0)); // a0.x
}

const OpInfo *OpNamed(const char *name)
{
    for (const OpInfo &op : kOps)
        if (std::strcmp(op.name, name) == 0)
            return &op;
    return nullptr;
}

// Builds operands for instructions the assembler adds itself. The mask counts where the result is
// used as a destination, and negate where it is a source.
Operand Use(Symbol *s, const char *swizzle = "xyzw", uint32_t mask = 0xF, bool negate = false)
{
    Operand o;
    o.sym = s;
    o.mask = mask;
    o.negate = negate;
    const size_t n = std::strlen(swizzle);
    for (size_t i = 0; i < 4; i++)
        o.swizzle[i] = static_cast<uint8_t>(std::strchr("xyzw", swizzle[n == 1 ? 0 : i]) - "xyzw");
    return o;
}

// Builds an instruction in the same form the parser does, so added code passes through the same
// rewrites and token output as the program's own. There is room for three sources.
Instruction Make(const char *op, const Operand &dst, std::initializer_list<Operand> srcs, bool saturate = false)
{
    Instruction ins;
    ins.op = OpNamed(op);
    ins.dst = dst;
    ins.saturate = saturate;
    for (const Operand &s : srcs)
        ins.src[ins.srcCount++] = s;
    return ins;
}

// The declaration usage word of a vertex attribute index.
uint32_t VertexUsage(uint32_t index, bool weightIsGeneric)
{
    enum : uint32_t { kPosition = 0, kBlendWeight = 1, kBlendIndices = 2, kNormal = 3, kTexCoord = 5, kColor = 10, kFog = 11 };
    // Treats vertex.weight as generic attribute 1, so both get the same usage word. They cannot
    // meet in one program, because useAttribute refuses the pair.
    if (index == 1 && weightIsGeneric)
        index = 17;
    // Generic attribute 0 and the conventional position are the same input.
    if (index == 0 || index == 16)
        return kPosition;
    if (index == 1)
        return kBlendWeight;
    if (index == 2)
        return kNormal;
    if (index == 3 || index == 4)
        return kColor | (index - 3) << 16;
    if (index >= 5 && index <= 7)
        return kFog | (index - 5) << 16;
    if (index >= 8 && index <= 15)
        return kTexCoord | (index - 8) << 16;
    // Generic attributes 1 to 15 are told apart by the usage index in the upper half:
    // vertex.attrib[3] is index 19 and gives 0x30002.
    return kBlendIndices | (index - 16) << 16;
}

} // namespace

// The rewrites know a scratch register by number, while an operand needs a symbol; this finds the
// one that scratch() created.
Symbol *Assembler::tempSymbol(uint32_t reg)
{
    for (Symbol &sy : symbols_)
        if (sy.kind == kSymTemp && sy.reg == reg)
            return &sy;
    return &errorSymbol_;
}

// The address register takes no negative offset: such a read goes through
// an adjusted address into a temporary, and the address is restored.
void Assembler::lowerNegativeOffsets(Instruction &ins)
{
    const uint8_t xxxx[4] = {0, 0, 0, 0}, id[4] = {0, 1, 2, 3};
    for (uint32_t i = 0; i < ins.srcCount; i++) {
        Operand &o = ins.src[i];
        if (!o.relative || o.offset >= 0 || o.sym->kind != kSymParam)
            continue;
        // Slot 3 still holds the value from the last ARL, which is the base for the sum and for
        // the restore. Each source position has its own slot for the result, so two such reads in
        // one instruction do not overwrite each other.
        const uint32_t saved = scratch(3), t = scratch(i == 0 ? 2 : 3 + i);
        ParamElement lit;
        lit.literal = true;
        for (float &v : lit.value)
            v = static_cast<float>(o.offset);
        // The offset becomes a literal constant while code is already being emitted. That works
        // because the definitions are written after the instructions have been generated.
        const uint32_t litReg = constantFor(lit);
        // With 7 in the address register and an offset of -3, this computes 7 - 3 = 4, loads 4
        // into the address register, reads the array there with offset 0 and finally loads 7
        // again.
        emit(tokens_, kOpAdd, 0,
             {0x80010000u | RegBits(kRegTemp, t), srcToken(Reg{kRegTemp, saved, false}, xxxx, false),
              srcToken(Reg{kRegConst, litReg, false}, xxxx, false)});
        emit(tokens_, kOpAddressLoad, 0,
             {0x80010000u | RegBits(kRegAddress, 0), srcToken(Reg{kRegTemp, t, false}, xxxx, false)});
        Operand base = o;
        base.offset = 0;
        // The copy takes the register as it is. Sign and swizzle stay with the original operand
        // and apply when the temporary is read; doing both would apply them twice.
        base.negate = false;
        std::memcpy(base.swizzle, id, 4);
        std::vector<uint32_t> body{0x800F0000u | RegBits(kRegTemp, t)};
        emitSource(body, base, false);
        emit(tokens_, kOpMov, 0, body);
        // Later reads, including the next source of this same instruction, expect the address that
        // ARL set.
        emit(tokens_, kOpAddressLoad, 0,
             {0x80010000u | RegBits(kRegAddress, 0), srcToken(Reg{kRegTemp, saved, false}, xxxx, false)});
        o.sym = tempSymbol(t);
        o.relative = false;
        o.element = 0;
    }
}

// Vertex programs read at most one distinct constant and one distinct input
// register per instruction: the others go through assembler temporaries.
void Assembler::lowerVertexSources(Instruction &ins)
{
    // A single source cannot break the limit.
    if (ins.srcCount < 2)
        return;
    uint32_t moved = 0;
    for (uint32_t file : {kRegConst, kRegInput}) {
        // Keep the highest-numbered register of the file, move the others.
        int keep = -1;
        for (uint32_t i = 0; i < ins.srcCount; i++) {
            const Reg r = regOf(ins.src[i]);
            if (r.type != file)
                continue;
            // A directly named register is preferred over a relative one, then the highest number
            // wins. For MAD with c1, c5 and c3, c5 stays and c1 and c3 are copied into scratch
            // slots 0 and 1.
            if (keep < 0 || (!r.relative && (regOf(ins.src[keep]).relative || r.num > regOf(ins.src[keep]).num)))
                keep = static_cast<int>(i);
        }
        for (uint32_t i = 0; i < ins.srcCount; i++) {
            const Reg r = regOf(ins.src[i]);
            if (r.type != file || static_cast<int>(i) == keep)
                continue;
            const Reg k = regOf(ins.src[keep]);
            // Another read of the register that stays needs no copy, so MUL with c5 twice is left
            // alone. Relative reads are not exempt.
            if (k.num == r.num && k.relative == r.relative && !r.relative)
                continue;
            // At most two copies are made, since an instruction has three sources and one register
            // of the file in question stays. Slots 0 and 1 are therefore enough for both files
            // together.
            const uint32_t t = scratch(moved++);
            std::vector<uint32_t> body{0x800F0000u | RegBits(kRegTemp, t)};
            Operand plain = ins.src[i];
            // Copies the whole register unsigned and unswizzled, so one copy can serve reads that
            // use different signs and components.
            plain.negate = false;
            for (uint32_t c = 0; c < 4; c++)
                plain.swizzle[c] = static_cast<uint8_t>(c);
            emitSource(body, plain, false);
            emit(tokens_, kOpMov, 0, body);
            // Every later read of the same register takes the copy too.
            for (uint32_t j = i; j < ins.srcCount; j++) {
                // The loop starts at the moved source itself, so this redirects it too. Sources
                // already turned into temporaries are left out.
                const Reg rj = regOf(ins.src[j]);
                if (rj.type == r.type && rj.num == r.num && rj.relative == r.relative && static_cast<int>(j) != keep &&
                    ins.src[j].sym->kind != kSymTemp) {
                    Symbol *tmp = &symbols_.back();
                    for (Symbol &sy : symbols_)
                        if (sy.kind == kSymTemp && sy.reg == t)
                            tmp = &sy;
                    ins.src[j].sym = tmp;
                    ins.src[j].relative = false;
                    ins.src[j].element = 0;
                }
            }
        }
    }
}

// Turns the instruction list into the final token stream. Declarations collect in their own list
// while the code is emitted, because which are needed shows only on the way; the head is then
// built and put in front.
void Assembler::generate()
{
    std::vector<uint32_t> decls;
    bool texDeclared[8] = {}, samplerDeclared[16] = {};
    // May be called at each use; the flag keeps a register from being declared twice.
    auto declareTexCoord = [&](uint32_t n, uint32_t mask) {
        if (n >= 8 || texDeclared[n])
            return;
        texDeclared[n] = true;
        emit(decls, kOpDcl, 0, {0x80000000u, 0x80000000u | RegBits(kRegTexCoord, n) | mask << 16});
    };
    if (fragment_ && inputUsed_[0])
        emit(decls, kOpDcl, 0, {0x80000000u, 0x90031000u});

    for (Instruction &ins : instructions_) {
        const OpInfo *op = ins.op;
        if (!fragment_) {
            // This order matters: offset reads end in temporaries first and then no longer count
            // as constants in the next step. It also leaves no negative relative offset for the
            // token output.
            lowerNegativeOffsets(ins);
            lowerVertexSources(ins);
        }
        // Lookups are left out because they have a single source and place their coordinate
        // themselves further down.
        if (fragment_ && op->shape != Shape::Tex) {
            // One distinct constant register and one distinct texture
            // coordinate per instruction (the sine-cosine constants aside).
            uint32_t moved = 0;
            for (uint32_t file : {kRegConst, kRegTexCoord}) {
                int keep = -1;
                for (uint32_t i = 0; i < ins.srcCount; i++) {
                    const Reg r = regOf(ins.src[i]);
                    // The highest register number stays in place. Fragment programs have no
                    // relative reads, so the number alone decides.
                    if (r.type == file && (keep < 0 || r.num > regOf(ins.src[keep]).num))
                        keep = static_cast<int>(i);
                }
                if (keep < 0)
                    continue;
                const uint32_t keepNum = regOf(ins.src[keep]).num;
                for (uint32_t i = 0; i < ins.srcCount; i++) {
                    const Reg r = regOf(ins.src[i]);
                    if (r.type != file || r.num == keepNum)
                        continue;
                    // The coordinate must be declared here, because after the move the instruction
                    // no longer names it and the later pass over its sources would miss it.
                    if (file == kRegTexCoord)
                        declareTexCoord(r.num, 0xF);
                    const uint32_t t = scratch(moved++);
                    std::vector<uint32_t> body{0x800F0000u | RegBits(kRegTemp, t)};
                    const uint8_t id[4] = {0, 1, 2, 3};
                    body.push_back(srcToken(r, id, false));
                    emit(tokens_, kOpMov, 0, body);
                    Symbol *tmp = nullptr;
                    for (Symbol &sy : symbols_)
                        if (sy.kind == kSymTemp && sy.reg == t)
                            tmp = &sy;
                    for (uint32_t j = i; j < ins.srcCount; j++) {
                        const Reg rj = regOf(ins.src[j]);
                        // Sign and swizzle remain in the operand, which is why the copy above is
                        // made with the identity swizzle and no sign.
                        if (rj.type == r.type && rj.num == r.num)
                            ins.src[j].sym = tmp, ins.src[j].element = 0;
                    }
                }
            }
        }
        // KIL has no destination symbol, and regOf would follow a null pointer.
        const Reg dreg = op->shape == Shape::Kill ? Reg{} : regOf(ins.dst);
        const bool depthDst = fragment_ && dreg.type == kRegDepthOut;
        auto dstToken = [&](const Reg &r, uint32_t mask) {
            // The write mask sits in bits 16-19 and saturation in bit 20.
            return 0x80000000u | RegBits(r.type, r.num) | mask << 16 | (ins.saturate ? 1u : 0u) << 20;
        };
        if (fragment_) {
            for (uint32_t i = 0; i < ins.srcCount && op->shape != Shape::Tex; i++) {
                const Reg r = regOf(ins.src[i]);
                if (r.type == kRegTexCoord)
                    declareTexCoord(r.num, 0xF);
            }
            if (dreg.type == kRegTexCoordOut && !fragment_)
                texCoordMasks_[dreg.num] |= ins.dst.mask;
        } else if (dreg.type == kRegTexCoordOut && dreg.num < 8) {
            // Collects the components written to each texture coordinate over the whole program,
            // for the caller's table. Two writes of .xy and .z to one output give 3 | 4 = 7.
            texCoordMasks_[dreg.num] |= ins.dst.mask;
        }
        std::vector<uint32_t> body;
        switch (op->shape) {
        // The source is emitted twice, once into scratch slot 3 and once into the address
        // register. The copy is made for each ARL, so a program with one uses an extra temporary
        // even without negative offsets.
        case Shape::Arl: {
            // The source's copy stays for the rewrites of negative offsets.
            const uint32_t t = scratch(3);
            body.push_back(0x80010000u | RegBits(kRegTemp, t));
            emitSource(body, ins.src[0], false);
            emit(tokens_, kOpMov, 0, body);
            body.clear();
            body.push_back(0x80010000u | RegBits(kRegAddress, 0));
            emitSource(body, ins.src[0], false);
            emit(tokens_, kOpAddressLoad, 0, body);
            break;
        }
        case Shape::Kill: {
            // The kill token names a whole register with no sign or swizzle, so the move applies
            // both first: KIL -R0.x tests a temporary that holds -x four times.
            const uint32_t t = scratch(2);
            const Reg r = regOf(ins.src[0]);
            if (r.type == kRegTexCoord)
                declareTexCoord(r.num, 0xF);
            body.push_back(0x800F0000u | RegBits(kRegTemp, t));
            emitSource(body, ins.src[0], false);
            emit(tokens_, kOpMov, 0, body);
            emit(tokens_, kOpKill, 0, {0x800F0000u | RegBits(kRegTemp, t)});
            break;
        }
        case Shape::Tex: {
            const uint32_t target = ins.target, unit = ins.unit;
            const bool shadow = target >= 6;
            // The shadow targets 6, 7 and 8 sample like 1D, 2D and RECT, so the sampler is
            // declared by the plain target. The sampler map still gets the shadow code.
            const uint32_t plain = target == 6 ? 1 : target == 7 ? 2 : target == 8 ? 5 : target;
            Operand coord = ins.src[0];
            Reg c = regOf(coord);
            // A coordinate in any other register, such as a colour or a constant, is copied first.
            // The move already applies sign and swizzle, so both are reset before the lookup reads
            // the temporary.
            if (c.type != kRegTemp && c.type != kRegTexCoord) {
                const uint32_t t = scratch(0);
                std::vector<uint32_t> mv{0x800F0000u | RegBits(kRegTemp, t)};
                emitSource(mv, coord, false);
                emit(tokens_, kOpMov, 0, mv);
                c = Reg{kRegTemp, t, false};
                for (uint32_t k = 0; k < 4; k++)
                    coord.swizzle[k] = static_cast<uint8_t>(k);
                coord.negate = false;
            }
            if (c.type == kRegTexCoord) {
                const bool xyz = plain == 3 || plain == 4 || ins.control == 1;
                declareTexCoord(c.num, xyz ? 0x7 : 0x3);
            }
            if (shadow)
                declareTexCoord(unit, 0x7);
            // A unit is declared once, at its first lookup, however many follow.
            if (!samplerDeclared[unit]) {
                samplerDeclared[unit] = true;
                // Indexed by the plain target 1 to 5. The order differs from the numeric order of
                // the words because the targets count 3D before CUBE, while the sampler type field
                // counts them the other way round.
                static const uint32_t kUsage[6] = {0, 0x88000000u, 0x90000000u, 0xA0000000u, 0x98000000u, 0xA8000000u};
                emit(decls, kOpDcl, 0, {kUsage[plain], 0x800F0000u | RegBits(kRegSampler, unit)});
            }
            samplerUsed_[unit] = true;
            samplers_[unit] = {target, unit, unit, 0};
            // A lookup writes straight into a temporary only. For an output it fills scratch slot
            // 2 and a move then applies the program's write mask.
            const bool direct = dreg.type == kRegTemp;
            const Reg out = direct ? dreg : Reg{kRegTemp, scratch(2), false};
            body.push_back(dstToken(out, direct ? ins.dst.mask : 0xF));
            body.push_back(srcToken(c, coord.swizzle, coord.negate));
            const uint8_t id[4] = {0, 1, 2, 3};
            body.push_back(srcToken(Reg{kRegSampler, unit, false}, id, false));
            if (shadow) {
                const uint8_t zzzz[4] = {2, 2, 2, 2};
                body.push_back(srcToken(c, zzzz, false));
            }
            emit(tokens_, shadow ? kOpShadow : kOpTex, shadow ? 0 : ins.control, body);
            if (!direct) {
                const uint8_t idn[4] = {0, 1, 2, 3};
                emit(tokens_, kOpMov, 0,
                     {0x80000000u | RegBits(dreg.type, dreg.num) | ins.dst.mask << 16 | (ins.saturate ? 1u : 0u) << 20,
                      srcToken(out, idn, false)});
            }
            break;
        }
        case Shape::Swizzle: {
            body.push_back(dstToken(dreg, ins.dst.mask));
            const Reg r = regOf(ins.src[0]);
            uint8_t sw[4];
            for (uint32_t k = 0; k < 4; k++)
                sw[k] = static_cast<uint8_t>(ins.src[0].select[k] & 3);
            body.push_back(srcToken(r, sw, ins.src[0].negate));
            if (r.relative)
                body.push_back(0x80000000u | RegBits(kRegAddress, 0));
            uint32_t sel = 0;
            for (uint32_t k = 0; k < 4; k++) {
                // One byte per component, with the selector in the low bits and the sign in bit 4.
                // The selectors x, 0, -1, w are 0, 4, 0x15 and 3 and give 0x03150400. A minus on
                // the operand flips the sign bits, so two minuses cancel.
                uint32_t b = ins.src[0].select[k];
                if (ins.src[0].negate)
                    b ^= 0x10;
                sel |= b << (8 * k);
            }
            body.push_back(sel);
            emit(tokens_, kOpSwizzle, 0, body);
            break;
        }
        default: {
            uint32_t opcode = op->token;
            // Works on copies, since the two cases below change sign or order.
            Operand src[3] = {ins.src[0], ins.src[1], ins.src[2]};
            // Vertex subtraction is written as an addition with the second source's sign flipped,
            // so a source that was already negative becomes positive.
            if (!fragment_ && opcode == kOpSub) {
                opcode = kOpAdd;
                src[1].negate = !src[1].negate;
            }
            // ARB CMP picks its second source when the first is below zero, while the Direct3D
            // instruction picks the second when it is zero or above. Swapping the two choices
            // gives the same result.
            if (opcode == kOpCmp)
                std::swap(src[1], src[2]);
            body.push_back(dstToken(dreg, ins.dst.mask));
            for (uint32_t i = 0; i < ins.srcCount; i++)
                emitSource(body, src[i], depthDst);
            if (opcode == kOpSinCos) {
                // The series constants of the sine-cosine instruction.
                ParamElement a, b;
                a.literal = b.literal = true;
                const float ka[4] = {-1.5500992e-06f, -2.1701389e-05f, 0.0026041667f, 0.00026041668f};
                const float kb[4] = {-0.020833334f, -0.125f, 1.0f, 0.5f};
                std::memcpy(a.value, ka, sizeof ka);
                std::memcpy(b.value, kb, sizeof kb);
                const uint8_t id[4] = {0, 1, 2, 3};
                // The two constants follow the source as extra operands. They are created on
                // demand, so a program without SCS spends no registers on them.
                body.push_back(srcToken(Reg{kRegConst, constantFor(a), false}, id, false));
                body.push_back(srcToken(Reg{kRegConst, constantFor(b), false}, id, false));
            }
            emit(tokens_, opcode, 0, body);
            break;
        }
        }
    }
    tokens_.push_back(kEndToken);

    // Version, definitions of the literals, declarations, then the code.
    std::vector<uint32_t> head{fragment_ ? 0xFFFF0200u : 0xFFFE0200u};
    // Runs after the loop over the instructions, because the rewrites add literals during it.
    // Bound constants are skipped; the caller learns about them from the binding table.
    for (uint32_t r = 0; r < constants_.size(); r++) {
        const ParamElement &c = constants_[r];
        if (!c.literal)
            continue;
        uint32_t w[4];
        std::memcpy(w, c.value, sizeof w);
        emit(head, kOpDef, 0, {0xA00F0000u | r, w[0], w[1], w[2], w[3]});
    }
    if (!fragment_) {
        // Finds for each register the attribute assigned to it, so the declarations come out in
        // register order.
        for (uint32_t i = 0; i < inputCount_; i++)
            for (uint32_t a = 0; a < 32; a++)
                if (inputUsed_[a] && inputRegOf_[a] == i)
                    emit(head, kOpDcl, 0,
                         {VertexUsage(a, rq_->flags & kArbRequestWeightIsGeneric), 0x900F0000u | i});
    }
    head.insert(head.end(), decls.begin(), decls.end());
    tokens_.insert(tokens_.begin(), head.begin(), head.end());
}

// Carries out the whole compilation after construction. Order matters: instructions are added
// before registers are assigned, so that their constants and inputs get registers too, and limits
// are checked after generate(), which can still add constants and temporaries.
bool Assembler::run()
{
    {
        program();
        if (failed_)
            return false;
        // Built-in literals first.
        ParamElement lit;
        lit.literal = true;
        const float k0[4] = {0, -1, 1, 0.5f};
        std::memcpy(lit.value, k0, sizeof k0);
        // Takes register 0 before any parameter is placed, so the program's own constants start
        // behind it.
        constantFor(lit);
        if (fragment_) {
            const float k1[4] = {3.14159274f, 0.5f, 6.28318548f, 0.159154937f};
            std::memcpy(lit.value, k1, sizeof k1);
            constantFor(lit);
        }
        ArbToken none;
        if (positionInvariant_) {
            // The position transform the fixed-function path would do.
            Symbol *mvp = newSymbol("0mvp", kSymParam);
            mvp->isArray = true;
            for (uint32_t r = 0; r < 4; r++) {
                ParamElement e;
                // The same packing that stateItems produces for state.matrix.mvp, so a program
                // that also reads those rows shares the registers.
                e.binding.stateCode = 2u | 14u << 4 | 19u << 12 | 10u << 20;
                e.binding.selectors[3] = 1u | r << 8;
                e.read = true;
                mvp->elements.push_back(e);
            }
            // Position is marked as a conventional attribute, so a program that also uses
            // vertex.attrib[0] fails with the conflict message.
            useAttribute(0, none);
            if (failed_)
                return false;
            Symbol *pos = newSymbol("0position", kSymAttrib);
            pos->attribute = 0;
            Symbol *out = newSymbol("0result", kSymOutput);
            out->regType = kRegRastOut;
            std::vector<Instruction> head;
            for (uint32_t r = 0; r < 4; r++) {
                Operand row = Use(mvp);
                row.element = r;
                // One dot product per component: row r of the matrix with the position writes bit
                // r of the mask. The output symbol keeps register number 0, the position.
                head.push_back(Make("DP4", Use(out, "xyzw", 1u << r), {row, Use(pos)}));
            }
            instructions_.insert(instructions_.begin(), head.begin(), head.end());
        }
        if (fragment_) {
            // Colour outputs written in part, or fogged, go through temporaries
            // and are written whole at the end.
            bool redirect = fogMode_ != 0;
            // A program that writes its colour whole and has no fog keeps its instructions as they
            // are and spends no extra temporaries.
            for (const Instruction &ins : instructions_)
                if (ins.op->shape != Shape::Kill && ins.dst.sym->kind == kSymOutput &&
                    ins.dst.sym->regType == kRegPixelColorOut && ins.dst.mask != 0xF)
                    redirect = true;
            if (redirect) {
                Symbol *held[8] = {};
                uint32_t masks[8] = {};
                for (Instruction &ins : instructions_) {
                    if (ins.op->shape == Shape::Kill || ins.dst.sym->kind != kSymOutput ||
                        ins.dst.sym->regType != kRegPixelColorOut)
                        continue;
                    // The temporary belongs to the output number and not to the symbol, so
                    // result.color written directly and through an OUTPUT name end up in the same
                    // one.
                    const uint32_t n = ins.dst.sym->reg & 7;
                    if (!held[n]) {
                        if (temps_ >= 32) {
                            fail(kMsgTemporaries, none);
                            return false;
                        }
                        held[n] = newSymbol(std::to_string(n) + "@color_temp", kSymTemp);
                        held[n]->reg = temps_++;
                    }
                    // The mask is the union of the writes: one to .rgb and one to .a give 7 | 8 =
                    // 15. The final move uses it, so components the program did not write stay
                    // unwritten.
                    masks[n] |= ins.dst.mask;
                    ins.dst.sym = held[n];
                }
                const bool oneMode = fogMode_ == 1 || fogMode_ == 2 || fogMode_ == 4;
                Symbol *fogParams = nullptr, *fogColor = nullptr, *fogFactor = nullptr, *fogCoord = nullptr, *log2e = nullptr;
                if (oneMode) {
                    fogParams = newSymbol("fogParams", kSymParam);
                    fogParams->elements.resize(1);
                    fogParams->elements[0].binding.stateCode = 2u | 12u << 4 | 15u << 12;
                    fogColor = newSymbol("fogColor", kSymParam);
                    fogColor->elements.resize(1);
                    fogColor->elements[0].binding.stateCode = 2u | 12u << 4 | 14u << 12;
                    if (temps_ >= 32) {
                        fail(kMsgTemporaries, none);
                        return false;
                    }
                    fogFactor = newSymbol("fogFactor", kSymTemp);
                    fogFactor->reg = temps_++;
                    fogCoord = newSymbol("fogCoord", kSymAttrib);
                    fogCoord->attribute = 3;
                    // No fragment.fogcoord binding was parsed for this symbol, so the input has to
                    // be marked by hand; otherwise it would be missing from the input list given
                    // to the caller.
                    inputUsed_[3] = true;
                    log2e = newSymbol("0log2e", kSymParam);
                    log2e->elements.resize(1);
                    log2e->elements[0].literal = true;
                    for (float &v : log2e->elements[0].value)
                        v = 1.44269502f;
                }
                for (uint32_t n = 0; n < 8; n++) {
                    if (!held[n])
                        continue;
                    if (oneMode) {
                        const Operand ff = Use(fogFactor, "x", 1);
                        if (fogMode_ == 1) {
                            // Linear fog: the end distance minus the coordinate, times 1 / (end -
                            // start). With start 2, end 10 and coordinate 6 this is 4 * 0.125 =
                            // 0.5. Only the second step saturates, as the first may leave the 0 to
                            // 1 range.
                            instructions_.push_back(Make("SUB", ff, {Use(fogParams, "z"), Use(fogCoord, "x")}));
                            instructions_.push_back(Make("MUL", ff, {Use(fogFactor, "x"), Use(fogParams, "w")}, true));
                        } else {
                            // Density times the coordinate; the squared mode multiplies the
                            // product by itself before the change of base.
                            instructions_.push_back(Make("MUL", ff, {Use(fogParams, "x"), Use(fogCoord, "x")}));
                            if (fogMode_ == 4)
                                instructions_.push_back(Make("MUL", ff, {Use(fogFactor, "x"), Use(fogFactor, "x")}));
                            // EX2 works in base 2, so the exponent is scaled first: e to the power
                            // -x equals 2 to the power -(x * 1.4427). For density 0.5 and
                            // coordinate 2, x is 1 and the factor is about 0.368.
                            instructions_.push_back(Make("MUL", ff, {Use(fogFactor, "x"), Use(log2e, "x")}));
                            instructions_.push_back(Make("EX2", ff, {Use(fogFactor, "x", 0xF, true)}, true));
                        }
                        // A factor of 1 keeps the program's colour and 0 gives the fog colour.
                        // Mask 7 leaves alpha out of the blend.
                        instructions_.push_back(
                            Make("LRP", Use(held[n], "xyzw", 0x7), {Use(fogFactor, "x"), Use(held[n]), Use(fogColor)}));
                    }
                    Symbol *out = newSymbol(std::to_string(n) + "@color_out", kSymOutput);
                    out->regType = kRegPixelColorOut;
                    out->reg = n;
                    instructions_.push_back(Make("MOV", Use(out, "xyzw", masks[n]), {Use(held[n])}));
                }
            }
        }
        // Registers: parameters in declaration order, vertex inputs by index.
        if (fragment_) {
            // Goes over the symbols and not the instructions, so parameters added above for fog
            // get registers as well.
            for (Symbol &s : symbols_)
                if (s.kind == kSymParam)
                    assignParams(&s);
        } else {
            // Vertex programs: bound items sorted before literals (by state
            // code, selectors and row; literals by value), so that runs of
            // rows and indexes merge; arrays read relatively keep their
            // order in consecutive registers after them.
            std::vector<ParamElement *> entries;
            // Unread elements of an array are left out and get no register. Relative arrays are
            // held back, because sorting would tear them apart.
            for (Symbol &s : symbols_)
                if (s.kind == kSymParam && !(s.isArray && s.relative))
                    for (ParamElement &e : s.elements)
                        if (!s.isArray || e.read)
                            entries.push_back(&e);
            // Suppose rows 2, 0 and 1 of a matrix are read in that order: sorted, they take three
            // consecutive registers as 0, 1, 2 and writeResults can report one binding instead of
            // three. Literals go last so they do not interrupt such runs.
            std::stable_sort(entries.begin(), entries.end(), [](const ParamElement *x, const ParamElement *y) {
                if (x->literal != y->literal)
                    return !x->literal;
                if (x->literal)
                    return std::lexicographical_compare(x->value, x->value + 4, y->value, y->value + 4);
                if (x->binding.stateCode != y->binding.stateCode)
                    return x->binding.stateCode < y->binding.stateCode;
                return std::lexicographical_compare(x->binding.selectors, x->binding.selectors + 4,
                                                    y->binding.selectors, y->binding.selectors + 4);
            });
            for (ParamElement *e : entries)
                constantFor(*e);
            // Placed after the sorted entries as unbroken runs.
            for (Symbol &s : symbols_)
                if (s.kind == kSymParam && s.isArray && s.relative)
                    assignParams(&s);
        }
        // Input registers follow the attribute index without gaps: position (0), normal (2) and
        // texcoord[0] (8) become registers 0, 1 and 2.
        if (!fragment_)
            for (uint32_t a = 0; a < 32; a++)
                if (inputUsed_[a])
                    inputRegOf_[a] = inputCount_++;
        generate();
        // Allows 320 constants, 32 temporaries and one address register, with everything the
        // assembler added counted in. Results are written only if these pass, so a failing program
        // leaves the token pointer null.
        if (constants_.size() >= 321)
            fail(kMsgConstants, none);
        else if (temps_ >= 33)
            fail(kMsgTemporaries, none);
        else if (addresses_ >= 2)
            fail(kMsgAddress, none);
        else
            writeResults();
    }
    return !failed_;
}

void Assembler::writeResults()
{
    // Bound constants, consecutive rows or parameter indexes merged.
    std::vector<__GlArbBinding> out;
    for (uint32_t r = 0; r < constants_.size(); r++) {
        const ParamElement &c = constants_[r];
        if (c.literal)
            continue;
        __GlArbBinding b = c.binding;
        b.reg = static_cast<uint16_t>(r);
        b.count = 1;
        if (!out.empty()) {
            __GlArbBinding &p = out.back();
            // Program parameters run along selector 0, their index, and everything else along
            // selector 3, the matrix row. Items without a row have kind 0 there and stay separate.
            const uint32_t sel = (b.stateCode & 0xF) == 1 ? 0 : 3;
            // A literal register in between breaks the run, since the next register then no longer
            // follows directly.
            bool same = p.stateCode == b.stateCode && p.reg + p.count == r && (b.selectors[sel] & 0xFF) == 1;
            for (uint32_t k = 0; k < 4 && same; k++)
                if (k != sel && p.selectors[k] != b.selectors[k])
                    same = false;
            // A single selector keeps its index in the second byte and a range its end in the top
            // byte, so the last index is read according to the kind.
            const uint32_t pLast = (p.selectors[sel] & 0xFF) == 2 ? p.selectors[sel] >> 24 : p.selectors[sel] >> 8 & 0xFF;
            const uint32_t pFirst = (p.selectors[sel] & 0xFF) == 2 ? p.selectors[sel] >> 16 & 0xFF : pLast;
            if (same && (b.selectors[sel] >> 8 & 0xFF) == pLast + 1) {
                p.count++;
                // Four mvp rows in registers 1 to 4 end as one binding with reg 1, count 4 and
                // selector 0x03000002: kind 2, first 0, last 3.
                p.selectors[sel] = 2u | pFirst << 16 | (pLast + 1) << 24;
                continue;
            }
        }
        out.push_back(b);
    }
    // Checked after merging and before the copy, because the caller's table has 256 entries. Many
    // bound registers can still fit if they merge.
    if (out.size() > kArbBindingSlots) {
        fail(kMsgConstants, ArbToken{});
        return;
    }
    rq_->bindingCount = static_cast<uint32_t>(out.size());
    if (rq_->bindings)
        std::copy(out.begin(), out.end(), rq_->bindings);
    rq_->inputCount = 0;
    if (!fragment_) {
        for (uint32_t a = 0; a < 32; a++)
            if (inputUsed_[a] && rq_->inputUsages)
                rq_->inputUsages[inputRegOf_[a]] = VertexUsage(a, rq_->flags & kArbRequestWeightIsGeneric);
        rq_->inputCount = inputCount_;
        if (rq_->texCoordMasks)
            std::copy(texCoordMasks_, texCoordMasks_ + 8, rq_->texCoordMasks);
        rq_->texCoordCount = 8;
    } else {
        // Fragment inputs: position, colours, fog and texture coordinates.
        static const uint32_t kUsage[4] = {0, 10, 10 | 1u << 16, 11};
        uint32_t n = 0;
        // Inputs are listed without gaps in the order of their codes. A texture coordinate n has
        // code 4 + n and is written as usage 5 with n in the upper half.
        for (uint32_t code = 0; code < 12; code++) {
            if (!inputUsed_[code])
                continue;
            if (rq_->inputUsages)
                rq_->inputUsages[n] = code < 4 ? kUsage[code] : 5u | (code - 4) << 16;
            n++;
        }
        rq_->inputCount = n;
        uint32_t s = 0;
        // The map is packed: units 0 and 3 fill entries 0 and 1, and the unit field tells them
        // apart.
        for (uint32_t u = 0; u < 16; u++)
            if (samplerUsed_[u]) {
                if (rq_->samplerMap)
                    rq_->samplerMap[s] = samplers_[u];
                s++;
            }
        rq_->samplerCount = s;
        rq_->temporaryCount = temps_;
    }
    // Ownership of this array passes to the caller, who returns it through __glArbFreeTokens. It
    // is allocated last, after the checks that can still fail.
    uint32_t *copy = new uint32_t[tokens_.size()];
    std::copy(tokens_.begin(), tokens_.end(), copy);
    rq_->tokens = copy;
    rq_->tokenBytes = static_cast<uint32_t>(4 * tokens_.size());
}

namespace
{

// Runs after a success too: status is then -1, no format applies, and the caller's buffer is
// filled with zeros.
void ArbError(const Assembler &a, __GlArbAsmRequest *rq)
{
    rq->status = a.status;
    rq->errorLine = a.errorToken.line;
    rq->errorColumn = a.errorToken.firstColumn;
    if (!rq->messageBuffer || rq->messageSize == 0)
        return;
    // At least 256 bytes, so a message can be formatted whole even for a small caller buffer; the
    // size also covers what the copy at the end reads.
    std::vector<char> buf(std::max<uint32_t>(rq->messageSize, kArbMessageBytes), '\0');
    if (a.status == 0) {
        std::snprintf(buf.data(), buf.size(), "%s '%s'", kMessages[0], a.errorToken.text.c_str());
    } else if (a.status >= 1 && a.status <= 12) {
        std::snprintf(buf.data(), buf.size(), "Error[%u,%u]:%s", a.errorToken.line, a.errorToken.firstColumn,
                      kMessages[a.status]);
    } else if (a.status >= 13 && a.status <= 20) {
        std::snprintf(buf.data(), buf.size(), "%s", kMessages[a.status]);
    }
    std::memcpy(rq->messageBuffer, buf.data(), rq->messageSize);
}

uint32_t Compile(__GlArbAsmRequest *rq, bool fragment)
{
    // A null request or a failed allocation gives this code, which differs by program kind. Errors
    // in the program text return 1 and have their details in the request.
    const uint32_t creationFailure = fragment ? 0x80070057u : 1u;
    if (!rq)
        return creationFailure;
    // Cleared before anything can fail, so a caller never sees a stale pointer from an earlier use
    // of the same request.
    rq->tokens = nullptr;
    rq->tokenBytes = 0;
    std::unique_ptr<Assembler> a(new (std::nothrow) Assembler(rq, fragment));
    if (!a)
        return creationFailure;
    const bool ok = a->run();
    ArbError(*a, rq);
    return ok ? 0 : 1;
}

} // namespace

uint32_t __glArbCompileVertexProgram(__GlArbAsmRequest *request)
{
    return Compile(request, false);
}

uint32_t __glArbCompileFragmentProgram(__GlArbAsmRequest *request)
{
    return Compile(request, true);
}

void __glArbFreeTokens(uint32_t *tokens)
{
    // Matches the new[] in writeResults. A null pointer, as left by a failed compilation, is
    // accepted.
    delete[] tokens;
}
