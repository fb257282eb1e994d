#pragma once
// The utility object the manager drives (through IUtility): the video
// colour page as a modeless dialog in the manager's page area.
#include "utility_abi.h"

class QxColor final : public IUtility
{
  public:
    explicit QxColor(IUtilityMgr *owner);
    ~QxColor() override;
    QxColor(const QxColor &) = delete;
    QxColor &operator=(const QxColor &) = delete;

    int Apply() override;
    int Revert() override;
    int Defaults() override;
    int Refresh() override;
    HWND GetWindow() override;
    int CreatePage(HWND parent) override;
    int DestroyPage() override;
    int Reserved(uint32_t value) override;
    void Show(int show, int enable, const RECT *rect) override;
    int HasUnappliedChanges() override;
    void GetText(int kind, char *buffer, int size) override;
    void GetDescription(char *buffer, int size) override;
    int GetWindowRect(RECT *rect) override;
    void SetDisplayDevice(const char *name, int size) override;

    char description[260] = {};
    uint32_t refreshPending = 0;
    HWND page = nullptr;
};
#if defined(__i386__)
static_assert(sizeof(QxColor) == 296, "QxColor record");
#endif
