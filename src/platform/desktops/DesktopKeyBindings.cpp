#include "platform/desktops/DesktopKeyBindings.h"

#include "platform/CarbonKeySymbols.h"
#include "platform/portal/DBusCall.h"
#include "platform/portal/PortalGlobalHotKeyService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QRegularExpression>

#undef signals  // GLib's headers use the word
#include <gio/gio.h>

namespace DesktopKeyBindings {

namespace {

const QString kglobalaccelService = QStringLiteral("org.kde.kglobalaccel");
const QString kglobalaccelPath = QStringLiteral("/kglobalaccel");
const QString kglobalaccelInterface = QStringLiteral("org.kde.KGlobalAccel");

// Where GNOME keeps the shortcuts of its window manager, its shell and its settings daemon.
const char* const gnomeSchemas[] = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
    "org.gnome.settings-daemon.plugins.media-keys",
};
const char* const customBindingSchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

// An accelerator in GNOME's syntax: its modifiers as Carbon bits and its key's lower-case keysym.
struct GnomeAccelerator {
    quint32 modifiers = 0;
    unsigned long symbol = 0;
};

std::optional<GnomeAccelerator> parseGnomeAccelerator(const QString& accelerator) {
    static const QRegularExpression modifierPattern(QStringLiteral("<([^>]*)>"));
    quint32 modifiers = 0;
    QRegularExpressionMatchIterator it = modifierPattern.globalMatch(accelerator);
    qsizetype keyStart = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1).toLower();
        keyStart = match.capturedEnd();
        if (name == u"alt" || name == u"mod1")
            modifiers |= 0x800;
        else if (name == u"super" || name == u"mod4")
            modifiers |= 0x100;
        else if (name == u"control" || name == u"ctrl" || name == u"primary")
            modifiers |= 0x1000;
        else if (name == u"shift")
            modifiers |= 0x200;
        else
            return std::nullopt;  // Hyper, Meta and the like: not a combination the setting can hold
    }
    const std::optional<unsigned long> symbol = keySymbolNamed(accelerator.mid(keyStart).trimmed());
    if (!symbol)
        return std::nullopt;
    return GnomeAccelerator{modifiers, lowerKeySymbol(*symbol)};
}

QStringList acceleratorsOf(GSettings* settings, const char* key) {
    QStringList accelerators;
    GVariant* value = g_settings_get_value(settings, key);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(value, &count);
        for (gsize i = 0; i < count; ++i)
            accelerators << QString::fromUtf8(strings[i]);
        g_free(strings);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        accelerators << QString::fromUtf8(g_variant_get_string(value, nullptr));
    }
    g_variant_unref(value);
    return accelerators;
}

// The first key of the schema whose accelerators name the key; none when the schema is not
// installed (GSettings would abort on an unknown schema).
std::optional<QString> gnomeHolderIn(GSettingsSchemaSource* source, const char* schemaId, quint32 keyCode,
                                     quint32 modifiers) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return std::nullopt;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    std::optional<QString> holder;
    gchar** keys = g_settings_schema_list_keys(schema);
    for (gchar** key = keys; key && *key && !holder; ++key) {
        for (const QString& accelerator : acceleratorsOf(settings, *key)) {
            if (gnomeAcceleratorMatches(accelerator, keyCode, modifiers)) {
                holder = QString::fromUtf8(*key);
                break;
            }
        }
    }
    g_strfreev(keys);
    // The user's own shortcuts that start a command, each at a path the list names.
    if (!holder && g_settings_schema_has_key(schema, "custom-keybindings")) {
        GSettingsSchema* custom = g_settings_schema_source_lookup(source, customBindingSchema, TRUE);
        gchar** paths = custom ? g_settings_get_strv(settings, "custom-keybindings") : nullptr;
        for (gchar** path = paths; path && *path && !holder; ++path) {
            if (g_str_has_prefix(*path, gnomeOwnCustomBindingPrefix))
                continue;
            GSettings* binding = g_settings_new_full(custom, nullptr, *path);
            gchar* accelerator = g_settings_get_string(binding, "binding");
            gchar* command = g_settings_get_string(binding, "command");
            // The user's own shortcut that runs the application's toggle holds the key for it.
            const bool toggles = gnomeCommandTogglesThePanel(QString::fromUtf8(command));
            g_free(command);
            if (!toggles && gnomeAcceleratorMatches(QString::fromUtf8(accelerator), keyCode, modifiers)) {
                gchar* name = g_settings_get_string(binding, "name");
                holder = QString::fromUtf8(name);
                g_free(name);
            }
            g_free(accelerator);
            g_object_unref(binding);
        }
        g_strfreev(paths);
        if (custom)
            g_settings_schema_unref(custom);
    }
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return holder;
}

bool isComponent(const QString& unique, const QString& component) {
    return !component.isEmpty() && (unique == component || unique.endsWith(u'_' + component));
}

QDBusMessage actionCall(int key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                       QStringLiteral("action"));
    call << key;
    return call;
}

// kglobalaccel's answer to "action": the shortcut that holds the key, in the user's words.
std::optional<QString> holderIn(const QDBusMessage& answer, const QString& ownComponent) {
    const QDBusReply<QStringList> reply(answer);
    // [component, action, component's name, action's name]
    if (!reply.isValid() || reply.value().size() < 4 || reply.value().at(0).isEmpty())
        return std::nullopt;
    const QStringList action = reply.value();
    if (isComponent(action.at(0), ownComponent))
        return std::nullopt;
    const QString component = action.at(2).isEmpty() ? action.at(0) : action.at(2);
    const QString name = action.at(3).isEmpty() ? action.at(1) : action.at(3);
    return name == component ? component : QStringLiteral("%1: %2").arg(component, name);
}

// kglobalaccel's answer to "allMainComponents": the unique name of the component that is
// `component` or ends in "_" + `component`; empty when there is none.
QString uniqueComponentIn(const QDBusMessage& answer, const QString& component) {
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    QString unique;
    const QDBusArgument names = answer.arguments().constFirst().value<QDBusArgument>();
    names.beginArray();
    while (!names.atEnd()) {
        QStringList entry;
        names >> entry;
        const QString name = entry.value(0);
        if (isComponent(name, component))
            unique = name;
    }
    names.endArray();
    return unique;
}

// A key sequence as kglobalaccel passes it on the bus: its four keys, unused ones 0.
struct KdeKeySequence {
    QList<int> keys;
};

QDBusArgument& operator<<(QDBusArgument& argument, const KdeKeySequence& sequence) {
    argument.beginStructure();
    argument << sequence.keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KdeKeySequence& sequence) {
    argument.beginStructure();
    argument >> sequence.keys;
    argument.endStructure();
    return argument;
}

// The unique name of the component that is `component` or ends in "_" + `component`, as
// kglobalaccel lists it; empty when it has none or does not answer in time.
QCoro::Task<QString> kdeUniqueComponent(QDBusConnection bus, QString component, int deadlineMs) {
    co_return uniqueComponentIn(
        co_await DBusCall::answer(
            bus,
            QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                           QStringLiteral("allMainComponents")),
            std::chrono::milliseconds(deadlineMs)),
        component);
}

// kglobalaccel's answer to "shortcut": the keys in force.
std::optional<QList<int>> keysIn(const QDBusMessage& answer) {
    const QDBusReply<QList<int>> reply(answer);
    if (!reply.isValid())
        return std::nullopt;
    QList<int> keys;
    for (int key : reply.value()) {
        if (key != 0)
            keys << key;
    }
    return keys;
}

}  // namespace

Desktop desktopOf(const QString& currentDesktop) {
    const QStringList names = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return Desktop::kde;
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return Desktop::gnome;
    }
    return Desktop::other;
}

Desktop currentDesktop() {
    return desktopOf(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

QCoro::Task<std::optional<QString>> holderOf(Desktop desktop, QDBusConnection bus, quint32 keyCode,
                                             quint32 carbonModifiers, QString ownComponent) {
    switch (desktop) {
        case Desktop::kde:
            co_return co_await kdeHolderOfAsync(std::move(bus), keyCode, carbonModifiers, std::move(ownComponent));
        case Desktop::gnome:
            co_return gnomeHolderOf(keyCode, carbonModifiers);
        case Desktop::other:
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

std::optional<QString> gnomeHolderOf(quint32 keyCode, quint32 carbonModifiers) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    for (const char* schemaId : gnomeSchemas) {
        if (auto holder = gnomeHolderIn(source, schemaId, keyCode, carbonModifiers))
            return holder;
    }
    return std::nullopt;
}

bool gnomeAcceleratorMatches(const QString& accelerator, quint32 keyCode, quint32 carbonModifiers) {
    const std::optional<unsigned long> wanted = carbonKeySymbol(keyCode);
    const std::optional<GnomeAccelerator> parsed = parseGnomeAccelerator(accelerator);
    return wanted && parsed && parsed->modifiers == carbonModifiers && parsed->symbol == lowerKeySymbol(*wanted);
}

std::optional<std::pair<quint32, quint32>> gnomeKeyOf(const QString& accelerator) {
    const std::optional<GnomeAccelerator> parsed = parseGnomeAccelerator(accelerator);
    const std::optional<quint32> keyCode = parsed ? carbonKeyCodeForKeySymbol(parsed->symbol) : std::nullopt;
    if (!keyCode)
        return std::nullopt;
    return std::pair{*keyCode, parsed->modifiers};
}

bool gnomeCommandTogglesThePanel(const QString& command) {
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.toUtf8().constData(), nullptr, &argv, nullptr))
        return false;
    QStringList arguments;
    for (gchar** argument = argv; argument && *argument; ++argument)
        arguments << QString::fromUtf8(*argument);
    g_strfreev(argv);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.constFirst().section(u'/', -1);
    return program == u"zumvel-toggle-panel" ||
           (program == u"zumvel" && arguments.mid(1).contains(QStringLiteral("--toggle-panel")));
}

QString gnomeAccelerator(quint32 keyCode, quint32 carbonModifiers) {
    const std::optional<unsigned long> symbol = carbonKeySymbol(keyCode);
    const QString name = symbol ? keySymbolName(*symbol) : QString();
    if (name.isEmpty())
        return {};
    QString accelerator;
    if (carbonModifiers & 0x1000)
        accelerator += QStringLiteral("<Control>");
    if (carbonModifiers & 0x200)
        accelerator += QStringLiteral("<Shift>");
    if (carbonModifiers & 0x800)
        accelerator += QStringLiteral("<Alt>");
    if (carbonModifiers & 0x100)
        accelerator += QStringLiteral("<Super>");
    return accelerator + name;
}

int kdeKey(quint32 keyCode, quint32 carbonModifiers) {
    const std::optional<int> key = qtKeyForCarbonKeyCode(keyCode);
    if (!key)
        return 0;
    int combination = *key;
    if (carbonModifiers & 0x100)
        combination |= Qt::META;
    if (carbonModifiers & 0x200)
        combination |= Qt::SHIFT;
    if (carbonModifiers & 0x800)
        combination |= Qt::ALT;
    if (carbonModifiers & 0x1000)
        combination |= Qt::CTRL;
    return combination;
}

QCoro::Task<std::optional<QString>> kdeHolderOfAsync(QDBusConnection bus, quint32 keyCode, quint32 carbonModifiers,
                                                     QString ownComponent, int deadlineMs) {
    const int key = kdeKey(keyCode, carbonModifiers);
    if (key == 0 || !bus.isConnected())
        co_return std::nullopt;
    co_return holderIn(co_await DBusCall::answer(bus, actionCall(key), std::chrono::milliseconds(deadlineMs)),
                       ownComponent);
}

QCoro::Task<std::optional<QList<int>>> kdeActiveKeysAsync(QDBusConnection bus, QString component, QString action,
                                                          int deadlineMs) {
    if (!bus.isConnected())
        co_return std::nullopt;
    const QString unique = co_await kdeUniqueComponent(bus, component, deadlineMs);
    if (unique.isEmpty())
        co_return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                       QStringLiteral("shortcut"));
    call << QStringList{unique, action, QString(), QString()};
    co_return keysIn(co_await DBusCall::answer(bus, call, std::chrono::milliseconds(deadlineMs)));
}

QCoro::Task<std::optional<QString>> kdeUnboundPortalShortcut(QDBusConnection bus, quint32 keyCode,
                                                             quint32 carbonModifiers) {
    if (!bus.isConnected())
        co_return std::nullopt;
    const QDBusMessage components = co_await DBusCall::answer(
        bus,
        QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                       QStringLiteral("allMainComponents")),
        std::chrono::milliseconds(kdeAnswerDeadlineMs));
    if (components.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    const QString unique = uniqueComponentIn(components, PortalGlobalHotKeyService::sessionToken);
    std::optional<QList<int>> keys = QList<int>();
    if (!unique.isEmpty()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                           QStringLiteral("shortcut"));
        call << QStringList{unique, PortalGlobalHotKeyService::shortcutId, QString(), QString()};
        keys = keysIn(co_await DBusCall::answer(bus, call, std::chrono::milliseconds(kdeAnswerDeadlineMs)));
    }
    if (!keys || !keys->isEmpty())
        co_return std::nullopt;
    const std::optional<QString> holder = co_await kdeHolderOfAsync(bus, keyCode, carbonModifiers);
    co_return holder.value_or(QString());
}

QCoro::Task<bool> kdeAssignPortalShortcut(QDBusConnection bus, quint32 keyCode, quint32 carbonModifiers) {
    const int key = kdeKey(keyCode, carbonModifiers);
    if (key == 0 || !bus.isConnected())
        co_return false;
    const QString unique =
        co_await kdeUniqueComponent(bus, PortalGlobalHotKeyService::sessionToken, kdeAnswerDeadlineMs);
    if (unique.isEmpty())
        co_return false;
    // kglobalaccel drops a key another shortcut holds, leaving the application's with none.
    if (co_await kdeHolderOfAsync(bus, keyCode, carbonModifiers, unique))
        co_return false;
    qDBusRegisterMetaType<KdeKeySequence>();
    qDBusRegisterMetaType<QList<KdeKeySequence>>();
    const QStringList action{unique, PortalGlobalHotKeyService::shortcutId, QString(), QString()};
    QDBusMessage call = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                       QStringLiteral("setForeignShortcutKeys"));
    call << action << QVariant::fromValue(QList<KdeKeySequence>{KdeKeySequence{{key, 0, 0, 0}}});
    const QDBusMessage answer = co_await DBusCall::answer(bus, call, std::chrono::milliseconds(kdeAnswerDeadlineMs));
    if (answer.type() != QDBusMessage::ReplyMessage)
        co_return false;
    const std::optional<QList<int>> keys = co_await kdeActiveKeysAsync(bus, PortalGlobalHotKeyService::sessionToken,
                                                                       PortalGlobalHotKeyService::shortcutId);
    co_return keys && keys->contains(key);
}

}  // namespace DesktopKeyBindings
