// The finder window against a fake library (no sockets): searching and
// listing, status rows, the no-selection box, the link column, keyboard
// rules, the window menu, the release of the rows' record copies, copying a
// device's texts, exporting the list and the tooltips.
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
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include <cstring>

// Registers LocalInterface with Qt's meta-type system so that QList<LocalInterface> can serve as a
// QTest data column.
Q_DECLARE_METATYPE(LocalInterface)

namespace {

// The first two MACs differ only in their last byte, so their rows read 0b and 0c.
const std::uint8_t kMac1[6] = {0x02, 0x4f, 0x0a, 0x00, 0x00, 0x0b};
const std::uint8_t kMac2[6] = {0x02, 0x4f, 0x0a, 0x00, 0x00, 0x0c};
const std::uint8_t kMac3[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Three records in listing order; the second product holds angle brackets and an ampersand, which
// the list must show as plain characters.
std::deque<DeviceRecord> ThreeDevices() {
    return {MakeRecord(kMac1, "10.0.0.11", "Camera One"), MakeRecord(kMac2, "10.0.0.12", "Printer <b>Two</b> & Co"),
            MakeRecord(kMac3, "192.168.200.3", "Sensor")};
}

// Runs the finder until its search has been listed.
void WaitForListing(CFinderDlg &dlg) {
    // Waits up to 30 s for a listing: at least one row, row 0's sub-item 3 no longer reading
    // "Searching...", and the window no longer busy. A "No devices found." row meets this too.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.DeviceList()->GetItemCount() > 0 &&
                                 dlg.DeviceList()->GetItemText(0, 3) != QStringLiteral("Searching...") && !dlg.IsBusy(),
                             30000);
}

// A finder window over the fake library, shown; Listed() runs its first search.
struct Finder {
    // The devices go to the fake before Create(), so the window's first search lists them.
    explicit Finder(std::deque<DeviceRecord> devices) {
        fake.m_results = std::move(devices);
        dlg.Create();
    }
    bool Listed() {
        WaitForListing(dlg);
        // Also reports failure when a check inside the wait has already failed.
        return QTest::qWaitForWindowExposed(&dlg) && !QTest::currentTestFailed();
    }
    // Members are destroyed in reverse order, so the window goes first and its final stop and
    // close calls still reach the fake.
    FakeLibrary fake;  // declared first: it outlives the window
    CFinderDlg dlg;
};

// The centre of a row's cell in the given sub-item, plus dx.
QPoint CellPoint(CListCtrl *list, int row, int subItem, int dx = 0) {
    // visualRect is in viewport coordinates, which is what a mouse click on the viewport needs.
    const QRect cell = list->visualRect(list->model()->index(row, subItem));
    return QPoint(cell.center().x() + dx, cell.center().y());
}

// The centre of the web symbol in sub-item 0 of a row: the image sits at the
// cell's left edge after the item margin.
QPoint SymbolPoint(CListCtrl *list, int row) {
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    // The item margin is the style's focus frame margin plus 1; the point lies 8 pixels past it.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    return QPoint(cell.left() + margin + 8, cell.center().y());
}

}  // namespace

class FinderTest : public QObject {
    Q_OBJECT
private slots:
    // Each test starts and ends with no live record copies, so a copy leaked by one test fails
    // that test's own cleanup rather than the next test.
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
    void copyPutsTheRowsTexts_data();
    void copyPutsTheRowsTexts();
    void nothingToCopyOnStatusRows();
    void exportWritesTheListAsCsv_data();
    void exportWritesTheListAsCsv();
    void exportFailureLeavesNoFileAndShowsTheBox_data();
    void exportFailureLeavesNoFileAndShowsTheBox();
    void copyAndExportGuardFormulas();
    void linkColumnTooltipNamesTheUrl();
    void noDevicesRowHintsAtTheCause_data();
    void noDevicesRowHintsAtTheCause();
};

void FinderTest::searchShowsSearchingThenListsDevices() {
    FakeLibrary fake;
    fake.m_results = ThreeDevices();
    // SearchHold makes the fake's search block, so the checks given to OnHeld run while the search
    // is still in progress.
    SearchHold hold(fake);
    CFinderDlg dlg;
    dlg.Create();

    // While the search blocks: one status row, the wait cursor, and the
    // window neither closes nor takes keys; it still runs its event loop.
    hold.OnHeld([&] {
        CListCtrl *list = dlg.DeviceList();
        QCOMPARE(list->GetItemCount(), 1);
        QCOMPARE(list->GetItemText(0, 3), QStringLiteral("Searching..."));
        // The status row carries no record: its item data is 0 and it has no image.
        QCOMPARE(list->GetItemData(0), std::uintptr_t{0});
        QVERIFY(!list->HasItemImage(0));
        QVERIFY(dlg.IsBusy());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // close() returns false while the search runs, and Escape is ignored.
        QVERIFY(!dlg.close());
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
    });
    // Checked() turns true once the held checks have run.
    QTRY_VERIFY_WITH_TIMEOUT(hold.Checked(), 30000);
    WaitForListing(dlg);
    QVERIFY(QApplication::overrideCursor() == nullptr);

    CListCtrl *list = dlg.DeviceList();
    QCOMPARE(list->GetItemCount(), 3);
    const char *macs[] = {"02:4f:0a:00:00:0b", "02:4f:0a:00:00:0c", "aa:bb:cc:dd:ee:ff"};
    const char *products[] = {"Camera One", "Printer <b>Two</b> & Co", "Sensor"};
    const char *ips[] = {"10.0.0.11", "10.0.0.12", "192.168.200.3"};
    const std::deque<DeviceRecord> records = ThreeDevices();
    for (int row = 0; row < 3; ++row) {
        // Sub-item 0 shows no text, only the link image.
        QCOMPARE(list->GetItemText(row, 0), QString());
        QVERIFY(list->HasItemImage(row));
        QCOMPARE(list->GetItemText(row, 1), QString::fromLatin1(macs[row]));
        QCOMPARE(list->GetItemText(row, 2), QString::fromLatin1(products[row]));
        QCOMPARE(list->GetItemText(row, 3), QString::fromLatin1(ips[row]));
        // Each row's item data points to that row's own copy of the record, compared byte for byte
        // with what the fake returned.
        const auto *copy = reinterpret_cast<const DeviceRecord *>(list->GetItemData(row));
        QVERIFY(copy != nullptr);
        QCOMPARE(std::memcmp(copy, &records[static_cast<std::size_t>(row)], sizeof *copy), 0);
    }
    // One live copy per listed row.
    QCOMPARE(RecordCopiesAlive(), 3L);
    // After listing, row 0 is selected and focused, and it is the only selected row.
    QCOMPARE(list->GetItemState(0, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    QCOMPARE(list->GetItemState(1, LVIS_SELECTED), 0u);
    QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), 0);
    // The window opens the library, stops any running search, then searches; nothing is closed
    // while it lives.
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
    // logicalIndex at visual positions 0 to 3 gives 3, 1, 2, 0: the address (sub-item 3) is shown
    // first and the link column (sub-item 0) last.
    QCOMPARE(QList<int>(
                 {header->logicalIndex(0), header->logicalIndex(1), header->logicalIndex(2), header->logicalIndex(3)}),
             QList<int>({3, 1, 2, 0}));
    // The pixel positions confirm that order on screen: address left of MAC, link column right of
    // product.
    QVERIFY(list->visualRect(list->model()->index(0, 3)).left() < list->visualRect(list->model()->index(0, 1)).left());
    QVERIFY(list->visualRect(list->model()->index(0, 0)).left() > list->visualRect(list->model()->index(0, 2)).left());
    QCOMPARE(list->GetExtendedStyle(), LVS_EX_FULLROWSELECT);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    // Sorting is off and the headers cannot be clicked, so the order the fake returned is the
    // order shown.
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
    // An empty answer and a failed open both end in one unselected status row with no record.
    QCOMPARE(list->GetItemCount(), 1);
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    QCOMPARE(list->GetItemData(0), std::uintptr_t{0});
    QCOMPARE(list->GetItemState(0, LVIS_SELECTED | LVIS_FOCUSED), 0u);
    // LibraryHandle is null only when the open failed; otherwise it is the fake's handle.
    QCOMPARE(dlg.LibraryHandle(), openFails ? nullptr : FakeLibrary::Handle());
    // A refresh searches again on the same handle, which is never reopened.
    dlg.SendCommand(IDC_REFRESH);
    WaitForListing(dlg);
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    // Both rows expect one open and two searches, the failed-open row included.
    QCOMPARE(fake.Count("open"), 1);
    QCOMPARE(fake.Count("search"), 2);
}

void FinderTest::commandsWithoutSelectionShowTheBox_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("withDevices");
    // The status-row cases cover all four device commands; the nothing-selected cases use a real
    // listing whose selection is cleared.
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
        // The click does select the row, so the box comes from the row having no record, not from
        // an empty selection.
        QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), 0);
    }
    ModalWatcher watcher;
    watcher.Then(watcher.AcceptBox());
    dlg.SendCommand(command);
    // Each command shows the same box once, and no URL is opened.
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
    // "beside" lies 12 pixels right of the link cell's centre, still in sub-item 0 but off the
    // symbol; "empty" takes the product column's x, 3 pixels above the viewport's bottom, below
    // the three rows.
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
    // A click on a row also selects it; the below-rows case has row -1 and skips this check.
    if (row >= 0)
        QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), row);
}

void FinderTest::hiddenOpenWebCommandStillWorks() {
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    FakeLibrary &fake = f.fake;
    CFinderDlg &dlg = f.dlg;
    auto *button = qobject_cast<QPushButton *>(dlg.GetDlgItem(IDC_OPEN_WEB));
    // The button is hidden, yet its click still runs: with row 0 selected after listing it opens
    // row 0's address, and the button stays hidden afterwards.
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
    // Clicking row 2's product cell selects that row before the button is pressed.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, 2, 2));
    const DeviceRecord *pointerSeen = nullptr;
    QString text;
    ModalWatcher watcher;
    // Runs when the modal info dialog opens: records what it was given and its text, then closes
    // it with IDOK so click() can return.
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
    // The dialog gets the row's own copy, the same pointer stored as the row's item data, not
    // another record.
    QCOMPARE(pointerSeen, reinterpret_cast<const DeviceRecord *>(list->GetItemData(2)));
    // Only the first two lines are checked; they carry row 2's MAC and address.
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
        // The next search answers with a single device.
        fake.m_results = {MakeRecord(kMac1, "10.0.0.11", "Camera One")};
        dlg.SendCommand(IDC_REFRESH);
        // The copies are gone before the new search starts.
        QCOMPARE(RecordCopiesAlive(), 0L);
        QCOMPARE(dlg.DeviceList()->GetItemCount(), 1);
        QCOMPARE(dlg.DeviceList()->GetItemText(0, 3), QStringLiteral("Searching..."));
        WaitForListing(dlg);
        QCOMPARE(RecordCopiesAlive(), 1L);
        // The handle stays open across the refresh; only one is held.
        QCOMPARE(fake.m_openHandles, 1);
    }
    // Destroying the window frees the last copy and closes the handle, with stop then close as its
    // final calls.
    QCOMPARE(RecordCopiesAlive(), 0L);
    QCOMPARE(fake.m_openHandles, 0);
    QCOMPARE(fake.CallNames().mid(fake.CallNames().size() - 2), QStringList({"stop", "close"}));
}

void FinderTest::keyboardClosesOrPresses_data() {
    QTest::addColumn<int>("focus");  // control id, or 0 for the list
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    // Escape closes from any focus; Enter closes except on Refresh, which it presses instead.
    // Key_Enter, the keypad key, is tried on Close.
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
    // The focus moves to the row's control first, so the key goes to that control.
    dlg.GetDlgItem(focus)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    // A closing key hides the window; otherwise it stays visible.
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
    QStringList texts;
    for (QAction *action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts,
             QStringList({"Mi&nimize", "&Close\tAlt+F4", "Export List\u2026", "Batch Setup\u2026", "-", "About"}));
    // Nothing is listed, so there is nothing to export.
    QVERIFY(!dlg.ExportAction()->isEnabled());
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QCOMPARE(actions.last()->text(), QStringLiteral("About"));
    // The About entry carries 0x0010 as its command id.
    QCOMPARE(actions.last()->data().toInt(), 0x0010);

    // The menu opens where the user right-clicks in the window.
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&dlg, &context);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    QStringList seen;
    ModalWatcher watcher;
    // Queues three callbacks, one per About dialog, closing it by Escape, Enter and OK in that
    // order; closeWith is captured by value because the loop variable changes.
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
    // The three openers meet the callbacks in order: the menu entry, then 0x0013, which with its
    // low four bits masked is 0x0010, then IDM_ABOUTBOX.
    actions.last()->trigger();
    dlg.SendSysCommand(0x0013);  // the low four bits do not matter
    dlg.SendSysCommand(IDM_ABOUTBOX);
    QVERIFY(watcher.Done());
    // Each of the three dialogs showed the same title and version.
    QCOMPARE(seen, QStringList(3, QStringLiteral("Brisel Utility|Version: 0.0.0.1")));
    // Closing About leaves the finder open.
    QVERIFY(dlg.isVisible());
}

namespace {

// Right-clicks the list at a point of its viewport, as the window sees it.
void RightClick(CFinderDlg &dlg, const QPoint &viewportPoint) {
    // Maps the viewport point to global coordinates and back into the window's, because the event
    // goes to the window, not the list.
    const QPoint global = dlg.DeviceList()->viewport()->mapToGlobal(viewportPoint);
    QContextMenuEvent context(QContextMenuEvent::Mouse, dlg.mapFromGlobal(global), global);
    QApplication::sendEvent(&dlg, &context);
}

// Finds a menu entry by the id stored in its data and returns null when none matches.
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
    // The row menu offers every device command, including those whose buttons are hidden, plus the
    // copy entries.
    QCOMPARE(texts,
             QStringList({"&Device Info", "&Open Web Interface", "&Configure IP Settings", "Re&boot Device",
                          "Batch Setup\u2026", "Copy IP Address", "Copy MAC Address", "Copy Row", "-", "About"}));

    // A right-click on a row selects it and opens the row's menu; the hidden
    // buttons stay hidden.
    RightClick(dlg, CellPoint(list, 2, 1));
    QTRY_VERIFY(menu->isVisible());
    // The right-click itself selects row 2.
    QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), 2);
    menu->hide();
    // The row's record copy, which both dialogs must receive.
    const auto *row = reinterpret_cast<const DeviceRecord *>(list->GetItemData(2));

    const DeviceRecord *configSaw = nullptr;
    const DeviceRecord *rebootSaw = nullptr;
    ModalWatcher watcher;
    // Callbacks run in queue order, first the configure dialog and then reboot; each cancels, so
    // nothing is sent.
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
    // Using the menu does not reveal the hidden buttons.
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
    // Only one menu opens: the window menu, not the row menu.
    QVERIFY(!menu->isVisible());
    dlg.GetSystemMenu()->hide();
}

namespace {

// Puts a known text on the clipboard, to see whether a copy replaced it.
const QString kClipboardBefore = QStringLiteral("clipboard before");
void SetClipboard(const QString &text) {
    QGuiApplication::clipboard()->setText(text);
}
QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

}  // namespace

void FinderTest::copyPutsTheRowsTexts_data() {
    QTest::addColumn<int>("command");  // 0: Ctrl+C in the list
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    // Each row names the row to select and the exact text expected; a copied row joins address,
    // MAC and product with tabs, the display order.
    QTest::newRow("address") << int(IDM_COPY_IP_ADDRESS) << 1 << "10.0.0.12";
    QTest::newRow("MAC address") << int(IDM_COPY_MAC_ADDRESS) << 2 << "aa:bb:cc:dd:ee:ff";
    QTest::newRow("row") << int(IDM_COPY_ROW) << 1 << "10.0.0.12\t02:4f:0a:00:00:0c\tPrinter <b>Two</b> & Co";
    QTest::newRow("Ctrl+C, first row") << 0 << 0 << "10.0.0.11\t02:4f:0a:00:00:0b\tCamera One";
    QTest::newRow("Ctrl+C, last row") << 0 << 2 << "192.168.200.3\taa:bb:cc:dd:ee:ff\tSensor";
    // Not valid UTF-8: copied as the row shows it.
    QTest::newRow("Ctrl+C, Latin-1 product") << 0 << 3 << "10.0.0.14\t02:4f:0a:00:00:0e\tCaf\u00e9 \u00b5Cam";
}

void FinderTest::copyPutsTheRowsTexts() {
    QFETCH(int, command);
    QFETCH(int, row);
    QFETCH(QString, text);
    const std::uint8_t mac4[6] = {0x02, 0x4f, 0x0a, 0x00, 0x00, 0x0e};
    std::deque<DeviceRecord> devices = ThreeDevices();
    // The fourth product's bytes 0xE9 and 0xB5 are not valid UTF-8; the row shows each as the code
    // point of the same value, U+00E9 and U+00B5, and that text is what gets copied.
    devices.push_back(MakeRecord(mac4, "10.0.0.14",
                                 "Caf\xe9 \xb5"
                                 "Cam"));
    Finder f(devices);
    QVERIFY(f.Listed());
    CListCtrl *list = f.dlg.DeviceList();
    // A known text first, so a copy that changed nothing is told apart from one that did.
    SetClipboard(kClipboardBefore);
    if (command == 0) {
        // Ctrl+C reaches the list only while it has the focus, which the click gives it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, row, 2));
        QVERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    } else {
        // From the row's own menu, as the user picks the entry.
        RightClick(f.dlg, CellPoint(list, row, 1));
        QTRY_VERIFY(f.dlg.DeviceMenu()->isVisible());
        QAction *action = MenuAction(f.dlg.DeviceMenu(), command);
        QVERIFY(action != nullptr && action->isEnabled());
        // Clicks the entry where it lies in the open menu, as a user does, rather than triggering
        // the action directly.
        QTest::mouseClick(f.dlg.DeviceMenu(), Qt::LeftButton, {}, f.dlg.DeviceMenu()->actionGeometry(action).center());
        QTRY_VERIFY(!f.dlg.DeviceMenu()->isVisible());
    }
    QCOMPARE(Clipboard(), text);
    // Copying changes nothing in the list.
    QCOMPARE(list->GetItemCount(), 4);
    // The clicked or right-clicked row stays the selected one.
    QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), row);
}

void FinderTest::nothingToCopyOnStatusRows() {
    FakeLibrary fake;
    // No devices, held mid-search, so both status rows can be checked in turn.
    SearchHold hold(fake);
    CFinderDlg dlg;
    dlg.Create();
    CListCtrl *list = dlg.DeviceList();
    SetClipboard(kClipboardBefore);

    // "Searching...": even selected, the row holds nothing to copy or export.
    hold.OnHeld([&] {
        QCOMPARE(list->GetItemText(0, 3), QStringLiteral("Searching..."));
        QVERIFY(!dlg.ExportAction()->isEnabled());
        // Selecting the "Searching..." row by hand still leaves nothing to copy.
        list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard(), kClipboardBefore);
    });
    QTRY_VERIFY_WITH_TIMEOUT(hold.Checked(), 30000);
    WaitForListing(dlg);

    // "No devices found.", clicked: Ctrl+C and the copy commands leave the
    // clipboard alone, and a right-click gives the window menu, not the row's.
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, 0, 3));
    QCOMPARE(list->GetNextItem(-1, LVNI_SELECTED), 0);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // The copy commands are sent directly, without the menu.
    for (int id : {IDM_COPY_IP_ADDRESS, IDM_COPY_MAC_ADDRESS, IDM_COPY_ROW})
        dlg.SendCommand(id);
    QCOMPARE(Clipboard(), kClipboardBefore);
    // A right-click on the status row opens the window menu, not the row menu.
    RightClick(dlg, CellPoint(list, 0, 3));
    QTRY_VERIFY(dlg.GetSystemMenu()->isVisible());
    QVERIFY(!dlg.DeviceMenu()->isVisible());
    dlg.GetSystemMenu()->hide();
    // Export stays disabled when only a status row is listed.
    QVERIFY(!dlg.ExportAction()->isEnabled());
}

namespace {

// Devices whose CSV lines show every kind of field: a product with a comma,
// quotes and bytes that are not UTF-8, DHCP on and off, and fields whose
// valid bit is clear.
std::deque<DeviceRecord> ExportDevices() {
    const std::uint8_t mac4[6] = {0x02, 0x4f, 0x0a, 0x00, 0x00, 0x0e};
    // Every valid bit set and DHCP byte 1: each column is filled and dhcp reads "true".
    DeviceRecord odd =
        MakeRecord(mac4, "10.0.0.14",
                   "Caf\xe9 \"Grand\", Model \xb5"
                   "2",
                   "255.255.0.0", "10.0.0.1", 1,
                   VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_PRODUCT_NAME | VALID_DHCP);
    odd.localAddress = Ip("10.0.0.100");
    // Only MAC, IP and DHCP are valid and the byte is 0: product, mask and gateway export empty
    // and dhcp reads "false", though the record holds values for them.
    DeviceRecord bare = MakeRecord(kMac3, "192.168.200.3", "Sensor", "255.255.255.0", "192.168.200.1", 0,
                                   VALID_MAC | VALID_IP_ADDRESS | VALID_DHCP);
    bare.localAddress = Ip("192.168.200.100");
    // Built with MakeRecord's default valid bits; its expected dhcp cell is empty.
    DeviceRecord plain = MakeRecord(kMac1, "10.0.0.11", "Camera One", "255.255.255.0", "10.0.0.1");
    plain.localAddress = Ip("10.0.0.100");
    // The listing keeps this order, plain, odd, bare, which the expected records follow.
    return {plain, odd, bare};
}

// The CSV records that ExportDevices() give, header first.
const QList<QStringList> kExportedDevices = {
    {"ip", "mac", "product", "dhcp", "subnet_mask", "gateway", "local_address"},
    {"10.0.0.11", "02:4f:0a:00:00:0b", "Camera One", "", "255.255.255.0", "10.0.0.1", "10.0.0.100"},
    {"10.0.0.14", "02:4f:0a:00:00:0e", "Caf\u00e9 \"Grand\", Model \u00b52", "true", "255.255.0.0", "10.0.0.1",
     "10.0.0.100"},
    {"192.168.200.3", "aa:bb:cc:dd:ee:ff", "", "false", "", "", "192.168.200.100"},
};

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    // A file that cannot be opened reads as "<unreadable>", so a missing file is not taken for an
    // empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // write returns the count of bytes written; all of them must go out.
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

void FinderTest::exportWritesTheListAsCsv_data() {
    QTest::addColumn<QByteArray>("before");  // the file's content before; empty for none
    QTest::newRow("new file") << QByteArray();
    // 4096 bytes of 'x', longer than the export, so a tail left behind would show up as an extra
    // CSV record.
    QTest::newRow("over a longer file") << QByteArray(4096, 'x');
}

void FinderTest::exportWritesTheListAsCsv() {
    QFETCH(QByteArray, before);
    Finder f(ExportDevices());
    QVERIFY(f.Listed());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The file name contains a space, to check the chosen path is used exactly as given.
    const QString path = folder.filePath(QStringLiteral("my devices.csv"));
    if (!before.isEmpty())
        WriteFile(path, before);

    QVERIFY(f.dlg.ExportAction()->isEnabled());
    bool suggestsCsv = false;
    ModalWatcher watcher;
    watcher.Then([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog != nullptr);
        // The dialog must be a save dialog that adds .csv when no suffix is typed, lists a *.csv
        // filter first and proposes "devices.csv" as the name.
        suggestsCsv = dialog->acceptMode() == QFileDialog::AcceptSave && dialog->defaultSuffix() == "csv" &&
                      dialog->nameFilters().value(0).contains("*.csv") &&
                      dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text() == "devices.csv";
        SaveAs(dialog, path);
    });
    // Only when the file exists does a second box, the replace question, appear; Yes is clicked.
    if (!before.isEmpty())
        watcher.Then([](QWidget *w) {
            // The file dialog asks before it replaces a file.
            auto *ask = qobject_cast<QMessageBox *>(w);
            QVERIFY(ask != nullptr);
            ask->button(QMessageBox::Yes)->click();
        });
    f.dlg.ExportAction()->trigger();
    QVERIFY(watcher.Done());
    QVERIFY(suggestsCsv);

    const QByteArray bytes = ReadFile(path);
    // The bytes must be valid UTF-8 although the odd record's product was not.
    QVERIFY(QUtf8StringView(bytes).isValidUtf8());
    // The header comes first and ends with CR LF.
    QVERIFY(bytes.startsWith("ip,mac,product,dhcp,subnet_mask,gateway,local_address\r\n"));
    const QList<QStringList> records = ParseCsv(bytes);
    // Header plus three devices; each cell is compared on its own so a failure names the cell.
    QCOMPARE(records.size(), kExportedDevices.size());
    for (qsizetype r = 0; r < records.size(); ++r) {
        QCOMPARE(records[r].size(), kExportedDevices[r].size());
        for (qsizetype field = 0; field < records[r].size(); ++field)
            QCOMPARE(records[r][field], kExportedDevices[r][field]);
    }
    // The product reads as the window shows it.
    QCOMPARE(records[2][2], f.dlg.DeviceList()->GetItemText(1, 2));
    // Nothing else in the folder: no temporary file stays.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"my devices.csv"});
    // No error box was shown.
    QVERIFY(watcher.m_boxes.isEmpty());
    QCOMPARE(f.dlg.DeviceList()->GetItemCount(), 3);
}

namespace {

// Caps the size of files this process writes while it lives; a write past
// the cap fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // Only the soft limit rlim_cur is lowered and the hard limit kept, so the destructor can raise
    // it back; m_set records whether setrlimit took.
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit capped = m_old;
        capped.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    // Restores the limit first and the signal handler after, the reverse of the constructor's
    // order.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

}  // namespace

void FinderTest::exportFailureLeavesNoFileAndShowsTheBox_data() {
    QTest::addColumn<bool>("sizeLimit");
    QTest::addColumn<int>("error");
    // Neither can succeed, whoever runs the test.
    QTest::newRow("folder is a regular file") << false << ENOTDIR;
    // The size-limit row writes over an existing devices.csv, so the replace question comes before
    // the error.
    QTest::newRow("write cut short, over an existing file") << true << EFBIG;
}

void FinderTest::exportFailureLeavesNoFileAndShowsTheBox() {
    QFETCH(bool, sizeLimit);
    QFETCH(int, error);
    Finder f(ExportDevices());
    QVERIFY(f.Listed());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The one file in the folder: the folder the target names, or the target.
    const QString existing = folder.filePath(sizeLimit ? QStringLiteral("devices.csv") : QStringLiteral("plain"));
    WriteFile(existing, "kept\n");
    // For the ENOTDIR row the path is "plain/devices.csv", which runs through a regular file.
    const QString path = sizeLimit ? existing : existing + QStringLiteral("/devices.csv");

    ModalWatcher watcher;
    // The file dialog comes first, then the replace question on the size-limit row only, then the
    // error box.
    watcher.Then([&path](QWidget *w) { SaveAs(w, path); });
    if (sizeLimit)
        watcher.Then([](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); });
    watcher.Then(watcher.AcceptBox());
    {
        // The header fits, the devices do not.
        std::optional<FileSizeLimit> limit;
        if (sizeLimit) {
            // The header, 55 bytes with its CR LF, fits under the 100-byte cap; the first device
            // line takes the file past it.
            limit.emplace(100);
            QVERIFY(limit->Set());
        }
        // The limit is lifted when this block ends, before the box is checked and the file read
        // back.
        f.dlg.ExportAction()->trigger();
    }
    // The box names the path and the system's text for the expected errno value.
    VerifyOneBox(watcher, QStringLiteral("The list could not be written to %1.\n%2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    // The old content stays whole, and no temporary file is left.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(existing).fileName()});
    // The existing file still holds exactly "kept\n".
    QCOMPARE(ReadFile(existing), QByteArray("kept\n"));
}

// Product names that a spreadsheet would run get a leading "'" in Copy Row
// and in the exported file alike; the window shows them as they are, and the
// file keeps their control characters.
void FinderTest::copyAndExportGuardFormulas() {
    // Starts with "=" and holds quotes and commas, so its CSV field must be quoted.
    const char *formula = "=HYPERLINK(\"http://x\",\"Camera\")";
    // Starts with "-"; its other bytes must reach the file unchanged.
    const char *minus = "-1+2 \xe2\x80\xae\x1b[31m";
    // "Sensor" starts with neither character and gets no prefix.
    Finder f({MakeRecord(kMac1, "10.0.0.11", formula), MakeRecord(kMac2, "10.0.0.12", minus),
              MakeRecord(kMac3, "192.168.200.3", "Sensor")});
    QVERIFY(f.Listed());
    CListCtrl *list = f.dlg.DeviceList();
    // The list shows the formula without the prefix.
    QCOMPARE(list->GetItemText(0, 2), QString::fromUtf8(formula));
    const QStringList copied = {
        QStringLiteral("10.0.0.11\t02:4f:0a:00:00:0b\t'") + QString::fromUtf8(formula),
        QStringLiteral("10.0.0.12\t02:4f:0a:00:00:0c\t'") + QString::fromUtf8(minus),
        QStringLiteral("192.168.200.3\taa:bb:cc:dd:ee:ff\tSensor"),
    };
    for (int row = 0; row < 3; ++row) {
        SetClipboard(kClipboardBefore);
        // Selects each row in turn and copies it by command.
        list->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        f.dlg.SendCommand(IDM_COPY_ROW);
        QCOMPARE(Clipboard(), copied[row]);
    }

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("devices.csv"));
    ModalWatcher watcher;
    watcher.Then([&path](QWidget *w) { SaveAs(w, path); });
    f.dlg.ExportAction()->trigger();
    QVERIFY(watcher.Done());
    const QByteArray bytes = ReadFile(path);
    // In the file the prefixed formula is quoted with its quotes doubled, while the minus name,
    // holding no comma or quote, stays unquoted between commas.
    QVERIFY(bytes.contains("\"'=HYPERLINK(\"\"http://x\"\",\"\"Camera\"\")\""));
    QVERIFY(bytes.contains(",'-1+2 \xe2\x80\xae\x1b[31m,"));
    const QList<QStringList> records = ParseCsv(bytes);
    // Header plus three devices.
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[1][2], QStringLiteral("'") + QString::fromUtf8(formula));
    QCOMPARE(records[2][2], QStringLiteral("'") + QString::fromUtf8(minus));
    QCOMPARE(records[3][2], QStringLiteral("Sensor"));
}

void FinderTest::linkColumnTooltipNamesTheUrl() {
    Finder f(ThreeDevices());
    QVERIFY(f.Listed());
    CListCtrl *list = f.dlg.DeviceList();
    for (int row = 0; row < 3; ++row) {
        // One click per row, so the row-th opened URL is the one that row's symbol opened.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, SymbolPoint(list, row));
        // The tooltip names exactly what the click opened.
        QCOMPARE(list->GetItemToolTip(row, 0),
                 QStringLiteral("Open %1 in the web browser").arg(f.fake.m_openedUrls.value(row)));
        // Only the link column has a tooltip.
        for (int subItem = 1; subItem < 4; ++subItem)
            QCOMPARE(list->GetItemToolTip(row, subItem), QString());
    }
    QCOMPARE(f.fake.m_openedUrls, QStringList({"http://10.0.0.11", "http://10.0.0.12", "http://192.168.200.3"}));

    // Resting the pointer on the symbol shows it.
    const QPoint at = SymbolPoint(list, 1);
    // A ToolTip help event at the symbol, sent to the viewport, shows the tooltip as a resting
    // pointer would.
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Open http://10.0.0.12 in the web browser"));
    QToolTip::hideText();
}

void FinderTest::noDevicesRowHintsAtTheCause_data() {
    // The hint is built from an interface list or the no-interface line, then the firewall text,
    // then the tool's text only when it is installed.
    const QString firewall = QStringLiteral(
        "\nAnswers come as unicast from UDP port 2362, and a host firewall may drop "
        "them (see \"No devices found?\" in the README).");
    const QString doctor = QStringLiteral(
        "\n\"sudo orvo doctor\" in a terminal shows whether answers arrive and what on this machine drops them.");
    QTest::addColumn<QList<LocalInterface>>("interfaces");
    QTest::addColumn<bool>("toolInstalled");
    QTest::addColumn<QString>("hint");
    const QList<LocalInterface> two{{"eth0", "192.168.1.20"}, {"wlp2s0", "10.1.2.3"}};
    // Each interface on its own line, indented four spaces, name then address.
    const QString twoText = "IPv4 interfaces up when the search ran:\n    eth0: 192.168.1.20\n    wlp2s0: 10.1.2.3";
    QTest::newRow("two interfaces") << two << false << twoText + firewall;
    QTest::newRow("none up") << QList<LocalInterface>{} << false
                             << "No IPv4 interface was up when the search ran." + firewall;
    // With the tool installed the hint names its doctor, last.
    QTest::newRow("two interfaces, the tool installed") << two << true << twoText + firewall + doctor;
    QTest::newRow("none up, the tool installed")
        << QList<LocalInterface>{} << true << "No IPv4 interface was up when the search ran." + firewall + doctor;
}

void FinderTest::noDevicesRowHintsAtTheCause() {
    QFETCH(QList<LocalInterface>, interfaces);
    QFETCH(bool, toolInstalled);
    QFETCH(QString, hint);
    FakeLibrary fake;
    // The fake reports these interfaces and whether the tool is installed.
    fake.m_interfaces = interfaces;
    fake.m_toolInstalled = toolInstalled;
    CFinderDlg dlg;
    dlg.Create();
    WaitForListing(dlg);
    CListCtrl *list = dlg.DeviceList();
    QCOMPARE(list->GetItemText(0, 3), QStringLiteral("No devices found."));
    // Wherever the pointer rests on the row.
    for (int subItem = 0; subItem < 4; ++subItem)
        QCOMPARE(list->GetItemToolTip(0, subItem), hint);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QPoint at = CellPoint(list, 0, 3);
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), hint);
    QToolTip::hideText();

    // The next search lists a device: its row carries no hint.
    fake.m_results = ThreeDevices();
    dlg.SendCommand(IDC_REFRESH);
    WaitForListing(dlg);
    // A device row carries no hint in sub-item 3.
    QCOMPARE(list->GetItemToolTip(0, 3), QString());
}

QTEST_MAIN(FinderTest)
#include "ui_finder_test.moc"
