// The batch window against fake devices (no sockets): the range assigned
// with its skips, cells edited under the address rules, the check and its
// conflicts, the run with its live statuses, its stop and the window closed
// during it, the report, the re-run that sends nothing, plans as files,
// device texts escaped, and the finder's entry and its searches held off
// while a run goes on.
#include "app_test_support.h"
#include "assign_dlg.h"
#include "batch_dlg.h"
#include "batch_engine.h"
#include "batch_text.h"
#include "device_keys.h"
#include "finder_dlg.h"
#include "list_ctrl.h"
#include "record_copies.h"
#include "resource.h"

#include <provision/live_check.h>
#include <provision/plan.h>
#include <provision/runner.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

const char *Status(provision::RowStatus status) {
    return provision::StatusName(status);
}

DeviceRecord Device(int n, const char *ip, const char *product = "Camera", const char *gateway = "10.0.0.1") {
    const std::uint8_t mac[6] = {0x02, 0x4f, 0x0a, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    DeviceRecord record = MakeRecord(mac, ip, product, "255.255.255.0", gateway);
    record.validFields |= VALID_DHCP;
    record.localAddress = Ip("10.0.0.200");
    return record;
}

orvofmt::Mac MacOf(int n) {
    return {0x02, 0x4f, 0x0a, 0x00, 0x00, static_cast<std::uint8_t>(n)};
}

// A batch window over fake devices, this host being 10.0.0.200.
struct Batch {
    explicit Batch(const std::vector<DeviceRecord> &devices) {
        fake.m_interfaces = {{QStringLiteral("eth0"), QStringLiteral("10.0.0.200")}};
        for (const DeviceRecord &device : devices)
            net.Add(device);
        // Fake devices answer at once.
        BatchSearchTimes() = {};
        BatchSearchTimes().idleMs = 20;
        dlg = std::make_unique<CBatchDlg>(devices);
        dlg->show();
    }
    ~Batch() {
        // A run that a failed check left waiting ends before the window goes.
        net.Release();
        dlg.reset();
    }

    int Row(int n) const { return dlg->Model()->RowOf(MacOf(n)); }
    QString Cell(int n, int column) const { return dlg->Model()->index(Row(n), column).data().toString(); }
    QString StatusOf(int n) const { return dlg->Model()->Row(Row(n)).status; }
    void Check(std::initializer_list<int> devices) {
        for (int n : devices)
            dlg->Model()->SetChecked(Row(n), true);
    }
    bool Idle() const {
        return QTest::qWaitFor([this] { return !dlg->Busy(); }, 20000);
    }

    FakeLibrary fake;
    FakeNetwork net{fake};
    std::unique_ptr<CBatchDlg> dlg;
};

struct Range {
    const char *first, *last, *mask, *gateway;
    bool keep = false;
    bool byMac = false;
};

// Fills the Assign Addresses dialog and presses OK; problems gets what the
// dialog showed when it stayed open (it is then cancelled).
void Assign(CBatchDlg &dlg, const Range &range, QString *problems = nullptr) {
    ModalWatcher watcher;
    watcher.Then([&](QWidget *w) {
        auto *assign = qobject_cast<CAssignDlg *>(w);
        QVERIFY(assign != nullptr);
        assign->FirstField()->setText(QString::fromLatin1(range.first));
        assign->LastField()->setText(QString::fromLatin1(range.last));
        assign->MaskField()->setText(QString::fromLatin1(range.mask));
        assign->GatewayField()->setText(QString::fromLatin1(range.gateway));
        assign->KeepBox()->setChecked(range.keep);
        assign->OrderBox()->setCurrentIndex(range.byMac ? 1 : 0);
        assign->accept();
        if (assign->isVisible()) {
            if (problems != nullptr)
                *problems = assign->ProblemLabel()->text();
            assign->reject();
        }
    });
    dlg.AssignAddresses();
    QVERIFY(watcher.Done());
}

// A text without its mnemonic and ellipsis, as accessible names give it.
QString PlainName(QString text) {
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text;
}

// Answers Apply's password dialog.
ModalWatcher::Handler Password(const QString &password) {
    return [password](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY(dialog != nullptr);
        auto *field = dialog->findChild<QLineEdit *>();
        QVERIFY(field != nullptr);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        field->setText(password);
        dialog->accept();
    };
}

// Checks and waits for the check's end.
bool CheckPlan(Batch &b) {
    b.dlg->Check();
    return b.Idle();
}

// Devices 1 to count at 10.0.0.11 and on.
std::vector<DeviceRecord> Numbered(int count) {
    std::vector<DeviceRecord> devices;
    for (int n = 1; n <= count; ++n)
        devices.push_back(Device(n, qPrintable(QStringLiteral("10.0.0.%1").arg(10 + n))));
    return devices;
}

// Plans every device into 10.0.0.40 and on, checks, and applies with the
// devices' commands held: returns once the first change waits.
bool StartHeldRun(CBatchDlg &dlg, FakeNetwork &net, ModalWatcher &watcher) {
    dlg.SelectAll();
    Assign(dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    dlg.Check();
    if (!QTest::qWaitFor([&] { return !dlg.Busy(); }, 20000))
        return false;
    net.Hold();
    watcher.Then(Password(QStringLiteral("pw")));
    dlg.Apply();
    // The first change goes alone.
    return QTest::qWaitFor([&] { return net.Waiting() == 1; }, 20000) && dlg.Running();
}

std::vector<DeviceRecord> FiveDevices() {
    return {Device(1, "10.0.0.11"), Device(2, "10.0.0.12"), Device(3, "10.0.0.13"), Device(4, "10.0.0.21", "Printer"),
            Device(5, "10.0.0.9", "Sensor")};
}

// A password map in dir giving device 1 the password "one", with mode;
// empty when it could not be written.
QString WritePasswordMap(const QTemporaryDir &dir, mode_t mode) {
    const QString path = dir.filePath(QStringLiteral("passwords.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("mac,password\n02:4f:0a:00:00:01,one\n") < 0)
        return {};
    file.close();
    return chmod(QFile::encodeName(path).constData(), mode) == 0 ? path : QString();
}

}  // namespace

class BatchTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QCOMPARE(RecordCopiesAlive(), 0L); }
    void cleanup() { QCOMPARE(RecordCopiesAlive(), 0L); }
    void opensWithTheDevicesAndNothingPlanned();
    void assignSkipsTakenAddresses_data();
    void assignSkipsTakenAddresses();
    void assignRefusesARangeTooSmallOrBroken();
    void editedCellRefused_data();
    void editedCellRefused();
    void conflictBlocksApply();
    void applyShowsLiveStatusesAndRerunIsUnchanged();
    void applySendsNothingWhenTheNetworkChangedSinceCheck();
    void applySendsNothingWhenAPasswordIsTooLongForADevice();
    void stopMidRunStartsNothingNew();
    void closingMidRunAsksThenStopsInOrder();
    void searchAgainKeepsThePlans();
    void closingDuringASearchEndsIt();
    void filterSortAndSelect();
    void hostileNameIsEscaped();
    void planFileRoundTripAndSites();
    void passwordMapReadableByOthersRefused();
    void passwordMapGivesEachDeviceItsOwn();
    void finderOpensTheWindowAndHoldsItsSearchesDuringARun();
};

void BatchTest::opensWithTheDevicesAndNothingPlanned() {
    Batch b(FiveDevices());
    BatchModel *model = b.dlg->Model();
    QCOMPARE(model->rowCount(), 5);
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, QStringList({"IP Address", "MAC Address", "Product", "DHCP", "New IP Address", "New Subnet Mask",
                                   "New Gateway", "New DHCP", "Status"}));
    for (const BatchRow &row : model->Rows()) {
        QVERIFY(row.planned.Empty());
        QVERIFY(!row.checked);
    }
    QCOMPARE(b.Cell(1, BatchModel::kMac), QStringLiteral("02:4f:0a:00:00:01"));
    QCOMPARE(b.Cell(1, BatchModel::kDhcp), batchtext::kDhcpOff);
    // Nothing to check, save or apply yet; no search was made.
    QVERIFY(!b.dlg->Button("Check")->isEnabled());
    QVERIFY(!b.dlg->Button("Apply")->isEnabled());
    QVERIFY(!b.dlg->Button("Save Plan")->isEnabled());
    QVERIFY(!b.dlg->Button("Stop")->isEnabled());
    QCOMPARE(b.net.Searches(), 0);
    QVERIFY(!b.dlg->isModal());
}

void BatchTest::assignSkipsTakenAddresses_data() {
    QTest::addColumn<bool>("byMac");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QStringList>("planned");  // of devices 1, 2, 3, 5 in that order
    // Skipped: 10.0.0.20 (the gateway), 10.0.0.21 (device 4, not checked),
    // 10.0.0.22 and 10.0.0.23 (hosts of this machine).
    QTest::newRow("by current address") << false << false
                                        << QStringList{"10.0.0.25", "10.0.0.26", "10.0.0.27", "10.0.0.24"};
    QTest::newRow("by hardware address") << true << false
                                         << QStringList{"10.0.0.24", "10.0.0.25", "10.0.0.26", "10.0.0.27"};
    // Devices 1, 2 and 3 already hold addresses of a range 10.0.0.11-30.
    QTest::newRow("keep those inside") << false << true
                                       << QStringList{"10.0.0.11", "10.0.0.12", "10.0.0.13", "10.0.0.14"};
}

void BatchTest::assignSkipsTakenAddresses() {
    QFETCH(bool, byMac);
    QFETCH(bool, keep);
    QFETCH(QStringList, planned);
    Batch b(FiveDevices());
    b.fake.m_interfaces << LocalInterface{QStringLiteral("eth1"), QStringLiteral("10.0.0.22")}
                        << LocalInterface{QStringLiteral("eth2"), QStringLiteral("10.0.0.23")};
    b.Check({1, 2, 3, 5});
    Assign(*b.dlg, keep ? Range{"10.0.0.11", "10.0.0.30", "255.255.255.0", "10.0.0.20", true, byMac}
                        : Range{"10.0.0.20", "10.0.0.30", "255.255.255.0", "10.0.0.20", false, byMac});
    QStringList got;
    for (int n : {1, 2, 3, 5}) {
        got << b.Cell(n, BatchModel::kNewIp);
        QCOMPARE(b.Cell(n, BatchModel::kNewMask), QStringLiteral("255.255.255.0"));
        QCOMPARE(b.Cell(n, BatchModel::kNewGateway), QStringLiteral("10.0.0.20"));
        QCOMPARE(b.Cell(n, BatchModel::kNewDhcp), batchtext::kDhcpOff);
    }
    QCOMPARE(got, planned);
    // The unchecked device keeps no plan.
    QVERIFY(b.dlg->Model()->Row(b.Row(4)).planned.Empty());
    QVERIFY(b.dlg->Button("Check")->isEnabled());
    QVERIFY(!b.dlg->Button("Apply")->isEnabled());
}

void BatchTest::assignRefusesARangeTooSmallOrBroken() {
    Batch b(FiveDevices());
    b.Check({1, 2, 3});
    QString problems;
    // Two addresses left once the gateway and device 4 are skipped.
    Assign(*b.dlg, {"10.0.0.20", "10.0.0.23", "255.255.255.0", "10.0.0.20"}, &problems);
    QCOMPARE(problems, batchtext::kAssignTooSmall.arg("10.0.0.20", "10.0.0.23", "3", "1"));
    Assign(*b.dlg, {"10.0.0.30", "10.0.0.20", "255.255.255.0", ""}, &problems);
    QVERIFY2(problems.contains(QStringLiteral("10.0.0.30")), qPrintable(problems));
    Assign(*b.dlg, {"10.0.0.20", "10.0.0.300", "255.255.255.0", ""}, &problems);
    QVERIFY2(problems.contains(batchtext::kNotAnAddress.arg("10.0.0.300")), qPrintable(problems));
    for (const BatchRow &row : b.dlg->Model()->Rows())
        QVERIFY(row.planned.Empty());

    b.dlg->Model()->SetAllChecked(false);
    Assign(*b.dlg, {"10.0.0.20", "10.0.0.30", "255.255.255.0", ""}, &problems);
    QCOMPARE(problems, batchtext::kAssignNothingChecked);
}

void BatchTest::editedCellRefused_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");  // part of the reason shown
    QTest::newRow("not an address") << int(BatchModel::kNewIp) << "10.0.0.256"
                                    << "10.0.0.256";
    QTest::newRow("broadcast address") << int(BatchModel::kNewIp) << "10.0.0.255"
                                       << "broadcast";
    QTest::newRow("this host's address") << int(BatchModel::kNewIp) << "10.0.0.200"
                                         << "10.0.0.200";
    QTest::newRow("mask with holes") << int(BatchModel::kNewMask) << "255.0.255.0"
                                     << "255.0.255.0";
    QTest::newRow("gateway outside") << int(BatchModel::kNewGateway) << "192.168.1.1"
                                     << "192.168.1.1";
    QTest::newRow("dhcp word") << int(BatchModel::kNewDhcp) << "maybe"
                               << "maybe";
}

void BatchTest::editedCellRefused() {
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, why);
    Batch b(FiveDevices());
    BatchModel *model = b.dlg->Model();
    // A good edit first: the row now plans 10.0.0.31/24 via 10.0.0.1, and
    // is checked.
    QVERIFY(model->setData(model->index(b.Row(1), BatchModel::kNewIp), "10.0.0.31", Qt::EditRole));
    QVERIFY(model->Row(b.Row(1)).checked);
    QVERIFY(model->setData(model->index(b.Row(1), BatchModel::kNewMask), "255.255.255.0", Qt::EditRole));
    QVERIFY(model->setData(model->index(b.Row(1), BatchModel::kNewGateway), "10.0.0.1", Qt::EditRole));
    const PlannedSetting before = model->Row(b.Row(1)).planned;
    // The guards of a device planned here, as `orvo plan` writes them.
    QCOMPARE(before.product, std::optional<std::string>("Camera"));
    QCOMPARE(before.currentIp, std::optional<std::uint32_t>(Ip("10.0.0.11")));

    QSignalSpy refused(model, &BatchModel::editRefused);
    // Through the table, as a user types into the cell.
    const QModelIndex cell = b.dlg->Proxy()->mapFromSource(model->index(b.Row(1), column));
    QVERIFY(!b.dlg->Proxy()->setData(cell, text, Qt::EditRole));
    QCOMPARE(refused.size(), 1);
    const QString reason = refused[0][1].toString();
    QVERIFY2(reason.contains(why), qPrintable(reason));
    QCOMPARE(b.dlg->StateLine()->text(), reason);
    const PlannedSetting after = model->Row(b.Row(1)).planned;
    QCOMPARE(after.ip, before.ip);
    QCOMPARE(after.mask, before.mask);
    QCOMPARE(after.gateway, before.gateway);
    QCOMPARE(after.dhcp, before.dhcp);
}

void BatchTest::conflictBlocksApply() {
    Batch b(FiveDevices());
    b.Check({1, 2});
    BatchModel *model = b.dlg->Model();
    // Two devices planned onto one address, and that of a device outside the plan.
    for (int n : {1, 2})
        QVERIFY(model->setData(model->index(b.Row(n), BatchModel::kNewIp), "10.0.0.21", Qt::EditRole));
    QVERIFY(CheckPlan(b));
    for (int n : {1, 2}) {
        const BatchRow &row = model->Row(b.Row(n));
        QCOMPARE(row.mark, RowMark::Error);
        QVERIFY2(row.detail.contains(QStringLiteral("10.0.0.21")), qPrintable(row.detail));
    }
    QVERIFY(b.dlg->StateLine()->text().contains(batchtext::kPlanHasErrors));
    QVERIFY(!b.dlg->Button("Apply")->isEnabled());
    // Even when called, Apply sends nothing.
    b.dlg->Apply();
    QVERIFY(b.Idle());
    QVERIFY(b.net.Commands().empty());

    // Rows with a problem can come first.
    b.dlg->ProblemsFirstBox()->setChecked(true);
    QCOMPARE(b.dlg->Proxy()->index(0, BatchModel::kIp).data(BatchModel::kProblemRole).toInt(), 1);
    QCOMPARE(b.dlg->Proxy()->index(1, BatchModel::kIp).data(BatchModel::kProblemRole).toInt(), 1);
}

void BatchTest::applyShowsLiveStatusesAndRerunIsUnchanged() {
    Batch b(FiveDevices());
    b.Check({1, 2, 3});
    Assign(*b.dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    // The check's search finds the same devices: the table keeps the row
    // the user selected.
    b.dlg->Table()->selectRow(2);
    const QString selected = b.dlg->Table()->currentIndex().siblingAtColumn(BatchModel::kMac).data().toString();
    QVERIFY(CheckPlan(b));
    QCOMPARE(b.dlg->Table()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(b.dlg->Table()->selectionModel()->selectedRows()[0].siblingAtColumn(BatchModel::kMac).data().toString(),
             selected);
    for (int n : {1, 2, 3})
        QCOMPARE(b.StatusOf(n), QString::fromLatin1(Status(provision::RowStatus::ToChange)));
    QVERIFY(b.dlg->Button("Apply")->isEnabled());

    // The window and the finder learn when the run begins and ends.
    QSignalSpy running(b.dlg.get(), &CBatchDlg::runningChanged);
    ModalWatcher watcher;
    watcher.Then(Password(QStringLiteral("secret")));
    b.dlg->Apply();
    QVERIFY(watcher.Done());
    QVERIFY(b.Idle());
    QCOMPARE(running.size(), 2);
    QCOMPARE(running[0][0].toBool(), true);
    QCOMPARE(running[1][0].toBool(), false);

    QCOMPARE(b.net.Commands().size(), 3u);
    const char *wanted[] = {"10.0.0.40", "10.0.0.41", "10.0.0.42"};
    for (int n : {1, 2, 3}) {
        QCOMPARE(b.StatusOf(n), QString::fromLatin1(Status(provision::RowStatus::Changed)));
        QCOMPARE(b.net.Device(n).ipAddress, Ip(wanted[n - 1]));
    }
    QCOMPARE(b.dlg->Progress()->value(), 3);
    QCOMPARE(b.dlg->Progress()->maximum(), 3);
    QVERIFY2(b.dlg->StateLine()->text().contains(QStringLiteral("3 changed")), qPrintable(b.dlg->StateLine()->text()));

    // The report, as the tool writes it, through Save Report.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    ModalWatcher save;
    save.Then([&](QWidget *w) { SaveAs(w, path); });
    QVERIFY(b.dlg->Button("Save Report")->isEnabled());
    b.dlg->SaveReport();
    QVERIFY(save.Done());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto report = nlohmann::json::parse(file.readAll().toStdString());
    QCOMPARE(report["dry_run"].get<bool>(), false);
    QCOMPARE(report["summary"]["changed"].get<int>(), 3);
    QCOMPARE(report["devices"].size(), 3u);
    for (const auto &device : report["devices"])
        QCOMPARE(device["status"].get<std::string>(), std::string(Status(provision::RowStatus::Changed)));

    // The same plan again: every row unchanged, nothing to send.
    QVERIFY(CheckPlan(b));
    for (int n : {1, 2, 3})
        QCOMPARE(b.StatusOf(n), QString::fromLatin1(Status(provision::RowStatus::Unchanged)));
    QVERIFY(!b.dlg->Button("Apply")->isEnabled());
    QCOMPARE(b.net.Commands().size(), 3u);
    // The rows show the devices as the check's search found them.
    QCOMPARE(b.Cell(1, BatchModel::kIp), QStringLiteral("10.0.0.40"));
}

void BatchTest::applySendsNothingWhenTheNetworkChangedSinceCheck() {
    Batch b(FiveDevices());
    b.Check({1, 2});
    Assign(*b.dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    QVERIFY(CheckPlan(b));
    // Someone else moves device 2 to its planned address meanwhile.
    DeviceRecord moved = b.net.Device(2);
    moved.ipAddress = Ip("10.0.0.41");
    b.net.SetDevice(moved);
    ModalWatcher watcher;
    watcher.Then(Password(QString())).Then(watcher.AcceptBox());
    b.dlg->Apply();
    QTRY_VERIFY(watcher.Done());
    QVERIFY(b.Idle());
    QCOMPARE(watcher.m_boxes.size(), 1);
    QVERIFY2(watcher.m_boxes[0].text.contains(QStringLiteral("02:4f:0a:00:00:02")),
             qPrintable(watcher.m_boxes[0].text));
    QVERIFY(b.net.Commands().empty());
    // The rows show what the new check found, which Apply now compares with.
    QCOMPARE(b.StatusOf(2), QString::fromLatin1(Status(provision::RowStatus::Unchanged)));
    QCOMPARE(b.StatusOf(1), QString::fromLatin1(Status(provision::RowStatus::ToChange)));
}

void BatchTest::applySendsNothingWhenAPasswordIsTooLongForADevice() {
    // Device 1 takes the password in clear; device 2 offers a challenge, so
    // the password travels to it as a digest of any length.
    std::vector<DeviceRecord> devices = FiveDevices();
    devices[1].validFields |= VALID_CHALLENGE;
    Batch b(devices);
    b.Check({1, 2});
    Assign(*b.dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    QVERIFY(CheckPlan(b));
    ModalWatcher watcher;
    watcher.Then(Password(QString(provision::kMaxClearPasswordBytes + 1, QLatin1Char('p')))).Then(watcher.AcceptBox());
    b.dlg->Apply();
    QTRY_VERIFY(watcher.Done());
    QVERIFY(b.Idle());
    QCOMPARE(watcher.m_boxes.size(), 1);
    const QString text = watcher.m_boxes[0].text;
    QVERIFY2(text.contains(QStringLiteral("02:4f:0a:00:00:01")) && text.contains(QStringLiteral("256 bytes")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("02:4f:0a:00:00:02")), qPrintable(text));
    QVERIFY(b.net.Commands().empty());
    QCOMPARE(b.StatusOf(1), QString::fromLatin1(Status(provision::RowStatus::ToChange)));
}

void BatchTest::stopMidRunStartsNothingNew() {
    Batch b(Numbered(6));
    ModalWatcher watcher;
    // While the first change waits, the run is stopped.
    QVERIFY(StartHeldRun(*b.dlg, b.net, watcher));
    QVERIFY(!b.dlg->Button("Search Again")->isEnabled());
    QVERIFY(!b.dlg->Button("Check")->isEnabled());
    QVERIFY(!b.dlg->Button("Apply")->isEnabled());
    QVERIFY(!b.dlg->Button("Assign Addresses")->isEnabled());
    QVERIFY(b.dlg->Button("Stop")->isEnabled());
    // The window stays responsive: it filters while the run goes on.
    b.dlg->FilterField()->setText(QStringLiteral("10.0.0.1"));
    QCOMPARE(b.dlg->Proxy()->rowCount(), 6);
    b.dlg->FilterField()->clear();
    // The plan cannot change meanwhile.
    QVERIFY(!b.dlg->Model()->setData(b.dlg->Model()->index(0, BatchModel::kNewIp), "10.0.0.60", Qt::EditRole));
    QTest::mouseClick(b.dlg->Button("Stop"), Qt::LeftButton);
    QVERIFY(!b.dlg->Button("Stop")->isEnabled());
    b.net.Release();
    QVERIFY(b.Idle());
    QCOMPARE(b.net.Commands().size(), 1u);
    int changed = 0, skipped = 0;
    for (const BatchRow &row : b.dlg->Model()->Rows()) {
        changed += row.status == QLatin1String(Status(provision::RowStatus::Changed));
        skipped += row.status == QLatin1String(Status(provision::RowStatus::Skipped));
    }
    QCOMPARE(changed, 1);
    QCOMPARE(skipped, 5);
    QVERIFY(b.dlg->StateLine()->text().startsWith(batchtext::kRunStopped.arg(QString()).chopped(1)));
    QVERIFY(b.dlg->Button("Search Again")->isEnabled());
}

void BatchTest::closingMidRunAsksThenStopsInOrder() {
    Batch b(Numbered(4));
    ModalWatcher watcher;
    QVERIFY(StartHeldRun(*b.dlg, b.net, watcher));

    // Declined: the run goes on and the window stays.
    QString question;
    watcher.Then([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box != nullptr);
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    QVERIFY(!b.dlg->close());
    QCOMPARE(question, batchtext::kConfirmCloseRunning);
    QVERIFY(b.dlg->isVisible());
    QVERIFY(b.dlg->Running());

    // Agreed: nothing new starts, the device under way finishes, then the
    // window closes.
    watcher.Then([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box != nullptr);
        box->button(QMessageBox::Yes)->click();
        QTimer::singleShot(50, [&] { b.net.Release(); });
    });
    QVERIFY(b.dlg->close());
    QVERIFY(watcher.Done());
    QVERIFY(!b.dlg->isVisible());
    QVERIFY(!b.dlg->Busy());
    QCOMPARE(b.net.Commands().size(), 1u);
    QCOMPARE(b.dlg->Model()->Row(0).status.isEmpty(), false);
    const auto report = nlohmann::json::parse(b.dlg->ReportJson().toStdString());
    QCOMPARE(report["summary"]["changed"].get<int>(), 1);
    QCOMPARE(report["summary"]["skipped"].get<int>(), 3);
}

void BatchTest::searchAgainKeepsThePlans() {
    Batch b(FiveDevices());
    b.Check({1, 2});
    Assign(*b.dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    // Devices 2 (planned) and 3 leave; a new device 6 answers.
    b.net.Remove(2);
    b.net.Remove(3);
    b.net.Add(Device(6, "10.0.0.16"));
    QTest::mouseClick(b.dlg->Button("Search Again"), Qt::LeftButton);
    QVERIFY(b.Idle());
    QCOMPARE(b.net.Searches(), 1);
    QCOMPARE(b.Cell(1, BatchModel::kNewIp), QStringLiteral("10.0.0.40"));
    QVERIFY(b.dlg->Model()->Row(b.Row(1)).checked);
    // The plan of a device that did not answer stays, without its record.
    QCOMPARE(b.Cell(2, BatchModel::kNewIp), QStringLiteral("10.0.0.41"));
    QVERIFY(b.Cell(2, BatchModel::kIp).isEmpty());
    QCOMPARE(b.Row(3), -1);
    QVERIFY(b.Row(6) >= 0);
}

void BatchTest::closingDuringASearchEndsIt() {
    Batch b(FiveDevices());
    // A search that only a stop ends.
    BatchSearchTimes().idleMs = 0xFFFFFFFFu;
    BatchSearchTimes().totalMs.reset();
    b.dlg->SearchAgain();
    QTRY_COMPARE(b.net.Searches(), 1);
    QVERIFY(b.dlg->Busy());
    QVERIFY(b.dlg->close());
    QVERIFY(!b.dlg->isVisible());
    // The stopped search changes no row.
    QTRY_VERIFY(!b.dlg->Busy());
    QCOMPARE(b.dlg->Model()->rowCount(), 5);
    QCOMPARE(b.dlg->StateLine()->text(), batchtext::kSearchStopped);
}

void BatchTest::filterSortAndSelect() {
    Batch b(FiveDevices());
    BatchProxy *proxy = b.dlg->Proxy();
    // Addresses sort as addresses: 10.0.0.9 before 10.0.0.11.
    b.dlg->Table()->sortByColumn(BatchModel::kIp, Qt::AscendingOrder);
    QStringList order;
    for (int row = 0; row < proxy->rowCount(); ++row)
        order << proxy->index(row, BatchModel::kIp).data().toString();
    QCOMPARE(order, QStringList({"10.0.0.9", "10.0.0.11", "10.0.0.12", "10.0.0.13", "10.0.0.21"}));
    b.dlg->Table()->sortByColumn(BatchModel::kIp, Qt::DescendingOrder);
    QCOMPARE(proxy->index(0, BatchModel::kIp).data().toString(), QStringLiteral("10.0.0.21"));

    // The filter matches any text of a row, case aside.
    QTest::keyClicks(b.dlg->FilterField(), QStringLiteral("CAMERA"));
    QCOMPARE(proxy->rowCount(), 3);
    QTest::mouseClick(b.dlg->Button("Select Filtered"), Qt::LeftButton);
    QStringList checked;
    for (const BatchRow &row : b.dlg->Model()->Rows())
        if (row.checked)
            checked << QString::fromStdString(orvofmt::MacText(row.mac.data()));
    QCOMPARE(checked.size(), 3);
    b.dlg->FilterField()->setText(QStringLiteral("00:00:04"));
    QCOMPARE(proxy->rowCount(), 1);
    b.dlg->FilterField()->clear();
    QTest::mouseClick(b.dlg->Button("Select All"), Qt::LeftButton);
    for (const BatchRow &row : b.dlg->Model()->Rows())
        QVERIFY(row.checked);
    QTest::mouseClick(b.dlg->Button("Select None"), Qt::LeftButton);
    for (const BatchRow &row : b.dlg->Model()->Rows())
        QVERIFY(!row.checked);
    // A check box of the table checks its row.
    const QModelIndex first = proxy->index(0, BatchModel::kIp);
    QVERIFY(proxy->setData(first, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(b.dlg->Model()->Row(proxy->mapToSource(first).row()).checked);
}

void BatchTest::hostileNameIsEscaped() {
    DeviceRecord hostile = Device(7, "10.0.0.17",
                                  "Cam\x1b[2J\xe2\x80\xae"
                                  "evil\xc2\x9b"
                                  "x");
    Batch b({hostile, Device(1, "10.0.0.11")});
    const QString shown = b.Cell(7, BatchModel::kProduct);
    QCOMPARE(shown, QStringLiteral("Cam\\x1b[2J\\u202eevil\\u009bx"));
    for (const QChar c : shown)
        QVERIFY(c.category() != QChar::Other_Control && c != QChar(0x202E));
    // A plan made here guards the device by its name as it is, not as shown.
    b.Check({7});
    Assign(*b.dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    QCOMPARE(b.dlg->Model()->Row(b.Row(7)).planned.product, std::optional<std::string>("Cam\x1b[2J\xe2\x80\xae"
                                                                                       "evil\xc2\x9b"
                                                                                       "x"));
    QVERIFY(CheckPlan(b));
    QCOMPARE(b.StatusOf(7), QString::fromLatin1(Status(provision::RowStatus::ToChange)));
}

void BatchTest::planFileRoundTripAndSites() {
    Batch b(FiveDevices());
    b.Check({1, 2, 5});
    Assign(*b.dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    BatchModel *model = b.dlg->Model();
    QVERIFY(model->setData(model->index(b.Row(5), BatchModel::kNewDhcp), batchtext::kDhcpOn, Qt::EditRole));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.csv"));
    ModalWatcher save;
    save.Then([&](QWidget *w) { SaveAs(w, path); });
    b.dlg->SavePlan();
    QVERIFY(save.Done());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();

    // The engine reads it back to the rows the window holds, lines from 2.
    const provision::Plan plan = provision::ParsePlan(text.toStdString(), {});
    QVERIFY(plan.problems.empty());
    QCOMPARE(plan.rows.size(), 3u);
    const std::vector<int> rows = PlanRows(model->Rows());
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const BatchRow &row = model->Row(rows[i]);
        QCOMPARE(plan.rows[i].line, i + 2);
        QVERIFY(plan.rows[i].mac == row.mac);
        QCOMPARE(plan.rows[i].ip, row.planned.ip);
        QCOMPARE(plan.rows[i].dhcp, row.planned.dhcp);
        QCOMPARE(plan.rows[i].product, row.planned.product);
        QCOMPARE(plan.rows[i].currentIp, row.planned.currentIp);
    }

    // Opened again in a fresh window: the same rows checked and planned.
    Batch other(FiveDevices());
    ModalWatcher open;
    open.Then([&](QWidget *w) { SaveAs(w, path); });
    other.dlg->OpenPlan();
    QVERIFY(open.Done());
    for (int n : {1, 2, 5}) {
        QVERIFY(other.dlg->Model()->Row(other.Row(n)).checked);
        QCOMPARE(other.Cell(n, BatchModel::kNewIp), b.Cell(n, BatchModel::kNewIp));
        QCOMPARE(other.Cell(n, BatchModel::kNewDhcp), b.Cell(n, BatchModel::kNewDhcp));
    }
    QVERIFY(other.dlg->Model()->Row(other.Row(3)).planned.Empty());

    // A plan of two sites asks which site's rows to take; a device the
    // window does not list gets a row of its own.
    const QString sites = dir.filePath(QStringLiteral("sites.csv"));
    QFile sitesFile(sites);
    QVERIFY(sitesFile.open(QIODevice::WriteOnly));
    sitesFile.write(
        "mac,ip,subnet_mask,site\n"
        "02:4f:0a:00:00:01,10.0.0.51,255.255.255.0,north\n"
        "02:4f:0a:00:00:02,10.0.0.52,255.255.255.0,south\n"
        "02:4f:0a:00:00:09,10.0.0.59,255.255.255.0,south\n");
    sitesFile.close();
    QStringList offered;
    open.Then([&](QWidget *w) { SaveAs(w, sites); });
    open.Then([&](QWidget *w) {
        auto *ask = qobject_cast<QInputDialog *>(w);
        QVERIFY(ask != nullptr);
        offered = ask->comboBoxItems();
        ask->setTextValue(QStringLiteral("south"));
        ask->accept();
    });
    other.dlg->OpenPlan();
    QTRY_VERIFY(open.Done());
    QCOMPARE(offered, QStringList({"north", "south"}));
    QVERIFY(other.dlg->Model()->Row(other.Row(1)).planned.Empty());
    QVERIFY(!other.dlg->Model()->Row(other.Row(1)).checked);
    QCOMPARE(other.Cell(2, BatchModel::kNewIp), QStringLiteral("10.0.0.52"));
    QVERIFY(other.Row(9) >= 0);
    QCOMPARE(other.Cell(9, BatchModel::kNewIp), QStringLiteral("10.0.0.59"));
    QVERIFY(other.Cell(9, BatchModel::kIp).isEmpty());
    // It is reported absent by the check.
    QVERIFY(CheckPlan(other));
    QCOMPARE(other.StatusOf(9), QString::fromLatin1(Status(provision::RowStatus::Absent)));
}

void BatchTest::passwordMapReadableByOthersRefused() {
    QTemporaryDir dir;
    const QString path = WritePasswordMap(dir, 0644);
    QVERIFY(!path.isEmpty());
    QString why;
    QVERIFY(!ReadPasswordMapFile(path, &why));
    QVERIFY2(why.contains(QStringLiteral("others")) && why.contains(QStringLiteral("0644")), qPrintable(why));
    QVERIFY(chmod(QFile::encodeName(path).constData(), 0640) == 0);
    QVERIFY(!ReadPasswordMapFile(path, &why));
    QVERIFY2(why.contains(QStringLiteral("group")), qPrintable(why));
    QVERIFY(chmod(QFile::encodeName(path).constData(), 0600) == 0);
    const auto map = ReadPasswordMapFile(path, &why);
    QVERIFY(map);
    QCOMPARE(map->at(orvofmt::MacKey(MacOf(1).data())), std::string("one"));
    QVERIFY(!ReadPasswordMapFile(dir.path(), &why));
}

void BatchTest::passwordMapGivesEachDeviceItsOwn() {
    QTemporaryDir dir;
    const QString path = WritePasswordMap(dir, 0600);
    QVERIFY(!path.isEmpty());
    Batch b(Numbered(2));
    b.dlg->SelectAll();
    Assign(*b.dlg, {"10.0.0.40", "10.0.0.49", "255.255.255.0", "10.0.0.1"});
    QVERIFY(CheckPlan(b));
    // The map for device 1, the password for the others.
    ModalWatcher watcher;
    watcher.Then([&](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY(dialog != nullptr);
        for (auto *button : dialog->findChildren<QPushButton *>())
            if (button->accessibleName() == PlainName(batchtext::kUsePasswordMap))
                button->click();
        dialog->findChild<QLineEdit *>()->setText(QStringLiteral("common"));
        dialog->accept();
    });
    watcher.Then([&](QWidget *w) { SaveAs(w, path); });
    b.dlg->Apply();
    QVERIFY(watcher.Done());
    QVERIFY(b.Idle());
    const std::vector<std::uint8_t> commands = b.net.Commands();
    const std::vector<std::string> passwords = b.net.Passwords();
    QCOMPARE(commands.size(), 2u);
    for (std::size_t i = 0; i < commands.size(); ++i)
        QCOMPARE(passwords[i], std::string(commands[i] == 1 ? "one" : "common"));
}

void BatchTest::finderOpensTheWindowAndHoldsItsSearchesDuringARun() {
    FakeLibrary fake;
    fake.m_interfaces = {{QStringLiteral("eth0"), QStringLiteral("10.0.0.200")}};
    FakeNetwork net(fake);
    for (const DeviceRecord &device : Numbered(3))
        net.Add(device);
    BatchSearchTimes() = {};
    BatchSearchTimes().idleMs = 20;
    CFinderDlg dlg;
    dlg.Create();
    QTRY_VERIFY(!dlg.IsBusy() && dlg.DeviceList()->GetItemCount() == 3);
    QVERIFY(dlg.BatchAction()->isEnabled());

    // From the row menu of the second device: that device comes checked.
    dlg.DeviceList()->SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    dlg.RowBatchAction()->trigger();
    QPointer<CBatchDlg> batch = dlg.BatchWindow();
    QVERIFY(batch != nullptr);
    QVERIFY(batch->isVisible());
    QCOMPARE(batch->Model()->rowCount(), 3);
    const auto *second = reinterpret_cast<const DeviceRecord *>(dlg.DeviceList()->GetItemData(1));
    orvofmt::Mac mac{};
    std::copy(std::begin(second->mac), std::end(second->mac), mac.begin());
    QVERIFY(batch->Model()->Row(batch->Model()->RowOf(mac)).checked);
    // The window menu's entry brings up the same window.
    dlg.SendSysCommand(IDM_BATCH_SETUP);
    QCOMPARE(dlg.BatchWindow(), batch.data());

    ModalWatcher watcher;
    QVERIFY(StartHeldRun(*batch, net, watcher));
    // No search, no command dialog and no second batch window meanwhile.
    const int searches = net.Searches();
    for (int id : {IDC_REFRESH, IDC_DEVICE_INFO})
        QVERIFY(!dlg.GetDlgItem(id)->isEnabled());
    QVERIFY(!dlg.BatchAction()->isEnabled());
    QVERIFY(!dlg.RowBatchAction()->isEnabled());
    for (QAction *action : dlg.DeviceMenu()->actions()) {
        const int id = action->data().toInt();
        if (id == IDC_DEVICE_INFO || id == IDC_CONFIG_IP || id == IDC_REBOOT_DEVICE || id == IDC_OPEN_WEB)
            QVERIFY(!action->isEnabled());
    }
    dlg.SendCommand(IDC_REFRESH);
    dlg.SendCommand(IDC_DEVICE_INFO);
    QCOMPARE(net.Searches(), searches);
    QCOMPARE(dlg.DeviceList()->GetItemCount(), 3);

    // Quitting asks, then waits for the run's orderly end.
    watcher.Then([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box != nullptr);
        box->button(QMessageBox::Yes)->click();
        QTimer::singleShot(50, [&] { net.Release(); });
    });
    dlg.SendCommand(IDCANCEL);
    QVERIFY(watcher.Done());
    QVERIFY(!dlg.isVisible());
    QCOMPARE(net.Commands().size(), 1u);
    QCOMPARE(net.Searches(), searches);
}

QTEST_MAIN(BatchTest)
#include "ui_batch_test.moc"
