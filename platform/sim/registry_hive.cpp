/*
 * Keeps a registry in memory as a tree of named keys with typed values, shared by the whole
 * process through one root. Calls take a full path, walk it from the root with Find or Remove, and
 * then work on the key they reach. SetValue needs an existing key, so the Seed functions create
 * the path first and then store their bytes. The Read functions go through GetValue and check the
 * type before decoding. Nothing here takes a lock, so callers on several threads must take turns.
 */
#include "sim/registry_hive.h"

#include <cctype>
#include <memory>
#include <string_view>

namespace sim::reg {

const char *const kMachine = "\\Registry\\Machine";
const char *const kUser = "\\Registry\\User\\Current";

namespace {

// Children are held by pointer, so a Key stays at its address while its parent's list grows.
// Values are held directly, and adding or erasing one can move the others.
struct Key {
    std::string name;
    std::vector<std::unique_ptr<Key>> children; // creation order
    std::vector<Value> values;
};

// The root is allocated once and never freed, which keeps it usable while static objects are being
// destroyed.
Key &Root()
{
    static Key *root = new Key;
    return *root;
}

// Compares byte by byte. The casts matter because tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Empty parts are dropped, so "\A\\B/" gives "A" and "B".
std::vector<std::string> Split(const std::string &path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

Key *Child(Key *key, std::string_view name)
{
    for (auto &c : key->children)
        if (SameName(c->name, name))
            return c.get();
    return nullptr;
}

// Walks the path's parts in place: every registry call of the drivers comes
// through here, so it builds no strings of its own.
Key *Find(const std::string &path, bool create)
{
    // A path that is empty or made only of separators yields the root itself.
    Key *key = &Root();
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos)
            end = path.size();
        std::string_view part(path.data() + at, end - at);
        // Steps over the separator. After the last part this lies beyond the size, which ends the
        // loop.
        at = end + 1;
        if (part.empty())
            continue;
        Key *next = Child(key, part);
        if (!next) {
            if (!create)
                return nullptr;
            // With create set, missing parents are made along the way too. A new key keeps the
            // spelling of the call that made it; later lookups in another case find it without
            // renaming it.
            key->children.push_back(std::make_unique<Key>());
            next = key->children.back().get();
            next->name = part;
        }
        key = next;
    }
    return key;
}

// The pointer holds only until the key's value list changes.
Value *FindValue(Key *key, const std::string &name)
{
    for (Value &v : key->values)
        if (SameName(v.name, name))
            return &v;
    return nullptr;
}

// Walks to the parent, since erasing needs the list that owns the key. The root has no parent and
// is refused.
bool Remove(const std::string &path, bool onlyLeaf)
{
    std::vector<std::string> parts = Split(path);
    if (parts.empty())
        return false;
    std::string last = parts.back();
    parts.pop_back();
    Key *parent = &Root();
    for (const std::string &part : parts) {
        parent = Child(parent, part);
        if (!parent)
            return false;
    }
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        if (SameName((*it)->name, last)) {
            // Only subkeys block the removal; a key that still has values counts as a leaf.
            if (onlyLeaf && !(*it)->children.empty())
                return false;
            // Destroying the key destroys its whole subtree with it.
            parent->children.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

bool KeyExists(const std::string &path) { return Find(path, false) != nullptr; }
bool CreateKey(const std::string &path) { return Find(path, true) != nullptr; }
bool DeleteKey(const std::string &path) { return Remove(path, false); }
bool DeleteKeyIfLeaf(const std::string &path) { return Remove(path, true); }

// Indexes follow creation order, and deleting a key moves the later ones down by one: a loop that
// deletes as it goes should ask for index 0 again or run backwards.
bool EnumSubkey(const std::string &path, uint32_t index, std::string *name)
{
    Key *key = Find(path, false);
    if (!key || index >= key->children.size())
        return false;
    *name = key->children[index]->name;
    return true;
}

uint32_t SubkeyCount(const std::string &path)
{
    Key *key = Find(path, false);
    return key ? static_cast<uint32_t>(key->children.size()) : 0;
}

// Fails when the key is missing rather than creating it. An existing value is replaced in type and
// data but keeps its place and the spelling of its name.
bool SetValue(const std::string &path, const std::string &name, uint32_t type, const void *data, uint32_t length)
{
    Key *key = Find(path, false);
    if (!key)
        return false;
    Value *v = FindValue(key, name);
    if (!v) {
        key->values.push_back(Value{name, type, {}});
        v = &key->values.back();
    }
    v->type = type;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Null data stores an empty value, whatever the length says.
    v->data.assign(bytes, bytes + (bytes ? length : 0));
    return true;
}

// A null out only asks whether the value exists.
bool GetValue(const std::string &path, const std::string &name, Value *out)
{
    Key *key = Find(path, false);
    if (!key)
        return false;
    Value *v = FindValue(key, name);
    if (!v)
        return false;
    if (out)
        *out = *v;
    return true;
}

bool DeleteValue(const std::string &path, const std::string &name)
{
    Key *key = Find(path, false);
    if (!key)
        return false;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (SameName(it->name, name)) {
            key->values.erase(it);
            return true;
        }
    }
    return false;
}

bool EnumValue(const std::string &path, uint32_t index, Value *out)
{
    Key *key = Find(path, false);
    if (!key || index >= key->values.size())
        return false;
    *out = key->values[index];
    return true;
}

uint32_t ValueCount(const std::string &path)
{
    Key *key = Find(path, false);
    return key ? static_cast<uint32_t>(key->values.size()) : 0;
}

void SeedDword(const std::string &path, const std::string &name, uint32_t value)
{
    CreateKey(path);
    SetValue(path, name, kDword, &value, 4);
}

void SeedBinary(const std::string &path, const std::string &name, const void *data, uint32_t length)
{
    CreateKey(path);
    SetValue(path, name, kBinary, data, length);
}

namespace {
// Each byte becomes a little-endian unit, followed by a zero unit: "Qx" gives 51 00 78 00 00 00.
void AppendUtf16(std::vector<uint8_t> &out, const std::string &ascii)
{
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
}
} // namespace

void SeedString(const std::string &path, const std::string &name, const std::string &ascii)
{
    std::vector<uint8_t> data;
    AppendUtf16(data, ascii);
    CreateKey(path);
    SetValue(path, name, kSz, data.data(), static_cast<uint32_t>(data.size()));
}

// Every string brings its own terminator and one more zero unit ends the list, so {"a", "b"} takes
// 4 + 4 + 2 = 10 bytes.
void SeedMultiString(const std::string &path, const std::string &name, const std::vector<std::string> &ascii)
{
    std::vector<uint8_t> data;
    for (const std::string &s : ascii)
        AppendUtf16(data, s);
    data.push_back(0);
    data.push_back(0);
    CreateKey(path);
    SetValue(path, name, kMultiSz, data.data(), static_cast<uint32_t>(data.size()));
}

// Binary values of exactly four bytes are accepted as well. The lowest byte comes first: 2A 00 00
// 00 reads as 42.
bool ReadDword(const std::string &path, const std::string &name, uint32_t *value)
{
    Value v;
    if (!GetValue(path, name, &v) || v.data.size() != 4 || (v.type != kDword && v.type != kBinary))
        return false;
    *value = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 | uint32_t(v.data[3]) << 24;
    return true;
}

// Stops at the first zero unit or at the end of the data, so a missing terminator does no harm and
// an odd last byte is ignored. Units from 0x80 up become '?'.
bool ReadString(const std::string &path, const std::string &name, std::string *ascii)
{
    Value v;
    if (!GetValue(path, name, &v) || (v.type != kSz && v.type != kExpandSz))
        return false;
    ascii->clear();
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
        uint16_t unit = uint16_t(v.data[i] | v.data[i + 1] << 8);
        if (unit == 0)
            break;
        *ascii += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return true;
}

std::string Join(const std::string &path, const std::string &sub)
{
    if (path.empty())
        return sub;
    if (sub.empty())
        return path;
    return path + "\\" + sub;
}

// Invalidates every Key pointer, then seeds the one value that a fresh hive starts with.
void Reset()
{
    Root().children.clear();
    Root().values.clear();
    // A machine's hive always names its system folder; the user-mode
    // stand-in's system directory lies below it.
    SeedString(std::string(kMachine) + "\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
               "C:\\WINDOWS");
}

} // namespace sim::reg
