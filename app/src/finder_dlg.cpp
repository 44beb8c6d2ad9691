/*
 * The main finder window lists the devices found by a network search and runs per-device commands
 * from buttons, a row menu and the window menu. Each device row owns a heap copy of its record,
 * stored as the row's item data, while placeholder rows ("Searching...", "No devices found.")
 * carry zero, which every command checks. Refresh clears the list and paints the placeholder, then
 * posts a start event, and the blocking search runs from there; a done event fills the rows from
 * the results. The batch dialog is created on first use and, while its run lasts, the commands
 * that search or address devices are disabled.
 */
#include "finder_dlg.h"

#include "about_dlg.h"
#include "app_text.h"
#include "batch_dlg.h"
#include "batch_text.h"
#include "calls.h"
#include "config_ip.h"
#include "device_info.h"
#include "list_ctrl.h"
#include "list_export.h"
#include "reboot.h"
#include "record_copies.h"
#include "record_format.h"
#include "resource.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>

#include <vector>

namespace {
const QString kSearching = QStringLiteral("Searching...");
const QString kNoDevices = QStringLiteral("No devices found.");
const QString kNoSelection = QStringLiteral("No device is selected.\n");

// "http://" and the device's address: what its link column opens.
QString WebInterfaceUrl(const DeviceRecord &device) {
    return QStringLiteral("http://") + FormatIPv4(device.ipAddress);
}

// The tooltip of the "No devices found." row: where the search went out, the
// usual reason why answers do not arrive, and the tool that finds out, when
// it is installed.
QString NoDevicesHint(const QList<LocalInterface> &interfaces, bool toolInstalled) {
    QString hint;
    // With no interface up, the hint says so instead of listing nothing.
    if (interfaces.isEmpty()) {
        hint = QStringLiteral("No IPv4 interface was up when the search ran.");
    } else {
        hint = QStringLiteral("IPv4 interfaces up when the search ran:");
        for (const LocalInterface &i : interfaces)
            hint += QStringLiteral("\n    %1: %2").arg(i.name, i.address);
    }
    hint += QStringLiteral(
        "\nAnswers come as unicast from UDP port 2362, and a host firewall may drop them "
        "(see \"No devices found?\" in the README).");
    if (toolInstalled)
        hint += QStringLiteral(
            "\n\"sudo orvo doctor\" in a terminal shows whether answers arrive and what on this machine drops them.");
    return hint;
}
}  // namespace

CFinderDlg::CFinderDlg(QWidget *parent) : CDialog(IDD_FINDER_DIALOG, parent), m_hIcon(LoadAppIcon(IDR_MAINFRAME)) {}

CFinderDlg::~CFinderDlg() {
    DestroyWindow();
}

void CFinderDlg::DoDataExchange(CDataExchange *pDX) {
    DDX_Control(pDX, IDC_DEVICE_LIST, m_deviceList);
}

bool CFinderDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    setWindowIcon(m_hIcon);

    // Column 0 holds only the web link icon, and columns 1 to 3 hold the MAC, product and address
    // text.
    m_deviceList->InsertColumn(0, QStringLiteral("     "), 30);
    m_deviceList->InsertColumn(1, QStringLiteral("MAC Address"), 110);
    m_deviceList->InsertColumn(2, QStringLiteral("Product"), 129);
    m_deviceList->InsertColumn(3, QStringLiteral("IP Address"), 110);

    // Show the address first and the link column last.
    const int count = m_deviceList->GetColumnCount();
    std::vector<int> order(static_cast<std::size_t>(count));
    m_deviceList->GetColumnOrderArray(order.data(), count);
    // With four columns the order [0, 1, 2, 3] becomes [3, 1, 2, 0], so the address is shown first
    // and the link icon last.
    std::swap(order.front(), order.back());
    m_deviceList->SetColumnOrderArray(count, order.data());

    m_deviceList->SetExtendedStyle(LVS_EX_FULLROWSELECT);
    // Image 0 is the link icon; device rows are inserted with image 0, and placeholder rows with
    // -1, which shows no icon.
    m_imageList = {LoadAppIcon(IDI_WEB_LINK)};
    m_deviceList->SetImageList(m_imageList);
    connect(m_deviceList, &CListCtrl::clickNotify, this, &CFinderDlg::OnClickDeviceList);
    // The copy key inside the list copies the whole row, the same as the menu's Copy Row.
    connect(m_deviceList, &CListCtrl::copyNotify, this, [this] { OnCopy(IDM_COPY_ROW); });

    if (QMenu *menu = GetSystemMenu()) {
        m_exportAction = menu->addAction(QStringLiteral("Export List\u2026"));
        m_exportAction->setData(IDM_EXPORT_LIST);
        // Export and batch setup start disabled; UpdateExportCommand enables them once devices are
        // listed.
        m_exportAction->setEnabled(false);
        m_batchAction = menu->addAction(batchtext::kMenuEntry);
        m_batchAction->setData(IDM_BATCH_SETUP);
        m_batchAction->setEnabled(false);
        menu->addSeparator();
        menu->addAction(QStringLiteral("About"))->setData(IDM_ABOUTBOX);
    }

    // A device row's own menu offers the window's commands for the device,
    // also those whose buttons the window keeps hidden; each entry carries its
    // button's text and sends its button's command.
    m_deviceMenu = new QMenu(this);
    for (const int id : {IDC_DEVICE_INFO, IDC_OPEN_WEB, IDC_CONFIG_IP, IDC_REBOOT_DEVICE}) {
        // A command whose button is missing from the template gets no menu entry; each entry's
        // data is its command id.
        if (const auto *button = qobject_cast<QAbstractButton *>(GetDlgItem(id))) {
            m_deviceMenu->addAction(button->text())->setData(id);
        }
    }
    m_rowBatchAction = m_deviceMenu->addAction(batchtext::kMenuEntry);
    m_rowBatchAction->setData(IDM_BATCH_SETUP);
    m_deviceMenu->addAction(QStringLiteral("Copy IP Address"))->setData(IDM_COPY_IP_ADDRESS);
    m_deviceMenu->addAction(QStringLiteral("Copy MAC Address"))->setData(IDM_COPY_MAC_ADDRESS);
    QAction *copyRow = m_deviceMenu->addAction(QStringLiteral("Copy Row"));
    copyRow->setData(IDM_COPY_ROW);
    // Shown beside the entry; the list itself handles the key.
    copyRow->setShortcut(QKeySequence::Copy);
    copyRow->setShortcutContext(Qt::WidgetShortcut);
    m_deviceMenu->addSeparator();
    m_deviceMenu->addAction(QStringLiteral("About"))->setData(IDM_ABOUTBOX);
    // About goes through the system command path, batch setup passes true so the clicked row is
    // ticked, and the rest go through OnCommand.
    connect(m_deviceMenu, &QMenu::triggered, this, [this](QAction *action) {
        const int id = action->data().toInt();
        if (id == IDM_ABOUTBOX) {
            SendSysCommand(id);
        } else if (id == IDM_BATCH_SETUP) {
            OnBatchSetup(true);
        } else {
            SendCommand(id);
        }
    });

    // One handle serves every search and is closed in OnDestroy.
    m_hOrvo = Orvo().openByGuid(&APP_DEVICE_GUID);
    OnRefresh();
    return true;
}

bool CFinderDlg::OnCommand(int id) {
    // A search's answers would void the digests of a batch run in flight,
    // and the command dialogs search or command the devices themselves.
    if (BatchRunning() && (id == IDC_REFRESH || id == IDC_OPEN_WEB || id == IDC_CONFIG_IP || id == IDC_REBOOT_DEVICE ||
                           id == IDC_DEVICE_INFO))
        return true;
    switch (id) {
    case IDC_REFRESH:
        OnRefresh();
        return true;
    case IDC_OPEN_WEB:
        OnOpenWeb();
        return true;
    case IDC_CONFIG_IP:
        RunDeviceDialog<CConfigIP>();
        return true;
    case IDC_REBOOT_DEVICE:
        RunDeviceDialog<CReboot>();
        return true;
    case IDC_DEVICE_INFO:
        RunDeviceDialog<CDeviceInfo>();
        return true;
    case IDM_COPY_IP_ADDRESS:
    case IDM_COPY_MAC_ADDRESS:
    case IDM_COPY_ROW:
        OnCopy(id);
        return true;
    default:
        return CDialog::OnCommand(id);
    }
}

void CFinderDlg::OnSysCommand(int id) {
    // The low four bits are masked off before the command id is compared.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
        return;
    }
    if ((id & 0xFFF0) == IDM_EXPORT_LIST) {
        OnExportList();
        return;
    }
    if ((id & 0xFFF0) == IDM_BATCH_SETUP) {
        OnBatchSetup(false);
        return;
    }
    CDialog::OnSysCommand(id);
}

bool CFinderDlg::event(QEvent *e) {
    if (e->type() == WM_SEARCH_START) {
        OnSearchStart();
        return true;
    }
    if (e->type() == WM_SEARCH_DONE) {
        OnSearchDone();
        return true;
    }
    return CDialog::event(e);
}

void CFinderDlg::ClearDeviceList() {
    while (m_deviceList->GetItemCount() > 0) {
        // Each row's record copy is freed before its row is deleted; row 0 is removed each time,
        // so the remaining rows shift up.
        RecordCopyFree(reinterpret_cast<DeviceRecord *>(m_deviceList->GetItemData(0)));
        m_deviceList->DeleteItem(0);
    }
}

void CFinderDlg::OnRefresh() {
    // Any search still in flight is stopped before its results could mix with the new list.
    Orvo().stopSearch(m_hOrvo);
    m_deviceList->setUpdatesEnabled(false);
    ClearDeviceList();
    const int row = m_deviceList->InsertItem(0, QString(), -1);
    m_deviceList->SetItemText(row, 3, kSearching);
    UpdateExportCommand();
    m_deviceList->setUpdatesEnabled(true);
    // The repaint shows the placeholder at once, and posting the start event returns to the event
    // loop before the blocking search begins.
    m_deviceList->viewport()->repaint();
    QCoreApplication::postEvent(this, new QEvent(WM_SEARCH_START));
}

void CFinderDlg::OnSearchStart() {
    // The search blocks until the answers have stopped; the window keeps
    // painting meanwhile but takes no input.
    m_searchInterfaces = System().localInterfaces();
    // The lambda takes a copy of the handle, not the window.
    const OrvoHandle handle = m_hOrvo;
    RunBlocking(true, [handle] { return Orvo().startSyncSearch(handle); });
    QCoreApplication::postEvent(this, new QEvent(WM_SEARCH_DONE));
}

void CFinderDlg::OnSearchDone() {
    // The Searching row is recognised by the text in column 3.
    if (m_deviceList->GetItemText(0, 3) == kSearching)
        m_deviceList->DeleteItem(0);

    // Results are taken one at a time; if a fetch fails, the loop stops and any remaining results
    // stay untaken.
    while (Orvo().getSearchResultCount(m_hOrvo) > 0) {
        DeviceRecord record{};
        // A result that could not be taken out is not listed.
        if (Orvo().getSearchResults(m_hOrvo, &record, 1) != 1)
            break;
        // The copy belongs to the row and is freed by ClearDeviceList.
        DeviceRecord *copy = RecordCopyCreate(record);
        const QString mac = FormatMac(copy->mac);
        const int row = m_deviceList->InsertItem(m_deviceList->GetItemCount(), QString(), 0);
        m_deviceList->SetItemText(row, 1, mac);
        // productName is a fixed-size array, so sizeof gives FieldText its bound.
        m_deviceList->SetItemText(row, 2, FieldText(copy->productName, sizeof copy->productName));
        m_deviceList->SetItemText(row, 3, FormatIPv4(copy->ipAddress));
        m_deviceList->SetItemData(row, reinterpret_cast<std::uintptr_t>(copy));
        m_deviceList->SetItemToolTip(row, 0, QStringLiteral("Open %1 in the web browser").arg(WebInterfaceUrl(*copy)));
    }

    if (m_deviceList->GetItemCount() > 0) {
        // The first device is selected so that the commands have a target without a click.
        m_deviceList->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        const int row = m_deviceList->InsertItem(0, QString(), -1);
        m_deviceList->SetItemText(row, 3, kNoDevices);
        const QString hint = NoDevicesHint(m_searchInterfaces, System().toolInstalled());
        // The hint goes on every column, so hovering anywhere on the row shows it.
        for (int subItem = 0; subItem < m_deviceList->GetColumnCount(); ++subItem)
            m_deviceList->SetItemToolTip(row, subItem, hint);
    }
    UpdateExportCommand();
}

DeviceRecord *CFinderDlg::GetSelectedDevice(bool showMessage) {
    // No selection gives row -1, whose item data reads as null.
    auto *device =
        reinterpret_cast<DeviceRecord *>(m_deviceList->GetItemData(m_deviceList->GetNextItem(-1, LVNI_SELECTED)));
    if (device == nullptr && showMessage)
        AppMessageBox(this, kNoSelection);
    return device;
}

template <class Dialog>
void CFinderDlg::RunDeviceDialog() {
    // Placeholder rows have no record, so they give null here too and show the message.
    DeviceRecord *device = GetSelectedDevice(true);
    if (device == nullptr)
        return;
    Dialog dlg(this);
    // The dialog gets the row's own copy, not a new one.
    dlg.m_pDevice = device;
    dlg.DoModal();
}

void CFinderDlg::OpenWebInterface(const DeviceRecord &device) {
    System().openUrl(this, WebInterfaceUrl(device));
}

void CFinderDlg::OnOpenWeb() {
    if (const DeviceRecord *device = GetSelectedDevice(true))
        OpenWebInterface(*device);
}

void CFinderDlg::contextMenuEvent(QContextMenuEvent *event) {
    // On a device row (under the mouse, or the selected one for the menu
    // key) the row's menu; anywhere else the window menu.
    int row = -1;
    QPoint at = event->globalPos();
    // A mouse click counts only inside the viewport, so clicks on the header fall through to the
    // window menu.
    if (event->reason() == QContextMenuEvent::Mouse) {
        LVHITTESTINFO hit;
        hit.pt = m_deviceList->viewport()->mapFromGlobal(event->globalPos());
        if (m_deviceList->viewport()->rect().contains(hit.pt) && m_deviceList->SubItemHitTest(&hit) >= 0) {
            row = hit.iItem;
        }
    } else if (focusWidget() == m_deviceList) {
        // From the keyboard, the menu opens at the centre of the selected row.
        row = m_deviceList->GetNextItem(-1, LVNI_SELECTED);
        if (row >= 0) {
            at = m_deviceList->viewport()->mapToGlobal(
                m_deviceList->visualItemRect(m_deviceList->topLevelItem(row)).center());
        }
    }
    // While the window is busy, or when there is no row or the row is a placeholder, the window
    // menu is shown instead.
    if (IsBusy() || row < 0 || m_deviceList->GetItemData(row) == 0) {
        CDialog::contextMenuEvent(event);
        return;
    }
    // The row is selected so that the menu's commands act on it.
    m_deviceList->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_deviceMenu->popup(at);
}

void CFinderDlg::OnClickDeviceList(QPoint pos) {
    LVHITTESTINFO hit;
    hit.pt = pos;
    m_deviceList->SubItemHitTest(&hit);
    // Only a click on the link icon in column 0 opens the browser; clicks elsewhere just select.
    if (hit.iSubItem != 0 || hit.flags != LVHT_ONITEMICON)
        return;
    if (const DeviceRecord *device = GetSelectedDevice(false))
        OpenWebInterface(*device);
}

void CFinderDlg::OnCancel() {
    // Quitting during a batch run asks, then lets the run stop in order.
    if (m_batch != nullptr && !m_batch->EndRunForClose())
        return;
    CDialog::OnCancel();
}

void CFinderDlg::OnDestroy() {
    // The search is stopped before its handle is closed, and the list may already be gone, hence
    // its test.
    delete m_batch;
    Orvo().stopSearch(m_hOrvo);
    Orvo().close(m_hOrvo);
    m_hOrvo = nullptr;
    if (m_deviceList != nullptr)
        ClearDeviceList();
}

void CFinderDlg::OnCopy(int id) {
    const int row = m_deviceList->GetNextItem(-1, LVNI_SELECTED);
    if (row < 0 || m_deviceList->GetItemData(row) == 0)
        return;
    // The text is taken from the cells, not the record, so it matches what the row shows.
    const QString ip = m_deviceList->GetItemText(row, 3);
    const QString mac = m_deviceList->GetItemText(row, 1);
    QString text;
    switch (id) {
    case IDM_COPY_IP_ADDRESS:
        text = ip;
        break;
    case IDM_COPY_MAC_ADDRESS:
        text = mac;
        break;
    default: {
        // The cells as the CSV export guards them: a spreadsheet that takes
        // the paste must not run a product name as a formula.
        const auto cell = [](const QString &value) {
            return QString::fromStdString(orvofmt::TabField(value.toStdString()));
        };
        // The order IP, MAC, product follows the displayed column order [3, 1, 2, 0].
        text = cell(ip) + u'\t' + cell(mac) + u'\t' + cell(m_deviceList->GetItemText(row, 2));
        break;
    }
    }
    QGuiApplication::clipboard()->setText(text);
}

// Placeholder rows are skipped, so an empty result means no device is listed.
std::vector<const DeviceRecord *> CFinderDlg::ListedDevices() const {
    std::vector<const DeviceRecord *> devices;
    for (int row = 0; row < m_deviceList->GetItemCount(); ++row) {
        if (const auto *device = reinterpret_cast<const DeviceRecord *>(m_deviceList->GetItemData(row)))
            devices.push_back(device);
    }
    return devices;
}

void CFinderDlg::UpdateExportCommand() {
    const bool listed = !ListedDevices().empty();
    if (m_exportAction != nullptr)
        m_exportAction->setEnabled(listed);
    // Batch setup from the window menu needs listed devices and no run; the row entry needs only
    // no run, since its row is a device.
    if (m_batchAction != nullptr)
        m_batchAction->setEnabled(listed && !BatchRunning());
    if (m_rowBatchAction != nullptr)
        m_rowBatchAction->setEnabled(!BatchRunning());
}

bool CFinderDlg::BatchRunning() const {
    return m_batch != nullptr && m_batch->Running();
}

void CFinderDlg::OnBatchRunning(bool running) {
    // These are the same commands that OnCommand ignores during a run, disabled here so that they
    // look inactive.
    for (const int id : {IDC_REFRESH, IDC_DEVICE_INFO, IDC_OPEN_WEB, IDC_CONFIG_IP, IDC_REBOOT_DEVICE}) {
        if (QWidget *control = GetDlgItem(id))
            control->setEnabled(!running);
    }
    for (QAction *action : m_deviceMenu->actions()) {
        const int id = action->data().toInt();
        if (id == IDC_DEVICE_INFO || id == IDC_OPEN_WEB || id == IDC_CONFIG_IP || id == IDC_REBOOT_DEVICE)
            action->setEnabled(!running);
    }
    UpdateExportCommand();
}

void CFinderDlg::OnBatchSetup(bool fromRow) {
    if (BatchRunning())
        return;
    const DeviceRecord *selected = fromRow ? GetSelectedDevice(false) : nullptr;
    // The dialog is built once from copies of the records listed at that moment; later refreshes
    // do not change its list.
    if (m_batch == nullptr) {
        std::vector<DeviceRecord> devices;
        for (const DeviceRecord *device : ListedDevices())
            devices.push_back(*device);
        m_batch = new CBatchDlg(devices, this);
        m_batch->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_batch, &CBatchDlg::runningChanged, this, &CFinderDlg::OnBatchRunning);
    }
    if (selected != nullptr) {
        orvofmt::Mac mac{};
        // The record's MAC bytes are copied into the Mac type the batch model looks rows up by.
        std::copy(std::begin(selected->mac), std::end(selected->mac), mac.begin());
        const int row = m_batch->Model()->RowOf(mac);
        // The row is ticked only if the model has the device and the dialog is not busy.
        if (row >= 0 && !m_batch->Busy())
            m_batch->Model()->SetChecked(row, true);
    }
    m_batch->show();
    m_batch->raise();
    m_batch->activateWindow();
}

void CFinderDlg::OnExportList() {
    if (ListedDevices().empty())
        return;

    QFileDialog dialog(this, QStringLiteral("Export List"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("CSV files (*.csv)"), QStringLiteral("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The folder of the last export is reused; the first export starts in the home folder with
    // devices.csv.
    dialog.setDirectory(m_exportFolder.isEmpty() ? QDir::homePath() : m_exportFolder);
    dialog.selectFile(QStringLiteral("devices.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    m_exportFolder = QFileInfo(path).absolutePath();

    QString reason;
    // A write failure is reported with the native path and the reason ReplaceFileContent gave.
    if (!ReplaceFileContent(path, DeviceListCsv(ListedDevices()), &reason)) {
        AppMessageBox(
            this,
            QStringLiteral("The list could not be written to %1.\n%2").arg(QDir::toNativeSeparators(path), reason));
    }
}
