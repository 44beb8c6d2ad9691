// Texts the windows show: hardware and IPv4 addresses, texts of a device
// record, the application's name and its message boxes.
#ifndef BRISEL_APP_TEXT_H
#define BRISEL_APP_TEXT_H

#include <QString>

#include <cstddef>
#include <cstdint>

class QWidget;

// "%02x:%02x:%02x:%02x:%02x:%02x" of six bytes in order.
QString FormatMac(const std::uint8_t *mac);
// Dotted decimal of an address held in network byte order.
QString FormatIPv4(std::uint32_t networkOrder);
// The value of an address control (first octet most significant) from an
// address in network byte order, and back.
std::uint32_t HostOrderAddress(std::uint32_t networkOrder);
std::uint32_t NetworkOrderAddress(std::uint32_t hostOrder);
// A NUL-terminated text of a fixed-size field (never read past size bytes);
// UTF-8 when it is valid UTF-8, else Latin-1.
QString FieldText(const char *field, std::size_t size);

// The application's name: the caption of its message boxes.
QString AppName();
// A message box owned by owner: the text only, the application's name as
// caption, an OK button and no icon. Returns when the user has closed it.
void AppMessageBox(QWidget *owner, const QString &text);

#endif
