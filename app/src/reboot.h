// Reboot Device: restarts one device, authorised by the device password,
// and waits until it answers a query again.
#ifndef BRISEL_APP_REBOOT_H
#define BRISEL_APP_REBOOT_H

#include "cdialog.h"

#include <orvo/orvo.h>

class CReboot : public CDialog {
    Q_OBJECT
public:
    explicit CReboot(QWidget *parent = nullptr);

    // The finder's copy of the selected device; set before the dialog runs.
    const DeviceRecord *m_pDevice = nullptr;
    QString m_product;
    QString m_mac;
    QString m_password;
    QString m_status;

    // Queries after the first one, and the pause before each.
    static constexpr int kPollRepeats = 40;
    static constexpr std::uint32_t kPollPauseMs = 500;

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    void OnReboot();
};

#endif
