// Figures of the batch window against simulated devices (not a test: it
// asserts no time). Re-addresses N devices (default 1,000) from the window
// at a parallel setting (default 16) and prints the time from Apply to the
// end of the run, the time of the run itself, and the longest gap of the
// window's event loop meanwhile, seen by a timer that fires every
// millisecond. Run inside a lab, as root:
//   app/tests/run_in_lab.sh tools/lab/lab.sh SIMULATOR app_batch_bench [--devices N] [--parallel N]
#include "app_test_support.h"
#include "assign_dlg.h"
#include "batch_dlg.h"
#include "batch_engine.h"
#include "lab_support.h"

#include <provision/live_check.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    int devices = 1000;
    int parallel = 16;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--devices"))
            devices = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--parallel"))
            parallel = args[i + 1].toInt();
    }
    QString why;
    if (!InsideLab(&why)) {
        std::fprintf(stderr, "refusing to open sockets outside the network lab: %s\n", qPrintable(why));
        return 2;
    }
    SimulatedDevice simulator(1,
                              {"--count", QString::number(devices), "--mac", "02:00:00:01:00:00", "--password", "pw"});
    if (!simulator.Ready()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(simulator.Errors()));
        return 1;
    }
    // Room for a busy machine, as the tool's lab tests give it.
    BatchSearchTimes().idleMs = 1500;

    CBatchDlg dlg({});
    dlg.show();
    dlg.SearchAgain();
    if (!QTest::qWaitFor([&] { return !dlg.Busy(); }, 120000) || dlg.Model()->rowCount() != devices) {
        std::fprintf(stderr, "the search found %d of %d devices\n", dlg.Model()->rowCount(), devices);
        return 1;
    }
    dlg.SelectAll();
    ModalWatcher watcher;
    watcher.Then([](QWidget *w) {
        auto *assign = qobject_cast<CAssignDlg *>(w);
        assign->FirstField()->setText(QStringLiteral("10.77.8.1"));
        assign->LastField()->setText(QStringLiteral("10.77.11.254"));
        assign->MaskField()->setText(QStringLiteral("255.255.252.0"));
        assign->accept();
    });
    dlg.AssignAddresses();
    dlg.Check();
    if (!QTest::qWaitFor([&] { return !dlg.Busy(); }, 120000)) {
        std::fprintf(stderr, "the check did not end\n");
        return 1;
    }
    dlg.ParallelBox()->setValue(parallel);

    QElapsedTimer clock;
    qint64 longestGap = 0;
    qint64 last = 0;
    qint64 runStarted = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        if (runStarted < 0 && dlg.Progress()->isVisible())
            runStarted = now;
    });
    watcher.Then([&](QWidget *w) {
        w->findChild<QLineEdit *>()->setText(QStringLiteral("pw"));
        qobject_cast<QDialog *>(w)->accept();
        clock.start();
        probe.start(1);
    });
    dlg.Apply();
    if (!QTest::qWaitFor([&] { return clock.isValid() && !dlg.Busy(); }, 600000)) {
        std::fprintf(stderr, "the run did not end\n");
        return 1;
    }
    const qint64 total = clock.nsecsElapsed();
    probe.stop();
    const int changed =
        static_cast<int>(std::count_if(dlg.Model()->Rows().begin(), dlg.Model()->Rows().end(), [](const BatchRow &row) {
            return row.status == provision::StatusName(provision::RowStatus::Changed);
        }));
    std::printf("devices %d, parallel %d: %d changed\n", devices, parallel, changed);
    std::printf("from Apply to the end: %.2f s (its own search and check, then the run)\n",
                static_cast<double>(total) / 1e9);
    if (runStarted >= 0)
        std::printf("the run alone: %.2f s\n", static_cast<double>(total - runStarted) / 1e9);
    std::printf("longest gap of the window's event loop: %.1f ms\n", static_cast<double>(longestGap) / 1e6);
    return changed == devices ? 0 : 1;
}
