/*
 * Builds an IPv4 entry from four frameless line edits laid side by side over a painted line-edit
 * panel, with the dots drawn in the gaps between them. Each field takes up to three digits, and a
 * value above 255 is clamped to 255 on each edit and when editing finishes. The control filters
 * the fields' key presses so that dot, space, arrows, Backspace and Shift+Tab move between fields.
 * The fields are laid out again on resize and on font or style changes.
 */
#include "ip_address_ctrl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

CIPAddressCtrl::CIPAddressCtrl(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The control itself never takes focus; the focus proxy set below hands it to the first field.
    setFocusPolicy(Qt::NoFocus);
    // One validator, owned by the control, serves all four fields; it admits 0 to 3 digits, so
    // "999" passes it and ClampField caps the value.
    auto *validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        auto *field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setValidator(validator);
        field->setMaxLength(3);
        field->setAutoFillBackground(false);
        field->installEventFilter(this);
        // Only the first field can be a Tab stop, so Tab enters and leaves the control as one
        // stop; the other fields are reached by click or by the keys handled in eventFilter.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        const int index = static_cast<int>(i);
        // textEdited fires only for user edits, not for setText, so SetAddress never triggers the
        // auto-advance in FieldEdited.
        connect(field, &QLineEdit::textEdited, this, [this, index] { FieldEdited(index); });
        connect(field, &QLineEdit::editingFinished, this, [this, index] { ClampField(index); });
        m_fields[i] = field;
    }
    setFocusProxy(m_fields[0]);
    LayoutFields();
}

void CIPAddressCtrl::SetTabStop(bool tabStop) {
    m_fields[0]->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void CIPAddressCtrl::SetAddress(std::uint32_t address) {
    // The shifts take the bytes from most to least significant, so 0x0A000102 fills the fields
    // with 10, 0, 1, 2.
    SetAddress(static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
               static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address));
}

void CIPAddressCtrl::SetAddress(std::uint8_t f0, std::uint8_t f1, std::uint8_t f2, std::uint8_t f3) {
    const std::uint8_t values[4] = {f0, f1, f2, f3};
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        m_fields[i]->setText(QString::number(values[i]));
}

int CIPAddressCtrl::GetAddress(std::uint32_t &address) const {
    address = 0;
    int filled = 0;
    for (QLineEdit *field : m_fields) {
        const QString text = field->text();
        std::uint32_t value = 0;
        if (!text.isEmpty()) {
            // A blank field adds 0 but is not counted; "10", "", "1", "2" gives 0x0A000102 and
            // returns 3.
            value = std::min<std::uint32_t>(text.toUInt(), 255);
            ++filled;
        }
        address = (address << 8) | value;
    }
    return filled;
}

void CIPAddressCtrl::ClearAddress() {
    for (QLineEdit *field : m_fields)
        field->clear();
}

bool CIPAddressCtrl::IsBlank() const {
    for (QLineEdit *field : m_fields)
        if (!field->text().isEmpty())
            return false;
    return true;
}

int CIPAddressCtrl::FieldIndex(const QObject *object) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i] == object)
            return static_cast<int>(i);
    return -1;
}

void CIPAddressCtrl::ClampField(int index) {
    QLineEdit *field = Field(index);
    // "300" becomes "255"; an empty field stays empty.
    if (!field->text().isEmpty() && field->text().toUInt() > 255)
        field->setText(QStringLiteral("255"));
}

void CIPAddressCtrl::FieldEdited(int index) {
    QLineEdit *field = Field(index);
    ClampField(index);
    // Clamping runs first, so "999" leaves as "255". Typing the third digit of "192" in field 0
    // moves to field 1 and selects its text, so the next digits replace it.
    if (field->text().size() == 3 && field->cursorPosition() == 3 && index < 3) {
        Field(index + 1)->setFocus(Qt::TabFocusReason);
        Field(index + 1)->selectAll();
    }
}

bool CIPAddressCtrl::eventFilter(QObject *watched, QEvent *event) {
    const int index = FieldIndex(watched);
    if (index < 0 || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    QLineEdit *field = Field(index);
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // A dot or space leaves only a non-empty field other than the last, but it is consumed
        // either way.
        if (index < 3 && !field->text().isEmpty()) {
            ClampField(index);
            Field(index + 1)->setFocus(Qt::TabFocusReason);
            Field(index + 1)->selectAll();
        }
        return true;  // a dot is never typed into a field
    case Qt::Key_Backspace:
        // Backspace at the start of a field, with nothing selected, jumps to the end of the
        // previous field and deletes its last character in the same keystroke.
        if (index > 0 && field->cursorPosition() == 0 && !field->hasSelectedText()) {
            QLineEdit *previous = Field(index - 1);
            previous->setFocus(Qt::BacktabFocusReason);
            previous->end(false);
            previous->backspace();
            return true;
        }
        break;
    case Qt::Key_Left:
        if (index > 0 && field->cursorPosition() == 0) {
            Field(index - 1)->setFocus(Qt::BacktabFocusReason);
            Field(index - 1)->end(false);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (index < 3 && field->cursorPosition() == field->text().size()) {
            Field(index + 1)->setFocus(Qt::TabFocusReason);
            Field(index + 1)->home(false);
            return true;
        }
        break;
    case Qt::Key_Backtab:
        // Shift+Tab leaves the whole control, from whichever field.
        if (index > 0) {
            // Focus goes to the first field before the backward step, so the step starts from the
            // control's first position and leaves the control instead of landing in another field.
            ClampField(index);
            m_fields[0]->setFocus(Qt::BacktabFocusReason);
            focusNextPrevChild(false);
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The fields have no frame, so the control draws one line-edit panel behind all four.
void CIPAddressCtrl::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    if (isEnabled())
        frame.state |= QStyle::State_Enabled;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (int i = 0; i < 3; ++i) {
        const QRect left = m_fields[static_cast<std::size_t>(i)]->geometry();
        // Each dot fills the gap from one field's right edge to the next field's left edge.
        const QRect dot(left.right() + 1, left.top(),
                        m_fields[static_cast<std::size_t>(i) + 1]->geometry().left() - left.right() - 1, left.height());
        painter.drawText(dot, Qt::AlignCenter, QStringLiteral("."));
    }
}

void CIPAddressCtrl::LayoutFields() {
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The fields sit inside the frame width, plus 1 more pixel at the left and right.
    const QRect inner = rect().adjusted(frame + 1, frame, -frame - 1, -frame);
    const int dotWidth = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
    // With an inner width of 120 and a dot width of 6, each field is (120 - 18) / 4 = 25 pixels
    // wide and x advances by 31. Integer division can leave a few pixels unused at the right. The
    // max keeps the width at 0 when the control is narrower than three gaps.
    const int fieldWidth = std::max(0, (inner.width() - 3 * dotWidth) / 4);
    int x = inner.left();
    for (QLineEdit *field : m_fields) {
        field->setGeometry(x, inner.top(), fieldWidth, inner.height());
        x += fieldWidth + dotWidth;
    }
}

void CIPAddressCtrl::resizeEvent(QResizeEvent *) {
    LayoutFields();
}

void CIPAddressCtrl::changeEvent(QEvent *event) {
    // Font and style changes alter the frame width and the dot width that LayoutFields uses.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        LayoutFields();
    QWidget::changeEvent(event);
}

QSize CIPAddressCtrl::sizeHint() const {
    const int digit = fontMetrics().horizontalAdvance(QStringLiteral("000"));
    // The hint is four fields, each the width of "000" plus 6 pixels, and three 6-pixel gaps; the
    // height is the font height plus 8.
    return QSize(4 * (digit + 6) + 3 * 6, fontMetrics().height() + 8);
}
