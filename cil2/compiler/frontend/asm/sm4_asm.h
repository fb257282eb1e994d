// The SM4 token builder of the tests and of the build-time assembler
// (sm4asm, which turns the drivers' .sm4 files into token arrays): assembles
// readable lines such as "add_sat r0.xy, -|r1.yzwx|, l(1.0, 2.0, 0, 0)" into
// tokens, so that tests and built-in shaders read as shaders. Besides the instructions and declarations it knows
//   "dcl_immediateConstantBuffer 1, 2, 3, 4"  an immediate constant buffer,
//   "comment N", "debuginfo N"                 custom data with N body tokens,
//   "op0x202 r0, r1, r2"                        any token opcode, operands by its table row,
//   "raw 0x..."                                 a token as it stands.
// Operands: r, v, o, x (indexable temp), s, t, cb, icb, label, null, oDepth,
// vPrim, oMask and l(...) immediates; indices as "cb1[r2.x + 4]" or
// "v[r0.x][3]"; destinations take masks, sources swizzles (four letters),
// select-1 (one letter) or masks (two or three letters).
#pragma once

#include "compiler/frontend/opcode_table.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Call the object once per line, in stream order, then end() for the tokens. flags() turns the
// mnemonic into an opcode and control bits, declaration() or operand() builds the body, and the
// call operator packs the opcode token in front. Malformed text throws, from the checks here or
// from the standard library's number parsing and at().
class Sm4Asm
{
  public:
    explicit Sm4Asm(const std::string &version) // "vs_4_0", "ps_4_1", "gs_4_0"
    {
        if (version.size() != 6 || std::strchr("pvg", version[0]) == nullptr || version[1] != 's' ||
            version[2] != '_' || !std::isdigit(static_cast<unsigned char>(version[3])) || version[4] != '_' ||
            !std::isdigit(static_cast<unsigned char>(version[5])))
            throw std::runtime_error("bad version " + version);
        // The program type sits in the upper half of the version token and the version in the low
        // byte: "ps_4_0" gives 0x40, "vs_4_0" 0x10040 and "gs_4_1" 0x20041.
        ULONG type = version[0] == 'p' ? 0 : version[0] == 'v' ? 1 : 2;
        ULONG major = static_cast<ULONG>(version[3] - '0');
        ULONG minor = static_cast<ULONG>(version[5] - '0');
        // The second token is the stream's length, held at 0 until end() fills it in its copy.
        tokens_ = {type << 16 | major << 4 | minor, 0};
    }

    Sm4Asm &operator()(const std::string &line)
    {
        std::string s = trim(line);
        // The first space ends the mnemonic, so a parenthesised part of it must hold no spaces:
        // "sample_aoffimmi(1,0,-1)". A tab does not separate it from the operands.
        size_t sp = s.find(' ');
        std::string mn = s.substr(0, sp);
        std::vector<std::string> args = split(sp == std::string::npos ? "" : s.substr(sp + 1));
        // The forms from here to the immediate constant buffer are handled before flags(), which
        // would reject their names as unknown mnemonics.
        if (mn == "raw") {
            tokens_.push_back(num(args.at(0)));
            return *this;
        }
        if (mn == "comment" || mn == "debuginfo") {
            ULONG n = num(args.at(0));
            // Custom data is opcode 53 with its class from bit 11 up. Its length has a token of
            // its own, which counts the two header tokens too: "comment 3" writes 5 there and five
            // tokens in all.
            tokens_.push_back(53u | (mn == "comment" ? 0u : 1u) << 11);
            tokens_.push_back(n + 2);
            tokens_.insert(tokens_.end(), n, 0xDEADBEEFu);
            return *this;
        }
        if (mn == "dcl_immediateConstantBuffer") {
            // Class 3 of custom data. "dcl_immediateConstantBuffer 1, 2, 3, 4" gives 0x1835, 6 and
            // the four values; a value with a point is stored as a float.
            tokens_.push_back(53u | 3u << 11);
            tokens_.push_back(static_cast<ULONG>(args.size()) + 2);
            for (const std::string &a : args)
                tokens_.push_back(value(a));
            return *this;
        }
        // The parts are gathered separately because the opcode token comes first but holds the
        // length of the whole instruction.
        ULONG control = 0;
        std::vector<ULONG> ext;
        std::vector<ULONG> body;
        // From here mn has lost its suffixes, but a resource declaration keeps its dimension and
        // sample count, which declaration() reads from it.
        ULONG op = flags(&mn, &control, &ext);
        if (mn.rfind("dcl_", 0) == 0) {
            declaration(mn, args, &control, &body);
        } else {
            // The opcode table says how many leading operands are destinations, which take a write
            // mask where sources take a swizzle. If the lookup fails, the count stays 0 and every
            // operand is built as a source.
            const IlOpcodeInfo *row = nullptr;
            ULONG dests = 0;
            if (scLookupOpcode(ilOpcodeFromSm4Token(op), &row) == S_OK)
                dests = row->dstCount;
            for (size_t i = 0; i < args.size(); ++i)
                append(&body, operand(args[i], i < dests));
        }
        // Bit 31 of an extended token says that another follows, so the last one goes without it.
        // Writing i + 1 keeps the test from wrapping when there are none.
        for (size_t i = 0; i + 1 < ext.size(); ++i)
            ext[i] |= 0x80000000u;
        // The length counts the opcode token itself and has bits 24 to 30, so an instruction must
        // stay within 127 tokens or it would run into the extended flag in bit 31. "add_sat r0,
        // r1, r2" has three operands of two tokens each, so its length is 7 and its first token
        // 0x07002000.
        ULONG length = static_cast<ULONG>(1 + ext.size() + body.size());
        tokens_.push_back(op | control << 11 | length << 24 | (ext.empty() ? 0 : 0x80000000u));
        append(&tokens_, ext);
        append(&tokens_, body);
        return *this;
    }

    // The whole stream; the length token counts every token unless given.
    std::vector<ULONG> end(LONG length = -1) const
    {
        // Works on a copy, so lines can still be added afterwards and end() called again.
        std::vector<ULONG> t = tokens_;
        // Only a negative length asks for the count; 0 is written as given. "vs_4_0" followed by
        // "ret" gives 0x10040, 3, 0x0100003E.
        t[1] = length < 0 ? static_cast<ULONG>(t.size()) : static_cast<ULONG>(length);
        return t;
    }

  private:
    std::vector<ULONG> tokens_;

    static void append(std::vector<ULONG> *to, const std::vector<ULONG> &from)
    {
        to->insert(to->end(), from.begin(), from.end());
    }

    // Strips spaces and tabs only; a blank string gives an empty one.
    static std::string trim(const std::string &s)
    {
        size_t b = s.find_first_not_of(" \t");
        size_t e = s.find_last_not_of(" \t");
        return b == std::string::npos ? "" : s.substr(b, e - b + 1);
    }

    // Splits at the commas outside parentheses and brackets.
    static std::vector<std::string> split(const std::string &s)
    {
        std::vector<std::string> out;
        std::string cur;
        int depth = 0;
        for (char ch : s) {
            if (ch == '(' || ch == '[')
                ++depth;
            if (ch == ')' || ch == ']')
                --depth;
            // "r0, l(1.0, 2.0, 0, 0), cb0[3]" gives three pieces, because the commas inside l(...)
            // are at depth 1.
            if (ch == ',' && depth == 0) {
                out.push_back(trim(cur));
                cur.clear();
            } else {
                cur += ch;
            }
        }
        // An empty last piece is dropped, so an empty string gives no operands. An empty piece
        // between two commas is kept, and operand() rejects it.
        if (!trim(cur).empty())
            out.push_back(trim(cur));
        return out;
    }

    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. Parsing as long long lets
    // 0xFFFFFFFF through, and -1 wraps to the same bits. Parsing stops at the first character that
    // is not a digit, which callers use to read "8]" as 8; text without a leading number throws.
    static ULONG num(const std::string &s) { return static_cast<ULONG>(std::stoll(trim(s), nullptr, 0)); }

    // An immediate: float when it has a point, else an integer.
    static ULONG value(const std::string &s)
    {
        std::string t = trim(s);
        // The point alone decides: "1.0" gives the bits 0x3F800000, "1" the integer 1.
        if (t.find('.') != std::string::npos) {
            float f = std::stof(t);
            ULONG bits;
            std::memcpy(&bits, &f, 4);
            return bits;
        }
        return num(t);
    }

    // Maps a mnemonic to its opcode, which is its position in the list: "add" is 0, "customdata"
    // 53, "mov" 54. Inserting, removing or reordering a name changes the opcode of all that follow
    // it.
    static const std::map<std::string, ULONG> &opcodes()
    {
        static const char *names[] = {"add",
                                      "and",
                                      "break",
                                      "breakc",
                                      "call",
                                      "callc",
                                      "case",
                                      "continue",
                                      "continuec",
                                      "cut",
                                      "default",
                                      "deriv_rtx",
                                      "deriv_rty",
                                      "discard",
                                      "div",
                                      "dp2",
                                      "dp3",
                                      "dp4",
                                      "else",
                                      "emit",
                                      "emit_then_cut",
                                      "endif",
                                      "endloop",
                                      "endswitch",
                                      "eq",
                                      "exp",
                                      "frc",
                                      "ftoi",
                                      "ftou",
                                      "ge",
                                      "iadd",
                                      "if",
                                      "ieq",
                                      "ige",
                                      "ilt",
                                      "imad",
                                      "imax",
                                      "imin",
                                      "imul",
                                      "ine",
                                      "ineg",
                                      "ishl",
                                      "ishr",
                                      "itof",
                                      "label",
                                      "ld",
                                      "ld_ms",
                                      "log",
                                      "loop",
                                      "lt",
                                      "mad",
                                      "min",
                                      "max",
                                      "customdata",
                                      "mov",
                                      "movc",
                                      "mul",
                                      "ne",
                                      "nop",
                                      "not",
                                      "or",
                                      "resinfo",
                                      "ret",
                                      "retc",
                                      "round_ne",
                                      "round_ni",
                                      "round_pi",
                                      "round_z",
                                      "rsq",
                                      "sample",
                                      "sample_c",
                                      "sample_c_lz",
                                      "sample_l",
                                      "sample_d",
                                      "sample_b",
                                      "sqrt",
                                      "switch",
                                      "sincos",
                                      "udiv",
                                      "ult",
                                      "uge",
                                      "umul",
                                      "umad",
                                      "umax",
                                      "umin",
                                      "ushr",
                                      "utof",
                                      "xor",
                                      "dcl_resource",
                                      "dcl_constantbuffer",
                                      "dcl_sampler",
                                      "dcl_indexrange",
                                      "dcl_outputtopology",
                                      "dcl_inputprimitive",
                                      "dcl_maxout",
                                      "dcl_input",
                                      "dcl_input_sgv",
                                      "dcl_input_siv",
                                      "dcl_input_ps",
                                      "dcl_input_ps_sgv",
                                      "dcl_input_ps_siv",
                                      "dcl_output",
                                      "dcl_output_sgv",
                                      "dcl_output_siv",
                                      "dcl_temps",
                                      "dcl_indexableTemp",
                                      "dcl_globalFlags",
                                      "reserved0",
                                      "lod",
                                      "gather4",
                                      "sample_pos",
                                      "sample_info"};
        static std::map<std::string, ULONG> m;
        if (m.empty())
            for (ULONG i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
                m[names[i]] = i;
        return m;
    }

    // Strips the instruction's suffixes into control bits and extended opcode
    // tokens; returns the opcode.
    static ULONG flags(std::string *mn, ULONG *control, std::vector<ULONG> *ext)
    {
        // Texel offsets are taken out first, since their closing parenthesis would hide a suffix
        // written before them from the end-of-name test below.
        size_t off = mn->find("_aoffimmi(");
        if (off != std::string::npos) {
            std::vector<std::string> v = split(mn->substr(off + 10, mn->find(')', off) - off - 10));
            // Type 1 in the low bits, then four bits of two's complement per offset from bit 9 up:
            // (1,0,-1) gives 1 | 0x200 | 0x1E0000 = 0x1E0201.
            ULONG t = 1;
            for (size_t i = 0; i < v.size(); ++i)
                t |= (num(v[i]) & 15) << (9 + 4 * i);
            ext->push_back(t);
            mn->erase(off, mn->find(')', off) + 1 - off);
        }
        struct Suffix {
            const char *text;
            ULONG bits;
        };
        // The bits are relative to the control field, which the caller shifts up by 11: "_sat"
        // ends up as bit 13 of the opcode token and "_nz" as bit 18. "_z" is the zero state of the
        // "_nz" bit and only has to be removed.
        static const Suffix suffixes[] = {
            {"_sat", 1u << 2}, {"_nz", 1u << 7}, {"_z", 0}, {"_uint", 0}, {"_rcpfloat", 1}};
        // Repeats until a pass removes nothing, so several suffixes may stand in any order.
        for (bool again = true; again;) {
            again = false;
            for (const Suffix &sf : suffixes) {
                size_t n = std::strlen(sf.text);
                // A name that is already an opcode is left alone. Without that test "round_z"
                // would lose its "_z" and become unknown; "round_z_sat" loses "_sat" and stops
                // there.
                if (mn->size() > n && mn->compare(mn->size() - n, n, sf.text) == 0 &&
                    opcodes().count(*mn) == 0) {
                    std::string base = mn->substr(0, mn->size() - n);
                    // The unsigned return type has a different code in resinfo (2) than in the
                    // other instructions (1), so it depends on the name left after stripping.
                    if (std::strcmp(sf.text, "_uint") == 0)
                        *control |= base == "resinfo" ? 2 : 1;
                    *control |= sf.bits;
                    *mn = base;
                    again = true;
                }
            }
        }
        // Comes after the suffix loop, so a numeric opcode can take suffixes too: "op0x202_sat"
        // gives 0x202 with the saturate bit.
        if (mn->rfind("op0x", 0) == 0)
            return num(mn->substr(2));
        // Shortens only a local copy, so that every dcl_resource_ form finds the one table entry
        // while the dimension and count stay in mn.
        size_t paren = mn->find('(');
        std::string base = mn->substr(0, paren);
        if (base.rfind("dcl_resource_", 0) == 0)
            base = "dcl_resource";
        auto it = opcodes().find(base);
        if (it == opcodes().end())
            throw std::runtime_error("unknown mnemonic " + *mn);
        return it->second;
    }

    // A word outside the table is read as a number, so a value that has no name here can still be
    // written; a word that is neither throws.
    static ULONG named(const std::string &s, const std::map<std::string, ULONG> &names)
    {
        auto it = names.find(trim(s));
        return it != names.end() ? it->second : num(s);
    }

    // Fills the two places a declaration keeps its data: modes and dimensions go into control,
    // registers, counts and system values into body. The opcode has already been found by flags().
    static void declaration(const std::string &mn, const std::vector<std::string> &args, ULONG *control,
                            std::vector<ULONG> *body)
    {
        static const std::map<std::string, ULONG> sysValues = {{"position", 1},
                                                               {"clip_distance", 2},
                                                               {"cull_distance", 3},
                                                               {"rendertarget_array_index", 4},
                                                               {"viewport_array_index", 5},
                                                               {"vertex_id", 6},
                                                               {"primitive_id", 7},
                                                               {"instance_id", 8},
                                                               {"is_front_face", 9},
                                                               {"sample_index", 10}};
        // One table serves several kinds of declaration, so equal numbers under different names
        // are intended. Nothing checks that a name suits the declaration it is used in.
        static const std::map<std::string, ULONG> modes = {{"constant", 1},
                                                           {"linear", 2},
                                                           {"linear_centroid", 3},
                                                           {"linear_noperspective", 4},
                                                           {"linear_noperspective_centroid", 5},
                                                           {"linear_sample", 6},
                                                           {"mode_default", 0},
                                                           {"mode_comparison", 1},
                                                           {"mode_mono", 2},
                                                           {"immediateIndexed", 0},
                                                           {"dynamicIndexed", 1},
                                                           {"point", 1},
                                                           {"line", 2},
                                                           {"triangle", 3},
                                                           {"lineadj", 6},
                                                           {"triangleadj", 7},
                                                           {"pointlist", 1},
                                                           {"linestrip", 3},
                                                           {"trianglestrip", 5},
                                                           {"refactoringAllowed", 1}};
        static const std::map<std::string, ULONG> dims = {
            {"buffer", 1},           {"texture1d", 2},        {"texture2d", 3},      {"texture2dms", 4},
            {"texture3d", 5},        {"texturecube", 6},      {"texture1darray", 7}, {"texture2darray", 8},
            {"texture2dmsarray", 9}, {"texturecubearray", 10}};
        if (mn == "dcl_temps" || mn == "dcl_maxout") {
            body->push_back(num(args.at(0)));
        } else if (mn == "dcl_indexableTemp") { // x3[8], 4
            // Three plain numbers without an operand token: "x3[8], 4" gives 3, 8 and 4. The
            // register name is taken to be one letter.
            std::string a = args.at(0);
            size_t br = a.find('[');
            body->push_back(num(a.substr(1, br - 1)));
            body->push_back(num(a.substr(br + 1)));
            body->push_back(num(args.at(1)));
        } else if (mn == "dcl_inputprimitive" || mn == "dcl_outputtopology" || mn == "dcl_globalFlags") {
            if (!args.empty())
                *control |= named(args[0], modes);
        } else if (mn.rfind("dcl_resource_", 0) == 0) { // dcl_resource_texture2dms(4) (float,...) t0
            // Drops the 13 characters of the prefix. The dimension goes into the low five control
            // bits and the sample count above them: texture2dms(4) gives 4 | 4 << 5 = 0x84. An
            // unknown dimension throws, with no numeric fallback.
            std::string d = mn.substr(13);
            size_t paren = d.find('(');
            *control |= dims.at(d.substr(0, paren));
            if (paren != std::string::npos)
                *control |= num(d.substr(paren + 1, d.find(')') - paren - 1)) << 5;
            // The type list and the register form a single argument, since split() does not cut
            // inside the parentheses.
            std::string a = args.at(0);
            size_t close = a.find(')');
            std::vector<std::string> rt = split(a.substr(1, close - 1));
            static const std::map<std::string, ULONG> kinds = {
                {"unorm", 1}, {"snorm", 2}, {"sint", 3}, {"uint", 4}, {"float", 5}};
            // One four-bit type code per component, x lowest, written after the register operand:
            // four times float gives 0x5555.
            ULONG ret = 0;
            for (size_t i = 0; i < rt.size(); ++i)
                ret |= kinds.at(rt[i]) << (4 * i);
            append(body, operand(trim(a.substr(close + 1)), true));
            body->push_back(ret);
        } else {
            // [mode] operand [, system value | count | mode]
            std::vector<std::string> a = args;
            // A space inside the first argument marks a leading mode, as in "linear v0.xyzw",
            // which puts 2 into control. The operand itself must therefore hold no spaces.
            size_t sp = a.empty() ? std::string::npos : a[0].find(' ');
            if (sp != std::string::npos) {
                *control |= named(a[0].substr(0, sp), modes);
                a[0] = trim(a[0].substr(sp + 1));
            }
            // Built as a destination, so the declared components become a mask. For "cb0[32]" the
            // size is simply the second index.
            append(body, operand(a.at(0), true));
            if (a.size() > 1) {
                // Samplers and constant buffers carry their mode in the opcode token. The others
                // append a token: "dcl_input_siv v0.xyzw, position" ends with a 1.
                if (mn == "dcl_sampler" || mn == "dcl_constantbuffer")
                    *control |= named(a[1], modes);
                else
                    body->push_back(mn == "dcl_indexrange" ? num(a[1]) : named(a[1], sysValues));
            }
        }
    }

    // Takes x, y, z and w only; any other letter throws, the colour names r, g, b and a included.
    static ULONG componentIndex(char c)
    {
        switch (c) {
        case 'x':
            return 0;
        case 'y':
            return 1;
        case 'z':
            return 2;
        case 'w':
            return 3;
        default:
            throw std::runtime_error(std::string("bad component ") + c);
        }
    }

    // One operand's tokens (operand token, extended token, indices).
    static std::vector<ULONG> operand(const std::string &text, bool dest)
    {
        // Peels the text from the outside in: sign, absolute bars, component suffix, register
        // name, indices. An index that holds a register comes back here as an operand of its own.
        std::string s = trim(text);
        ULONG modifier = 0;
        if (!s.empty() && s[0] == '-') {
            modifier = 1;
            s = s.substr(1);
        }
        if (!s.empty() && s[0] == '|') {
            const size_t close = s.rfind('|');
            if (close == 0)
                throw std::runtime_error("unclosed |...| in operand " + text);
            // 1 is negate, 2 absolute value and 3 both, so "-|r1|" gives 3.
            modifier = modifier ? 3 : 2;
            // Removes both bars but keeps what follows the second, so "|r1|.x" reads the same as
            // "|r1.x|".
            s = s.substr(1, close - 1) + s.substr(close + 1);
        }
        if (s.empty())
            throw std::runtime_error("empty operand");
        // A label as disassemblers write it: "l0" (l followed by its number).
        if (s.size() > 1 && s[0] == 'l' && std::isdigit(static_cast<unsigned char>(s[1])))
            s = "label" + s.substr(1);
        std::vector<ULONG> indexTokens;
        ULONG token = 0;
        if (s.rfind("l(", 0) == 0) {
            std::vector<std::string> v = split(s.substr(2, s.rfind(')') - 2));
            // One value makes a scalar immediate, 0x4001. Any other count takes the four-component
            // form, 0x4002, followed by just the values written, so a vector needs all four.
            token = 4u << 12 | (v.size() == 1 ? 1u : 2u);
            for (const std::string &x : v)
                indexTokens.push_back(value(x));
            if (modifier != 0 && v.size() == 1) { // the extended token follows the value
                indexTokens.push_back(1u | modifier << 6);
                return {token | 0x80000000u, indexTokens[0], indexTokens[1]};
            }
        } else {
            std::string suffix;
            size_t last = s.find_last_of("].");
            size_t dot = s.rfind('.');
            // A dot counts as the start of the suffix only if no bracket closes after it:
            // "cb1[r2.x].y" has the suffix "y", while in "cb1[r2.x + 4]" the dot belongs to the
            // index.
            if (dot != std::string::npos && (last == dot)) {
                suffix = s.substr(dot + 1);
                s = s.substr(0, dot);
            }
            // The first name that starts the text wins, so a longer name must stand before its own
            // prefix: "vPrim" before "v", "oDepth" and "oMask" before "o", "rasterizer" before
            // "r".
            static const struct {
                const char *name;
                ULONG type;
                ULONG comps; // 0, 1, 2 (four)
                bool indexed;
            } kinds[] = {{"rasterizer", 14, 0, false},
                         {"null", 13, 0, false},
                         {"oDepth", 12, 1, false},
                         {"vPrim", 11, 1, false},
                         {"oMask", 15, 1, false},
                         {"label", 10, 0, true},
                         {"icb", 9, 2, true},
                         {"cb", 8, 2, true},
                         {"r", 0, 2, true},
                         {"v", 1, 2, true},
                         {"o", 2, 2, true},
                         {"x", 3, 2, true},
                         {"s", 6, 0, true},
                         {"t", 7, 2, true}};
            const size_t kindCount = sizeof(kinds) / sizeof(kinds[0]);
            size_t k = 0;
            while (k < kindCount && s.rfind(kinds[k].name, 0) != 0)
                ++k;
            if (k == kindCount)
                throw std::runtime_error("unknown operand " + text);
            token = kinds[k].type << 12 | kinds[k].comps;
            std::string rest = s.substr(std::strlen(kinds[k].name));
            std::vector<std::string> indices;
            // Digits directly after the name are the first index and each bracket adds one more:
            // "cb1[4]" gives 1 and 4, "v[r0.x][3]" gives r0.x and 3.
            size_t p = 0;
            while (p < rest.size() && std::isdigit(static_cast<unsigned char>(rest[p])))
                ++p;
            if (p > 0)
                indices.push_back(rest.substr(0, p));
            while (p < rest.size() && rest[p] == '[') {
                // Counting the depth finds the bracket that matches, so an index may itself hold
                // an indexed register, as in "cb0[x1[2].x]".
                int depth = 0;
                size_t q = p;
                for (; q < rest.size(); ++q) {
                    if (rest[q] == '[')
                        ++depth;
                    if (rest[q] == ']' && --depth == 0)
                        break;
                }
                if (q == rest.size())
                    throw std::runtime_error("unclosed index in operand " + text);
                indices.push_back(rest.substr(p + 1, q - p - 1));
                p = q + 1;
            }
            if (p != rest.size())
                throw std::runtime_error("bad operand " + text);
            // The index count has only two bits in the operand token, 20 and 21.
            if (indices.size() > 3)
                throw std::runtime_error("more than three indices in operand " + text);
            token |= static_cast<ULONG>(indices.size()) << 20;
            for (size_t i = 0; i < indices.size(); ++i) {
                std::string ix = trim(indices[i]);
                if (ix.empty())
                    throw std::runtime_error("empty index in operand " + text);
                size_t plus = ix.find('+');
                // The first character decides, so in a relative index the register must come
                // before the offset: "r2.x + 4".
                bool relative = !std::isdigit(static_cast<unsigned char>(ix[0]));
                // 0 is an immediate index, 2 a register and 3 an immediate plus a register. Each
                // index has three bits, from bit 22 up; the third ends at bit 30, below the
                // extended flag.
                ULONG rep = !relative ? 0 : plus != std::string::npos ? 3 : 2;
                token |= rep << (22 + 3 * i);
                if (rep == 0)
                    indexTokens.push_back(num(ix));
                // The offset precedes the register's own tokens: "cb1[r2.x + 4]" as a source gives
                // 0x06208E46, 1, 4, then 0x0010000A and 2 for r2.x.
                if (rep == 3)
                    indexTokens.push_back(num(ix.substr(plus + 1)));
                if (rep != 0)
                    append(&indexTokens, operand(rep == 3 ? ix.substr(0, plus) : ix, false));
            }
            // Only four-component operands encode a selection; a suffix on another kind, as in
            // "oDepth.x", is accepted and has no effect.
            if (kinds[k].comps == 2) {
                if (dest) {
                    // One bit per letter, so order and repeats do not matter: ".xz" gives 5. No
                    // suffix writes all four components.
                    ULONG mask = 0;
                    for (char c : suffix)
                        mask |= 1u << componentIndex(c);
                    token |= (suffix.empty() ? 15u : mask) << 4;
                } else if (suffix.size() == 1) {
                    // Selection mode 2 takes a single component, whose index sits in bits 4 and 5:
                    // ".z" sets 0x28.
                    token |= 2u << 2 | componentIndex(suffix[0]) << 4;
                } else if (suffix.size() == 2 || suffix.size() == 3) {
                    ULONG mask = 0;
                    for (char c : suffix)
                        mask |= 1u << componentIndex(c);
                    token |= mask << 4;
                } else {
                    // 0xE4 is the identity .xyzw at two bits per component, x lowest, and serves a
                    // source without a suffix. ".yzwx" gives 1 | 2 << 2 | 3 << 4 = 0x39.
                    ULONG sw = 0xE4;
                    if (suffix.size() == 4) {
                        sw = 0;
                        for (size_t c = 0; c < 4; ++c)
                            sw |= componentIndex(suffix[c]) << (2 * c);
                    }
                    token |= 1u << 2 | sw << 4;
                }
            }
        }
        std::vector<ULONG> out{token};
        // The extended token goes between the operand token, whose bit 31 announces it, and the
        // indices: "-r1" gives 0x80100E46, 0x41, 1.
        if (modifier != 0) {
            out[0] |= 0x80000000u;
            out.push_back(1u | modifier << 6);
        }
        append(&out, indexTokens);
        return out;
    }
};
