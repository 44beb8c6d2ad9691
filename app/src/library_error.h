// The last error of a library handle, as the command dialogs show it.
#ifndef BRISEL_APP_LIBRARY_ERROR_H
#define BRISEL_APP_LIBRARY_ERROR_H

#include <orvo/orvo.h>

#include <QByteArray>

#include <cstdint>

struct LibraryError {
    std::int32_t code = 0;
    QByteArray message;  // UTF-8; empty when the handle supplies none
};

// OrvoGetLastError and OrvoGetLastErrorMessage (at most 254 characters into
// a 256-byte buffer) of the handle.
LibraryError ReadLastError(OrvoHandle handle);

#endif
