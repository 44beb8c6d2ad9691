// The report list control: rows of sub-items, a column display order of its
// own, per-row item data, an image list for sub-item 0, selection state and
// sub-item hit testing, tooltips of sub-items, and the copy key handed to the
// owner. Sub-item numbers are the model's column numbers; the
// display order only moves the header sections.
#ifndef BRISEL_APP_LIST_CTRL_H
#define BRISEL_APP_LIST_CTRL_H

#include <QIcon>
#include <QList>
#include <QPoint>
#include <QTreeWidget>

#include <cstdint>

// Extended styles.
constexpr unsigned LVS_EX_FULLROWSELECT = 0x20;
// Item states.
constexpr unsigned LVIS_FOCUSED = 0x1;
constexpr unsigned LVIS_SELECTED = 0x2;
// GetNextItem flags.
constexpr unsigned LVNI_SELECTED = 0x2;
// Hit-test results.
constexpr unsigned LVHT_NOWHERE = 0x1;
constexpr unsigned LVHT_ONITEMICON = 0x2;
constexpr unsigned LVHT_ONITEMLABEL = 0x4;

struct LVHITTESTINFO {
    QPoint pt;  // viewport coordinates
    unsigned flags = 0;
    int iItem = -1;
    int iSubItem = -1;
};

class CListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CListCtrl(QWidget *parent = nullptr);

    int InsertColumn(int column, const QString &heading, int widthPixels);
    int GetColumnCount() const;
    // order[v] is the sub-item shown at display position v.
    bool GetColumnOrderArray(int *order, int count) const;
    bool SetColumnOrderArray(int count, const int *order);
    void SetExtendedStyle(unsigned styles);
    unsigned GetExtendedStyle() const { return m_extendedStyle; }
    void SetImageList(const QList<QIcon> &images);

    int GetItemCount() const;
    // Inserts a row before index (clamped to the end); returns its index.
    int InsertItem(int index, const QString &text, int image);
    bool SetItemText(int row, int subItem, const QString &text);
    QString GetItemText(int row, int subItem) const;
    bool DeleteItem(int row);
    bool SetItemData(int row, std::uintptr_t value);
    std::uintptr_t GetItemData(int row) const;
    bool SetItemState(int row, unsigned state, unsigned mask);
    unsigned GetItemState(int row, unsigned mask) const;
    int GetNextItem(int start, unsigned flags) const;
    int SubItemHitTest(LVHITTESTINFO *info) const;
    // Whether the row shows an image in sub-item 0.
    bool HasItemImage(int row) const;
    // The text shown while the pointer rests on a sub-item; empty for none.
    bool SetItemToolTip(int row, int subItem, const QString &text);
    QString GetItemToolTip(int row, int subItem) const;

signals:
    // A left click anywhere in the list, at viewport position pos.
    void clickNotify(QPoint pos);
    // The copy key (Ctrl+C) in the list; the list itself copies nothing.
    void copyNotify();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    unsigned m_extendedStyle = 0;
    QList<QIcon> m_images;
};

#endif
