/*
 * Reads a library handle's last error code and message into a LibraryError for display.
 */
#include "library_error.h"

#include "app_text.h"
#include "calls.h"

LibraryError ReadLastError(OrvoHandle handle) {
    LibraryError error;
    error.code = Orvo().getLastError(handle);
    char buffer[256] = {};
    Orvo().getLastErrorMessage(handle, buffer, 255);
    error.message = FieldText(buffer, sizeof buffer).toUtf8();
    return error;
}
