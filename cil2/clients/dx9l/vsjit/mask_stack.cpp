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

void MaskStack::Top(uint32_t r, bool save)
{
    JitAsm a(code_);
    const uint32_t s = OtherScratch(r);
    if (save)
        code_->EmitPush(s);
    a.LoadWord(s, JitAt(kEbx, int32_t(top_)));
    LoadEntry(r, s);
    if (save)
        code_->EmitPop(s);
}

void MaskStack::Pop(uint32_t r, bool save)
{
    JitAsm a(code_);
    const uint32_t s = OtherScratch(r);
    if (save)
        code_->EmitPush(s);
    a.LoadWord(s, JitAt(kEbx, int32_t(top_)));
    LoadEntry(r, s);
    code_->EmitByte(uint8_t(0x48 + s)); // dec s
    a.StoreWord(JitAt(kEbx, int32_t(top_)), s);
    if (save)
        code_->EmitPop(s);
}

void MaskStack::DropTop(uint32_t r, bool save)
{
    JitAsm a(code_);
    const uint32_t s = OtherScratch(r);
    if (save)
        code_->EmitPush(s);
    a.LoadWord(s, JitAt(kEbx, int32_t(top_)));
    code_->EmitByte(uint8_t(0x48 + s));
    LoadEntry(r, s);
    a.StoreWord(JitAt(kEbx, int32_t(top_)), s);
    if (save)
        code_->EmitPop(s);
}

void MaskStack::Push(uint32_t r, bool save)
{
    JitAsm a(code_);
    const uint32_t s = OtherScratch(r);
    if (save)
        code_->EmitPush(s);
    a.LoadWord(s, JitAt(kEbx, int32_t(top_)));
    code_->EmitByte(uint8_t(0x40 + s)); // inc s
    a.StoreWord(JitAt(kEbx, int32_t(top_)), s);
    StoreEntry(s, r);
    if (save)
        code_->EmitPop(s);
}

void MaskStack::ReplaceTop(uint32_t r, bool save)
{
    JitAsm a(code_);
    const uint32_t s = OtherScratch(r);
    if (save)
        code_->EmitPush(s);
    a.LoadWord(s, JitAt(kEbx, int32_t(top_)));
    StoreEntry(s, r);
    if (save)
        code_->EmitPop(s);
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
