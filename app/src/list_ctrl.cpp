/*
 * Implements a report list on QTreeWidget: top-level items are the rows and tree columns are the
 * sub-items, with no indentation, expansion, sorting or editing, and single selection. Per-row
 * data is a user-role value on column 0, and a row's image is looked up from the stored icon list
 * once, at insertion. The column display order lives only in the header's section order. Focus and
 * selection states map to the selection model's current index and selection. Hit testing asks the
 * delegate for the icon rectangle so that sub-item 0's image can be told apart from its label.
 */
#include "list_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace {

// Item data is kept in column 0 only, whatever the sub-item count.
constexpr int kItemDataRole = Qt::UserRole;

// Gives the list the style's rectangle of an item's image.
class ListItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The option is taken by value so initStyleOption fills a copy. The result is empty when the
    // item has no icon or there is no widget style, and SubItemHitTest then reports a label hit.
    QRect DecorationRect(QStyleOptionViewItem option, const QModelIndex &index) const {
        initStyleOption(&option, index);
        if (!(option.features & QStyleOptionViewItem::HasDecoration))
            return QRect();
        const QWidget *widget = option.widget;
        QStyle *style = widget != nullptr ? widget->style() : nullptr;
        if (style == nullptr)
            return QRect();
        return style->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, widget);
    }
};

}  // namespace

CListCtrl::CListCtrl(QWidget *parent) : QTreeWidget(parent) {
    setItemDelegate(new ListItemDelegate(this));
    // The list starts with no columns; InsertColumn adds them one at a time.
    setColumnCount(0);
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    setTextElideMode(Qt::ElideRight);
    // Header sections neither stretch nor react to clicks, and the user cannot drag them; only
    // SetColumnOrderArray reorders them.
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A minimum of 1 lets InsertColumn widths as small as 1 pixel take effect.
    header()->setMinimumSectionSize(1);
}

int CListCtrl::InsertColumn(int column, const QString &heading, int widthPixels) {
    const int count = columnCount();
    // An out-of-range position appends the column; with 2 columns, -1 or 5 becomes 2.
    if (column < 0 || column > count)
        column = count;
    QTreeWidgetItem *head = headerItem();
    // setHeaderLabels replaces every heading, so the existing headings are gathered first, and
    // inserting the new one shifts the headings after it one place right.
    QStringList labels;
    for (int i = 0; i < count; ++i)
        labels << head->text(i);
    labels.insert(column, heading);
    setColumnCount(count + 1);
    setHeaderLabels(labels);
    // Alignment is set again on all count + 1 headings after the relabelling.
    for (int i = 0; i <= count; ++i)
        headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(column, widthPixels);
    return column;
}

int CListCtrl::GetColumnCount() const {
    return header()->count();
}

bool CListCtrl::GetColumnOrderArray(int *order, int count) const {
    // The array must cover exactly the header's section count, or nothing is read or moved.
    if (order == nullptr || count != header()->count())
        return false;
    for (int v = 0; v < count; ++v)
        order[v] = header()->logicalIndex(v);
    return true;
}

bool CListCtrl::SetColumnOrderArray(int count, const int *order) {
    if (order == nullptr || count != header()->count())
        return false;
    for (int v = 0; v < count; ++v) {
        if (order[v] < 0 || order[v] >= count)
            return false;
        // Each wanted section is moved into display position v in turn, leaving positions before v
        // settled. For {2, 0, 1}, section 2 moves to position 0, then section 0 to position 1, and
        // section 1 ends up at position 2.
        header()->moveSection(header()->visualIndex(order[v]), v);
    }
    return true;
}

void CListCtrl::SetExtendedStyle(unsigned styles) {
    m_extendedStyle = styles;
    // Only full-row selection changes behaviour; it selects whole rows and draws focus across
    // every column. Other style bits are only stored.
    const bool fullRow = (styles & LVS_EX_FULLROWSELECT) != 0;
    setSelectionBehavior(fullRow ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setAllColumnsShowFocus(fullRow);
}

void CListCtrl::SetImageList(const QList<QIcon> &images) {
    // Images are applied only by InsertItem, so rows inserted earlier keep their icons.
    m_images = images;
}

int CListCtrl::GetItemCount() const {
    return topLevelItemCount();
}

int CListCtrl::InsertItem(int index, const QString &text, int image) {
    const int count = topLevelItemCount();
    if (index < 0 || index > count)
        index = count;
    auto *item = new QTreeWidgetItem();
    item->setText(0, text);
    // An image index outside the list, such as -1, leaves the row without an icon.
    if (image >= 0 && image < m_images.size())
        item->setIcon(0, m_images[image]);
    // A new row's data is 0, which GetItemData also returns for a missing row.
    item->setData(0, kItemDataRole, QVariant::fromValue<quintptr>(0));
    insertTopLevelItem(index, item);
    return index;
}

bool CListCtrl::SetItemText(int row, int subItem, const QString &text) {
    QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr || subItem < 0 || subItem >= columnCount())
        return false;
    item->setText(subItem, text);
    return true;
}

QString CListCtrl::GetItemText(int row, int subItem) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr || subItem < 0 || subItem >= columnCount())
        return QString();
    return item->text(subItem);
}

bool CListCtrl::DeleteItem(int row) {
    QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr)
        return false;
    delete item;
    return true;
}

bool CListCtrl::SetItemData(int row, std::uintptr_t value) {
    QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr)
        return false;
    item->setData(0, kItemDataRole, QVariant::fromValue<quintptr>(value));
    return true;
}

std::uintptr_t CListCtrl::GetItemData(int row) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr)
        return 0;
    return item->data(0, kItemDataRole).value<quintptr>();
}

bool CListCtrl::SetItemState(int row, unsigned state, unsigned mask) {
    QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr)
        return false;
    const QModelIndex index = indexFromItem(item);
    // Focus moves the current index without touching the selection. Clearing focus resets the
    // current index only when this row holds it.
    if (mask & LVIS_FOCUSED) {
        if (state & LVIS_FOCUSED)
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        else if (currentItem() == item)
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    if (mask & LVIS_SELECTED) {
        // In row-selection mode the Rows flag selects the whole row. ClearAndSelect drops any
        // other selection, so at most one row stays selected.
        const auto rows = selectionBehavior() == QAbstractItemView::SelectRows ? QItemSelectionModel::Rows
                                                                               : QItemSelectionModel::NoUpdate;
        if (state & LVIS_SELECTED)
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | rows);
        else
            selectionModel()->select(index, QItemSelectionModel::Deselect | rows);
    }
    return true;
}

unsigned CListCtrl::GetItemState(int row, unsigned mask) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr)
        return 0;
    unsigned state = 0;
    if (item->isSelected())
        state |= LVIS_SELECTED;
    if (currentItem() == item)
        state |= LVIS_FOCUSED;
    return state & mask;
}

int CListCtrl::GetNextItem(int start, unsigned flags) const {
    const int count = topLevelItemCount();
    // The search starts after start, so start = -1 begins at row 0. Without LVNI_SELECTED, the
    // next row is returned whatever its state.
    for (int row = start + 1; row < count; ++row) {
        if ((flags & LVNI_SELECTED) == 0 || topLevelItem(row)->isSelected())
            return row;
    }
    return -1;
}

int CListCtrl::SubItemHitTest(LVHITTESTINFO *info) const {
    if (info == nullptr)
        return -1;
    // The outputs are reset first, so a miss returns -1 with LVHT_NOWHERE and item and sub-item
    // -1.
    info->flags = LVHT_NOWHERE;
    info->iItem = -1;
    info->iSubItem = -1;
    const QModelIndex index = indexAt(info->pt);
    if (!index.isValid())
        return -1;
    info->iItem = index.row();
    info->iSubItem = index.column();
    info->flags = LVHT_ONITEMLABEL;
    // Only sub-item 0 carries an image, so only there can a point land on the icon.
    if (index.column() == 0) {
        QStyleOptionViewItem option;
        // The view's default options are filled first, and the rect is set to the cell's visual
        // rect before the delegate lays out the decoration inside it.
        initViewItemOption(&option);
        option.rect = visualRect(index);
        // This is the delegate installed in the constructor.
        const auto *delegate = static_cast<const ListItemDelegate *>(itemDelegate());
        if (delegate->DecorationRect(option, index).contains(info->pt))
            info->flags = LVHT_ONITEMICON;
    }
    return info->iItem;
}

bool CListCtrl::HasItemImage(int row) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    return item != nullptr && !item->icon(0).isNull();
}

bool CListCtrl::SetItemToolTip(int row, int subItem, const QString &text) {
    QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr || subItem < 0 || subItem >= columnCount())
        return false;
    item->setToolTip(subItem, text);
    return true;
}

QString CListCtrl::GetItemToolTip(int row, int subItem) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    if (item == nullptr || subItem < 0 || subItem >= columnCount())
        return QString();
    return item->toolTip(subItem);
}

void CListCtrl::keyPressEvent(QKeyEvent *event) {
    // The view's own copy would put the current cell's text on the
    // clipboard; the owner decides what a copy means.
    if (event->matches(QKeySequence::Copy)) {
        // Accepting the event keeps the base class's cell copy from running and the key from
        // reaching the parent.
        event->accept();
        emit copyNotify();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CListCtrl::mouseReleaseEvent(QMouseEvent *event) {
    // The base class handles the release first. Any left-button release is reported, even one over
    // empty space, in viewport coordinates.
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clickNotify(event->position().toPoint());
}
