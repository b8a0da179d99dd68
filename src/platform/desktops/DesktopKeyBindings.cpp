/*
 * Finds which of the desktop's own shortcuts already holds a key and, on Plasma, registers or
 * assigns keys through kglobalaccel over D-Bus. GNOME is read synchronously from GSettings.
 * gnomeHolderOf walks a fixed list of schemas, and each schema's keys and custom bindings are
 * parsed by parseGnomeAccelerator and compared as Carbon modifier bits plus a lower-case keysym.
 * Plasma is asked through coroutines that each await kglobalaccel calls under a deadline, and the
 * private helpers turn each reply into an optional, so a missing or late answer ends as none or
 * false. Keys convert between Carbon key codes with modifier bits, GNOME accelerator strings,
 * kglobalaccel's Qt key numbers and Plasma's key text.
 */
#include "platform/desktops/DesktopKeyBindings.h"

#include "platform/CarbonKeySymbols.h"
#include "platform/core/AppIdentity.h"
#include "platform/dbus/DBusCall.h"
#include "platform/portal/PortalGlobalHotKeyService.h"
#include "platform/portal/PortalHostRegistry.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QRegularExpression>

#include <utility>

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

// Reads each <...> group as a modifier and takes the text after the last group's end as the key
// name. Example: "<Primary><Super>z" gives 0x1000 | 0x100 = 0x1100 and the keysym of z. Modifier
// names are lower-cased first, so "<CONTROL>" counts, and a group that names no known modifier
// rejects the whole string.
std::optional<GnomeAccelerator> parseGnomeAccelerator(const QString& accelerator) {
    static const QRegularExpression modifierPattern(QStringLiteral("<([^>]*)>"));
    quint32 modifiers = 0;
    QRegularExpressionMatchIterator it = modifierPattern.globalMatch(accelerator);
    qsizetype keyStart = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1).toLower();
        keyStart = match.capturedEnd();
        // Each accepted spelling sets one Carbon bit, so a modifier written twice just sets the
        // same bit again.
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
    // With no groups, keyStart stays 0 and the whole trimmed string is the key name; when
    // keySymbolNamed finds no symbol for what is left, the accelerator is rejected.
    const std::optional<unsigned long> symbol = keySymbolNamed(accelerator.mid(keyStart).trimmed());
    if (!symbol)
        return std::nullopt;
    // The symbol is lowered so that "<Shift>A" and "<Shift>a" compare alike;
    // gnomeAcceleratorMatches lowers the wanted symbol the same way.
    return GnomeAccelerator{modifiers, lowerKeySymbol(*symbol)};
}

// Accepts both shapes a GNOME key can hold, a string array or a single string; a value of any
// other type yields an empty list and so never matches.
QStringList acceleratorsOf(GSettings* settings, const char* key) {
    QStringList accelerators;
    GVariant* value = g_settings_get_value(settings, key);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(value, &count);
        for (gsize i = 0; i < count; ++i)
            accelerators << QString::fromUtf8(strings[i]);
        // The array from g_variant_get_strv points into the variant's own strings, so only the
        // array is freed here, and the QString copies must be taken before the variant is released
        // below.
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
    // TRUE makes the lookup search the parent sources as well, so schemas installed outside the
    // default directory still count.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return std::nullopt;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    std::optional<QString> holder;
    gchar** keys = g_settings_schema_list_keys(schema);
    // Keys are scanned in the schema's listed order. The loop condition tests holder because the
    // inner break only leaves the loop over accelerators, and the first matching key wins.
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
        // Without the relocatable custom schema, paths stays null and the loop below does nothing.
        // A relocatable schema needs the path given to g_settings_new_full.
        gchar** paths = custom ? g_settings_get_strv(settings, "custom-keybindings") : nullptr;
        for (gchar** path = paths; path && *path && !holder; ++path) {
            // Entries under the application's own prefix are skipped, so its own hot keys never
            // count as holding a key.
            if (g_str_has_prefix(*path, gnomeOwnCustomBindingPrefix))
                continue;
            GSettings* binding = g_settings_new_full(custom, nullptr, *path);
            gchar* accelerator = g_settings_get_string(binding, "binding");
            gchar* command = g_settings_get_string(binding, "command");
            // The user's own shortcut that runs the application's toggle holds the key for it.
            const bool toggles = gnomeCommandTogglesThePanel(QString::fromUtf8(command));
            g_free(command);
            // A match reports the entry's user-given name rather than its path, since that is what
            // the user sees in the system's shortcut settings.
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
    // settings is released only after the custom list is read, because that list comes from the
    // same settings object.
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return holder;
}

// Matches a kglobalaccel component name exactly, or as a suffix after an underscore. With
// component "abc", both "abc" and "x_abc" match but "xabc" does not. An empty component never
// matches, so a caller with no own component excludes nothing.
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
    // An error reply, fewer than four fields, or an empty component name all mean that no shortcut
    // holds the key.
    const QDBusReply<QStringList> reply(answer);
    // [component, action, component's name, action's name]
    if (!reply.isValid() || reply.value().size() < 4 || reply.value().at(0).isEmpty())
        return std::nullopt;
    const QStringList action = reply.value();
    // The application's own component is left out, so its own binding never counts as holding the
    // key against it.
    if (isComponent(action.at(0), ownComponent))
        return std::nullopt;
    // Friendly names win, and the unique names fill in where they are empty. Example: ["c", "a",
    // "Comp", "Act"] gives "Comp: Act", while ["c", "a", "Comp", "Comp"] gives just "Comp".
    const QString component = action.at(2).isEmpty() ? action.at(0) : action.at(2);
    const QString name = action.at(3).isEmpty() ? action.at(1) : action.at(3);
    return name == component ? component : QStringLiteral("%1: %2").arg(component, name);
}

// kglobalaccel's answer to "allMainComponents": the unique name of the component that is
// `component` or ends in "_" + `component`; empty when there is none.
QString uniqueComponentIn(const QDBusMessage& answer, const QString& component) {
    // An error, or a reply cut off by the deadline, yields an empty name. Each array element is a
    // string list whose first entry is the component's unique name. When several components fit,
    // the last one listed wins.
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

// Writes a sequence as a structure holding an int array, the (ai) element of a(ai); operator>>
// below must read the same shape for replies to demarshal.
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

// kglobalaccel's components, as its answer to "allMainComponents".
QCoro::Task<QDBusMessage> kdeComponents(QDBusConnection bus, int deadlineMs) {
    // The deadline is handed to DBusCall, and callers treat anything other than a ReplyMessage as
    // no answer.
    co_return co_await DBusCall::answer(
        bus,
        QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                       QStringLiteral("allMainComponents")),
        std::chrono::milliseconds(deadlineMs));
}

// The unique name of the component that is `component` or ends in "_" + `component`, as
// kglobalaccel lists it; empty when it has none or does not answer in time.
QCoro::Task<QString> kdeUniqueComponent(QDBusConnection bus, QString component, int deadlineMs) {
    co_return uniqueComponentIn(co_await kdeComponents(bus, deadlineMs), component);
}

// The component the desktop portal made for the application's shortcut, in kglobalaccel's answer
// to "allMainComponents": named after the application's id where the portal took it (and
// kglobalaccel made it), else after the portal session's token; empty when there is none.
QString portalComponentIn(const QDBusMessage& answer) {
    const QString named = uniqueComponentIn(answer, AppIdentity::bundleIdentifier());
    return named.isEmpty() ? uniqueComponentIn(answer, PortalGlobalHotKeyService::sessionToken) : named;
}

// setShortcutKeys' flags: the action's application runs; the keys given stand over the ones kept;
// the keys given are the action's default.
constexpr uint kdeSetPresent = 2;
// The flags are OR'ed into setShortcutKeys' last argument, as kdeRegisterShortcut does with
// SetPresent and NoAutoloading.
constexpr uint kdeNoAutoloading = 4;
constexpr uint kdeIsDefault = 8;

// Key sequences as the bus carries them (a(ai)): each one's first key.
QList<int> firstKeysOf(const QVariant& value) {
    // Only a value that holds a QDBusArgument is read, and anything else gives an empty list.
    // Sequences with no first key, or a first key of 0, are dropped, so a cleared shortcut reads
    // as having no keys.
    QList<KdeKeySequence> sequences;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> sequences;
    QList<int> keys;
    for (const KdeKeySequence& sequence : sequences) {
        if (!sequence.keys.isEmpty() && sequence.keys.constFirst() != 0)
            keys << sequence.keys.constFirst();
    }
    return keys;
}

// One key as the only key sequence of a shortcut, as the bus carries key sequences (a(ai)).
QVariant kdeKeySequences(int key) {
    // Both types are registered before the QVariant is built, so the bus can marshal the list when
    // the call is sent.
    qDBusRegisterMetaType<KdeKeySequence>();
    qDBusRegisterMetaType<QList<KdeKeySequence>>();
    // The one key is padded to four with zeros, the shape kglobalaccel passes. Example: key k
    // gives [(k, 0, 0, 0)].
    return QVariant::fromValue(QList<KdeKeySequence>{KdeKeySequence{{key, 0, 0, 0}}});
}

// kglobalaccel's answer to "setShortcutKeys": the keys in force, each sequence's first.
std::optional<QList<int>> sequencesIn(const QDBusMessage& answer) {
    // Only a real reply with an argument counts; an empty list returned here means kglobalaccel
    // kept no key, which is different from none.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    return firstKeysOf(answer.arguments().constFirst());
}

// kglobalaccel's answer to "shortcut": the keys in force.
std::optional<QList<int>> keysIn(const QDBusMessage& answer) {
    // Zeros are dropped, so an action without a key reads as an empty list, while an invalid reply
    // reads as none.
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

// The value is a colon-separated list, and the first name that is KDE or GNOME, in any case,
// decides. Example: "ubuntu:GNOME" gives gnome, "X-Other" gives other, and an empty value gives
// other.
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
    // GNOME's lookup runs synchronously inside the coroutine, while Plasma's awaits kglobalaccel;
    // other desktops are never asked.
    switch (desktop) {
        case Desktop::kde:
            co_return co_await kdeHolderOfAsync(std::move(bus), keyCode, carbonModifiers, std::move(ownComponent));
        case Desktop::gnome:
            co_return gnomeHolderOf(keyCode, carbonModifiers);
        case Desktop::other:
            co_return std::nullopt;
    }
    // Reached only for a Desktop value outside the three enumerators.
    co_return std::nullopt;
}

std::optional<QString> gnomeHolderOf(quint32 keyCode, quint32 carbonModifiers) {
    // With no schema source, nothing can be read and the key is reported free.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    // Schemas are tried in the array's order, and the first holder found wins.
    for (const char* schemaId : gnomeSchemas) {
        if (auto holder = gnomeHolderIn(source, schemaId, keyCode, carbonModifiers))
            return holder;
    }
    return std::nullopt;
}

bool gnomeAcceleratorMatches(const QString& accelerator, quint32 keyCode, quint32 carbonModifiers) {
    // Both sides become modifier bits plus a lowered keysym, and the modifiers must be equal
    // exactly, so "<Control>z" does not match Control+Shift+Z. A key code without a keysym, or an
    // accelerator that does not parse, never matches.
    const std::optional<unsigned long> wanted = carbonKeySymbol(keyCode);
    const std::optional<GnomeAccelerator> parsed = parseGnomeAccelerator(accelerator);
    return wanted && parsed && parsed->modifiers == carbonModifiers && parsed->symbol == lowerKeySymbol(*wanted);
}

std::optional<std::pair<quint32, quint32>> gnomeKeyOf(const QString& accelerator) {
    const std::optional<GnomeAccelerator> parsed = parseGnomeAccelerator(accelerator);
    // The lowered keysym is mapped back to a key code; when the parse fails, the lookup is skipped
    // and none is returned.
    const std::optional<quint32> keyCode = parsed ? carbonKeyCodeForKeySymbol(parsed->symbol) : std::nullopt;
    if (!keyCode)
        return std::nullopt;
    return std::pair{*keyCode, parsed->modifiers};
}

bool gnomeCommandTogglesThePanel(const QString& command) {
    gchar** argv = nullptr;
    // The command is split by shell quoting rules, and a command that fails to parse is not the
    // toggle.
    if (!g_shell_parse_argv(command.toUtf8().constData(), nullptr, &argv, nullptr))
        return false;
    QStringList arguments;
    for (gchar** argument = argv; argument && *argument; ++argument)
        arguments << QString::fromUtf8(*argument);
    g_strfreev(argv);
    if (arguments.isEmpty())
        return false;
    // Only the program's file name counts, so a full path to the toggle program matches as well.
    // The toggle flag counts only among the arguments after the program.
    const QString program = arguments.constFirst().section(u'/', -1);
    return program == u"zumvel-toggle-panel" ||
           (program == u"zumvel" && arguments.mid(1).contains(QStringLiteral("--toggle-panel")));
}

// Modifiers are written in a fixed order, Control, Shift, Alt, Super, before the key name.
// Example: 0x1000 | 0x100 with z gives "<Control><Super>z", which parseGnomeAccelerator reads back
// to the same bits.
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

// The Carbon modifier bits and the Qt modifiers kglobalaccel's key numbers carry for them, both ways.
constexpr std::pair<quint32, int> kdeModifiers[] = {
    {0x100, int(Qt::META)}, {0x200, int(Qt::SHIFT)}, {0x800, int(Qt::ALT)}, {0x1000, int(Qt::CTRL)}};

// Starts from Qt's key and ORs in Qt's flag for each Carbon bit in kdeModifiers; Carbon bits
// outside that table are dropped. A result of 0 makes callers skip the call to kglobalaccel.
int kdeKey(quint32 keyCode, quint32 carbonModifiers) {
    const std::optional<int> key = qtKeyForCarbonKeyCode(keyCode);
    if (!key)
        return 0;
    int combination = *key;
    for (const auto& [carbon, qt] : kdeModifiers) {
        if (carbonModifiers & carbon)
            combination |= qt;
    }
    return combination;
}

std::optional<std::pair<quint32, quint32>> kdeKeyOf(int key) {
    // Any modifier flag outside the four mapped ones, such as Qt::KeypadModifier, rejects the key
    // because the setting has no bit for it.
    const int modifierBits = key & int(Qt::KeyboardModifierMask);
    if (modifierBits & ~int(Qt::META | Qt::SHIFT | Qt::ALT | Qt::CTRL))
        return std::nullopt;
    const std::optional<quint32> keyCode = carbonKeyCodeForQtKey(key & ~int(Qt::KeyboardModifierMask));
    if (!keyCode)
        return std::nullopt;
    quint32 modifiers = 0;
    for (const auto& [carbon, qt] : kdeModifiers) {
        if (modifierBits & qt)
            modifiers |= carbon;
    }
    return std::pair{*keyCode, modifiers};
}

QCoro::Task<std::optional<QString>> kdeHolderOfAsync(QDBusConnection bus, quint32 keyCode, quint32 carbonModifiers,
                                                     QString ownComponent, int deadlineMs) {
    // No call is made for a key without a Qt number or when the bus is not connected. ownComponent
    // is passed on to holderIn, which excludes the application's own binding.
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
    // Two calls in turn: the first resolves the unique component name, then "shortcut" asks with a
    // four-field id whose friendly names are left empty.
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
    const QDBusMessage components = co_await kdeComponents(bus, kdeAnswerDeadlineMs);
    if (components.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    const QString unique = portalComponentIn(components);
    // keys starts as an empty list, so a missing portal component counts as holding no key. Only a
    // failed "shortcut" call or a non-empty key list ends in none.
    std::optional<QList<int>> keys = QList<int>();
    if (!unique.isEmpty()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                           QStringLiteral("shortcut"));
        call << QStringList{unique, PortalGlobalHotKeyService::shortcutId, QString(), QString()};
        keys = keysIn(co_await DBusCall::answer(bus, call, std::chrono::milliseconds(kdeAnswerDeadlineMs)));
    }
    if (!keys || !keys->isEmpty())
        co_return std::nullopt;
    // Asked with no own component. An empty string then means that the portal shortcut has no key
    // and nothing else holds the key; a failed holder query reads the same way.
    const std::optional<QString> holder = co_await kdeHolderOfAsync(bus, keyCode, carbonModifiers);
    co_return holder.value_or(QString());
}

QCoro::Task<bool> kdeSetForeignShortcut(QDBusConnection bus, QStringList actionId, int key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                       QStringLiteral("setForeignShortcutKeys"));
    call << actionId << kdeKeySequences(key);
    // Success means only that kglobalaccel replied; it does not show which keys it kept.
    const QDBusMessage answer = co_await DBusCall::answer(bus, call, std::chrono::milliseconds(kdeAnswerDeadlineMs));
    co_return answer.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> kdeAssignPortalShortcut(QDBusConnection bus, quint32 keyCode, quint32 carbonModifiers) {
    const int key = kdeKey(keyCode, carbonModifiers);
    if (key == 0 || !bus.isConnected())
        co_return false;
    const QDBusMessage components = co_await kdeComponents(bus, kdeAnswerDeadlineMs);
    // Components are fetched once, and any failed or late answer shows up as an empty unique name.
    // The holder check passes unique as the own component, so the portal shortcut's current key
    // does not count as taken.
    const QString unique = portalComponentIn(components);
    if (unique.isEmpty())
        co_return false;
    // kglobalaccel drops a key another shortcut holds, leaving the application's with none.
    if (co_await kdeHolderOfAsync(bus, keyCode, carbonModifiers, unique))
        co_return false;
    // A named local: GCC 12 mishandles a temporary made inside a co_await expression.
    const QStringList action{unique, PortalGlobalHotKeyService::shortcutId, QString(), QString()};
    // After the set call, the keys in force are read back, because a reply alone does not show
    // that kglobalaccel kept the key.
    const bool answered = co_await kdeSetForeignShortcut(bus, action, key);
    if (!answered)
        co_return false;
    const std::optional<QList<int>> keys =
        co_await kdeActiveKeysAsync(bus, unique, PortalGlobalHotKeyService::shortcutId);
    co_return keys && keys->contains(key);
}

QCoro::Task<std::optional<bool>> kdeHasPortalComponent(QDBusConnection bus) {
    if (!bus.isConnected())
        co_return std::nullopt;
    const QDBusMessage answer = co_await kdeComponents(bus, kdeAnswerDeadlineMs);
    if (answer.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    // The portal names the component after the application's id where it took one, else after the
    // session's token; a component named after the token while the portal knows the id is one an
    // earlier run left in the desktop's file.
    if (!uniqueComponentIn(answer, AppIdentity::bundleIdentifier()).isEmpty())
        co_return true;
    // && makes the registry query run only when no component is named after the id.
    co_return !PortalHostRegistry::knowsApplicationId(bus) &&
        !uniqueComponentIn(answer, PortalGlobalHotKeyService::sessionToken).isEmpty();
}

// The calls run in order: doRegister must be answered before any keys are set. The default-setting
// call's answer is ignored, so a failure there does not stop the active setting, and only the last
// reply decides the result.
QCoro::Task<std::optional<QList<int>>> kdeRegisterShortcut(QDBusConnection bus, QStringList actionId, int key) {
    if (key == 0 || !bus.isConnected())
        co_return std::nullopt;
    const auto deadline = std::chrono::milliseconds(kdeAnswerDeadlineMs);
    QDBusMessage registration = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath,
                                                               kglobalaccelInterface, QStringLiteral("doRegister"));
    registration << actionId;
    const QDBusMessage registered = co_await DBusCall::answer(bus, registration, deadline);
    if (registered.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    const QVariant keys = kdeKeySequences(key);
    // The key the application's setting holds is the shortcut's default too (what the system's
    // shortcut settings go back to).
    QDBusMessage byDefault = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath,
                                                            kglobalaccelInterface, QStringLiteral("setShortcutKeys"));
    // The default flag alone records what the system's settings reset to, without making it the
    // key in force.
    byDefault << actionId << keys << uint(kdeIsDefault);
    const QDBusMessage defaulted = co_await DBusCall::answer(bus, byDefault, deadline);
    Q_UNUSED(defaulted);
    QDBusMessage active = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                         QStringLiteral("setShortcutKeys"));
    // This call makes the key active over any kept one and marks the application as running. Its
    // reply lists the keys kglobalaccel then holds, empty when another shortcut kept the key.
    active << actionId << keys << uint(kdeSetPresent | kdeNoAutoloading);
    co_return sequencesIn(co_await DBusCall::answer(bus, active, deadline));
}

// Sequences whose first key is 0 are already dropped, so a cleared shortcut gives none.
std::optional<int> kdeFirstKeyOf(const QVariant& sequences) {
    const QList<int> keys = firstKeysOf(sequences);
    return keys.isEmpty() ? std::nullopt : std::optional<int>(keys.constFirst());
}

void kdeSetShortcutInactive(const QDBusConnection& bus, const QStringList& actionId) {
    QDBusMessage call = QDBusMessage::createMethodCall(kglobalaccelService, kglobalaccelPath, kglobalaccelInterface,
                                                       QStringLiteral("setInactive"));
    call << actionId;
    // Auto-start is off, so telling kglobalaccel that the shortcut is gone never starts the
    // service just to receive it; send does not wait for a reply.
    call.setAutoStartService(false);
    bus.send(call);
}

// Capitalizes the name's first letter and joins Meta, Ctrl, Alt and Shift, in that order, with
// '+'. Example: 0x1000 | 0x100 with z gives "Meta+Ctrl+Z". The empty check comes first, so name[0]
// exists.
QString kdeKeyText(quint32 keyCode, quint32 carbonModifiers) {
    const std::optional<unsigned long> symbol = carbonKeySymbol(keyCode);
    QString name = symbol ? keySymbolName(*symbol) : QString();
    if (name.isEmpty())
        return {};
    name[0] = name[0].toUpper();
    QStringList parts;
    if (carbonModifiers & 0x100)
        parts << QStringLiteral("Meta");
    if (carbonModifiers & 0x1000)
        parts << QStringLiteral("Ctrl");
    if (carbonModifiers & 0x800)
        parts << QStringLiteral("Alt");
    if (carbonModifiers & 0x200)
        parts << QStringLiteral("Shift");
    parts << name;
    return parts.join(u'+');
}

}  // namespace DesktopKeyBindings
