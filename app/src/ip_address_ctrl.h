// An IPv4 address control: four fields of 0 to 255 separated by dots.
// Its value is 32 bits with the first field in the most significant byte;
// a blank field reads as 0. Typing three digits or a dot moves to the next
// field, Backspace in an empty field to the previous one.
#ifndef BRISEL_APP_IP_ADDRESS_CTRL_H
#define BRISEL_APP_IP_ADDRESS_CTRL_H

#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

class CIPAddressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget *parent = nullptr);

    void SetAddress(std::uint32_t address);
    void SetAddress(std::uint8_t f0, std::uint8_t f1, std::uint8_t f2, std::uint8_t f3);
    // Stores the value (blank fields as 0); returns the number of fields
    // that are not blank.
    int GetAddress(std::uint32_t &address) const;
    void ClearAddress();
    bool IsBlank() const;
    // Whether the control is reached with the Tab key.
    void SetTabStop(bool tabStop);
    QLineEdit *Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int FieldIndex(const QObject *object) const;
    void FieldEdited(int index);
    void ClampField(int index);
    void LayoutFields();

    std::array<QLineEdit *, 4> m_fields{};
};

#endif
