// The finder's device list as a file: the records as CSV, in the form the
// command-line tool writes them, and the file replaced in one step.
#ifndef BRISEL_APP_LIST_EXPORT_H
#define BRISEL_APP_LIST_EXPORT_H

#include <orvo/orvo.h>

#include <QByteArray>
#include <QString>

#include <vector>

// The CSV header line and one line per record in the given order, every line
// ending in CR LF, as UTF-8.
QByteArray DeviceListCsv(const std::vector<const DeviceRecord *> &devices);

// Writes bytes to a new temporary file beside path and renames it over path,
// so that path holds either what it held before or all of bytes, never a
// part. On failure no temporary file stays behind and reason, when given,
// holds the system's reason.
bool ReplaceFileContent(const QString &path, const QByteArray &bytes, QString *reason);

#endif
