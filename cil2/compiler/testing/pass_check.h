// Test-only: the pass check every optimisation is judged by. One token
// stream is compiled twice through scCompileWith: with the given table and
// with the named slots replaced by do-nothing stand-ins of their signatures.
// Both compiles are snapshotted after the same step; both snapshots run in
// the interpreter on the same inputs and constants (four lanes, several
// seeds) and every output and emitted vertex must agree in the chosen mode.
#pragma once

#include "compiler/core/compile.h"
#include "compiler/entry/compiler.h"
#include "compiler/testing/eu_interpreter.h"

#include <functional>
#include <string>
#include <vector>

namespace sctest
{

// How two output words must agree: bit for bit; by value (+0 and -0 alike,
// every NaN alike); or within a number of units in the last place.
enum class PassCompare { bits, value, ulps };

struct PassCheckSetup {
    std::vector<ScStep> standIns;                    // slots that do nothing in the second compile
    ScStep snapshotAfter = ScStep::legalizeOperands; // the last run of this step is snapshotted
    bool allocated = false;                          // the snapshot is of allocated code
    PassCompare mode = PassCompare::bits;
    bool guardOnly = false; // both run on their guards alone (a snapshot after the merge always does)
    ULONG ulps = 0;
    std::vector<unsigned> seeds{1, 2, 3};
    ULONG vertices = 1; // input vertices seeded per slot (geometry shaders: the primitive's)
    // The table both compiles start from (the built-in one unless a test
    // stands in for more).
    ScPassTable table = g_scDefaultPasses;
    // Called after every step as well (the lists check of the test client).
    ScStepCheck chained = nullptr;
    // The textures both programs sample (none: a texture word fails the run).
    const TextureUnit *textures = nullptr;
};

struct PassCheckRun {
    HRESULT hr = E_FAIL;
    bool taken = false;
    EuProgram program;
    // The output-to-input map at the snapshot (empty: none).
    std::vector<ScOutputInputEntry> map;
    ULONG count = 0;                 // instructions of the snapshot
    ScStep lastStep = ScStep::count; // the last step that succeeded
};

struct PassCheckResult {
    PassCheckRun on, off; // with the table as given, with the stand-ins
    std::string fault;    // empty when both agree on every seed
};

// Replaces one slot of a table by a stand-in that does nothing and succeeds.
void standIn(ScPassTable *table, ScStep step);

// Compiles through the table, snapshotting after setup.snapshotAfter; the
// release of a successful compile's results is the caller's (release).
PassCheckRun passCheckCompile(const std::vector<ULONG> &tokens, ScOptions options, const ScPassTable &table,
                              const PassCheckSetup &setup,
                              const std::function<void(ScContext *, ScShaderOutput *)> &release);

// Both compiles and the comparison.
PassCheckResult passCheck(const std::vector<ULONG> &tokens, const ScOptions &options,
                          const PassCheckSetup &setup,
                          const std::function<void(ScContext *, ScShaderOutput *)> &release);

// Both snapshots on one seed; empty when they agree.
std::string passCompare(const EuProgram &a, const EuProgram &b, unsigned seed, const PassCheckSetup &setup);

// Instructions of a snapshot, NOPs not counted.
ULONG passCount(const EuProgram &p);

} // namespace sctest
