/*
 * Resource identifiers of Brisel Utility: dialog templates (IDD_), controls
 * (IDC_), icons (IDR_, IDI_) and menu commands (IDM_).
 *
 * Every identifier is listed once in BRISEL_RESOURCE_IDS; the constants and
 * the name table that the dialog templates in resources/dialogs/ are resolved
 * against are both generated from it.
 */
#ifndef BRISEL_RESOURCE_H
#define BRISEL_RESOURCE_H

#define BRISEL_RESOURCE_IDS(X)     \
    X(IDOK, 1)                     \
    X(IDCANCEL, 2)                 \
    X(IDM_ABOUTBOX, 0x0010)        \
    X(IDM_EXPORT_LIST, 0x0020)     \
    X(IDM_BATCH_SETUP, 0x0030)     \
    X(IDD_FINDER_DIALOG, 102)      \
    X(IDR_MAINFRAME, 128)          \
    X(IDD_CONFIG_IP, 138)          \
    X(IDD_REBOOT, 139)             \
    X(IDD_DEVICE_INFO, 140)        \
    X(IDI_WEB_LINK, 141)           \
    X(IDD_ABOUTBOX, 142)           \
    X(IDC_OPEN_WEB, 1001)          \
    X(IDC_CONFIG_IP, 1002)         \
    X(IDC_REFRESH, 1003)           \
    X(IDC_REBOOT_DEVICE, 1005)     \
    X(IDC_DEVICE_INFO, 1006)       \
    X(IDC_ABOUT_TITLE, 1012)       \
    X(IDC_ABOUT_VERSION, 1013)     \
    X(IDC_TASKS_LABEL, 1018)       \
    X(IDC_DEVICE_LIST, 1021)       \
    X(IDC_IP_ADDRESS, 1022)        \
    X(IDC_SUBNET_MASK, 1023)       \
    X(IDC_GATEWAY, 1024)           \
    X(IDC_PASSWORD, 1027)          \
    X(IDC_PRODUCT, 1028)           \
    X(IDC_MAC_ADDRESS, 1029)       \
    X(IDC_REBOOT_STATUS, 1032)     \
    X(IDC_REBOOT_PASSWORD, 1034)   \
    X(IDC_REBOOT_PRODUCT, 1035)    \
    X(IDC_REBOOT_MAC, 1036)        \
    X(IDC_RADIO_DHCP, 1037)        \
    X(IDC_RADIO_MANUAL, 1038)      \
    X(IDC_DEVICE_DETAILS, 1040)    \
    X(IDC_REBOOT_BUTTON, 1043)     \
    X(IDM_COPY_IP_ADDRESS, 32771)  \
    X(IDM_COPY_MAC_ADDRESS, 32772) \
    X(IDM_COPY_ROW, 32773)

#define BRISEL_RESOURCE_ENUM(name, value) name = value,
enum BriselResourceId : int { IDC_STATIC = -1, BRISEL_RESOURCE_IDS(BRISEL_RESOURCE_ENUM) };
#undef BRISEL_RESOURCE_ENUM

#endif
