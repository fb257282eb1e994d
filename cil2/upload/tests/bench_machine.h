#pragma once
// The tests' front end as a benchmark's machine: the upload fixture set up
// in the constructor and torn down in the destructor, with what was written
// submitted first.
#include "upload/tests/upload_fixture.h"

class BenchMachine : public UploadFixture
{
  public:
    BenchMachine()
    {
        UploadFixture::SetUp();
        ok_ = !HasFailure();
    }
    ~BenchMachine() override
    {
        if (ok_)
            cmFlushAll(&head_);
        UploadFixture::TearDown();
    }
    bool Ok() const { return ok_; }
    void TestBody() override {}
    // Submits what was written and lets the engine run it.
    void Drain()
    {
        cmFlushAll(&head_);
        WaitIdle();
    }
    // Drain, then drop the engine's log of executed packets so that long
    // runs do not grow it.
    void DrainAndDropLog()
    {
        Drain();
        engine_->ClearLog();
    }
    __CilDevice *Device() { return &device_; }
    // Dwords written into the current context's buffer.
    uint32_t Written()
    {
        const __CmContext *c = cmCurrentContext(&head_);
        return uint32_t(c->writePointer - c->bufferStart);
    }
    uint32_t CommandDwords() const { return contexts_[0].commandSize; }
    using UploadFixture::Fill;
    using UploadFixture::MakeBuffer;

  protected:
    bool ok_ = false;
};
