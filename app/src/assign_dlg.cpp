/*
 * Lays out the Assign Addresses dialog and checks its input before it accepts. SetRequest fills
 * the fields from an earlier request and shows each zero address as an empty field. accept parses
 * every field and collects a problem for each field it cannot parse. When all fields parse, it
 * also asks the caller's check function. The dialog closes only when both steps report no
 * problems, and it then stores the parsed request that Request() returns.
 */
#include "assign_dlg.h"

#include "batch_text.h"
#include "record_format.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QLineEdit *AddressField(QWidget *parent, const QString &accessibleName) {
    auto *field = new QLineEdit(parent);
    field->setAccessibleName(accessibleName);
    // Fifteen characters fit the longest dotted-decimal text, such as 255.255.255.255.
    field->setMaxLength(15);
    field->setInputMethodHints(Qt::ImhPreferNumbers);
    return field;
}

QString Text(std::uint32_t address) {
    return QString::fromStdString(orvofmt::Ipv4Text(address));
}

// The name of a field's label without its mnemonic and colon.
QString Plain(const QString &label) {
    QString text = label;
    text.remove(QLatin1Char('&'));
    // For example, a label "&Mask:" becomes "Mask". The same plain name serves as the field's
    // accessible name and prefixes its problem line in accept.
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}

}  // namespace

// The check function may be empty. accept then relies only on its own parsing.
CAssignDlg::CAssignDlg(Check check, QWidget *parent) : QDialog(parent), m_check(std::move(check)) {
    setWindowTitle(batchtext::kAssignTitle);
    m_first = AddressField(this, Plain(batchtext::kAssignFirst));
    m_last = AddressField(this, Plain(batchtext::kAssignLast));
    m_mask = AddressField(this, Plain(batchtext::kAssignMask));
    m_gateway = AddressField(this, Plain(batchtext::kAssignGateway));
    m_gateway->setPlaceholderText(batchtext::kAssignGatewayHint);
    m_keep = new QCheckBox(batchtext::kAssignKeep, this);
    m_order = new QComboBox(this);
    // The item order carries meaning: index 1 stands for "by MAC", both in SetRequest and in
    // accept.
    m_order->addItems({batchtext::kAssignByAddress, batchtext::kAssignByMac});
    m_order->setAccessibleName(Plain(batchtext::kAssignOrder));
    m_problems = new QLabel(this);
    m_problems->setWordWrap(true);
    m_problems->setTextFormat(Qt::PlainText);
    // The label stays hidden until accept finds problems. After that it stays shown, holding the
    // latest list.
    m_problems->hide();

    auto *form = new QFormLayout;
    form->addRow(batchtext::kAssignFirst, m_first);
    form->addRow(batchtext::kAssignLast, m_last);
    form->addRow(batchtext::kAssignMask, m_mask);
    form->addRow(batchtext::kAssignGateway, m_gateway);
    form->addRow(batchtext::kAssignOrder, m_order);
    form->addRow(m_keep);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAssignDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAssignDlg::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_problems);
    layout->addWidget(buttons);
}

void CAssignDlg::SetRequest(const AssignRequest &request) {
    m_request = request;
    m_first->setText(request.first != 0 ? Text(request.first) : QString());
    m_last->setText(request.last != 0 ? Text(request.last) : QString());
    m_mask->setText(request.mask != 0 ? Text(request.mask) : QString());
    m_gateway->setText(request.gateway != 0 ? Text(request.gateway) : QString());
    m_keep->setChecked(request.keepInRange);
    m_order->setCurrentIndex(request.byMac ? 1 : 0);
}

void CAssignDlg::accept() {
    QStringList problems;
    AssignRequest request;
    // An empty optional field gives 0. A field that does not parse adds one line "label: message"
    // and leaves out unchanged, so it keeps the request's default 0.
    const auto read = [&problems](QLineEdit *field, const QString &label, bool optional, std::uint32_t &out) {
        const QString text = field->text().trimmed();
        if (optional && text.isEmpty()) {
            out = 0;
            return;
        }
        const auto address = orvofmt::ParseIpv4(text.toStdString());
        if (!address) {
            problems << QStringLiteral("%1: %2").arg(Plain(label), batchtext::kNotAnAddress.arg(text));
            return;
        }
        out = *address;
    };
    // All four fields are read before anything is reported, so the user sees every bad field at
    // once.
    read(m_first, batchtext::kAssignFirst, false, request.first);
    read(m_last, batchtext::kAssignLast, false, request.last);
    read(m_mask, batchtext::kAssignMask, false, request.mask);
    read(m_gateway, batchtext::kAssignGateway, true, request.gateway);
    request.keepInRange = m_keep->isChecked();
    request.byMac = m_order->currentIndex() == 1;
    // The caller's check runs only when every field parsed, so it never sees a request that is
    // partly filled.
    if (problems.isEmpty() && m_check)
        problems = m_check(request);
    // The dialog stays open and lists the problems one per line. m_request keeps its earlier
    // value.
    if (!problems.isEmpty()) {
        m_problems->setText(problems.join(QLatin1Char('\n')));
        m_problems->show();
        return;
    }
    // m_request changes only here, so Request() after a cancel returns what SetRequest gave.
    m_request = request;
    QDialog::accept();
}
