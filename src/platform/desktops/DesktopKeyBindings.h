#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

// The desktop's own keyboard shortcuts, read where the desktop keeps them, to tell whether a key
// the application wants is already the desktop's. Neither an X11 grab nor the GlobalShortcuts
// portal says so reliably: on GNOME an X11 grab on Xwayland succeeds for a key the window manager
// keeps (it then never fires), and Plasma 5.27's portal names the trigger it was asked for even
// when it bound nothing. Keys are given in the Carbon numbering with Carbon modifier bits, as the
// hot-key setting stores them. GUI thread; nothing here waits on the bus (GNOME's settings are
// read in place, Plasma's kglobalaccel is awaited).
namespace DesktopKeyBindings {

enum class Desktop { other, kde, gnome };

// The desktop of XDG_CURRENT_DESKTOP ("KDE", "GNOME", "ubuntu:GNOME", ...).
Desktop desktopOf(const QString& currentDesktop);
Desktop currentDesktop();

// Which of the desktop's own shortcuts holds the key: a name the user finds in the system's
// shortcut settings ("KRunner", "activate-window-menu"); none when the key is free or the desktop
// keeps its shortcuts where this cannot read them. A binding the desktop keeps for the application
// itself (Plasma's component named `ownComponent`, with or without the application's id before it)
// does not count.
QCoro::Task<std::optional<QString>> holderOf(Desktop desktop, QDBusConnection bus, quint32 keyCode,
                                             quint32 carbonModifiers, QString ownComponent = QString());
// GNOME: holderOf, read in place from GNOME's settings.
std::optional<QString> gnomeHolderOf(quint32 keyCode, quint32 carbonModifiers);

// GNOME's accelerator syntax ("<Alt>space", "<Primary><Super>z"): whether it names the key.
// The application's own custom shortcuts (paths under gnomeOwnCustomBindingPrefix), and the user's
// own that run the application's toggle, never count as holding a key.
bool gnomeAcceleratorMatches(const QString& accelerator, quint32 keyCode, quint32 carbonModifiers);
// The key in GNOME's accelerator syntax ("<Control><Super>z"); empty for a key without a keysym.
QString gnomeAccelerator(quint32 keyCode, quint32 carbonModifiers);
// The key an accelerator names, as a key code and modifier bits; none for one the hot-key setting
// cannot hold (no key, an unknown key or modifier, a disabled shortcut).
std::optional<std::pair<quint32, quint32>> gnomeKeyOf(const QString& accelerator);
// Whether a custom shortcut's command runs the application's toggle of the panel ("zumvel
// --toggle-panel", its toggle program): such a shortcut of the user's own holds a key for the
// application, not against it.
bool gnomeCommandTogglesThePanel(const QString& command);
// Where in the user's list of GNOME custom shortcuts the application keeps its own entries; an
// entry's path is this prefix, the hot key's number and "/".
inline constexpr char gnomeOwnCustomBindingPrefix[] =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/zumvel-hotkey-";
// The key as KDE's kglobalaccel numbers it (Qt's key with Qt's modifier bits); 0 for a key
// without a Qt key.
int kdeKey(quint32 keyCode, quint32 carbonModifiers);
// The key kglobalaccel's number names, as a key code and modifier bits; none for one the hot-key
// setting cannot hold.
std::optional<std::pair<quint32, quint32>> kdeKeyOf(int key);

// Plasma's answers without waiting on the calling thread, whose event loop runs on meanwhile:
// each call to kglobalaccel that is not answered within the deadline counts as no answer.
inline constexpr int kdeAnswerDeadlineMs = 1000;

// Plasma: holderOf for kglobalaccel, awaited.
QCoro::Task<std::optional<QString>> kdeHolderOfAsync(QDBusConnection bus, quint32 keyCode, quint32 carbonModifiers,
                                                     QString ownComponent = QString(),
                                                     int deadlineMs = kdeAnswerDeadlineMs);

// Plasma: the keys kglobalaccel has in force for an action of the component whose name is
// `component` or ends in "_" + `component` (the portal prefixes the application's id); none
// when kglobalaccel does not answer or knows no such action.
QCoro::Task<std::optional<QList<int>>> kdeActiveKeysAsync(QDBusConnection bus, QString component, QString action,
                                                          int deadlineMs = kdeAnswerDeadlineMs);

// Plasma: whether kglobalaccel holds no key for the portal's shortcut of the application although
// the portal named a trigger, and which of the desktop's shortcuts holds the key then (empty when
// none); none where kglobalaccel holds a key for it or does not answer in time (not Plasma). A
// kglobalaccel that knows no shortcut of the application at all holds no key for it either: Plasma
// 6's portal names the trigger of a shortcut whose component kglobalaccel never made (see
// kdeHasPortalComponent). The portal's component is the one named after the application's id, else
// after the portal session's token. The desktop portal hot key's binding check.
QCoro::Task<std::optional<QString>> kdeUnboundPortalShortcut(QDBusConnection bus, quint32 keyCode,
                                                             quint32 carbonModifiers);

// Plasma: gives the portal's shortcut of the application the key where kglobalaccel keeps it, as
// the system's shortcut settings give another program's shortcut a key; kglobalaccel tells the
// portal, which then names the new trigger. Plasma's portal keeps the key it stored for a shortcut
// it knows whatever trigger BindShortcuts prefers (none, for good, when the first one was taken),
// so a key the user picks in the application would otherwise never reach it. True once kglobalaccel
// holds the key for the shortcut; false when it knows no such shortcut, when another of the
// desktop's shortcuts holds the key (that one, and the key the application's shortcut has, are
// left as they are), or when it does not answer in time (not Plasma). The desktop portal hot key's
// key assignment.
QCoro::Task<bool> kdeAssignPortalShortcut(QDBusConnection bus, quint32 keyCode, quint32 carbonModifiers);
// Plasma: gives another application's shortcut (`actionId`: component and action) the key, as the
// system's shortcut settings do; kglobalaccel tells the application. Whether kglobalaccel answered.
QCoro::Task<bool> kdeSetForeignShortcut(QDBusConnection bus, QStringList actionId, int key);

// Plasma: whether kglobalaccel has the component the desktop portal makes for the application's
// shortcut (named after the application's id, or after the portal session's token); none when
// kglobalaccel does not answer in time (not Plasma). Plasma 6's portal names the component after the
// application's id, which ends in ".desktop": kglobalaccel takes such a name for a desktop file's and
// makes no component unless a desktop file of that very name is installed (the application's is the
// id with ".desktop" added), while the portal still names the trigger it was asked for.
QCoro::Task<std::optional<bool>> kdeHasPortalComponent(QDBusConnection bus);

// Plasma: registers a shortcut of the application's own with kglobalaccel, as a KDE application
// does (`actionId`: component, action, and their names in the system's shortcut settings), and gives
// it the key, present while this copy runs. The keys kglobalaccel then holds for it (empty when
// another of the desktop's shortcuts holds the key); none when it does not answer in time.
QCoro::Task<std::optional<QList<int>>> kdeRegisterShortcut(QDBusConnection bus, QStringList actionId, int key);
// The first key of kglobalaccel's key sequences as the bus carries them (a(ai)); none when there is
// none.
std::optional<int> kdeFirstKeyOf(const QVariant& sequences);
// Plasma: the shortcut is no longer present (this copy ends or lets the key go); not waited for.
void kdeSetShortcutInactive(const QDBusConnection& bus, const QStringList& actionId);
// A key as Plasma's shortcut settings write it ("Meta+Ctrl+Z", "Alt+Space"); empty for a key
// without a name.
QString kdeKeyText(quint32 keyCode, quint32 carbonModifiers);

}  // namespace DesktopKeyBindings
