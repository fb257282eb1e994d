#pragma once
// The binding tables of one linked program, built from glslang's trees and
// reflection, in the records the driver reads.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qxglsl/qxglsl.h"

namespace glslang {
class TIntermediate;
class TProgram;
} // namespace glslang

namespace qxglsl {

struct LinkInput {
    glslang::TIntermediate *stage[3] = {}; // vertex, geometry, fragment (null: none)
    glslang::TProgram *program = nullptr;
    const std::set<std::string> *bindable = nullptr;
    const std::map<std::string, uint32_t> *attribBindings = nullptr;
    const std::map<std::string, uint32_t> *fragDataBindings = nullptr;
};

// Bytes of one record of a kind (0 for kind 2 and unknown kinds).
uint32_t RecordSize(uint32_t kind);

class LinkedTables {
public:
    uint32_t Count(uint32_t kind) const { return kind < 8 ? count_[kind] : 0; }
    // Copies at most count records of a kind.
    void Copy(uint32_t kind, uint32_t count, void *out) const;
    void Replace(uint32_t kind, const uint8_t *records, uint32_t count);
    const char *Keep(const std::string &name);
    // The records of a kind as an array (Count(kind) of them).
    const void *Records(uint32_t kind) const { return kind < 8 ? records_[kind].data() : nullptr; }
    // Takes over the names of an earlier link: a name the library handed
    // out stays valid as long as its program.
    void AdoptNames(LinkedTables &earlier) { names_.splice(names_.end(), earlier.names_); }
    template <class Record> void Add(uint32_t kind, const Record &r)
    {
        if (kind >= 8)
            return;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&r);
        records_[kind].insert(records_[kind].end(), bytes, bytes + sizeof r);
        ++count_[kind];
    }

private:
    std::vector<uint8_t> records_[8];
    uint32_t count_[8] = {};
    std::list<std::string> names_;
};

// The state id (1-201) of a built-in uniform's reflected name, 0 when it is
// none of them.
uint32_t BuiltinStateId(const std::string &name);

// False with a reason when the program exceeds a limit or uses a type the
// tables cannot describe.
bool BuildTables(const LinkInput &in, LinkedTables *out, std::string *reason);

} // namespace qxglsl
