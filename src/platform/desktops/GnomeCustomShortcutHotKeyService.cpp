#include "platform/desktops/GnomeCustomShortcutHotKeyService.h"

#include "platform/core/AppLog.h"
#include "platform/desktops/DesktopKeyBindings.h"
#include "platform/desktops/GnomeSettingsThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#undef signals  // GLib's headers use the word
#include <gio/gio.h>

namespace {

constexpr QStringView kTag = u"HotKey";
const char* const listSchema = "org.gnome.settings-daemon.plugins.media-keys";
const char* const entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const char* const listKey = "custom-keybindings";
// Beside the application's executable: hands a press to the running copy without starting the
// whole program again.
const char* const toggleProgram = "zumvel-toggle-panel";

GSettingsSchema* lookup(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

QString stringOf(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

QStringList listOf(GSettings* settings) {
    gchar** paths = g_settings_get_strv(settings, listKey);
    QStringList list;
    for (gchar** path = paths; path && *path; ++path)
        list << QString::fromUtf8(*path);
    g_strfreev(paths);
    return list;
}

// False when GSettings refused the list.
bool setList(GSettings* settings, const QStringList& list) {
    QList<QByteArray> utf8;
    for (const QString& s : list)
        utf8 << s.toUtf8();
    std::vector<const gchar*> strings;
    for (const QByteArray& s : utf8)
        strings.push_back(s.constData());
    strings.push_back(nullptr);
    return g_settings_set_strv(settings, listKey, strings.data());
}

GSettings* entryAt(const QString& path) {
    GSettingsSchema* schema = lookup(entrySchema);
    GSettings* entry = g_settings_new_full(schema, nullptr, path.toUtf8().constData());
    g_settings_schema_unref(schema);
    return entry;
}

// Writes the key unless it holds the text already (an unchanged entry is not written again).
bool setString(GSettings* settings, const char* key, const QString& text) {
    return stringOf(settings, key) == text || g_settings_set_string(settings, key, text.toUtf8().constData());
}

bool isOwnPath(const QString& path) {
    return path.startsWith(QLatin1String(DesktopKeyBindings::gnomeOwnCustomBindingPrefix));
}

}  // namespace

// What one write did to each hot key: its entry is in force (`error` empty), or the key is held
// by the user's own shortcut that runs the application's toggle (`usersShortcut`), or GNOME's
// settings refused the entry.
struct GnomeCustomShortcutHotKeyService::Outcome {
    struct Key {
        HotKeyIdentifier identifier;
        QString usersShortcut;
        QString error;
    };
    std::vector<Key> keys;
};

// The watches of the entries in force, each with the binding last written or seen there: a change
// to anything else is the user's. Only touched on the settings thread.
struct GnomeCustomShortcutHotKeyService::Watches {
    struct Watch {
        GSettings* entry = nullptr;
        gulong handler = 0;
        QString binding;
    };
    std::map<quint32, Watch> byId;
    // Told (on the settings thread) when the user gave an entry another binding.
    std::function<void(quint32 id, const QString& binding)> changed;

    ~Watches() {
        for (auto& [id, watch] : byId)
            drop(watch);
    }
    static void drop(Watch& watch) {
        g_signal_handler_disconnect(watch.entry, watch.handler);
        g_object_unref(watch.entry);
    }
    void expect(quint32 id, const QString& path, const QString& binding) {
        auto found = byId.find(id);
        if (found == byId.end()) {
            Watch watch;
            watch.entry = entryAt(path);
            watch.handler = g_signal_connect_data(
                watch.entry, "changed::binding", G_CALLBACK(&Watches::onChanged), new Told{this, id},
                [](gpointer told, GClosure*) { delete static_cast<Told*>(told); }, GConnectFlags(0));
            found = byId.emplace(id, watch).first;
        }
        found->second.binding = binding;
    }
    struct Told {
        Watches* watches;
        quint32 id;
    };
    static void onChanged(GSettings* entry, const gchar*, gpointer data) {
        const auto [self, id] = *static_cast<Told*>(data);
        const auto found = self->byId.find(id);
        if (found == self->byId.end() || found->second.entry != entry)
            return;
        const QString binding = stringOf(entry, "binding");
        if (binding == found->second.binding)
            return;
        found->second.binding = binding;
        if (self->changed)
            self->changed(id, binding);
    }
};

GnomeCustomShortcutHotKeyService::GnomeCustomShortcutHotKeyService(QString name, QString command, QObject* parent)
    : GlobalHotKeyService(parent),
      m_name(std::move(name)),
      m_command(std::move(command)),
      m_watches(std::make_shared<Watches>()),
      m_thread(std::make_unique<GnomeSettingsThread>()) {
    QPointer<GnomeCustomShortcutHotKeyService> self(this);
    m_watches->changed = [self](quint32 id, const QString& binding) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, binding] {
                if (self)
                    self->followUsersKey(id, binding);
            },
            Qt::QueuedConnection);
    };
}

GnomeCustomShortcutHotKeyService::~GnomeCustomShortcutHotKeyService() {
    if (m_writeScheduled)
        write();
    // The watches go on the thread that made them, after the writes.
    m_thread->post([watches = std::move(m_watches)]() mutable { watches.reset(); });
    m_thread.reset();
}

bool GnomeCustomShortcutHotKeyService::isOffered() {
    GSettingsSchema* list = lookup(listSchema);
    GSettingsSchema* entry = lookup(entrySchema);
    const bool offered = list && entry && g_settings_schema_has_key(list, listKey);
    if (list)
        g_settings_schema_unref(list);
    if (entry)
        g_settings_schema_unref(entry);
    return offered;
}

QString GnomeCustomShortcutHotKeyService::toggleCommandFor(const QString& executable) {
    const QFileInfo program(QFileInfo(executable).dir().filePath(QString::fromLatin1(toggleProgram)));
    const QString run = program.isExecutable() ? program.absoluteFilePath() : executable;
    gchar* quoted = g_shell_quote(run.toUtf8().constData());
    QString line = QString::fromUtf8(quoted);
    g_free(quoted);
    if (!program.isExecutable())
        line += QStringLiteral(" --toggle-panel");
    return line;
}

void GnomeCustomShortcutHotKeyService::removeLeftoverEntries() {
    if (!isOffered())
        return;
    QThreadPool::globalInstance()->start([] {
        // Nothing of the application's own is in force, so nothing is watched.
        Watches none;
        applyWanted({}, {}, {}, none);
    });
}

QString GnomeCustomShortcutHotKeyService::pathFor(quint32 id) {
    return QString::fromLatin1(DesktopKeyBindings::gnomeOwnCustomBindingPrefix) + QString::number(id) + u'/';
}

Expected<void, GlobalHotKeyService::Error> GnomeCustomShortcutHotKeyService::startListening() {
    // Presses arrive from the command the key runs, through the running copy's socket, not here.
    return {};
}

Expected<void, GlobalHotKeyService::Error> GnomeCustomShortcutHotKeyService::registerHotKey(HotKeyIdentifier identifier,
                                                                                            quint32 keyCode,
                                                                                            quint32 carbonModifiers) {
    const QString accelerator = DesktopKeyBindings::gnomeAccelerator(keyCode, carbonModifiers);
    if (accelerator.isEmpty())
        return unexpected(Error{-1, QStringLiteral("GNOME has no name for key code %1").arg(keyCode)});
    if (!isOffered())
        return unexpected(Error{-1, QStringLiteral("GNOME's custom keyboard shortcuts are not installed")});
    m_wanted[identifier.id] = Wanted{identifier, keyCode, carbonModifiers, accelerator};
    scheduleWrite();
    return {};
}

void GnomeCustomShortcutHotKeyService::unregisterHotKey(HotKeyIdentifier identifier) {
    if (m_wanted.erase(identifier.id) > 0)
        scheduleWrite();
}

bool GnomeCustomShortcutHotKeyService::finishWrites(std::chrono::milliseconds timeout) {
    if (m_writeScheduled)
        write();
    return m_thread->waitForPosted(timeout);
}

void GnomeCustomShortcutHotKeyService::scheduleWrite() {
    // A new key releases the old one first: both changes go in one write, so the entry does not
    // leave the list and come back.
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_writeScheduled)
            write();
    });
}

void GnomeCustomShortcutHotKeyService::write() {
    m_writeScheduled = false;
    std::vector<Wanted> wanted;
    for (const auto& [id, key] : m_wanted)
        wanted.push_back(key);
    QPointer<GnomeCustomShortcutHotKeyService> self(this);
    m_thread->post([self, wanted, name = m_name, command = m_command, watches = m_watches] {
        const Outcome outcome = applyWanted(wanted, name, command, *watches);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, outcome] {
                if (self)
                    self->applyOutcome(outcome);
            },
            Qt::QueuedConnection);
    });
}

void GnomeCustomShortcutHotKeyService::applyOutcome(const Outcome& outcome) {
    for (const Outcome::Key& key : outcome.keys) {
        const quint32 id = key.identifier.id;
        // Told of a key that has been released or changed since: a later write follows.
        if (!m_wanted.contains(id) || m_writeScheduled)
            continue;
        if (!key.error.isEmpty()) {
            AppLog::warning(kTag, key.error);
            m_refused.insert(id);
            Q_EMIT desktopBindingChanged(key.identifier, Error{-1, key.error});
            continue;
        }
        if (!key.usersShortcut.isEmpty())
            AppLog::info(kTag, QStringLiteral("the user's own custom shortcut \"%1\" runs the panel's toggle with "
                                              "the key: the application adds no entry of its own")
                                   .arg(key.usersShortcut));
        if (m_refused.erase(id) > 0)
            Q_EMIT desktopBindingChanged(key.identifier, std::nullopt);
    }
}

void GnomeCustomShortcutHotKeyService::followUsersKey(quint32 id, const QString& accelerator) {
    const auto wanted = m_wanted.find(id);
    if (wanted == m_wanted.end())
        return;
    const auto key = DesktopKeyBindings::gnomeKeyOf(accelerator);
    if (!key) {
        AppLog::warning(kTag, QStringLiteral("GNOME's keyboard settings give the panel's shortcut \"%1\", which the "
                                             "application cannot hold; it keeps %2")
                                  .arg(accelerator, wanted->second.accelerator));
        return;
    }
    if (key->first == wanted->second.keyCode && key->second == wanted->second.modifiers)
        return;
    AppLog::info(kTag,
                 QStringLiteral("GNOME's keyboard settings moved the panel's shortcut to \"%1\"").arg(accelerator));
    Q_EMIT desktopKeyChanged(wanted->second.identifier, key->first, key->second);
}

// An entry of the application's own per key (unless the user's own shortcut runs the
// application's toggle with that key), none left of the application's own besides.
GnomeCustomShortcutHotKeyService::Outcome GnomeCustomShortcutHotKeyService::applyWanted(
    const std::vector<Wanted>& wanted, const QString& name, const QString& command, Watches& watches) {
    Outcome outcome;
    GSettings* settings = g_settings_new(listSchema);
    const QStringList before = listOf(settings);
    // The user's own shortcuts that run the application's toggle, by their binding.
    std::vector<std::pair<QString, QString>> usersToggles;
    for (const QString& path : before) {
        if (isOwnPath(path))
            continue;
        GSettings* entry = entryAt(path);
        if (DesktopKeyBindings::gnomeCommandTogglesThePanel(stringOf(entry, "command")))
            usersToggles.emplace_back(stringOf(entry, "name"), stringOf(entry, "binding"));
        g_object_unref(entry);
    }
    QStringList inForce;
    for (const Wanted& key : wanted) {
        Outcome::Key told{key.identifier, {}, {}};
        for (const auto& [usersName, binding] : usersToggles) {
            if (DesktopKeyBindings::gnomeAcceleratorMatches(binding, key.keyCode, key.modifiers))
                told.usersShortcut = usersName.isEmpty() ? binding : usersName;
        }
        if (!told.usersShortcut.isEmpty()) {
            outcome.keys.push_back(told);
            continue;
        }
        const QString path = pathFor(key.identifier.id);
        // Its own write is not the user's change.
        watches.expect(key.identifier.id, path, key.accelerator);
        GSettings* entry = entryAt(path);
        // The entry first, then the list: the settings daemon reads the entry as the list names it.
        const bool written = setString(entry, "name", name) && setString(entry, "command", command) &&
                             setString(entry, "binding", key.accelerator);
        g_object_unref(entry);
        if (written)
            inForce << path;
        else
            told.error = QStringLiteral("GNOME's settings refused the custom shortcut at %1").arg(path);
        outcome.keys.push_back(told);
    }
    // Only the entries in force are watched; the others are about to be cleared.
    for (auto it = watches.byId.begin(); it != watches.byId.end();) {
        if (inForce.contains(pathFor(it->first))) {
            ++it;
            continue;
        }
        Watches::drop(it->second);
        it = watches.byId.erase(it);
    }
    // The user's entries stay in their order; the application's own that are no longer wanted go
    // (a released key, or what a run that ended abruptly left), and those wanted are added once.
    QStringList after;
    for (const QString& path : before) {
        if (!isOwnPath(path) || inForce.contains(path))
            after << path;
    }
    for (const QString& path : std::as_const(inForce)) {
        if (!after.contains(path))
            after << path;
    }
    bool listed = true;
    if (after != before) {
        listed = setList(settings, after);
        if (!listed) {
            for (auto& key : outcome.keys) {
                if (key.usersShortcut.isEmpty() && key.error.isEmpty())
                    key.error = QStringLiteral("GNOME's settings refused the list of custom shortcuts");
            }
        }
    }
    // The entries that left the list are cleared, so that none lingers in GNOME's settings.
    if (listed) {
        for (const QString& path : before) {
            if (!isOwnPath(path) || after.contains(path))
                continue;
            GSettings* entry = entryAt(path);
            for (const char* key : {"name", "command", "binding"})
                g_settings_reset(entry, key);
            g_object_unref(entry);
            AppLog::info(kTag, QStringLiteral("took the custom shortcut at %1 out of GNOME's settings").arg(path));
        }
    }
    g_object_unref(settings);
    g_settings_sync();
    return outcome;
}
