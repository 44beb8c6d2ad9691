/*
 * Holds the single application object; InitInstance runs the finder window modally.
 */
#include "finder_app.h"

#include "finder_dlg.h"

CFinderApp theApp;

QWidget *AfxGetMainWnd() {
    return theApp.m_pMainWnd;
}

bool CFinderApp::InitInstance() {
    CFinderDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}
