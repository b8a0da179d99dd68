#pragma once

#include "platform/GlobalHotKeyService.h"

#include <QDBusConnection>
#include <QStringList>

#include <optional>

class QDBusMessage;

// The hot key as a shortcut of the application's own in Plasma's kglobalaccel, as a KDE application
// holds its global shortcuts: kglobalaccel grabs the key over every window, native or X11, and tells
// each press. For Plasma 6 with the application installed, where the desktop portal names a trigger for
// a shortcut kglobalaccel never made (see DesktopKeyBindings::kdeHasPortalComponent). The shortcut is
// listed in the system's shortcut settings under the application's name; the key the application's
// setting holds is written at each registration, so the one picked in the application stands, and a key
// the user gives it in the system's settings is told by desktopKeyChanged, so the application's setting
// follows. Registration is answered later, by desktopBindingChanged: held, or refused naming the
// desktop's shortcut that holds the key. A key let go, or the run's end, marks the shortcut inactive;
// kglobalaccel keeps it for the system's settings. GUI thread; every call to kglobalaccel is awaited.
class KGlobalAccelHotKeyService : public GlobalHotKeyService {
    Q_OBJECT

public:
    // `componentName` and `actionName` are what the system's shortcut settings list.
    KGlobalAccelHotKeyService(QDBusConnection bus, QString componentName, QString actionName,
                              QObject* parent = nullptr);
    ~KGlobalAccelHotKeyService() override;

    Expected<void, Error> startListening() override;
    Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode,
                                         quint32 carbonModifiers) override;
    void unregisterHotKey(HotKeyIdentifier identifier) override;

    // The component's unique name: not the application's id, which kglobalaccel refuses (it ends in
    // ".desktop"), nor one the portal makes (its session's token), which the portal's road looks for.
    static inline const QString component = QStringLiteral("quorvi");
    static inline const QString action = QStringLiteral("toggle-panel");

private Q_SLOTS:
    // globalShortcutPressed(s component, s action, x timestamp) of the component's object
    void onPressed(const QDBusMessage& message);
    // yourShortcutsChanged(as actionId, a(ai) keys) of kglobalaccel: the user gave the shortcut
    // another key in the system's shortcut settings.
    void onKeysChanged(const QDBusMessage& message);

private:
    QStringList actionId() const;

    QDBusConnection m_bus;
    QString m_componentName;
    QString m_actionName;
    std::optional<HotKeyIdentifier> m_identifier;
    quint32 m_keyCode = 0;
    quint32 m_modifiers = 0;
    bool m_listening = false;
    // Counts the registrations: only the latest one's answer counts.
    quint64 m_registrations = 0;
};
