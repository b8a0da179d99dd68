#pragma once

#include <QObject>

// The desktop's light or dark preference, followed while the application runs.
class ColorSchemeSource : public QObject {
    Q_OBJECT

public:
    enum class Preference { noPreference, dark, light };
    Q_ENUM(Preference)

    using QObject::QObject;

    // The preference as last read; noPreference when the desktop states none.
    virtual Preference preference() const = 0;

Q_SIGNALS:
    // Emitted only when the preference really changes.
    void preferenceChanged(ColorSchemeSource::Preference preference);
};
