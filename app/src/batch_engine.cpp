/*
 * Turns the batch window's rows into the provisioning engine's plan rows and back, and wraps the
 * engine's device search, range assignment, plan parsing, live check and run for the window.
 * SearchStop pairs an atomic flag with a nonblocking eventfd, so that a search or run blocked on
 * that descriptor wakes as soon as a stop is requested. BatchCheck copies the planned rows when it
 * is built and turns them into an engine plan. Its Run checks that plan against one search's
 * devices and builds a dry-run report. BatchRun then takes the check's live state, applies it on a
 * thread of its own, and hands row updates and the end of the run to the window's callbacks. Texts
 * from devices and the engine are mostly passed through EscapeControls before they become cells or
 * messages.
 */
#include "batch_engine.h"

#include "calls.h"
#include "device_keys.h"
#include "batch_text.h"

#include <provision/address_range.h>
#include <provision/device_search.h>
#include <provision/error.h>
#include <provision/library_calls.h>
#include <provision/live_check.h>
#include <provision/plan.h>
#include <provision/private_file.h>
#include <provision/report.h>
#include <provision/runner.h>

#include <QFile>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

QString MacCell(const orvofmt::Mac &mac) {
    return Q(orvofmt::MacText(mac.data()));
}

// The library calls of the application's table: a test's replacement of an
// entry applies.
const provision::LibraryCalls &Calls() {
    return Orvo();
}

// Maps each local interface's address to the interface's name. An interface whose address text
// does not parse as IPv4 is left out. The map feeds PlanOptions::local and the range assignment.
provision::LocalAddresses LocalAddressMap() {
    provision::LocalAddresses local;
    for (const LocalInterface &i : System().localInterfaces())
        if (const auto address = orvofmt::ParseIpv4(i.address.toStdString()))
            local.emplace(*address, i.name.toStdString());
    return local;
}

// Built afresh on each call, so the local addresses are read again each time.
provision::PlanOptions Options() {
    provision::PlanOptions options;
    options.local = LocalAddressMap();
    return options;
}

provision::PlanRow ToPlanRow(const orvofmt::Mac &mac, const PlannedSetting &planned, std::size_t line) {
    provision::PlanRow row;
    row.line = line;
    row.mac = mac;
    row.ip = planned.ip;
    row.mask = planned.mask;
    row.gateway = planned.gateway.value_or(0);
    row.gatewayGiven = planned.gateway.has_value();
    row.dhcp = planned.dhcp;
    row.reboot = planned.reboot;
    row.product = planned.product;
    row.currentIp = planned.currentIp;
    row.site = planned.site;
    row.comment = planned.comment;
    return row;
}

PlannedSetting FromPlanRow(const provision::PlanRow &row) {
    PlannedSetting planned;
    planned.ip = row.ip;
    planned.mask = row.mask;
    // A gateway is kept when the file gave one or the row has an address. For example, a row with
    // an address and no gateway column gets gateway 0 set, whereas a row with neither leaves it
    // empty. Passing that first row back through ToPlanRow then sets gatewayGiven true.
    if (row.gatewayGiven || row.ip)
        planned.gateway = row.gateway;
    planned.dhcp = row.dhcp;
    planned.reboot = row.reboot;
    planned.product = row.product;
    planned.currentIp = row.currentIp;
    planned.site = row.site;
    planned.comment = row.comment;
    return planned;
}

provision::AddressRange ToRange(const AssignRequest &request) {
    provision::AddressRange range;
    range.first = request.first;
    range.last = request.last;
    range.mask = request.mask;
    range.gateway = request.gateway;
    range.keepInRange = request.keepInRange;
    return range;
}

QString Summary(const provision::LiveCheck &check) {
    return Q(provision::StatusCountsText(check));
}

// A row as the window shows it: the status, the details and every conflict
// and warning of the row.
BatchRowUpdate RowUpdate(const provision::RowState &state, bool finished) {
    // The mark follows a priority. Any conflict gives Error, even when warnings are present.
    // Otherwise any warning, or a status outside the four as-planned ones, gives Warning. A clean
    // as-planned row keeps BatchRowUpdate's default mark.
    BatchRowUpdate update;
    update.mac = state.row->mac;
    update.status = QLatin1String(provision::StatusName(state.status));
    QStringList detail;
    if (const std::string details = provision::RowDetails(state); !details.empty())
        detail << Q(details);
    for (const std::string &conflict : state.conflicts)
        detail << Q(conflict);
    for (const std::string &warning : state.warnings)
        detail << Q(warning);
    // Texts of a device (its product, its error message) are shown with their
    // control characters escaped.
    update.detail = Q(orvofmt::EscapeControls(detail.join(QStringLiteral("; ")).toStdString()));
    // Every row that does not stand or go as planned is a problem to see.
    using provision::RowStatus;
    const bool asPlanned = state.status == RowStatus::Unchanged || state.status == RowStatus::ToChange ||
                           state.status == RowStatus::Sent || state.status == RowStatus::Changed;
    if (!state.conflicts.empty())
        update.mark = RowMark::Error;
    else if (!state.warnings.empty() || !asPlanned)
        update.mark = RowMark::Warning;
    update.finished = finished;
    return update;
}

}  // namespace

// ---------------------------------------------------------------------------

SearchStop::SearchStop() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// eventfd may have failed in the constructor, leaving -1, so the descriptor is closed only when
// valid.
SearchStop::~SearchStop() {
    if (m_fd >= 0)
        close(m_fd);
}

// exchange lets only the first request write, so repeated stops do not raise the counter again.
// With no descriptor, the flag alone still signals pollers of Requested(). Writing 1 makes the
// descriptor readable, which wakes anything waiting on stopFd.
void SearchStop::Request() {
    if (m_requested.exchange(true) || m_fd < 0)
        return;
    const std::uint64_t one = 1;
    ssize_t ignored = write(m_fd, &one, sizeof one);
    (void)ignored;
}

// The nonblocking read drains whatever count is pending; when nothing was written, it fails at
// once and is ignored. The descriptor is drained before the flag is cleared.
void SearchStop::Reset() {
    std::uint64_t count = 0;
    if (m_fd >= 0) {
        ssize_t ignored = read(m_fd, &count, sizeof count);
        (void)ignored;
    }
    m_requested = false;
}

// Each search opens a handle of its own and closes it afterwards. Because the engine's error is
// caught first, the close also runs when the search fails. stopped is set only for an Interrupted
// error, so the caller can tell a stop from a failure.
BatchSearchResult SearchDevices(const SearchStop *stop) {
    BatchSearchResult result;
    const OrvoHandle handle = Orvo().openByGuid(&APP_DEVICE_GUID);
    if (handle == nullptr) {
        result.error = batchtext::kLibraryNotOpened;
        return result;
    }
    provision::SearchHooks hooks;
    // Without a stop, the hooks keep their defaults and the search cannot be cut short.
    if (stop != nullptr) {
        hooks.stopFd = stop->Fd();
        hooks.stopRequested = [stop] {
            return stop->Requested();
        };
    }
    try {
        result.devices = provision::FindDevices(Calls(), handle, BatchSearchTimes(), hooks);
    } catch (const provision::Error &error) {
        result.error = Q(orvofmt::EscapeControls(error.what()));
        result.stopped = error.GetKind() == provision::Error::Kind::Interrupted;
    }
    Orvo().close(handle);
    return result;
}

// A single process-wide instance, default-constructed on first use and returned by mutable
// reference, so every later search sees any change made to it.
provision::DeviceSearch::Times &BatchSearchTimes() {
    // The tool's times: a plan and its check see the same devices from the
    // window as from `orvo apply`.
    static provision::DeviceSearch::Times times;
    return times;
}

QStringList RangeProblems(const AssignRequest &request) {
    QStringList problems;
    for (const std::string &problem : provision::RangeProblems(ToRange(request)))
        problems << Q(problem);
    return problems;
}

// Rows without a device take no part: they are neither selected nor others, and they are not in
// rowOf. rowOf maps a hardware-address key to its model row, so the engine's rows can be placed
// back into the model. plan.checked counts only checked rows that have a device.
RangePlan AssignRange(const std::vector<BatchRow> &rows, const AssignRequest &request) {
    RangePlan plan;
    std::vector<const DeviceRecord *> selected, others;
    std::map<std::uint64_t, int> rowOf;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].device)
            continue;
        (rows[i].checked ? selected : others).push_back(&*rows[i].device);
        rowOf[orvofmt::MacKey(rows[i].mac.data())] = static_cast<int>(i);
    }
    plan.checked = selected.size();
    if (selected.empty())
        return plan;
    // By current address as `orvo plan` orders them (devices without one
    // last), or by hardware address.
    std::stable_sort(selected.begin(), selected.end(), [&](const DeviceRecord *a, const DeviceRecord *b) {
        return request.byMac ? orvofmt::MacKey(a->mac) < orvofmt::MacKey(b->mac) : orvofmt::AddressBefore(*a, *b);
    });
    const provision::AddressRange range = ToRange(request);
    const provision::RangeAssignment assignment =
        provision::AssignAddresses(selected, others, range, LocalAddressMap());
    plan.missing = assignment.missing;
    // Nothing is planned when even one checked device lacks an address. For example, 5 checked
    // devices and 3 free addresses give missing 2 and no rows.
    if (assignment.missing > 0)
        return plan;
    for (const provision::PlanRow &row : provision::RangePlanRows(selected, assignment, range))
        plan.rows.emplace_back(rowOf.at(orvofmt::MacKey(row.mac.data())), FromPlanRow(row));
    return plan;
}

QString SettingProblem(const BatchRow &row, const PlannedSetting &planned) {
    QStringList problems;
    for (const std::string &problem : provision::RowProblems(ToPlanRow(row.mac, planned, 0), Options()))
        problems << Q(problem);
    return problems.join(QStringLiteral("; "));
}

PlanFileRead ReadPlanFile(const QByteArray &text, const std::optional<QString> &site) {
    PlanFileRead read;
    provision::PlanOptions options = Options();
    if (site)
        options.site = site->toStdString();
    const provision::Plan plan =
        provision::ParsePlan(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), options);
    for (const provision::PlanProblem &problem : plan.problems)
        read.problems << (problem.line != 0 ? batchtext::kProblemOnLine.arg(problem.line).arg(Q(problem.message))
                                            : Q(problem.message));
    if (!read.problems.isEmpty())
        return read;
    if (!site) {
        std::set<std::string> sites;
        for (const provision::PlanRow &row : plan.rows)
            if (!row.site.empty())
                sites.insert(row.site);
        if (!sites.empty()) {
            for (const std::string &name : sites)
                read.sites << Q(orvofmt::EscapeControls(name));
            return read;
        }
    }
    for (const provision::PlanRow &row : plan.rows)
        read.rows.emplace_back(row.mac, FromPlanRow(row));
    return read;
}

// Model indices in model order; unchecked rows and rows with nothing planned are left out.
std::vector<int> PlanRows(const std::vector<BatchRow> &rows) {
    std::vector<int> plan;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].checked && !rows[i].planned.Empty())
            plan.push_back(static_cast<int>(i));
    return plan;
}

QByteArray PlanFileText(const std::vector<BatchRow> &rows) {
    std::vector<provision::PlanRow> plan;
    const std::vector<int> indexes = PlanRows(rows);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const BatchRow &row = rows[static_cast<std::size_t>(indexes[i])];
        plan.push_back(ToPlanRow(row.mac, row.planned, 0));
    }
    // Gives each row the line number it will have in the written file, before the CSV is rendered.
    provision::NumberAsWritten(plan);
    return QByteArray::fromStdString(provision::PlanCsv(plan));
}

// ---------------------------------------------------------------------------

struct BatchCheck::State {
    // Kept apart from plan so that RowName and Rows can map an engine line back to a hardware
    // address.
    std::vector<provision::PlanRow> given;  // as the window had them, in plan order
    provision::Plan plan;
    provision::LiveCheck check;
    std::unique_ptr<provision::Report> report;
    // The local map the plan was built with, reused for the reports so that they judge addresses
    // the same way.
    provision::LocalAddresses local;
    bool ran = false;

    // A linear search by line number. Returns empty when no given row has that line, as for a
    // problem that concerns the whole plan.
    QString RowName(std::size_t line) const {
        for (const provision::PlanRow &row : given)
            if (row.line == line)
                return MacCell(row.mac);
        return {};
    }
};

BatchCheck::BatchCheck(const std::vector<BatchRow> &rows) : m_state(std::make_unique<State>()) {
    const std::vector<int> indexes = PlanRows(rows);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const BatchRow &row = rows[static_cast<std::size_t>(indexes[i])];
        m_state->given.push_back(ToPlanRow(row.mac, row.planned, 0));
    }
    // Numbered as Save Plan writes them, so that the report's lines are
    // those of the saved plan.
    provision::NumberAsWritten(m_state->given);
    // PlanFromRows may refuse rows; they land in plan.problems, which Rows and Errors report.
    provision::PlanOptions options = Options();
    m_state->local = options.local;
    m_state->plan = provision::PlanFromRows(m_state->given, options);
}

BatchCheck::~BatchCheck() = default;

// Replaces any earlier check and report; the report exists only after this call.
void BatchCheck::Run(const std::vector<DeviceRecord> &found) {
    m_state->check = provision::CheckAgainstNetwork(m_state->plan, found);
    m_state->report = std::make_unique<provision::Report>(m_state->check, true, provision::DeviceJson(m_state->local));
    m_state->ran = true;
}

// The check's rows come first, then the rows the plan refused. A refused row already listed gets
// the message appended after "; " and is raised to Error. A refused row not listed is appended
// with an empty status and an Error mark. Problems whose line matches no given row are skipped
// here; Errors still lists them.
std::vector<BatchRowUpdate> BatchCheck::Rows() const {
    std::vector<BatchRowUpdate> rows;
    for (const provision::RowState &state : m_state->check.rows)
        rows.push_back(RowUpdate(state, false));
    // The rows the plan refused stand with their problems.
    for (const provision::PlanProblem &problem : m_state->plan.problems) {
        const auto given = std::find_if(m_state->given.begin(), m_state->given.end(),
                                        [&](const provision::PlanRow &row) { return row.line == problem.line; });
        if (given == m_state->given.end())
            continue;
        const orvofmt::Mac &mac = given->mac;
        auto it = std::find_if(rows.begin(), rows.end(), [&](const BatchRowUpdate &u) { return u.mac == mac; });
        if (it == rows.end()) {
            rows.push_back({mac, QString(), QString(), RowMark::Error, false});
            it = rows.end() - 1;
        }
        it->detail +=
            (it->detail.isEmpty() ? QString() : QStringLiteral("; ")) + Q(orvofmt::EscapeControls(problem.message));
        it->mark = RowMark::Error;
    }
    return rows;
}

// Plan problems come first, then conflicts. Each is prefixed with "address: " only when its line
// maps to a given row. Blocked is true exactly when this list is non-empty.
QStringList BatchCheck::Errors() const {
    QStringList errors;
    for (const auto *problems : {&m_state->plan.problems, &m_state->check.conflicts})
        for (const provision::PlanProblem &problem : *problems) {
            const QString name = m_state->RowName(problem.line);
            errors << (name.isEmpty() ? QString() : name + QStringLiteral(": ")) +
                          Q(orvofmt::EscapeControls(problem.message));
        }
    return errors;
}

QStringList BatchCheck::Warnings() const {
    QStringList warnings;
    for (const std::string &warning : m_state->check.warnings)
        warnings << Q(orvofmt::EscapeControls(warning));
    return warnings;
}

std::size_t BatchCheck::PlanSize() const {
    return m_state->given.size();
}

// The number of rows in the check's change order, which is also what BatchRun::Total counts.
std::size_t BatchCheck::ToChange() const {
    return m_state->check.order.size();
}

QString BatchCheck::Summary() const {
    return ::Summary(m_state->check);
}

// Rows are matched by hardware address and compared by their "status: detail" text. A row new in
// this check gives kRowNowIs. A row whose text changed gives kRowWasNowIs, for example a row that
// went from one status to another. Rows of the earlier check left over at the end give
// kRowLeftThePlan. Only warnings that are new are added; warnings that have gone are not reported.
QStringList BatchCheck::DifferencesFrom(const BatchCheck &earlier) const {
    QStringList differences;
    std::map<std::uint64_t, BatchRowUpdate> before;
    for (const BatchRowUpdate &row : earlier.Rows())
        before[orvofmt::MacKey(row.mac.data())] = row;
    const auto stateOf = [](const BatchRowUpdate &row) {
        return row.detail.isEmpty() ? row.status : row.status + QStringLiteral(": ") + row.detail;
    };
    for (const BatchRowUpdate &row : Rows()) {
        const auto it = before.find(orvofmt::MacKey(row.mac.data()));
        const QString now = stateOf(row);
        if (it == before.end()) {
            differences << batchtext::kRowNowIs.arg(MacCell(row.mac), now);
            continue;
        }
        const QString then = stateOf(it->second);
        if (then != now)
            differences << batchtext::kRowWasNowIs.arg(MacCell(row.mac), then, now);
        // Erasing matched rows leaves in before only the rows that have left the plan.
        before.erase(it);
    }
    for (const auto &[key, row] : before)
        differences << batchtext::kRowLeftThePlan.arg(MacCell(row.mac));
    const QStringList warningsThen = earlier.Warnings(), warningsNow = Warnings();
    for (const QString &warning : warningsNow)
        if (!warningsThen.contains(warning))
            differences << warning;
    return differences;
}

// Empty before Run, since only Run builds the report.
QByteArray BatchCheck::ReportJson() const {
    return m_state->report ? QByteArray::fromStdString(m_state->report->Json()) : QByteArray();
}

// ---------------------------------------------------------------------------

QStringList PasswordProblems(BatchCheck &check, const BatchPasswords &passwords) {
    // Only the password fields are set; the other runner options keep their defaults. The check is
    // non-const because Engine() is.
    provision::RunnerOptions options;
    options.password = passwords.password;
    options.passwords = passwords.byMac;
    QStringList problems;
    for (const provision::PlanProblem &problem : provision::PasswordsTooLong(check.Engine().check, options))
        problems << Q(orvofmt::EscapeControls(problem.message));
    return problems;
}

std::optional<std::map<std::uint64_t, std::string>> ReadPasswordMapFile(const QString &path, QString *why) {
    const QString name = Q(orvofmt::EscapeControls(path.toStdString()));
    // Records the reason when the caller asked for one and yields nullopt, so every refusal
    // returns early.
    auto refuse = [why](const QString &text) {
        if (why != nullptr)
            *why = text;
        return std::nullopt;
    };
    const provision::PrivateFile file = provision::ReadPrivateFile(QFile::encodeName(path).toStdString());
    switch (file.outcome) {
    case provision::PrivateFile::Outcome::Unreadable:
        return refuse(batchtext::kMapUnreadable.arg(name, Q(std::strerror(file.error))));
    case provision::PrivateFile::Outcome::NotAFile:
        return refuse(batchtext::kMapNotAFile.arg(name));
    case provision::PrivateFile::Outcome::Shared:
        // The mode is printed as four octal digits padded with '0'; for example, mode 0640 prints
        // as "0640".
        return refuse(
            batchtext::kMapReadable.arg(name, file.ReadableByOthers() ? batchtext::kMapOthers : batchtext::kMapGroup)
                .arg(file.mode, 4, 8, QLatin1Char('0')));
    case provision::PrivateFile::Outcome::Read:
        break;
    }
    const std::string &text = file.text;
    std::vector<provision::PlanProblem> problems;
    auto passwords = provision::ParsePasswordMap(text, problems);
    if (!problems.empty())
        return refuse(Q(provision::ProblemsText(problems, path.toStdString())));
    return passwords;
}

// ---------------------------------------------------------------------------

struct BatchRun::State {
    // Shared with the window, so the check's live state outlives either owner. The run mutates
    // that state.
    std::shared_ptr<BatchCheck> check;
    std::unique_ptr<provision::Report> report;
    provision::RunnerOptions options;
    Callbacks callbacks;
    // The run's own stop, separate from the window's search stop.
    SearchStop stop;
    std::thread thread;

    // Runs on the run's thread. The hook lambdas capture locals by reference, which holds because
    // ApplyChanges returns before those locals end.
    void Run() {
        provision::LiveCheck &live = check->Engine().check;
        provision::RunnerHooks hooks;
        // Each link opens a fresh library handle. A failure to open is thrown as a Local engine
        // error, which then ends the run as a failure.
        hooks.openLink = [] {
            const OrvoHandle handle = Orvo().openByGuid(&APP_DEVICE_GUID);
            if (handle == nullptr)
                throw provision::Error(provision::Error::Kind::Local, batchtext::kLibraryNotOpened.toStdString());
            return provision::MakeLibraryLink(Calls(), handle);
        };
        // Each row's report entry is refreshed before the row is converted, so the report and the
        // window agree. Empty lists are never sent.
        const auto updates = [&](const std::vector<std::size_t> &rows, bool finished) {
            std::vector<BatchRowUpdate> list;
            for (const std::size_t row : rows) {
                report->Refresh(row);
                list.push_back(RowUpdate(live.rows[row], finished));
            }
            if (!list.empty())
                callbacks.rowsUpdated(std::move(list));
        };
        hooks.rowsFinished = [&](const std::vector<std::size_t> &rows) {
            updates(rows, true);
        };
        // Sends the starting rows as unfinished, then always returns true.
        hooks.rowsStarting = [&](const std::vector<std::size_t> &rows) {
            updates(rows, false);
            return true;
        };
        hooks.stopFd = stop.Fd();
        hooks.stopRequested = [this] {
            return stop.Requested();
        };
        BatchRunEnd end;
        // Both engine errors and other standard exceptions become failure; interrupted is set only
        // when ApplyChanges returns normally.
        try {
            const provision::RunOutcome outcome = provision::ApplyChanges(live, options, hooks);
            end.interrupted = outcome.interrupted;
        } catch (const provision::Error &error) {
            end.failure = Q(orvofmt::EscapeControls(error.what()));
        } catch (const std::exception &error) {
            end.failure = Q(orvofmt::EscapeControls(error.what()));
        }
        // Every row as it ended, the skipped ones too.
        std::vector<BatchRowUpdate> last;
        // These final updates go with finished false, unlike those from rowsFinished.
        for (std::size_t row = 0; row < live.rows.size(); ++row) {
            report->Refresh(row);
            last.push_back(RowUpdate(live.rows[row], false));
        }
        callbacks.rowsUpdated(std::move(last));
        end.summary = ::Summary(live);
        // ended comes last, after the final rows have been handed over.
        callbacks.ended(std::move(end));
    }
};

// The report is tied to the check's live state, which the run then mutates. The passwords are
// moved into the runner options.
BatchRun::BatchRun(std::shared_ptr<BatchCheck> check, BatchPasswords passwords, unsigned parallel, Callbacks callbacks)
    : m_state(std::make_unique<State>()) {
    m_state->check = std::move(check);
    m_state->report = std::make_unique<provision::Report>(m_state->check->Engine().check, false,
                                                          provision::DeviceJson(m_state->check->Engine().local));
    m_state->options.parallel = parallel;
    m_state->options.password = std::move(passwords.password);
    m_state->options.passwords = std::move(passwords.byMac);
    m_state->callbacks = std::move(callbacks);
}

// Destroying a started run blocks until ApplyChanges returns. An unstarted run has no joinable
// thread and skips the join.
BatchRun::~BatchRun() {
    RequestStop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

// The thread captures the raw State, which lives until the destructor joins the thread. Start may
// be called only once: assigning a new thread to a joinable std::thread calls std::terminate.
void BatchRun::Start() {
    m_state->thread = std::thread([state = m_state.get()] { state->Run(); });
}

void BatchRun::RequestStop() {
    m_state->stop.Request();
}

bool BatchRun::StopRequested() const {
    return m_state->stop.Requested();
}

std::size_t BatchRun::Total() const {
    return m_state->check->Engine().check.order.size();
}

QByteArray BatchRun::ReportJson() const {
    return QByteArray::fromStdString(m_state->report->Json());
}

// The value a default-constructed RunnerOptions holds.
unsigned DefaultParallel() {
    return provision::RunnerOptions{}.parallel;
}

unsigned MaxParallel() {
    return provision::kMaxParallel;
}
