#pragma once
// The machine-wide part of the PCI model: the host bridge, the functions the
// adapters bring, the mechanism-1 address latch and its port handler.
#include <memory>
#include <vector>

#include "sim/pci.h"
#include "sim/register_file.h"

namespace simhw
{

struct PciWorld {
    struct Member {
        PciFunction *function;
        AccessLog *log; // where accesses to it are recorded, or null
    };
    std::unique_ptr<PciFunction> hostBridge;
    std::vector<Member> functions;
    uint32_t address = 0; // latched by port 0xCF8
    int users = 0;        // adapters alive; ports are claimed while there is one
    int ports = -1;

    // An adapter joins with its functions and leaves with them; the last
    // adapter to go returns the world to its defaults.
    void Join(PciFunction *function, AccessLog *log);
    void Leave(PciFunction *function);
    void Acquire();
    void Release();
    void LogConfig(const PciFunction &f, Op op, uint32_t offset, uint32_t value, int width);
};

PciWorld &World();

} // namespace simhw
