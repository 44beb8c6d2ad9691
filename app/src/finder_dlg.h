// The device finder: the application's main window. It lists the devices
// that a search of the discovery library finds, opens the command dialogs
// for the selected one, copies a device's texts and exports the list.
#ifndef BRISEL_APP_FINDER_DLG_H
#define BRISEL_APP_FINDER_DLG_H

#include "batch_dlg.h"
#include "calls.h"
#include "cdialog.h"

#include <orvo/orvo.h>

#include <QEvent>
#include <QIcon>
#include <QList>
#include <QPointer>

#include <vector>

class CListCtrl;

// Private messages the window posts to itself.
constexpr QEvent::Type WM_SEARCH_START = static_cast<QEvent::Type>(0x8001);
constexpr QEvent::Type WM_SEARCH_DONE = static_cast<QEvent::Type>(0x8002);

class CFinderDlg : public CDialog {
    Q_OBJECT
public:
    explicit CFinderDlg(QWidget *parent = nullptr);
    ~CFinderDlg() override;

    CListCtrl *DeviceList() const { return m_deviceList; }
    OrvoHandle LibraryHandle() const { return m_hOrvo; }
    // The menu of a device row: the window's commands for that device (the
    // hidden buttons' commands among them), the copy commands and About.
    QMenu *DeviceMenu() const { return m_deviceMenu; }
    // The window menu's "Export List…", enabled while devices are listed.
    QAction *ExportAction() const { return m_exportAction; }
    // The window menu's and the row menu's "Batch Setup…".
    QAction *BatchAction() const { return m_batchAction; }
    QAction *RowBatchAction() const { return m_rowBatchAction; }
    // The batch window while it is open; null otherwise.
    CBatchDlg *BatchWindow() const { return m_batch; }

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnSysCommand(int id) override;
    void OnCancel() override;
    void OnDestroy() override;
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void OnRefresh();
    void OnSearchStart();
    void OnSearchDone();
    void OnOpenWeb();
    void OnClickDeviceList(QPoint pos);
    // Puts a text of the selected device row on the clipboard: its address,
    // MAC address, or the row (IDM_COPY_*); nothing for a status row.
    void OnCopy(int id);
    void OnExportList();
    void UpdateExportCommand();
    // Opens the batch window (or brings it up), with the device of the
    // selected row checked when fromRow is set.
    void OnBatchSetup(bool fromRow);
    // No search and no command dialog while a batch run goes on.
    void OnBatchRunning(bool running);
    bool BatchRunning() const;
    // The records of the device rows, in list order.
    std::vector<const DeviceRecord *> ListedDevices() const;
    template <class Dialog>
    void RunDeviceDialog();
    // The selected row's record; null (after the no-selection box when
    // showMessage is set) for no selection or a status row.
    DeviceRecord *GetSelectedDevice(bool showMessage);
    void OpenWebInterface(const DeviceRecord &device);
    void ClearDeviceList();

    CListCtrl *m_deviceList = nullptr;
    QIcon m_hIcon;
    QList<QIcon> m_imageList;
    OrvoHandle m_hOrvo = nullptr;
    QMenu *m_deviceMenu = nullptr;
    QAction *m_exportAction = nullptr;
    QAction *m_batchAction = nullptr;
    QAction *m_rowBatchAction = nullptr;
    QPointer<CBatchDlg> m_batch;
    // The interfaces that were up when the last search started.
    QList<LocalInterface> m_searchInterfaces;
    // Where the last export went, for the next one.
    QString m_exportFolder;
};

#endif
