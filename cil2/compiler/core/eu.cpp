/*
 * Answers questions about an opcode word from a constant table or from number ranges, maps
 * predicate registers to flat numbers, and resets and reference-counts instruction nodes. Table
 * lookups compare the whole 32-bit word, while the classifiers look at the low 16 bits alone, so
 * the two can disagree about the same word. A node taken from the pool passes through
 * scInitEuInstr before it is linked into a list, and its refCount then follows the branches that
 * name it. Nothing here frees a node or walks an instruction list.
 */
#include "compiler/core/eu.h"

// The EU operation vocabulary, in table order.
const EuMnemonic g_euMnemonics[122] = {
    {0x80070000, "FMAD", 0x78, 0},       {0x80070100, "FMAD_s", 0x78, 0},
    {0x80070200, "FMAD2", 0x78, 0},      {0x82070300, "SEL", 0x78, 0},
    {0xC0070800, "FADD", 0x3F, 0},       {0xD0070801, "FMUL", 0x3F, 0},
    {0xF0070802, "FMAC", 0x3F, 0},       {0xC0070803, "DP2", 0x3F, 0},
    {0xC0070804, "DP3", 0x3F, 0},        {0xC0070805, "DP4", 0x3F, 0},
    {0xC0070806, "CLAMP", 0x3F, 0},      {0xC0070807, "MAX", 0x3F, 0},
    {0xC0070808, "MIN", 0x3F, 0},        {0xC0070818, "FCMP", 0x23E, 0},
    {0x80070900, "DEAL", 0x3F, 0},       {0x80070901, "SHUFFLE", 0x3F, 0},
    {0x80070902, "PACKL", 0x3F, 0},      {0x80070903, "PACKH", 0x3F, 0},
    {0x92870904, "IMULLL", 0x3F, 0},     {0x92070905, "IMULLH", 0x3F, 0},
    {0x92870906, "IMULHL", 0x3F, 0},     {0x92070907, "IMULHH", 0x3F, 0},
    {0x80070908, "SAD", 0x3F, 0},        {0x80070909, "AVE", 0x3F, 0},
    {0x8287090A, "SHL", 0x3F, 0},        {0x8287090B, "SHR", 0x3F, 0},
    {0x8287090C, "ICLAMP", 0x3F, 0},     {0x8287090D, "IMAX", 0x3F, 0},
    {0x8287090E, "IMIN", 0x3F, 0},       {0xB28F0910, "IMACL", 0x3F, 0},
    {0xB28F0918, "IMACH", 0x3F, 0},      {0x82870920, "ICMP", 0x23E, 0},
    {0x868F0A00, "IADD", 0xBF, EU_TRAIT_SETS_CARRY},       {0x8E8F0A40, "IADDC", 0xBF, EU_TRAIT_SETS_CARRY},
    {0x868F0A80, "ISUB", 0xBF, EU_TRAIT_SETS_CARRY},       {0x8E8F0AC0, "ISUBC", 0xBF, EU_TRAIT_SETS_CARRY},
    {0x828F0B00, "NOR", 0xBF, 0},        {0x828F0B40, "AND", 0xBF, 0},
    {0x828F0B80, "OR", 0xBF, 0},         {0x828F0BC0, "XOR", 0xBF, 0},
    {0x8243103D, "LD64", 0x13F, 0},      {0x8243103E, "LD32", 0x13F, 0},
    {0x8243103F, "LD16", 0x13F, 0},      {0x82431040, "LD8", 0x13F, 0},
    {0x82431041, "LD4", 0x13F, 0},       {0x82431042, "ST64", 0x13F, 0},
    {0x82431043, "ST32", 0x13F, 0},      {0x82431044, "ST16", 0x13F, 0},
    {0x82431045, "ST8", 0x13F, 0},       {0x82431046, "ST4", 0x13F, 0},
    {0x82431047, "STREG", 0x13F, 0},     {0x80001000, "EMIT", 0x0, 0},
    {0x80001001, "EMITCUT", 0x0, 0},     {0x80001002, "CUT", 0x0, 0},
    {0x82031003, "UNPACKL", 0x1F, 0},    {0x82031004, "UNPACKH", 0x1F, 0},
    {0x82431005, "IMULLI", 0x83F, 0},    {0x82431006, "IMULHLI", 0x83F, 0},
    {0x824B1010, "IMACLI", 0x83F, 0},    {0x824B1018, "IMACHI", 0x83F, 0},
    {0x82431020, "ICMPI", 0xA1E, 0},     {0x82031028, "ISUM", 0x1F, 0},
    {0x82431029, "SHLI", 0x83F, 0},      {0x8243102A, "SHRI", 0x83F, 0},
    {0x8243102B, "ICLAMPI", 0x83F, 0},   {0x8043102C, "REPL", 0x1F, 0},
    {0x8100102D, "BLR", 0x0, 0},         {0x8140102E, "BR", 0x83F, 0},
    {0x8003102F, "MOV", 0x1F, 0},        {0x80031030, "MOVTSR", 0x1F, 0},
    {0x80031031, "MOVFSR", 0x1F, 0},     {0x82431032, "IMAXI", 0x83F, 0},
    {0x82431033, "IMINI", 0x83F, 0},     {0x82531034, "RESINFO", 0x83F, 0},
    {0x82431035, "DEALI", 0x83F, 0},     {0x82431039, "ICML", 0x83F, 0},
    {0x8243103A, "ITML", 0x83F, 0},      {0x8242103B, "ITMS", 0x83F, 0},
    {0x8242103C, "SETA", 0x837, 0},      {0x864B1100, "IADDI", 0x8BF, EU_TRAIT_SETS_CARRY},
    {0x8E4B1140, "IADDCI", 0x8BF, EU_TRAIT_SETS_CARRY},    {0x864B1180, "ISUBI", 0x8BF, EU_TRAIT_SETS_CARRY},
    {0x8E4B11C0, "ISUBCI", 0x8BF, EU_TRAIT_SETS_CARRY},    {0x824B1200, "NORI", 0x8BF, 0},
    {0x824B1240, "ANDI", 0x8BF, 0},      {0x824B1280, "ORI", 0x8BF, 0},
    {0x824B12C0, "XORI", 0x8BF, 0},      {0xC0031300, "RCP", 0x1F, 0},
    {0xC0031301, "RSQ", 0x1F, 0},        {0xC0031302, "LOG", 0x1F, 0},
    {0xC0031303, "EXP", 0x1F, 0},        {0xC0031320, "FRC", 0x1F, 0},
    {0xC0031324, "ROUND_NE", 0x1F, 0},   {0xC0031325, "ROUND_Z", 0x1F, 0},
    {0xC0031326, "ROUND_PI", 0x1F, 0},   {0xC0031327, "ROUND_NI", 0x1F, 0},
    {0xC2031328, "MOVITOF", 0x1F, 0},    {0xC0031329, "MOVFTOI", 0x1F, 0},
    {0xD003132A, "FMOV", 0x1F, 0},       {0xC003132B, "FMOVL", 0x1F, 0},
    {0x81021C00, "IFANY", 0x410, 0},     {0x81021D00, "IFALL", 0x410, 0},
    {0x81061800, "B", 0x630, 0},         {0x81061900, "BL", 0x630, 0},
    {0x83061A00, "IB", 0x630, 0},        {0x83061B00, "IBL", 0x630, 0},
    {0x80211F80, "MOVIMM", 0x1008, 0},   {0x80201F90, "JUMP", 0x1000, 0},
    {0x80131F00, "SAMP", 0x83F, 0},      {0x80131F10, "SAMP_B", 0x83F, 0},
    {0x80131F20, "SAMP_L", 0x83F, 0},    {0x80131F30, "SAMP_G", 0x83F, 0},
    {0x80131F40, "SAMP_LD", 0x83F, 0},   {0x80131F50, "SAMP_C", 0x83F, 0},
    {0x80131F60, "SAMP_C_LZ", 0x83F, 0}, {0x80131F68, "SAMP_LOD", 0x83F, 0},
    {0x80131F70, "SAMP_LD4", 0x83F, 0},  {0x80201FF0, "NOP", 0x1000, 0},
    {0x80021FA0, "SAMP_G(X)", 0x10, 0},  {0x80021FB0, "SAMP_G(Y)", 0x10, 0},
    {0x80021FC0, "SAMP_AI", 0x10, 0},    {EU_OP_END, "", 0x0, 0},
};

// Scans linearly to the EU_OP_END row, so that row has to stay last. The upper bits count too:
// 0x8003102F finds MOV, but 0x0000102F finds nothing although its low half is the same.
const EuMnemonic *euFindMnemonic(ULONG opcode)
{
    for (const EuMnemonic *row = g_euMnemonics; row->opcode != EU_OP_END; ++row)
        if (row->opcode == opcode)
            return row;
    // EU_OP_END itself also ends up here, because the loop stops at its row before comparing.
    return nullptr;
}

// An opcode without a row counts as not setting the carry. The trait sits on the add and subtract
// rows, with their carry-in and immediate forms, so IADD gives true and IMACL gives false.
bool euSetsCarry(ULONG opcode)
{
    const EuMnemonic *m = euFindMnemonic(opcode);
    return m != nullptr && (m->traits & EU_TRAIT_SETS_CARRY) != 0;
}

// This is a range test and not a table lookup. Some words with a row fail it, such as EMIT
// (0x1000), BLR (0x102D), SETA (0x103C), B (0x1800) and NOP (0x1FF0), while any low half up to
// 0x0FFF passes whether or not a row exists.
bool euIsKnownOp(ULONG opcode)
{
    ULONG low = EU_OP_LOW(opcode);
    return low <= 0x0FFF || (low >= 0x1003 && low <= 0x102C) || (low >= 0x102F && low <= 0x1035) ||
           (low >= 0x1039 && low <= 0x103A) || (low >= 0x103D && low <= 0x132B) ||
           (low >= 0x1F00 && low <= 0x1F8F);
}

// Covers the texture operations of euIsTextureOp plus ICML (0x1039) and ITML (0x103A). ITMS
// (0x103B) is not included.
bool euWritesAllComponents(ULONG opcode)
{
    ULONG low = EU_OP_LOW(opcode);
    return (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 || low == 0x1039 || low == 0x103A;
}

bool euIsTextureOp(ULONG opcode)
{
    // The range ends just below MOVIMM (0x1F80), so the SAMP_G(X), SAMP_G(Y) and SAMP_AI rows at
    // 0x1FA0 and up do not count as texture operations. RESINFO (0x1034) lies outside the range
    // and is named separately.
    ULONG low = EU_OP_LOW(opcode);
    return (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034;
}

// Gives each register four consecutive numbers, one per component. The offsets make the start of
// each upper range map to itself: 0xC00 gives 0x3000 - 0x2400 = 0xC00, and 0x4000 gives 0x10000 -
// 0xC000 = 0x4000.
ULONG scPredicateReg(ULONG p, ULONG c)
{
    // A selector of 0xE4 is taken as component 0, so register 5 with 0xE4 gives 20, the same as
    // with 0.
    if (c == 0xE4)
        c = 0;
    if (p < 0xC00)
        return 4 * p + c;
    if (p < 0x4000)
        return 4 * p + c - 0x2400;
    return 4 * p + c - 0xC000;
}

// Fields not written here keep their old values, among them condCode, texWord, flowRole, indexReg,
// id and the loop links. Code that reuses a node has to set those itself if the old values do not
// fit.
EuInstr *scInitEuInstr(EuInstr *node)
{
    // Clears the active and hardware-number bits. The register and negate fields stay as they
    // were, so they mean nothing until the slot is made active again.
    for (EuCondSlot &slot : node->cond)
        slot.flags &= ~3u;
    node->guard.flags &= ~3u;
    for (EuSource &src : node->src) {
        src.compOffset = 0;
        for (int c = 0; c < 4; ++c) {
            // Dropping the cached links keeps a reused node from pointing at definitions and uses
            // that belonged to its former operands.
            src.defLink[c] = -1;
            src.useLink[c] = -1;
        }
    }
    // Bits that survive a reuse; the signed marker (bit 3) and bit 20 start cleared.
    node->flags &= 0x16F8027u;
    // Clears the branch-to-jump, loop-head, relative-access and pixel-divide bits among others and
    // sets bits 1, 18 and 19. EU_F2_SCRATCH_ARRAY is in neither mask, so it survives the reset.
    node->flags2 = (node->flags2 & ~0x2A0BDu) | 0xC0002u;
    static const LONG allocReset[7] = {0, -1, 0, 0, 0, -1, 0};
    for (int i = 0; i < 7; ++i)
        node->allocWords[i] = allocReset[i];
    static const LONG schedReset[5] = {0, -1, -1, 0, 0};
    for (int i = 0; i < 5; ++i)
        node->schedWords[i] = schedReset[i];
    node->refCount = 0;
    node->runCount = 0;
    node->chainCount = 0;
    node->memOffset = 0;
    node->intField = 0;
    node->code = 0;
    node->code2 = 0;
    node->codeIndex = 0;
    node->target = nullptr;
    node->link = nullptr;
    node->chainNext = nullptr;
    // Block index 0 is a real block, so having no target needs -1.
    node->targetBlock = -1;
    node->hasCode2 = -1;
    node->extIndex = -1;
    node->outSlot = -1;
    node->outComponent = -1;
    node->word14 = 0;
    node->word14b = -1;
    node->savedBreak = nullptr;
    node->constPos = 1;
    node->position = 0;
    node->pairState = 0;
    node->orderIndex = -1;
    node->level = 0;
    node->pairKey = -1;
    node->pendingUses = 0;
    node->savedNext = nullptr;
    node->breakResume = nullptr;
    node->texDepth = 0;
    return node;
}

// Returns the new count. A null node gives -1, which cannot be mistaken for a count.
LONG scNodeAddRef(EuInstr *node)
{
    if (node == nullptr)
        return -1;
    return ++node->refCount;
}

// The count is the number of branches naming the node, whatever the node
// is: a loop head that never branches itself loses its back branch's
// reference like any other target.
LONG scNodeRelease(EuInstr *node)
{
    if (node == nullptr)
        return -1;
    // The count stops at zero, so an extra release cannot wrap it to a negative number that would
    // look like the null result.
    if (node->refCount > 0)
        --node->refCount;
    return node->refCount;
}
