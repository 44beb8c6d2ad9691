// Dialog templates: the layout of every dialog kept as data (caption, font,
// size and each control's id, kind, text, position and style, in dialog
// units), read from the application's resources and turned into widgets by
// BuildDialog.
#ifndef BRISEL_APP_DIALOG_TEMPLATE_H
#define BRISEL_APP_DIALOG_TEMPLATE_H

#include <QByteArray>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

// Kinds of controls a template can hold.
enum class ControlKind {
    Static,
    GroupBox,
    PushButton,
    DefPushButton,
    Edit,
    AutoRadioButton,
    ListView,
    IpAddress,
    Icon
};

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = -1;          // IDC_STATIC (-1) for controls without an id
    QString idName;       // the identifier as written in the template
    QString text;         // for an icon: the name of the icon resource
    QRect rect;           // dialog units
    bool visible = true;  // WS_VISIBLE (default) / NOT WS_VISIBLE
    bool disabled = false;
    bool tabStop = false;  // default depends on the kind
    bool group = false;    // WS_GROUP: starts a group of controls
    bool border = false;
    bool password = false;
    bool autoHScroll = false;
};

struct DialogTemplate {
    int id = 0;
    QString name;
    QString caption;
    QString fontFace;
    int pointSize = 8;
    int weight = 400;
    QSize size;  // client area, dialog units
    bool visible = false;
    bool hasCaption = false;
    bool sysMenu = false;
    bool minimizeBox = false;
    bool modalFrame = false;
    bool appWindow = false;
    std::vector<ControlTemplate> controls;
};

// Resolves a resource identifier name ("IDC_REFRESH", "IDOK", "IDC_STATIC")
// to its number; nullopt for an unknown name.
std::optional<int> ResourceIdFromName(const QString &name);

// Parses one template; on failure returns nullopt and describes the fault.
std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray &json, QString *error);

// The template with the given IDD_ number from the application's resources.
// A missing or malformed template is a build fault: it aborts with a message.
const DialogTemplate &LoadDialogTemplate(int templateId);

// The font that stands in for a template's font: the system's sans-serif
// face at the template's point size and weight.
QFont DialogFont(const DialogTemplate &dialogTemplate);

// Dialog base units of a font, computed the way the old platform did: the
// average width of the 52 Latin letters and the character height.
struct DialogUnits {
    int baseX = 0;
    int baseY = 0;
    int x(int dlu) const;
    int y(int dlu) const;
    QRect rect(const QRect &dluRect) const;
    QSize size(const QSize &dluSize) const;
};
DialogUnits DialogBaseUnits(const QFont &font);

// Creates the template's controls as children of dialog, in template order
// (which is also the tab order), sets the caption, font and fixed client
// size. Returns the widgets in template order.
std::vector<QWidget *> BuildDialog(QWidget *dialog, const DialogTemplate &dialogTemplate);

// The icon resource with the given IDR_/IDI_ number (all its sizes).
QIcon LoadAppIcon(int iconId);

#endif
