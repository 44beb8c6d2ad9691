// The program's version.
#ifndef BRISEL_APP_VERSION_H
#define BRISEL_APP_VERSION_H

#define BRISEL_FILE_DESCRIPTION "Brisel Utility"
#define BRISEL_PRODUCT_NAME "Brisel Utility Application"
#ifndef BRISEL_VERSION
// Used only when the build does not define BRISEL_VERSION itself.
#define BRISEL_VERSION "0.0.0.1"
#endif

#endif
