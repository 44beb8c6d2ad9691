// The program's version block, kept in a section of its own so that it can
// be read from the file: readelf -p .brisel.version brisel-utility
#include "version.h"

extern "C" {
__attribute__((used, section(".brisel.version"))) const char kBriselVersionBlock[] =
    "FileDescription=" BRISEL_FILE_DESCRIPTION
    "\n"
    "ProductName=" BRISEL_PRODUCT_NAME
    "\n"
    "FileVersion=" BRISEL_VERSION
    "\n"
    "ProductVersion=" BRISEL_VERSION
    "\n"
    "Language=0409 US English\n";
}
