// What the JIT's routine generators will provide, until they are built: no
// routine can be generated.
#include "vsjit/jit_runtime.h"

namespace
{

class PendingGenerator final : public JitRoutineGenerator
{
  public:
    void SetRunRecord(JitRunRecord *) override {}
    void MarkDirty() override {}
    uint32_t Update() override { return 0; }
};

} // namespace

JitRoutineGenerator *jitCreateOutputGenerator(JitContext *, JitProgram *, ShaderIoInfo *, uint32_t)
{
    return new PendingGenerator;
}
