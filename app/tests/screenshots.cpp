// Renders the finder window with devices, every dialog and the batch window,
// as a user sees them, into PNG files: app_screenshots OUTPUT_DIR. Run under a real X
// server (screenshots.sh starts Xvfb). The library is replaced by a fake, so
// nothing goes to the network.
#include "about_dlg.h"
#include "app_test_support.h"
#include "assign_dlg.h"
#include "batch_dlg.h"
#include "batch_engine.h"
#include "config_ip.h"
#include "device_info.h"
#include "finder_dlg.h"
#include "list_ctrl.h"
#include "reboot.h"
#include "resource.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <cstdio>

namespace {

// Output folder from the command line, shared by both save helpers.
QString g_dir;
// Counts failed shots; main returns 1 when any shot failed.
int g_failures = 0;

// Processes pending events first so the widget has painted its latest state, then grabs only that
// widget.
void Save(QWidget *w, const QString &name) {
    QApplication::processEvents();
    const QPixmap shot = w->grab();
    const QString path = QDir(g_dir).filePath(name + QStringLiteral(".png"));
    const QImage image = shot.toImage();
    // A picture of one colour only means nothing was drawn.
    bool varied = false;
    // Samples every third pixel in both directions against the top-left one, enough to tell a
    // blank grab from a drawn one.
    for (int y = 0; y < image.height() && !varied; y += 3)
        for (int x = 0; x < image.width() && !varied; x += 3)
            varied = image.pixel(x, y) != image.pixel(0, 0);
    // A null grab, a blank one or a failed write counts as a failure and prints no path.
    if (shot.isNull() || !varied || !shot.save(path)) {
        std::fprintf(stderr, "screenshot %s failed\n", qPrintable(name));
        ++g_failures;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
}

// The screen's content in the rectangle that holds every given window, so
// that a popup shows over the window it belongs to.
void SaveScreen(const QList<QWidget *> &windows, const QString &name) {
    QApplication::processEvents();
    QRect area;
    for (QWidget *w : windows)
        area |= w->frameGeometry();
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = QDir(g_dir).filePath(name + QStringLiteral(".png"));
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "screenshot %s failed\n", qPrintable(name));
        ++g_failures;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
}

// Opens the window's context menu at a point of its device list, as a
// right-click there does, and waits until the menu that opened is shown.
QMenu *OpenContextMenu(CFinderDlg &finder, const QPoint &listPoint) {
    // The position is mapped from the list viewport to the finder, as a right-click on the list
    // would arrive there.
    CListCtrl *list = finder.DeviceList();
    const QPoint global = list->viewport()->mapToGlobal(listPoint);
    QContextMenuEvent event(QContextMenuEvent::Mouse, finder.mapFromGlobal(global), global);
    QApplication::sendEvent(&finder, &event);
    // Returns whichever menu opened, the row menu or the window menu; each gets up to 2 s to
    // become visible and exposed.
    for (QMenu *menu : {finder.DeviceMenu(), finder.GetSystemMenu()}) {
        if (QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000) && QTest::qWaitForWindowExposed(menu))
            return menu;
    }
    std::fprintf(stderr, "no menu opened\n");
    ++g_failures;
    return nullptr;
}

// Waits until the window system shows the widget; a window that never appears is counted, but the
// shot is still attempted.
void Exposed(QWidget *w) {
    if (!QTest::qWaitForWindowExposed(w)) {
        std::fprintf(stderr, "window %s not shown\n", qPrintable(w->windowTitle()));
        ++g_failures;
    }
}

// Hardware addresses of the four fake records below, in the same order.
const std::uint8_t kMacs[4][6] = {{0x02, 0x4f, 0x0a, 0x4d, 0x01, 0x02},
                                  {0x02, 0x4f, 0x0a, 0x4d, 0x02, 0x02},
                                  {0x02, 0x4f, 0x0a, 0x4d, 0x02, 0x03},
                                  {0x02, 0x4f, 0x0a, 0x4d, 0x03, 0x02}};

}  // namespace

int main(int argc, char *argv[]) {
    // QApplication is built before the argument check so it can take its own options out of argc
    // and argv.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_dir);

    FakeLibrary fake;
    // The first record carries DHCP and hardware-address flags and a full network setting; the
    // last has an address off the lab range and a long product name.
    fake.m_results = {
        MakeRecord(kMacs[0], "10.77.1.2", "Orvo Camera 200", "255.255.255.0", "10.77.1.254", 1, VALID_DHCP | VALID_MAC),
        MakeRecord(kMacs[1], "10.77.2.2", "Orvo Print Server"), MakeRecord(kMacs[2], "10.77.2.3", "Orvo Print Server"),
        MakeRecord(kMacs[3], "192.168.100.250", "Orvo Environmental Sensor with a Long Name")};
    SearchHold hold(fake);

    CFinderDlg finder;
    finder.Create();
    // The callback given to OnHeld saves the finder-searching shot.
    hold.OnHeld([&] { Save(&finder, QStringLiteral("finder-searching")); });
    Exposed(&finder);
    // Exits at once with 1, since every later shot needs the four devices listed.
    if (!QTest::qWaitFor([&] { return hold.Checked() && !finder.IsBusy() && finder.DeviceList()->GetItemCount() == 4; },
                         5000)) {
        std::fprintf(stderr, "the finder did not list the devices\n");
        return 1;
    }
    Save(&finder, QStringLiteral("finder-devices"));

    // The menus over the window: a device row's, and the window's own (below
    // the rows), with the device's copy commands and the list's export.
    {
        CListCtrl *list = finder.DeviceList();
        // The cell of the second row, third column: a point on a device row.
        const QRect cell = list->visualRect(list->model()->index(1, 2));
        if (QMenu *menu = OpenContextMenu(finder, cell.center())) {
            // value() yields a null pointer when the menu has fewer than seven actions, leaving
            // nothing highlighted.
            menu->setActiveAction(menu->actions().value(6));
            SaveScreen({&finder, menu}, QStringLiteral("finder-row-menu"));
            menu->hide();
        }
        const QRect last = list->visualRect(list->model()->index(list->GetItemCount() - 1, 2));
        // 12 pixels below the last row lies on no row, which opens the window's own menu.
        if (QMenu *menu = OpenContextMenu(finder, QPoint(last.center().x(), last.bottom() + 12))) {
            menu->setActiveAction(finder.ExportAction());
            SaveScreen({&finder, menu}, QStringLiteral("finder-window-menu"));
            menu->hide();
        }
        list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }

    // Each row's item data holds a pointer to its device record; the dialogs below read it through
    // m_pDevice.
    const auto *device = reinterpret_cast<const DeviceRecord *>(finder.DeviceList()->GetItemData(0));
    {
        // Each dialog lives in its own scope, so it is destroyed before the next one opens.
        CDeviceInfo dlg(&finder);
        dlg.m_pDevice = device;
        dlg.Create();
        Exposed(&dlg);
        Save(&dlg, QStringLiteral("device-info"));
    }
    {
        CAboutDlg dlg(&finder);
        dlg.Create();
        Exposed(&dlg);
        Save(&dlg, QStringLiteral("about"));
    }
    {
        // The first device, whose record marks DHCP valid, gives the dhcp shot; the fourth gives
        // the manual one.
        CConfigIP dlg(&finder);
        dlg.m_pDevice = device;
        dlg.Create();
        Exposed(&dlg);
        Save(&dlg, QStringLiteral("config-ip-dhcp"));
    }
    {
        CConfigIP dlg(&finder);
        dlg.m_pDevice = reinterpret_cast<const DeviceRecord *>(finder.DeviceList()->GetItemData(3));
        dlg.Create();
        Exposed(&dlg);
        qobject_cast<QLineEdit *>(dlg.GetDlgItem(IDC_PASSWORD))->setText(QStringLiteral("secret"));
        Save(&dlg, QStringLiteral("config-ip-manual"));
    }
    {
        CReboot dlg(&finder);
        dlg.m_pDevice = reinterpret_cast<const DeviceRecord *>(finder.DeviceList()->GetItemData(3));
        dlg.Create();
        Exposed(&dlg);
        qobject_cast<QLineEdit *>(dlg.GetDlgItem(IDC_REBOOT_PASSWORD))->setText(QStringLiteral("secret"));
        Save(&dlg, QStringLiteral("reboot-open"));
        // Calls 0 to 2 return -2 and every later call returns 0, so the dialog goes through three
        // failed queries before one succeeds.
        fake.m_queryResult = [](int call) {
            return call >= 3 ? 0 : -2;
        };
        // Each sleep the code requests lasts 100 ms.
        System().sleep = [](std::uint32_t) {
            QThread::msleep(100);
        };
        bool shotRebooting = false;
        QTimer rebooting;
        // Polls every 10 ms and takes one shot, the first time the dialog is busy and at least one
        // query has gone out.
        QObject::connect(&rebooting, &QTimer::timeout, [&] {
            if (shotRebooting || !dlg.IsBusy() || fake.Count("query") == 0)
                return;
            shotRebooting = true;
            Save(&dlg, QStringLiteral("reboot-rebooting"));
        });
        rebooting.start(10);
        qobject_cast<QPushButton *>(dlg.GetDlgItem(IDC_REBOOT_BUTTON))->click();
        Save(&dlg, QStringLiteral("reboot-ready"));
    }
    {
        ModalWatcher watcher;
        // The no-selection message box that the info command opens is saved and closed from inside
        // the watcher.
        watcher.Then([](QWidget *box) {
            Save(box, QStringLiteral("no-device-selected"));
            box->close();
        });
        finder.DeviceList()->clearSelection();
        finder.SendCommand(IDC_DEVICE_INFO);
    }
    {
        // An empty search, and the hint of its row where the pointer rests.
        fake.m_duringSearch = nullptr;
        fake.m_interfaces = {{QStringLiteral("enp3s0"), QStringLiteral("192.168.1.20")},
                             {QStringLiteral("wlp2s0"), QStringLiteral("10.20.0.7")}};
        finder.SendCommand(IDC_REFRESH);
        CListCtrl *list = finder.DeviceList();
        // Row 0, column 3 holds the empty list's text once the search is over.
        if (!QTest::qWaitFor(
                [&] { return !finder.IsBusy() && list->GetItemText(0, 3) == QStringLiteral("No devices found."); },
                5000)) {
            std::fprintf(stderr, "the finder did not show the empty list\n");
            return 1;
        }
        const QPoint at = list->visualRect(list->model()->index(0, 3)).center();
        // A tooltip event at the cell's centre, sent to the viewport, asks for the hint as a
        // resting pointer there does.
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        QWidget *tip = nullptr;
        const bool shown = QTest::qWaitFor(
            [&tip] {
                // Qt shows tooltips in a top-level widget of its internal class QTipLabel; the
                // last visible one found is kept.
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->inherits("QTipLabel") && w->isVisible())
                        tip = w;
                return tip != nullptr;
            },
            2000);
        if (!shown || !QTest::qWaitForWindowExposed(tip)) {
            std::fprintf(stderr, "the hint did not show\n");
            ++g_failures;
        } else {
            SaveScreen({&finder, tip}, QStringLiteral("finder-no-devices-hint"));
        }
        // Hides the tip so it does not cover later shots.
        QToolTip::hideText();
    }
    {
        // The batch window over a dozen devices: planned and checked, in the
        // middle of its run, and after it.
        FakeNetwork net(fake);
        fake.m_interfaces = {{QStringLiteral("enp3s0"), QStringLiteral("10.77.1.1")}};
        std::vector<DeviceRecord> devices;
        for (std::uint8_t n = 1; n <= 12; ++n) {
            const std::uint8_t mac[6] = {0x02, 0x4f, 0x0a, 0x4d, 0x01, static_cast<std::uint8_t>(0x10 + n)};
            const std::string ip = "10.77.1." + std::to_string(20 + (n * 7) % 30);
            DeviceRecord record = MakeRecord(mac, ip.c_str(), n % 4 == 0 ? "Orvo Print Server" : "Orvo Camera 200",
                                             "255.255.255.0", "10.77.1.254");
            record.validFields |= VALID_DHCP;
            net.Add(record);
            devices.push_back(record);
        }
        BatchSearchTimes().idleMs = 20;
        CBatchDlg batch(devices, &finder);
        batch.resize(1280, 470);
        batch.show();
        Exposed(&batch);
        batch.SelectAll();
        ModalWatcher watcher;
        watcher.Then([](QWidget *w) {
            auto *assign = qobject_cast<CAssignDlg *>(w);
            assign->FirstField()->setText(QStringLiteral("10.77.1.100"));
            assign->LastField()->setText(QStringLiteral("10.77.1.199"));
            assign->MaskField()->setText(QStringLiteral("255.255.255.0"));
            assign->GatewayField()->setText(QStringLiteral("10.77.1.254"));
            Save(assign, QStringLiteral("batch-assign"));
            assign->accept();
        });
        batch.AssignAddresses();
        batch.Check();
        if (!QTest::qWaitFor([&] { return !batch.Busy(); }, 10000)) {
            std::fprintf(stderr, "the batch window did not check its plan\n");
            return 1;
        }
        // Fits each column before the status column to its contents.
        for (int column = 0; column < BatchModel::kStatus; ++column)
            batch.Table()->resizeColumnToContents(column);
        Save(&batch, QStringLiteral("batch-checked"));
        // Five devices changed, four under way, three waiting to start.
        net.HoldAfter(5);
        // The next modal dialog, Apply's password prompt, gets a password and is accepted.
        watcher.Then([](QWidget *w) {
            w->findChild<QLineEdit *>()->setText(QStringLiteral("secret"));
            qobject_cast<QDialog *>(w)->accept();
        });
        batch.Apply();
        // Waits until four devices are held, then 100 ms more so the table repaints before the
        // shot.
        if (!QTest::qWaitFor([&] { return net.Waiting() == 4; }, 10000)) {
            std::fprintf(stderr, "the batch run did not start\n");
            return 1;
        }
        QTest::qWait(100);
        Save(&batch, QStringLiteral("batch-running"));
        // Lets the held devices go so the run can finish.
        net.Release();
        if (!QTest::qWaitFor([&] { return !batch.Busy(); }, 10000)) {
            std::fprintf(stderr, "the batch run did not end\n");
            return 1;
        }
        Save(&batch, QStringLiteral("batch-done"));
    }
    return g_failures == 0 ? 0 : 1;
}
