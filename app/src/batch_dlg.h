// The batch window: the devices of the last search, each with a check box,
// what is planned for it and its status; a plan made by assigning a range of
// addresses, by editing cells or by opening a plan file; a check of the plan
// against a new search; and the run that applies it, with each device's
// status live, a stop, and the report afterwards. It never blocks: searches,
// checks and the run go on worker threads and hand their results back
// through queued calls.
#ifndef BRISEL_APP_BATCH_DLG_H
#define BRISEL_APP_BATCH_DLG_H

#include "assign_dlg.h"
#include "batch_engine.h"
#include "batch_model.h"

#include <orvo/orvo.h>

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;

class CBatchDlg : public QDialog {
    Q_OBJECT
public:
    // devices: the finder's list as the last search left it.
    explicit CBatchDlg(const std::vector<DeviceRecord> &devices, QWidget *parent = nullptr);
    ~CBatchDlg() override;

    // Whether a run (or the check before it) goes on: no search may run
    // anywhere meanwhile.
    bool Running() const { return m_phase == Phase::Applying || m_phase == Phase::Running; }
    // Whether a search, a check or a run goes on.
    bool Busy() const { return m_phase != Phase::Idle; }
    // Asks whether to stop a run that goes on; when the user agrees, stops it
    // in order and returns once it has ended (the window keeps working
    // meanwhile). true when no run goes on any more.
    bool EndRunForClose();

    BatchModel *Model() const { return m_model; }
    BatchProxy *Proxy() const { return m_proxy; }
    QTableView *Table() const { return m_table; }
    QLineEdit *FilterField() const { return m_filter; }
    QLabel *StateLine() const { return m_state; }
    QProgressBar *Progress() const { return m_progress; }
    QSpinBox *ParallelBox() const { return m_parallel; }
    QCheckBox *ProblemsFirstBox() const { return m_problemsFirst; }
    // The buttons by their accessible names (their texts without the
    // mnemonic and the ellipsis).
    QPushButton *Button(const QString &text) const;
    // The last report of a check or a run as the engine renders it; empty
    // before the first check.
    QByteArray ReportJson() const;

    // Commands, as the buttons give them.
    void SearchAgain();
    void AssignAddresses();
    void OpenPlan();
    void SavePlan();
    void Check();
    void Apply();
    void Stop();
    void SaveReport();
    void SelectAll();
    void SelectNone();
    void SelectFiltered();

signals:
    // A run began or ended: the finder disables its searches meanwhile.
    void runningChanged(bool running);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    enum class Phase { Idle, Searching, Checking, Applying, Running };

    void SetPhase(Phase phase);
    void UpdateCommands();
    void UpdateCheckedLine();
    void ShowState(const QString &text);
    // Runs work on a worker thread and done with its result on this thread,
    // unless the window is gone by then.
    void InBackground(std::function<void()> work);
    void JoinBackground();

    void SearchDone(BatchSearchResult result);
    // A check of the plan against a new search on the worker; forApply: the
    // one before a run, which starts the run when nothing changed.
    void StartCheck(bool forApply);
    void CheckDone(BatchSearchResult found, std::shared_ptr<BatchCheck> check, bool forApply);
    void ShowCheck(const BatchCheck &check);
    void StartRun(std::shared_ptr<BatchCheck> check);
    void RowsUpdated(const std::vector<BatchRowUpdate> &updates);
    void TakePendingUpdates();
    void RunEnded(const BatchRunEnd &end);
    std::optional<BatchPasswords> AskPasswords();
    QString FileName(const QString &title, const QString &filter, const QString &suggested, bool save);

    BatchModel *m_model = nullptr;
    BatchProxy *m_proxy = nullptr;
    QTableView *m_table = nullptr;
    QLineEdit *m_filter = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_checkedLine = nullptr;
    QProgressBar *m_progress = nullptr;
    QSpinBox *m_parallel = nullptr;
    QCheckBox *m_problemsFirst = nullptr;
    std::vector<QPushButton *> m_buttons;
    QPushButton *m_searchAgain = nullptr;
    QPushButton *m_assign = nullptr;
    QPushButton *m_openPlan = nullptr;
    QPushButton *m_savePlan = nullptr;
    QPushButton *m_check = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_saveReport = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_selectNone = nullptr;
    QPushButton *m_selectFiltered = nullptr;

    Phase m_phase = Phase::Idle;
    AssignRequest m_lastAssign;
    QString m_folder;
    // The last check shown, against which Apply's own check is compared;
    // void once the plan changes.
    std::shared_ptr<BatchCheck> m_lastCheck;
    // The run under way or the last one, with its report.
    std::unique_ptr<BatchRun> m_run;
    std::thread m_worker;
    // Ends the worker's search when the window closes or the run before it
    // is stopped.
    SearchStop m_searchStop;
    // Row updates of the run on their way to the window.
    std::mutex m_pendingMutex;
    std::vector<BatchRowUpdate> m_pendingUpdates;
    // The passwords of the run about to start, while its check runs.
    BatchPasswords m_pendingPasswords;
    // The window closes once the run has stopped.
    bool m_closeAfterRun = false;
    // Stop came before the run started: nothing is sent.
    bool m_stopBeforeRun = false;
};

#endif
