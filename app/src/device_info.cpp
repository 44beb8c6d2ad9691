#include "device_info.h"

#include "app_text.h"
#include "resource.h"

CDeviceInfo::CDeviceInfo(QWidget *parent) : CDialog(IDD_DEVICE_INFO, parent) {}

void CDeviceInfo::DoDataExchange(CDataExchange *pDX) { DDX_Text(pDX, IDC_DEVICE_DETAILS, m_details); }

bool CDeviceInfo::OnInitDialog() {
    CDialog::OnInitDialog();
    const DeviceRecord &device = *m_pDevice;
    QString dhcp = QStringLiteral("N/A");
    const QByteArray mac = FormatMac(device.mac).toLatin1();
    const QByteArray ip = FormatIPv4(device.ipAddress).toLatin1();
    const QByteArray mask = FormatIPv4(device.subnetMask).toLatin1();
    const QByteArray gateway = FormatIPv4(device.gateway).toLatin1();
    if (device.validFields & VALID_DHCP)
        dhcp = device.dhcpEnabled == 1 ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
    m_details = QString::asprintf("MAC Address: %s\nIP Address: %s\nSubnet Mask: %s\nGateway Address: %s\nDHCP Mode: %s\n",
                                  mac.constData(), ip.constData(), mask.constData(), gateway.constData(),
                                  dhcp.toLatin1().constData());
    UpdateData(false);
    return true;
}
