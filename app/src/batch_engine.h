// The batch window's side of the provisioning engine: the window's rows
// made into the engine's plan, the range assignment, the address rules,
// plan files, the search, the live check and the run, with what the engine
// says handed back as texts for the rows. Every rule, status name and report
// field is the engine's; nothing here decides one.
#ifndef BRISEL_APP_BATCH_ENGINE_H
#define BRISEL_APP_BATCH_ENGINE_H

#include "assign_dlg.h"
#include "batch_model.h"

#include <orvo/orvo.h>
#include <provision/device_search.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A stop that a search or a run on another thread sees at once.
class SearchStop {
public:
    SearchStop();
    ~SearchStop();
    SearchStop(const SearchStop &) = delete;
    SearchStop &operator=(const SearchStop &) = delete;
    void Request();
    bool Requested() const { return m_requested; }
    // Ready for the next search.
    void Reset();
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_requested{false};
};

// The devices of one search with the tool's times, each once, in the order
// of their first answers; or why it could not run (stopped: the stop came
// first). Blocks: for a worker thread. A handle of its own through the
// application's library calls.
struct BatchSearchResult {
    std::vector<DeviceRecord> devices;
    QString error;
    bool stopped = false;
};
BatchSearchResult SearchDevices(const SearchStop *stop = nullptr);
// The times of those searches: the tool's own unless a test shortens them.
provision::DeviceSearch::Times &BatchSearchTimes();

// The problems of a range (as `orvo plan` finds them), as sentences.
QStringList RangeProblems(const AssignRequest &request);

// The checked rows with a device planned from the range, the others
// untouched; missing counts the checked devices left without an address
// (then nothing is planned). The skips are `orvo plan`'s: the subnet's
// network and broadcast addresses, the gateway, every address a device
// outside the selection reports, and this host's addresses.
struct RangePlan {
    std::vector<std::pair<int, PlannedSetting>> rows;  // model row, its plan
    std::size_t checked = 0;
    std::size_t missing = 0;
};
RangePlan AssignRange(const std::vector<BatchRow> &rows, const AssignRequest &request);

// Why a planned setting breaks an address rule (as a plan row would), or
// an empty text.
QString SettingProblem(const BatchRow &row, const PlannedSetting &planned);

// A plan file read: its rows keyed by hardware address, or its problems
// ("line 4: ..."); the sites it names when it has a site column and none
// was chosen.
struct PlanFileRead {
    std::vector<std::pair<orvofmt::Mac, PlannedSetting>> rows;
    QStringList problems;
    QStringList sites;
};
PlanFileRead ReadPlanFile(const QByteArray &text, const std::optional<QString> &site);

// The rows the plan holds: the checked rows with something planned, in the
// model's order. The plan file's line of each is 2 + its index.
std::vector<int> PlanRows(const std::vector<BatchRow> &rows);
// The plan as a file `orvo apply` takes.
QByteArray PlanFileText(const std::vector<BatchRow> &rows);

// The plan of the window's rows checked against one search.
class BatchCheck {
public:
    // Takes the plan from the rows (copied: the rows may change after).
    explicit BatchCheck(const std::vector<BatchRow> &rows);
    ~BatchCheck();
    BatchCheck(const BatchCheck &) = delete;
    BatchCheck &operator=(const BatchCheck &) = delete;

    // The plan against the devices found; on any thread.
    void Run(const std::vector<DeviceRecord> &found);

    // After Run: each plan row's status and why.
    std::vector<BatchRowUpdate> Rows() const;
    // Problems that stop Apply: the plan's own and the conflicts.
    QStringList Errors() const;
    QStringList Warnings() const;
    bool Blocked() const { return !Errors().isEmpty(); }
    std::size_t PlanSize() const;
    std::size_t ToChange() const;
    // Counts by status, in the report's order: "2 unchanged, 3 to-change".
    QString Summary() const;
    // How this check differs from an earlier one of the same plan, one
    // sentence each; empty when they agree.
    QStringList DifferencesFrom(const BatchCheck &earlier) const;
    // The report of the dry run.
    QByteArray ReportJson() const;

    // The engine's plan and check, for the run.
    struct State;
    State &Engine() { return *m_state; }

private:
    std::unique_ptr<State> m_state;
};

// The device passwords of a run: one for every device, and per device from a
// password map.
struct BatchPasswords {
    std::string password;
    std::map<std::uint64_t, std::string> byMac;
};
// Why the run of a check cannot start with these passwords: a device that
// offers no challenge and a password too long to travel in clear, one
// sentence each; empty when every device can take its password.
QStringList PasswordProblems(BatchCheck &check, const BatchPasswords &passwords);
// A password map file: refused when it cannot be read, is no file, or may be
// read by others than its owner (why says so).
std::optional<std::map<std::uint64_t, std::string>> ReadPasswordMapFile(const QString &path, QString *why);

struct BatchRunEnd {
    bool interrupted = false;
    QString failure;  // why the run could not go on, if it could not
    QString summary;  // counts by status
};

// A run of a checked plan on worker threads: the first change alone, then
// the rest at up to parallel devices at a time, each verified. The
// callbacks run on the run's thread.
class BatchRun {
public:
    struct Callbacks {
        std::function<void(std::vector<BatchRowUpdate>)> rowsUpdated;
        std::function<void(BatchRunEnd)> ended;
    };
    BatchRun(std::shared_ptr<BatchCheck> check, BatchPasswords passwords, unsigned parallel, Callbacks callbacks);
    // Stops the run in order and waits for its end.
    ~BatchRun();
    BatchRun(const BatchRun &) = delete;
    BatchRun &operator=(const BatchRun &) = delete;

    void Start();
    // Nothing new starts; the devices under way finish.
    void RequestStop();
    bool StopRequested() const;
    // Rows to change, and how many of them have finished.
    std::size_t Total() const;
    // Counted by the window as the finished rows reach it.
    std::size_t Done() const { return m_done; }
    void CountDone(std::size_t rows) { m_done += rows; }
    // The report as it stands: the same as `orvo apply --report`.
    QByteArray ReportJson() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::size_t m_done = 0;
};

// The default number of devices changed at a time, and the most.
unsigned DefaultParallel();
unsigned MaxParallel();

#endif
