#include "platform/desktops/KWinNativeWindowSource.h"

#include "platform/core/AppLog.h"
#include "platform/portal/DBusCall.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kScriptingPath = QStringLiteral("/Scripting");
const QString kScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString kPath = QStringLiteral("/org/zumvel/ActiveNativeWindow");
const QString kInterface = QStringLiteral("org.zumvel.ActiveNativeWindow");

QString pluginName(const QString& token) {
    return QStringLiteral("zumvel-active-window-") + token;
}

// Reads the active window and calls back with the token. KWin 5 names it activeClient, KWin 6
// activeWindow.
QString script(const QString& service, const QString& token) {
    return QStringLiteral(
               "var w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;\n"
               "callDBus(\"%1\", \"%2\", \"%3\", \"tell\", \"%4\", w ? String(w.internalId) : \"\",\n"
               "         w ? String(w.resourceClass) : \"\", w ? String(w.pid) : \"0\");\n")
        .arg(service, kPath, kInterface, token);
}

}  // namespace

KWinNativeWindowSource::KWinNativeWindowSource(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    m_registered = m_bus.isConnected() && m_bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots);
    if (!m_registered)
        AppLog::warning(u"Keystrokes", QStringLiteral("KWin cannot tell this application the window in front: the "
                                                      "answering object could not be put on the session bus"));
}

KWinNativeWindowSource::~KWinNativeWindowSource() {
    for (const QString& token : m_pending.keys())
        finish(token, std::nullopt);
    if (m_registered)
        m_bus.unregisterObject(kPath);
}

QCoro::Task<bool> KWinNativeWindowSource::isOffered(QDBusConnection bus) {
    co_return co_await DBusCall::hasOwner(bus, kService, std::chrono::milliseconds(answerTimeoutMs));
}

void KWinNativeWindowSource::queryActiveWindow(Answer done) {
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    auto* file = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/zumvel-kwin-XXXXXX.js"), this);
    if (!m_registered || !file->open() || file->write(script(m_bus.baseService(), token).toUtf8()) < 0 ||
        !file->flush()) {
        delete file;
        QTimer::singleShot(0, this, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    auto* timeout = new QTimer(this);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [this, token] {
        AppLog::info(u"Keystrokes", QStringLiteral("KWin did not tell the window in front in time"));
        finish(token, std::nullopt);
    });
    m_pending.insert(token, Pending{std::move(done), file, timeout});
    timeout->start(answerTimeoutMs);
    // KWin handles the two calls in the order sent: the script is loaded, then run.
    QDBusMessage load =
        QDBusMessage::createMethodCall(kService, kScriptingPath, kScriptingInterface, QStringLiteral("loadScript"));
    load.setArguments({file->fileName(), pluginName(token)});
    m_bus.asyncCall(load);
    m_bus.asyncCall(
        QDBusMessage::createMethodCall(kService, kScriptingPath, kScriptingInterface, QStringLiteral("start")));
}

void KWinNativeWindowSource::tell(const QString& token, const QString& id, const QString& applicationClass,
                                  const QString& processId) {
    if (!m_pending.contains(token))
        return;
    finish(token,
           id.isEmpty() ? std::nullopt : std::optional(NativeWindow{id, applicationClass, processId.toLongLong()}));
}

void KWinNativeWindowSource::finish(const QString& token, const std::optional<NativeWindow>& window) {
    const auto found = m_pending.find(token);
    if (found == m_pending.end())
        return;
    Pending pending = std::move(*found);
    m_pending.erase(found);
    QDBusMessage unload =
        QDBusMessage::createMethodCall(kService, kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"));
    unload.setArguments({pluginName(token)});
    m_bus.asyncCall(unload);
    delete pending.timeout;
    delete pending.script;
    if (pending.done)
        pending.done(window);
}
