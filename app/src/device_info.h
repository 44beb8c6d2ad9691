// Device Information: the network settings of one device as a block of text.
#ifndef BRISEL_APP_DEVICE_INFO_H
#define BRISEL_APP_DEVICE_INFO_H

#include "cdialog.h"

#include <orvo/orvo.h>

class CDeviceInfo : public CDialog {
    Q_OBJECT
public:
    explicit CDeviceInfo(QWidget *parent = nullptr);

    // The finder's copy of the selected device; set before the dialog runs.
    const DeviceRecord *m_pDevice = nullptr;
    QString m_details;

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    bool OnInitDialog() override;
};

#endif
