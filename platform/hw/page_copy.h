#pragma once
// Transfers to and from GPU addresses that are resolved a page at a time (the
// aperture maps each page on its own, so a range is only contiguous within a
// page).
#include <cstdint>
#include <cstring>

namespace simhw::detail
{

inline constexpr uint32_t kTransferPageSize = 4096;

// resolve(gpu, bytes) gives the host bytes behind [gpu, gpu + bytes) within
// one page, or null; visit(host, done, bytes) moves that piece, 'done' bytes
// into the transfer. False at the first page nothing backs (the pages before
// it are transferred).
template <typename Resolver, typename Visit>
bool ForEachPage(uint64_t gpu, uint32_t bytes, Resolver &&resolve, Visit &&visit)
{
    uint32_t done = 0;
    while (done < bytes) {
        uint32_t chunk = kTransferPageSize - static_cast<uint32_t>(gpu & (kTransferPageSize - 1));
        if (chunk > bytes - done)
            chunk = bytes - done;
        uint8_t *host = resolve(gpu, chunk);
        if (!host)
            return false;
        visit(host, done, chunk);
        done += chunk;
        gpu += chunk;
    }
    return true;
}

template <typename Resolver> bool ReadByPages(uint64_t gpu, void *data, uint32_t bytes, Resolver &&resolve)
{
    auto *out = static_cast<uint8_t *>(data);
    return ForEachPage(gpu, bytes, resolve, [out](const uint8_t *host, uint32_t done, uint32_t n) {
        std::memcpy(out + done, host, n);
    });
}

template <typename Resolver>
bool WriteByPages(uint64_t gpu, const void *data, uint32_t bytes, Resolver &&resolve)
{
    const auto *in = static_cast<const uint8_t *>(data);
    return ForEachPage(gpu, bytes, resolve,
                       [in](uint8_t *host, uint32_t done, uint32_t n) { std::memcpy(host, in + done, n); });
}

} // namespace simhw::detail
