// The allocator's output declaration and linkage tables, compacted into the
// client's memory at the end of a compile.
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

// Compacts the used output declarations and linkage records into two new client blocks,
// renumbering the links between them on the way. Declarations are numbered first, because the
// linkage pass looks up its declaration by the new number. The old tables are rewritten in place,
// but the context switches to the copies only after both allocations have succeeded. Without a
// linkage table, or with neither table present, the context ends up with no tables and S_OK is
// returned.
HRESULT scCompactOutputTables(ScContext *ctx)
{
    ScOutputDecl *decls = ctx->outputDecls;
    ScLinkRecord *links = ctx->linkRecords;
    if (ctx->options->linkageTable == 0 || (decls == nullptr && links == nullptr)) {
        if (ctx->outputTablesOwned) {
            scFreeTyped(&ctx->outputDecls, ctx->options);
            scFreeTyped(&ctx->linkRecords, ctx->options);
        }
        ctx->outputDecls = nullptr;
        ctx->linkRecords = nullptr;
        ctx->outputDeclCount = 0;
        ctx->linkRecordCount = 0;
        ctx->outputTablesOwned = 0;
        return S_OK;
    }
    const ULONG declCount = decls != nullptr ? ctx->outputDeclCount : 0;
    const ULONG linkCount = links != nullptr ? ctx->linkRecordCount : 0;
    // Number the used declarations (at most 64).
    ULONG declOrder[64];
    ULONG usedDecls = 0;
    for (ULONG i = 0; i < declCount && usedDecls < 64; ++i) {
        if (!(decls[i].flags & 1))
            continue;
        // With declarations 0 and 2 used, declaration 2 becomes number 1 here, and declOrder[1] =
        // 2 leads back to its old row.
        if ((decls[i].flags & 0x80) && decls[i].linkIndex < linkCount)
            links[decls[i].linkIndex].declIndex = usedDecls;
        declOrder[usedDecls++] = i;
    }
    // Number the used linkage records; the declaration that links to each learns its number.
    ULONG usedLinks = 0;
    for (ULONG i = 0; i < linkCount; ++i) {
        if (links[i].used == 0)
            continue;
        ULONG d = links[i].declIndex;
        // d is already a new number, hence the detour through declOrder. With records 1 and 3
        // used, a declaration linked to record 3 now says 1.
        if (d < usedDecls)
            decls[declOrder[d]].linkIndex = usedLinks;
        ++usedLinks;
    }
    // Copy both tables into client memory.
    void *newLinks = nullptr;
    if (usedLinks != 0) {
        if (scAlloc(&newLinks, usedLinks * sizeof(ScLinkRecord), ctx) != S_OK)
            return E_OUTOFMEMORY;
        ULONG k = 0;
        for (ULONG i = 0; i < linkCount; ++i)
            if (links[i].used != 0)
                static_cast<ScLinkRecord *>(newLinks)[k++] = links[i];
    }
    void *newDecls = nullptr;
    if (usedDecls != 0) {
        if (scAlloc(&newDecls, usedDecls * sizeof(ScOutputDecl), ctx) != S_OK) {
            // The context does not know the linkage copy yet, so it has to be freed here.
            scFree(&newLinks, ctx->options);
            return E_OUTOFMEMORY;
        }
        for (ULONG k = 0; k < usedDecls; ++k)
            static_cast<ScOutputDecl *>(newDecls)[k] = decls[declOrder[k]];
    }
    if (ctx->outputTablesOwned) {
        scFreeTyped(&ctx->outputDecls, ctx->options);
        scFreeTyped(&ctx->linkRecords, ctx->options);
    }
    ctx->linkRecords = static_cast<ScLinkRecord *>(newLinks);
    ctx->linkRecordCount = usedLinks;
    ctx->outputDecls = static_cast<ScOutputDecl *>(newDecls);
    ctx->outputDeclCount = usedDecls;
    ctx->outputTablesOwned = 1;
    return S_OK;
}
