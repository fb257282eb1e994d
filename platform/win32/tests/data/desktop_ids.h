// Ids of the desktop tests' resource script.
#define IDD_SETTINGS 101
#define IDC_NAME 1001
#define IDC_MODE 1002
#define IDC_APPLY 1003
#define IDC_AUTO 1004
#define IDI_APP 201
#define IDB_PATTERN 301
#define IDS_HELLO 17
