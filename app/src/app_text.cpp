/*
 * Turns device-record bytes and addresses into the texts the windows show, and shows the
 * application's plain message box. Address texts come from the orvofmt helpers, and byte order
 * conversion uses Qt's endian functions.
 */
#include "app_text.h"

#include "record_format.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QtEndian>
#include <QUtf8StringView>

#include <cstring>

QString FormatMac(const std::uint8_t *mac) {
    return QString::fromStdString(orvofmt::MacText(mac));
}

QString FormatIPv4(std::uint32_t networkOrder) {
    return QString::fromStdString(orvofmt::Ipv4Text(networkOrder));
}

std::uint32_t HostOrderAddress(std::uint32_t networkOrder) {
    return qFromBigEndian<quint32>(networkOrder);
}

std::uint32_t NetworkOrderAddress(std::uint32_t hostOrder) {
    return qToBigEndian<quint32>(hostOrder);
}

QString FieldText(const char *field, std::size_t size) {
    // strnlen stops at size, so a field whose bytes are all text with no NUL still ends inside the
    // field.
    const std::size_t length = strnlen(field, size);
    const QByteArrayView bytes(field, static_cast<qsizetype>(length));
    // Each field is checked on its own. Bytes that do not form valid UTF-8 are read as Latin-1,
    // one character per byte, so the text is never empty because of a bad sequence.
    if (QUtf8StringView(bytes.data(), bytes.size()).isValidUtf8())
        return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

QString AppName() {
    return QCoreApplication::applicationName();
}

void AppMessageBox(QWidget *owner, const QString &text) {
    QMessageBox box(QMessageBox::NoIcon, AppName(), text, QMessageBox::Ok, owner);
    // Plain text keeps text that looks like markup from being rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    // An empty icon removes the style's standard icon from the OK button.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.exec();
}
