// About Brisel Utility: the application icon, the title and the version,
// all from the dialog's template.
#ifndef BRISEL_APP_ABOUT_DLG_H
#define BRISEL_APP_ABOUT_DLG_H

#include "cdialog.h"

class CAboutDlg : public CDialog {
    Q_OBJECT
public:
    // Without a parent the application's main window owns the dialog.
    explicit CAboutDlg(QWidget *parent = nullptr);
};

#endif
