/*
 * Implements the dialog base on Qt widgets. The constructor builds the template's controls,
 * indexes them by id and routes every button click to SendCommand; OnCommand turns that into OnOK
 * or OnCancel unless a derived class handles the id. InitDialog runs once, from DoModal or Create,
 * and OnDestroy runs at most once, through DestroyWindow. While RunBlockingImpl runs work on a
 * worker thread, m_busy blocks commands, Enter, the window menu and closing. The DDX_ functions
 * move values between members and controls during UpdateData.
 */
#include "cdialog.h"

#include "resource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include <thread>

// Tries label, then line edit, then any button. If the control is none of these, or the id is
// absent, both the value and the control are left untouched.
void DDX_Text(CDataExchange *pDX, int id, QString &value) {
    QWidget *w = pDX->m_pDlgWnd->GetDlgItem(id);
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (pDX->m_bSaveAndValidate)
            value = label->text();
        else
            label->setText(value);
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        if (pDX->m_bSaveAndValidate)
            value = edit->text();
        else
            edit->setText(value);
    } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        if (pDX->m_bSaveAndValidate)
            value = button->text();
        else
            button->setText(value);
    }
}

void DDX_Radio(CDataExchange *pDX, int id, int &value) {
    // The group comes from the template, not the widgets. It starts at the control with this id
    // and runs until the next control marked as a group start, counting only auto radio buttons.
    const std::vector<ControlTemplate> &controls = pDX->m_pDlgWnd->Template().controls;
    std::size_t first = 0;
    while (first < controls.size() && controls[first].id != id)
        ++first;
    std::vector<QRadioButton *> group;
    for (std::size_t i = first; i < controls.size(); ++i) {
        if (i != first && controls[i].group)
            break;
        if (controls[i].kind == ControlKind::AutoRadioButton)
            group.push_back(qobject_cast<QRadioButton *>(pDX->m_pDlgWnd->GetDlgItem(controls[i].id)));
    }
    if (pDX->m_bSaveAndValidate) {
        // If several buttons are checked, the last checked one wins; if none is, -1 stays.
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i)
            if (group[i] != nullptr && group[i]->isChecked())
                value = static_cast<int>(i);
        return;
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (group[i] == nullptr)
            continue;
        // Exclusivity is lifted for the moment so that "none checked" can be shown.
        group[i]->setAutoExclusive(false);
        // A value outside 0..size-1, such as -1, leaves every button unchecked.
        group[i]->setChecked(static_cast<int>(i) == value);
        group[i]->setAutoExclusive(true);
    }
}

CDialog::CDialog(int templateId, QWidget *parent) : QDialog(parent), m_template(LoadDialogTemplate(templateId)) {
    Build();
}

CDialog::~CDialog() {
    DestroyWindow();
}

void CDialog::Build() {
    const DialogTemplate &t = m_template;
    Qt::WindowFlags flags = t.appWindow ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint turns off Qt's default decorations, so only the hints the template asks
    // for below appear.
    flags |= Qt::CustomizeWindowHint;
    if (t.hasCaption)
        flags |= Qt::WindowTitleHint;
    if (t.sysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.minimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);

    m_controls = BuildDialog(this, t);
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        const int id = t.controls[i].id;
        // Controls with id -1 get no lookup entry and send no command.
        if (id == -1)
            continue;
        m_byId.emplace(id, m_controls[i]);
        if (auto *button = qobject_cast<QAbstractButton *>(m_controls[i]))
            connect(button, &QAbstractButton::clicked, this, [this, id] { SendCommand(id); });
    }

    if (t.sysMenu) {
        m_systemMenu = new QMenu(this);
        // The menu items carry the platform command numbers that OnSysCommand switches on.
        if (t.minimizeBox)
            m_systemMenu->addAction(tr("Mi&nimize"))->setData(SC_MINIMIZE);
        m_systemMenu->addAction(tr("&Close\tAlt+F4"))->setData(SC_CLOSE);
        connect(m_systemMenu, &QMenu::triggered, this,
                [this](QAction *action) { OnSysCommand(action->data().toInt()); });
        // Alt+Space and Shift+F10 open the window menu at the window's top-left corner.
        for (const QKeySequence &keys :
             {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
            auto *shortcut = new QShortcut(keys, this);
            connect(shortcut, &QShortcut::activated, this, [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
        }
    }
}

QWidget *CDialog::GetDlgItem(int id) const {
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

// Always returns true; there is no path for a failed validation.
bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx;
    dx.m_pDlgWnd = this;
    dx.m_bSaveAndValidate = saveAndValidate;
    DoDataExchange(&dx);
    return true;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::InitDialog() {
    // Guard so that calling DoModal or Create again, or one after the other, does not repeat
    // OnInitDialog.
    if (m_initialised)
        return;
    m_initialised = true;
    if (OnInitDialog()) {
        // The default focus: the first visible, enabled tab stop in template order.
        for (QWidget *w : m_controls) {
            // A control with a focus proxy is judged by the proxy's focus policy, but by its own
            // visibility and enabled state.
            QWidget *target = w->focusProxy() != nullptr ? w->focusProxy() : w;
            if (!w->isHidden() && w->isEnabled() && (target->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
                target->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

int CDialog::DoModal() {
    InitDialog();
    const int result = exec();
    // Calling DestroyWindow right after exec runs OnDestroy while the object is still whole; the
    // destructor's later call then only hides the window.
    DestroyWindow();
    return result;
}

bool CDialog::Create() {
    InitDialog();
    show();
    return true;
}

void CDialog::DestroyWindow() {
    // m_destroyed makes OnDestroy run at most once, and a dialog that was never initialised never
    // gets OnDestroy.
    if (m_initialised && !m_destroyed) {
        m_destroyed = true;
        OnDestroy();
    }
    hide();
}

void CDialog::EndDialog(int result) {
    done(result);
}

// Commands that arrive while blocking work runs are dropped, not queued.
void CDialog::SendCommand(int id) {
    if (m_busy)
        return;
    OnCommand(id);
}

bool CDialog::OnCommand(int id) {
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

void CDialog::OnOK() {
    UpdateData(true);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnSysCommand(int id) {
    // The low four bits are masked off, so 0xF061, for example, still counts as SC_CLOSE (0xF060).
    switch (id & 0xFFF0) {
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        close();
        break;
    default:
        break;
    }
}

void CDialog::ShowSystemMenu(const QPoint &globalPos) {
    if (m_systemMenu != nullptr && !m_busy)
        m_systemMenu->popup(globalPos);
}

void CDialog::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    // Keys on the keypad carry the keypad modifier; removing it lets keypad Enter count as Enter.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        SendCommand(IDCANCEL);
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (m_busy)
            return;
        // The focused push button, else the default push button, else OK.
        if (auto *focused = qobject_cast<QPushButton *>(focusWidget()); focused != nullptr && focused->isEnabled()) {
            focused->click();
            return;
        }
        int defaultId = IDOK;
        // Only the first default push button counts. If it is disabled, Enter does nothing rather
        // than falling back to OK.
        for (std::size_t i = 0; i < m_controls.size(); ++i) {
            if (m_template.controls[i].kind == ControlKind::DefPushButton) {
                if (!m_controls[i]->isEnabled())
                    return;
                defaultId = m_template.controls[i].id;
                break;
            }
        }
        SendCommand(defaultId);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDialog::closeEvent(QCloseEvent *event) {
    // The close is refused by default. It is accepted only if the cancel command actually hid the
    // window, so an OnCancel that keeps the dialog open also keeps it from closing.
    event->ignore();
    if (m_busy)
        return;
    SendCommand(IDCANCEL);
    if (!isVisible())
        event->accept();
}

void CDialog::contextMenuEvent(QContextMenuEvent *event) {
    // With no window menu, the event is ignored so it passes on to the parent.
    if (m_systemMenu == nullptr) {
        event->ignore();
        return;
    }
    ShowSystemMenu(event->globalPos());
}

void CDialog::RunBlockingImpl(bool waitCursor, const std::function<void()> &work) {
    m_busy = true;
    if (waitCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    // The quit is posted as a queued call, so loop.exec still picks it up even if work finishes
    // before the loop starts.
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // ExcludeUserInputEvents keeps repaints and timers going while clicks and keys wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (waitCursor)
        QApplication::restoreOverrideCursor();
    m_busy = false;
}
