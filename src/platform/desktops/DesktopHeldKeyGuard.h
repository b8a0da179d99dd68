#pragma once

#include "platform/GlobalHotKeyService.h"
#include "platform/desktops/DesktopKeyBindings.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>

// Refuses a key the desktop keeps for one of its own shortcuts before the wrapped service grabs
// it. On GNOME an X11 grab of such a key on Xwayland succeeds and never fires (the window manager
// takes the key first), so the grab's own answer cannot tell. The refusal carries the X11
// "taken" status and names the desktop's shortcut. GUI thread.
class DesktopHeldKeyGuard : public GlobalHotKeyService {
    Q_OBJECT

public:
    // Which of the desktop's shortcuts holds a key; none when it is free.
    using HolderLookup = std::function<std::optional<QString>(quint32 keyCode, quint32 carbonModifiers)>;
    using AwaitedHolderLookup =
        std::function<QCoro::Task<std::optional<QString>>(quint32 keyCode, quint32 carbonModifiers)>;
    // A desktop that answers at once (GNOME's settings are read in place), or one asked over D-Bus
    // (Plasma's kglobalaccel), which the GUI thread never waits for.
    struct Lookup {
        HolderLookup atOnce;
        AwaitedHolderLookup awaited;
    };

    DesktopHeldKeyGuard(std::unique_ptr<GlobalHotKeyService> inner, Lookup holderOf, QObject* parent = nullptr);
    ~DesktopHeldKeyGuard() override;

    // The lookup of the session's desktop (DesktopKeyBindings).
    static Lookup desktopLookup(DesktopKeyBindings::Desktop desktop, QDBusConnection bus);

    Expected<void, Error> startListening() override;
    // With an awaited lookup the key is grabbed (or refused) once the desktop has answered, or
    // its deadline has passed; desktopBindingChanged tells which. An earlier key of the
    // identifier is held until then.
    Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode,
                                         quint32 carbonModifiers) override;
    void unregisterHotKey(HotKeyIdentifier identifier) override;
    bool isKeyDecidedByDesktop() const override { return m_inner->isKeyDecidedByDesktop(); }
    QString desktopTrigger() const override { return m_inner->desktopTrigger(); }
    bool isLimitedToX11Windows() const override { return m_inner->isLimitedToX11Windows(); }
    bool isWaitingForDesktop() const override { return m_inner->isWaitingForDesktop(); }
    DesktopConsent desktopConsent() const override { return m_inner->desktopConsent(); }
    bool tellsReleases() const override { return m_inner->tellsReleases(); }

private:
    static quint64 keyOf(HotKeyIdentifier identifier) { return (quint64(identifier.signature) << 32) | identifier.id; }
    Error refuse(HotKeyIdentifier identifier, const QString& holder);
    void registerWhenAnswered(HotKeyIdentifier identifier, quint32 keyCode, quint32 carbonModifiers);

    std::unique_ptr<GlobalHotKeyService> m_inner;
    Lookup m_holderOf;
    // Each identifier's latest registration: an answer for an earlier one (or for a key since
    // released) is dropped.
    std::map<quint64, quint64> m_latest;
    quint64 m_registrations = 0;
};
