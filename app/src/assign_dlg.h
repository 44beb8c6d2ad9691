// Assign Addresses: the range that the batch window hands out to its
// checked devices, with the mask and gateway they get, whether devices
// already inside the range keep their address, and the order in which the
// devices take the addresses.
#ifndef BRISEL_APP_ASSIGN_DLG_H
#define BRISEL_APP_ASSIGN_DLG_H

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// What the user asked for; addresses in network byte order.
struct AssignRequest {
    std::uint32_t first = 0, last = 0, mask = 0, gateway = 0;
    bool keepInRange = false;
    bool byMac = false;  // else by current address
};

class CAssignDlg : public QDialog {
    Q_OBJECT
public:
    // check: the problems of a request (each a sentence); the dialog stays
    // open, showing them, until there are none.
    using Check = std::function<QStringList(const AssignRequest &)>;
    explicit CAssignDlg(Check check, QWidget *parent = nullptr);

    // The values last accepted, to fill the fields.
    void SetRequest(const AssignRequest &request);
    AssignRequest Request() const { return m_request; }

    QLineEdit *FirstField() const { return m_first; }
    QLineEdit *LastField() const { return m_last; }
    QLineEdit *MaskField() const { return m_mask; }
    QLineEdit *GatewayField() const { return m_gateway; }
    QCheckBox *KeepBox() const { return m_keep; }
    QComboBox *OrderBox() const { return m_order; }
    QLabel *ProblemLabel() const { return m_problems; }

    void accept() override;

private:
    Check m_check;
    AssignRequest m_request;
    QLineEdit *m_first = nullptr;
    QLineEdit *m_last = nullptr;
    QLineEdit *m_mask = nullptr;
    QLineEdit *m_gateway = nullptr;
    QCheckBox *m_keep = nullptr;
    QComboBox *m_order = nullptr;
    QLabel *m_problems = nullptr;
};

#endif
