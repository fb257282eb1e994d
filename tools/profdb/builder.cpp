// Lays out database images and user files in the formats the drivers read.
#include <cctype>
#include <fstream>
#include <sstream>
#include "profdb.h"
#include "util/crc32.h"

namespace profdb
{
namespace
{

void Put32(std::vector<uint8_t> *out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Append32(std::vector<uint8_t> *out, uint32_t v)
{
    out->resize(out->size() + 4);
    Put32(out, out->size() - 4, v);
}

uint32_t AppendString(std::vector<uint8_t> *pool, const std::u16string &s)
{
    const uint32_t at = static_cast<uint32_t>(pool->size());
    for (char16_t c : s) {
        pool->push_back(static_cast<uint8_t>(c));
        pool->push_back(static_cast<uint8_t>(c >> 8));
    }
    pool->push_back(0);
    pool->push_back(0);
    return at;
}

uint32_t Crc(const std::vector<uint8_t> &bytes, size_t count)
{
    return crc32Compute(static_cast<uint32_t>(count), bytes.data());
}

// Chooses the word at 'at' so that the CRC-32 of the first 'count' bytes is
// 0. The CRC is affine in that word over GF(2), so a 32x32 system solves it.
void SolveCheckWord(std::vector<uint8_t> *bytes, size_t at, size_t count)
{
    Put32(bytes, at, 0);
    const uint32_t base = Crc(*bytes, count);
    uint32_t column[32];
    for (int i = 0; i < 32; i++) {
        Put32(bytes, at, 1u << i);
        column[i] = Crc(*bytes, count) ^ base;
    }
    // Row r of M x = base: bit r of every column.
    uint32_t rowMatrix[32] = {}, rhs[32];
    for (int r = 0; r < 32; r++) {
        for (int i = 0; i < 32; i++)
            if (column[i] >> r & 1)
                rowMatrix[r] |= 1u << i;
        rhs[r] = base >> r & 1;
    }
    int pivotRow[32];
    int row = 0;
    for (int col = 0; col < 32; col++) {
        int p = row;
        while (p < 32 && !(rowMatrix[p] >> col & 1))
            p++;
        if (p == 32) {
            pivotRow[col] = -1;
            continue;
        }
        std::swap(rowMatrix[p], rowMatrix[row]);
        std::swap(rhs[p], rhs[row]);
        for (int r = 0; r < 32; r++)
            if (r != row && (rowMatrix[r] >> col & 1)) {
                rowMatrix[r] ^= rowMatrix[row];
                rhs[r] ^= rhs[row];
            }
        pivotRow[col] = row++;
    }
    uint32_t x = 0;
    for (int col = 0; col < 32; col++)
        if (pivotRow[col] >= 0 && rhs[pivotRow[col]])
            x |= 1u << col;
    Put32(bytes, at, x);
}

} // namespace

std::vector<uint8_t> BuildImage(const Database &db)
{
    // Header and entries first, then a pool of data blocks and strings whose
    // offsets are fixed up once the entries' size is known.
    std::vector<uint8_t> head(28, 0);
    std::vector<uint8_t> pool;
    struct Fixup {
        size_t at;
        uint32_t poolOffset;
    };
    std::vector<Fixup> fixups;
    auto poolRef = [&](uint32_t poolOffset) {
        fixups.push_back({head.size(), poolOffset});
        Append32(&head, 0);
    };
    for (const App &app : db.apps) {
        Append32(&head, app.id);
        if (app.hasName)
            poolRef(AppendString(&pool, app.name));
        else
            Append32(&head, 0);
        if (app.hasSecond)
            poolRef(AppendString(&pool, app.second));
        else
            Append32(&head, 0);
        if (app.hasData) {
            while (pool.size() % 4)
                pool.push_back(0);
            const uint32_t at = static_cast<uint32_t>(pool.size());
            pool.resize(pool.size() + db.dataLength, 0);
            for (size_t i = 0; i < app.data.size() && 4 * i + 4 <= db.dataLength; i++)
                Put32(&pool, at + 4 * i, app.data[i]);
            poolRef(at);
        } else {
            Append32(&head, 0);
        }
        Append32(&head, static_cast<uint32_t>(app.groups.size()));
        for (const auto &group : app.groups) {
            Append32(&head, static_cast<uint32_t>(group.size()));
            for (const Condition &c : group) {
                Append32(&head, c.id);
                Append32(&head, 0);
                poolRef(AppendString(&pool, c.text));
            }
        }
    }
    const uint32_t poolBase = static_cast<uint32_t>((head.size() + 3) / 4 * 4);
    std::vector<uint8_t> image = head;
    image.resize(poolBase, 0);
    image.insert(image.end(), pool.begin(), pool.end());
    for (const Fixup &f : fixups)
        Put32(&image, f.at, poolBase + f.poolOffset);
    Put32(&image, 0, 0x43477851); // "QxGC"
    Put32(&image, 4, 0x00010000);
    Put32(&image, 16, db.databaseWord);
    Put32(&image, 20, db.dataLength);
    Put32(&image, 24, static_cast<uint32_t>(db.apps.size()));
    SealImage(&image, static_cast<uint32_t>(image.size()));
    return image;
}

void SealImage(std::vector<uint8_t> *image, uint32_t size)
{
    if (image->size() < size)
        image->resize(size, 0);
    Put32(image, 8, size);
    SolveCheckWord(image, 12, size);
    image->resize((size + 15) / 16 * 16, 0);
}

std::vector<uint8_t> BuildUserFile(const UserFile &file)
{
    const uint32_t s = static_cast<uint32_t>(file.settingIds.size());
    const uint32_t u = static_cast<uint32_t>(file.apps.size());
    const uint32_t v = static_cast<uint32_t>(file.overrides.size());
    const uint32_t idsAt = 36, appsAt = idsAt + 4 * s, overridesAt = appsAt + 16 * u;
    const uint32_t valuesAt = overridesAt + 12 * v;
    const uint32_t stringsAt = valuesAt + 4 * s * (u + v);
    std::vector<uint8_t> out(stringsAt, 0);
    std::vector<uint8_t> strings;
    Put32(&out, 4, file.kind);
    Put32(&out, 12, s);
    Put32(&out, 16, idsAt);
    Put32(&out, 20, u);
    Put32(&out, 24, appsAt);
    Put32(&out, 28, v);
    Put32(&out, 32, overridesAt);
    for (uint32_t i = 0; i < s; i++)
        Put32(&out, idsAt + 4 * i, file.settingIds[i]);
    uint32_t valuesCursor = valuesAt;
    auto putValues = [&](const std::vector<uint32_t> &values) {
        const uint32_t at = valuesCursor;
        for (uint32_t i = 0; i < s; i++)
            Put32(&out, at + 4 * i, i < values.size() ? values[i] : 0);
        valuesCursor += 4 * s;
        return at;
    };
    for (uint32_t a = 0; a < u; a++) {
        const UserApp &app = file.apps[a];
        const uint32_t rec = appsAt + 16 * a;
        Put32(&out, rec, app.id);
        Put32(&out, rec + 4, stringsAt + AppendString(&strings, app.name));
        Put32(&out, rec + 8, stringsAt + AppendString(&strings, app.executablePath));
        Put32(&out, rec + 12, putValues(app.values));
    }
    for (uint32_t o = 0; o < v; o++) {
        const UserOverride &ov = file.overrides[o];
        const uint32_t rec = overridesAt + 12 * o;
        Put32(&out, rec, ov.kind);
        Put32(&out, rec + 4, ov.conditionsCrc);
        Put32(&out, rec + 8, putValues(ov.values));
    }
    out.insert(out.end(), strings.begin(), strings.end());
    SealUserFile(&out);
    return out;
}

void SealUserFile(std::vector<uint8_t> *file)
{
    Put32(file, 0, static_cast<uint32_t>(file->size()));
    Put32(file, 8, 0xDEADBEEF);
    Put32(file, 8, Crc(*file, file->size()) ^ 0xDEADBEEF);
}

std::u16string Widen(const std::string &utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = static_cast<uint8_t>(utf8[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            c &= 0x3F >> extra;
        i++;
        for (int k = 0; k < extra && i < utf8.size(); k++, i++)
            c = (c << 6) | (static_cast<uint8_t>(utf8[i]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

bool ParseKey(const std::string &hex, Key *key)
{
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits.push_back(c);
    if (digits.size() != 64)
        return false;
    for (size_t i = 0; i < 32; i++) {
        unsigned value = 0;
        for (int k = 0; k < 2; k++) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[2 * i + k])));
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        (*key)[i] = static_cast<uint8_t>(value);
    }
    return true;
}

std::string KeyText(const Key &key)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : key) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool ReadKeyFile(const std::string &path, Key *key, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (ParseKey(line, key))
            return true;
        break;
    }
    *error = path + ": no key of 64 hexadecimal digits";
    return false;
}

// The description language, one statement a line ('#' starts a comment):
//   database-word N         data-length N (bytes, a multiple of 4)
//   app ID                  starts an application
//   name "TEXT"             second "TEXT"
//   data W0 W1 ...          words of the data block, the rest zero
//   group                   starts a group of conditions
//   module "TAIL"           file "RELATIVE PATH"
// Quoted texts are taken as they stand (no escapes), in UTF-8.
bool ParseDescription(const std::string &text, Database *db, std::string *error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string &why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        number++;
        const size_t hash = line.find('#');
        const size_t quote = line.find('"');
        if (hash != std::string::npos && (quote == std::string::npos || hash < quote))
            line.resize(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword))
            continue;
        auto number32 = [&](uint32_t *out) {
            std::string w;
            if (!(words >> w))
                return false;
            char *end = nullptr;
            const unsigned long long v = std::strtoull(w.c_str(), &end, 0);
            if (*end != 0 || v > 0xFFFFFFFFull)
                return false;
            *out = static_cast<uint32_t>(v);
            return true;
        };
        auto quoted = [&](std::u16string *out) {
            const size_t open = line.find('"');
            const size_t close = line.rfind('"');
            if (open == std::string::npos || close == open)
                return false;
            *out = Widen(line.substr(open + 1, close - open - 1));
            return true;
        };
        App *app = db->apps.empty() ? nullptr : &db->apps.back();
        if (keyword == "database-word") {
            if (!number32(&db->databaseWord))
                return fail("database-word needs a number");
        } else if (keyword == "data-length") {
            if (!number32(&db->dataLength) || db->dataLength % 4)
                return fail("data-length needs a multiple of 4");
        } else if (keyword == "app") {
            App fresh;
            if (!number32(&fresh.id))
                return fail("app needs an id");
            db->apps.push_back(fresh);
        } else if (!app) {
            return fail("'" + keyword + "' outside an app");
        } else if (keyword == "name" || keyword == "second") {
            std::u16string s;
            if (!quoted(&s))
                return fail(keyword + " needs a quoted text");
            (keyword == "name" ? app->name : app->second) = s;
            (keyword == "name" ? app->hasName : app->hasSecond) = true;
        } else if (keyword == "data") {
            app->hasData = true;
            uint32_t w;
            while (number32(&w))
                app->data.push_back(w);
        } else if (keyword == "group") {
            app->groups.emplace_back();
        } else if (keyword == "module" || keyword == "file") {
            if (app->groups.empty())
                return fail(keyword + " outside a group");
            Condition c;
            c.id = keyword == "module" ? 0 : 1;
            if (!quoted(&c.text))
                return fail(keyword + " needs a quoted text");
            app->groups.back().push_back(c);
        } else {
            return fail("unknown statement '" + keyword + "'");
        }
    }
    for (const App &app : db->apps)
        if (app.data.size() * 4 > db->dataLength)
            return fail("app " + std::to_string(app.id) + " has more data words than the data length holds");
    return true;
}

} // namespace profdb
