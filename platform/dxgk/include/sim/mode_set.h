#pragma once
// A mode set of the simulated graphics kernel, as the monitor and VidPN
// interfaces hand them to a miniport: modes kept in the order they were
// added, each with its own identifier, and the records the miniport holds.
//
// Every record the set hands out is counted until it comes back: a new
// record (CreateNew) until Add takes it or Release frees it, an acquired one
// (First, Next, Preferred) until Release. Sets a miniport acquires through
// an interface are counted the same way by their owner (CountAcquisition).
// LiveModeAcquisitions() is the sum over every set of the simulated kernel:
// a test that ends with it above 0 has found a leak.
//
// Traits give the set its mode record's rules:
//   static bool Same(const Mode &a, const Mode &b);  // a duplicate (Id aside)
//   static bool Preferred(const Mode &mode);         // what Preferred answers
//   static void SetId(Mode &mode, UINT id);
#include <cstddef>
#include <memory>
#include <vector>

#include <d3dkmdt.h>
#include "sim/export.h"

namespace simdxgk
{

// Records and sets lent out and not yet given back, over every mode set.
SIM_API size_t LiveModeAcquisitions();
// Give-backs of something not lent (a set released twice): they would hide
// a leak from the count above, so a test that ends with any has a fault.
SIM_API size_t UnmatchedReleases();
// For the stand-in's units: a set or record lent (+1) or given back (-1).
SIM_API void CountAcquisition(int delta);
// Handles of live sets (a released or destroyed set's handle is refused).
SIM_API void RegisterModeSet(const void *set, bool live);
SIM_API bool ModeSetLive(const void *set);

template <class Mode, class Traits> class ModeSet
{
  public:
    ModeSet() { RegisterModeSet(this, true); }
    ~ModeSet() { RegisterModeSet(this, false); }
    ModeSet(const ModeSet &) = delete;
    ModeSet &operator=(const ModeSet &) = delete;

    HANDLE Handle() { return this; }
    static ModeSet *FromHandle(HANDLE handle)
    {
        return handle && ModeSetLive(handle) ? static_cast<ModeSet *>(handle) : nullptr;
    }

    // A new, zeroed record with the set's next identifier.
    NTSTATUS CreateNew(Mode **out)
    {
        if (!out)
            return STATUS_INVALID_PARAMETER;
        *out = nullptr;
        if (failCreations_ && createdCount_ >= failAfter_)
            return failStatus_;
        createdCount_++;
        auto mode = std::make_unique<Mode>();
        Traits::SetId(*mode, nextId_++);
        *out = mode.get();
        created_.push_back(std::move(mode));
        CountAcquisition(+1);
        return STATUS_SUCCESS;
    }

    // Takes a record CreateNew made; a duplicate of a mode already in the
    // set is refused and stays the caller's.
    NTSTATUS Add(const Mode *mode)
    {
        auto it = FindCreated(mode);
        if (it == created_.end())
            return STATUS_INVALID_PARAMETER;
        for (const auto &kept : modes_)
            if (Traits::Same(*kept, *mode))
                return STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET;
        modes_.push_back(std::move(*it));
        created_.erase(it);
        CountAcquisition(-1);
        return STATUS_SUCCESS;
    }

    NTSTATUS Release(const Mode *mode)
    {
        auto created = FindCreated(mode);
        if (created != created_.end()) {
            created_.erase(created);
            CountAcquisition(-1);
            return STATUS_SUCCESS;
        }
        for (auto it = lent_.begin(); it != lent_.end(); ++it) {
            if (*it == mode) {
                lent_.erase(it);
                CountAcquisition(-1);
                return STATUS_SUCCESS;
            }
        }
        return STATUS_INVALID_PARAMETER;
    }

    NTSTATUS Count(SIZE_T *count) const
    {
        if (!count)
            return STATUS_INVALID_PARAMETER;
        *count = modes_.size();
        return STATUS_SUCCESS;
    }

    NTSTATUS First(const Mode **out)
    {
        if (!out)
            return STATUS_INVALID_PARAMETER;
        *out = nullptr;
        if (modes_.empty())
            return STATUS_GRAPHICS_DATASET_IS_EMPTY;
        return Lend(modes_.front().get(), out);
    }

    // The mode after one the caller holds.
    NTSTATUS Next(const Mode *current, const Mode **out)
    {
        if (!out)
            return STATUS_INVALID_PARAMETER;
        *out = nullptr;
        for (size_t i = 0; i < modes_.size(); i++) {
            if (modes_[i].get() != current)
                continue;
            if (i + 1 == modes_.size())
                return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
            return Lend(modes_[i + 1].get(), out);
        }
        return STATUS_INVALID_PARAMETER;
    }

    NTSTATUS Preferred(const Mode **out)
    {
        if (!out)
            return STATUS_INVALID_PARAMETER;
        *out = nullptr;
        for (const auto &mode : modes_)
            if (Traits::Preferred(*mode))
                return Lend(mode.get(), out);
        return STATUS_GRAPHICS_NO_PREFERRED_MODE;
    }

    // The first mode that satisfies 'match', lent like First (the VidPN's
    // pinned mode).
    template <class Match> NTSTATUS FindIf(Match match, const Mode **out)
    {
        if (!out)
            return STATUS_INVALID_PARAMETER;
        *out = nullptr;
        for (const auto &mode : modes_)
            if (match(*mode))
                return Lend(mode.get(), out);
        return STATUS_NOT_FOUND;
    }

    // Test control: the modes in order, a mode the kernel itself put in,
    // and creations that fail with 'status' once 'after' succeeded.
    std::vector<Mode> Modes() const
    {
        std::vector<Mode> out;
        for (const auto &mode : modes_)
            out.push_back(*mode);
        return out;
    }
    void Seed(const Mode &mode)
    {
        auto copy = std::make_unique<Mode>(mode);
        Traits::SetId(*copy, nextId_++);
        modes_.push_back(std::move(copy));
    }
    void FailCreations(NTSTATUS status, size_t after)
    {
        failCreations_ = true;
        failStatus_ = status;
        failAfter_ = createdCount_ + after;
    }
    // Records of this set not given back.
    size_t Outstanding() const { return created_.size() + lent_.size(); }

  private:
    using Owned = std::vector<std::unique_ptr<Mode>>;

    typename Owned::iterator FindCreated(const Mode *mode)
    {
        for (auto it = created_.begin(); it != created_.end(); ++it)
            if (it->get() == mode)
                return it;
        return created_.end();
    }

    NTSTATUS Lend(const Mode *mode, const Mode **out)
    {
        lent_.push_back(mode);
        CountAcquisition(+1);
        *out = mode;
        return STATUS_SUCCESS;
    }

    Owned modes_;
    Owned created_;
    std::vector<const Mode *> lent_;
    UINT nextId_ = 1;
    size_t createdCount_ = 0;
    bool failCreations_ = false;
    NTSTATUS failStatus_ = STATUS_SUCCESS;
    size_t failAfter_ = 0;
};

} // namespace simdxgk
