#include "desktop/FrontmostApplicationTracker.h"

#include "desktop/ClipboardSelectionMonitor.h"
#include "platform/ActiveWindowSource.h"
#include "platform/DesktopServices.h"
#include "platform/KeystrokeInjector.h"
#include "platform/NativeWindowSource.h"
#include "platform/PasteKeys.h"
#include "platform/core/AppLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <functional>

FrontmostApplicationTracker::FrontmostApplicationTracker(ActiveWindowSource& activeWindows,
                                                         KeystrokeInjector& keystrokes,
                                                         ClipboardSelectionMonitor& monitor, Options options,
                                                         QObject* parent)
    : QObject(parent),
      m_activeWindows(activeWindows),
      m_keystrokes(keystrokes),
      m_monitor(monitor),
      m_options(std::move(options)) {}

FrontmostApplicationTracker& FrontmostApplicationTracker::shared() {
    static auto* tracker = [] {
        DesktopServices& services = DesktopServices::shared();
        // Qt names its windows' class after the application name.
        Options options{QCoreApplication::applicationPid(), QCoreApplication::applicationName()};
        options.nativeKeystrokes = services.nativeKeystrokes.get();
        options.nativeWindows = services.nativeWindows.get();
        return new FrontmostApplicationTracker(*services.activeWindows, *services.keystrokes,
                                               ClipboardSelectionMonitor::shared(), options);
    }();
    return *tracker;
}

bool FrontmostApplicationTracker::isThisApplication(const ActiveWindow& window) const {
    return window.processId == m_options.ownProcessId || window.applicationClass == m_options.ownApplicationClass;
}

void FrontmostApplicationTracker::remember(const std::optional<ActiveWindow>& window) {
    if (m_options.nativeKeystrokes && !window) {
        // Wayland: no X11 window in front means a native window is.
        m_nativeFront = true;
        return;
    }
    if (window && window->processId > 0 && !isThisApplication(*window)) {
        m_lastExternal = window;
        m_nativeFront = false;
    }
}

void FrontmostApplicationTracker::rememberActiveWindow() {
    const std::optional<ActiveWindow> window = m_activeWindows.activeWindow();
    remember(window);
    SinceHotKey since;
    const bool ours = window && isThisApplication(*window);
    if (window && !ours)
        since.over = window;
    since.overNativeWindow = m_options.nativeKeystrokes && !window;
    since.ownWindowActive = ours;
    m_sinceHotKey = since;
    const quint64 hotKey = ++m_hotKeys;
    if (!since.overNativeWindow || !m_options.nativeWindows)
        return;
    // Where the compositor's word follows the focus as it moves, the window in front before the
    // key is the last one it told: an answer asked for now may come once the panel or a window
    // clicked since has the focus, and would name that one.
    const std::vector<NativeWindow> recent = m_options.nativeWindows->recentlyActive();
    if (!recent.empty()) {
        noteHotKeysNativeWindow(recent.back(), true);
        return;
    }
    QPointer<FrontmostApplicationTracker> self(this);
    m_options.nativeWindows->queryActiveWindow([self, hotKey](const std::optional<NativeWindow>& window) {
        if (self && self->m_hotKeys == hotKey && self->m_sinceHotKey)
            self->noteHotKeysNativeWindow(window, false);
    });
}

void FrontmostApplicationTracker::noteHotKeysNativeWindow(const std::optional<NativeWindow>& window,
                                                          bool toldAsFocusMoved) {
    SinceHotKey& since = *m_sinceHotKey;
    since.overNativeAnswered = true;
    if (!window) {
        since.overNativeUnknown = true;
        AppLog::info(u"Keystrokes", QStringLiteral("the hot key was pressed over a native window the desktop does "
                                                   "not name"));
        return;
    }
    // The panel came to front before the answer: the window before it is not known, and any
    // window in front at Insert could be another than the user's.
    if (window->processId == m_options.ownProcessId) {
        since.overNativeUnknown = true;
        since.overNativeNamedOwn = true;
        AppLog::info(u"Keystrokes", QStringLiteral("the desktop named this application's window as the one the hot "
                                                   "key was pressed over: the window before it is not known"));
        return;
    }
    since.overNativeId = window->id;
    AppLog::info(u"Keystrokes", QStringLiteral("the hot key was pressed over a native window of class \"%1\" (%2)")
                                    .arg(window->applicationClass,
                                         toldAsFocusMoved ? QStringLiteral("the last the desktop told active")
                                                          : QStringLiteral("as the desktop answered")));
}

void FrontmostApplicationTracker::followFocusSinceHotKey(const std::optional<ActiveWindow>& window) {
    if (!m_sinceHotKey || m_sinceHotKey->focusMoved)
        return;
    SinceHotKey& since = *m_sinceHotKey;
    if (window && isThisApplication(*window)) {
        since.ownWindowActive = true;
        return;
    }
    if (window) {
        since.focusMoved = isAnotherThanHotKeysWindow(window);
        return;
    }
    // No X11 window in front. In an X11 session no window has the focus, so none can take keys.
    if (!m_options.nativeKeystrokes)
        return;
    // A native Wayland window took the focus. X11 cannot tell which: once the panel has had
    // the focus, losing it to a native window is the user going elsewhere, even when it is
    // the window the key was pressed over (better the reply waits on the clipboard than lands
    // in the wrong window).
    since.focusMoved = !since.overNativeWindow || since.ownWindowActive;
}

bool FrontmostApplicationTracker::hasFocusMovedSinceHotKey() const {
    if (!m_sinceHotKey)
        return false;
    if (m_sinceHotKey->focusMoved)
        return true;
    // The change may not have been told yet.
    return isAnotherThanHotKeysWindow(m_activeWindows.activeWindow());
}

bool FrontmostApplicationTracker::isAnotherThanHotKeysWindow(const std::optional<ActiveWindow>& window) const {
    return m_sinceHotKey && window && !isThisApplication(*window) &&
           (!m_sinceHotKey->over || m_sinceHotKey->over->windowId != window->windowId);
}

void FrontmostApplicationTracker::installFrontmostApplicationTracking() {
    if (m_tracking)
        return;
    m_tracking = true;
    remember(m_activeWindows.activeWindow());
    connect(&m_activeWindows, &ActiveWindowSource::activeWindowChanged, this,
            [this](const std::optional<ActiveWindow>& window) {
                followFocusSinceHotKey(window);
                remember(window);
            });
}

std::optional<qint64> FrontmostApplicationTracker::backfillTargetProcessIdentifier() const {
    const std::optional<ActiveWindow> front = m_activeWindows.activeWindow();
    if (front && front->processId > 0 && !isThisApplication(*front))
        return front->processId;
    if (m_nativeFront)
        return nativeWindowTarget;
    if (!m_lastExternal || m_lastExternal->processId == m_options.ownProcessId ||
        !m_activeWindows.isProcessRunning(m_lastExternal->processId))
        return std::nullopt;
    return m_lastExternal->processId;
}

bool FrontmostApplicationTracker::insertTextIntoFocusedElement(qint64, const QString&) {
    return false;
}

bool FrontmostApplicationTracker::activateApplication(qint64 processId) {
    if (!m_activeWindows.isProcessRunning(processId))
        return false;
    const std::optional<ActiveWindow> front = m_activeWindows.activeWindow();
    if (front && front->processId == processId)
        return m_activeWindows.activateWindow(front->windowId);
    if (m_lastExternal && m_lastExternal->processId == processId)
        return m_activeWindows.activateWindow(m_lastExternal->windowId);
    return false;
}

namespace {

// Insert sends no keys to a window whose paste keys are not known (`window`: what it is).
void logPasteKeysUnknown(QStringView window, const QString& applicationClass) {
    AppLog::info(u"Keystrokes", QStringLiteral("Insert: the paste keys of the %1 in front (class \"%2\") are not "
                                               "known: its process holds a pseudo-terminal (a terminal, or an editor "
                                               "with a terminal pane) or cannot be told; no keys sent, the reply "
                                               "waits on the clipboard")
                                    .arg(window, applicationClass));
}

}  // namespace

std::optional<PasteKeys> FrontmostApplicationTracker::keysFor(const std::optional<QString>& applicationClass,
                                                              qint64 processId) const {
    return PasteKeys::forWindow(applicationClass, m_activeWindows.holdsPseudoTerminal(processId),
                                m_activeWindows.runsToolkitTakingFirstLayoutsV(processId));
}

Expected<void, WriteBackError> FrontmostApplicationTracker::postPasteKeystroke(qint64 processId) {
    const std::optional<ActiveWindow> front = m_activeWindows.activeWindow();
    if (processId <= 0 || !front || front->processId != processId)
        return unexpected(WriteBackError{WriteBackError::noTargetMessage()});
    const std::optional<PasteKeys> keys = keysFor(front->applicationClass, processId);
    if (!keys) {
        logPasteKeysUnknown(u"window", front->applicationClass.value_or(QString()));
        return unexpected(WriteBackError{WriteBackError::noTargetMessage(), true});
    }
    // No key of the keyboard types them: the reply waits on the clipboard as well.
    if (!m_keystrokes.postPasteKeys(*keys))
        return unexpected(WriteBackError{WriteBackError::noTargetMessage(), true});
    return {};
}

namespace {

// The reply waits on the clipboard for the user to paste: no keys could be typed.
std::function<void()> readyToPasteFor(const FrontmostApplicationTracker::PasteCompletion& done) {
    return [done] {
        if (done)
            done(unexpected(WriteBackError{WriteBackError::noTargetMessage(), true}));
    };
}

}  // namespace

void FrontmostApplicationTracker::pasteIntoApplication(qint64 processId, const QString& text, PasteCompletion done) {
    m_monitor.copyToPasteboard(text);
    if (hasFocusMovedSinceHotKey()) {
        AppLog::info(u"Keystrokes", QStringLiteral("Insert: another window took the focus since the hot key; no keys "
                                                   "sent, the reply waits on the clipboard"));
        readyToPasteFor(done)();
        return;
    }
    if (processId == nativeWindowTarget && m_options.nativeKeystrokes) {
        pasteIntoNativeWindow(std::move(done));
        return;
    }
    activateApplication(processId);
    QTimer::singleShot(m_options.pasteDelay, this, [this, processId, text, done = std::move(done)] {
        // A terminal whose paste key reads the primary selection gets the text there too. Only a
        // listed terminal's keys do, so its class alone tells, without reading its process's files.
        const std::optional<ActiveWindow> front = m_activeWindows.activeWindow();
        if (front && front->processId == processId &&
            PasteKeys::forApplicationClass(front->applicationClass).pastesPrimarySelection)
            m_monitor.copyToPrimarySelection(text);
        const auto result = postPasteKeystroke(processId);
        if (done)
            done(result);
    });
}

void FrontmostApplicationTracker::waitUntil(std::function<bool()> condition, std::chrono::milliseconds timeout,
                                            std::function<void(bool met)> then) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto* poll = new QTimer(this);
    poll->setInterval(25);
    connect(poll, &QTimer::timeout, this, [poll, deadline, condition = std::move(condition), then = std::move(then)] {
        const bool met = condition();
        if (!met && std::chrono::steady_clock::now() < deadline)
            return;
        poll->stop();
        poll->deleteLater();
        then(met);
    });
    poll->start();
}

void FrontmostApplicationTracker::pasteIntoNativeWindow(PasteCompletion done) {
    // The desktop's word on the window the hot key was pressed over is asked at the press and may
    // still be on its way (the accessibility bus takes its time): it is awaited, up to a little
    // longer than any source answers, before the panel would step aside.
    const auto answered = [this] {
        return !m_sinceHotKey || !m_sinceHotKey->overNativeWindow || m_sinceHotKey->overNativeAnswered;
    };
    waitUntil(answered, m_options.nativeWindows ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(0),
              [this, done](bool) {
                  // A window whose paste keys are not known gets none: a terminal passes Control+V
                  // to its program as a control character. The panel stays, saying how to paste.
                  // Nor does any window when the one before the panel is not known: another than
                  // the hot key's could be in front by then.
                  if (!m_options.nativeWindows || (m_sinceHotKey && m_sinceHotKey->overNativeUnknown)) {
                      AppLog::info(u"Keystrokes",
                                   m_sinceHotKey && m_sinceHotKey->overNativeNamedOwn
                                       ? QStringLiteral("Insert: the window in front before the panel is not known, "
                                                        "so another window than the hot key's could take the keys; "
                                                        "no keys sent, the reply waits on the clipboard")
                                       : QStringLiteral("Insert: the desktop does not name the native window the hot "
                                                        "key was pressed over, so its paste keys are not known; no "
                                                        "keys sent, the reply waits on the clipboard"));
                      readyToPasteFor(done)();
                      return;
                  }
                  pasteIntoNativeWindowOnceOnTheDesktopClipboard(done);
              });
}

void FrontmostApplicationTracker::pasteIntoNativeWindowOnceOnTheDesktopClipboard(PasteCompletion done) {
    // The reply is on the clipboard already: when no keys can be sent, the user pastes it.
    const auto readyToPaste = readyToPasteFor(done);
    // The compositor takes over an Xwayland window's clipboard only while one of them has the
    // focus, and in its own time: the reply must be on the desktop's clipboard before this
    // application steps aside, or Control+V pastes what was copied before. Where copies are
    // followed live, the compositor telling the reply back shows it is there.
    const bool told = m_monitor.isOwnWriteOnItsWay();
    const auto since = std::chrono::steady_clock::now();
    waitUntil(
        [this] { return !m_monitor.isOwnWriteOnItsWay(); }, m_options.desktopClipboardTimeout,
        [this, done, readyToPaste, told, since](bool onDesktopClipboard) {
            if (told && onDesktopClipboard) {
                const auto waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
                AppLog::info(u"Keystrokes",
                             QStringLiteral("Insert: the desktop's clipboard holds the reply (told back after %1 ms)")
                                 .arg(waited.count()));
            }
            if (!onDesktopClipboard) {
                AppLog::info(u"Keystrokes",
                             QStringLiteral("Insert: the desktop's clipboard did not take the reply in time; no "
                                            "keys sent, the reply waits on this application's clipboard"));
                readyToPaste();
                return;
            }
            // The panel steps aside only once keys can be sent: without them the reply waits
            // on the clipboard, and the panel stays to say so.
            QPointer<FrontmostApplicationTracker> self(this);
            m_options.nativeKeystrokes->prepareAsync([self, done, readyToPaste](bool ready) {
                if (!self)
                    return;
                if (!ready) {
                    AppLog::info(u"Keystrokes", QStringLiteral("Insert: the desktop granted no remote keyboard; "
                                                               "the reply waits on the clipboard"));
                    readyToPaste();
                    return;
                }
                self->returnFocusAndPaste(done);
            });
        });
}

void FrontmostApplicationTracker::returnFocusAndPaste(PasteCompletion done) {
    const auto readyToPaste = readyToPasteFor(done);
    Q_EMIT focusReturnRequested();
    // The compositor gives the focus back to the native window once this application's window
    // is gone; keys sent before would land here. An X11 window coming to front instead is not
    // the target: nothing is typed into it.
    const auto ourWindowInFront = [this] {
        const std::optional<ActiveWindow> front = m_activeWindows.activeWindow();
        return front && isThisApplication(*front);
    };
    waitUntil([ourWindowInFront] { return !ourWindowInFront(); }, m_options.focusReturnTimeout,
              [this, done, readyToPaste](bool focusLeft) {
                  const std::optional<ActiveWindow> front = m_activeWindows.activeWindow();
                  if (front) {
                      AppLog::info(
                          u"Keystrokes",
                          !focusLeft
                              ? QStringLiteral(
                                    "Insert: the focus stayed with this application; the reply waits on the clipboard")
                              : QStringLiteral("Insert: an X11 window came to front, not the native one; the reply "
                                               "waits on the clipboard"));
                      readyToPaste();
                      return;
                  }
                  QPointer<FrontmostApplicationTracker> self(this);
                  m_options.nativeWindows->queryActiveWindow([self, done](const std::optional<NativeWindow>& window) {
                      if (self)
                          self->pasteIntoNativeWindowInFront(window, done);
                  });
              });
}

void FrontmostApplicationTracker::pasteIntoNativeWindowInFront(const std::optional<NativeWindow>& front,
                                                               PasteCompletion done) {
    const auto readyToPaste = readyToPasteFor(done);
    const std::optional<QString> over = m_sinceHotKey ? m_sinceHotKey->overNativeId : std::nullopt;
    if (!front) {
        AppLog::info(u"Keystrokes", QStringLiteral("Insert: the desktop does not name the native window in front, so "
                                                   "its paste keys are not known; no keys sent, the reply waits on "
                                                   "the clipboard"));
        readyToPaste();
        return;
    }
    if (over && front->id != *over) {
        AppLog::info(u"Keystrokes", QStringLiteral("Insert: the compositor has another window in front than the one "
                                                   "the hot key was pressed over; the reply waits on the clipboard"));
        readyToPaste();
        return;
    }
    const std::optional<PasteKeys> keys = keysFor(front->applicationClass, front->processId);
    if (!keys) {
        logPasteKeysUnknown(u"native window", front->applicationClass);
        readyToPaste();
        return;
    }
    QPointer<FrontmostApplicationTracker> self(this);
    m_options.nativeKeystrokes->postPasteKeysAsync(*keys, [self, done, readyToPaste](bool sent) {
        if (!self)
            return;
        if (!sent) {
            readyToPaste();
            return;
        }
        AppLog::info(u"Keystrokes", QStringLiteral("Insert: the paste keys went to the native window in front"));
        if (done)
            done({});
    });
}
