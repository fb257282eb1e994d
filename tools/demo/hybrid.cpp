// The demonstration's hybrid section: a started family-14 board beside an
// integrated adapter of another vendor; the shims run over it.
#include "hybrid.h"

#include "hybrid_shims.h"
#include "sim/dxgk_sim.h"
#include "sim/vertical_blank.h"
#include "submission.h"

void DemonstrateHybrid(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "hybrid", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    simhw::VerticalBlank::AttachTo(*simdxgk::Hardware(index)).Enable(60);
    RunHybridMachine(index, simdxgk::DriverKeyPath(index));
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}
