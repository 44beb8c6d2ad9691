// The rows of the batch window: one per device, with what the last search
// found, whether the user checked it, what is planned for it and its status,
// as a Qt item model; and the sort/filter proxy the window's table shows it
// through (addresses sort as addresses, the filter matches any text).
#ifndef BRISEL_APP_BATCH_MODEL_H
#define BRISEL_APP_BATCH_MODEL_H

#include "record_format.h"

#include <orvo/orvo.h>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// What the plan asks of one device, as a plan row holds it. Addresses in
// network byte order; an empty value leaves the device's own.
struct PlannedSetting {
    std::optional<std::uint32_t> ip, mask, gateway;
    std::optional<bool> dhcp;
    bool reboot = false;
    // Guards and notes, as read from a plan file or taken from the device
    // when the plan was made here.
    std::optional<std::string> product;
    std::optional<std::uint32_t> currentIp;
    std::string site, comment;

    bool Empty() const { return !ip && !mask && !gateway && !dhcp && !reboot; }
};

// How a row stands after a check or during a run.
enum class RowMark { None, Warning, Error };

struct BatchRow {
    orvofmt::Mac mac{};
    // As the last search found it; none for a planned device that did not
    // answer it.
    std::optional<DeviceRecord> device;
    bool checked = false;
    PlannedSetting planned;
    QString status;  // a status name of the engine, or empty
    QString detail;  // why: the engine's message, conflicts, warnings
    RowMark mark = RowMark::None;
};

// A row's new status, as a check or a run reports it.
struct BatchRowUpdate {
    orvofmt::Mac mac{};
    QString status;
    QString detail;
    RowMark mark = RowMark::None;
    bool finished = false;  // during a run: the row's outcome is known
};

class BatchModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        kIp,
        kMac,
        kProduct,
        kDhcp,
        kNewIp,
        kNewMask,
        kNewGateway,
        kNewDhcp,
        kStatus,
        kColumnCount,
    };
    // The value a column sorts by: addresses and hardware addresses as
    // numbers, the rest as text.
    static constexpr int kSortRole = Qt::UserRole + 1;
    // 1 for a row with a problem (an error or a warning), else 0.
    static constexpr int kProblemRole = Qt::UserRole + 2;

    // Checks a planned value about to be set on a row (in place of the
    // row's own): an empty text when it may stand, else why not.
    using Validator = std::function<QString(const BatchRow &row, const PlannedSetting &candidate)>;

    explicit BatchModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Check boxes of column kIp, and the planned cells as text ("" clears
    // one); a planned value the validator refuses is not taken, and
    // editRefused says why.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    const std::vector<BatchRow> &Rows() const { return m_rows; }
    const BatchRow &Row(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    // The devices of a search in place of the rows: a device listed before
    // keeps its check box and plan, a device with a plan that did not answer
    // stays without a record, any other device that did not answer goes.
    // Statuses are cleared.
    void SetDevices(const std::vector<DeviceRecord> &found);
    // The row of a hardware address; -1 when none. addIfMissing appends a
    // row without a record.
    int RowOf(const orvofmt::Mac &mac, bool addIfMissing = false);

    void SetChecked(int row, bool checked);
    void SetAllChecked(bool checked);
    void SetPlanned(int row, const PlannedSetting &planned);
    void ClearPlans();
    void SetStatus(int row, const QString &status, const QString &detail, RowMark mark);
    // The statuses of many rows at once, by hardware address (rows the
    // model does not hold are left out); one change for the views.
    void SetStatuses(const std::vector<BatchRowUpdate> &updates);
    void ClearStatuses();
    void SetValidator(Validator validator) { m_validator = std::move(validator); }
    // While locked (a run goes on) nothing can be checked or edited.
    void SetLocked(bool locked);
    bool Locked() const { return m_locked; }

    // "on" or "off".
    static QString DhcpCell(bool on);

signals:
    void editRefused(int row, const QString &reason);
    // A check box changed.
    void checksChanged();
    // What the plan holds changed: a check box, a planned value, a row.
    void planChanged();

private:
    // SetDevices for the same devices: false (nothing done) when rows
    // would come or go.
    bool UpdateDevicesInPlace(const std::vector<DeviceRecord> &found);
    QString Text(const BatchRow &row, int column) const;
    QVariant SortValue(const BatchRow &row, int column) const;
    bool SetPlannedText(int row, int column, const QString &text);

    std::vector<BatchRow> m_rows;
    std::unordered_map<std::uint64_t, int> m_rowOf;  // by orvofmt::MacKey
    Validator m_validator;
    bool m_locked = false;
};

// The table's view of the rows: sorted by the clicked column (addresses as
// addresses), filtered by a text any cell of the row may hold (case aside),
// and the rows with a problem first when asked.
class BatchProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit BatchProxy(QObject *parent = nullptr);
    void SetProblemsFirst(bool first);
    bool ProblemsFirst() const { return m_problemsFirst; }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    bool m_problemsFirst = false;
};

#endif
