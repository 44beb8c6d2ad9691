// Device Information, About, Set IP Address and Reboot Device against a
// fake library (no sockets): texts, modes, what each command sends, the
// error boxes and the reboot's polling.
#include "about_dlg.h"
#include "app_test_support.h"
#include "app_text.h"
#include "config_ip.h"
#include "device_info.h"
#include "ip_address_ctrl.h"
#include "reboot.h"
#include "resource.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {

const std::uint8_t kMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// Looks a control up by its resource id and casts it to the expected widget type; the cast gives
// null when the id names a widget of another kind, so each caller relies on the id matching the
// helper it uses.
QLineEdit *Edit(CDialog &dlg, int id) {
    return qobject_cast<QLineEdit *>(dlg.GetDlgItem(id));
}
QRadioButton *Radio(CDialog &dlg, int id) {
    return qobject_cast<QRadioButton *>(dlg.GetDlgItem(id));
}
QPushButton *Button(CDialog &dlg, int id) {
    return qobject_cast<QPushButton *>(dlg.GetDlgItem(id));
}

std::uint32_t Value(CIPAddressCtrl *ctrl) {
    std::uint32_t value = 0;
    ctrl->GetAddress(value);
    return value;
}

// Types into whichever widget has the focus at each key.
void Type(const QString &text) {
    // Each character is turned into a Latin-1 key click on whatever widget holds the focus at that
    // moment, so a key that moves the focus sends the following keys elsewhere.
    for (const QChar ch : text)
        QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
}

}  // namespace

// Each slot with a _data partner runs once per row that partner adds, and QTest runs the slots in
// the order they are declared.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void deviceInformationText_data();
    void deviceInformationText();
    void aboutShowsTitleVersionAndIcon_data();
    void aboutShowsTitleVersionAndIcon();

    void configOpensInTheDevicesMode_data();
    void configOpensInTheDevicesMode();
    void configRadioClickRestoresRecordAndClearsPassword();
    void configApplySendsOneCommand_data();
    void configApplySendsOneCommand();
    void configEscapeSendsNothing();
    void configFailureShowsTheBoxAndCloses_data();
    void configFailureShowsTheBoxAndCloses();

    void rebootOpensWithDeviceLines();
    void rebootPollsUntilTheDeviceAnswers_data();
    void rebootPollsUntilTheDeviceAnswers();
    void rebootShowsRebootingWhilePolling();
    void rebootRefusedLeavesStatus_data();
    void rebootRefusedLeavesStatus();
    void rebootEnterClosesUnlessRebootHasFocus();
};

void DialogsTest::deviceInformationText_data() {
    QTest::addColumn<std::uint32_t>("validFields");
    QTest::addColumn<int>("dhcpEnabled");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("expected");
    // withDhcp marks every field valid and withoutDhcp differs only by the DHCP bit, so the rows
    // show how that one bit changes the last line.
    const std::uint32_t withDhcp = VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_DHCP;
    const std::uint32_t withoutDhcp = withDhcp & ~VALID_DHCP;
    const QString head =
        QStringLiteral("MAC Address: 0a:1b:2c:3d:4e:5f\nIP Address: 10.77.1.2\nSubnet Mask: 255.255.255.0\n");
    QTest::newRow("DHCP reported on") << withDhcp << 1 << "10.77.1.254"
                                      << head + "Gateway Address: 10.77.1.254\nDHCP Mode: Enabled\n";
    QTest::newRow("DHCP reported off") << withDhcp << 0 << "10.77.1.254"
                                       << head + "Gateway Address: 10.77.1.254\nDHCP Mode: Disabled\n";
    // Only a DHCP byte of exactly 1 reads as Enabled: byte 2 with the bit set prints Disabled,
    // like 0, and with the bit clear the line reads N/A whatever the byte.
    QTest::newRow("DHCP byte 2") << withDhcp << 2 << "10.77.1.254"
                                 << head + "Gateway Address: 10.77.1.254\nDHCP Mode: Disabled\n";
    QTest::newRow("DHCP not reported") << withoutDhcp << 1 << "10.77.1.254"
                                       << head + "Gateway Address: 10.77.1.254\nDHCP Mode: N/A\n";
    QTest::newRow("gateway not reported")
        << (withoutDhcp & ~VALID_GATEWAY) << 0 << "0.0.0.0" << head + "Gateway Address: 0.0.0.0\nDHCP Mode: N/A\n";
}

void DialogsTest::deviceInformationText() {
    QFETCH(std::uint32_t, validFields);
    QFETCH(int, dhcpEnabled);
    QFETCH(QString, gateway);
    QFETCH(QString, expected);
    // MAC, address, mask, gateway and DHCP byte come from the row; the product name "Camera"
    // appears in none of the expected lines.
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera", "255.255.255.0", qPrintable(gateway),
                                           static_cast<std::uint8_t>(dhcpEnabled), validFields);
    CDeviceInfo dlg;
    // m_pDevice must point at the record before Create() builds the text; the record lives in this
    // scope for as long as the dialog does.
    dlg.m_pDevice = &record;
    dlg.Create();
    QCOMPARE(ControlText(&dlg, IDC_DEVICE_DETAILS), expected);
    // The details control holds only the field lines, with no heading among them.
    QVERIFY(!ControlText(&dlg, IDC_DEVICE_DETAILS).contains(QStringLiteral("Device Details")));
    // m_details holds the same text the control shows.
    QCOMPARE(dlg.m_details, expected);
}

void DialogsTest::aboutShowsTitleVersionAndIcon_data() {
    QTest::addColumn<int>("closeWith");
    // closeWith 0 means the OK button is clicked; any other value is a key sent to the dialog.
    QTest::newRow("OK") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void DialogsTest::aboutShowsTitleVersionAndIcon() {
    QFETCH(int, closeWith);
    CAboutDlg dlg;
    dlg.Create();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("About Brisel Utility"));
    QCOMPARE(ControlText(&dlg, IDC_ABOUT_TITLE), QStringLiteral("Brisel Utility"));
    QCOMPARE(ControlText(&dlg, IDC_ABOUT_VERSION), QStringLiteral("Version: 0.0.0.1"));
    // The title bar has no close button, so OK, Enter and Escape are the ways out.
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    // The icon sits left of the texts.
    QLabel *icon = nullptr;
    // The last label carrying a pixmap wins, and the test expects that label to be the icon.
    for (QLabel *label : dlg.findChildren<QLabel *>())
        if (!label->pixmap().isNull())
            icon = label;
    QVERIFY(icon != nullptr);
    QCOMPARE(icon->pixmap().size(), QSize(32, 32));
    // Both rectangles are in the dialog's coordinates: the icon's right edge must lie left of the
    // title label's left edge.
    QVERIFY(icon->geometry().right() < dlg.GetDlgItem(IDC_ABOUT_TITLE)->geometry().left());
    if (closeWith == 0)
        Button(dlg, IDOK)->click();
    else
        QTest::keyClick(&dlg, static_cast<Qt::Key>(closeWith));
    // Each of the three ways hides the dialog.
    QVERIFY(!dlg.isVisible());
}

void DialogsTest::configOpensInTheDevicesMode_data() {
    QTest::addColumn<int>("dhcpEnabled");
    QTest::addColumn<std::uint32_t>("validFields");
    QTest::addColumn<bool>("manual");
    // Only a DHCP byte of exactly 1 opens in DHCP mode: 0 and 2 both open manual, and a byte of 1
    // still opens DHCP when the VALID_DHCP bit is clear.
    QTest::newRow("DHCP on") << 1 << std::uint32_t(VALID_DHCP) << false;
    QTest::newRow("DHCP off") << 0 << std::uint32_t(VALID_DHCP) << true;
    QTest::newRow("DHCP byte 2") << 2 << std::uint32_t(VALID_DHCP) << true;
    QTest::newRow("DHCP byte 1, not reported") << 1 << std::uint32_t(VALID_MAC) << false;
}

void DialogsTest::configOpensInTheDevicesMode() {
    QFETCH(int, dhcpEnabled);
    QFETCH(std::uint32_t, validFields);
    QFETCH(bool, manual);
    FakeLibrary fake;
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera <x>", "255.255.0.0", "10.77.1.254",
                                           static_cast<std::uint8_t>(dhcpEnabled), validFields);
    CConfigIP dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // m_mode is 0 for DHCP and 1 for manual, and it must agree with the checked radio button.
    QCOMPARE(dlg.m_mode, manual ? 1 : 0);
    QCOMPARE(Radio(dlg, IDC_RADIO_DHCP)->isChecked(), !manual);
    QCOMPARE(Radio(dlg, IDC_RADIO_MANUAL)->isChecked(), manual);
    // The three address controls are enabled only in manual mode.
    for (CIPAddressCtrl *ctrl : {dlg.m_ipAddress, dlg.m_subnetMask, dlg.m_gateway})
        QCOMPARE(ctrl->isEnabled(), manual);
    // The record's addresses show in either mode.
    QCOMPARE(Value(dlg.m_ipAddress), 0x0A4D0102u);
    QCOMPARE(Value(dlg.m_subnetMask), 0xFFFF0000u);
    QCOMPARE(Value(dlg.m_gateway), 0x0A4D01FEu);
    // The product text comes back exactly, angle brackets included.
    QCOMPARE(ControlText(&dlg, IDC_PRODUCT), QStringLiteral("Camera <x>"));
    QCOMPARE(ControlText(&dlg, IDC_MAC_ADDRESS), QStringLiteral("0a:1b:2c:3d:4e:5f"));
    QCOMPARE(Edit(dlg, IDC_PASSWORD)->text(), QString());
    // The first enabled tab stop has the focus.
    QCOMPARE(QApplication::focusWidget(),
             manual ? dlg.m_ipAddress->Field(0) : static_cast<QWidget *>(Edit(dlg, IDC_PASSWORD)));
    // Opening and showing the dialog makes no library call; nothing goes out before Apply.
    QVERIFY(fake.Calls().empty());
}

void DialogsTest::configRadioClickRestoresRecordAndClearsPassword() {
    FakeLibrary fake;
    // Left without a DHCP byte, this record opens in manual mode, as the steps below assume.
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera", "255.255.255.0", "10.77.1.254");
    CConfigIP dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Manual mode: edit the address and type a password, then click the
    // already selected manual button: the record's address is back and the
    // password box is empty.
    dlg.m_ipAddress->Field(3)->setText(QStringLiteral("99"));
    Edit(dlg, IDC_PASSWORD)->setText(QStringLiteral("secret"));
    QTest::mouseClick(Radio(dlg, IDC_RADIO_MANUAL), Qt::LeftButton);
    QCOMPARE(Value(dlg.m_ipAddress), 0x0A4D0102u);
    QCOMPARE(Edit(dlg, IDC_PASSWORD)->text(), QString());
    QVERIFY(dlg.m_ipAddress->isEnabled());
    // Switching to DHCP empties the password too and disables the addresses.
    Edit(dlg, IDC_PASSWORD)->setText(QStringLiteral("secret"));
    QTest::mouseClick(Radio(dlg, IDC_RADIO_DHCP), Qt::LeftButton);
    QCOMPARE(dlg.m_mode, 0);
    QVERIFY(Radio(dlg, IDC_RADIO_DHCP)->isChecked());
    QVERIFY(!Radio(dlg, IDC_RADIO_MANUAL)->isChecked());
    QCOMPARE(Edit(dlg, IDC_PASSWORD)->text(), QString());
    QVERIFY(!dlg.m_gateway->isEnabled());
    // Neither radio click sends anything to the library.
    QVERIFY(fake.Calls().empty());
}

void DialogsTest::configApplySendsOneCommand_data() {
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("enterKey");
    QTest::newRow("DHCP, Apply") << false << false;
    QTest::newRow("manual, Apply") << true << false;
    QTest::newRow("manual, Enter in the password box") << true << true;
}

void DialogsTest::configApplySendsOneCommand() {
    QFETCH(bool, manual);
    QFETCH(bool, enterKey);
    FakeLibrary fake;
    // DHCP byte 0 for the manual rows and 1 for the DHCP row, so each row opens in the mode it
    // then applies.
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera", "255.255.255.0", "10.77.1.254", manual ? 0 : 1);
    CConfigIP dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    if (manual) {
        // New addresses are entered only in manual mode; the DHCP row sends just the mode.
        dlg.m_ipAddress->SetAddress(192, 168, 5, 20);
        dlg.m_subnetMask->SetAddress(255, 255, 252, 0);
        dlg.m_gateway->SetAddress(192, 168, 5, 1);
        dlg.m_gateway->Field(2)->clear();  // a blank field is sent as 0
    }
    // The password box gets the focus first because Type sends its keys to the focused widget.
    Edit(dlg, IDC_PASSWORD)->setFocus();
    Type(QStringLiteral("pw"));
    // Type goes through Latin-1 key clicks, so the non-ASCII part is inserted as text instead.
    Edit(dlg, IDC_PASSWORD)->insert(QString::fromUtf8("\xc3\xa9"));  // a non-ASCII letter
    // Enter in the password box must act like Apply.
    if (enterKey)
        QTest::keyClick(Edit(dlg, IDC_PASSWORD), Qt::Key_Return);
    else
        Button(dlg, IDOK)->click();

    QVERIFY(!dlg.isVisible());
    // Both ways accept the dialog with IDOK.
    QCOMPARE(dlg.result(), int(IDOK));
    const auto calls = fake.Calls();
    // Exactly three calls in order: the handle is opened, the one command matching the mode is
    // sent, and the handle is closed.
    QCOMPARE(fake.CallNames(), QStringList({"open", manual ? "setNetwork" : "setDHCP", "close"}));
    const FakeLibrary::Call &command = calls[1];
    QCOMPARE(command.text, QByteArray("pw\xc3\xa9"));  // UTF-8
    QCOMPARE(command.values[0], 0x5Fu);                // the record's MAC
    if (manual) {
        QCOMPARE(command.values[1], Ip("192.168.5.20"));
        QCOMPARE(command.values[2], Ip("255.255.252.0"));
        QCOMPARE(command.values[3], Ip("192.168.0.1"));
    } else {
        QCOMPARE(command.values[1], 1u);
    }
    // Every handle opened for Apply is closed again.
    QCOMPARE(fake.m_openHandles, 0);
}

void DialogsTest::configEscapeSendsNothing() {
    FakeLibrary fake;
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera");
    CConfigIP dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    // Escape is pressed in the password box, the same box where Enter applies.
    Edit(dlg, IDC_PASSWORD)->setFocus();
    QTest::keyClick(Edit(dlg, IDC_PASSWORD), Qt::Key_Escape);
    QVERIFY(!dlg.isVisible());
    // Cancel gives IDCANCEL and the library is not even opened.
    QCOMPARE(dlg.result(), int(IDCANCEL));
    QVERIFY(fake.Calls().empty());
}

void DialogsTest::configFailureShowsTheBoxAndCloses_data() {
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("text");
    // The refused row takes its number and message from the fake's last error; the no-handle row
    // shows -1 and an empty message even though the fake still holds 7 and its message.
    QTest::newRow("refused by the device")
        << false << "An Error occurred.\nError Number: 7\nError Message: Invalid password\n";
    QTest::newRow("no handle") << true << "An Error occurred.\nError Number: -1\nError Message: \n";
}

void DialogsTest::configFailureShowsTheBoxAndCloses() {
    QFETCH(bool, openFails);
    QFETCH(QString, text);
    FakeLibrary fake;
    fake.m_openFails = openFails;
    // A command result of 1 is the refusal; the record's DHCP byte 1 makes the command setDHCP.
    fake.m_commandResult = 1;
    fake.m_lastErrorCode = 7;
    fake.m_lastErrorMessage = "Invalid password";
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera", "255.255.255.0", "0.0.0.0", 1);
    CConfigIP dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    // The watcher accepts the one message box as it opens, so the modal box does not block the
    // click below.
    ModalWatcher watcher;
    watcher.Then(watcher.AcceptBox());
    Button(dlg, IDOK)->click();
    VerifyOneBox(watcher, text);
    // After the box the dialog closes instead of staying open for another try.
    QVERIFY(!dlg.isVisible());
    // Both rows count one setDHCP call, the no-handle row included.
    QCOMPARE(fake.Count("setDHCP"), 1);
}

void DialogsTest::rebootOpensWithDeviceLines() {
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera 9");
    CReboot dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // The product line separates label and value with a tab and the MAC line with spaces; both
    // comparisons are exact.
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_PRODUCT), QStringLiteral("Product Name:\tCamera 9"));
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_MAC), QStringLiteral("MAC Address:    0a:1b:2c:3d:4e:5f"));
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_PASSWORD), QString());
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_STATUS), QString());
    // The password box has the focus on opening.
    QCOMPARE(QApplication::focusWidget(), dlg.GetDlgItem(IDC_REBOOT_PASSWORD));
}

void DialogsTest::rebootPollsUntilTheDeviceAnswers_data() {
    QTest::addColumn<int>("answersAt");  // the first query that answers; 0: none does
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("queries");
    // One query, then up to 40 pauses each followed by a query: a device first answering at query
    // 41 is still Ready, while one that never answers gets Timed out after 41 queries.
    QTest::newRow("answers at once") << 1 << "Status: Ready" << 1;
    QTest::newRow("answers after one pause") << 2 << "Status: Ready" << 2;
    QTest::newRow("answers after the 40th pause") << 41 << "Status: Ready" << 41;
    QTest::newRow("never answers") << 0 << "Status: Timed out" << 41;
}

void DialogsTest::rebootPollsUntilTheDeviceAnswers() {
    QFETCH(int, answersAt);
    QFETCH(QString, status);
    QFETCH(int, queries);
    FakeLibrary fake;
    // Query number call returns 0 from answersAt on and -2 before it; answersAt 0 makes every
    // query return -2.
    fake.m_queryResult = [answersAt](int call) {
        return answersAt != 0 && call >= answersAt ? 0 : -2;
    };
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera");
    CReboot dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    Edit(dlg, IDC_REBOOT_PASSWORD)->setText(QStringLiteral("admin"));
    // click() returns only after the polling has ended, so the status read next is the final one.
    Button(dlg, IDC_REBOOT_BUTTON)->click();
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_STATUS), status);
    QCOMPARE(fake.Count("reboot"), 1);
    // calls[1], right after the open, is the reboot command and carries the typed password.
    QCOMPARE(fake.Calls()[1].text, QByteArray("admin"));
    // For answersAt 41 this is 41 queries, and the pause list checked next then holds 40 entries
    // of 500.
    QCOMPARE(fake.Count("query"), queries);
    // One pause of 500 ms before every query but the first.
    QCOMPARE(fake.m_sleeps, std::vector<std::uint32_t>(static_cast<std::size_t>(queries - 1), 500u));
    QCOMPARE(fake.CallNames().last(), QStringLiteral("close"));
    QCOMPARE(fake.m_openHandles, 0);
    // The dialog stays open after a reboot, and the wait cursor has been removed.
    QVERIFY(dlg.isVisible());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void DialogsTest::rebootShowsRebootingWhilePolling() {
    FakeLibrary fake;
    // The first four queries go unanswered and the fifth answers, so polling spans four pauses.
    fake.m_queryResult = [](int call) {
        return call >= 5 ? 0 : -2;
    };
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera");
    CReboot dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    // The pauses really wait here, so that the window is seen mid-way.
    System().sleep = [](std::uint32_t) {
        // Four pauses of 20 ms give about 80 ms of polling in which the 5 ms probe can fire.
        QThread::msleep(20);
    };
    QStringList seenWhileBusy;
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
        // Samples only while the dialog is busy and at least one query has run, so only the
        // polling phase is recorded.
        if (dlg.IsBusy() && fake.Count("query") > 0) {
            seenWhileBusy << ControlText(&dlg, IDC_REBOOT_STATUS);
            QVERIFY(QApplication::overrideCursor() != nullptr);
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
    });
    probe.start(5);
    Button(dlg, IDC_REBOOT_BUTTON)->click();
    QVERIFY(!seenWhileBusy.isEmpty());
    seenWhileBusy.removeDuplicates();
    // Every sample taken during polling showed the same status line.
    QCOMPARE(seenWhileBusy, QStringList{"Status: Rebooting"});
    // Once polling ends the status turns to Ready.
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_STATUS), QStringLiteral("Status: Ready"));
}

void DialogsTest::rebootRefusedLeavesStatus_data() {
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused by the device")
        << false << "An Error occured while rebooting the device.\nError Number: 1\nError Message: Invalid password\n";
    QTest::newRow("no handle") << true
                               << "An Error occured while rebooting the device.\nError Number: -1\nError Message: \n";
}

void DialogsTest::rebootRefusedLeavesStatus() {
    QFETCH(bool, openFails);
    QFETCH(QString, text);
    FakeLibrary fake;
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera");
    CReboot dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    // A first press succeeds; the second is refused and leaves "Ready".
    Button(dlg, IDC_REBOOT_BUTTON)->click();
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_STATUS), QStringLiteral("Status: Ready"));
    // The failure settings take effect only now, so they affect only the second press.
    fake.m_openFails = openFails;
    fake.m_commandResult = 1;
    fake.m_lastErrorCode = 1;
    fake.m_lastErrorMessage = "Invalid password";
    ModalWatcher watcher;
    watcher.Then(watcher.AcceptBox());
    Button(dlg, IDC_REBOOT_BUTTON)->click();
    // The reboot box has its own first line, compared exactly.
    VerifyOneBox(watcher, text);
    QCOMPARE(ControlText(&dlg, IDC_REBOOT_STATUS), QStringLiteral("Status: Ready"));
    // The count is still the one query from the first press.
    QCOMPARE(fake.Count("query"), 1);  // no polling after the refusal
    // A refused reboot leaves the dialog open.
    QVERIFY(dlg.isVisible());
}

void DialogsTest::rebootEnterClosesUnlessRebootHasFocus() {
    FakeLibrary fake;
    const DeviceRecord record = MakeRecord(kMac, "10.77.1.2", "Camera");
    {
        CReboot dlg;
        dlg.m_pDevice = &record;
        dlg.Create();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The keys land in the password box, which has the focus on opening.
        Type(QStringLiteral("admin"));
        // Enter from the password box closes the dialog with IDOK and sends no reboot.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(IDOK));
        QCOMPARE(fake.Count("reboot"), 0);
    }
    CReboot dlg;
    dlg.m_pDevice = &record;
    dlg.Create();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // One Tab moves the focus from the password box to the reboot button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dlg.GetDlgItem(IDC_REBOOT_BUTTON));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // With the reboot button focused, Enter presses it: one reboot goes out and the dialog stays
    // open.
    QVERIFY(dlg.isVisible());
    QCOMPARE(fake.Count("reboot"), 1);
}

QTEST_MAIN(DialogsTest)
#include "ui_dialogs_test.moc"
