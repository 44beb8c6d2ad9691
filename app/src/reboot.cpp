/*
 * A dialog that shows the selected device's product name and MAC address, sends it a reboot with
 * the typed password, then polls it until it answers again. m_pDevice must be set before the
 * dialog opens, because OnInitDialog and OnReboot read it. One library handle serves the reboot,
 * the error read-out and every poll, and it is closed on both paths.
 */
#include "reboot.h"

#include "app_text.h"
#include "calls.h"
#include "library_error.h"
#include "resource.h"

CReboot::CReboot(QWidget *parent) : CDialog(IDD_REBOOT, parent) {}

void CReboot::DoDataExchange(CDataExchange *pDX) {
    DDX_Text(pDX, IDC_REBOOT_PRODUCT, m_product);
    DDX_Text(pDX, IDC_REBOOT_MAC, m_mac);
    DDX_Text(pDX, IDC_REBOOT_PASSWORD, m_password);
    DDX_Text(pDX, IDC_REBOOT_STATUS, m_status);
}

bool CReboot::OnInitDialog() {
    CDialog::OnInitDialog();
    m_mac = QStringLiteral("MAC Address:    ") + FormatMac(m_pDevice->mac);
    m_product = QStringLiteral("Product Name:\t") + FieldText(m_pDevice->productName, sizeof m_pDevice->productName);
    UpdateData(false);
    return true;
}

bool CReboot::OnCommand(int id) {
    if (id == IDC_REBOOT_BUTTON) {
        OnReboot();
        return true;
    }
    return CDialog::OnCommand(id);
}

void CReboot::OnReboot() {
    // The error on failure is read from this same handle, so it comes from the reboot call made on
    // it.
    const OrvoHandle handle = Orvo().openByGuid(&APP_DEVICE_GUID);
    // Copies the typed password from its control into m_password before it is encoded.
    UpdateData(true);
    // The bytes are held in this scope because the lambda hands constData() to the library.
    const QByteArray password = m_password.toUtf8();
    const std::uint8_t *mac = m_pDevice->mac;
    const std::int32_t result =
        RunBlocking(true, [&] { return Orvo().rebootDevice(handle, mac, password.constData()); });
    if (result != 0) {
        const LibraryError error = ReadLastError(handle);
        AppMessageBox(this, QString::asprintf(
                                "An Error occured while rebooting the device.\nError Number: %d\nError Message: %s\n",
                                error.code, error.message.constData()));
    } else {
        m_status = QStringLiteral("Status: Rebooting");
        UpdateData(false);
        // Query until the device answers: once at once, then after each
        // pause, at most kPollRepeats times.
        const bool ready = RunBlocking(true, [&] {
            // scratch only receives the record; the return code alone decides readiness.
            DeviceRecord scratch{};
            int n = 0;
            std::int32_t answer = Orvo().getDeviceInfo(handle, mac, &scratch);
            // With kPollRepeats 40 and kPollPauseMs 500, this makes at most 41 queries and 40
            // pauses, which is 20 seconds of sleeping.
            while (answer != 0 && n < kPollRepeats) {
                System().sleep(kPollPauseMs);
                ++n;
                answer = Orvo().getDeviceInfo(handle, mac, &scratch);
            }
            return answer == 0;
        });
        m_status = ready ? QStringLiteral("Status: Ready") : QStringLiteral("Status: Timed out");
        UpdateData(false);
    }
    Orvo().close(handle);
}
