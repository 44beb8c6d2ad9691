/*
 * Builds the About dialog from its template, parented to the given widget or else the
 * application's main window.
 */
#include "about_dlg.h"

#include "finder_app.h"
#include "resource.h"

CAboutDlg::CAboutDlg(QWidget *parent) : CDialog(IDD_ABOUTBOX, parent != nullptr ? parent : AfxGetMainWnd()) {}
