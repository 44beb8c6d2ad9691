// The dialog base of every window of the application: built from its
// template, with data exchange between members and controls, command
// dispatch by control id, the old platform's keyboard rules (Enter presses
// the focused push button, else the default button, else OK; Escape and the
// close box cancel), a window menu in place of the system menu, and the
// running of blocking work off the user-interface thread.
#ifndef BRISEL_APP_CDIALOG_H
#define BRISEL_APP_CDIALOG_H

#include "dialog_template.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

class QMenu;
class CDialog;

// Window-menu commands of the platform.
constexpr int SC_MINIMIZE = 0xF020;
constexpr int SC_CLOSE = 0xF060;

// One transfer between a dialog's members and its controls.
struct CDataExchange {
    CDialog *m_pDlgWnd = nullptr;
    bool m_bSaveAndValidate = false;  // true: controls -> members
};

// Text of a static, edit or button control.
void DDX_Text(CDataExchange *pDX, int id, QString &value);
// Index of the checked button of the radio group that starts at id; -1 for none.
void DDX_Radio(CDataExchange *pDX, int id, int &value);
// Binds a member pointer to the control with that id.
template <class T>
void DDX_Control(CDataExchange *pDX, int id, T *&control);

class CDialog : public QDialog {
    Q_OBJECT
public:
    CDialog(int templateId, QWidget *parent);
    ~CDialog() override;

    // Runs the dialog modally; returns the id of the command that ended it.
    int DoModal();
    // Builds and initialises the dialog and shows it without a modal loop.
    bool Create();
    // Transfers members into controls (false) or controls into members (true).
    bool UpdateData(bool saveAndValidate = true);
    QWidget *GetDlgItem(int id) const;
    const DialogTemplate &Template() const { return m_template; }
    void EndDialog(int result);
    // Dispatches a command as a click of the control with that id would.
    void SendCommand(int id);
    // The window menu ("system menu"); null when the template has none.
    QMenu *GetSystemMenu() const { return m_systemMenu; }
    void SendSysCommand(int id) { OnSysCommand(id); }
    // True while blocking work runs.
    bool IsBusy() const { return m_busy; }

    // Runs work on another thread while this thread keeps repainting the
    // windows in an event loop that takes no user input; returns work's
    // result. The window cannot be closed meanwhile.
    template <class F>
    std::invoke_result_t<F &> RunBlocking(bool waitCursor, F &&work) {
        std::optional<std::invoke_result_t<F &>> result;
        RunBlockingImpl(waitCursor, [&] { result.emplace(work()); });
        return *result;
    }

protected:
    virtual void DoDataExchange(CDataExchange *) {}
    // Returns true to let the dialog put the focus on its first tab stop.
    virtual bool OnInitDialog();
    // Returns true when the command was handled.
    virtual bool OnCommand(int id);
    virtual void OnSysCommand(int id);
    virtual void OnOK();
    virtual void OnCancel();
    // The window goes away: release what it holds.
    virtual void OnDestroy() {}
    // Runs OnDestroy once; derived classes call it from their destructor.
    void DestroyWindow();

    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void Build();
    void InitDialog();
    void ShowSystemMenu(const QPoint &globalPos);
    void RunBlockingImpl(bool waitCursor, const std::function<void()> &work);

    const DialogTemplate &m_template;
    std::vector<QWidget *> m_controls;
    std::map<int, QWidget *> m_byId;
    QMenu *m_systemMenu = nullptr;
    bool m_initialised = false;
    bool m_destroyed = false;
    bool m_busy = false;
};

template <class T>
void DDX_Control(CDataExchange *pDX, int id, T *&control) {
    if (control == nullptr)
        control = qobject_cast<T *>(pDX->m_pDlgWnd->GetDlgItem(id));
}

#endif
