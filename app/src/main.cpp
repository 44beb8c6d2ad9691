#include "dialog_template.h"
#include "version.h"
#include "finder_app.h"
#include "resource.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(BRISEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("brisel-utility"));
    QApplication::setWindowIcon(LoadAppIcon(IDR_MAINFRAME));
    theApp.InitInstance();
    return 0;
}
