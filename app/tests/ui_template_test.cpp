// Dialog templates, their builder and the IP address control. No network.
#include "app_test_support.h"
#include "cdialog.h"
#include "dialog_template.h"
#include "ip_address_ctrl.h"
#include "resource.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

// Qt Test fixture: each private slot is one test, and a slot ending in _data fills the table of
// rows that its partner slot reads with QFETCH, running once per row.
class TemplateTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a template's expected caption, size and control identifiers in template
    // order, with IDC_STATIC repeated once per static control.
    void everyTemplateLoadsWithItsIdentifiers_data();
    void everyTemplateLoadsWithItsIdentifiers();
    void malformedTemplatesAreRefused_data();
    void malformedTemplatesAreRefused();
    void dialogUnitsFollowTheFont();
    void builtDialogMatchesTemplate_data();
    void builtDialogMatchesTemplate();
    void staticTextsFitTheirBoxes_data();
    void staticTextsFitTheirBoxes();
    void finderKeepsHiddenButtonsHidden();
    void ipControlValue();
    void ipControlTyping();
    void ipControlEnableDisable();
};

void TemplateTest::everyTemplateLoadsWithItsIdentifiers_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<int>>("controls");
    // A streamed value must have its column's type exactly, so the identifier is converted to int
    // before it goes into the "id" column.
    QTest::newRow("finder") << int(IDD_FINDER_DIALOG) << "Brisel Utility" << QSize(429, 186)
                            << QList<int>{IDC_TASKS_LABEL, IDC_OPEN_WEB,      IDC_CONFIG_IP,
                                          IDC_DEVICE_INFO, IDC_REBOOT_DEVICE, IDC_REFRESH,
                                          IDC_DEVICE_LIST, IDC_STATIC,        IDCANCEL};
    QTest::newRow("config ip")
        << int(IDD_CONFIG_IP) << "Set IP Address" << QSize(193, 201)
        << QList<int>{
               IDC_STATIC,       IDC_STATIC,   IDC_PRODUCT,    IDC_STATIC, IDC_MAC_ADDRESS, IDC_STATIC, IDC_RADIO_DHCP,
               IDC_RADIO_MANUAL, IDC_STATIC,   IDC_IP_ADDRESS, IDC_STATIC, IDC_SUBNET_MASK, IDC_STATIC, IDC_GATEWAY,
               IDC_STATIC,       IDC_PASSWORD, IDOK,           IDCANCEL};
    QTest::newRow("reboot") << int(IDD_REBOOT) << "Reboot Device" << QSize(143, 90)
                            << QList<int>{IDC_REBOOT_PRODUCT, IDC_REBOOT_MAC,    IDC_STATIC, IDC_REBOOT_PASSWORD,
                                          IDC_REBOOT_STATUS,  IDC_REBOOT_BUTTON, IDOK};
    QTest::newRow("device info") << int(IDD_DEVICE_INFO) << "Device Information" << QSize(213, 141)
                                 << QList<int>{IDC_STATIC, IDC_DEVICE_DETAILS, IDOK};
    QTest::newRow("about") << int(IDD_ABOUTBOX) << "About Brisel Utility" << QSize(223, 55)
                           << QList<int>{IDOK, IDC_ABOUT_TITLE, IDC_ABOUT_VERSION, IDC_STATIC};
}

// The template is compared field by field, and its controls are reduced to their ids so the list
// comparison fails on any reordered, missing or extra control.
void TemplateTest::everyTemplateLoadsWithItsIdentifiers() {
    QFETCH(int, id);
    QFETCH(QString, caption);
    QFETCH(QSize, size);
    QFETCH(QList<int>, controls);
    const DialogTemplate &t = LoadDialogTemplate(id);
    QCOMPARE(t.id, id);
    QCOMPARE(t.caption, caption);
    QCOMPARE(t.size, size);
    QList<int> ids;
    for (const ControlTemplate &c : t.controls)
        ids << c.id;
    QCOMPARE(ids, controls);
}

// Each row pairs JSON that ParseDialogTemplate must refuse with a phrase its error text must
// contain; head is a valid opening left unclosed, so a row appends one faulty member and the
// closing brace.
void TemplateTest::malformedTemplatesAreRefused_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fault");
    const QByteArray head =
        R"({"name": "IDD_REBOOT", "caption": "x", "font": {"face": "f", "points": 8}, "size": [10, 10], )";
    QTest::newRow("unknown dialog")
        << QByteArray(R"({"name": "IDD_NOPE", "font": {"face": "f", "points": 8}, "size": [1, 1]})")
        << "unknown dialog name";
    QTest::newRow("no size") << QByteArray(R"({"name": "IDD_REBOOT", "font": {"face": "f", "points": 8}})")
                             << "font or size missing";
    QTest::newRow("unknown id") << head + R"("controls": [{"kind": "LTEXT", "id": "IDC_NOPE", "rect": [0, 0, 1, 1]}]})"
                                << "bad control";
    QTest::newRow("unknown kind") << head + R"("controls": [{"kind": "SLIDER", "id": "IDOK", "rect": [0, 0, 1, 1]}]})"
                                  << "bad control";
    // A rectangle with three numbers instead of four.
    QTest::newRow("short rect") << head + R"("controls": [{"kind": "LTEXT", "id": "IDOK", "rect": [0, 0, 1]}]})"
                                << "bad control";
    // Beyond the 16-bit dialog units, a rectangle's right edge overflows.
    QTest::newRow("rect beyond the dialog units")
        << head + R"("controls": [{"kind": "LTEXT", "id": "IDOK", "rect": [2147483647, 0, 1, 1]}]})"
        << "bad control";
    // 32768 is one above the largest signed 16-bit value, 32767, making this the boundary case
    // next to the row above.
    QTest::newRow("rect just beyond the dialog units")
        << head + R"("controls": [{"kind": "LTEXT", "id": "IDOK", "rect": [0, 0, 32768, 1]}]})"
        << "bad control";
    // An oversized dialog size is reported as out of range rather than as a bad control.
    QTest::newRow("size beyond the dialog units")
        << QByteArray(R"({"name": "IDD_REBOOT", "font": {"face": "f", "points": 8}, "size": [32768, 10]})")
        << "out of range";
    QTest::newRow("point size beyond range")
        << QByteArray(R"({"name": "IDD_REBOOT", "font": {"face": "f", "points": 2147483647}, "size": [10, 10]})")
        << "out of range";
    QTest::newRow("weight beyond range")
        << QByteArray(R"({"name": "IDD_REBOOT", "font": {"face": "f", "points": 8, "weight": 5000}, "size": [10, 10]})")
        << "out of range";
    // ES_PASSWORD is an edit style, so it is refused on an LTEXT: styles are checked against the
    // control's kind.
    QTest::newRow("style of another kind")
        << head + R"("controls": [{"kind": "LTEXT", "id": "IDOK", "rect": [0, 0, 1, 1], "style": ["ES_PASSWORD"]}]})"
        << "unknown style";
    // A style unknown to the dialog itself is refused with its own message.
    QTest::newRow("dialog style") << head + R"("style": ["WS_THICKFRAME"]})"
                                  << "unknown dialog style";
}

// Both checks are needed: refusal alone would pass on a wrong reason, and QVERIFY2 prints the
// actual error when the phrase is missing.
void TemplateTest::malformedTemplatesAreRefused() {
    QFETCH(QByteArray, json);
    QFETCH(QString, fault);
    QString error;
    QVERIFY(!ParseDialogTemplate(json, &error).has_value());
    QVERIFY2(error.contains(fault), qPrintable(error));
}

// Dialog units are derived from the font: baseX from the average letter width, baseY from the line
// height.
void TemplateTest::dialogUnitsFollowTheFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    const QFontMetrics fm(font);
    const DialogUnits u = DialogBaseUnits(font);
    // The average advance of the 52 letters; if they took 312 pixels, baseX would have to be 6.
    const double average =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    // Half a pixel of slack allows baseX to be that average rounded to a whole pixel; the 1e-9
    // absorbs floating error.
    QVERIFY(std::abs(u.baseX - average) <= 0.5 + 1e-9);
    QCOMPARE(u.baseY, fm.height());
    // 4 horizontal units are one average character, 8 vertical ones a line.
    QCOMPARE(u.x(4), u.baseX);
    QCOMPARE(u.y(8), u.baseY);
    // A rectangle converts its left and width through x and its top and height through y.
    QCOMPARE(u.rect(QRect(8, 16, 40, 24)), QRect(u.x(8), u.y(16), u.x(40), u.y(24)));
    // A bigger font gives bigger dialogs.
    font.setPointSize(16);
    QVERIFY(DialogBaseUnits(font).baseX > u.baseX);
}

namespace {
// One row per dialog template.
void AddEveryTemplate() {
    // Rows are named after each template's name, so a failure names the dialog; the same rows feed
    // two tests.
    QTest::addColumn<int>("id");
    for (int id : {IDD_FINDER_DIALOG, IDD_CONFIG_IP, IDD_REBOOT, IDD_DEVICE_INFO, IDD_ABOUTBOX})
        QTest::newRow(qPrintable(LoadDialogTemplate(id).name)) << id;
}
}  // namespace

void TemplateTest::builtDialogMatchesTemplate_data() {
    AddEveryTemplate();
}

// Every control sits where its template puts it, inside the client area,
// with its text and kind; tab stops and the order of the tab chain follow
// the template.
void TemplateTest::builtDialogMatchesTemplate() {
    QFETCH(int, id);
    // The dialog is built from the template id with no parent, and is never shown here.
    CDialog dialog(id, nullptr);
    const DialogTemplate &t = dialog.Template();
    // Units come from the dialog's own font, so the expected pixels follow whatever font the
    // dialog ends up with.
    const DialogUnits u = DialogBaseUnits(dialog.font());
    QCOMPARE(dialog.size(), u.size(t.size));
    QCOMPARE(dialog.windowTitle(), t.caption);
    QWidget *previousTabStop = nullptr;
    for (const ControlTemplate &c : t.controls) {
        QWidget *w = nullptr;
        // Several controls share IDC_STATIC, so a widget is matched on both its id property and
        // its top-left corner in pixels.
        for (QWidget *child : dialog.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->property("controlId").toInt() == c.id && child->geometry().topLeft() == u.rect(c.rect).topLeft())
                w = child;
        }
        QVERIFY2(w != nullptr, qPrintable(c.idName));
        // Icon controls are held only to the top-left corner matched above, not to their size.
        if (c.kind != ControlKind::Icon)
            QCOMPARE(w->geometry(), u.rect(c.rect));
        QVERIFY2(QRect(QPoint(0, 0), dialog.size()).contains(w->geometry()), qPrintable(c.idName));
        // GetDlgItem is checked only for unique ids, as a lookup of the shared IDC_STATIC cannot
        // name one control.
        if (c.id != IDC_STATIC)
            QCOMPARE(dialog.GetDlgItem(c.id), w);
        switch (c.kind) {
        case ControlKind::Static:
            QCOMPARE(qobject_cast<QLabel *>(w)->text(), c.text);
            // Labels must use plain text, so template text is never interpreted as rich text.
            QCOMPARE(qobject_cast<QLabel *>(w)->textFormat(), Qt::PlainText);
            break;
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            QCOMPARE(qobject_cast<QPushButton *>(w)->text(), c.text);
            // Only a DefPushButton may be the default button; a plain PushButton must not be.
            QCOMPARE(qobject_cast<QPushButton *>(w)->isDefault(), c.kind == ControlKind::DefPushButton);
            break;
        case ControlKind::AutoRadioButton:
            QCOMPARE(qobject_cast<QRadioButton *>(w)->text(), c.text);
            break;
        case ControlKind::GroupBox:
            QCOMPARE(qobject_cast<QGroupBox *>(w)->title(), c.text);
            break;
        case ControlKind::Edit:
            QCOMPARE(qobject_cast<QLineEdit *>(w)->echoMode(), c.password ? QLineEdit::Password : QLineEdit::Normal);
            break;
        default:
            break;
        }
        // Where a widget forwards focus to a proxy, tab behaviour is judged on the proxy.
        QWidget *focusTarget = w->focusProxy() != nullptr ? w->focusProxy() : w;
        const bool tabStop = (focusTarget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
        QCOMPARE(tabStop, c.tabStop);
        // isHidden reports explicit hiding even though the dialog is not shown, while isVisible
        // would be false for every control here.
        QCOMPARE(w->isHidden(), !c.visible);
        if (tabStop) {
            // Starting from the previous tab stop, the walk skips widgets without tab focus;
            // stopping when it wraps back to the start keeps it finite when this control is absent
            // from the chain.
            if (previousTabStop != nullptr) {
                // The tab chain visits this control after the previous tab stop.
                QWidget *next = previousTabStop->nextInFocusChain();
                while (next != focusTarget && next != previousTabStop &&
                       (next->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
                    next = next->nextInFocusChain();
                QCOMPARE(next, focusTarget);
            }
            // Controls that are not tab stops leave previousTabStop unchanged, so a label between
            // two edits is skipped.
            previousTabStop = focusTarget;
        }
    }
}

void TemplateTest::staticTextsFitTheirBoxes_data() {
    AddEveryTemplate();
}

// The template texts are readable: every label's text fits its box when
// wrapped, and every button's text fits on the button.
void TemplateTest::staticTextsFitTheirBoxes() {
    QFETCH(int, id);
    CDialog dialog(id, nullptr);
    // findChildren searches recursively; empty labels and IDC_DEVICE_DETAILS are left out of the
    // check.
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->text().isEmpty() || label->property("controlId").toInt() == IDC_DEVICE_DETAILS)
            continue;
        // A 10000-pixel-tall box lets wrapping depend only on the label's width.
        const QRect needed =
            label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text());
        // The last line may lose the bottom of its descenders, as on the old platform.
        const int visible = needed.height() - label->fontMetrics().descent();
        QVERIFY2(visible <= label->height() && needed.width() <= label->width(),
                 qPrintable(QStringLiteral("'%1' needs %2x%3, has %4x%5")
                                .arg(label->text())
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(label->width())
                                .arg(label->height())));
    }
    // Push and radio buttons alike must fit their text on one line.
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>()) {
        QString text = button->text();
        // An ampersand marks the mnemonic and is not drawn, so it takes no width.
        text.remove(QLatin1Char('&'));
        int needed = button->fontMetrics().horizontalAdvance(text);
        if (qobject_cast<QRadioButton *>(button) != nullptr)
            needed += 20;  // the indicator
        QVERIFY2(needed <= button->width(), qPrintable(text));
    }
}

void TemplateTest::finderKeepsHiddenButtonsHidden() {
    CDialog dialog(IDD_FINDER_DIALOG, nullptr);
    // isVisible is true only once every ancestor is shown, so the dialog must be shown and exposed
    // before visibility means anything.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (int id : {IDC_OPEN_WEB, IDC_CONFIG_IP, IDC_REBOOT_DEVICE}) {
        QVERIFY(dialog.GetDlgItem(id) != nullptr);
        QVERIFY(!dialog.GetDlgItem(id)->isVisible());
    }
    for (int id : {IDC_DEVICE_INFO, IDC_REFRESH, IDCANCEL, IDC_DEVICE_LIST})
        QVERIFY(dialog.GetDlgItem(id)->isVisible());
    // The mnemonics of hidden buttons do nothing: Alt+O does not reach "&Open Web Interface".
    QSignalSpy clicked(qobject_cast<QPushButton *>(dialog.GetDlgItem(IDC_OPEN_WEB)), &QPushButton::clicked);
    QTest::keyClick(&dialog, Qt::Key_O, Qt::AltModifier);
    QCOMPARE(clicked.count(), 0);
}

void TemplateTest::ipControlValue() {
    CIPAddressCtrl ctrl;
    // value starts at 1 so the check shows GetAddress writes 0 into it for a blank control; its
    // return counts non-blank fields.
    std::uint32_t value = 1;
    QCOMPARE(ctrl.GetAddress(value), 0);
    QCOMPARE(value, 0u);
    QVERIFY(ctrl.IsBlank());
    // Field 0 holds the most significant byte: 0xC0 is 192 and the low byte 0x01 is 1.
    ctrl.SetAddress(0xC0A80A01u);
    QCOMPARE(ctrl.Field(0)->text(), QStringLiteral("192"));
    QCOMPARE(ctrl.Field(3)->text(), QStringLiteral("1"));
    QCOMPARE(ctrl.GetAddress(value), 4);
    QCOMPARE(value, 0xC0A80A01u);
    // A blank field reads as 0.
    ctrl.Field(2)->clear();
    QCOMPARE(ctrl.GetAddress(value), 3);
    QCOMPARE(value, 0xC0A80001u);
    ctrl.ClearAddress();
    QVERIFY(ctrl.IsBlank());
    // The four-part overload takes the most significant octet first, so 255, 255, 0, 0 gives
    // 0xFFFF0000.
    ctrl.SetAddress(255, 255, 0, 0);
    QCOMPARE(ctrl.GetAddress(value), 4);
    QCOMPARE(value, 0xFFFF0000u);
}

namespace {
// Types text into whichever widget has the focus at each key.
void Type(const QString &text) {
    // The focus widget is looked up before each key because the control moves focus between fields
    // while typing.
    for (const QChar ch : text)
        QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
}
}  // namespace

void TemplateTest::ipControlTyping() {
    QWidget window;
    // A line edit placed after the control gives Tab somewhere to go outside it.
    auto *ctrl = new CIPAddressCtrl(&window);
    ctrl->setGeometry(10, 10, 160, 24);
    auto *after = new QLineEdit(&window);
    after->setGeometry(10, 40, 100, 24);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ctrl->setFocus();
    // Focus given to the control lands on its first field.
    QCOMPARE(QApplication::focusWidget(), ctrl->Field(0));
    // Three digits move on by themselves, a dot after fewer digits does.
    Type(QStringLiteral("192"));
    QCOMPARE(QApplication::focusWidget(), ctrl->Field(1));
    // "16." fills field 1 and the dot moves on; "7." does the same in field 2, ending in field 3.
    Type(QStringLiteral("16.7."));
    QCOMPARE(QApplication::focusWidget(), ctrl->Field(3));
    // Values above 255 become 255; letters are not taken.
    Type(QStringLiteral("9x99"));
    std::uint32_t value = 0;
    QCOMPARE(ctrl->GetAddress(value), 4);
    QCOMPARE(value, (192u << 24) | (16u << 16) | (7u << 8) | 255u);
    // Backspace in an empty field continues in the field before.
    ctrl->Field(3)->clear();
    // Field 3 is empty, so Backspace moves focus to field 2 and deletes its one character, the 7.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QCOMPARE(QApplication::focusWidget(), ctrl->Field(2));
    QCOMPARE(ctrl->Field(2)->text(), QString());
    // Tab leaves the control from any field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);
}

void TemplateTest::ipControlEnableDisable() {
    // Disabling the control disables all four fields yet leaves the address readable.
    CIPAddressCtrl ctrl;
    ctrl.SetAddress(0x0A000001u);
    ctrl.setEnabled(false);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!ctrl.Field(i)->isEnabled());
    std::uint32_t value = 0;
    QCOMPARE(ctrl.GetAddress(value), 4);
    QCOMPARE(value, 0x0A000001u);
    ctrl.setEnabled(true);
    for (int i = 0; i < 4; ++i)
        QVERIFY(ctrl.Field(i)->isEnabled());
}

// QTEST_MAIN supplies main, creating the application object the widgets need; the moc include is
// required because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TemplateTest)
#include "ui_template_test.moc"
