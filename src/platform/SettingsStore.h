#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

// The application's key-value settings, kept in one JSON file.
//
// Values keep their types: Booleans, numbers, strings, lists, dictionaries, bytes
// and date-times read back as what was written. Keys are flat strings and may hold
// any character, "/" and "\" included (user ids become part of keys). Every change
// is written to disk at once. Safe to use from any thread.
//
// A file that is not a JSON object is moved aside (to "<file>.corrupt-<time>") with a
// warning in the log, so a damaged file is kept for inspection and never overwritten.
class SettingsStore {
public:
    explicit SettingsStore(const QString& filePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The standard store of the application, created on first use.
    static SettingsStore& standard();

    QString filePath() const { return m_filePath; }
    // Where a file that was not a JSON object was moved when the store opened; empty when none was.
    QString setAsideFile() const { return m_setAsideFile; }

    bool contains(const QString& key) const;
    // The stored value, or an invalid QVariant when the key is absent.
    QVariant value(const QString& key) const;
    // The stored Boolean; `fallback` when absent or not convertible.
    bool boolValue(const QString& key, bool fallback = false) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    QStringList keys() const;

private:
    QString m_filePath;
    QString m_setAsideFile;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
