#pragma once

#include "platform/NativeWindowSource.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <vector>

#include <QCoro/QCoroTask>

class QTemporaryFile;
class QTimer;

// The window in front as KWin knows it. KWin tells no client which window is active; a script
// of its own, loaded through its scripting D-Bus interface for each question, reads the active
// window and calls back on this object (a script can call D-Bus but serve nothing). Another,
// loaded for the source's life, tells each window KWin activates as the focus moves, so that the
// window in front before a hot key is known at the key, not from an answer that may come after
// the panel or another window has taken the focus. GUI thread.
class KWinNativeWindowSource : public QObject, public NativeWindowSource {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zumvel.ActiveNativeWindow")

public:
    explicit KWinNativeWindowSource(QDBusConnection bus, QObject* parent = nullptr);
    ~KWinNativeWindowSource() override;

    // Whether KWin's scripting interface is on the bus.
    static QCoro::Task<bool> isOffered(QDBusConnection bus);

    void queryActiveWindow(Answer done) override;
    std::vector<NativeWindow> recentlyActive() const override { return m_recent; }

    // How long a question waits for the script's answer.
    static constexpr int answerTimeoutMs = 2000;

public Q_SLOTS:
    // The script's answer: empty id when no window is active.
    Q_SCRIPTABLE void tell(const QString& token, const QString& id, const QString& applicationClass,
                           const QString& processId);
    // The focus script's word: KWin has activated this window.
    Q_SCRIPTABLE void activated(const QString& token, const QString& id, const QString& applicationClass,
                                const QString& processId);

private:
    struct Pending {
        Answer done;
        QTemporaryFile* script = nullptr;
        QTimer* timeout = nullptr;
    };
    void finish(const QString& token, const std::optional<NativeWindow>& window);
    void followFocus();
    void loadScript(const QString& fileName, const QString& plugin);
    void unloadScript(const QString& plugin);

    QDBusConnection m_bus;
    bool m_registered = false;
    QHash<QString, Pending> m_pending;
    // The focus script's file until KWin has run it, its token (empty when it was not loaded) and
    // what it has told.
    QTemporaryFile* m_focusScript = nullptr;
    QString m_focusToken;
    std::vector<NativeWindow> m_recent;
};
