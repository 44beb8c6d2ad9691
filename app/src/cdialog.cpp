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
        group[i]->setChecked(static_cast<int>(i) == value);
        group[i]->setAutoExclusive(true);
    }
}

CDialog::CDialog(int templateId, QWidget *parent) : QDialog(parent), template_(LoadDialogTemplate(templateId)) {
    Build();
}

CDialog::~CDialog() {
    DestroyWindow();
}

void CDialog::Build() {
    const DialogTemplate &t = template_;
    Qt::WindowFlags flags = t.appWindow ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint;
    if (t.hasCaption)
        flags |= Qt::WindowTitleHint;
    if (t.sysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.minimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);

    controls_ = BuildDialog(this, t);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const int id = t.controls[i].id;
        if (id == -1)
            continue;
        byId_.emplace(id, controls_[i]);
        if (auto *button = qobject_cast<QAbstractButton *>(controls_[i]))
            connect(button, &QAbstractButton::clicked, this, [this, id] { SendCommand(id); });
    }

    if (t.sysMenu) {
        systemMenu_ = new QMenu(this);
        if (t.minimizeBox)
            systemMenu_->addAction(tr("Mi&nimize"))->setData(SC_MINIMIZE);
        systemMenu_->addAction(tr("&Close\tAlt+F4"))->setData(SC_CLOSE);
        connect(systemMenu_, &QMenu::triggered, this,
                [this](QAction *action) { OnSysCommand(action->data().toInt()); });
        for (const QKeySequence &keys :
             {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
            auto *shortcut = new QShortcut(keys, this);
            connect(shortcut, &QShortcut::activated, this, [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
        }
    }
}

QWidget *CDialog::GetDlgItem(int id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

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
    if (initialised_)
        return;
    initialised_ = true;
    if (OnInitDialog()) {
        // The default focus: the first visible, enabled tab stop in template order.
        for (QWidget *w : controls_) {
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
    DestroyWindow();
    return result;
}

bool CDialog::Create() {
    InitDialog();
    show();
    return true;
}

void CDialog::DestroyWindow() {
    if (initialised_ && !destroyed_) {
        destroyed_ = true;
        OnDestroy();
    }
    hide();
}

void CDialog::EndDialog(int result) {
    done(result);
}

void CDialog::SendCommand(int id) {
    if (busy_)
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
    if (systemMenu_ != nullptr && !busy_)
        systemMenu_->popup(globalPos);
}

void CDialog::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        SendCommand(IDCANCEL);
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (busy_)
            return;
        // The focused push button, else the default push button, else OK.
        if (auto *focused = qobject_cast<QPushButton *>(focusWidget()); focused != nullptr && focused->isEnabled()) {
            focused->click();
            return;
        }
        int defaultId = IDOK;
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            if (template_.controls[i].kind == ControlKind::DefPushButton) {
                if (!controls_[i]->isEnabled())
                    return;
                defaultId = template_.controls[i].id;
                break;
            }
        }
        SendCommand(defaultId);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDialog::closeEvent(QCloseEvent *event) {
    event->ignore();
    if (busy_)
        return;
    SendCommand(IDCANCEL);
    if (!isVisible())
        event->accept();
}

void CDialog::contextMenuEvent(QContextMenuEvent *event) {
    if (systemMenu_ == nullptr) {
        event->ignore();
        return;
    }
    ShowSystemMenu(event->globalPos());
}

void CDialog::RunBlockingImpl(bool waitCursor, const std::function<void()> &work) {
    busy_ = true;
    if (waitCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (waitCursor)
        QApplication::restoreOverrideCursor();
    busy_ = false;
}
