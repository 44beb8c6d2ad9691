// The dialog template parser on any text: a template it accepts names a
// dialog of the application and holds only controls it can build.
#include <QByteArray>
#include <QString>

#include "check.h"
#include "dialog_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<DialogTemplate> parsed = ParseDialogTemplate(json, &error);
    if (!parsed) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(error.isEmpty());
    FUZZ_CHECK(parsed->name.startsWith(QStringLiteral("IDD_")));
    FUZZ_CHECK(ResourceIdFromName(parsed->name) == parsed->id);
    FUZZ_CHECK(!parsed->fontFace.isEmpty() && parsed->pointSize > 0);
    FUZZ_CHECK(parsed->size.width() > 0 && parsed->size.height() > 0);
    for (const ControlTemplate &control : parsed->controls) {
        FUZZ_CHECK(ResourceIdFromName(control.idName) == control.id);
        FUZZ_CHECK(control.rect.x() >= 0 && control.rect.y() >= 0);
        FUZZ_CHECK(control.rect.width() >= 0 && control.rect.height() >= 0);
        FUZZ_CHECK(!control.password || control.kind == ControlKind::Edit);
        FUZZ_CHECK(control.kind != ControlKind::Icon || ResourceIdFromName(control.text).has_value());
    }
    return 0;
}
