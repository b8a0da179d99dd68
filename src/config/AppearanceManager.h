#pragma once

#include "config/AppearanceMode.h"
#include "config/ColorScheme.h"

#include <QObject>
#include <QPointer>

#include <functional>

class ColorSchemeSource;
class SettingsStore;

// The appearance the user chose and the scheme views draw with. In `system` mode
// the desktop's preference decides; without one, the lightness of the palette.
// GUI thread only.
class AppearanceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppearanceMode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(ColorScheme systemColorScheme READ systemColorScheme NOTIFY systemColorSchemeChanged)
    Q_PROPERTY(ColorScheme effectiveColorScheme READ effectiveColorScheme NOTIFY effectiveColorSchemeChanged)

public:
    static inline const QString appearanceModeKey = QStringLiteral("zumvel.appearance_mode");
    // Older Boolean setting, read when no mode is stored; never written.
    static inline const QString darkModeKey = QStringLiteral("zumvel.dark_mode");

    // Whether the palette in use is a dark one (the fallback without a desktop preference).
    using PaletteIsDark = std::function<bool()>;

    // `source` may be null (no desktop preference at all); it is followed while it lives.
    AppearanceManager(SettingsStore& settings, ColorSchemeSource* source,
                      PaletteIsDark paletteIsDark = applicationPaletteIsDark, QObject* parent = nullptr);

    // Standard settings and the desktop portal.
    static AppearanceManager& shared();
    // Where the choice is kept; windows watch it for changes that could not be written.
    SettingsStore& settingsStore() const { return m_settings; }

    AppearanceMode mode() const { return m_mode; }
    // Writes the setting on every call; modeChanged only on a real change.
    void setMode(AppearanceMode mode);
    ColorScheme systemColorScheme() const { return m_systemColorScheme; }
    ColorScheme effectiveColorScheme() const;
    // The desktop's scheme now.
    ColorScheme systemColorSchemeNow() const;

    static bool applicationPaletteIsDark();

Q_SIGNALS:
    void modeChanged(AppearanceMode mode);
    void systemColorSchemeChanged(ColorScheme scheme);
    void effectiveColorSchemeChanged(ColorScheme scheme);

private:
    void refreshSystemColorScheme();

    SettingsStore& m_settings;
    QPointer<ColorSchemeSource> m_source;
    PaletteIsDark m_paletteIsDark;
    AppearanceMode m_mode = AppearanceMode::system;
    ColorScheme m_systemColorScheme = ColorScheme::light;
};
