/*
 * Reads the JSON dialog templates bundled under :/dialogs, checks each name, style token and
 * number, and builds Qt widgets from them. ParseDialogTemplate turns one file into a
 * DialogTemplate and rejects the whole file at its first unknown name, kind or style, or
 * out-of-range value. LoadDialogTemplate parses every file once and aborts the process on any
 * fault, so no dialog runs with a partial layout. BuildDialog sets the dialog's font, derives
 * dialog base units from that font, and converts each control's dialog-unit rectangle to pixels
 * through DialogUnits, creating the widgets in template order.
 */
#include "dialog_template.h"

#include "ip_address_ctrl.h"
#include "list_ctrl.h"
#include "resource.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

struct KindName {
    const char *name;
    ControlKind kind;
};

// Every control kind a template may name; a kind string not in this table makes the control, and
// so the whole template, fail to parse.
constexpr KindName kKinds[] = {
    {"LTEXT", ControlKind::Static},
    {"GROUPBOX", ControlKind::GroupBox},
    {"PUSHBUTTON", ControlKind::PushButton},
    {"DEFPUSHBUTTON", ControlKind::DefPushButton},
    {"EDITTEXT", ControlKind::Edit},
    {"AUTORADIOBUTTON", ControlKind::AutoRadioButton},
    {"LISTVIEW", ControlKind::ListView},
    {"IPADDRESS", ControlKind::IpAddress},
    {"ICON", ControlKind::Icon},
};

// Kinds that are tab stops unless their template says otherwise.
bool TabStopByDefault(ControlKind kind) {
    // Only buttons and edits start as tab stops; the parser applies this default before the style
    // tokens, so WS_TABSTOP or NOT WS_TABSTOP in a template overrides it.
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::Edit:
        return true;
    default:
        return false;
    }
}

// Stores the message when the caller asked for one and always returns false; callers return
// nullopt themselves.
bool Fail(QString *error, const QString &text) {
    if (error != nullptr)
        *error = text;
    return false;
}

// Positions and sizes in dialog units, and point sizes, had 16 bits in the
// old platform's templates; larger ones would overflow the rectangle and
// pixel arithmetic.
constexpr int kMaxDialogUnits = 32767;
constexpr int kMaxPointSize = 32767;
constexpr int kMinWeight = 1;
constexpr int kMaxWeight = 1000;

// Inclusive at both ends: 0 and 32767 both pass the 0..32767 check.
bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

// Reads [x, y, width, height] in dialog units; there must be exactly four numbers, each in
// 0..32767, otherwise rect is left untouched and the control fails.
bool ReadRect(const QJsonValue &value, QRect *rect) {
    const QJsonArray a = value.toArray();
    if (a.size() != 4)
        return false;
    for (const QJsonValue &v : a)
        if (!v.isDouble() || !InRange(v.toInt(-1), 0, kMaxDialogUnits))
            return false;
    *rect = QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
    return true;
}

// Returns false for an unknown token and for one that does not suit the control's kind, such as
// ES_PASSWORD on a button, and the caller then rejects the template. The kind must be set before
// this is called, because three branches test it.
bool ApplyControlStyle(const QString &token, ControlTemplate *c) {
    if (token == "NOT WS_VISIBLE")
        c->visible = false;
    else if (token == "WS_DISABLED")
        c->disabled = true;
    else if (token == "WS_TABSTOP")
        c->tabStop = true;
    else if (token == "NOT WS_TABSTOP")
        c->tabStop = false;
    else if (token == "WS_GROUP")
        c->group = true;
    else if (token == "WS_BORDER")
        c->border = true;
    else if (token == "ES_PASSWORD" && c->kind == ControlKind::Edit)
        c->password = true;
    else if (token == "ES_AUTOHSCROLL" && c->kind == ControlKind::Edit)
        c->autoHScroll = true;
    else if ((token == "LVS_REPORT" || token == "LVS_SINGLESEL" || token == "LVS_SHOWSELALWAYS") &&
             c->kind == ControlKind::ListView) {
        // The list control is always a report list with single selection
        // that shows its selection without focus.
    } else
        return false;
    return true;
}

bool ApplyDialogStyle(const QString &token, DialogTemplate *d) {
    // WS_POPUP is accepted but changes nothing; a token not listed here fails the template.
    if (token == "WS_POPUP") {
    } else if (token == "WS_VISIBLE")
        d->visible = true;
    else if (token == "WS_CAPTION")
        d->hasCaption = true;
    else if (token == "WS_SYSMENU")
        d->sysMenu = true;
    else if (token == "WS_MINIMIZEBOX")
        d->minimizeBox = true;
    else if (token == "DS_MODALFRAME")
        d->modalFrame = true;
    else if (token == "WS_EX_APPWINDOW")
        d->appWindow = true;
    else
        return false;
    return true;
}

}  // namespace

std::optional<int> ResourceIdFromName(const QString &name) {
// The map is built on the first call from the BRISEL_RESOURCE_IDS list, each entry becoming its
// stringized name with its value, plus IDC_STATIC. Lookup is exact and case-sensitive.
#define BRISEL_RESOURCE_NAME(n, v) {QStringLiteral(#n), v},
    static const std::map<QString, int> names = {{QStringLiteral("IDC_STATIC"), IDC_STATIC},
                                                 BRISEL_RESOURCE_IDS(BRISEL_RESOURCE_NAME)};
#undef BRISEL_RESOURCE_NAME
    const auto it = names.find(name);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray &json, QString *error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Malformed JSON and valid JSON that is not an object both fail here.
    if (!doc.isObject()) {
        Fail(error, QStringLiteral("not a JSON object: ") + parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    DialogTemplate d;
    d.name = o.value("name").toString();
    const std::optional<int> id = ResourceIdFromName(d.name);
    // The name must resolve and must be a dialog name: IDC_REFRESH resolves but is rejected for
    // lacking the IDD_ prefix.
    if (!id || !d.name.startsWith("IDD_")) {
        Fail(error, QStringLiteral("unknown dialog name '%1'").arg(d.name));
        return std::nullopt;
    }
    d.id = *id;
    d.caption = o.value("caption").toString();
    const QJsonObject font = o.value("font").toObject();
    d.fontFace = font.value("face").toString();
    // A missing points value reads 0 and fails the range check below, so a point size is required;
    // a missing weight becomes 400.
    d.pointSize = font.value("points").toInt(0);
    d.weight = font.value("weight").toInt(400);
    const QJsonArray size = o.value("size").toArray();
    // A size entry that is missing or not a number reads 0 and fails the 1..32767 check, so every
    // dialog has a nonzero client area.
    if (d.fontFace.isEmpty() || !InRange(d.pointSize, 1, kMaxPointSize) || !InRange(d.weight, kMinWeight, kMaxWeight) ||
        size.size() != 2 || !InRange(size[0].toInt(), 1, kMaxDialogUnits) ||
        !InRange(size[1].toInt(), 1, kMaxDialogUnits)) {
        Fail(error, d.name + QStringLiteral(": font or size missing or out of range"));
        return std::nullopt;
    }
    d.size = QSize(size[0].toInt(), size[1].toInt());
    for (const QJsonValue &s : o.value("style").toArray()) {
        if (!ApplyDialogStyle(s.toString(), &d)) {
            Fail(error, d.name + QStringLiteral(": unknown dialog style '%1'").arg(s.toString()));
            return std::nullopt;
        }
    }
    for (const QJsonValue &cv : o.value("controls").toArray()) {
        const QJsonObject co = cv.toObject();
        ControlTemplate c;
        const QString kind = co.value("kind").toString();
        bool known = false;
        // The kind names in kKinds are distinct, so at most one entry matches.
        for (const KindName &k : kKinds) {
            if (kind == QLatin1String(k.name)) {
                c.kind = k.kind;
                known = true;
            }
        }
        c.idName = co.value("id").toString();
        const std::optional<int> controlId = ResourceIdFromName(c.idName);
        // IDC_STATIC resolves like any other name, so controls without an id pass this check.
        if (!known || !controlId || !ReadRect(co.value("rect"), &c.rect)) {
            Fail(error, d.name + QStringLiteral(": bad control '%1' (%2)").arg(c.idName, kind));
            return std::nullopt;
        }
        c.id = *controlId;
        c.text = co.value("text").toString();
        // The default is set before the style loop so that explicit tab-stop tokens win.
        c.tabStop = TabStopByDefault(c.kind);
        for (const QJsonValue &s : co.value("style").toArray()) {
            if (!ApplyControlStyle(s.toString(), &c)) {
                Fail(error, d.name + QStringLiteral(": unknown style '%1' of %2").arg(s.toString(), c.idName));
                return std::nullopt;
            }
        }
        // Checked here because CreateControl dereferences the icon's resolved id without testing
        // it.
        if (c.kind == ControlKind::Icon && !ResourceIdFromName(c.text)) {
            Fail(error, d.name + QStringLiteral(": unknown icon '%1'").arg(c.text));
            return std::nullopt;
        }
        d.controls.push_back(c);
    }
    return d;
}

// The map is filled on the first call only, from every .json file under :/dialogs, and is never
// changed afterwards, so the returned reference stays valid for the rest of the run. A file that
// cannot be opened or parsed aborts that first call. When two files share an id, emplace keeps the
// first one.
const DialogTemplate &LoadDialogTemplate(int templateId) {
    static const std::map<int, DialogTemplate> templates = [] {
        std::map<int, DialogTemplate> loaded;
        const QDir dir(QStringLiteral(":/dialogs"));
        for (const QString &file : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile f(dir.filePath(file));
            QString error;
            std::optional<DialogTemplate> t;
            if (f.open(QIODevice::ReadOnly))
                t = ParseDialogTemplate(f.readAll(), &error);
            else
                error = f.errorString();
            if (!t) {
                std::fprintf(stderr, "dialog template %s: %s\n", qPrintable(file), qPrintable(error));
                std::abort();
            }
            loaded.emplace(t->id, *t);
        }
        return loaded;
    }();
    const auto it = templates.find(templateId);
    if (it == templates.end()) {
        std::fprintf(stderr, "dialog template %d is missing\n", templateId);
        std::abort();
    }
    return it->second;
}

QFont DialogFont(const DialogTemplate &dialogTemplate) {
    // The template's face name is checked by the parser but not used here: the system's general
    // font supplies the face, and only the size and weight come from the template.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(dialogTemplate.pointSize);
    font.setWeight(static_cast<QFont::Weight>(dialogTemplate.weight));
    font.setItalic(false);
    return font;
}

// x: the average width of "A".."Z" "a".."z", rounded as the old platform
// did; y: the height of a line of the font. One horizontal dialog unit is a
// quarter of the first, one vertical unit an eighth of the second.
DialogUnits DialogBaseUnits(const QFont &font) {
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits units;
    // The width of all 52 letters divided by 26 is twice the average; adding 1 and halving rounds
    // that average to the nearest whole number. Example: 338 pixels gives 338 / 26 = 13, then (13
    // + 1) / 2 = 7, the 6.5 average rounded up.
    units.baseX = (width / 26 + 1) / 2;
    units.baseY = fm.height();
    return units;
}

namespace {
// a * b / c rounded to the nearest integer, as the old platform's MulDiv
// (with a 64-bit product).
int MulDiv(int a, int b, int c) {
    // Adding c / 2 before dividing rounds to nearest for the non-negative values the parser
    // allows, and the 64-bit product keeps a * b from overflowing. Example: MulDiv(5, 7, 4) = (35
    // + 2) / 4 = 9, from 8.75.
    return static_cast<int>((int64_t{a} * b + c / 2) / c);
}
}  // namespace

int DialogUnits::x(int dlu) const {
    // With baseX 6, x(10) = (60 + 2) / 4 = 15 pixels.
    return MulDiv(dlu, baseX, 4);
}
int DialogUnits::y(int dlu) const {
    // With baseY 13, y(12) = (156 + 4) / 8 = 20 pixels, rounded up from 19.5.
    return MulDiv(dlu, baseY, 8);
}
QRect DialogUnits::rect(const QRect &r) const {
    return QRect(x(r.x()), y(r.y()), x(r.width()), y(r.height()));
}
QSize DialogUnits::size(const QSize &s) const {
    return QSize(x(s.width()), y(s.height()));
}

// Only the main frame and web link ids have files, and any other id gives an empty icon. The main
// icon carries 16 and 32 pixel images.
QIcon LoadAppIcon(int iconId) {
    QIcon icon;
    if (iconId == IDR_MAINFRAME) {
        icon.addFile(QStringLiteral(":/icons/brisel-utility-16.xpm"), QSize(16, 16));
        icon.addFile(QStringLiteral(":/icons/brisel-utility-32.xpm"), QSize(32, 32));
    } else if (iconId == IDI_WEB_LINK) {
        icon.addFile(QStringLiteral(":/icons/web-link.xpm"), QSize(16, 16));
    }
    return icon;
}

namespace {

// Creates the widget for one control as a child of the dialog and places it at the control's
// rectangle converted to pixels.
QWidget *CreateControl(QWidget *dialog, const ControlTemplate &c, const DialogUnits &units) {
    QWidget *w = nullptr;
    QRect geometry = units.rect(c.rect);
    switch (c.kind) {
    case ControlKind::Static: {
        auto *label = new QLabel(c.text, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = label;
        break;
    }
    case ControlKind::GroupBox:
        w = new QGroupBox(c.text, dialog);
        break;
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto *button = new QPushButton(c.text, dialog);
        // Auto-default is off on every button, so only a DEFPUSHBUTTON is the default button.
        button->setAutoDefault(false);
        button->setDefault(c.kind == ControlKind::DefPushButton);
        w = button;
        break;
    }
    case ControlKind::Edit: {
        auto *edit = new QLineEdit(dialog);
        edit->setText(c.text);
        // Edits draw a frame only when the template gives WS_BORDER.
        edit->setFrame(c.border);
        if (c.password)
            edit->setEchoMode(QLineEdit::Password);
        w = edit;
        break;
    }
    case ControlKind::AutoRadioButton: {
        auto *radio = new QRadioButton(c.text, dialog);
        // Opaque, so that a group box frame under it is hidden as on the
        // old platform.
        radio->setAutoFillBackground(true);
        w = radio;
        break;
    }
    case ControlKind::ListView:
        w = new CListCtrl(dialog);
        break;
    case ControlKind::IpAddress:
        w = new CIPAddressCtrl(dialog);
        break;
    case ControlKind::Icon: {
        // A static icon takes the size of its icon, whatever the template says.
        auto *label = new QLabel(dialog);
        const QIcon icon = LoadAppIcon(*ResourceIdFromName(c.text));
        label->setPixmap(icon.pixmap(32, 32));
        geometry.setSize(QSize(32, 32));
        w = label;
        break;
    }
    }
    // Controls named IDC_STATIC get no object name; each widget keeps its numeric id in the
    // controlId property.
    w->setObjectName(c.idName == QLatin1String("IDC_STATIC") ? QString() : c.idName);
    w->setProperty("controlId", c.id);
    w->setGeometry(geometry);
    // Static text, group boxes and icons never take focus. Other controls take Tab focus when they
    // are tab stops and otherwise only click focus. The IP address control is left out and
    // receives its setting through SetTabStop.
    if (c.kind == ControlKind::Static || c.kind == ControlKind::GroupBox || c.kind == ControlKind::Icon)
        w->setFocusPolicy(Qt::NoFocus);
    else if (c.kind != ControlKind::IpAddress)
        w->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    if (c.kind == ControlKind::IpAddress)
        static_cast<CIPAddressCtrl *>(w)->SetTabStop(c.tabStop);
    w->setEnabled(!c.disabled);
    w->setVisible(c.visible);
    return w;
}

}  // namespace

std::vector<QWidget *> BuildDialog(QWidget *dialog, const DialogTemplate &t) {
    const QFont font = DialogFont(t);
    // The font is set on the dialog before any control is created, so the controls inherit it, and
    // the base units come from that same font.
    dialog->setFont(font);
    const DialogUnits units = DialogBaseUnits(font);
    dialog->setWindowTitle(t.caption);
    dialog->setFixedSize(units.size(t.size));
    std::vector<QWidget *> controls;
    controls.reserve(t.controls.size());
    for (const ControlTemplate &c : t.controls)
        controls.push_back(CreateControl(dialog, c, units));
    return controls;
}
