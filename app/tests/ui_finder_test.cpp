// The finder window against a fake library (no sockets): searching and
// listing, status rows, the no-selection box, the link column, keyboard
// rules, the window menu and the release of the rows' record copies.
#include "about_dlg.h"
#include "app_test_support.h"
#include "app_text.h"
#include "config_ip.h"
#include "device_info.h"
#include "finder_dlg.h"
#include "list_ctrl.h"
#include "reboot.h"
#include "record_copies.h"
#include "resource.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <semaphore>

namespace {

const std::uint8_t kMac1[6] = {0x02, 0x4f, 0x0a, 0x00, 0x00, 0x0b};
const std::uint8_t kMac2[6] = {0x02, 0x4f, 0x0a, 0x00, 0x00, 0x0c};
const std::uint8_t kMac3[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::deque<DeviceRecord> ThreeDevices() {
    return {MakeRecord(kMac1, "10.0.0.11", "Camera One"), MakeRecord(kMac2, "10.0.0.12", "Printer <b>Two</b> & Co"),
            MakeRecord(kMac3, "192.168.200.3", "Sensor")};
}

// Runs the finder until its search has been listed.
void WaitForListing(CFinderDlg &dlg) {
    QTRY_VERIFY_WITH_TIMEOUT(dlg.DeviceList()->GetItemCount() > 0 &&
                                 dlg.DeviceList()->GetItemText(0, 3) != QStringLiteral("Searching...") && !dlg.IsBusy(),
                             5000);
}

// A finder window over the fake library, shown; Listed() runs its first search.
struct Finder {
    explicit Finder(std::deque<DeviceRecord> devices) {
        fake.m_results = std::move(devices);
        dlg.Create();
    }
    bool Listed() {
        WaitForListing(dlg);
        return QTest::qWaitForWindowExposed(&dlg) && !QTest::currentTestFailed();
    }
    FakeLibrary fake;  // declared first: it outlives the window
    CFinderDlg dlg;
};

// The centre of a row's cell in the given sub-item, plus dx.
QPoint CellPoint(CListCtrl *list, int row, int subItem, int dx = 0) {
    const QRect cell = list->visualRect(list->model()->index(row, subItem));
    return QPoint(cell.center().x() + dx, cell.center().y());
}

// The centre of the web symbol in sub-item 0 of a row: the image sits at the
// cell's left edge after the item margin.
QPoint SymbolPoint(CListCtrl *list, int row) {
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    return QPoint(cell.left() + margin + 8, cell.center().y());
}

}  // namespace

class FinderTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QCOMPARE(RecordCopiesAlive(), 0L); }
    void cleanup() { QCOMPARE(RecordCopiesAlive(), 0L); }
    void searchShowsSearchingThenListsDevices();
    void columnsAndDisplayOrder();
    void noDevicesFound_data();
    void noDevicesFound();
    void commandsWithoutSelectionShowTheBox_data();
    void commandsWithoutSelectionShowTheBox();
    void linkColumnOpensTheWebInterface_data();
    void linkColumnOpensTheWebInterface();
    void hiddenOpenWebCommandStillWorks();
    void deviceInfoGetsTheRowsOwnRecord();
    void refreshAndDestructionFreeEveryCopy();
    void keyboardClosesOrPresses_data();
    void keyboardClosesOrPresses();
    void aboutFromTheWindowMenu();
    void deviceRowMenuOpensTheDevicesDialogs();
};

void FinderTest::searchShowsSearchingThenListsDevices() {
    FakeLibrary fake;
    fake.m_results = ThreeDevices();
    std::binary_semaphore release(0);
    std::atomic<bool> searching{false};
    fake.m_duringSearch = [&] {
        searching = true;
        release.acquire();
    };
    CFinderDlg dlg;
    dlg.Create();

    // While the search blocks: one status row, the wait cursor, and the
    // window neither closes nor takes keys; it still runs its event loop.
    bool checked = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] {
        if (!searching || checked)
            return;
        checked = true;
        CListCtrl *list = dlg.DeviceList();
        QCOMPARE(list->GetItemCount(), 1);
        QCOMPARE(list->GetItemText(0, 3), QStringLiteral("Searching..."));
        QCOMPARE(list->GetItemData(0), std::uintptr_t{0});
        QVERIFY(!list->HasItemImage(0));
        QVERIFY(dlg.IsBusy());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QVERIFY(!dlg.close());
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
        release.release();
    });
    probe.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(checked, 5000);
    WaitForListing(dlg);
    QVERIFY(QApplication::overrideCursor() == nullptr);

    CListCtrl *list = dlg.DeviceList();
    QCOMPARE(list->GetItemCount(), 3);
    const char *macs[] = {"02:4f:0a:00:00:0b", "02:4f:0a:00:00:0c", "aa:bb:cc:dd:ee:ff"};
    const char *products[] = {"Camera One", "Printer <b>Two</b> & Co", "Sensor"};
    const char *ips[] = {"10.0.0.11", "10.0.0.12", "192.168.200.3"};
    const std::deque<DeviceRecord> records = ThreeDevices();
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(list->GetItemText(row, 0), QString());
        QVERIFY(list->HasItemImage(row));
        QCOMPARE(list->GetItemText(row, 1), QString::fromLatin1(macs[row]));
        QCOMPARE(list->GetItemText(row, 2), QString::fromLatin1(products[row]));
        QCOMPARE(list->GetItemText(row, 3), QString::fromLatin1(ips[row]));
        const auto *copy = reinterpret_cast<const DeviceRecord *>(list->GetItemData(row));
        QVERIFY(copy != nullptr);
        QCOMPARE(std::memcmp(copy, &records[static_cast<std::size_t>(row)], sizeof *copy), 0);
    }
    QCOMPARE(RecordCopiesAlive(), 3L);
    QCOMPARE(list->GetItemState(0, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    QCOMPARE(list->GetItemState(1, LVIS_SELECTED), 0u);
    QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), 0);
    QCOMPARE(fake.CallNames(), QStringList({"open", "stop", "search"}));
    QCOMPARE(fake.Calls()[0].values[0], 1u);  // opened with the application's GUID
}

void FinderTest::columnsAndDisplayOrder() {
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    CListCtrl *list = f.dlg.DeviceList();
    QHeaderView *header = list->header();
    // Sub-items keep their numbers; the display order is address, MAC,
    // product, link column.
    const QStringList headings = {"     ", "MAC Address", "Product", "IP Address"};
    const int widths[] = {30, 110, 129, 110};
    for (int sub = 0; sub < 4; ++sub) {
        QCOMPARE(list->headerItem()->text(sub), headings[sub]);
        QCOMPARE(header->sectionSize(sub), widths[sub]);
    }
    QCOMPARE(QList<int>(
                 {header->logicalIndex(0), header->logicalIndex(1), header->logicalIndex(2), header->logicalIndex(3)}),
             QList<int>({3, 1, 2, 0}));
    QVERIFY(list->visualRect(list->model()->index(0, 3)).left() < list->visualRect(list->model()->index(0, 1)).left());
    QVERIFY(list->visualRect(list->model()->index(0, 0)).left() > list->visualRect(list->model()->index(0, 2)).left());
    QCOMPARE(list->GetExtendedStyle(), LVS_EX_FULLROWSELECT);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!list->isSortingEnabled());
    QVERIFY(!header->sectionsClickable());
    // A click on a header does not reorder the rows.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(2) + 5, 5));
    QCOMPARE(list->GetItemText(0, 2), QStringLiteral("Camera One"));
}

void FinderTest::noDevicesFound_data() {
    QTest::addColumn<bool>("openFails");
    QTest::newRow("nothing answers") << false;
    QTest::newRow("no library handle") << true;
}

void FinderTest::noDevicesFound() {
    QFETCH(bool, openFails);
    FakeLibrary fake;
    fake.m_openFails = openFails;
    CFinderDlg dlg;
    dlg.Create();
    WaitForListing(dlg);
    CListCtrl *list = dlg.DeviceList();
    QCOMPARE(list->GetItemCount(), 1);
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    QCOMPARE(list->GetItemData(0), std::uintptr_t{0});
    QCOMPARE(list->GetItemState(0, LVIS_SELECTED | LVIS_FOCUSED), 0u);
    QCOMPARE(dlg.LibraryHandle(), openFails ? nullptr : FakeLibrary::Handle());
    // A refresh searches again on the same handle, which is never reopened.
    dlg.SendCommand(IDC_REFRESH);
    WaitForListing(dlg);
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    QCOMPARE(fake.Count("open"), 1);
    QCOMPARE(fake.Count("search"), 2);
}

void FinderTest::commandsWithoutSelectionShowTheBox_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("withDevices");
    QTest::newRow("device info, status row") << int(IDC_DEVICE_INFO) << false;
    QTest::newRow("open web, status row") << int(IDC_OPEN_WEB) << false;
    QTest::newRow("configure, status row") << int(IDC_CONFIG_IP) << false;
    QTest::newRow("reboot, status row") << int(IDC_REBOOT_DEVICE) << false;
    QTest::newRow("device info, nothing selected") << int(IDC_DEVICE_INFO) << true;
    QTest::newRow("configure, nothing selected") << int(IDC_CONFIG_IP) << true;
}

void FinderTest::commandsWithoutSelectionShowTheBox() {
    QFETCH(int, command);
    QFETCH(bool, withDevices);
    FakeLibrary fake;
    if (withDevices)
        fake.m_results = ThreeDevices();
    CFinderDlg dlg;
    dlg.Create();
    WaitForListing(dlg);
    CListCtrl *list = dlg.DeviceList();
    if (withDevices) {
        list->clearSelection();
    } else {
        // The user clicks the status row first: selected, but it has no record.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, 0, 3));
        QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), 0);
    }
    ModalWatcher watcher;
    watcher.Then(watcher.AcceptBox());
    dlg.SendCommand(command);
    VerifyOneBox(watcher, QStringLiteral("No device is selected.\n"));
    QVERIFY(fake.m_openedUrls.isEmpty());
}

void FinderTest::linkColumnOpensTheWebInterface_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("url");
    QTest::newRow("symbol of the second row") << 1 << "symbol"
                                              << "http://10.0.0.12";
    QTest::newRow("symbol of the third row") << 2 << "symbol"
                                             << "http://192.168.200.3";
    QTest::newRow("MAC text") << 1 << "mac"
                              << "";
    QTest::newRow("product text") << 1 << "product"
                                  << "";
    QTest::newRow("address text") << 1 << "address"
                                  << "";
    QTest::newRow("link cell beside the symbol") << 1 << "beside"
                                                 << "";
    QTest::newRow("below the rows") << -1 << "empty"
                                    << "";
}

void FinderTest::linkColumnOpensTheWebInterface() {
    QFETCH(int, row);
    QFETCH(QString, where);
    QFETCH(QString, url);
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    FakeLibrary &fake = f.fake;
    CFinderDlg &dlg = f.dlg;
    CListCtrl *list = dlg.DeviceList();
    QPoint point;
    if (where == "symbol")
        point = SymbolPoint(list, row);
    else if (where == "mac")
        point = CellPoint(list, row, 1);
    else if (where == "product")
        point = CellPoint(list, row, 2);
    else if (where == "address")
        point = CellPoint(list, row, 3);
    else if (where == "beside")
        point = CellPoint(list, row, 0, 12);
    else
        point = QPoint(CellPoint(list, 2, 2).x(), list->viewport()->height() - 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(fake.m_openedUrls, url.isEmpty() ? QStringList() : QStringList{url});
    if (row >= 0)
        QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), row);
}

void FinderTest::hiddenOpenWebCommandStillWorks() {
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    FakeLibrary &fake = f.fake;
    CFinderDlg &dlg = f.dlg;
    auto *button = qobject_cast<QPushButton *>(dlg.GetDlgItem(IDC_OPEN_WEB));
    QVERIFY(button->isHidden());
    button->click();
    QCOMPARE(fake.m_openedUrls, QStringList{"http://10.0.0.11"});
    QVERIFY(button->isHidden());
}

void FinderTest::deviceInfoGetsTheRowsOwnRecord() {
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    FakeLibrary &fake = f.fake;
    CFinderDlg &dlg = f.dlg;
    CListCtrl *list = dlg.DeviceList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, 2, 2));
    const DeviceRecord *pointerSeen = nullptr;
    QString text;
    ModalWatcher watcher;
    watcher.Then([&](QWidget *w) {
        auto *info = qobject_cast<CDeviceInfo *>(w);
        QVERIFY(info != nullptr);
        QCOMPARE(info->parentWidget(), &dlg);
        pointerSeen = info->m_pDevice;
        text = ControlText(info, IDC_DEVICE_DETAILS);
        info->SendCommand(IDOK);
    });
    qobject_cast<QPushButton *>(dlg.GetDlgItem(IDC_DEVICE_INFO))->click();
    QVERIFY(watcher.Done());
    QCOMPARE(pointerSeen, reinterpret_cast<const DeviceRecord *>(list->GetItemData(2)));
    QVERIFY(text.startsWith(QStringLiteral("MAC Address: aa:bb:cc:dd:ee:ff\nIP Address: 192.168.200.3\n")));
    // The list is not refreshed afterwards.
    QCOMPARE(fake.Count("search"), 1);
}

void FinderTest::refreshAndDestructionFreeEveryCopy() {
    FakeLibrary fake;
    fake.m_results = ThreeDevices();
    {
        CFinderDlg dlg;
        dlg.Create();
        WaitForListing(dlg);
        QCOMPARE(RecordCopiesAlive(), 3L);
        fake.m_results = {MakeRecord(kMac1, "10.0.0.11", "Camera One")};
        dlg.SendCommand(IDC_REFRESH);
        // The copies are gone before the new search starts.
        QCOMPARE(RecordCopiesAlive(), 0L);
        QCOMPARE(dlg.DeviceList()->GetItemCount(), 1);
        QCOMPARE(dlg.DeviceList()->GetItemText(0, 3), QStringLiteral("Searching..."));
        WaitForListing(dlg);
        QCOMPARE(RecordCopiesAlive(), 1L);
        QCOMPARE(fake.m_openHandles, 1);
    }
    QCOMPARE(RecordCopiesAlive(), 0L);
    QCOMPARE(fake.m_openHandles, 0);
    QCOMPARE(fake.CallNames().mid(fake.CallNames().size() - 2), QStringList({"stop", "close"}));
}

void FinderTest::keyboardClosesOrPresses_data() {
    QTest::addColumn<int>("focus");  // control id, or 0 for the list
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Escape") << int(IDC_DEVICE_INFO) << int(Qt::Key_Escape) << true;
    QTest::newRow("Enter in the list") << int(IDC_DEVICE_LIST) << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on Refresh") << int(IDC_REFRESH) << int(Qt::Key_Return) << false;
    QTest::newRow("Enter on Close") << int(IDCANCEL) << int(Qt::Key_Enter) << true;
}

void FinderTest::keyboardClosesOrPresses() {
    QFETCH(int, focus);
    QFETCH(int, key);
    QFETCH(bool, closes);
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    FakeLibrary &fake = f.fake;
    CFinderDlg &dlg = f.dlg;
    // The window starts with the focus on "&Device Info".
    QCOMPARE(QApplication::focusWidget(), dlg.GetDlgItem(IDC_DEVICE_INFO));
    dlg.GetDlgItem(focus)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    QCOMPARE(dlg.isVisible(), !closes);
    if (!closes) {
        // Enter pressed the focused "&Refresh List": a second search.
        WaitForListing(dlg);
        QCOMPARE(fake.Count("search"), 2);
    }
}

void FinderTest::aboutFromTheWindowMenu() {
    FakeLibrary fake;
    CFinderDlg dlg;
    dlg.Create();
    WaitForListing(dlg);
    QMenu *menu = dlg.GetSystemMenu();
    QVERIFY(menu != nullptr);
    const QList<QAction *> actions = menu->actions();
    QVERIFY(actions.size() >= 3);
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QCOMPARE(actions.last()->text(), QStringLiteral("About"));
    QCOMPARE(actions.last()->data().toInt(), 0x0010);

    // The menu opens where the user right-clicks in the window.
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&dlg, &context);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    QStringList seen;
    ModalWatcher watcher;
    for (int closeWith : {int(Qt::Key_Escape), int(Qt::Key_Return), 0}) {
        watcher.Then([&seen, closeWith](QWidget *w) {
            auto *about = qobject_cast<CAboutDlg *>(w);
            QVERIFY(about != nullptr);
            seen << ControlText(about, IDC_ABOUT_TITLE) + "|" + ControlText(about, IDC_ABOUT_VERSION);
            if (closeWith != 0)
                QTest::keyClick(about, static_cast<Qt::Key>(closeWith));
            else
                qobject_cast<QPushButton *>(about->GetDlgItem(IDOK))->click();
        });
    }
    actions.last()->trigger();
    dlg.SendSysCommand(0x0013);  // the low four bits do not matter
    dlg.SendSysCommand(IDM_ABOUTBOX);
    QVERIFY(watcher.Done());
    QCOMPARE(seen, QStringList(3, QStringLiteral("Brisel Utility|Version: 0.0.0.1")));
    QVERIFY(dlg.isVisible());
}

namespace {

// Right-clicks the list at a point of its viewport, as the window sees it.
void RightClick(CFinderDlg &dlg, const QPoint &viewportPoint) {
    const QPoint global = dlg.DeviceList()->viewport()->mapToGlobal(viewportPoint);
    QContextMenuEvent context(QContextMenuEvent::Mouse, dlg.mapFromGlobal(global), global);
    QApplication::sendEvent(&dlg, &context);
}

QAction *MenuAction(QMenu *menu, int id) {
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator() && action->data().toInt() == id)
            return action;
    }
    return nullptr;
}

}  // namespace

void FinderTest::deviceRowMenuOpensTheDevicesDialogs() {
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    CFinderDlg &dlg = f.dlg;
    CListCtrl *list = dlg.DeviceList();
    QMenu *menu = dlg.DeviceMenu();
    QVERIFY(menu != nullptr);

    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, QStringList({"&Device Info", "&Open Web Interface", "&Configure IP Settings", "Re&boot Device", "-",
                                 "About"}));

    // A right-click on a row selects it and opens the row's menu; the hidden
    // buttons stay hidden.
    RightClick(dlg, CellPoint(list, 2, 1));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), 2);
    menu->hide();
    const auto *row = reinterpret_cast<const DeviceRecord *>(list->GetItemData(2));

    const DeviceRecord *configSaw = nullptr;
    const DeviceRecord *rebootSaw = nullptr;
    ModalWatcher watcher;
    watcher.Then([&](QWidget *w) {
        auto *config = qobject_cast<CConfigIP *>(w);
        QVERIFY(config != nullptr);
        configSaw = config->m_pDevice;
        config->SendCommand(IDCANCEL);
    });
    watcher.Then([&](QWidget *w) {
        auto *reboot = qobject_cast<CReboot *>(w);
        QVERIFY(reboot != nullptr);
        rebootSaw = reboot->m_pDevice;
        reboot->SendCommand(IDCANCEL);
    });
    MenuAction(menu, IDC_CONFIG_IP)->trigger();
    MenuAction(menu, IDC_REBOOT_DEVICE)->trigger();
    QVERIFY(watcher.Done());
    QCOMPARE(configSaw, row);
    QCOMPARE(rebootSaw, row);
    for (int id : {IDC_OPEN_WEB, IDC_CONFIG_IP, IDC_REBOOT_DEVICE})
        QVERIFY(dlg.GetDlgItem(id)->isHidden());

    // The menu key in the list opens the selected row's menu.
    list->setFocus();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), dlg.mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(&dlg, &key);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    // Below the rows the window menu opens instead.
    RightClick(dlg, QPoint(CellPoint(list, 2, 2).x(), list->viewport()->height() - 3));
    QTRY_VERIFY(dlg.GetSystemMenu()->isVisible());
    QVERIFY(!menu->isVisible());
    dlg.GetSystemMenu()->hide();
}

QTEST_MAIN(FinderTest)
#include "ui_finder_test.moc"
