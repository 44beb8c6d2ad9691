/*
 * Runs the IP settings dialog for one device record. DoDataExchange binds the three address
 * controls and the text and radio fields. SetMode switches between DHCP and manual entry and
 * refills the controls from the device. OnOK sends either a DHCP request or the typed network
 * settings through the Orvo library on a worker thread. m_pDevice must point at a record before
 * the dialog opens, since OnInitDialog reads it.
 */
#include "config_ip.h"

#include "app_text.h"
#include "calls.h"
#include "ip_address_ctrl.h"
#include "library_error.h"
#include "resource.h"

CConfigIP::CConfigIP(QWidget *parent) : CDialog(IDD_CONFIG_IP, parent) {}

void CConfigIP::DoDataExchange(CDataExchange *pDX) {
    // DDX_Control binds only while the member is null, so repeated exchanges keep the first
    // binding.
    DDX_Control(pDX, IDC_IP_ADDRESS, m_ipAddress);
    DDX_Control(pDX, IDC_GATEWAY, m_gateway);
    DDX_Control(pDX, IDC_SUBNET_MASK, m_subnetMask);
    DDX_Text(pDX, IDC_PASSWORD, m_password);
    DDX_Text(pDX, IDC_MAC_ADDRESS, m_macText);
    DDX_Text(pDX, IDC_PRODUCT, m_productText);
    DDX_Radio(pDX, IDC_RADIO_DHCP, m_mode);
}

bool CConfigIP::OnInitDialog() {
    CDialog::OnInitDialog();
    // Starts in manual mode unless the device reports dhcpEnabled as exactly 1.
    SetMode(m_pDevice->dhcpEnabled != 1);
    UpdateData(false);
    return true;
}

bool CConfigIP::OnCommand(int id) {
    switch (id) {
    case IDC_RADIO_DHCP:
        SetMode(false);
        return true;
    case IDC_RADIO_MANUAL:
        SetMode(true);
        return true;
    default:
        return CDialog::OnCommand(id);
    }
}

// Shows the mode and the device's own settings again; the password box is
// emptied, since the password member stays empty until Apply.
void CConfigIP::SetMode(bool manual) {
    const DeviceRecord &device = *m_pDevice;
    const QString mac = FormatMac(device.mac);
    // m_mode is the radio index that DDX_Radio exchanges: 0 selects DHCP and 1 selects manual.
    m_mode = manual ? 1 : 0;
    m_ipAddress->setEnabled(manual);
    m_subnetMask->setEnabled(manual);
    m_gateway->setEnabled(manual);
    // The record's addresses are converted to host order for the controls.
    m_ipAddress->SetAddress(HostOrderAddress(device.ipAddress));
    m_subnetMask->SetAddress(HostOrderAddress(device.subnetMask));
    m_gateway->SetAddress(HostOrderAddress(device.gateway));
    m_productText = FieldText(device.productName, sizeof device.productName);
    m_macText = mac;
    UpdateData(false);
}

void CConfigIP::OnOK() {
    const OrvoHandle handle = Orvo().openByGuid(&APP_DEVICE_GUID);
    UpdateData(true);
    // constData points into this UTF-8 buffer, so it must stay alive until the RunBlocking call
    // returns.
    const QByteArray password = m_password.toUtf8();
    const std::uint8_t *mac = m_pDevice->mac;
    std::int32_t result = 0;
    if (m_mode == 0) {
        // In DHCP mode, setDHCP gets 1 and no addresses; the address controls are not read.
        result = RunBlocking(false, [&] { return Orvo().setDHCP(handle, mac, 1, password.constData()); });
    } else {
        std::uint32_t ip = 0;
        std::uint32_t gateway = 0;
        std::uint32_t mask = 0;
        m_ipAddress->GetAddress(ip);
        m_gateway->GetAddress(gateway);
        m_subnetMask->GetAddress(mask);
        // Converts from the controls' host order back to network order, the reverse of SetMode.
        ip = NetworkOrderAddress(ip);
        gateway = NetworkOrderAddress(gateway);
        mask = NetworkOrderAddress(mask);
        result =
            RunBlocking(false, [&] { return Orvo().setNetwork(handle, mac, ip, mask, gateway, password.constData()); });
    }
    // A non-zero result reads the last error from the same handle, before that handle is closed.
    if (result != 0) {
        const LibraryError error = ReadLastError(handle);
        AppMessageBox(this, QString::asprintf("An Error occurred.\nError Number: %d\nError Message: %s\n", error.code,
                                              error.message.constData()));
    }
    Orvo().close(handle);
    // The dialog ends through the base OnOK even after an error, which exchanges the data once
    // more and returns IDOK.
    CDialog::OnOK();
}
