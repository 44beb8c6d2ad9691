#include "list_export.h"

#include "writers.h"

#include <QSaveFile>

#include <string>

QByteArray DeviceListCsv(const std::vector<const DeviceRecord *> &devices) {
    const std::string text = orvofmt::CsvDocument(devices);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool ReplaceFileContent(const QString &path, const QByteArray &bytes, QString *reason) {
    // QSaveFile writes to a temporary file in the target's folder and renames
    // it over the target on commit; without a commit it removes the
    // temporary file and leaves the target alone. It is opened unbuffered and
    // written to the end here, for its commit would not notice a short write
    // of buffered data (a full disk, a file size limit) and would put a
    // truncated file in place; the write after a short one gives the
    // system's reason.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qsizetype done = 0; written && done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        written = n > 0;
        if (written)
            done += static_cast<qsizetype>(n);
    }
    written = written && file.commit();
    if (!written && reason != nullptr)
        *reason = file.errorString();
    return written;
}
