// Set IP Address: gives one device DHCP mode or a static address, subnet
// mask and gateway, authorised by the device password.
#ifndef BRISEL_APP_CONFIG_IP_H
#define BRISEL_APP_CONFIG_IP_H

#include "cdialog.h"

#include <orvo/orvo.h>

class CIPAddressCtrl;

class CConfigIP : public CDialog {
    Q_OBJECT
public:
    explicit CConfigIP(QWidget *parent = nullptr);

    // The finder's copy of the selected device; set before the dialog runs.
    const DeviceRecord *m_pDevice = nullptr;
    CIPAddressCtrl *m_ipAddress = nullptr;
    CIPAddressCtrl *m_gateway = nullptr;
    CIPAddressCtrl *m_subnetMask = nullptr;
    QString m_password;
    QString m_macText;
    QString m_productText;
    int m_mode = -1;  // 0 DHCP, 1 manual, -1 none

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnOK() override;

private:
    void SetMode(bool manual);
};

#endif
