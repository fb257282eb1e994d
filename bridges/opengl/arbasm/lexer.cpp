// The ARB program scanners: keywords, identifiers, member groups after a
// dot, numbers, ranges and punctuation, each with its line and columns.
#include "arbasm/lexer.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Reserved where the word does not follow a lone dot; case must match. Words such as color are
// left out, so a program can declare TEMP color and still write result.color.
const char *const kVertexWords[] = {
    "END", "OPTION", "ABS", "ADD", "ARL", "DP3", "DP4", "DPH", "DST", "EX2", "EXP", "FLR", "FRC", "LG2", "LIT",
    "LOG", "MAD", "MAX", "MIN", "MOV", "MUL", "POW", "RCP", "RSQ", "SGE", "SLT", "SUB", "SWZ", "XPD", "ATTRIB",
    "PARAM", "TEMP", "ADDRESS", "OUTPUT", "ALIAS", "vertex", "attrib", "state", "program", "result"};
const char *const kVertexDotWords[] = {
    "attrib", "program", "ambient", "attenuation", "back", "clip", "color", "diffuse", "direction", "emission",
    "env", "eye", "fog", "fogcoord", "front", "half", "inverse", "invtrans", "light", "lightmodel", "lightprod",
    "local", "material", "matrix", "matrixindex", "modelview", "mvp", "normal", "object", "palette", "params",
    "plane", "point", "pointsize", "position", "primary", "projection", "row", "scenecolor", "secondary",
    "shininess", "size", "specular", "spot", "texcoord", "texgen", "texture", "transpose", "weight"};
// 1D, 2D and 3D start with a digit, which no identifier may, so next() has a special case that
// brings them to this lookup.
const char *const kFragmentWords[] = {
    "OPTION", "ATTRIB", "PARAM", "TEMP", "OUTPUT", "ALIAS", "END", "ABS", "ADD", "CMP", "COS", "DP3", "DP4",
    "DPH", "DST", "EX2", "FLR", "FRC", "KIL", "LG2", "LIT", "LRP", "MAD", "MAX", "MIN", "MOV", "MUL", "POW",
    "RCP", "RSQ", "SCS", "SGE", "SIN", "SLT", "SUB", "SWZ", "TEX", "TXB", "TXP", "XPD", "fragment", "program",
    "state", "result", "texture", "1D", "2D", "3D", "CUBE", "RECT", "SHADOW1D", "SHADOW2D", "SHADOWRECT"};
// The opcodes that accept the _SAT suffix. KIL is absent because it writes no result to saturate,
// so KIL_SAT scans as an identifier.
const char *const kFragmentSatOpcodes[] = {
    "ABS", "ADD", "CMP", "COS", "DP3", "DP4", "DPH", "DST", "EX2", "FLR", "FRC", "LG2", "LIT", "LRP", "MAD", "MAX",
    "MIN", "MOV", "MUL", "POW", "RCP", "RSQ", "SCS", "SGE", "SIN", "SLT", "SUB", "SWZ", "TEX", "TXB", "TXP", "XPD"};
const char *const kFragmentDotWords[] = {
    "color", "primary", "secondary", "texcoord", "fogcoord", "position", "program", "env", "local", "material",
    "ambient", "diffuse", "specular", "emission", "shininess", "front", "back", "light", "lightmodel",
    "lightprod", "attenuation", "spot", "direction", "half", "scenecolor", "texenv", "fog", "params", "depth",
    "range", "matrix", "modelview", "projection", "mvp", "texture", "palette", "inverse", "transpose",
    "invtrans", "row"};

// The scanner's buffer: a longer token cannot be matched.
constexpr uint32_t kTokenLimit = 16384;

template <size_t N> bool InList(const char *const (&list)[N], const std::string &w)
{
    for (const char *k : list)
        if (w == k)
            return true;
    return false;
}

// Plain ASCII ranges keep the answer free of the C locale and defined for negative char values,
// unlike isalpha.
bool IdentStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool Digit(char c)
{
    return c >= '0' && c <= '9';
}
bool IdentPart(char c)
{
    return IdentStart(c) || Digit(c);
}
// Narrower than IdentStart: an underscore or dollar sign does not count, which matters where a
// digit or member group ends.
bool Letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool ArbLexer::keyword(const std::string &w, bool afterDot) const
{
    if (fragment_) {
        if (afterDot)
            return InList(kFragmentDotWords, w);
        if (InList(kFragmentWords, w))
            return true;
        // The size test keeps size() - 4 from wrapping on short words and demands a non-empty
        // opcode: MOV_SAT splits into MOV and _SAT.
        return w.size() > 4 && w.compare(w.size() - 4, 4, "_SAT") == 0 &&
               InList(kFragmentSatOpcodes, w.substr(0, w.size() - 4));
    }
    return afterDot ? InList(kVertexDotWords, w) : InList(kVertexWords, w);
}

// Consumed characters go through here, so line_ and column_ stay in step with pos_. Moving pos_
// directly would shift the positions in error reports.
void ArbLexer::advance()
{
    const char c = at(pos_++);
    if (c == '\n') {
        line_++;
        column_ = 0;
    } else if (c == '\r') {
        // A carriage return restarts the column but not the line, so CR LF counts as one line end.
        column_ = 0;
    } else {
        column_++;
    }
}

// Whether the dot at i - 1 starts a member group (swizzle, mask, suffix).
bool ArbLexer::memberGroupAt(uint32_t i, uint32_t *letters) const
{
    uint32_t k = 0;
    if (fragment_) {
        auto xyzw = [](char c) { return c == 'x' || c == 'y' || c == 'z' || c == 'w'; };
        auto rgba = [](char c) { return c == 'r' || c == 'g' || c == 'b' || c == 'a'; };
        // The first letter fixes the set and mixing ends the run: for .xg k stops at 1, the g that
        // follows is an identifier character, and the group is refused.
        const bool firstXyzw = xyzw(at(i));
        while (k < 5 && (firstXyzw ? xyzw(at(i + k)) : rgba(at(i + k))))
            k++;
        if (k == 0 || k > 4 || IdentPart(at(i + k)))
            return false;
    } else {
        auto xyzw = [](char c) { return c == 'x' || c == 'y' || c == 'z' || c == 'w'; };
        // The vertex run has no upper length here. A following letter refuses it, but a digit does
        // not: .x1 gives the group x and then the integer 1.
        while (i + k < n_ && xyzw(at(i + k)))
            k++;
        if (k > 0 && Letter(at(i + k)))
            return false;
        if (k == 0) {
            // A single s, t, r or q also counts, as in state.texgen.eye.q; a letter after it makes
            // it an ordinary word.
            const char c = at(i);
            if (!(c == 's' || c == 't' || c == 'r' || c == 'q') || Letter(at(i + 1)))
                return false;
            k = 1;
        }
    }
    *letters = k;
    return true;
}

// Loops until a token is complete, because the header and dropped characters yield none. At the
// end of the text it returns End, and does so again on further calls.
ArbToken ArbLexer::next()
{
    for (;;) {
        ArbToken t;
        // White space and comments.
        while (pos_ < n_) {
            const char c = p_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                advance();
            } else if (c == '#') {
                while (pos_ < n_ && p_[pos_] != '\n')
                    advance();
            } else {
                break;
            }
        }
        if (pos_ >= n_) {
            t.line = line_;
            t.firstColumn = t.lastColumn = column_;
            return t;
        }
        t.line = line_;
        t.firstColumn = column_;
        const uint32_t start = pos_;
        const char c = p_[pos_];
        // Call this after consuming the token, since the length and last column come from pos_ and
        // column_. The text is cut to 256 characters, but the length test uses the full length, so
        // an overlong token is still marked.
        auto finish = [&](ArbTok kind) {
            t.kind = kind;
            const uint32_t len = pos_ - start;
            t.text.assign(p_ + start, len > 256 ? 256 : len);
            t.lastColumn = column_ > 0 ? column_ - 1 : 0;
            if (len > kTokenLimit)
                t.kind = ArbTok::Overlong;
            return t;
        };
        // The program header, skipped wherever it stands.
        const char *header = fragment_ ? "!!ARBfp1.0" : "!!ARBvp1.0";
        // The length test comes first because the text has no NUL to stop memcmp. The other kind's
        // header is not skipped: its exclamation marks are dropped and the rest scans as ARBvp1
        // and .0.
        if (c == '!' && n_ - pos_ >= 10 && std::memcmp(p_ + pos_, header, 10) == 0) {
            for (int i = 0; i < 10; i++)
                advance();
            continue;
        }
        // Set by a lone dot and cleared by the token after it, whatever that is. White space may
        // stand between the two.
        if (bindingWord_) {
            bindingWord_ = false;
            if (IdentStart(c)) {
                while (pos_ < n_ && IdentPart(p_[pos_]))
                    advance();
                const std::string w(p_ + start, pos_ - start);
                return finish(keyword(w, true) ? ArbTok::Keyword : ArbTok::Ident);
            }
        }
        if (IdentStart(c) || (fragment_ && Digit(c) && (at(pos_ + 1) == 'D') && !IdentPart(at(pos_ + 2)))) {
            while (pos_ < n_ && IdentPart(p_[pos_]))
                advance();
            const std::string w(p_ + start, pos_ - start);
            return finish(keyword(w, false) ? ArbTok::Keyword : ArbTok::Ident);
        }
        if (Digit(c) || (c == '.' && Digit(at(pos_ + 1)))) {
            while (pos_ < n_ && Digit(p_[pos_]))
                advance();
            bool isFloat = false;
            // In 1..3 the second dot leaves 1 an integer and lets the range token follow. A letter
            // after the dot also leaves the dot unread.
            if (at(pos_) == '.' && at(pos_ + 1) != '.' && !Letter(at(pos_ + 1))) {
                isFloat = true;
                advance();
                while (pos_ < n_ && Digit(p_[pos_]))
                    advance();
            }
            const char e = at(pos_);
            // The exponent needs at least one digit; without it, as in 2e, the number ends and e
            // becomes an identifier.
            if ((e == 'e' || e == 'E') &&
                (Digit(at(pos_ + 1)) || ((at(pos_ + 1) == '+' || at(pos_ + 1) == '-') && Digit(at(pos_ + 2))))) {
                isFloat = true;
                advance();
                if (at(pos_) == '+' || at(pos_) == '-')
                    advance();
                while (pos_ < n_ && Digit(p_[pos_]))
                    advance();
            }
            // The copy supplies the terminating NUL that strtof and strtoull need and the program
            // text lacks.
            const std::string num(p_ + start, pos_ - start);
            if (isFloat) {
                t.floatValue = std::strtof(num.c_str(), nullptr);
                return finish(ArbTok::Float);
            }
            // Large values saturate at 0xFFFFFFFF instead of wrapping. Ten digits can still exceed
            // 32 bits, as 9999999999 does, hence the second test.
            const unsigned long long v = num.size() > 10 ? ~0ull : std::strtoull(num.c_str(), nullptr, 10);
            t.intValue = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
            // An integer carries its float value too, so it can serve as an index or as a
            // constant.
            t.floatValue = std::strtof(num.c_str(), nullptr);
            return finish(ArbTok::Int);
        }
        if (c == '.') {
            if (at(pos_ + 1) == '.') {
                advance();
                advance();
                return finish(ArbTok::Range);
            }
            uint32_t letters = 0;
            if (memberGroupAt(pos_ + 1, &letters)) {
                advance();
                const uint32_t from = pos_;
                for (uint32_t i = 0; i < letters; i++)
                    advance();
                // Called for the kind, last column and length check; its returned copy is dropped.
                // The text and first column are then changed to leave out the dot.
                finish(ArbTok::Member);
                t.text.assign(p_ + from, letters);
                t.firstColumn++;
                return t;
            }
            advance();
            // The next word is looked up in the dot list, which is how color becomes a keyword
            // here.
            bindingWord_ = true;
            return finish(ArbTok::Punct);
        }
        // strchr also finds the terminating NUL, so a zero byte must be excluded first.
        if (c != '\0' && std::strchr("+-,;=[]{}", c) != nullptr) {
            advance();
            return finish(ArbTok::Punct);
        }
        // Characters outside every token class are dropped.
        advance();
    }
}
