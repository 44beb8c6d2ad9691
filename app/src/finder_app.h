// The application object: runs the device finder as a modal window and ends
// the process when it closes.
#ifndef BRISEL_APP_FINDER_APP_H
#define BRISEL_APP_FINDER_APP_H

class QWidget;

class CFinderApp {
public:
    // Runs the finder window; returns false: the application's own message
    // loop is not run, so the process ends when the window has closed.
    bool InitInstance();

    QWidget *m_pMainWnd = nullptr;
};

extern CFinderApp theApp;

// The application's main window while it runs, else null.
QWidget *AfxGetMainWnd();

#endif
