// The batch window against simulated devices in a private network lab,
// driven through its buttons and the accessible names of its dialogs' fields:
// fifty devices re-addressed, each change seen in the simulator's log of the
// datagrams it received, the report saved and read back, a second run that
// sends nothing; and the window's check and `orvo apply` giving the same
// statuses on the same plan. Run by run_in_lab.sh inside the lab's client
// namespace; refuses to run anywhere else.
#include "app_test_support.h"
#include "assign_dlg.h"
#include "batch_dlg.h"
#include "batch_engine.h"
#include "lab_support.h"

#include <provision/live_check.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <set>

namespace {

constexpr int kDevices = 50;
// The searches before a check, with room for a busy machine (as the tool's
// own lab tests give them).
constexpr std::uint32_t kIdleMs = 1500;

const char *Status(provision::RowStatus status) {
    return provision::StatusName(status);
}

// The hardware addresses that set-network commands in the simulator's log
// were for, one entry per command.
std::multiset<QString> SetNetworkCommands(const QString &log) {
    std::multiset<QString> macs;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return macs;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 4)
            continue;
        const QByteArray datagram = QByteArray::fromHex(fields[3]);
        // The header: magic, type (big-endian), length; the set-network
        // request carries the device's hardware address at 20.
        if (datagram.size() < 26 || datagram[4] != 0 || datagram[5] != 3)
            continue;
        QStringList bytes;
        for (int i = 20; i < 26; ++i)
            bytes << QStringLiteral("%1").arg(static_cast<std::uint8_t>(datagram[i]), 2, 16, QLatin1Char('0'));
        macs.insert(bytes.join(QLatin1Char(':')));
    }
    return macs;
}

// Fills a dialog's line edit found by its accessible name.
bool Fill(QWidget *dialog, const QString &name, const QString &text) {
    for (auto *field : dialog->findChildren<QLineEdit *>()) {
        if (field->accessibleName() == name) {
            field->setText(text);
            return true;
        }
    }
    return false;
}

QPushButton *DialogOk(QWidget *dialog) {
    for (auto *button : dialog->findChildren<QPushButton *>())
        if (button->text().remove(QLatin1Char('&')) == QStringLiteral("OK"))
            return button;
    return nullptr;
}

// Clicks a button of the window, as a user does.
void Click(CBatchDlg &dlg, const QString &name) {
    QPushButton *button = dlg.Button(name);
    QVERIFY2(button != nullptr, qPrintable(name));
    QVERIFY2(button->isEnabled(), qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

bool Idle(CBatchDlg &dlg) {
    return QTest::qWaitFor([&] { return !dlg.Busy(); }, 120000);
}

std::map<QString, QString> WindowStatuses(const CBatchDlg &dlg) {
    std::map<QString, QString> statuses;
    for (const BatchRow &row : dlg.Model()->Rows())
        if (!row.status.isEmpty())
            statuses[QString::fromStdString(orvofmt::MacText(row.mac.data()))] = row.status;
    return statuses;
}

struct ToolRun {
    int status = -1;
    nlohmann::json report;
    QString errors;
};

// orvo apply on a plan, inside this lab, with the report as JSON.
ToolRun OrvoApply(const QString &plan, const QStringList &options) {
    QProcess orvo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_PASSWORD"), QStringLiteral("pw"));
    orvo.setProcessEnvironment(environment);
    orvo.start(QStringLiteral(ORVO_PROGRAM),
               QStringList{QStringLiteral("--idle"), QString::number(kIdleMs), QStringLiteral("--format"),
                           QStringLiteral("json"), QStringLiteral("apply")}
                   << options << plan);
    ToolRun run;
    if (!orvo.waitForFinished(120000)) {
        run.errors = orvo.errorString();
        return run;
    }
    run.status = orvo.exitCode();
    run.errors = QString::fromUtf8(orvo.readAllStandardError());
    run.report = nlohmann::json::parse(orvo.readAllStandardOutput().toStdString(), nullptr, false);
    return run;
}

std::map<QString, QString> ToolStatuses(const nlohmann::json &report) {
    std::map<QString, QString> statuses;
    if (!report.is_object())
        return statuses;
    for (const auto &device : report["devices"])
        statuses[QString::fromStdString(device["mac"].get<std::string>())] =
            QString::fromStdString(device["status"].get<std::string>());
    return statuses;
}

}  // namespace

class LabBatchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fiftyDevicesFromTheWindow();
    void windowAndToolEndTheSameRunAlike();
};

void LabBatchTest::initTestCase() {
    QString why;
    if (!InsideLab(&why))
        QFAIL(qPrintable(QStringLiteral("refusing to open sockets outside the network lab: ") + why));
    BatchSearchTimes().idleMs = kIdleMs;
    System().openUrl = [](QWidget *, const QString &url) {
        qFatal("unexpected browser start for %s", qPrintable(url));
    };
}

void LabBatchTest::fiftyDevicesFromTheWindow() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("devices.log"));
    SimulatedDevice devices(1, {"--count", QString::number(kDevices), "--mac", "02:00:00:00:01:01", "--password", "pw",
                                "--product", "Lab Camera {n}", "--log", log});
    // A device whose plan row expects another product.
    SimulatedDevice other(2, {"--mac", "02:00:00:00:02:01", "--password", "pw", "--product", "Lab Printer"});
    QVERIFY2(devices.Ready() && other.Ready(), qPrintable(devices.Errors() + other.Errors()));

    CBatchDlg dlg({});
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    Click(dlg, QStringLiteral("Search Again"));
    QVERIFY(Idle(dlg));
    QCOMPARE(dlg.Model()->rowCount(), kDevices + 1);

    // The cameras only, by the filter, then a range for them.
    QTest::keyClicks(dlg.FilterField(), QStringLiteral("Lab Camera"));
    QCOMPARE(dlg.Proxy()->rowCount(), kDevices);
    Click(dlg, QStringLiteral("Select Filtered"));
    dlg.FilterField()->clear();
    ModalWatcher watcher;
    watcher.Then([](QWidget *w) {
        QVERIFY(qobject_cast<CAssignDlg *>(w) != nullptr);
        QVERIFY(Fill(w, QStringLiteral("First address"), QStringLiteral("10.77.1.100")));
        QVERIFY(Fill(w, QStringLiteral("Last address"), QStringLiteral("10.77.1.199")));
        QVERIFY(Fill(w, QStringLiteral("Subnet mask"), QStringLiteral("255.255.255.0")));
        QVERIFY(Fill(w, QStringLiteral("Gateway"), QStringLiteral("10.77.1.254")));
        QTest::mouseClick(DialogOk(w), Qt::LeftButton);
    });
    Click(dlg, QStringLiteral("Assign Addresses"));
    QVERIFY(watcher.Done());

    // The plan as a file, with two rows more: a device that is not there,
    // and one whose product is not the row's.
    const QString plan = dir.filePath(QStringLiteral("plan.csv"));
    watcher.Then([&](QWidget *w) { SaveAs(w, plan); });
    Click(dlg, QStringLiteral("Save Plan"));
    QVERIFY(watcher.Done());
    QFile planFile(plan);
    QVERIFY(planFile.open(QIODevice::Append));
    planFile.write(
        "02:00:00:00:09:09,10.77.1.200,255.255.255.0,10.77.1.254,false,,,,,\r\n"
        "02:00:00:00:02:01,10.77.2.20,255.255.255.0,,false,,Lab Camera,,,\r\n");
    planFile.close();
    watcher.Then([&](QWidget *w) { SaveAs(w, plan); });
    Click(dlg, QStringLiteral("Open Plan"));
    QVERIFY(watcher.Done());

    // The window's check and the tool's dry run on the same plan agree.
    Click(dlg, QStringLiteral("Check"));
    QVERIFY(Idle(dlg));
    const std::map<QString, QString> checked = WindowStatuses(dlg);
    QCOMPARE(checked.size(), std::size_t(kDevices + 2));
    QCOMPARE(checked.at("02:00:00:00:09:09"), QString::fromLatin1(Status(provision::RowStatus::Absent)));
    QCOMPARE(checked.at("02:00:00:00:02:01"), QString::fromLatin1(Status(provision::RowStatus::GuardFailed)));
    QCOMPARE(checked.at("02:00:00:00:01:01"), QString::fromLatin1(Status(provision::RowStatus::ToChange)));
    const ToolRun dryRun = OrvoApply(plan, {QStringLiteral("--dry-run")});
    QVERIFY2(dryRun.report.is_object(), qPrintable(QString::number(dryRun.status) + dryRun.errors));
    QCOMPARE(ToolStatuses(dryRun.report), checked);
    QVERIFY(SetNetworkCommands(log).empty());

    // Apply, with the password asked once.
    watcher.Then([](QWidget *w) {
        QVERIFY(Fill(w, QStringLiteral("Password of the devices"), QStringLiteral("pw")));
        QTest::mouseClick(DialogOk(w), Qt::LeftButton);
    });
    Click(dlg, QStringLiteral("Apply"));
    QVERIFY(watcher.Done());
    QVERIFY(Idle(dlg));
    QCOMPARE(dlg.Progress()->value(), kDevices);
    QCOMPARE(dlg.Progress()->maximum(), kDevices);
    const std::map<QString, QString> applied = WindowStatuses(dlg);
    std::set<QString> cameras;
    for (const auto &[mac, status] : applied) {
        if (!mac.startsWith(QStringLiteral("02:00:00:00:01:")))
            continue;
        cameras.insert(mac);
        QCOMPARE(status, QString::fromLatin1(Status(provision::RowStatus::Changed)));
    }
    QCOMPARE(cameras.size(), std::size_t(kDevices));
    // Each camera got exactly one set-network command.
    const std::multiset<QString> sent = SetNetworkCommands(log);
    QCOMPARE(sent.size(), std::size_t(kDevices));
    QCOMPARE(std::set<QString>(sent.begin(), sent.end()), cameras);

    // The report, saved and read back.
    const QString reportPath = dir.filePath(QStringLiteral("report.json"));
    watcher.Then([&](QWidget *w) { SaveAs(w, reportPath); });
    Click(dlg, QStringLiteral("Save Report"));
    QVERIFY(watcher.Done());
    QFile reportFile(reportPath);
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    const auto report = nlohmann::json::parse(reportFile.readAll().toStdString());
    QCOMPARE(report["dry_run"].get<bool>(), false);
    QCOMPARE(report["summary"]["changed"].get<int>(), kDevices);
    QCOMPARE(report["summary"]["absent"].get<int>(), 1);
    QCOMPARE(report["summary"]["guard-failed"].get<int>(), 1);
    for (const auto &device : report["devices"])
        if (device["status"] == Status(provision::RowStatus::Changed))
            QVERIFY(QString::fromStdString(device["after"]["ip"].get<std::string>()).startsWith("10.77.1.1"));

    // A second run: the window's check finds nothing to change and sends
    // nothing; so does the tool on the same plan.
    Click(dlg, QStringLiteral("Search Again"));
    QVERIFY(Idle(dlg));
    Click(dlg, QStringLiteral("Check"));
    QVERIFY(Idle(dlg));
    const std::map<QString, QString> again = WindowStatuses(dlg);
    for (const QString &mac : cameras)
        QCOMPARE(again.at(mac), QString::fromLatin1(Status(provision::RowStatus::Unchanged)));
    QVERIFY(!dlg.Button(QStringLiteral("Apply"))->isEnabled());
    const ToolRun rerun = OrvoApply(plan, {});
    QVERIFY2(rerun.report.is_object(), qPrintable(rerun.errors));
    QCOMPARE(ToolStatuses(rerun.report), again);
    QCOMPARE(SetNetworkCommands(log).size(), std::size_t(kDevices));
}

void LabBatchTest::windowAndToolEndTheSameRunAlike() {
    // One plan, applied by the window to one set of devices and by the tool
    // to the same devices started afresh: four to change, one already as
    // planned, one absent, one that fails its guard.
    QTemporaryDir dir;
    const QString plan = dir.filePath(QStringLiteral("plan.csv"));
    QFile planFile(plan);
    QVERIFY(planFile.open(QIODevice::WriteOnly));
    planFile.write(
        "mac,ip,subnet_mask,gateway,dhcp,product\r\n"
        "02:00:00:00:01:01,10.77.1.150,255.255.255.0,10.77.1.254,false,Lab Camera 1\r\n"
        "02:00:00:00:01:02,10.77.1.151,255.255.255.0,10.77.1.254,false,Lab Camera 2\r\n"
        "02:00:00:00:01:03,10.77.1.152,255.255.255.0,10.77.1.254,false,\r\n"
        "02:00:00:00:01:04,10.77.1.153,255.255.255.0,,,\r\n"
        "02:00:00:00:01:05,10.77.1.14,255.255.255.0,0.0.0.0,false,\r\n"
        "02:00:00:00:09:09,10.77.1.160,255.255.255.0,,false,\r\n"
        "02:00:00:00:02:01,10.77.2.20,255.255.255.0,,false,Lab Camera\r\n");
    planFile.close();
    const QStringList cameras = {"--count",    "5",          "--mac", "02:00:00:00:01:01", "--ip",
                                 "10.77.1.10", "--password", "pw",    "--product",         "Lab Camera {n}"};
    const QStringList printer = {"--mac", "02:00:00:00:02:01", "--password", "pw", "--product", "Lab Printer"};

    std::map<QString, QString> fromWindow;
    nlohmann::json windowReport;
    {
        SimulatedDevice first(1, cameras), second(2, printer);
        QVERIFY2(first.Ready() && second.Ready(), qPrintable(first.Errors() + second.Errors()));
        CBatchDlg dlg({});
        dlg.show();
        ModalWatcher watcher;
        watcher.Then([&](QWidget *w) { SaveAs(w, plan); });
        Click(dlg, QStringLiteral("Open Plan"));
        QVERIFY(watcher.Done());
        Click(dlg, QStringLiteral("Check"));
        QVERIFY(Idle(dlg));
        watcher.Then([](QWidget *w) {
            QVERIFY(Fill(w, QStringLiteral("Password of the devices"), QStringLiteral("pw")));
            QTest::mouseClick(DialogOk(w), Qt::LeftButton);
        });
        Click(dlg, QStringLiteral("Apply"));
        QVERIFY(watcher.Done());
        QVERIFY(Idle(dlg));
        fromWindow = WindowStatuses(dlg);
        windowReport = nlohmann::json::parse(dlg.ReportJson().toStdString());
    }
    SimulatedDevice first(1, cameras), second(2, printer);
    QVERIFY2(first.Ready() && second.Ready(), qPrintable(first.Errors() + second.Errors()));
    const ToolRun tool = OrvoApply(plan, {});
    QVERIFY2(tool.report.is_object(), qPrintable(QString::number(tool.status) + tool.errors));

    QCOMPARE(fromWindow, ToolStatuses(tool.report));
    QCOMPARE(fromWindow.at("02:00:00:00:01:01"), QString::fromLatin1(Status(provision::RowStatus::Changed)));
    QCOMPARE(fromWindow.at("02:00:00:00:01:05"), QString::fromLatin1(Status(provision::RowStatus::Unchanged)));
    QCOMPARE(fromWindow.at("02:00:00:00:09:09"), QString::fromLatin1(Status(provision::RowStatus::Absent)));
    QCOMPARE(fromWindow.at("02:00:00:00:02:01"), QString::fromLatin1(Status(provision::RowStatus::GuardFailed)));
    // The reports agree too: the same summary, and each device as it was
    // before and after, field by field.
    QCOMPARE(QString::fromStdString(windowReport["summary"].dump()),
             QString::fromStdString(tool.report["summary"].dump()));
    std::map<std::string, nlohmann::json> toolDevices;
    for (const auto &device : tool.report["devices"])
        toolDevices[device["mac"].get<std::string>()] = device;
    for (const auto &device : windowReport["devices"]) {
        const auto &other = toolDevices.at(device["mac"].get<std::string>());
        for (const char *key : {"before", "after", "wanted", "message"})
            QCOMPARE(QString::fromStdString(device.value(key, nlohmann::json()).dump()),
                     QString::fromStdString(other.value(key, nlohmann::json()).dump()));
    }
}

QTEST_MAIN(LabBatchTest)
#include "lab_batch_test.moc"
