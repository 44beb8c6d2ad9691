/*
 * Fills the Device Information dialog's text from the record in m_pDevice, which must be set, and
 * non-null, before the dialog runs.
 */
#include "device_info.h"

#include "app_text.h"
#include "resource.h"

CDeviceInfo::CDeviceInfo(QWidget *parent) : CDialog(IDD_DEVICE_INFO, parent) {}

void CDeviceInfo::DoDataExchange(CDataExchange *pDX) {
    DDX_Text(pDX, IDC_DEVICE_DETAILS, m_details);
}

bool CDeviceInfo::OnInitDialog() {
    CDialog::OnInitDialog();
    const DeviceRecord &device = *m_pDevice;
    QString dhcp = QStringLiteral("N/A");
    // DHCP mode reads N/A unless the record marks its DHCP field valid; only a value of 1 counts
    // as enabled.
    if (device.validFields & VALID_DHCP)
        dhcp = device.dhcpEnabled == 1 ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
    m_details = QStringLiteral("MAC Address: %1\nIP Address: %2\nSubnet Mask: %3\nGateway Address: %4\nDHCP Mode: %5\n")
                    .arg(FormatMac(device.mac), FormatIPv4(device.ipAddress), FormatIPv4(device.subnetMask),
                         FormatIPv4(device.gateway), dhcp);
    UpdateData(false);
    return true;
}
