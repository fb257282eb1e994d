// Writes code page 932's conversion tables as C++ rows, from the host's
// iconv ("CP932"): every single byte above 0x7F and every double-byte code
// it converts to one UTF-16 unit, sorted by code, and the other way, each
// unit with the code iconv converts it back to, sorted by unit.
// Usage: cp932_table OUTPUT
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace
{

bool Lead(unsigned byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// One conversion of a whole input; false unless all of it made exactly
// 'expected' output bytes.
bool Convert(iconv_t cd, const unsigned char *in, size_t inSize, unsigned char *out, size_t expected)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *from = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    char *to = reinterpret_cast<char *>(out);
    size_t left = inSize, room = 8;
    if (iconv(cd, &from, &left, &to, &room) == size_t(-1) || left != 0)
        return false;
    return 8 - room == expected;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cp932_table OUTPUT\n");
        return 2;
    }
    iconv_t toUnicode = iconv_open("UTF-16LE", "CP932");
    iconv_t fromUnicode = iconv_open("CP932", "UTF-16LE");
    if (toUnicode == iconv_t(-1) || fromUnicode == iconv_t(-1)) {
        std::perror("iconv_open CP932");
        return 1;
    }
    std::map<unsigned, unsigned> forward, backward;
    for (unsigned code = 0x80; code <= 0xFCFF; code++) {
        const unsigned first = code < 0x100 ? code : code >> 8;
        if (code < 0x100 ? Lead(code) : (!Lead(first) || (code & 0xFF) < 0x40))
            continue;
        unsigned char in[2] = {static_cast<unsigned char>(first), static_cast<unsigned char>(code)};
        unsigned char out[8];
        if (!Convert(toUnicode, code < 0x100 ? in + 1 : in, code < 0x100 ? 1 : 2, out, 2))
            continue;
        forward[code] = out[0] | out[1] << 8;
    }
    for (const auto &[code, unit] : forward) {
        if (backward.count(unit))
            continue;
        const unsigned char in[2] = {static_cast<unsigned char>(unit), static_cast<unsigned char>(unit >> 8)};
        unsigned char out[8];
        if (Convert(fromUnicode, in, 2, out, 2))
            backward[unit] = out[0] << 8 | out[1];
        else if (Convert(fromUnicode, in, 2, out, 1))
            backward[unit] = out[0];
    }
    iconv_close(toUnicode);
    iconv_close(fromUnicode);
    if (forward.size() < 7000) {
        std::fprintf(stderr, "cp932_table: iconv gave only %zu codes\n", forward.size());
        return 1;
    }
    std::FILE *file = std::fopen(argv[1], "w");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(file, "// Code page 932 as the host's iconv converts it (cp932_table); generated.\n");
    std::fprintf(file, "const Cp932Pair kCp932ToUnicode[] = {\n");
    for (const auto &[code, unit] : forward)
        std::fprintf(file, "    {0x%04X, 0x%04X},\n", code, unit);
    std::fprintf(file, "};\nconst Cp932Pair kUnicodeToCp932[] = {\n");
    for (const auto &[unit, code] : backward)
        std::fprintf(file, "    {0x%04X, 0x%04X},\n", code, unit);
    std::fprintf(file, "};\n");
    return std::fclose(file) == 0 ? 0 : 1;
}
