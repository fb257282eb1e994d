// The ARB program scanners: one for vertex and one for fragment programs,
// differing in their keyword lists and in what follows a dot.
#pragma once

#include <cstdint>
#include <string>

// Overlong: a token longer than the scanner's buffer, which no rule accepts.
enum class ArbTok : uint8_t { End, Keyword, Ident, Member, Int, Float, Range, Punct, Overlong };

struct ArbToken {
    ArbTok kind = ArbTok::End;
    std::string text; // keyword, identifier or member letters; the character of punctuation
    uint32_t intValue = 0;
    float floatValue = 0;
    uint32_t line = 0, firstColumn = 0, lastColumn = 0;
};

class ArbLexer
{
  public:
    ArbLexer(const char *text, uint32_t length, bool fragment) : p_(text), n_(length), fragment_(fragment) {}
    ArbToken next();

  private:
    bool keyword(const std::string &w, bool afterDot) const;
    char at(uint32_t i) const { return i < n_ ? p_[i] : '\0'; }
    void advance();
    bool memberGroupAt(uint32_t i, uint32_t *letters) const;

    const char *p_;
    uint32_t n_;
    bool fragment_;
    uint32_t pos_ = 0, line_ = 0, column_ = 0;
    bool bindingWord_ = false;
};
