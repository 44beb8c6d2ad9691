/*
 * Turns the devices a search found and the user's plan into the batch window's table, and takes
 * edits back into the rows. Each BatchRow in m_rows is reached by position from the views and by
 * hardware address through m_rowOf, and SetDevices, RowOf and UpdateDevicesInPlace keep that map
 * in step with the vector. Cells are read through Text, which SortValue and data build on. Edits
 * go setData, then SetPlannedText, then the validator, then SetPlanned and SetChecked, and each
 * step emits dataChanged and the plan signals. SetLocked shuts edits off, and BatchProxy orders
 * rows by kSortRole and kProblemRole.
 */
#include "batch_model.h"

#include "batch_text.h"
#include "device_keys.h"

#include <QBrush>
#include <QColor>
#include <QPalette>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace {

// Packs the address big-endian into one integer, so numeric order is byte-by-byte order: for six
// bytes, 00:11:22:33:44:55 becomes 0x001122334455. UpdateDevicesInPlace keys found records with
// orvofmt::MacKey but rows with this, so the two must give the same number for a row to be
// matched.
std::uint64_t MacNumber(const orvofmt::Mac &mac) {
    std::uint64_t key = 0;
    for (const std::uint8_t byte : mac)
        key = (key << 8) | byte;
    return key;
}

// Callers read a record field only after this finds its bit set in validFields.
bool Has(const DeviceRecord &record, std::uint32_t bit) {
    return (record.validFields & bit) != 0;
}

// An absent address gives an empty cell, not the text of any number.
QString AddressCell(std::optional<std::uint32_t> address) {
    return address ? QString::fromStdString(orvofmt::Ipv4Text(*address)) : QString();
}

// An address as a number that sorts as the address does; rows without one
// after every address.
QVariant AddressSortValue(std::optional<std::uint32_t> address) {
    if (!address)
        return QVariant::fromValue<qulonglong>(0x100000000ull);
    const std::uint32_t host =
        (*address >> 24) | ((*address >> 8) & 0xFF00u) | ((*address << 8) & 0xFF0000u) | (*address << 24);
    return QVariant::fromValue<qulonglong>(host);
}

// Reads one address field through a member pointer. It does so only when the row has a record and
// that field's bit is set; a row kept only for its plan gives nullopt.
std::optional<std::uint32_t> DeviceAddress(const BatchRow &row, std::uint32_t bit, std::uint32_t DeviceRecord::*field) {
    if (!row.device || !Has(*row.device, bit))
        return std::nullopt;
    return (*row.device).*field;
}

}  // namespace

BatchModel::BatchModel(QObject *parent) : QAbstractTableModel(parent) {}

int BatchModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BatchModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString BatchModel::DhcpCell(bool on) {
    return on ? batchtext::kDhcpOn : batchtext::kDhcpOff;
}

QString BatchModel::Text(const BatchRow &row, int column) const {
    // Null for a row kept only for its plan, whose device columns then show empty cells.
    const DeviceRecord *device = row.device ? &*row.device : nullptr;
    switch (column) {
    case kIp:
        return AddressCell(DeviceAddress(row, VALID_IP_ADDRESS, &DeviceRecord::ipAddress));
    case kMac:
        // Every row has a MAC, even one without a record, so this column is never blank.
        return QString::fromStdString(orvofmt::MacText(row.mac.data()));
    case kProduct:
        // The device's own text, its control characters and direction
        // overrides written as escapes: a name cannot reorder or hide what
        // the row shows.
        if (device == nullptr || !Has(*device, VALID_PRODUCT_NAME))
            return {};
        return QString::fromStdString(
            orvofmt::EscapeControls(orvofmt::DeviceText(device->productName, sizeof device->productName)));
    case kDhcp:
        // Blank, not "off", when the record does not report DHCP.
        return device != nullptr && Has(*device, VALID_DHCP) ? DhcpCell(orvofmt::DhcpOn(*device)) : QString();
    case kNewIp:
        return AddressCell(row.planned.ip);
    case kNewMask:
        return AddressCell(row.planned.mask);
    case kNewGateway:
        return AddressCell(row.planned.gateway);
    case kNewDhcp:
        // An unset planned DHCP leaves the device's own setting, so the cell is blank.
        return row.planned.dhcp ? DhcpCell(*row.planned.dhcp) : QString();
    case kStatus:
        // Status and detail join as "status: detail"; either one alone is shown bare.
        if (row.detail.isEmpty())
            return row.status;
        return row.status.isEmpty() ? row.detail : row.status + QStringLiteral(": ") + row.detail;
    default:
        return {};
    }
}

// Address and MAC columns give integers, so BatchProxy compares them as numbers. Every other
// column falls back to its display text, so product names sort with their escapes included.
QVariant BatchModel::SortValue(const BatchRow &row, int column) const {
    switch (column) {
    case kIp:
        return AddressSortValue(DeviceAddress(row, VALID_IP_ADDRESS, &DeviceRecord::ipAddress));
    case kMac:
        return QVariant::fromValue<qulonglong>(MacNumber(row.mac));
    case kNewIp:
        return AddressSortValue(row.planned.ip);
    case kNewMask:
        return AddressSortValue(row.planned.mask);
    case kNewGateway:
        return AddressSortValue(row.planned.gateway);
    default:
        return Text(row, column);
    }
}

QVariant BatchModel::data(const QModelIndex &index, int role) const {
    // Rows past the end give no data rather than a read outside m_rows.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const BatchRow &row = Row(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        return Text(row, column);
    case Qt::ToolTipRole:
        // Tooltips repeat the full text of the status and product cells only.
        return column == kStatus || column == kProduct ? Text(row, column) : QVariant();
    case Qt::CheckStateRole:
        // The row's one check box lives in the IP column, matching flags, which makes only kIp
        // checkable.
        if (column == kIp)
            return row.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ForegroundRole:
        // Only the status cell is tinted, by the row's mark; the other cells keep the view's
        // colours.
        if (column == kStatus && row.mark == RowMark::Error)
            return QBrush(QColor(0xB0, 0x00, 0x20));
        if (column == kStatus && row.mark == RowMark::Warning)
            return QBrush(QColor(0x8A, 0x5A, 0x00));
        return {};
    case kSortRole:
        return SortValue(row, column);
    case kProblemRole:
        // A warning counts as a problem just as an error does, for BatchProxy's problems-first
        // order.
        return row.mark != RowMark::None ? 1 : 0;
    default:
        return {};
    }
}

QVariant BatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and other roles get the base class's answer.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    // Pointers into batchtext in Column order, so entry i is the header of column i.
    static const QString *const kHeaders[kColumnCount] = {
        &batchtext::kColumnIp,         &batchtext::kColumnMac,     &batchtext::kColumnProduct,
        &batchtext::kColumnDhcp,       &batchtext::kColumnNewIp,   &batchtext::kColumnNewMask,
        &batchtext::kColumnNewGateway, &batchtext::kColumnNewDhcp, &batchtext::kColumnStatus};
    // A section outside 0..kColumnCount-1 gives an empty value rather than reading past the array.
    return section >= 0 && section < kColumnCount ? *kHeaders[section] : QVariant();
}

Qt::ItemFlags BatchModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // While locked, cells stay selectable, but nothing is checkable or editable, so views open no
    // editor.
    if (m_locked)
        return flags;
    if (index.column() == kIp)
        flags |= Qt::ItemIsUserCheckable;
    // kNewIp through kNewDhcp are adjacent in the enum, so this range covers exactly the four
    // planned columns.
    if (index.column() >= kNewIp && index.column() <= kNewDhcp)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool BatchModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.row() >= rowCount())
        return false;
    if (m_locked) {
        // The refusal is reported, not silently dropped, so the window can say why nothing
        // changed.
        emit editRefused(index.row(), batchtext::kEditLocked);
        return false;
    }
    if (role == Qt::CheckStateRole && index.column() == kIp) {
        // Returns true even when the state was already the same, in which case SetChecked emits
        // nothing.
        SetChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }
    if (role == Qt::EditRole && index.column() >= kNewIp && index.column() <= kNewDhcp)
        return SetPlannedText(index.row(), index.column(), value.toString().trimmed());
    return false;
}

// Changes one field of a copy of the row's plan. It commits the copy only after parsing and the
// validator accept it, so any refusal leaves the row as it was.
bool BatchModel::SetPlannedText(int row, int column, const QString &text) {
    BatchRow &target = m_rows[static_cast<std::size_t>(row)];
    PlannedSetting candidate = target.planned;
    // Picks the header by offset from kNewIp, so kNewMask gives index 1; this holds only for the
    // columns setData lets through.
    const QString &columnName =
        *std::array{&batchtext::kColumnNewIp, &batchtext::kColumnNewMask, &batchtext::kColumnNewGateway,
                    &batchtext::kColumnNewDhcp}[static_cast<std::size_t>(column - kNewIp)];
    const QString mac = QString::fromStdString(orvofmt::MacText(target.mac.data()));
    auto refuse = [&](const QString &why) {
        // The message is filled as header, MAC, reason, and the lambda returns false so each
        // refusal can be returned directly.
        emit editRefused(row, batchtext::kCellRefused.arg(columnName, mac, why));
        return false;
    };
    if (column == kNewDhcp) {
        // An empty text clears the planned DHCP. "ON" and "Off" match too, since case is ignored,
        // and any other text is refused.
        if (text.isEmpty())
            candidate.dhcp.reset();
        else if (text.compare(batchtext::kDhcpOn, Qt::CaseInsensitive) == 0)
            candidate.dhcp = true;
        else if (text.compare(batchtext::kDhcpOff, Qt::CaseInsensitive) == 0)
            candidate.dhcp = false;
        else
            return refuse(batchtext::kNotADhcpValue.arg(text));
    } else {
        std::optional<std::uint32_t> address;
        if (!text.isEmpty()) {
            // A non-empty text must parse; an empty one leaves address as nullopt, which clears
            // the planned value.
            address = orvofmt::ParseIpv4(text.toStdString());
            if (!address)
                return refuse(batchtext::kNotAnAddress.arg(text));
        }
        (column == kNewIp ? candidate.ip : column == kNewMask ? candidate.mask : candidate.gateway) = address;
    }
    // A device planned here for the first time is guarded as `orvo plan`
    // guards it: by the product and address it reports now.
    if (target.planned.Empty() && target.device) {
        // This runs only when the plan was empty before this edit, so later edits keep the guards
        // first recorded.
        if (Has(*target.device, VALID_PRODUCT_NAME))
            candidate.product = orvofmt::DeviceText(target.device->productName, sizeof target.device->productName);
        if (Has(*target.device, VALID_IP_ADDRESS))
            candidate.currentIp = target.device->ipAddress;
    }
    // Without a validator, every value that parses is taken.
    if (m_validator) {
        const QString why = m_validator(target, candidate);
        if (!why.isEmpty())
            return refuse(why);
    }
    SetPlanned(row, candidate);
    // A device planned by hand is one the user means to change.
    if (!candidate.Empty())
        SetChecked(row, true);
    // Setting a value checks the row, but clearing the last value does not uncheck it.
    return true;
}

bool BatchModel::UpdateDevicesInPlace(const std::vector<DeviceRecord> &found) {
    // The same rows as before (every device found has a row, every row's
    // device was found or is kept for its plan): the rows stay where they
    // are, and the table keeps its scroll position and selection.
    std::unordered_map<std::uint64_t, const DeviceRecord *> byKey;
    // A found device without a row means a row must be added, so the caller falls back to a full
    // reset.
    for (const DeviceRecord &record : found) {
        const std::uint64_t key = orvofmt::MacKey(record.mac);
        if (m_rowOf.count(key) == 0)
            return false;
        // If one MAC is listed twice, emplace keeps the first record.
        byKey.emplace(key, &record);
    }
    // A row whose device did not answer and that has no plan would have to go, which also needs
    // the reset.
    for (const BatchRow &row : m_rows)
        if (byKey.count(MacNumber(row.mac)) == 0 && row.planned.Empty())
            return false;
    std::vector<int> changed;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        BatchRow &row = m_rows[i];
        const auto it = byKey.find(MacNumber(row.mac));
        std::optional<DeviceRecord> device;
        if (it != byKey.end())
            device = *it->second;
        // Compares every byte of the two records, so a change in any field marks the row.
        if (device.has_value() != row.device.has_value() ||
            (device && std::memcmp(&*device, &*row.device, sizeof *device) != 0))
            changed.push_back(static_cast<int>(i));
        // A planned row whose device did not answer stays in place but loses its record.
        row.device = device;
        // Statuses are cleared on every row, as SetDevices promises, whether or not its device
        // changed.
        row.status.clear();
        row.detail.clear();
        row.mark = RowMark::None;
    }
    // Only the rows whose device reports something new are sorted and
    // filtered again.
    for (const int row : changed)
        emit dataChanged(index(row, 0), index(row, kDhcp));
    if (!m_rows.empty())
        emit dataChanged(index(0, kStatus), index(rowCount() - 1, kStatus));
    return true;
}

void BatchModel::SetDevices(const std::vector<DeviceRecord> &found) {
    if (UpdateDevicesInPlace(found))
        return;
    // Rows may come or go, so views drop everything they hold, and the selection goes with the
    // reset.
    beginResetModel();
    // Old rows are kept by MAC and in their order, so a device found again keeps its check box and
    // plan, and unanswered planned rows keep their relative order.
    std::map<std::uint64_t, BatchRow> before;
    std::vector<std::uint64_t> beforeOrder;
    for (BatchRow &row : m_rows) {
        beforeOrder.push_back(MacNumber(row.mac));
        before.emplace(beforeOrder.back(), std::move(row));
    }
    m_rows.clear();
    m_rowOf.clear();
    for (const DeviceRecord &record : found) {
        orvofmt::Mac mac{};
        // The record's MAC array is copied into an orvofmt::Mac so it is keyed exactly as rows
        // are.
        std::copy(std::begin(record.mac), std::end(record.mac), mac.begin());
        const auto key = MacNumber(mac);
        // A MAC listed twice in found keeps its first record's row; the duplicate is skipped.
        if (!m_rowOf.emplace(key, static_cast<int>(m_rows.size())).second)
            continue;
        BatchRow row;
        if (auto it = before.find(key); it != before.end()) {
            // Brings over the check box and plan; the status carried along is cleared below.
            row = std::move(it->second);
            before.erase(it);
        }
        row.mac = mac;
        row.device = record;
        m_rows.push_back(std::move(row));
    }
    // Planned devices that did not answer go after all the found ones, in their old order.
    // Unplanned ones are dropped along with before.
    for (const std::uint64_t key : beforeOrder) {
        auto it = before.find(key);
        if (it == before.end() || it->second.planned.Empty())
            continue;
        it->second.device.reset();
        m_rowOf.emplace(key, static_cast<int>(m_rows.size()));
        m_rows.push_back(std::move(it->second));
    }
    for (BatchRow &row : m_rows) {
        row.status.clear();
        row.detail.clear();
        row.mark = RowMark::None;
    }
    endResetModel();
    // Check boxes may have gone with dropped rows, so checksChanged fires every time; planChanged
    // does not.
    emit checksChanged();
}

int BatchModel::RowOf(const orvofmt::Mac &mac, bool addIfMissing) {
    if (const auto it = m_rowOf.find(MacNumber(mac)); it != m_rowOf.end())
        return it->second;
    if (!addIfMissing)
        return -1;
    // The row is appended and announced with beginInsertRows, so views and the proxy add one row
    // without a reset.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    BatchRow added;
    added.mac = mac;
    m_rows.push_back(std::move(added));
    // The new row's position goes into m_rowOf so later lookups by this MAC find it.
    m_rowOf.emplace(MacNumber(mac), row);
    endInsertRows();
    return row;
}

void BatchModel::SetChecked(int row, bool checked) {
    BatchRow &target = m_rows[static_cast<std::size_t>(row)];
    // An unchanged state emits nothing, so callers may set it freely.
    if (target.checked == checked)
        return;
    target.checked = checked;
    emit dataChanged(index(row, kIp), index(row, kIp), {Qt::CheckStateRole});
    emit checksChanged();
    // A check box is part of the plan, so both signals fire.
    emit planChanged();
}

void BatchModel::SetAllChecked(bool checked) {
    // Unlike SetChecked, this emits both signals even when no box changed.
    for (BatchRow &row : m_rows)
        row.checked = checked;
    if (!m_rows.empty())
        emit dataChanged(index(0, kIp), index(rowCount() - 1, kIp), {Qt::CheckStateRole});
    emit checksChanged();
    emit planChanged();
}

void BatchModel::SetPlanned(int row, const PlannedSetting &planned) {
    // row must be in range, since it is used as an index without a check.
    m_rows[static_cast<std::size_t>(row)].planned = planned;
    emit dataChanged(index(row, kNewIp), index(row, kNewDhcp));
    emit planChanged();
}

void BatchModel::ClearPlans() {
    for (BatchRow &row : m_rows)
        row.planned = {};
    if (!m_rows.empty())
        emit dataChanged(index(0, kNewIp), index(rowCount() - 1, kNewDhcp));
    emit planChanged();
}

void BatchModel::SetStatus(int row, const QString &status, const QString &detail, RowMark mark) {
    // row must be in range, since it is used as an index without a check.
    BatchRow &target = m_rows[static_cast<std::size_t>(row)];
    target.status = status;
    target.detail = detail;
    target.mark = mark;
    emit dataChanged(index(row, kStatus), index(row, kStatus));
}

void BatchModel::SetStatuses(const std::vector<BatchRowUpdate> &updates) {
    std::vector<int> changed;
    changed.reserve(updates.size());
    for (const BatchRowUpdate &update : updates) {
        // RowOf without addIfMissing: updates for MACs the model does not hold are skipped, never
        // added.
        const int row = RowOf(update.mac);
        if (row < 0)
            continue;
        BatchRow &target = m_rows[static_cast<std::size_t>(row)];
        target.status = update.status;
        target.detail = update.detail;
        target.mark = update.mark;
        changed.push_back(row);
    }
    // One change per stretch of neighbouring rows, in the status column
    // only: the order of the other columns stands, and the filter looks
    // again at the rows that changed, not at those between them.
    std::sort(changed.begin(), changed.end());
    // A row updated twice counts once, and it holds the later update.
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (std::size_t i = 0; i < changed.size();) {
        std::size_t j = i + 1;
        // Grows a run of consecutive rows: 2, 3, 4, 7 gives the ranges 2–4 and 7–7, so two
        // signals.
        while (j < changed.size() && changed[j] == changed[j - 1] + 1)
            ++j;
        emit dataChanged(index(changed[i], kStatus), index(changed[j - 1], kStatus));
        i = j;
    }
}

void BatchModel::ClearStatuses() {
    for (BatchRow &row : m_rows) {
        row.status.clear();
        row.detail.clear();
        row.mark = RowMark::None;
    }
    // Signalled as one range over the status column; the other columns keep their sort order.
    if (!m_rows.empty())
        emit dataChanged(index(0, kStatus), index(rowCount() - 1, kStatus));
}

void BatchModel::SetLocked(bool locked) {
    // Flags are read again by views only after a change signal, hence the signal below.
    m_locked = locked;
    // The check boxes show whether they can change; nothing else does.
    if (!m_rows.empty())
        emit dataChanged(index(0, kIp), index(rowCount() - 1, kIp), {Qt::CheckStateRole});
}

BatchProxy::BatchProxy(QObject *parent) : QSortFilterProxyModel(parent) {
    // Column -1 makes the filter test every column, so a row matches when any of its cells holds
    // the text.
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    // lessThan reads kSortRole, so address and MAC columns reach it as numbers.
    setSortRole(BatchModel::kSortRole);
    // The proxy sorts and filters again as dataChanged arrives, which the narrow ranges BatchModel
    // signals rely on.
    setDynamicSortFilter(true);
}

void BatchProxy::SetProblemsFirst(bool first) {
    m_problemsFirst = first;
    // Whether a row is a problem changes the order, so the sort and filter run again.
    invalidate();
}

bool BatchProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const {
    if (m_problemsFirst) {
        // Descending order reverses the comparison, so there a problem row must compare as
        // greater; returning rightProblem does that.
        const bool leftProblem = left.data(BatchModel::kProblemRole).toInt() != 0;
        const bool rightProblem = right.data(BatchModel::kProblemRole).toInt() != 0;
        // First in either direction of the sort.
        if (leftProblem != rightProblem)
            return sortOrder() == Qt::AscendingOrder ? leftProblem : rightProblem;
    }
    const QVariant a = left.data(BatchModel::kSortRole);
    const QVariant b = right.data(BatchModel::kSortRole);
    if (a.typeId() == QMetaType::ULongLong && b.typeId() == QMetaType::ULongLong)
        return a.toULongLong() < b.toULongLong();
    // Text is compared by the user's locale rather than by code point.
    return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
}
