// Object name tables against a model of used names and stored objects, the
// table's edge cases, names near 2^32 and allocation faults.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "context/context.h"
#include "context/names.h"
#include "counting_alloc.h"

namespace
{

// A context whose allocation callbacks count live blocks and can fail the
// n-th allocation from now.
using NamesGc = GlCountingAlloc;
struct NamesContext {
    __GlContext gc = {};
    NamesContext() { gc.os = GlCountingAlloc::Block(); }
};

// Objects of the model: a refusing one survives its delete callback.
struct Obj {
    uint32_t id;
    bool refuse;
};
int g_deleted;
bool DeleteObj(__GlContext *, void *object)
{
    auto *o = static_cast<Obj *>(object);
    if (o->refuse)
        return false;
    delete o;
    g_deleted++;
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> Ranges(const __GlNameTable *t)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const __GlNameRange *r = t->ranges; r; r = r->next)
        out.push_back({r->first, r->count});
    return out;
}

using RangeList = std::vector<std::pair<uint32_t, uint32_t>>;

class NameTable : public ::testing::Test
{
  protected:
    void SetUp() override { g_deleted = 0; }
    void TearDown() override
    {
        if (t_)
            __glNamesRelease(&g_.gc, t_);
        for (Obj *o : refused_)
            delete o;
        EXPECT_EQ(NamesGc::live, 0) << "blocks left after the last release";
    }
    void Make(const __GlNameTableKind &kind) { t_ = __glNamesCreate(&g_.gc, kind, DeleteObj); }
    Obj *NewObj(uint32_t id, bool refuse = false)
    {
        Obj *o = new Obj{id, refuse};
        if (refuse)
            refused_.push_back(o);
        return o;
    }

    NamesContext g_;
    __GlNameTable *t_ = nullptr;
    std::vector<Obj *> refused_;
};

// ---- Edge cases -------------------------------------------------------------------

TEST_F(NameTable, GenerationDeletionAndMarkingKeepTheRangesMerged)
{
    Make(kGlNamesTextures);
    struct Step {
        const char *what;
        char op; // g generate (a = count), d delete range (a, b), m mark (a)
        uint32_t a, b;
        uint32_t answer; // first name of a generation
        RangeList after;
    };
    const Step steps[] = {
        {"three names", 'g', 3, 0, 1, {{1, 3}}},
        {"two more", 'g', 2, 0, 4, {{1, 5}}},
        {"delete 1", 'd', 1, 1, 0, {{2, 4}}},
        {"1 again", 'g', 1, 0, 1, {{1, 5}}},
        {"delete 2..3", 'd', 2, 2, 0, {{1, 1}, {4, 2}}},
        {"the gap refilled", 'g', 2, 0, 2, {{1, 5}}},
        {"delete 2..3 again", 'd', 2, 2, 0, {{1, 1}, {4, 2}}},
        {"three do not fit the gap", 'g', 3, 0, 6, {{1, 1}, {4, 5}}},
        {"a middle name splits", 'd', 6, 1, 0, {{1, 1}, {4, 2}, {7, 2}}},
        {"bind 20", 'm', 20, 0, 0, {{1, 1}, {4, 2}, {7, 2}, {20, 1}}},
        {"bind 19 and 21", 'm', 19, 0, 0, {{1, 1}, {4, 2}, {7, 2}, {19, 2}}},
        {"", 'm', 21, 0, 0, {{1, 1}, {4, 2}, {7, 2}, {19, 3}}},
        {"a name closing a one-name gap merges", 'm', 6, 0, 0, {{1, 1}, {4, 5}, {19, 3}}},
        {"a removal over several ranges", 'd', 5, 15, 0, {{1, 1}, {4, 1}, {20, 2}}},
        {"nothing asked, nothing given", 'g', 0, 0, 0, {{1, 1}, {4, 1}, {20, 2}}},
    };
    for (const Step &s : steps) {
        if (s.op == 'g')
            EXPECT_EQ(__glNamesAddRange(&g_.gc, t_, s.a), s.answer) << s.what;
        else if (s.op == 'd')
            EXPECT_TRUE(__glNamesRemoveRange(&g_.gc, t_, s.a, s.b)) << s.what;
        else
            EXPECT_TRUE(__glNamesMarkUsed(&g_.gc, t_, s.a)) << s.what;
        EXPECT_EQ(Ranges(t_), s.after) << s.what;
    }
}

TEST_F(NameTable, BindingOnAnEmptyTableMarksThenExtends)
{
    Make(kGlNamesQueries);
    __glNamesMarkUsed(&g_.gc, t_, 10);
    EXPECT_EQ(Ranges(t_), (RangeList{{10, 1}}));
    __glNamesMarkUsed(&g_.gc, t_, 9);
    __glNamesMarkUsed(&g_.gc, t_, 11);
    EXPECT_EQ(Ranges(t_), (RangeList{{9, 3}}));
}

TEST_F(NameTable, IsObjectNeedsAUsedNameWithAnObject)
{
    Make(kGlNamesTextures);
    const uint32_t first = __glNamesAddRange(&g_.gc, t_, 2);
    Obj *o = NewObj(1);
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, first, o));
    EXPECT_FALSE(__glNamesIsObject(t_, 0));
    EXPECT_TRUE(__glNamesIsObject(t_, first));
    EXPECT_FALSE(__glNamesIsObject(t_, first + 1)) << "generated, no object yet";
    EXPECT_TRUE(__glNamesIsUsed(t_, first + 1));
    EXPECT_TRUE(__glNamesDeleteName(&g_.gc, t_, first));
    EXPECT_FALSE(__glNamesIsObject(t_, first));
    EXPECT_EQ(__glNamesLookup(t_, first), nullptr);
    EXPECT_EQ(g_deleted, 1);
}

TEST_F(NameTable, TheArrayGrowsInStepsThenMovesToTheHash)
{
    Make(kGlNamesTextures); // 1024 slots, limit 8192
    Obj *small = NewObj(5);
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, 5, small));
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, 1200, NewObj(1200)));
    EXPECT_EQ(t_->objectCount, 1701u);
    EXPECT_EQ(t_->buckets, nullptr);
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, 8191, NewObj(8191)));
    EXPECT_EQ(t_->objects, nullptr);
    EXPECT_EQ(t_->objectCount, 0u);
    EXPECT_EQ(__glNamesLookup(t_, 5), small);
    EXPECT_EQ(static_cast<Obj *>(__glNamesLookup(t_, 1200))->id, 1200u);
    EXPECT_EQ(static_cast<Obj *>(__glNamesLookup(t_, 8191))->id, 8191u);
}

TEST_F(NameTable, HashOnlyTablesChainNamesByTheMask)
{
    Make(kGlNamesCounters); // 512 chains
    __GlNameEntry *a = __glNamesHashEntry(&g_.gc, t_, 3);
    __GlNameEntry *b = __glNamesHashEntry(&g_.gc, t_, 3 + 512 * 7);
    __GlNameEntry *c = __glNamesHashEntry(&g_.gc, t_, 0xFFFFFE03u);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->object, nullptr);
    EXPECT_EQ(__glNamesHashEntry(&g_.gc, t_, 3), a);
    EXPECT_EQ(t_->buckets[3], c) << "the newest entry heads the chain";
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
}

TEST_F(NameTable, NamesNearTheTopNeverWrapAnIndex)
{
    Make(kGlNamesTextures);
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, 7, NewObj(7)));
    ASSERT_TRUE(__glNamesMarkUsed(&g_.gc, t_, 0xFFFFFFFFu));
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, 0xFFFFFFFFu, NewObj(0xFFFFFFFF)));
    EXPECT_EQ(t_->objects, nullptr) << "a name past the limit lives in the hash";
    EXPECT_TRUE(__glNamesIsObject(t_, 0xFFFFFFFFu));
    EXPECT_EQ(static_cast<Obj *>(__glNamesLookup(t_, 7))->id, 7u);
    EXPECT_EQ(Ranges(t_), (RangeList{{0xFFFFFFFFu, 1}}));
    EXPECT_TRUE(__glNamesDeleteName(&g_.gc, t_, 0xFFFFFFFFu));
    EXPECT_TRUE(Ranges(t_).empty());

    // Generation stops below 2^32 and reserves nothing when it cannot fit.
    EXPECT_EQ(__glNamesAddRange(&g_.gc, t_, 0xFFFFFFF0u), 1u);
    EXPECT_EQ(__glNamesAddRange(&g_.gc, t_, 20), 0u);
    EXPECT_EQ(__glNamesAddRange(&g_.gc, t_, 14), 0xFFFFFFF1u);
    EXPECT_EQ(__glNamesAddRange(&g_.gc, t_, 1), 0u);
    EXPECT_EQ(Ranges(t_), (RangeList{{1, 0xFFFFFFFEu}}));
    // A removal reaching the top splits no further than the name space.
    EXPECT_TRUE(__glNamesRemoveRange(&g_.gc, t_, 0xFFFFFF00u, 0xFFFFFFFFu));
    EXPECT_EQ(Ranges(t_), (RangeList{{1, 0xFFFFFEFFu}}));
}

TEST_F(NameTable, ARefusedDeleteKeepsTheObjectAndItsName)
{
    Make(kGlNamesTextures);
    const uint32_t first = __glNamesAddRange(&g_.gc, t_, 3);
    Obj *stubborn = NewObj(2, true);
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, first + 1, stubborn));
    EXPECT_TRUE(__glNamesDeleteName(&g_.gc, t_, first + 1));
    EXPECT_EQ(__glNamesLookup(t_, first + 1), stubborn);
    EXPECT_TRUE(__glNamesIsObject(t_, first + 1));
    EXPECT_EQ(__glNamesAddRange(&g_.gc, t_, 1), first + 3) << "the refused name is not handed out again";
}

TEST_F(NameTable, ASharedTableIsDestroyedByItsLastRelease)
{
    Make(kGlNamesDisplayLists);
    for (uint32_t name : {1u, 2u, 70000u})
        ASSERT_TRUE(__glNamesStore(&g_.gc, t_, name, NewObj(name)));
    ASSERT_TRUE(__glNamesStore(&g_.gc, t_, 130000, NewObj(130000))); // into the hash
    __GlNameTable *other = nullptr;
    __glNamesShareTable(&g_.gc, &other, t_);
    EXPECT_EQ(other, t_);
    EXPECT_EQ(t_->refCount, 2);
    __glNamesRelease(&g_.gc, other);
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(t_->refCount, 1);
    __glNamesRelease(&g_.gc, t_);
    t_ = nullptr;
    EXPECT_EQ(g_deleted, 4);
}

// ---- The model ---------------------------------------------------------------------

// Names of the model stay small, with a few near the top of the name space,
// so that the used set can be compared name by name.
class NameModel
{
  public:
    NameModel(__GlContext *gc, __GlNameTable *t, uint32_t seed) : gc_(gc), t_(t), rng_(seed) {}

    uint32_t PickName()
    {
        const uint32_t r = rng_() % 100;
        if (r < 3)
            return 0xFFFFFFFFu - rng_() % 4;
        if (r < 6)
            return t_->objectLimit ? t_->objectLimit - 2 + rng_() % 4 : 5000 + rng_() % 8;
        return 1 + rng_() % 300;
    }

    uint32_t ExpectedFirstFit(uint32_t count) const
    {
        uint64_t candidate = 1;
        for (uint32_t used : used_) {
            if (used >= candidate + count)
                break;
            if (used >= candidate)
                candidate = uint64_t(used) + 1;
        }
        return candidate + count - 1 <= 0xFFFFFFFEull ? uint32_t(candidate) : 0;
    }

    // One step tried with an allocation fault at its k-th allocation for
    // k = 0, 1, ... until it succeeds; each failure must change nothing.
    void Step()
    {
        const uint32_t op = rng_() % 100;
        const uint32_t name = PickName();
        const uint32_t count = 1 + rng_() % 6;
        last_ = {op, name, count};
        for (int64_t k = 0;; k++) {
            NamesGc::failIn = k;
            const bool ok = Try(op, name, count);
            const bool faulted = NamesGc::failIn == -1;
            NamesGc::failIn = -1;
            if (ok)
                break;
            ASSERT_TRUE(faulted) << "only an allocation fault may fail a step";
            Check("after a fault");
        }
        Check("after a step");
    }

    void Check(const char *when)
    {
        // The used names, range by range, against the model's sorted set.
        auto used = used_.begin();
        uint64_t lastEnd = 0;
        for (const __GlNameRange *r = t_->ranges; r; r = r->next) {
            ASSERT_GE(r->first, 1u) << when;
            ASSERT_GT(uint64_t(r->first), lastEnd) << when << ": ranges ascend and never touch";
            lastEnd = uint64_t(r->first) + r->count;
            for (uint64_t n = r->first; n < lastEnd; n++, used++)
                ASSERT_TRUE(used != used_.end() && *used == n)
                    << when << " name " << n << " op " << last_[0] << " name " << last_[1] << " count " << last_[2];
        }
        ASSERT_TRUE(used == used_.end()) << when << ": the model has more names, from " << *used;
        size_t stored = 0;
        if (t_->objects)
            for (uint32_t i = 0; i < t_->objectCount; i++)
                stored += t_->objects[i] != nullptr;
        if (t_->buckets)
            for (uint32_t b = 0; b < t_->bucketCount; b++)
                for (const __GlNameEntry *e = t_->buckets[b]; e; e = e->next)
                    stored += e->object != nullptr;
        ASSERT_EQ(stored, objects_.size()) << when;
        for (const auto &[n, o] : objects_) {
            ASSERT_EQ(__glNamesLookup(t_, n), o) << when << " name " << n;
            ASSERT_EQ(__glNamesIsObject(t_, n), used_.count(n) != 0) << when << " name " << n;
        }
    }

    std::set<uint32_t> used_;
    std::map<uint32_t, Obj *> objects_;
    std::vector<Obj *> refused_;
    bool sawHash_ = false;

  private:
    bool Try(uint32_t op, uint32_t name, uint32_t count)
    {
        if (op < 20) { // generate, then grow as the binders do before storing
            bool oom = false;
            const uint32_t expected = ExpectedFirstFit(count);
            const uint32_t first = __glNamesAddRange(gc_, t_, count, &oom);
            if (oom)
                return false;
            EXPECT_EQ(first, expected);
            if (first == 0)
                return true;
            for (uint32_t i = 0; i < count; i++)
                used_.insert(first + i);
            // A failed grow keeps the names and leaves the array as it was.
            __glNamesGrow(gc_, t_, uint64_t(first) + count);
            return true;
        }
        if (op < 35) {
            if (!__glNamesMarkUsed(gc_, t_, name))
                return false;
            used_.insert(name);
            return true;
        }
        if (op < 60) { // store under a used name
            if (used_.empty())
                return true;
            auto it = used_.lower_bound(name);
            const uint32_t n = it == used_.end() ? *used_.begin() : *it;
            if (objects_.count(n))
                return true;
            Obj *o = new Obj{n, rng_() % 10 == 0};
            if (!__glNamesStore(gc_, t_, n, o)) {
                delete o;
                return false;
            }
            if (o->refuse)
                refused_.push_back(o);
            objects_[n] = o;
            sawHash_ |= t_->objects == nullptr;
            return true;
        }
        if (op < 85) { // delete a name
            const auto found = objects_.find(name);
            const bool refuses = found != objects_.end() && found->second->refuse;
            if (!__glNamesDeleteName(gc_, t_, name))
                return false;
            if (!refuses) {
                used_.erase(name);
                objects_.erase(name);
            }
            return true;
        }
        // free a run of names, objects untouched
        if (!__glNamesRemoveRange(gc_, t_, name, count))
            return false;
        for (uint64_t n = name; n < uint64_t(name) + count && n <= 0xFFFFFFFFu; n++)
            used_.erase(uint32_t(n));
        return true;
    }

    __GlContext *gc_;
    __GlNameTable *t_;
    std::mt19937 rng_;
    std::array<uint32_t, 3> last_ = {};
};

TEST_F(NameTable, ARandomisedRunMatchesTheModelUnderAllocationFaults)
{
    // A small array (limit 200) so the run moves into the hash.
    const __GlNameTableKind kind = {16, 200, 64};
    for (uint32_t seed : {1u, 2u}) {
        NamesGc::live = 0;
        Make(kind);
        NameModel model(&g_.gc, t_, seed);
        for (int i = 0; i < 1000 && !::testing::Test::HasFatalFailure(); i++)
            model.Step();
        EXPECT_TRUE(model.sawHash_) << seed;
        EXPECT_GT(NamesGc::failures, 100) << seed;
        // Released: every object the callback accepts goes, and every record.
        const int before = g_deleted;
        __glNamesRelease(&g_.gc, t_);
        t_ = nullptr;
        // Refusing objects never leave the model, so they are all still there.
        EXPECT_EQ(size_t(g_deleted - before), model.objects_.size() - model.refused_.size()) << seed;
        for (Obj *o : model.refused_)
            delete o;
        EXPECT_EQ(NamesGc::live, 0) << seed;
    }
}

} // namespace
