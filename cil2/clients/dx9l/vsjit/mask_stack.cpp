// The stacks generated code keeps in the context: the loop and if lane
// masks (1-byte entries) and the saved loop registers (4-byte entries).
#include "vsjit/ir_nodes.h"

namespace
{
uint32_t OtherScratch(uint32_t r)
{
    return r == kEax ? kEcx : kEax;
}
} // namespace

void MaskStack::LoadEntry(uint32_t r, uint32_t s)
{
    JitAsm a(code_);
    JitMem m;
    m.base = kEbx;
    m.index = uint8_t(s);
    m.disp = int32_t(entries_);
    if (width_ == 1) {
        a.Sse(0, 0xB6, r, m); // movzx r, byte
    } else {
        m.scale = 2;
        a.LoadWord(r, m);
    }
}

void MaskStack::StoreEntry(uint32_t s, uint32_t r)
{
    JitAsm a(code_);
    JitMem m;
    m.base = kEbx;
    m.index = uint8_t(s);
    m.disp = int32_t(entries_);
    if (width_ == 1) {
        a.Op(0x88, r, m); // mov byte, r
    } else {
        m.scale = 2;
        a.StoreWord(m, r);
    }
}

uint32_t MaskStack::Begin(uint32_t r, bool save)
{
    // s, the scratch that is not r, gets the top index.
    const uint32_t s = OtherScratch(r);
    if (save)
        code_->EmitPush(s);
    JitAsm(code_).LoadWord(s, JitAt(kEbx, int32_t(top_)));
    return s;
}

void MaskStack::End(uint32_t s, bool save)
{
    if (save)
        code_->EmitPop(s);
}

void MaskStack::Step(uint32_t s, bool up)
{
    code_->EmitByte(uint8_t((up ? 0x40 : 0x48) + s)); // inc or dec s
}

void MaskStack::Top(uint32_t r, bool save)
{
    const uint32_t s = Begin(r, save);
    LoadEntry(r, s);
    End(s, save);
}

void MaskStack::Pop(uint32_t r, bool save)
{
    const uint32_t s = Begin(r, save);
    LoadEntry(r, s);
    Step(s, false);
    JitAsm(code_).StoreWord(JitAt(kEbx, int32_t(top_)), s);
    End(s, save);
}

void MaskStack::DropTop(uint32_t r, bool save)
{
    const uint32_t s = Begin(r, save);
    Step(s, false);
    LoadEntry(r, s);
    JitAsm(code_).StoreWord(JitAt(kEbx, int32_t(top_)), s);
    End(s, save);
}

void MaskStack::Push(uint32_t r, bool save)
{
    const uint32_t s = Begin(r, save);
    Step(s, true);
    JitAsm(code_).StoreWord(JitAt(kEbx, int32_t(top_)), s);
    StoreEntry(s, r);
    End(s, save);
}

void MaskStack::ReplaceTop(uint32_t r, bool save)
{
    const uint32_t s = Begin(r, save);
    StoreEntry(s, r);
    End(s, save);
}

void MaskStack::Reset(uint32_t value)
{
    JitAsm a(code_);
    code_->EmitMovImm(kEax, value);
    code_->EmitMovImm(kEcx, 0);
    a.StoreWord(JitAt(kEbx, int32_t(top_)), kEcx);
    StoreEntry(kEcx, kEax);
}

void MaskStack::SubtractTop(uint32_t n)
{
    JitAsm a(code_);
    a.OpImmMem(5, JitAt(kEbx, int32_t(top_)), n);
}
