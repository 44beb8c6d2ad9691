/*
 * Runs the batch window, which plans new network settings for many devices, checks them against a
 * fresh search and then applies them. A BatchModel holds the rows and a BatchProxy filters and
 * sorts them for the table. The buttons drive a phase (Idle, Searching, Checking, Applying,
 * Running) whose changes go through SetPhase, which locks the model outside Idle and enables the
 * commands. Searches and checks run on one worker thread started by InBackground and report back
 * through queued calls. Apply first re-runs the check and compares it with the last one before a
 * BatchRun sends anything. m_lastCheck gates Apply and is dropped whenever the plan, the devices
 * or a run's outcome voids it.
 */
#include "batch_dlg.h"

#include "app_text.h"
#include "batch_text.h"
#include "list_export.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A button's accessible name: its text without the mnemonic and the
// ellipsis.
QString PlainText(const QString &text) {
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    // QChar(0x2026) is the single-character ellipsis. For example, "&Open…" becomes "Open" and
    // "&Filter:" becomes "Filter".
    if (plain.endsWith(QChar(0x2026)))
        plain.chop(1);
    if (plain.endsWith(QLatin1Char(':')))
        plain.chop(1);
    return plain;
}

// The DHCP cells are edited with a choice of the empty text (the device's
// own mode), on and off.
class DhcpDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override {
        auto *box = new QComboBox(parent);
        // Index 0, the empty text, leaves the device in its own mode.
        box->addItems({QString(), batchtext::kDhcpOn, batchtext::kDhcpOff});
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        auto *box = static_cast<QComboBox *>(editor);
        // findText returns -1 for a text that is not listed, and max turns that into the empty
        // choice.
        box->setCurrentIndex(std::max(0, box->findText(index.data(Qt::EditRole).toString())));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
        // The model receives the chosen text as it is, which is empty for the device's own mode.
        model->setData(index, static_cast<QComboBox *>(editor)->currentText(), Qt::EditRole);
    }
};

// Asks for the devices' password, or a password map file instead.
class PasswordDialog : public QDialog {
public:
    PasswordDialog(QWidget *parent, const QString &folder) : QDialog(parent), m_folder(folder) {
        setWindowTitle(batchtext::kPasswordTitle);
        m_password = new QLineEdit(this);
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setAccessibleName(PlainText(batchtext::kPasswordPrompt));
        auto *mapButton = new QPushButton(batchtext::kUsePasswordMap, this);
        mapButton->setAccessibleName(PlainText(batchtext::kUsePasswordMap));
        // Without auto-default, Enter in the password field goes to the OK button and not to the
        // map button.
        mapButton->setAutoDefault(false);
        m_mapLine = new QLabel(this);
        m_mapLine->setTextFormat(Qt::PlainText);
        m_mapLine->setWordWrap(true);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(mapButton, &QPushButton::clicked, this, &PasswordDialog::ChooseMap);
        auto *form = new QFormLayout;
        form->addRow(batchtext::kPasswordPrompt, m_password);
        auto *layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(mapButton);
        layout->addWidget(m_mapLine);
        layout->addWidget(buttons);
    }

    // The typed password and the chosen map are both handed back. The map is empty unless
    // ChooseMap read a file.
    BatchPasswords Passwords() const {
        BatchPasswords passwords;
        passwords.password = m_password->text().toStdString();
        passwords.byMac = m_map;
        return passwords;
    }
    // ChooseMap may have moved the folder, so AskPasswords reads it back even after a cancel.
    QString Folder() const { return m_folder; }

private:
    void ChooseMap() {
        QFileDialog dialog(this, batchtext::kPasswordMapTitle);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({batchtext::kCsvFilter, batchtext::kAllFilter});
        dialog.setDirectory(m_folder.isEmpty() ? QDir::homePath() : m_folder);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        const QString path = dialog.selectedFiles().constFirst();
        // The folder is remembered even when the file then fails to read.
        m_folder = QFileInfo(path).absolutePath();
        QString why;
        const auto map = ReadPasswordMapFile(path, &why);
        // On failure the map chosen earlier, if any, stays in place and the reason is shown.
        if (!map) {
            AppMessageBox(this, why);
            return;
        }
        // A new file replaces the whole earlier map.
        m_map = *map;
        m_mapLine->setText(batchtext::kPasswordMapChosen.arg(QDir::toNativeSeparators(path)));
    }

    QString m_folder;
    QLineEdit *m_password = nullptr;
    QLabel *m_mapLine = nullptr;
    std::map<std::uint64_t, std::string> m_map;
};

}  // namespace

// Qt::Window with setModal(false) makes this a separate, resizable top-level window that does not
// block the main window.
CBatchDlg::CBatchDlg(const std::vector<DeviceRecord> &devices, QWidget *parent) : QDialog(parent, Qt::Window) {
    setWindowTitle(batchtext::kTitle);
    setModal(false);
    setSizeGripEnabled(true);

    m_model = new BatchModel(this);
    m_model->SetDevices(devices);
    // SettingProblem judges each edit the user makes. A refused edit comes back through
    // editRefused, which is connected below.
    m_model->SetValidator(&SettingProblem);
    m_proxy = new BatchProxy(this);
    m_proxy->setSourceModel(m_model);

    // Each command button gets a plain accessible name, which Button() looks up later.
    // Auto-default is off so that Enter in the filter or the table does not press a button.
    const auto button = [this](const QString &text, void (CBatchDlg::*command)()) {
        auto *b = new QPushButton(text, this);
        b->setAccessibleName(PlainText(text));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, command);
        m_buttons.push_back(b);
        return b;
    };
    m_searchAgain = button(batchtext::kSearchAgain, &CBatchDlg::SearchAgain);
    m_assign = button(batchtext::kAssign, &CBatchDlg::AssignAddresses);
    m_openPlan = button(batchtext::kOpenPlan, &CBatchDlg::OpenPlan);
    m_savePlan = button(batchtext::kSavePlan, &CBatchDlg::SavePlan);
    m_check = button(batchtext::kCheck, &CBatchDlg::Check);
    m_apply = button(batchtext::kApply, &CBatchDlg::Apply);
    m_stop = button(batchtext::kStop, &CBatchDlg::Stop);
    m_saveReport = button(batchtext::kSaveReport, &CBatchDlg::SaveReport);
    m_selectAll = button(batchtext::kSelectAll, &CBatchDlg::SelectAll);
    m_selectNone = button(batchtext::kSelectNone, &CBatchDlg::SelectNone);
    m_selectFiltered = button(batchtext::kSelectFiltered, &CBatchDlg::SelectFiltered);
    // Close is built apart from the other buttons because it goes to QWidget::close, which is not
    // a CBatchDlg member. That route leads to closeEvent and its checks for a run that is still
    // going.
    m_close = new QPushButton(batchtext::kClose, this);
    m_close->setAccessibleName(batchtext::kClose);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    m_buttons.push_back(m_close);

    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(batchtext::kFilterHint);
    m_filter->setAccessibleName(PlainText(batchtext::kFilter));
    m_filter->setClearButtonEnabled(true);
    // The text filters as a fixed string, so characters such as '*' match only themselves.
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    auto *filterLabel = new QLabel(batchtext::kFilter, this);
    filterLabel->setBuddy(m_filter);

    m_problemsFirst = new QCheckBox(batchtext::kProblemsFirst, this);
    m_problemsFirst->setAccessibleName(PlainText(batchtext::kProblemsFirst));
    connect(m_problemsFirst, &QCheckBox::toggled, m_proxy, &BatchProxy::SetProblemsFirst);

    m_parallel = new QSpinBox(this);
    // The spin box accepts values from 1 to MaxParallel(). Its value reaches BatchRun in StartRun.
    m_parallel->setRange(1, static_cast<int>(MaxParallel()));
    m_parallel->setValue(static_cast<int>(DefaultParallel()));
    m_parallel->setAccessibleName(PlainText(batchtext::kParallel));
    auto *parallelLabel = new QLabel(batchtext::kParallel, this);
    parallelLabel->setBuddy(m_parallel);

    m_table = new QTableView(this);
    m_table->setModel(m_proxy);
    m_table->setAccessibleName(batchtext::kTitle);
    m_table->setSortingEnabled(true);
    // The table starts sorted by address. Clicking a header re-sorts through the proxy.
    m_table->sortByColumn(BatchModel::kIp, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    // Only the new-DHCP column gets the combo box editor. The other columns keep the default
    // editors.
    m_table->setItemDelegateForColumn(BatchModel::kNewDhcp, new DhcpDelegate(m_table));
    m_table->verticalHeader()->hide();
    // Each row is the font's height plus 8 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    // With Tab navigation inside the table off, Tab leaves the table for Close instead of walking
    // through its cells.
    m_table->setTabKeyNavigation(false);

    m_state = new QLabel(this);
    m_state->setTextFormat(Qt::PlainText);
    m_state->setWordWrap(true);
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_checkedLine = new QLabel(this);
    m_checkedLine->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    // The bar reads as done over total, for example "3 / 10".
    m_progress->setFormat(QStringLiteral("%v / %m"));
    // The range 0 to 1 holds the bar until StartRun sets it to the run's total.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->hide();

    auto *commands = new QHBoxLayout;
    for (QPushButton *b : {m_searchAgain, m_assign, m_openPlan, m_savePlan, m_check, m_apply, m_stop, m_saveReport})
        commands->addWidget(b);
    commands->addStretch();
    commands->addWidget(parallelLabel);
    commands->addWidget(m_parallel);
    auto *selection = new QHBoxLayout;
    selection->addWidget(filterLabel);
    selection->addWidget(m_filter, 1);
    selection->addWidget(m_selectAll);
    selection->addWidget(m_selectNone);
    selection->addWidget(m_selectFiltered);
    selection->addWidget(m_problemsFirst);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_checkedLine);
    bottom->addWidget(m_progress, 1);
    bottom->addStretch();
    bottom->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(commands);
    layout->addLayout(selection);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_state);
    layout->addLayout(bottom);

    // Tab goes through the window as it reads: the commands, the selection,
    // the table, Close.
    QWidget *previous = nullptr;
    // setTabOrder links each widget to the next, pair by pair, in the order of this list.
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_searchAgain, m_assign, m_openPlan, m_savePlan, m_check, m_apply, m_stop, m_saveReport, m_parallel,
             m_filter, m_selectAll, m_selectNone, m_selectFiltered, m_problemsFirst, m_table, m_close}) {
        if (previous != nullptr)
            setTabOrder(previous, w);
        previous = w;
    }

    // The reason for a refused edit takes the state line.
    connect(m_model, &BatchModel::editRefused, this, [this](int, const QString &why) { ShowState(why); });
    connect(m_model, &BatchModel::checksChanged, this, &CBatchDlg::UpdateCheckedLine);
    // A plan that changes voids the last check.
    connect(m_model, &BatchModel::planChanged, this, [this] {
        m_lastCheck.reset();
        UpdateCommands();
    });

    resize(1000, 560);
    // Only the columns before kStatus are fitted to their contents. The last column stretches to
    // fill the width.
    for (int column = 0; column < BatchModel::kStatus; ++column)
        m_table->resizeColumnToContents(column);
    UpdateCheckedLine();
    ShowState(batchtext::kNothingPlanned);
    UpdateCommands();
}

CBatchDlg::~CBatchDlg() {
    // A run still going stops in order first; its last reports to this
    // window are dropped with it.
    m_searchStop.Request();
    // The run is released before the worker is joined.
    m_run.reset();
    // Joining is required here: a std::thread that is still joinable when it is destroyed ends the
    // program.
    JoinBackground();
}

// The lookup uses the accessible name, which is the text without its mnemonic or ellipsis, and
// compares it with the text asked for. It returns nullptr when no button has that name.
QPushButton *CBatchDlg::Button(const QString &text) const {
    for (QPushButton *b : m_buttons)
        if (b->accessibleName() == text)
            return b;
    return nullptr;
}

// A run's report wins over a check's report. With neither, the result is empty and SaveReport does
// nothing.
QByteArray CBatchDlg::ReportJson() const {
    if (m_run)
        return m_run->ReportJson();
    if (m_lastCheck)
        return m_lastCheck->ReportJson();
    return {};
}

void CBatchDlg::ShowState(const QString &text) {
    m_state->setText(text);
}

void CBatchDlg::UpdateCheckedLine() {
    const auto &rows = m_model->Rows();
    // The count covers all rows, including those the filter hides.
    const auto checked = std::count_if(rows.begin(), rows.end(), [](const BatchRow &r) { return r.checked; });
    m_checkedLine->setText(batchtext::kCheckedCount.arg(checked).arg(rows.size()));
}

void CBatchDlg::SetPhase(Phase phase) {
    // Running() is read before and after the change, so runningChanged fires only when it flips.
    // EndRunForClose waits on that signal.
    const bool wasRunning = Running();
    m_phase = phase;
    // The model is locked in every phase but Idle.
    m_model->SetLocked(phase != Phase::Idle);
    UpdateCommands();
    if (Running() != wasRunning)
        emit runningChanged(Running());
}

void CBatchDlg::UpdateCommands() {
    const bool idle = m_phase == Phase::Idle;
    const bool planned = !PlanRows(m_model->Rows()).empty();
    m_searchAgain->setEnabled(idle);
    m_assign->setEnabled(idle);
    m_openPlan->setEnabled(idle);
    m_savePlan->setEnabled(planned);
    m_check->setEnabled(idle && planned);
    // Apply needs a check that is not blocked and that has at least one device to change.
    m_apply->setEnabled(idle && planned && m_lastCheck && !m_lastCheck->Blocked() && m_lastCheck->ToChange() > 0);
    // Stop is enabled during a run until a stop has been asked for. It is also enabled during the
    // check before a run until that check has been told to stop.
    m_stop->setEnabled((m_phase == Phase::Running && m_run && !m_run->StopRequested()) ||
                       (m_phase == Phase::Applying && !m_stopBeforeRun));
    // Saving a report needs the window to be idle and a run or a check to report on.
    m_saveReport->setEnabled(idle && (m_run || m_lastCheck));
    for (QPushButton *b : {m_selectAll, m_selectNone, m_selectFiltered})
        b->setEnabled(idle);
    m_parallel->setEnabled(idle);
}

void CBatchDlg::InBackground(std::function<void()> work) {
    // Any earlier worker is joined first, so at most one background thread exists at a time.
    JoinBackground();
    // The stop flag is cleared so that a stop asked for earlier does not cancel the new work.
    m_searchStop.Reset();
    m_worker = std::thread(std::move(work));
}

void CBatchDlg::JoinBackground() {
    if (m_worker.joinable())
        m_worker.join();
}

void CBatchDlg::SearchAgain() {
    if (m_phase != Phase::Idle)
        return;
    SetPhase(Phase::Searching);
    ShowState(batchtext::kSearching);
    // The worker only searches. Its result goes back through a queued call, so SearchDone runs on
    // the window's thread.
    InBackground([this] {
        BatchSearchResult result = SearchDevices(&m_searchStop);
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)]() mutable { SearchDone(std::move(result)); },
            Qt::QueuedConnection);
    });
}

void CBatchDlg::SearchDone(BatchSearchResult result) {
    // The worker has already posted its result as its last step, so this join does not wait long.
    JoinBackground();
    SetPhase(Phase::Idle);
    // After a failure or a stop, the rows and the last check stay as they were.
    if (!result.error.isEmpty()) {
        ShowState(result.stopped ? batchtext::kSearchStopped : batchtext::kSearchFailed.arg(result.error));
        return;
    }
    // New devices void the last check, because it judged the rows that came before.
    m_lastCheck.reset();
    m_model->SetDevices(result.devices);
    ShowState(batchtext::kDevicesFound.arg(result.devices.size()));
    UpdateCommands();
}

void CBatchDlg::SelectAll() {
    m_model->SetAllChecked(true);
}

void CBatchDlg::SelectNone() {
    m_model->SetAllChecked(false);
}

void CBatchDlg::SelectFiltered() {
    // Exactly the rows the filter shows.
    std::vector<bool> shown(m_model->Rows().size(), false);
    // Each row the proxy shows is mapped back to its source row. For example, with five rows and
    // the filter showing rows 1 and 3, exactly those two end up checked and the other three
    // unchecked.
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        shown[static_cast<std::size_t>(m_proxy->mapToSource(m_proxy->index(row, 0)).row())] = true;
    for (std::size_t row = 0; row < shown.size(); ++row)
        m_model->SetChecked(static_cast<int>(row), shown[row]);
}

void CBatchDlg::AssignAddresses() {
    if (m_phase != Phase::Idle)
        return;
    CAssignDlg dialog(
        [this](const AssignRequest &request) {
            // The problems are checked in a fixed order: those RangeProblems finds in the request
            // itself, then no checked device, then a range too small for the checked devices. Only
            // the first of these is reported.
            QStringList problems = RangeProblems(request);
            if (!problems.isEmpty())
                return problems;
            const RangePlan plan = AssignRange(m_model->Rows(), request);
            // The too-small message names the range, the number of checked devices and
            // plan.missing.
            if (plan.checked == 0)
                return QStringList{batchtext::kAssignNothingChecked};
            if (plan.missing > 0)
                return QStringList{
                    batchtext::kAssignTooSmall.arg(QString::fromStdString(orvofmt::Ipv4Text(request.first)),
                                                   QString::fromStdString(orvofmt::Ipv4Text(request.last)),
                                                   QString::number(plan.checked), QString::number(plan.missing))};
            return QStringList();
        },
        this);
    // The dialog opens with the last accepted request.
    dialog.SetRequest(m_lastAssign);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_lastAssign = dialog.Request();
    // The plan is computed again from the accepted request. The model cannot change while the
    // modal dialog is open, so this matches what the check function saw.
    const RangePlan plan = AssignRange(m_model->Rows(), m_lastAssign);
    for (const auto &[row, setting] : plan.rows)
        m_model->SetPlanned(row, setting);
    m_lastCheck.reset();
    // Statuses are cleared because they described the plan that came before.
    m_model->ClearStatuses();
    ShowState(batchtext::kAssignDone.arg(plan.rows.size()));
    UpdateCommands();
}

// The function returns an empty path on cancel. A save dialog takes the suggested name's suffix as
// its default, and the chosen folder is remembered for the next dialog.
QString CBatchDlg::FileName(const QString &title, const QString &filter, const QString &suggested, bool save) {
    QFileDialog dialog(this, title);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters({filter, batchtext::kAllFilter});
    if (save)
        dialog.setDefaultSuffix(QFileInfo(suggested).suffix());
    dialog.setDirectory(m_folder.isEmpty() ? QDir::homePath() : m_folder);
    if (save)
        dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = dialog.selectedFiles().constFirst();
    m_folder = QFileInfo(path).absolutePath();
    return path;
}

void CBatchDlg::OpenPlan() {
    if (m_phase != Phase::Idle)
        return;
    const QString path = FileName(batchtext::kOpenPlanTitle, batchtext::kCsvFilter, batchtext::kPlanName, false);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        AppMessageBox(this, batchtext::kCannotRead.arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    const QByteArray text = file.readAll();
    // The first read has no site. If the file lists sites, the user picks one and the file is read
    // again for that site. A cancel leaves the model untouched.
    PlanFileRead read = ReadPlanFile(text, std::nullopt);
    if (read.problems.isEmpty() && !read.sites.isEmpty()) {
        bool ok = false;
        const QString site =
            QInputDialog::getItem(this, batchtext::kOpenPlanTitle, batchtext::kChooseSite, read.sites, 0, false, &ok);
        if (!ok)
            return;
        read = ReadPlanFile(text, site);
    }
    if (!read.problems.isEmpty()) {
        AppMessageBox(this, batchtext::kPlanProblems.arg(QDir::toNativeSeparators(path), read.problems.join('\n')));
        return;
    }
    // The plan opened is the plan: the rows it names, checked, and no other.
    m_model->ClearPlans();
    m_model->SetAllChecked(false);
    for (const auto &[mac, setting] : read.rows) {
        const int row = m_model->RowOf(mac, true);
        m_model->SetPlanned(row, setting);
        m_model->SetChecked(row, true);
    }
    m_lastCheck.reset();
    m_model->ClearStatuses();
    // The same message as for Assign reports how many rows were planned.
    ShowState(batchtext::kAssignDone.arg(read.rows.size()));
    UpdateCommands();
}

void CBatchDlg::SavePlan() {
    // The function checks for planned rows again here, even though the button is disabled without
    // them.
    if (PlanRows(m_model->Rows()).empty()) {
        AppMessageBox(this, batchtext::kNothingToSave);
        return;
    }
    const QString path = FileName(batchtext::kSavePlanTitle, batchtext::kCsvFilter, batchtext::kPlanName, true);
    if (path.isEmpty())
        return;
    QString reason;
    if (!ReplaceFileContent(path, PlanFileText(m_model->Rows()), &reason))
        AppMessageBox(this, batchtext::kCannotWrite.arg(QDir::toNativeSeparators(path), reason));
}

void CBatchDlg::SaveReport() {
    // An empty report means there is nothing to save, so no file dialog opens.
    const QByteArray report = ReportJson();
    if (report.isEmpty())
        return;
    const QString path = FileName(batchtext::kSaveReportTitle, batchtext::kJsonFilter, batchtext::kReportName, true);
    if (path.isEmpty())
        return;
    QString reason;
    if (!ReplaceFileContent(path, report, &reason))
        AppMessageBox(this, batchtext::kCannotWrite.arg(QDir::toNativeSeparators(path), reason));
}

void CBatchDlg::Check() {
    if (m_phase != Phase::Idle || PlanRows(m_model->Rows()).empty())
        return;
    m_lastCheck.reset();
    // The report to save from now on is this check's.
    m_run.reset();
    SetPhase(Phase::Checking);
    ShowState(batchtext::kChecking);
    StartCheck(false);
}

void CBatchDlg::StartCheck(bool forApply) {
    // The check is built from the current rows on the window's thread, before the worker starts.
    // Shared ownership lets the worker and the queued call both hold it.
    auto check = std::make_shared<BatchCheck>(m_model->Rows());
    InBackground([this, check, forApply] {
        BatchSearchResult found = SearchDevices(&m_searchStop);
        // The check runs only against a search that succeeded. After a failure it stays unrun, and
        // CheckDone returns before using it.
        if (found.error.isEmpty())
            check->Run(found.devices);
        QMetaObject::invokeMethod(
            this,
            [this, found = std::move(found), check, forApply]() mutable {
                CheckDone(std::move(found), check, forApply);
            },
            Qt::QueuedConnection);
    });
}

void CBatchDlg::ShowCheck(const BatchCheck &check) {
    m_model->SetStatuses(check.Rows());
    // The problems-first order depends on the statuses, so the proxy is re-sorted after they
    // change.
    if (m_proxy->ProblemsFirst())
        m_proxy->invalidate();
    QStringList lines;
    lines << batchtext::kCheckDone.arg(check.Summary());
    lines << check.Errors() << check.Warnings();
    if (check.Blocked())
        lines << batchtext::kPlanHasErrors;
    ShowState(lines.join(QLatin1Char('\n')));
}

void CBatchDlg::CheckDone(BatchSearchResult found, std::shared_ptr<BatchCheck> check, bool forApply) {
    JoinBackground();
    if (!found.error.isEmpty()) {
        SetPhase(Phase::Idle);
        ShowState(found.stopped ? batchtext::kStoppedBeforeRun : batchtext::kSearchFailed.arg(found.error));
        return;
    }
    // The rows show the devices as this search found them.
    m_model->SetDevices(found.devices);
    ShowCheck(*check);
    if (!forApply) {
        m_lastCheck = check;
        SetPhase(Phase::Idle);
        return;
    }
    // The earlier check is the one the user saw. Any difference means the devices changed since
    // then, and the run is refused.
    const std::shared_ptr<BatchCheck> earlier = m_lastCheck;
    m_lastCheck = check;
    const QStringList differences = earlier ? check->DifferencesFrom(*earlier) : QStringList();
    // The run does not start if a close is waiting, a stop was asked for, the devices changed, or
    // the plan has errors. The window returns to Idle and nothing is sent.
    if (m_closeAfterRun || m_stopBeforeRun || !differences.isEmpty() || check->Blocked()) {
        SetPhase(Phase::Idle);
        if (m_stopBeforeRun)
            ShowState(batchtext::kStoppedBeforeRun);
        if (!differences.isEmpty())
            AppMessageBox(this, batchtext::kDiffersFromCheck.arg(differences.join(QLatin1Char('\n'))));
        return;
    }
    if (check->ToChange() == 0) {
        SetPhase(Phase::Idle);
        ShowState(batchtext::kNothingToApply);
        return;
    }
    // Password problems are found before anything is sent, and they cancel the whole run.
    if (const QStringList problems = PasswordProblems(*check, m_pendingPasswords); !problems.isEmpty()) {
        SetPhase(Phase::Idle);
        AppMessageBox(this, batchtext::kPasswordTooLong.arg(problems.join(QLatin1Char('\n'))));
        return;
    }
    StartRun(check);
}

std::optional<BatchPasswords> CBatchDlg::AskPasswords() {
    PasswordDialog dialog(this, m_folder);
    const int result = dialog.exec();
    // The folder is kept even when the user cancels.
    m_folder = dialog.Folder();
    if (result != QDialog::Accepted)
        return std::nullopt;
    return dialog.Passwords();
}

void CBatchDlg::Apply() {
    if (m_phase != Phase::Idle || !m_lastCheck || m_lastCheck->Blocked())
        return;
    const auto passwords = AskPasswords();
    if (!passwords)
        return;
    m_pendingPasswords = *passwords;
    // Both flags are reset so that a stop or close left over from an earlier apply does not cancel
    // this one.
    m_closeAfterRun = false;
    m_stopBeforeRun = false;
    SetPhase(Phase::Applying);
    ShowState(batchtext::kRunStarting);
    // Apply always re-runs the check. CheckDone then compares it with m_lastCheck before it starts
    // the run.
    StartCheck(true);
}

void CBatchDlg::StartRun(std::shared_ptr<BatchCheck> check) {
    BatchRun::Callbacks callbacks;
    // The rows finish faster than the window repaints: what arrives while an
    // earlier batch waits for the window joins it, so that the window takes
    // one batch per turn of its event loop.
    callbacks.rowsUpdated = [this](std::vector<BatchRowUpdate> updates) {
        std::lock_guard lock(m_pendingMutex);
        // Only the first update into an empty queue posts a call. For example, three batches that
        // arrive before the window's turn are all taken by one call to TakePendingUpdates. The
        // mutex guards m_pendingUpdates, which is shared with that method.
        const bool post = m_pendingUpdates.empty();
        m_pendingUpdates.insert(m_pendingUpdates.end(), std::make_move_iterator(updates.begin()),
                                std::make_move_iterator(updates.end()));
        if (post)
            QMetaObject::invokeMethod(this, &CBatchDlg::TakePendingUpdates, Qt::QueuedConnection);
    };
    callbacks.ended = [this](BatchRunEnd end) {
        // The end is queued, so RunEnded runs on the window's thread.
        QMetaObject::invokeMethod(
            this, [this, end = std::move(end)] { RunEnded(end); }, Qt::QueuedConnection);
    };
    // The run's outcomes replace what the check found: Apply needs a new
    // check afterwards.
    m_lastCheck.reset();
    // The earlier run is destroyed before the new one is made.
    m_run.reset();
    m_run = std::make_unique<BatchRun>(std::move(check), std::move(m_pendingPasswords),
                                       static_cast<unsigned>(m_parallel->value()), std::move(callbacks));
    // The moved-from passwords are reset, so none are left behind in the window.
    m_pendingPasswords = {};
    // The bar's range is the run's total. RowsUpdated advances the bar as rows finish.
    m_progress->setRange(0, static_cast<int>(m_run->Total()));
    m_progress->setValue(0);
    m_progress->show();
    SetPhase(Phase::Running);
    ShowState(batchtext::kRunning.arg(0).arg(m_run->Total()));
    m_run->Start();
}

void CBatchDlg::TakePendingUpdates() {
    std::vector<BatchRowUpdate> updates;
    {
        std::lock_guard lock(m_pendingMutex);
        // The queue is swapped out under the lock and handled outside it. That leaves the queue
        // empty, so the next arrival posts a new call.
        updates.swap(m_pendingUpdates);
    }
    RowsUpdated(updates);
}

void CBatchDlg::RowsUpdated(const std::vector<BatchRowUpdate> &updates) {
    // Statuses are applied even outside Running, but only a running run counts progress.
    m_model->SetStatuses(updates);
    const auto finished = static_cast<std::size_t>(
        std::count_if(updates.begin(), updates.end(), [](const BatchRowUpdate &update) { return update.finished; }));
    if (!m_run || m_phase != Phase::Running)
        return;
    m_run->CountDone(finished);
    m_progress->setValue(static_cast<int>(m_run->Done()));
    if (!m_run->StopRequested())
        ShowState(batchtext::kRunning.arg(m_run->Done()).arg(m_run->Total()));
}

void CBatchDlg::RunEnded(const BatchRunEnd &end) {
    // Going back to Idle emits runningChanged(false), which ends the wait in EndRunForClose.
    SetPhase(Phase::Idle);
    if (m_proxy->ProblemsFirst())
        m_proxy->invalidate();
    // The run's outcomes stand for this plan: Apply needs a new check.
    m_lastCheck.reset();
    // A failure shows both the failure and the summary of what was done before it.
    if (!end.failure.isEmpty())
        ShowState(batchtext::kRunFailed.arg(end.failure) + QLatin1Char('\n') + batchtext::kRunDone.arg(end.summary));
    else if (end.interrupted)
        ShowState(batchtext::kRunStopped.arg(end.summary));
    else
        ShowState(batchtext::kRunDone.arg(end.summary));
    UpdateCommands();
}

void CBatchDlg::Stop() {
    if (m_phase == Phase::Running && m_run) {
        // During a run, the stop goes to BatchRun. The run then reports its end through RunEnded.
        m_run->RequestStop();
        ShowState(batchtext::kStopping);
    } else if (m_phase == Phase::Applying) {
        // The check before the run is not over: nothing will be sent.
        m_stopBeforeRun = true;
        // During the check before a run, the search is told to stop, and CheckDone then refuses to
        // start the run.
        m_searchStop.Request();
        ShowState(batchtext::kStopping);
    }
    UpdateCommands();
}

bool CBatchDlg::EndRunForClose() {
    if (!Running())
        return true;
    // The answer defaults to No, so the close goes ahead only when the user picks Yes.
    if (QMessageBox::question(this, AppName(), batchtext::kConfirmCloseRunning, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes)
        return false;
    // Both flags make a check that is still going end without a run, and m_closeAfterRun makes
    // closeEvent ignore further close attempts while the window waits.
    m_closeAfterRun = true;
    m_stopBeforeRun = true;
    m_searchStop.Request();
    if (m_run)
        m_run->RequestStop();
    ShowState(batchtext::kWaitingForRun);
    UpdateCommands();
    // The window goes on showing the devices under way until they end.
    QEventLoop loop;
    // A local event loop keeps the window live, showing updates, until runningChanged(false). The
    // connection is removed afterwards because the loop goes out of scope.
    const auto connection = connect(this, &CBatchDlg::runningChanged, &loop, [&loop](bool running) {
        if (!running)
            loop.quit();
    });
    // If the run already ended while the question was open, the loop is not entered, since it
    // would never be quit.
    if (Running())
        loop.exec();
    disconnect(connection);
    return true;
}

void CBatchDlg::closeEvent(QCloseEvent *event) {
    if (Running()) {
        // A close that is already waiting in EndRunForClose makes any repeated close attempt do
        // nothing.
        if (m_closeAfterRun) {
            event->ignore();
            return;
        }
        if (!EndRunForClose()) {
            event->ignore();
            return;
        }
    }
    // A search or a check under way ends at once.
    m_searchStop.Request();
    // The worker is joined before the window accepts the close, so no queued result reaches a
    // closed window from a thread that is still running.
    JoinBackground();
    event->accept();
}

void CBatchDlg::reject() {
    // Escape and other rejects go through close(), and so through closeEvent's checks, instead of
    // only hiding the window.
    close();
}
