// The application against simulated devices in a private network lab: the
// finder lists what the real library finds and exports it, tells which
// interfaces an empty search went out on, and the command dialogs change the
// simulated devices. Run by run_in_lab.sh inside the lab's client
// namespace; refuses to run anywhere else.
#include "app_test_support.h"
#include "app_text.h"
#include "config_ip.h"
#include "device_info.h"
#include "finder_dlg.h"
#include "ip_address_ctrl.h"
#include "lab_support.h"
#include "list_ctrl.h"
#include "reboot.h"
#include "record_copies.h"
#include "resource.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The window's search with shorter times than its own: the simulators
// answer at once, and nothing else is on the lab's links. The idle time
// leaves room for a busy machine, where one simulator may answer well after
// another.
constexpr std::uint32_t kIdleMs = 1500;
// The whole search is capped at this total, while the idle time above can end it earlier once
// answers stop coming.
constexpr std::uint32_t kTotalMs = 4000;

// Returns the dialog in a unique_ptr so a test can destroy it at a chosen point, as
// finderListsTheSimulatedDevices does with reset() to check that the record copies are freed with
// the window.
std::unique_ptr<CFinderDlg> OpenFinder() {
    auto dlg = std::make_unique<CFinderDlg>();
    dlg->Create();
    return dlg;
}

// Waits up to 60 s until the dialog is no longer busy and the first row's IP column (3) has left
// the "Searching..." placeholder. A "No devices found." row also counts as listed, which the
// empty-search tests rely on. Returns false on timeout so the caller's QVERIFY fails.
bool Listed(CFinderDlg &dlg) {
    return QTest::qWaitFor(
        [&] {
            return !dlg.IsBusy() && dlg.DeviceList()->GetItemCount() > 0 &&
                   dlg.DeviceList()->GetItemText(0, 3) != QStringLiteral("Searching...");
        },
        60000);
}

// Scans column 3 (the IP text) row by row and returns -1 when no row shows that address.
int RowOf(CListCtrl *list, const QString &ip) {
    for (int row = 0; row < list->GetItemCount(); ++row)
        if (list->GetItemText(row, 3) == ip)
            return row;
    return -1;
}

// Reads the row's item data as the DeviceRecord the list keeps for it. It returns nullptr when the
// address is not listed, so callers that dereference it directly assume the device answered.
const DeviceRecord *RecordOf(CListCtrl *list, const QString &ip) {
    const int row = RowOf(list, ip);
    return row < 0 ? nullptr : reinterpret_cast<const DeviceRecord *>(list->GetItemData(row));
}

// The cell's centre in viewport coordinates, which is where QTest::mouseClick on the viewport
// expects its point.
QPoint Cell(CListCtrl *list, int row, int subItem) {
    return list->visualRect(list->model()->index(row, subItem)).center();
}

// Clicks the row's product text, as a user selects a device.
void Select(CListCtrl *list, int row) {
    // Column 2 is clicked because a click on the web symbol in column 0 starts the browser, which
    // initTestCase makes fatal.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Cell(list, row, 2));
}

template <class T>
T *Item(CDialog *dlg, int id) {
    // Yields null when no control has that ID or the control is not a T.
    return qobject_cast<T *>(dlg->GetDlgItem(id));
}

}  // namespace

// Each private slot is one test. init and cleanup check that no DeviceRecord copies are alive
// around every test, so a copy left behind fails the test that made it.
class LabAppTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { QCOMPARE(RecordCopiesAlive(), 0L); }
    void cleanup() { QCOMPARE(RecordCopiesAlive(), 0L); }
    void finderListsTheSimulatedDevices();
    void noDevicesFoundWhenNothingAnswers();
    void exportAfterARealSearch();
    void noDevicesHintNamesTheLabsInterfaces();
    void setDhcpChangesTheDevice();
    void setNetworkChangesTheDevice();
    void wrongPasswordShowsTheDevicesErrorAndCloses();
    void rebootWaitsUntilTheDeviceIsBack();
    void refusedRebootLeavesTheStatus();
};

// Runs once before all tests. It stops at once outside the lab, routes every search through the
// shorter times, and makes any browser start abort the run.
void LabAppTest::initTestCase() {
    QString why;
    if (!InsideLab(&why))
        QFAIL(qPrintable(QStringLiteral("refusing to open sockets outside the network lab: ") + why));
    // Every search the finder starts goes through this hook, so a refresh also uses kIdleMs and
    // kTotalMs.
    Orvo().startSyncSearch = [](OrvoHandle handle) {
        return OrvoStartSyncSearchEx(handle, kIdleMs, kTotalMs);
    };
    // qFatal ends the whole run, because a browser start happens inside the application, where a
    // QFAIL could not stop the test.
    System().openUrl = [](QWidget *, const QString &url) {
        qFatal("unexpected browser start for %s", qPrintable(url));
    };
}

// One camera answers on link 1 and two printers on link 2. The expected rows show each simulated
// device addressed from .2 on its link's 10.77.N network.
void LabAppTest::finderListsTheSimulatedDevices() {
    SimulatedDevice camera(
        1, {"--mac", "02:00:00:00:01:01", "--dhcp", "1", "--product", "Lab Camera", "--gateway", "10.77.1.254"});
    SimulatedDevice printers(2, {"--mac", "02:00:00:00:02:01", "--count", "2", "--product", "Lab Printer {n}"});
    QVERIFY2(camera.Ready() && printers.Ready(), qPrintable(camera.Errors() + printers.Errors()));
    QStringList urls;
    // Records URLs instead of opening them. The fatal hook is put back at the end of this test.
    System().openUrl = [&urls](QWidget *, const QString &url) {
        urls << url;
    };

    auto dlg = OpenFinder();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    QSet<QString> rows;
    // The rows are collected as "ip|mac|product" strings in a set, so the comparison does not
    // depend on the order in which answers arrived.
    for (int row = 0; row < list->GetItemCount(); ++row)
        rows << list->GetItemText(row, 3) + "|" + list->GetItemText(row, 1) + "|" + list->GetItemText(row, 2);
    QCOMPARE(rows, QSet<QString>({"10.77.1.2|02:00:00:00:01:01|Lab Camera", "10.77.2.2|02:00:00:00:02:01|Lab Printer 1",
                                  "10.77.2.3|02:00:00:00:02:02|Lab Printer 2"}));
    // After a search, the first row comes up selected and focused.
    QCOMPARE(list->GetItemState(0, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    // One record copy is kept per listed device: three rows, three copies.
    QCOMPARE(RecordCopiesAlive(), 3L);

    // Device Information of the camera, from the record the library returned.
    Select(list, RowOf(list, "10.77.1.2"));
    QString details;
    // The handler runs when the next modal window opens. SendCommand blocks in that window's loop
    // until the handler closes it with IDOK, and Done() reports whether the handler ran.
    ModalWatcher watcher;
    watcher.Then([&details](QWidget *w) {
        details = ControlText(w, IDC_DEVICE_DETAILS);
        qobject_cast<CDialog *>(w)->SendCommand(IDOK);
    });
    dlg->SendCommand(IDC_DEVICE_INFO);
    QVERIFY(watcher.Done());
    QCOMPARE(details,
             QStringLiteral("MAC Address: 02:00:00:00:01:01\nIP Address: 10.77.1.2\nSubnet Mask: 255.255.255.0\n"
                            "Gateway Address: 10.77.1.254\nDHCP Mode: Enabled\n"));

    // The web symbol of the second printer opens its web interface; its text does not.
    const int printer2 = RowOf(list, "10.77.2.3");
    // Clicking the MAC text of the second printer must not open anything.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Cell(list, printer2, 1));
    QVERIFY(urls.isEmpty());
    const QRect symbolCell = list->visualRect(list->model()->index(printer2, 0));
    // The symbol sits at the cell's left edge, so the click lands 10 px in from the left rather
    // than at the cell's centre.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(symbolCell.left() + 10, symbolCell.center().y()));
    QCOMPARE(urls, QStringList{"http://10.77.2.3"});

    // A refresh empties the list, frees the copies and lists the devices again.
    bool sawSearching = false;
    // Polls every 20 ms while Listed turns the event loop during the refresh. It can catch the
    // in-between state: busy, a single placeholder row, and no record copies alive.
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
        if (dlg->IsBusy() && list->GetItemCount() == 1 && list->GetItemText(0, 3) == QStringLiteral("Searching...") &&
            RecordCopiesAlive() == 0)
            sawSearching = true;
    });
    probe.start(20);
    dlg->SendCommand(IDC_REFRESH);
    QVERIFY(Listed(*dlg));
    QVERIFY(sawSearching);
    QCOMPARE(list->GetItemCount(), 3);
    QCOMPARE(RecordCopiesAlive(), 3L);
    // Destroying the window must free the three copies it held.
    dlg.reset();
    QCOMPARE(RecordCopiesAlive(), 0L);
    // Restores the fatal browser hook that the recorder replaced at the start of this test.
    System().openUrl = [](QWidget *, const QString &url) {
        qFatal("unexpected browser start for %s", qPrintable(url));
    };
}

// The simulator runs but never answers, so the search ends with the placeholder row only.
void LabAppTest::noDevicesFoundWhenNothingAnswers() {
    SimulatedDevice silent(1, {"--silent"});
    QVERIFY2(silent.Ready(), qPrintable(silent.Errors()));
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    QCOMPARE(list->GetItemCount(), 1);
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    // The placeholder row is not selected, so Device Information has no device to show and answers
    // with a message box.
    QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), -1);
    ModalWatcher watcher;
    // AcceptBox records the box's text and caption in m_boxes and closes it.
    watcher.Then(watcher.AcceptBox());
    dlg->SendCommand(IDC_DEVICE_INFO);
    QVERIFY(watcher.Done());
    QCOMPARE(watcher.m_boxes[0].text, QStringLiteral("No device is selected.\n"));
}

void LabAppTest::exportAfterARealSearch() {
    // The camera's product name is "Lab Caf\xe9, \"Pro\"" in Latin-1: not
    // UTF-8, with a comma and quotes.
    SimulatedDevice camera(1, {"--mac", "02:00:00:00:01:01", "--dhcp", "1", "--gateway", "10.77.1.254", "--omit", "13",
                               "--element", "13:4c616220436166e92c202250726f22"});
    SimulatedDevice printers(
        2, {"--mac", "02:00:00:00:02:01", "--count", "2", "--product", "Lab Printer {n}", "--mask", "255.255.0.0"});
    QVERIFY2(camera.Ready() && printers.Ready(), qPrintable(camera.Errors() + printers.Errors()));
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    QCOMPARE(list->GetItemCount(), 3);

    // The folder is checked afterwards to hold only the export, so no temporary or backup file may
    // be left beside it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("lab.csv"));
    ModalWatcher watcher;
    // SaveAs fills in and accepts the file dialog that the export opens.
    watcher.Then([&path](QWidget *w) { SaveAs(w, path); });
    QVERIFY(dlg->ExportAction()->isEnabled());
    dlg->ExportAction()->trigger();
    QVERIFY(watcher.Done());
    // A successful export shows no message box.
    QVERIFY(watcher.m_boxes.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Four records: the header plus one per listed device.
    const QList<QStringList> records = ParseCsv(file.readAll());
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[0], QStringList({"ip", "mac", "product", "dhcp", "subnet_mask", "gateway", "local_address"}));
    // Keyed by IP. The printers were given no gateway, so it reads 0.0.0.0. local_address is the
    // lab's client address (10.77.N.1) on the link the device answered on.
    const QMap<QString, QStringList> expected = {
        {"10.77.1.2",
         {"10.77.1.2", "02:00:00:00:01:01", "Lab Caf\u00e9, \"Pro\"", "true", "255.255.255.0", "10.77.1.254",
          "10.77.1.1"}},
        {"10.77.2.2",
         {"10.77.2.2", "02:00:00:00:02:01", "Lab Printer 1", "false", "255.255.0.0", "0.0.0.0", "10.77.2.1"}},
        {"10.77.2.3",
         {"10.77.2.3", "02:00:00:00:02:02", "Lab Printer 2", "false", "255.255.0.0", "0.0.0.0", "10.77.2.1"}},
    };
    // In the list's order, field by field, and as the rows show them.
    for (int row = 0; row < 3; ++row) {
        // Record row+1 must match list row row, so the export follows the list's order and not the
        // order in which answers arrived.
        const QStringList &record = records[row + 1];
        const QString ip = list->GetItemText(row, 3);
        QVERIFY2(expected.contains(ip), qPrintable(ip));
        QCOMPARE(record.size(), expected[ip].size());
        for (qsizetype field = 0; field < record.size(); ++field)
            QCOMPARE(record[field], expected[ip][field]);
        // MAC and product must be written exactly as the list shows them.
        QCOMPARE(record[1], list->GetItemText(row, 1));
        QCOMPARE(record[2], list->GetItemText(row, 2));
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"lab.csv"});
}

void LabAppTest::noDevicesHintNamesTheLabsInterfaces() {
    // The interfaces as the application reads them here: the lab's client
    // side of every link.
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    QStringList lines = list->GetItemToolTip(0, 3).split(u'\n');
    // The doctor's line comes last when this machine has the tool installed.
    if (System().toolInstalled())
        QCOMPARE(lines.takeLast(), QStringLiteral("\"sudo orvo doctor\" in a terminal shows whether answers arrive "
                                                  "and what on this machine drops them."));
    // Five lines: the heading, the three interfaces and the firewall line.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.takeFirst(), QStringLiteral("IPv4 interfaces up when the search ran:"));
    QCOMPARE(lines.takeLast(),
             QStringLiteral("Answers come as unicast from UDP port 2362, and a host firewall may drop "
                            "them (see \"No devices found?\" in the README)."));
    // Sorted because the interfaces may be listed in any order.
    lines.sort();
    QCOMPARE(lines, QStringList({"    c1: 10.77.1.1", "    c2: 10.77.2.1", "    c3: 10.77.3.1"}));
}

void LabAppTest::setDhcpChangesTheDevice() {
    // DHCP starts off, and the password check uses a random challenge each time.
    SimulatedDevice device(
        1, {"--mac", "02:00:00:00:01:01", "--dhcp", "0", "--password", "lab-pw", "--challenge", "random"});
    QVERIFY2(device.Ready(), qPrintable(device.Errors()));
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    QCOMPARE(RecordOf(list, "10.77.1.2")->dhcpEnabled, std::uint8_t{0});
    Select(list, RowOf(list, "10.77.1.2"));

    bool wasManual = false;
    ModalWatcher watcher;
    watcher.Then([&wasManual](QWidget *w) {
        auto *config = qobject_cast<CConfigIP *>(w);
        // The dialog takes its mode from the selected record; with DHCP off it must open in mode
        // 1.
        wasManual = config != nullptr && config->m_mode == 1;
        Item<QRadioButton>(config, IDC_RADIO_DHCP)->click();
        Item<QLineEdit>(config, IDC_PASSWORD)->setText(QStringLiteral("lab-pw"));
        Item<QPushButton>(config, IDOK)->click();
    });
    dlg->SendCommand(IDC_CONFIG_IP);
    QVERIFY(watcher.Done());
    QVERIFY(wasManual);
    QVERIFY(watcher.m_boxes.isEmpty());
    // The list keeps the old values until the next refresh.
    QCOMPARE(RecordOf(list, "10.77.1.2")->dhcpEnabled, std::uint8_t{0});
    // Only a new search reads the device's changed state.
    dlg->SendCommand(IDC_REFRESH);
    QVERIFY(Listed(*dlg));
    QVERIFY(RecordOf(list, "10.77.1.2") != nullptr);
    QCOMPARE(RecordOf(list, "10.77.1.2")->dhcpEnabled, std::uint8_t{1});
}

void LabAppTest::setNetworkChangesTheDevice() {
    // Starts in DHCP mode on link 2. The dialog switches it to a fixed address on the same link.
    SimulatedDevice device(2, {"--mac", "02:00:00:00:02:01", "--password", "pw2", "--dhcp", "1"});
    QVERIFY2(device.Ready(), qPrintable(device.Errors()));
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    Select(list, RowOf(list, "10.77.2.2"));

    ModalWatcher watcher;
    watcher.Then([](QWidget *w) {
        auto *config = qobject_cast<CConfigIP *>(w);
        Item<QRadioButton>(config, IDC_RADIO_MANUAL)->click();
        config->m_ipAddress->SetAddress(10, 77, 2, 77);
        config->m_subnetMask->SetAddress(255, 255, 0, 0);
        config->m_gateway->SetAddress(10, 77, 2, 1);
        Item<QLineEdit>(config, IDC_PASSWORD)->setText(QStringLiteral("pw2"));
        // Return in the password field must act as OK, covering the keyboard path.
        QTest::keyClick(Item<QLineEdit>(config, IDC_PASSWORD), Qt::Key_Return);
    });
    dlg->SendCommand(IDC_CONFIG_IP);
    QVERIFY(watcher.Done());
    QVERIFY(watcher.m_boxes.isEmpty());
    // Before a refresh the row is still found under the old address.
    QCOMPARE(list->GetItemText(RowOf(list, "10.77.2.2"), 1), QStringLiteral("02:00:00:00:02:01"));
    dlg->SendCommand(IDC_REFRESH);
    QVERIFY(Listed(*dlg));
    // After the refresh the device answers from its new address.
    const DeviceRecord *record = RecordOf(list, "10.77.2.77");
    QVERIFY(record != nullptr);
    QCOMPARE(FormatIPv4(record->subnetMask), QStringLiteral("255.255.0.0"));
    QCOMPARE(FormatIPv4(record->gateway), QStringLiteral("10.77.2.1"));
    QCOMPARE(record->dhcpEnabled, std::uint8_t{0});
}

void LabAppTest::wrongPasswordShowsTheDevicesErrorAndCloses() {
    // The simulator refuses a wrong password with code 5 and this message, which the application
    // must show as sent.
    SimulatedDevice device(1, {"--mac", "02:00:00:00:01:01", "--password", "right", "--refuse-code", "5",
                               "--refuse-message", "Wrong password"});
    QVERIFY2(device.Ready(), qPrintable(device.Errors()));
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    Select(list, RowOf(list, "10.77.1.2"));
    bool closedAfterBox = false;
    // QPointer turns null if the configuration dialog is deleted, so the check after SendCommand
    // is valid either way.
    QPointer<QWidget> config;
    ModalWatcher watcher;
    watcher.Then([&config](QWidget *w) {
        config = w;
        Item<QRadioButton>(qobject_cast<CDialog *>(w), IDC_RADIO_DHCP)->click();
        Item<QLineEdit>(qobject_cast<CDialog *>(w), IDC_PASSWORD)->setText(QStringLiteral("wrong"));
        Item<QPushButton>(qobject_cast<CDialog *>(w), IDOK)->click();
    });
    // Queued second: handles the error box that the failed change raises while the configuration
    // dialog is still open.
    watcher.Then(watcher.AcceptBox());
    dlg->SendCommand(IDC_CONFIG_IP);
    // Read only after SendCommand returns. By then the dialog must be deleted or hidden.
    closedAfterBox = config.isNull() || !config->isVisible();
    QVERIFY(watcher.Done());
    QCOMPARE(watcher.m_boxes.size(), 1);
    QCOMPARE(watcher.m_boxes[0].text,
             QStringLiteral("An Error occurred.\nError Number: 5\nError Message: Wrong password\n"));
    QCOMPARE(watcher.m_boxes[0].caption, AppName());
    QVERIFY(closedAfterBox);
    dlg->SendCommand(IDC_REFRESH);
    QVERIFY(Listed(*dlg));
    // The refused change left DHCP as it was.
    QCOMPARE(RecordOf(list, "10.77.1.2")->dhcpEnabled, std::uint8_t{0});
}

void LabAppTest::rebootWaitsUntilTheDeviceIsBack() {
    // The simulator stays down for 1500 ms after a reboot, long enough for several 50 ms probes.
    SimulatedDevice device(3, {"--mac", "02:00:00:00:03:01", "--password", "pw3", "--reboot-time", "1500"});
    QVERIFY2(device.Ready(), qPrintable(device.Errors()));
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    Select(list, RowOf(list, "10.77.3.2"));

    QStringList statusWhileBusy;
    QString finalStatus;
    ModalWatcher watcher;
    QTimer probe;
    watcher.Then([&](QWidget *w) {
        auto *reboot = qobject_cast<CReboot *>(w);
        // The probe can fire during the click only if the reboot dialog turns the event loop while
        // it waits. The "Rebooting" check at the end relies on that.
        connect(&probe, &QTimer::timeout, [&statusWhileBusy, reboot] {
            if (reboot->IsBusy())
                statusWhileBusy << ControlText(reboot, IDC_REBOOT_STATUS);
        });
        probe.start(50);
        Item<QLineEdit>(reboot, IDC_REBOOT_PASSWORD)->setText(QStringLiteral("pw3"));
        Item<QPushButton>(reboot, IDC_REBOOT_BUTTON)->click();
        // Stopped before the dialog is closed, so the probe never reads a deleted dialog.
        probe.stop();
        finalStatus = ControlText(reboot, IDC_REBOOT_STATUS);
        reboot->SendCommand(IDOK);
    });
    dlg->SendCommand(IDC_REBOOT_DEVICE);
    QVERIFY(watcher.Done());
    QVERIFY(watcher.m_boxes.isEmpty());
    QCOMPARE(finalStatus, QStringLiteral("Status: Ready"));
    QVERIFY(statusWhileBusy.contains(QStringLiteral("Status: Rebooting")));
}

void LabAppTest::refusedRebootLeavesTheStatus() {
    // Without a matching password the simulator refuses the reboot with code 1.
    SimulatedDevice device(3, {"--mac", "02:00:00:00:03:01", "--password", "pw3"});
    QVERIFY2(device.Ready(), qPrintable(device.Errors()));
    auto dlg = OpenFinder();
    QVERIFY(Listed(*dlg));
    CListCtrl *list = dlg->DeviceList();
    Select(list, RowOf(list, "10.77.3.2"));
    QString statusAfter = QStringLiteral("<unset>");
    bool stillOpen = false;
    ModalWatcher watcher;
    watcher.Then([&](QWidget *w) {
        auto *reboot = qobject_cast<CReboot *>(w);
        Item<QLineEdit>(reboot, IDC_REBOOT_PASSWORD)->setText(QStringLiteral("nope"));
        Item<QPushButton>(reboot, IDC_REBOOT_BUTTON)->click();
        // Read after the error box was accepted. The refused reboot must leave the status empty
        // and the dialog open.
        statusAfter = ControlText(reboot, IDC_REBOOT_STATUS);
        stillOpen = reboot->isVisible();
        reboot->SendCommand(IDOK);
    });
    // Queued after the reboot handler. It handles the box that appears during the click at 403,
    // before that handler goes on.
    watcher.Then(watcher.AcceptBox());
    dlg->SendCommand(IDC_REBOOT_DEVICE);
    QVERIFY(watcher.Done());
    QCOMPARE(watcher.m_boxes.size(), 1);
    QCOMPARE(watcher.m_boxes[0].text,
             QStringLiteral(
                 "An Error occured while rebooting the device.\nError Number: 1\nError Message: Invalid password\n"));
    QCOMPARE(statusAfter, QString());
    QVERIFY(stillOpen);
}

// QTEST_MAIN builds the QApplication that the widget tests need and runs every slot in order.
QTEST_MAIN(LabAppTest)
#include "lab_app_test.moc"
