#pragma once

#include "desktop/WriteBackError.h"
#include "platform/ActiveWindow.h"
#include "platform/PasteKeys.h"
#include "platform/core/Expected.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class ActiveWindowSource;
class ClipboardSelectionMonitor;
class KeystrokeInjector;
class NativeWindowSource;
struct NativeWindow;

// Remembers the other application the user worked in last (its process and window), and
// writes a reply into it. There is no way on X11 to set another application's text field
// directly, so writing goes through the clipboard and the target's paste keys (Control+V, a
// terminal's own), typed only when the target's window is in front at that moment and no other
// window took the focus since the hot key: the keystroke must never land in another
// application. GUI thread.
class FrontmostApplicationTracker : public QObject {
    Q_OBJECT

public:
    struct Options {
        // This application's process; a second copy is recognised by its class.
        qint64 ownProcessId = 0;
        std::optional<QString> ownApplicationClass;
        // Between activating the target and typing the paste.
        std::chrono::milliseconds pasteDelay{150};
        // In a Wayland session: keys that reach a native Wayland window (X11 names no such
        // window: none is in front while one is active). None in an X11 session.
        KeystrokeInjector* nativeKeystrokes = nullptr;
        // Where the compositor says which native window is in front: the hot key's window is
        // known by name, and its paste keys by its class. None elsewhere; a native window the
        // desktop does not name gets no keys (a terminal would read Control+V as a character).
        NativeWindowSource* nativeWindows = nullptr;
        // How long a paste into a native window waits for this application to give up the focus.
        std::chrono::milliseconds focusReturnTimeout{3000};
        // How long it first waits for the desktop's clipboard to hold the reply, where the
        // clipboard monitor can tell (copies followed live).
        std::chrono::milliseconds desktopClipboardTimeout{3000};
    };
    // The target when the application in front was a native Wayland window, which has no
    // process X11 could name.
    static constexpr qint64 nativeWindowTarget = -1;
    using PasteCompletion = std::function<void(const Expected<void, WriteBackError>& result)>;

    FrontmostApplicationTracker(ActiveWindowSource& activeWindows, KeystrokeInjector& keystrokes,
                                ClipboardSelectionMonitor& monitor, Options options, QObject* parent = nullptr);

    // On the desktop services of this run, for this process and its window class.
    static FrontmostApplicationTracker& shared();

    // Starts following the active window; later calls do nothing.
    void installFrontmostApplicationTracking();
    // Takes the window in front right now as the application to write into, unless it is this
    // application's. The hot key calls it: focus changes are noticed a little late, and the
    // panel takes the focus as it shows.
    void rememberActiveWindow();
    // Whether another window than the one the hot key was pressed over took the focus since the
    // key (a click elsewhere while the panel was up). Then nothing is typed anywhere: the user
    // may have moved on from where the panel was asked for. False before any hot key.
    bool hasFocusMovedSinceHotKey() const;
    // The application to write into: the one in front when it is another, else the last other
    // one that is still running.
    std::optional<qint64> backfillTargetProcessIdentifier() const;
    // Writing straight into the focused field is unavailable on X11: always false, so callers
    // take the paste road.
    bool insertTextIntoFocusedElement(qint64 processId, const QString& text);
    // Brings the target's last known window to front; false when none is known or it is gone.
    bool activateApplication(qint64 processId);
    // Types the paste keys of the window in front (PasteKeys), but only when it belongs to the
    // process; otherwise types nothing and refuses.
    Expected<void, WriteBackError> postPasteKeystroke(qint64 processId);
    // The paste road: the text onto the clipboard (as the monitor's own write), the target
    // activated, and after the paste delay postPasteKeystroke; `done` gets its result. When the
    // focus moved since the hot key, the text only goes onto the clipboard.
    void pasteIntoApplication(qint64 processId, const QString& text, PasteCompletion done);

    std::optional<ActiveWindow> lastExternalApplication() const { return m_lastExternal; }

Q_SIGNALS:
    // A paste into a native window waits for the compositor to give the focus back to it: this
    // application's windows are to step aside (the panel hides).
    void focusReturnRequested();

private:
    bool isThisApplication(const ActiveWindow& window) const;
    // The paste keys of a window of this class and process; none where they cannot be told.
    std::optional<PasteKeys> keysFor(const std::optional<QString>& applicationClass, qint64 processId) const;
    void remember(const std::optional<ActiveWindow>& window);
    void followFocusSinceHotKey(const std::optional<ActiveWindow>& window);
    // The desktop's word on the native window the last hot key was pressed over: the last it told
    // active as the focus moved, or its answer to the key's question.
    void noteHotKeysNativeWindow(const std::optional<NativeWindow>& window, bool toldAsFocusMoved);
    // Whether the window is another application's, and not the one the last hot key was pressed
    // over: with the focus, it means the user went elsewhere.
    bool isAnotherThanHotKeysWindow(const std::optional<ActiveWindow>& window) const;
    void pasteIntoNativeWindow(PasteCompletion done);
    void pasteIntoNativeWindowOnceOnTheDesktopClipboard(PasteCompletion done);
    void returnFocusAndPaste(PasteCompletion done);
    // Types the paste keys into the native window in front, when it is the one the hot key was
    // pressed over as far as the compositor tells.
    void pasteIntoNativeWindowInFront(const std::optional<NativeWindow>& front, PasteCompletion done);
    // Checks the condition every 25 ms until it holds or the time is up, then calls `then`
    // with whether it held.
    void waitUntil(std::function<bool()> condition, std::chrono::milliseconds timeout,
                   std::function<void(bool met)> then);

    ActiveWindowSource& m_activeWindows;
    KeystrokeInjector& m_keystrokes;
    ClipboardSelectionMonitor& m_monitor;
    Options m_options;
    bool m_tracking = false;
    std::optional<ActiveWindow> m_lastExternal;
    // The last other application was a native Wayland window (only with nativeKeystrokes).
    bool m_nativeFront = false;
    // What the focus did since the last hot key.
    struct SinceHotKey {
        // The other application's window the key was pressed over; none for a native Wayland
        // window (overNativeWindow) or for this application's own.
        std::optional<ActiveWindow> over;
        bool overNativeWindow = false;
        // The native window, where the compositor told it.
        std::optional<QString> overNativeId;
        // The desktop has answered which native window it was (overNativeWindow only)...
        bool overNativeAnswered = false;
        // ...and that it cannot name it (one that does not speak the accessibility bus on GNOME):
        // its paste keys are not known.
        bool overNativeUnknown = false;
        // ...because it named this application's window (the panel already in front).
        bool overNativeNamedOwn = false;
        // One of this application's windows has had the focus since (the panel took it).
        bool ownWindowActive = false;
        bool focusMoved = false;
    };
    std::optional<SinceHotKey> m_sinceHotKey;
    // Counts the hot keys, so that a late answer about an earlier one is dropped.
    quint64 m_hotKeys = 0;
};
