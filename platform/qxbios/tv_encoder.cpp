// The video BIOS's TV encoder: the OEM TV functions of INT 10h (AX 0x4F14,
// BL 7, the function in BH), the TV and HDTV position services and the
// hardware-block reset service, over an encoder state a test attaches.
#include <cstdint>
#include <optional>
#include <string_view>

#include "library_state.h"
#include "qxbios/tv_encoder.h"

namespace qxbios
{
namespace
{

// Answers BIOS calls from one process-wide encoder record: a test attaches a state, the Run entry
// points read or change it, and the test then inspects the state and the call log. With no encoder
// attached, or for a request that belongs to something else, an entry point returns false or
// nullopt; a request it owns but refuses gets a failure code instead. INT 10h and position calls
// are logged before they are judged, so refused ones are in the log too, while the reset service
// only raises a counter. Nothing here takes a lock.
struct Encoder {
    bool attached = false;
    simbios::TvEncoderState state;
    std::vector<simbios::TvEncoderCall> calls;
};

Encoder &E()
{
    static Encoder *encoder = new Encoder;
    return *encoder;
}

ULONG Low8(ULONG value)
{
    return value & 0xFF;
}

// Only AX is replaced; the upper half of EAX survives.
void Answer(QxgmInt10Registers &r, bool ok)
{
    r.Eax = (r.Eax & 0xFFFF0000u) | (ok ? QXGM_INT10_SUCCESS : 0x014Fu);
}

// The current factors' maximum: by the standard and output size last set.
std::pair<ULONG, ULONG> ContractionMax(const simbios::TvEncoderState &s)
{
    // The key is the low nibble of the format plus the output size, so format 0x123 with size 2
    // looks up {3, 2}.
    auto it = s.contractionMax.find({s.format & 0xF, s.outputSize});
    return it == s.contractionMax.end() ? s.fallbackMax : it->second;
}

// A false return becomes a failure answer, and on each such path neither the state nor the
// registers have been changed. Function numbers without a case are refused as well.
bool RunFunction(simbios::TvEncoderState &s, QxgmInt10Registers &r)
{
    const ULONG query = Low8(r.Edx);
    const ULONG function = (r.Ebx >> 8) & 0xFF;
    switch (function) {
    case 0x00: // set format: CX format word, SI output size
        // Bit 0x400 marks an HDTV request, which replaces only bits 4-6 of the format: 0x102 with
        // CX 0x420 becomes 0x122. The other branch keeps those bits and replaces the rest.
        if (r.Ecx & 0x400) {
            s.hdtvFormat = r.Ecx & 0xF0;
            s.format = (s.format & ~0x70u) | (r.Ecx & 0x70);
        } else {
            s.format = (s.format & 0x70) | (r.Ecx & 0x30F);
        }
        s.outputSize = r.Esi;
        return true;
    case 0x01:
        r.Ecx = s.format;
        return true;
    case 0x02:
        r.Ecx = s.masks;
        return true;
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06: {
        simbios::TvPicture &p = s.picture[function - 3];
        if (r.Edx == 0) {
            // A set (DX 0) takes the value; an out-of-range one is refused.
            if (p.maximum && Low8(r.Ecx) > p.maximum)
                return false;
            // A maximum of 0 means no limit, and only CL is stored.
            p.current = Low8(r.Ecx);
            return true;
        }
        const ULONG value = query == 1 ? p.current : query == 2 ? p.maximum : query == 3 ? p.defaultValue : ~0u;
        if (value == ~0u)
            return false;
        r.Ecx = value & 0xFF;
        return true;
    }
    case 0x07:
    case 0x08: {
        ULONG &level = function == 7 ? s.flickerLevel : s.sharpnessLevel;
        ULONG &on = function == 7 ? s.flickerOn : s.sharpnessOn;
        const ULONG maximum = function == 7 ? s.flickerMax : s.sharpnessMax;
        if (query == 0) {
            if (maximum && Low8(r.Ecx) > maximum)
                return false;
            level = Low8(r.Ecx);
            on = (r.Edx >> 8) & 1;
            return true;
        }
        if (query == 2)
            r.Ecx = maximum;
        else if (query == 1 || query == 3)
            r.Ecx = level;
        else
            return false;
        // DL goes back unchanged and DH carries the status; the upper half of EDX is cleared.
        r.Edx = (r.Edx & 0xFF) | on << 8;
        return true;
    }
    case 0x0A: {
        const auto [maxH, maxV] = ContractionMax(s);
        if (query == 0) {
            // A set: CL horizontal, CH vertical, DH bit 0 the status.
            const ULONG h = Low8(r.Ecx), v = Low8(r.Ecx >> 8);
            // Both axes are checked before either is stored, so a refused set changes neither. A
            // maximum of 0 is a real limit here.
            if (h > maxH || v > maxV)
                return false;
            s.contractionH = h;
            s.contractionV = v;
            s.contractionOn = (r.Edx >> 8) & 1;
            return true;
        }
        ULONG h = s.contractionH, v = s.contractionV, on = s.contractionOn;
        if (query == 2) {
            h = maxH;
            v = maxV;
        } else if (query == 3) {
            h = s.defaultH;
            v = s.defaultV;
            on = s.defaultOn;
        } else if (query != 1) {
            return false;
        }
        // Horizontal 5 and vertical 3 come back as 0x0305.
        r.Ecx = h | v << 8;
        r.Edx = (r.Edx & 0xFF) | on << 8;
        return true;
    }
    case 0x0C:
        s.filters = r.Ecx & 3;
        return true;
    }
    return false;
}

} // namespace

bool RunTvInt10(BiosContext *, QxgmInt10Registers &r)
{
    Encoder &e = E();
    if (!e.attached || (r.Eax & 0xFFFF) != 0x4F14 || Low8(r.Ebx) != 0x07)
        return false;
    // Logged before the function runs, because a query overwrites ECX and EDX with its answer.
    e.calls.push_back({r.Ebx & 0xFFFF, r.Ecx, r.Edx, r.Esi});
    // A nonzero failBx makes calls with exactly that BX fail without touching the encoder; 0x0A07
    // fails the contraction function.
    if (e.state.failBx && e.state.failBx == (r.Ebx & 0xFFFF)) {
        Answer(r, false);
        return true;
    }
    Answer(r, RunFunction(e.state, r));
    return true;
}

std::optional<ULONG> RunTvPosition(PVOID record, bool hdtv, bool set)
{
    Encoder &e = E();
    if (!e.attached)
        return std::nullopt;
    auto *p = static_cast<QxgmBiosTvPosition *>(record);
    e.calls.push_back({hdtv ? (set ? simbios::kHdtvSetPosition : simbios::kHdtvGetPosition)
                            : (set ? simbios::kTvSetPosition : simbios::kTvGetPosition),
                       p ? p->OffsetX : 0, p ? p->OffsetY : 0, 0});
    if (!p || p->Size != sizeof(QxgmBiosTvPosition))
        return CBIOS_FAILURE;
    simbios::TvPosition &pos = hdtv ? e.state.hdtv : e.state.tv;
    if (set) {
        // The offsets count from the minima the record carries; a position
        // outside the encoder's own range is refused.
        const uint64_t x = uint64_t(p->MinX) + p->OffsetX, y = uint64_t(p->MinY) + p->OffsetY;
        // The sums are 64-bit, so a huge offset cannot wrap round into the allowed range.
        if (x < pos.minX || x > pos.maxX || y < pos.minY || y > pos.maxY)
            return CBIOS_FAILURE;
        // Rebased to the encoder's own minimum: record minimum 10 plus offset 5, against an
        // encoder minimum of 8, stores 7.
        pos.offsetX = ULONG(x - pos.minX);
        pos.offsetY = ULONG(y - pos.minY);
        return CBIOS_SUCCESS;
    }
    *p = {sizeof(QxgmBiosTvPosition), pos.minX, pos.centreX, pos.maxX, pos.minY,
          pos.centreY,                pos.maxY, pos.offsetX, pos.offsetY};
    return CBIOS_SUCCESS;
}

std::optional<ULONG> RunTvService(const char *name, PVOID record)
{
    if (std::string_view(name) != "CBiosResetHWBlock" || !E().attached)
        return std::nullopt;
    const auto *words = static_cast<const ULONG *>(record);
    if (!words || words[0] != 8)
        return CBIOS_FAILURE;
    E().state.resetCount++;
    return CBIOS_SUCCESS;
}

void ForgetTvEncoder()
{
    // Assigned in place, so references from TvEncoder stay valid but now see a default, detached
    // encoder.
    E() = Encoder{};
}

} // namespace qxbios

namespace simbios
{

void AttachTvEncoder(const TvEncoderState &initial)
{
    qxbios::E().attached = true;
    qxbios::E().state = initial;
    qxbios::E().calls.clear();
}

bool TvEncoderAttached()
{
    return qxbios::E().attached;
}

TvEncoderState &TvEncoder()
{
    return qxbios::E().state;
}

// This is the live log; a later logged call may reallocate it and invalidate iterators.
const std::vector<TvEncoderCall> &TvEncoderCalls()
{
    return qxbios::E().calls;
}

void ClearTvEncoderCalls()
{
    qxbios::E().calls.clear();
}

} // namespace simbios
