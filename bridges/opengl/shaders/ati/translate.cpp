// The hardware side of the extension fragment shaders: each instruction is
// translated into ps_1_4 tokens as it is issued (routing into texcrd, mov
// or texld; arithmetic with co-issue pairing, modifiers and shifts), the
// registers read before any write are noted per pass, and the end of a
// definition lays both passes out (zero initialisations, the second pass's
// routing copies) into the record and compiles it. At draw time the
// compiled program is made current and the global constants loaded.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"
#include "hw/shaders/records.h"
#include "hw/shaders/tokens.h"
#include "shaders/ati/fragment_shader.h"

// A named namespace keeps the token helpers' names out of the sources built
// in one batch with this one.
namespace gl_atifs
{

using namespace glsh;

// Set in an alpha instruction's opcode token when it pairs with the colour instruction just before
// it, so that the two share one instruction slot.
constexpr uint32_t kCoIssue = 1u << 30;
constexpr uint32_t kOpTexCrd = 64, kOpCnd = 80;
// The shader language addresses c0 to c7 only, so c8 can hold (0, 0, 0, 1) without clashing with
// an application constant.
constexpr uint32_t kZeroOneConstant = 8;
constexpr uint32_t kModDivideZ = 9, kModDivideW = 10;

__GlAtiFsScratch &Scratch(__GlContext *gc)
{
    return gc->atiFragShader->scratch;
}

// The hooks share one signature with integer arguments, and the object pointer travels in the
// first of them.
__GlAtiFragShader *ObjectOf(uintptr_t a)
{
    return reinterpret_cast<__GlAtiFragShader *>(a);
}

// Records the error in the object and nothing more. The hooks still return 1 after it, so a caller
// learns of a rejected instruction from this flag and not from the result.
void Invalid(__GlAtiFragShader *object)
{
    object->instructionFlags |= 1;
}

// Appends all the tokens or none, so an area never ends in half an instruction. The overflow mark
// is sticky: once set, even a shorter instruction that would fit is refused, and the end of the
// definition refuses the whole shader.
void Put(__GlAtiFsArea &area, std::initializer_list<uint32_t> tokens)
{
    if (area.overflow || area.count + tokens.size() > kGlAtiFsAreaTokens) {
        area.overflow = 1;
        return;
    }
    for (uint32_t t : tokens)
        area.tokens[area.count++] = t;
}

// Defines a constant once: a second definition of the same register keeps
// the one def with the new values.
void Define(__GlAtiFsScratch &d, uint32_t reg, const float value[4])
{
    // The search stops at the register's entry or at defCount. In the second case a new entry is
    // opened, unless the table is full, and then the definition is dropped.
    uint32_t i = 0;
    while (i < d.defCount && d.defs[i].reg != reg)
        i++;
    if (i == d.defCount) {
        if (d.defCount == sizeof d.defs / sizeof d.defs[0])
            return;
        d.defCount++;
    }
    d.defs[i].reg = reg;
    std::memcpy(d.defs[i].value, value, sizeof d.defs[i].value);
}

void DefineZeroOne(__GlAtiFsScratch &d, __GlAtiFragShader *object)
{
    // The bit in localConstants makes this a one-time step, however many arguments ask for zero or
    // one. As bit 8 it lies outside the 0xFF mask CopyConstants applies, so it never affects the
    // loading of c0 to c7.
    if (object->localConstants & (1u << kZeroOneConstant))
        return;
    static const float kZeroOne[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    Define(d, kZeroOneConstant, kZeroOne);
    object->localConstants |= 1u << kZeroOneConstant;
}

// The components a swizzle reads over the components in 'used'.
uint8_t ComponentsRead(uint32_t swizzle, uint32_t used)
{
    // A swizzle holds two bits per component. With swizzle 0xFF and used 0x7, x, y and z each
    // select component 3, so the result is 0x8: only alpha is read.
    uint8_t read = 0;
    for (uint32_t c = 0; c < 4; c++)
        if (used >> c & 1)
            read |= uint8_t(1u << (swizzle >> (2 * c) & 3));
    return read;
}

// The routing swizzle: the source swizzle and modifier, false for the
// forms ps_1_4 has no routing for.
bool __glHwAtiFsSwizzle(uint32_t swizzle, uint32_t *swz, uint32_t *mod)
{
    // STQ forms place component 3 in the third position, so the divisor or third coordinate comes
    // from q. The DR and DQ forms add the modifier that divides by the third or fourth component.
    switch (swizzle) {
    case gl::GL_SWIZZLE_STR_ATI: *swz = kSwzXYZW, *mod = 0; return true;
    case gl::GL_SWIZZLE_STQ_ATI: *swz = Swizzle(0, 1, 3, 3), *mod = 0; return true;
    case gl::GL_SWIZZLE_STR_DR_ATI: *swz = kSwzXYZW, *mod = kModDivideZ; return true;
    case gl::GL_SWIZZLE_STQ_DQ_ATI: *swz = Swizzle(0, 1, 3, 3), *mod = kModDivideW; return true;
    default: return false;
    }
}

// A routing instruction (texture lookup when 'sample').
void Routing(__GlContext *gc, __GlAtiFragShader *object, const __GlAtiFsRouteArgs &a, bool sample)
{
    __GlAtiFsScratch &d = Scratch(gc);
    // A routing instruction ends any pairing, so an alpha operation after it cannot join a colour
    // operation issued before it.
    d.pendingKind = 0;
    // Routing after first-pass arithmetic opens the second pass. Routing after second-pass
    // arithmetic would need a third pass, so it lands in the default case, and the failed state
    // then rejects each later instruction until a new definition begins.
    switch (d.passState) {
    case kGlAtiFsBegun:
    case kGlAtiFsFirstRouting: d.passState = kGlAtiFsFirstRouting; break;
    case kGlAtiFsFirstArith:
        d.passState = kGlAtiFsSecondRouting;
        object->flags |= kGlAtiFsSecondPass;
        d.pass = 1;
        // A register may be routed to once in each pass, so the marks start again here. The record
        // of written components is kept, since the second pass can read what the first one left.
        std::memset(d.routedInPass, 0, sizeof d.routedInPass);
        // Routing in the second pass reads registers as they stood at the start of the pass. This
        // snapshot keeps writes by its other routing instructions from counting as earlier writes.
        std::memcpy(d.writtenAtPassStart, d.written, sizeof d.written);
        break;
    case kGlAtiFsSecondRouting: break;
    default: d.passState = kGlAtiFsFailed; return Invalid(object);
    }
    const uint32_t dst = a.dst - gl::GL_REG_0_ATI;
    if (dst >= kGlAtiFsRegisters || d.routedInPass[dst])
        return Invalid(object);
    uint32_t swz = 0, mod = 0;
    if (!__glHwAtiFsSwizzle(a.swizzle, &swz, &mod))
        return Invalid(object);
    const bool fromRegister = a.coord >= gl::GL_REG_0_ATI && a.coord <= gl::GL_REG_7_ATI;
    int32_t coordRegister = -1;
    uint32_t source = 0;
    if (fromRegister) {
        const uint32_t n = a.coord - gl::GL_REG_0_ATI;
        // The enum range tested above reaches GL_REG_7_ATI, so the index is checked again against
        // the registers that exist here.
        if (n >= kGlAtiFsRegisters)
            return Invalid(object);
        // Mask 0xB is x, y and w, for the forms that use q; 0x7 is x, y and z. The components not
        // yet written when the pass began are noted for initialisation.
        const uint8_t read = uint8_t(mod == kModDivideW || swz != kSwzXYZW ? 0xB : 0x7);
        d.readFirst[d.pass][n] |= uint8_t(read & ~d.writtenAtPassStart[n]);
        coordRegister = int32_t(n);
        source = Src(kRegTemp, n, swz, mod);
    } else {
        source = Src(kRegAddress, a.coord - gl::GL_TEXTURE0, swz, mod);
    }
    // A lookup writes all four components, while passing coordinates writes three. Alpha then
    // stays unwritten, and a later read of it is caught as a read before any write.
    const uint32_t mask = sample ? kMaskAll : kMaskXYZ;
    const uint32_t opcode = sample ? kOpTex : fromRegister ? kOpMov : kOpTexCrd;
    // First-pass routing goes straight into the body. Second-pass routing is held apart, because
    // whether a register needs a copy depends on routing instructions still to come.
    __GlAtiFsArea &area = d.pass ? d.routing2 : d.body;
    if (d.pass) {
        if (d.routeCount == kGlAtiFsMaxRoutes)
            return Invalid(object);
        // The position is taken before the tokens are added. Each routing takes three tokens,
        // opcode, destination and source, so its source is found later at this position plus 2.
        d.routes[d.routeCount++] = {dst, coordRegister, area.count};
    }
    Put(area, {opcode, Dst(kRegTemp, dst, mask), source});
    if (sample)
        d.sampledUnits |= 1u << dst;
    if (area.overflow)
        return Invalid(object);
    d.routedInPass[dst] |= uint8_t(mask);
    d.written[dst] |= uint8_t(mask);
}

// Operations fall into classes for pairing. Ordinary ones give 1 rather than 0, because a
// pendingKind of 0 means that no colour operation is waiting.
uint32_t Kind(uint32_t op)
{
    switch (op) {
    case gl::GL_DOT4_ATI: return 4;
    case gl::GL_DOT3_ATI: return 3;
    case gl::GL_DOT2_ADD_ATI: return 2;
    default: return 1;
    }
}

// Returns 0 for an operation with no translation, which the caller rejects.
uint32_t Opcode(uint32_t op)
{
    switch (op) {
    case gl::GL_MOV_ATI: return kOpMov;
    case gl::GL_ADD_ATI: return kOpAdd;
    case gl::GL_MUL_ATI: return kOpMul;
    case gl::GL_SUB_ATI: return kOpSub;
    case gl::GL_DOT3_ATI: return kOpDp3;
    case gl::GL_DOT4_ATI: return kOpDp4;
    case gl::GL_MAD_ATI: return kOpMad;
    case gl::GL_LERP_ATI: return kOpLrp;
    case gl::GL_CND_ATI: return kOpCnd;
    case gl::GL_CND0_ATI: return kOpCmp;
    case gl::GL_DOT2_ADD_ATI: return kOpDp2Add;
    default: return 0;
    }
}

// The result shift of a destination modifier (one scale bit at most).
bool Shift(uint32_t dstMod, uint32_t *shift)
{
    // The mask strips the saturate bit, which is handled apart. The shift is a four-bit signed
    // power of two: 3 multiplies by 8, while 15 stands for -1 and halves. Two scale bits together
    // match no case and fail.
    switch (dstMod & 0x3F) {
    case 0: *shift = 0; return true;
    case gl::GL_2X_BIT_ATI: *shift = 1; return true;
    case gl::GL_4X_BIT_ATI: *shift = 2; return true;
    case gl::GL_8X_BIT_ATI: *shift = 3; return true;
    case gl::GL_HALF_BIT_ATI: *shift = 15; return true;
    case gl::GL_QUARTER_BIT_ATI: *shift = 14; return true;
    case gl::GL_EIGHTH_BIT_ATI: *shift = 13; return true;
    default: return false;
    }
}

// The source modifier of an argument modifier; the complement combined
// with anything else has none.
bool SourceModifier(uint32_t argMod, uint32_t *mod)
{
    // The argument modifier bits index the table directly, and -1 marks a combination with no
    // encoding. Bias with 2x is 8 + 1 = 9 and gives 4, the modifier for 2 * (x - 0.5).
    static const int8_t kTable[16] = {
        0, 7, 6, -1, 1, 8, -1, -1, // none, 2x, comp, -, neg, 2x neg
        2, 4, -1, -1, 3, 5, -1, -1, // bias, 2x bias, -, -, neg bias, 2x neg bias
    };
    if (argMod >= 16 || kTable[argMod] < 0)
        return false;
    *mod = uint32_t(kTable[argMod]);
    return true;
}

// The components each source of an opcode reads, over the destination's.
uint32_t SourceUse(uint32_t opcode, uint32_t source, uint32_t mask)
{
    // Dot products read a fixed set of components whatever they write: a three-component dot
    // product into alpha still reads x, y and z. Componentwise operations read only where they
    // write.
    switch (opcode) {
    case kOpDp3: return kMaskXYZ;
    case kOpDp4: return kMaskAll;
    case kOpDp2Add: return source < 2 ? kMaskXY : kMaskX;
    default: return mask;
    }
}

// Translates one colour or alpha operation: it advances the pass state, settles pairing, encodes
// the tokens locally, then notes the reads and appends. The tokens reach the area only after every
// argument has been accepted.
void __glHwAtiFsTranslate(__GlContext *gc, __GlAtiFragShader *object, const __GlAtiFsOpArgs &a, bool colour)
{
    __GlAtiFsScratch &d = Scratch(gc);
    // Arithmetic never opens a pass; it only moves the current one from routing to arithmetic.
    // From then on, the next routing instruction means a new pass or an error.
    switch (d.passState) {
    case kGlAtiFsBegun:
    case kGlAtiFsFirstArith:
    case kGlAtiFsFirstRouting: d.passState = kGlAtiFsFirstArith; break;
    case kGlAtiFsSecondArith:
    case kGlAtiFsSecondRouting: d.passState = kGlAtiFsSecondArith; break;
    default: return Invalid(object);
    }
    const uint32_t kind = Kind(a.op);
    uint32_t coIssue = 0;
    if (colour) {
        d.passCount[d.pass]++;
        d.pendingKind = kind;
    } else {
        // Colour DOT4 must be followed by alpha DOT4, and alpha DOT3 or DOT2_ADD needs the same
        // operation in the colour half. Colour MUL followed by alpha DOT3 is rejected, for
        // example.
        if ((d.pendingKind == 4 && kind != 4) || ((kind == 3 || kind == 2) && kind != d.pendingKind))
            return Invalid(object);
        // A paired alpha operation uses the slot its colour half has already counted, so MAD with
        // MOV counts as one. Clearing pendingKind keeps a second alpha operation from joining the
        // same colour one.
        if (d.pendingKind) {
            coIssue = kCoIssue;
            d.pendingKind = 0;
        } else {
            d.passCount[d.pass]++;
        }
    }
    const uint32_t opcode = Opcode(a.op);
    const uint32_t dst = a.dst - gl::GL_REG_0_ATI;
    uint32_t shift = 0;
    if (!opcode || dst >= kGlAtiFsRegisters || !Shift(a.dstMod, &shift))
        return Invalid(object);
    // A colour mask of zero means no restriction and becomes x, y and z. An alpha operation writes
    // w alone.
    const uint32_t mask = colour ? (a.dstMask ? a.dstMask & uint32_t(kMaskXYZ) : uint32_t(kMaskXYZ)) : uint32_t(kMaskW);
    const uint32_t saturate = a.dstMod & gl::GL_SATURATE_BIT_ATI ? uint32_t(kDstSaturate) : 0u;
    // There is room for the opcode, the destination and three sources, so argCount must not exceed
    // 3.
    uint32_t tokens[5] = {opcode | coIssue, Dst(kRegTemp, dst, mask, saturate, shift)};
    // Reads are gathered here and merged once every argument is valid, so a rejected instruction
    // causes no register initialisation.
    uint8_t reads[kGlAtiFsRegisters] = {};
    for (uint32_t i = 0; i < a.argCount; i++) {
        uint32_t mod = 0;
        if (!SourceModifier(a.mod[i], &mod))
            return Invalid(object);
        // Without a replicated component the swizzle is the identity, so a colour operation reads
        // x, y and z and an alpha operation reads w.
        uint32_t swz = kSwzXYZW;
        switch (a.rep[i]) {
        case gl::GL_RED: swz = kSwzX; break;
        case gl::GL_GREEN: swz = kSwzY; break;
        case gl::GL_BLUE: swz = kSwzZ; break;
        case gl::GL_ALPHA: swz = kSwzW; break;
        default: break;
        }
        const uint32_t arg = a.arg[i];
        uint32_t source = 0;
        if (arg == gl::GL_ZERO || arg == gl::GL_ONE) {
            // Zero and one have no source encoding of their own. Both come from c8: zero is its x
            // component and one is its w.
            DefineZeroOne(d, object);
            source = Src(kRegConst, kZeroOneConstant, arg == gl::GL_ZERO ? kSwzX : kSwzW, mod);
        } else if (arg == gl::GL_PRIMARY_COLOR_ARB || arg == gl::GL_SECONDARY_INTERPOLATOR_ATI) {
            const bool primary = arg == gl::GL_PRIMARY_COLOR_ARB;
            // Interpolator use is noted by pass, and only while the second pass has not begun.
            if (!(object->flags & kGlAtiFsSecondPass))
                object->flags |= primary ? kGlAtiFsPrimaryInFirstPass : kGlAtiFsSecondaryInFirstPass;
            source = Src(kRegInput, primary ? 0 : 1, swz, mod);
        } else if (arg >= gl::GL_REG_0_ATI && arg <= gl::GL_REG_7_ATI) {
            const uint32_t n = arg - gl::GL_REG_0_ATI;
            if (n >= kGlAtiFsRegisters)
                return Invalid(object);
            reads[n] |= ComponentsRead(swz, SourceUse(opcode, i, mask));
            source = Src(kRegTemp, n, swz, mod);
        } else if (arg >= gl::GL_CON_0_ATI && arg <= gl::GL_CON_7_ATI) {
            const uint32_t n = arg - gl::GL_CON_0_ATI;
            // This mask later selects the global constants to copy at draw time, less those the
            // shader defines itself.
            object->constantsUsed |= 1u << n;
            source = Src(kRegConst, n, swz, mod);
        } else {
            return Invalid(object);
        }
        tokens[2 + i] = source;
    }
    // Conditional selects take the condition first.
    if (opcode == kOpCnd || opcode == kOpCmp) {
        // The GL order is a0, a1, condition; the tokens become condition, a0, a1. The reorder
        // follows the argument loop, so argument positions there are still in GL order.
        const uint32_t condition = tokens[4];
        tokens[4] = tokens[3];
        tokens[3] = tokens[2];
        tokens[2] = condition;
    }
    // This must come before the destination is marked as written, so that an instruction reading
    // its own destination counts as a read first. With r0 = r0 + c0 as the first instruction,
    // r0.xyz is noted for initialisation.
    for (uint32_t n = 0; n < kGlAtiFsRegisters; n++)
        d.readFirst[d.pass][n] |= uint8_t(reads[n] & ~d.written[n]);
    __GlAtiFsArea &area = d.pass ? d.arith2 : d.body;
    if (area.overflow || area.count + 2 + a.argCount > kGlAtiFsAreaTokens) {
        area.overflow = 1;
        return Invalid(object);
    }
    for (uint32_t i = 0; i < 2 + a.argCount; i++)
        area.tokens[area.count++] = tokens[i];
    d.written[dst] |= uint8_t(mask);
}

// The stream being composed into the record's buffer, bounded by it.
struct Composer {
    uint32_t *at, *end;
    bool failed = false;
    void Put(uint32_t t)
    {
        if (at == end) {
            failed = true;
            return;
        }
        *at++ = t;
    }
    void Put(const __GlAtiFsArea &area, uint32_t from, uint32_t to)
    {
        for (uint32_t i = from; i < to; i++)
            Put(area.tokens[i]);
    }
    // mov r<n>.<components>, c8 for every register read before written.
    void Initialise(const uint8_t (&readFirst)[kGlAtiFsRegisters])
    {
        for (uint32_t n = 0; n < kGlAtiFsRegisters; n++)
            if (readFirst[n]) {
                Put(kOpMov);
                // Only the missing components are written, so values already in the register
                // survive. Since c8 is (0, 0, 0, 1), colour components start at 0 and alpha at 1.
                Put(Dst(kRegTemp, n, readFirst[n]));
                Put(Src(kRegConst, kZeroOneConstant));
            }
    }
};

// The second pass's routing with its copies: a register that a routing
// instruction overwrites while later ones still read it is copied to a
// free register first, and the later ones read the copy.
void __glHwAtiFsFinishPass2(__GlAtiFsScratch &d, Composer &out)
{
    // Bit n is set if any routing instruction names register n as destination or coordinate
    // source. Copies go only to registers outside this set, so no routing instruction overwrites
    // one.
    uint32_t names = 0;
    for (uint32_t i = 0; i < d.routeCount; i++) {
        names |= 1u << d.routes[i].dst;
        if (d.routes[i].coord >= 0)
            names |= 1u << d.routes[i].coord;
    }
    uint32_t nextFree = 0;
    for (uint32_t i = 0; i < d.routeCount; i++) {
        const __GlAtiFsRoute &r = d.routes[i];
        bool readLater = false;
        for (uint32_t j = i + 1; j < d.routeCount; j++)
            readLater |= d.routes[j].coord == int32_t(r.dst);
        // For r0 from r1 followed by r1 from r0, the first overwrites what the second reads. With
        // r2 unnamed, the output is r2 from r0, r0 from r1, r1 from r2.
        if (readLater) {
            while (nextFree < kGlAtiFsRegisters && (names >> nextFree & 1))
                nextFree++;
            if (nextFree == kGlAtiFsRegisters) {
                out.failed = true;
                return;
            }
            const uint32_t copy = nextFree++;
            for (uint32_t j = i + 1; j < d.routeCount; j++)
                if (d.routes[j].coord == int32_t(r.dst)) {
                    uint32_t &src = d.routing2.tokens[d.routes[j].at + 2];
                    // The low 11 bits of a source token are the register number. Replacing only
                    // those keeps the swizzle and modifier of the original routing.
                    src = (src & ~0x7FFu) | copy;
                    d.routes[j].coord = int32_t(copy);
                }
            // The copy is emitted before the routing that overwrites the register; afterwards the
            // old value would be gone.
            out.Put(kOpMov);
            out.Put(Dst(kRegTemp, copy, kMaskXYZ));
            out.Put(Src(kRegTemp, r.dst));
        }
        out.Put(d.routing2, r.at, r.at + 3);
    }
}

// Creates the object's record when it has none and compiles its tokens if they changed since the
// last compile. It returns 1 only when it compiled, so 0 can mean either up to date or failed.
uintptr_t __glHwUpdatePixelShaderCode(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlAtiFragShader *object = ObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    if (!object->hwRecord) {
        auto *r = static_cast<__GlHwShaderRecord *>(hw->os.allocateArray(nullptr, 1, sizeof(__GlHwShaderRecord)));
        if (!r)
            return 0;
        std::memset(r, 0, sizeof *r);
        if (!__glHwInitShaderRecord(hw, r, 1, kGlHwKindPixel, 4, object->name)) {
            hw->os.free(nullptr, r);
            return 0;
        }
        object->hwRecord = r;
    }
    __GlHwShaderRecord *r = object->hwRecord;
    if (r->compiledGeneration == r->codeGeneration)
        return 0;
    __glHwReleaseProgram(hw, r->program);
    // Cleared before the upload, so that a failed compile leaves no pointer to the released
    // program.
    r->program = nullptr;
    if (!__glHwUploadPixelProgram(hw, r->tokenStart, r->frontTokenCount + r->bodyTokenCount, &r->program)) {
        object->flags |= kGlAtiFsInvalid;
        object->flags &= ~kGlAtiFsCompiled;
        return 0;
    }
    r->compiledGeneration = r->codeGeneration;
    object->flags |= kGlAtiFsCompiled;
    return 1;
}

uintptr_t __glHwDeleteAtiFsRecord(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlAtiFragShader *object = ObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (hw && object->hwRecord) {
        // The current program is dropped first if it belongs to this record, so the fragment state
        // does not keep pointing at a program being freed.
        if (hw->fragmentState.currentProgram == object->hwRecord->program)
            hw->fragmentState.currentProgram = nullptr;
        __glHwFreeShaderRecord(hw, object->hwRecord);
    }
    object->hwRecord = nullptr;
    return 1;
}

uintptr_t __glHwBeginAtiFs(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlAtiFragShader *object = ObjectOf(a);
    __GlHwShaderOwner owner = {object->hwRecord, object->name, 0};
    __glHwResetShaderRecord(__glHwContextOf(gc), &owner);
    __GlAtiFsScratch &d = Scratch(gc);
    // Zeroing sets the counts, overflow marks and written masks to their starting values. The
    // state is set afterwards, because the clear would erase it.
    std::memset(&d, 0, sizeof d);
    d.passState = kGlAtiFsBegun;
    return 1;
}

uintptr_t __glHwEndAtiFs(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlAtiFragShader *object = ObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwShaderRecord *r = object->hwRecord;
    __GlAtiFsScratch &d = Scratch(gc);
    if (!hw || !r || !r->tokenBuffer || d.body.overflow || d.routing2.overflow || d.arith2.overflow)
        return 0;
    bool anyReadFirst = false;
    for (uint32_t p = 0; p < 2; p++)
        for (uint32_t n = 0; n < kGlAtiFsRegisters; n++)
            anyReadFirst |= d.readFirst[p][n] != 0;
    // Initialisation reads c8, and the definitions come ahead of the code, so c8 must be defined
    // before the stream is composed.
    if (anyReadFirst)
        DefineZeroOne(d, object);
    // The whole buffer holds the stream: version, the definitions last
    // made first, both passes, the end token.
    Composer out = {r->tokenBuffer, r->tokenBuffer + r->bufferSize / 4};
    out.Put(kPsVersion14);
    for (uint32_t i = d.defCount; i-- > 0;) {
        out.Put(kOpDef);
        out.Put(Dst(kRegConst, d.defs[i].reg));
        for (float v : d.defs[i].value) {
            uint32_t bits;
            // The stream carries the float's bit pattern, not its value converted to an integer.
            std::memcpy(&bits, &v, 4);
            out.Put(bits);
        }
    }
    // The front part is the version and the definitions. A definition takes six tokens, so two of
    // them give 1 + 2 * 6 = 13.
    const uint32_t front = uint32_t(out.at - r->tokenBuffer);
    out.Initialise(d.readFirst[0]);
    out.Put(d.body, 0, d.body.count);
    if (object->flags & kGlAtiFsSecondPass) {
        out.Initialise(d.readFirst[1]);
        __glHwAtiFsFinishPass2(d, out);
        out.Put(d.arith2, 0, d.arith2.count);
    }
    out.Put(kEndToken);
    if (out.failed)
        return 0;
    r->tokenStart = r->tokenBuffer;
    r->frontTokenCount = front;
    r->bodyTokenCount = uint32_t(out.at - r->tokenBuffer) - front;
    r->tokenWrite = out.at;
    // The generation advances once the stream is complete and is matched only after a successful
    // upload. If the upload fails, the two differ and the bind hook tries the compile again.
    r->codeGeneration++;
    __glHwReleaseProgram(hw, r->program);
    r->program = nullptr;
    if (!__glHwUploadPixelProgram(hw, r->tokenStart, r->frontTokenCount + r->bodyTokenCount, &r->program))
        return 0;
    r->compiledGeneration = r->codeGeneration;
    object->sampledUnits = d.sampledUnits;
    return 1;
}

uintptr_t __glHwAtiFsPassTexCoord(__GlContext *gc, uintptr_t a, uintptr_t b, uintptr_t)
{
    Routing(gc, ObjectOf(a), *reinterpret_cast<const __GlAtiFsRouteArgs *>(b), false);
    return 1;
}

uintptr_t __glHwAtiFsSampleMap(__GlContext *gc, uintptr_t a, uintptr_t b, uintptr_t)
{
    Routing(gc, ObjectOf(a), *reinterpret_cast<const __GlAtiFsRouteArgs *>(b), true);
    return 1;
}

// The op hooks of one, two and three arguments (the arguments carry their count).
template <bool Colour> uintptr_t AtiFsOp(__GlContext *gc, uintptr_t a, uintptr_t b, uintptr_t)
{
    __glHwAtiFsTranslate(gc, ObjectOf(a), *reinterpret_cast<const __GlAtiFsOpArgs *>(b), Colour);
    return 1;
}
// The argument structure carries its own count, so the three arities share one function for colour
// and one for alpha.
constexpr auto __glHwAtiFsColorOp1 = AtiFsOp<true>, __glHwAtiFsColorOp2 = AtiFsOp<true>,
               __glHwAtiFsColorOp3 = AtiFsOp<true>;
constexpr auto __glHwAtiFsAlphaOp1 = AtiFsOp<false>, __glHwAtiFsAlphaOp2 = AtiFsOp<false>,
               __glHwAtiFsAlphaOp3 = AtiFsOp<false>;

uintptr_t __glHwAtiFsDefineConstant(__GlContext *gc, uintptr_t, uintptr_t k, uintptr_t value)
{
    // Stores the value in the scratch definitions, which the end of the definition writes into the
    // token stream. The value must point to four floats.
    if (k < 8)
        Define(Scratch(gc), uint32_t(k), reinterpret_cast<const float *>(value));
    return 1;
}

// Copies the global constants the shader reads and does not define itself
// ('changedOnly' restricts them to the changed ones).
void CopyConstants(__GlContext *gc, __GlAtiFragShader *object, bool changedOnly)
{
    __GlAtiFsState *s = gc->atiFragShader;
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!s || !hw || !object)
        return;
    __GlHwFragmentState &fs = hw->fragmentState;
    // With constants 1 and 2 used and 1 defined by the shader, 0x6 & ~0x2 leaves 0x4, so only c2
    // is copied.
    uint32_t wanted = object->constantsUsed & ~object->localConstants & 0xFF;
    if (changedOnly)
        wanted &= s->constantDirty;
    bool wrote = false;
    for (uint32_t n = 0; n < 8; n++)
        if (wanted >> n & 1) {
            std::memcpy(fs.pixelConstants[n], s->constants[n], sizeof fs.pixelConstants[n]);
            fs.pixelConstantDirty[0] |= 1u << n;
            wrote = true;
        }
    if (wrote && object->hwRecord)
        object->hwRecord->constantsWritten = 1;
    // All changes are cleared, even those of constants this shader does not read. Another shader
    // still gets current values, because a change of binding loads its constants in full.
    s->constantDirty = 0;
    if (wrote)
        fs.pixelConstantsChanged = 1;
}

} // namespace gl_atifs

void __glHwLoadAtiFsConstants(__GlContext *gc, __GlAtiFragShader *object)
{
    gl_atifs::CopyConstants(gc, object, false);
}

void __glHwUpdateAtiFsConstants(__GlContext *gc, __GlAtiFragShader *object)
{
    gl_atifs::CopyConstants(gc, object, true);
}

bool __glHwValidateAtiFragShader(__GlContext *gc, uint32_t programDirty)
{
    __GlAtiFsState *s = gc->atiFragShader;
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!s || !hw)
        return true;
    constexpr uint32_t kBinding = kGlProgFragmentShaderAti | kGlProgFragmentShaderAtiBinding;
    // Acts only when the binding state changed and the shader is in force with a record. In every
    // other case the hardware state is left alone.
    if ((programDirty & kBinding) && __glAtiFragShaderInForce(gc) && s->bound->hwRecord) {
        __GlHwShaderRecord *r = s->bound->hwRecord;
        hw->fragmentState.currentProgram = r->program;
        // The fixed-function shader is chosen afresh when it takes the stage back.
        hw->fragmentState.shaderDirty = 1;
        __glHwLoadAtiFsConstants(gc, s->bound);
        // constantsWritten stays set from earlier copies, so constants are flagged as changed on
        // this binding even if the load above had nothing to copy.
        if (r->constantsWritten)
            hw->fragmentState.pixelConstantsChanged = 1;
    }
    return true;
}

// Fills the hook table. The colour and alpha operations each take three consecutive slots, for
// one, two and three arguments, so the order of the slots matters.
void __glHwInstallAtiFsProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwAtiFsBind] = gl_atifs::__glHwUpdatePixelShaderCode;
    s[kGlHwAtiFsDelete] = gl_atifs::__glHwDeleteAtiFsRecord;
    s[kGlHwAtiFsBegin] = gl_atifs::__glHwBeginAtiFs;
    s[kGlHwAtiFsEnd] = gl_atifs::__glHwEndAtiFs;
    s[kGlHwAtiFsPassTexCoord] = gl_atifs::__glHwAtiFsPassTexCoord;
    s[kGlHwAtiFsSampleMap] = gl_atifs::__glHwAtiFsSampleMap;
    s[kGlHwAtiFsColorOp1] = gl_atifs::__glHwAtiFsColorOp1;
    s[kGlHwAtiFsColorOp1 + 1] = gl_atifs::__glHwAtiFsColorOp2;
    s[kGlHwAtiFsColorOp1 + 2] = gl_atifs::__glHwAtiFsColorOp3;
    s[kGlHwAtiFsAlphaOp1] = gl_atifs::__glHwAtiFsAlphaOp1;
    s[kGlHwAtiFsAlphaOp1 + 1] = gl_atifs::__glHwAtiFsAlphaOp2;
    s[kGlHwAtiFsAlphaOp1 + 2] = gl_atifs::__glHwAtiFsAlphaOp3;
    s[kGlHwAtiFsConstant] = gl_atifs::__glHwAtiFsDefineConstant;
}
