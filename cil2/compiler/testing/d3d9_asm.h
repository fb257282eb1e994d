// Test-only Direct3D 9 token builder: assembles readable lines such as
// "(!p0.x) add_sat r0.xy, -c3.yzwx, v1" into tokens, so tests read as shaders.
// Prefix "+" co-issues; "raw 0x..." emits a token as it stands; "comment N"
// emits a comment of N body tokens; "phase" the pixel-shader phase marker.
// Result shifts are mnemonic suffixes (_x2, _x4, _x8, _d2, _d4, _d8, before
// _sat), SETP takes its comparison as a suffix (setp_gt), and sources take
// the Direct3D 9 modifiers: "-" and "!" before, "1-" for the complement,
// suffixes _bias, _bx2, _x2, _dz, _dw and _abs (negated with "-"). A "def"
// value with a point or an exponent ("1.5", "-2e-3") is a float; any other
// is the word's bits ("0x3F800000", "1").
#pragma once

#include <ntdef.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Turns shader text into Direct3D 9 tokens, one line per call, and appends them to a stream that
// the constructor opens with the version token. Each call peels prefixes and suffixes off the line
// into bits of the instruction token, looks up the bare mnemonic, then encodes the operands into a
// body of their own. The instruction token goes out just before that body, since from version 2 on
// it carries the body's length. Calls return the builder and so chain, and end() hands back the
// finished stream. Unknown mnemonics and registers throw before the line has added any token.
class D3D9Asm
{
  public:
    // The digits are read at fixed places, so both version numbers must be one digit long.
    // "ps_1_4" gives 0xFFFF0104, "vs_2_0" gives 0xFFFE0200.
    explicit D3D9Asm(const std::string &version) // "vs_2_0", "ps_1_4"
    {
        pixel_ = version[0] == 'p';
        major_ = static_cast<ULONG>(version[3] - '0');
        minor_ = static_cast<ULONG>(version[5] - '0');
        tokens_.push_back((pixel_ ? 0xFFFF0000u : 0xFFFE0000u) | major_ << 8 | minor_);
    }

    D3D9Asm &operator()(const std::string &line)
    {
        std::string s = trim(line);
        // Base 0 lets the number be hex or decimal. The token skips all encoding below, which lets
        // a test place words that no mnemonic produces.
        if (s.rfind("raw ", 0) == 0) {
            tokens_.push_back(static_cast<ULONG>(std::stoul(s.substr(4), nullptr, 0)));
            return *this;
        }
        if (s.rfind("comment ", 0) == 0) {
            ULONG n = static_cast<ULONG>(std::stoul(s.substr(8)));
            // The body length sits above the comment opcode: "comment 2" gives 0x0002FFFE and then
            // two filler words.
            tokens_.push_back(n << 16 | 0xFFFE);
            tokens_.insert(tokens_.end(), n, 0xDEADBEEFu);
            return *this;
        }
        if (s == "phase") {
            tokens_.push_back(0x0000FFFDu);
            return *this;
        }
        ULONG instr = 0;
        if (s[0] == '+') {
            instr |= 1u << 30;
            s = trim(s.substr(1));
        }
        // Operands gather here first because the length field of the instruction token is known
        // only once they are all encoded.
        std::vector<ULONG> body;
        if (s[0] == '(') {
            size_t close = s.find(')');
            std::string p = s.substr(1, close - 1);
            ULONG mod = 0;
            // 13 is the "not" source modifier. "(!p0.x)" becomes 0xBD001000: register type 19,
            // number 0, swizzle xxxx, modifier 13 in bits 24-27.
            if (p[0] == '!') {
                mod = 13;
                p = p.substr(1);
            }
            // Bit 28 marks the instruction as predicated. The predicate token itself has to wait,
            // as it belongs after the destination and before the sources.
            instr |= 1u << 28;
            predicate_ = operand(p, false) | mod << 24;
            s = trim(s.substr(close + 1));
        } else {
            predicate_ = 0;
        }
        size_t sp = s.find(' ');
        std::string mn = s.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : s.substr(sp + 1);
        ULONG resultMod = 0;
        // _sat has to come off before the shift is looked for, since the shift suffix stands in
        // front of it. "mul_x2_sat" leaves "mul" with resultMod 0x11: saturate in the low four
        // bits, shift 1 above them.
        if (mn.size() > 4 && mn.compare(mn.size() - 4, 4, "_sat") == 0) {
            resultMod = 1;
            mn = mn.substr(0, mn.size() - 4);
        }
        // The shift is a signed four-bit power of two, so the divisions are negative: 15 is -1
        // (half), 14 is -2 and 13 is -3 (an eighth). The underscore in each suffix keeps names
        // such as m3x2 whole.
        static const std::pair<const char *, ULONG> kShifts[] = {{"_x2", 1},  {"_x4", 2},  {"_x8", 3},
                                                                 {"_d8", 13}, {"_d4", 14}, {"_d2", 15}};
        for (const auto &sh : kShifts)
            if (mn.size() > 3 && mn.compare(mn.size() - 3, 3, sh.first) == 0) {
                resultMod |= sh.second << 4;
                mn = mn.substr(0, mn.size() - 3);
            }
        static const std::pair<const char *, ULONG> kCompares[] = {{"_gt", 1}, {"_eq", 2}, {"_ge", 3},
                                                                   {"_lt", 4}, {"_ne", 5}, {"_le", 6}};
        // The comparison goes into bits 16-18 and the bare name is looked up later: "setp_gt" sets
        // 0x10000 and becomes "setp". The length test demands exactly two letters after the
        // underscore.
        for (const char *base : {"setp", "ifc", "breakc"}) {
            const std::string prefix = std::string(base) + "_";
            if (mn.rfind(prefix, 0) == 0 && mn.size() == prefix.size() + 2)
                for (const auto &cmp : kCompares)
                    if (mn.compare(prefix.size() - 1, 3, cmp.first) == 0) {
                        instr |= cmp.second << 16;
                        mn = base;
                    }
        }
        // The sample forms: texld (tex), projected texldp, biased texldb.
        if (mn == "texld" || mn == "texldp" || mn == "texldb") {
            // All three forms share the opcode of tex and differ only in bits 16 and up: 0 plain,
            // 1 projected, 2 biased.
            instr |= (mn == "texldp" ? 1u : mn == "texldb" ? 2u : 0u) << 16;
            mn = "tex";
        }
        const auto &ops = mnemonics();
        auto it = ops.find(mn);
        if (it == ops.end())
            throw std::runtime_error("unknown mnemonic " + mn);
        instr |= it->second.first;
        std::vector<std::string> args = split(rest);
        size_t a = 0;
        // A dcl line gives its usage token as a number ahead of the register, and the token keeps
        // that place in the body. Bit 31 is added here, so the number may leave it out.
        if (mn == "dcl") {
            body.push_back(0x80000000u | static_cast<ULONG>(std::stoul(args[a++], nullptr, 0)));
        }
        // The table's flag says whether the first operand is encoded as a destination, with a
        // write mask and the result modifiers, instead of a swizzle.
        if (it->second.second && a < args.size())
            emitOperand(args[a++], true, resultMod, body);
        bool predicatePending = (instr >> 28) & 1;
        // With no destination, as for "(p0.x) break", the predicate is the first body token.
        if (predicatePending)
            body.push_back(predicate_);
        for (; a < args.size(); ++a) {
            // Constants are literal words, not registers. For bytesel this holds for the last
            // argument only; those before it are ordinary sources.
            if (mn == "def")
                body.push_back(floatOrBits(args[a]));
            else if (mn == "defi" || mn == "defb" || (mn == "bytesel" && a + 1 == args.size()))
                body.push_back(static_cast<ULONG>(std::stoul(args[a], nullptr, 0)));
            else
                emitOperand(args[a], false, 0, body);
        }
        // Bits 24-27 count the tokens after the instruction, predicate and address tokens
        // included: "add r0, r1, r2" gives 0x03000002. Version 1 instruction tokens carry no
        // length.
        if (major_ >= 2)
            instr |= static_cast<ULONG>(body.size()) << 24;
        tokens_.push_back(instr);
        tokens_.insert(tokens_.end(), body.begin(), body.end());
        return *this;
    }

    // The stream with its end token.
    std::vector<ULONG> end() const
    {
        // Works on a copy, so the builder is left without the end token and can take further lines
        // afterwards.
        std::vector<ULONG> t = tokens_;
        t.push_back(0x0000FFFFu);
        return t;
    }
    // The stream as it stands (no end token).
    const std::vector<ULONG> &tokens() const { return tokens_; }

  private:
    // A DEF value: written with a point or an exponent it is a float, else
    // the word's bits as they stand (hex or decimal).
    static ULONG floatOrBits(const std::string &v)
    {
        // Hex is ruled out first because E is also a hex digit: "0x3E800000" would otherwise be
        // taken for a float with an exponent.
        const bool hex = v.find_first_of("xX") != std::string::npos;
        if (hex || v.find_first_of(".eE") == std::string::npos)
            return static_cast<ULONG>(std::stoul(v, nullptr, 0));
        const float f = std::stof(v);
        ULONG bits;
        // Copies the bit pattern without converting the value: "1.5" gives 0x3FC00000.
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    static std::string trim(const std::string &s)
    {
        size_t b = s.find_first_not_of(' ');
        size_t e = s.find_last_not_of(' ');
        return b == std::string::npos ? "" : s.substr(b, e - b + 1);
    }
    static std::vector<std::string> split(const std::string &s)
    {
        // Empty pieces are dropped, so a mnemonic without operands yields an empty list.
        std::vector<std::string> out;
        std::stringstream ss(s);
        std::string item;
        while (std::getline(ss, item, ','))
            if (!trim(item).empty())
                out.push_back(trim(item));
        return out;
    }
    static const std::map<std::string, std::pair<ULONG, bool>> &mnemonics()
    {
        // Maps a mnemonic, stripped of its suffixes, to its opcode and to whether its first
        // operand is encoded as a destination.
        static const std::map<std::string, std::pair<ULONG, bool>> m = {
            {"nop", {0, false}},        {"mov", {1, true}},          {"add", {2, true}},
            {"mad", {4, true}},         {"mul", {5, true}},          {"dp3", {8, true}},
            {"frc", {19, true}},        {"call", {25, false}},       {"loop", {27, false}},
            {"ret", {28, false}},       {"endloop", {29, false}},    {"label", {30, false}},
            {"dcl", {31, true}},        {"if", {40, false}},         {"else", {42, false}},
            {"endif", {43, false}},     {"breakc", {45, false}},     {"mova", {46, true}},
            {"defb", {47, true}},       {"defi", {48, true}},        {"texcoord", {64, true}},
            {"tex", {66, true}},        {"def", {81, true}},         {"cmp", {88, true}},
            {"texldd", {93, true}},     {"setp", {94, true}},        {"texldl", {95, true}},
            {"bytesel", {104, true}},   {"op50", {50, false}},       {"op113", {113, false}},
            {"callnz", {26, false}},    {"rep", {38, false}},        {"endrep", {39, false}},
            {"break", {44, false}},     {"sub", {3, true}},          {"rcp", {6, true}},
            {"rsq", {7, true}},         {"dp4", {9, true}},          {"min", {10, true}},
            {"max", {11, true}},        {"slt", {12, true}},         {"sge", {13, true}},
            {"exp", {14, true}},        {"log", {15, true}},         {"lrp", {18, true}},
            {"m4x4", {20, true}},       {"m4x3", {21, true}},        {"m3x4", {22, true}},
            {"m3x3", {23, true}},       {"m3x2", {24, true}},        {"abs", {35, true}},
            {"nrm", {36, true}},        {"lit", {16, true}},         {"dst", {17, true}},
            {"pow", {32, true}},        {"crs", {33, true}},         {"sgn", {34, true}},
            {"sincos", {37, true}},     {"expp", {78, true}},        {"logp", {79, true}},
            {"cnd", {80, true}},        {"bem", {89, true}},         {"dp2add", {90, true}},
            {"dsx", {91, true}},        {"dsy", {92, true}},         {"ifc", {41, false}},
            {"breakp", {96, false}},    {"texkill", {65, true}},     {"texbem", {67, true}},
            {"texbeml", {68, true}},    {"texreg2ar", {69, true}},   {"texreg2gb", {70, true}},
            {"texm3x2pad", {71, true}}, {"texm3x2tex", {72, true}},  {"texm3x3pad", {73, true}},
            {"texm3x3tex", {74, true}}, {"texm3x3spec", {76, true}}, {"texm3x3vspec", {77, true}},
            {"texreg2rgb", {82, true}}, {"texdp3tex", {83, true}},   {"texm3x2depth", {84, true}},
            {"texdp3", {85, true}},     {"texm3x3", {86, true}},     {"texdepth", {87, true}},
        };
        return m;
    }
    // The five-bit register type is split over the token: the low three bits go to 28-30, the high
    // two to 11-12. Type 10 (s) gives 0x20000800.
    static ULONG typeBits(ULONG type) { return (type & 7) << 28 | (type >> 3) << 11; }
    static ULONG regTypeOf(const std::string &name)
    {
        // Some names share a number, a with t and oT with o, because the shader kind and version
        // decide which is meant.
        static const std::map<std::string, ULONG> types = {
            {"r", 0},  {"v", 1},   {"c", 2},  {"a", 3},  {"t", 3},      {"oPos", 4},
            {"oD", 5}, {"oT", 6},  {"i", 7},  {"oC", 8}, {"oDepth", 9}, {"s", 10},
            {"b", 14}, {"aL", 15}, {"l", 18}, {"p", 19}, {"o", 6},
        };
        auto it = types.find(name);
        if (it == types.end())
            throw std::runtime_error("unknown register " + name);
        return it->second;
    }
    // Register name, number and component suffix into a parameter token
    // (without the relative bit); swizzle for sources, mask for destinations.
    ULONG operand(const std::string &text, bool dest, bool *relative = nullptr, std::string *addr = nullptr)
    {
        std::string s = text;
        size_t i = 0;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])))
            ++i;
        std::string name = s.substr(0, i);
        size_t j = i;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
            ++j;
        // Names without a number, such as oPos or aL, are register 0.
        ULONG reg = j > i ? static_cast<ULONG>(std::stoul(s.substr(i, j - i))) : 0;
        if (j < s.size() && s[j] == '[') {
            size_t close = s.find(']', j);
            if (close == std::string::npos)
                throw std::runtime_error("unclosed index in " + text);
            // c[a0.x + 4] names register 4 (plus the number before the bracket).
            std::string index = s.substr(j + 1, close - j - 1);
            // The offset is cut off so that only the address register remains in the index.
            // "c2[a0.x + 4]" gives register 6 and index "a0.x".
            if (size_t plus = index.find('+'); plus != std::string::npos) {
                reg += static_cast<ULONG>(std::stoul(index.substr(plus + 1)));
                index = index.substr(0, plus);
            }
            while (!index.empty() && index.back() == ' ')
                index.pop_back();
            if (relative)
                *relative = true;
            if (addr)
                *addr = index;
            j = close + 1;
        }
        std::string comps = j < s.size() && s[j] == '.' ? s.substr(j + 1) : "";
        ULONG type = regTypeOf(name);
        ULONG tok = 0x80000000u | typeBits(type) | (reg & 0x7FF);
        if (dest) {
            // No suffix means all four components are written; ".xy" gives mask 3.
            ULONG mask = comps.empty() ? 0xF : 0;
            for (char c : comps)
                mask |= 1u << comp(c);
            tok |= mask << 16;
        } else {
            // 0xE4 is the identity swizzle, two bits per component with x lowest. A shorter suffix
            // repeats its last letter: ".x" gives 0x00 and ".xy" reads xyyy, 0x54. ".yzwx" gives
            // 0x39.
            ULONG swz = 0xE4;
            if (!comps.empty()) {
                swz = 0;
                for (ULONG k = 0; k < 4; ++k)
                    swz |= comp(comps[k < comps.size() ? k : comps.size() - 1]) << (2 * k);
            }
            tok |= swz << 16;
        }
        return tok;
    }
    // Every letter other than x, y and z counts as w.
    static ULONG comp(char c) { return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3; }

    void emitOperand(const std::string &text, bool dest, ULONG resultMod, std::vector<ULONG> &body)
    {
        std::string s = text;
        ULONG mod = 0;
        bool negated = false;
        if (!dest && s[0] == '-') {
            negated = true;
            mod = 1;
            s = s.substr(1);
        } else if (!dest && s[0] == '!') {
            mod = 13;
            s = s.substr(1);
        } else if (!dest && s.rfind("1-", 0) == 0) {
            mod = 6;
            s = s.substr(2);
        }
        // These suffixes follow the swizzle and must be gone before operand() runs, which takes
        // everything after the point as components.
        static const std::pair<const char *, ULONG> kSuffixes[] = {{"_bias", 2}, {"_bx2", 4}, {"_x2", 7},
                                                                   {"_dz", 9},   {"_dw", 10}, {"_abs", 11}};
        for (const auto &sf : kSuffixes) {
            const size_t n = std::char_traits<char>::length(sf.first);
            if (!dest && s.size() > n && s.compare(s.size() - n, n, sf.first) == 0) {
                s = s.substr(0, s.size() - n);
                // The negated form of a modifier is the next number up, so "-r0_bx2" gives 5 and
                // "-r0_abs" gives 12. 9 and 10 have no negated form and stay as they are.
                mod = sf.second + (negated && sf.second != 9 && sf.second != 10 ? 1 : 0);
            }
        }
        bool relative = false;
        std::string addr;
        ULONG tok = operand(s, dest, &relative, &addr);
        // Bit 13 marks relative addressing.
        if (relative)
            tok |= 0x2000;
        // For a destination, saturate lands in bit 20 and the shift in bits 24-27. For a source,
        // bits 24-27 hold the modifier: "-c3.yzwx" gives 0xA1390003.
        tok |= dest ? ((resultMod & 0xF) << 20 | (resultMod >> 4) << 24) : mod << 24;
        body.push_back(tok);
        // Whether the address register gets its own token, right after the operand, depends on the
        // version: sources from vs 2 and ps 3, destinations from vs 3. Otherwise bit 13 alone
        // marks the access.
        bool explicitAddr = dest ? (!pixel_ && major_ >= 3) : (!pixel_ ? major_ >= 2 : major_ >= 3);
        if (relative && explicitAddr)
            body.push_back(operand(addr, false)); // component in bits 16-17
    }

    bool pixel_ = false;
    ULONG major_ = 0;
    ULONG minor_ = 0;
    // Holds the predicate token of the current line between parsing its prefix and writing the
    // body.
    ULONG predicate_ = 0;
    std::vector<ULONG> tokens_;
};
