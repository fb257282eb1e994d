// The demonstration: boots the simulated machine, loads the kernel-mode
// driver through the simulated graphics kernel, starts, stops and removes
// its adapters, and prints what happened on the way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/debug_capture.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"

namespace
{

void PrintRegistry(const std::string &key)
{
    for (uint32_t i = 0; i < sim::reg::ValueCount(key); i++) {
        sim::reg::Value value;
        if (!sim::reg::EnumValue(key, i, &value))
            continue;
        std::printf("    %-28s type %u, %zu bytes:", value.name.c_str(), value.type, value.data.size());
        for (size_t b = 0; b < value.data.size() && b < 16; b++)
            std::printf(" %02x", value.data[b]);
        std::printf("\n");
    }
}

void PrintDriverLines(size_t *seen)
{
    const auto &lines = sim::debug::Lines();
    for (; *seen < lines.size(); (*seen)++) {
        std::string text = lines[*seen].text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::printf("    log: %s\n", text.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    int adapters = 1;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--adapters") == 0 && i + 1 < argc)
            adapters = std::atoi(argv[++i]);
    if (adapters < 1 || adapters > 4) {
        std::fprintf(stderr, "usage: qxdemo [--adapters 1..4]\n");
        return 2;
    }

    std::setvbuf(stdout, nullptr, _IONBF, 0);
    simnt::ResetAll();
    std::printf("qxdemo: simulated machine booted, %d adapter(s)\n", adapters);
    NTSTATUS status = simdxgk::LoadMiniport(QXKMD_PATH);
    std::printf("DriverEntry -> 0x%08x\n", static_cast<unsigned>(status));
    if (!simdxgk::Registered())
        return 1;
    const DRIVER_INITIALIZATION_DATA &table = simdxgk::Table();
    std::printf("entry table: version 0x%x, %u bytes, filled slots:\n", static_cast<unsigned>(table.Version),
                static_cast<unsigned>(sizeof(table)));
    for (unsigned i = 0; i < simdxgk::SlotCount(); i++)
        if (simdxgk::SlotValue(i))
            std::printf("    %s\n", simdxgk::SlotName(i));

    size_t seen = 0;
    int index[4];
    for (int a = 0; a < adapters; a++) {
        index[a] = simdxgk::AddAdapter();
        if (index[a] < 0)
            return 1;
        // The installer's choices: POST codes on, the debug log on.
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index[a]), "QxGDW_EnablePort80Output", 1);
        std::printf("adapter %d added: driver key %s\n", a, simdxgk::DriverKeyPath(index[a]).c_str());
    }
    for (int a = 0; a < adapters; a++) {
        LINKED_DEVICE linked{};
        simdxgk::LinkAdapter(index[a], &linked);
        std::printf(
            "adapter %d linked: chain %u, %u link(s), lead %u\n", a, static_cast<unsigned>(linked.ChainUid),
            static_cast<unsigned>(linked.NumberOfLinksInChain), static_cast<unsigned>(linked.LeadLink));
    }
    for (int a = 0; a < adapters; a++) {
        simnt::ClearPostCodes();
        ULONG sources = 0, children = 0;
        status = simdxgk::StartAdapter(index[a], &sources, &children);
        std::printf("adapter %d StartDevice -> 0x%08x: %u source(s), %u child(ren)\n", a,
                    static_cast<unsigned>(status), static_cast<unsigned>(sources),
                    static_cast<unsigned>(children));
        std::printf("    POST codes:");
        for (uint8_t code : simnt::PostCodes())
            std::printf(" 0x%02x", code);
        std::printf("\n    registry values under the driver key:\n");
        PrintRegistry(simdxgk::DriverKeyPath(index[a]));
        PrintDriverLines(&seen);
    }
    for (int a = 0; a < adapters; a++) {
        simnt::ClearPostCodes();
        status = simdxgk::StopAdapter(index[a]);
        std::printf("adapter %d StopDevice -> 0x%08x, POST codes:", a, static_cast<unsigned>(status));
        for (uint8_t code : simnt::PostCodes())
            std::printf(" 0x%02x", code);
        std::printf("\n");
        PrintDriverLines(&seen);
        status = simdxgk::RemoveAdapter(index[a]);
        std::printf("adapter %d RemoveDevice -> 0x%08x\n", a, static_cast<unsigned>(status));
    }
    simdxgk::Unload();
    const std::string leaks = simnt::LeakReport();
    std::printf("driver unloaded; left over: %s\n", leaks.empty() ? "nothing" : leaks.c_str());
    return leaks.empty() ? 0 : 1;
}
