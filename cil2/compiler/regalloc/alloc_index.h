// The data-flow area's index of the current class for one walk of the
// allocators: definitions by register and by defining instruction, and uses
// by reader. With it a lookup costs what the register's own definitions
// cost; without it every lookup walks the register's whole bucket chain, and
// a walk over a long program grows with the square of its length. Built
// unless one is already in place (the outer walk then owns it), and dropped
// before the tables change.
#pragma once

#include "compiler/core/context.h"
#include "compiler/dataflow/reg_index.h"

class ScAllocIndex
{
  public:
    explicit ScAllocIndex(ScContext *ctx);
    ~ScAllocIndex();
    // S_OK, or E_OUTOFMEMORY when the index could not be built.
    HRESULT result() const { return hr_; }
    ScAllocIndex(const ScAllocIndex &) = delete;
    ScAllocIndex &operator=(const ScAllocIndex &) = delete;

  private:
    ScContext *ctx_;
    ScDfIndexScope scope_;
    void *readers_ = nullptr;
    HRESULT hr_ = S_OK;
};
