#pragma once

#include "config/AppLanguage.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>

class SettingsStore;

// The interface language and the lookup of keyed interface texts. The choice is a
// setting of the whole application ("zumvel.app_language"). GUI thread only; the
// text tables are built once and shared.
class LocalizationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppLanguage language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    static inline const QString languageKey = QStringLiteral("zumvel.app_language");

    // The desktop's preferred languages, most preferred first ("zh-Hans-CN", "en-GB").
    using PreferredLanguages = std::function<QStringList()>;

    // Key to text, one table per language.
    struct Tables {
        QHash<QString, QString> zhHans;
        QHash<QString, QString> en;
        QHash<QString, QString> ja;
    };
    // The three constant tables, built on first use.
    static const Tables& builtInTables();

    explicit LocalizationManager(SettingsStore& settings, PreferredLanguages preferredLanguages = systemLanguages,
                                 const Tables& tables = builtInTables(), QObject* parent = nullptr);

    static LocalizationManager& shared();
    // Where the choice is kept; windows watch it for changes that could not be written.
    SettingsStore& settingsStore() const { return m_settings; }

    AppLanguage language() const { return m_language; }
    // Writes the setting on every call; languageChanged only on a real change.
    void setLanguage(AppLanguage language);

    // The language in effect, never `system`; worked out anew on every call.
    AppLanguage effectiveLanguage() const;
    // What `system` stands for now: "zh…" gives Simplified Chinese, "ja…" Japanese, else English.
    AppLanguage systemPreferredLanguage() const;

    // The key's text in the effective language, else English, else Simplified Chinese, else the key.
    QString localized(const QString& key) const;

    static QStringList systemLanguages();

Q_SIGNALS:
    void languageChanged(AppLanguage language);

private:
    SettingsStore& m_settings;
    PreferredLanguages m_preferredLanguages;
    const Tables& m_tables;
    AppLanguage m_language = AppLanguage::system;
};
