// Placeholders of the scan's pre-steps (the pixel-shader 1.x texture fold,
// the SM4 IF-condition scan, loop unrolling and constant propagation of the
// IL): they change nothing until the middle passes build them.
#include "compiler/core/scan.h"

void scFoldTexBx2(ScContext *) {}
void scScanIfConditions(ScContext *) {}
LONG scIlUnrollLoops(ScContext *)
{
    return 0;
}
LONG scIlConstPropagate(ScContext *)
{
    return 0;
}
