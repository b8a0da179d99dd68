#pragma once

#include "platform/GlobalKeyPress.h"

#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <optional>

class ActiveWindowSource;
class ClipboardCopyFeed;
class GlobalInputMonitor;
class Pasteboard;
class QTimer;

// Captures text the user copies in another application, for auto-quote. A clipboard change
// is captured only within a short intent window after a copy keystroke (Control+C) or a mouse
// release in another application: the one whose window the release was over, or the one in
// front when that is not known. Where the desktop tells copies as they are made (a Wayland
// compositor's data-control), such a copy is captured as it comes, gesture or not. The same
// object makes this application's own plain-text clipboard writes and remembers them, so they are
// never captured. GUI thread.
class ClipboardSelectionMonitor : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds pollInterval{350};
        std::chrono::milliseconds pointerIntentWindow{1000};
        std::chrono::milliseconds keyboardIntentWindow{1500};
        // Where copies are seen on activation: how long before the hot key a copy that came
        // with no gesture seen here is still taken as the one the panel is called up for.
        std::chrono::milliseconds copyBeforeActivation{5000};
    };
    using Callback = std::function<void(const QString& text)>;

    ClipboardSelectionMonitor(Pasteboard& pasteboard, GlobalInputMonitor& input, ActiveWindowSource& activeWindows,
                              QObject* parent = nullptr);
    ClipboardSelectionMonitor(Pasteboard& pasteboard, GlobalInputMonitor& input, ActiveWindowSource& activeWindows,
                              Timing timing, QObject* parent = nullptr);
    ~ClipboardSelectionMonitor() override;

    // On the desktop services of this run.
    static ClipboardSelectionMonitor& shared();

    bool isRunning() const;

    // Runs the monitor with this callback; changes made before the call are never captured.
    // A second call while running only swaps the callback and resets the change count.
    void start(Callback onTextCaptured);
    // Stops capturing and forgets the own writes and any intent window.
    void stop();
    void installInputMonitors();
    void removeInputMonitors();
    // Deals with a clipboard change; `force` captures even while this application is in front,
    // and says it has come to front.
    void poll(bool force);
    // Puts the text, trimmed for copying, on the clipboard as this application's own write;
    // blank text does nothing. Works whether or not the monitor runs.
    void copyToPasteboard(const QString& text);
    // The same text onto the primary selection, which some terminals paste (the clipboard's
    // change count is not touched, so nothing here is taken for a copy).
    void copyToPrimarySelection(const QString& text);
    // The text without its surrounding blank lines and trailing white space. The first line
    // keeps its indent, which belongs to an indented snippet (YAML, a method body).
    static QString trimmedForCopy(const QString& text);
    // True while this application's last write has not yet been told back by the live feed: the
    // desktop's clipboard may still hold what was there before (a compositor takes an Xwayland
    // window's clipboard over in its own time). False when no feed follows copies now.
    bool isOwnWriteOnItsWay() const;

    bool isCaptureIntentActive();
    // Closes any intent window and takes the clipboard's current state as seen, so that no
    // change made before this call is ever captured (this application lost the focus). Where
    // copies are seen on activation, a copy another application made since the window manager gave
    // it the focus (the toolkit tells the loss a while later) is not one from before: it stays
    // for the next hot key.
    void resetCaptureBaseline();
    // Wayland sessions: a copy made in a native window is never seen as it is made; it reaches
    // this application's clipboard only as one of its windows becomes active.
    void setCopiesSeenOnActivation(bool seenOnActivation) { m_copiesSeenOnActivation = seenOnActivation; }
    // Wayland sessions whose compositor tells copies as they are made: while the feed is live, a
    // copy in another application is captured as it is made, with no copy gesture needed (none is
    // seen in a native window), and nothing is looked for as the panel comes up: a copy older than
    // the quote's freshness would pass for a new one there. A copy with nothing to quote
    // supersedes the one captured before (captureSuperseded).
    void setLiveCopies(ClipboardCopyFeed* feed);
    // The panel comes up by the hot key: where copies are seen on activation, a clipboard change
    // within the intent window is captured (this application in front or not) when its text
    // differs from the clipboard's when this application last lost the focus. A change seen
    // within copyBeforeActivation before the call, with no gesture (a desktop that hands a
    // native window's copy over at once), is captured now: the clipboard as it is now, so a
    // secret or a picture copied last leaves an older text unquoted. The change's age is taken at
    // `pressedAt`, the hot key's press, where it is known (the key may reach this application a
    // while after it was pressed): a copy is as fresh as the user left it.
    void expectCopyOnActivation(std::optional<std::chrono::steady_clock::time_point> pressedAt = std::nullopt);

Q_SIGNALS:
    // Copies told live: another application copied something that is not quoted (a picture, a
    // password a password manager marked secret, blank or unreadable text). The text captured
    // before is no longer what the user copied last, and is not to be quoted either.
    void captureSuperseded();

private:
    using Clock = std::chrono::steady_clock;

    void handleGlobalKeyDown(const GlobalKeyPress& press);
    void handleGlobalMouseUp(qint64 processId);
    void handleLiveCopy(const QString& copied);
    void handleUnreadLiveCopy();
    void supersedeCapture();
    // Reads the clipboard and hands its text on, when the read is done; nothing for a secret, no
    // text or blank text.
    void captureCurrentText(bool skipBaselineText);
    bool followsCopiesLive() const;
    bool isThisApplicationInFront() const;

    Pasteboard& m_pasteboard;
    GlobalInputMonitor& m_input;
    ActiveWindowSource& m_activeWindows;
    Timing m_timing;
    qint64 m_changeCount = 0;
    QTimer* m_poller = nullptr;
    QList<QMetaObject::Connection> m_inputConnections;
    QSet<qint64> m_ignoredChangeCounts;
    Callback m_onTextCaptured;
    std::optional<Clock::time_point> m_captureIntentDeadline;
    bool m_copiesSeenOnActivation = false;
    // The intent window was opened by the panel's coming up, not by a copy gesture.
    bool m_intentOnActivation = false;
    // The clipboard's text when this application last lost the focus (copies seen on activation).
    std::optional<QString> m_baselineText;
    // When the last change by another application was passed over for want of a gesture (copies
    // seen on activation).
    std::optional<Clock::time_point> m_passedOverChangeAt;
    ClipboardCopyFeed* m_liveCopies = nullptr;
    // This application's last write, which the feed tells back as a copy.
    std::optional<QString> m_ownLiveWrite;
    // Counts the clipboard reads asked for; a read's result counts only while it is the latest.
    quint64 m_readGeneration = 0;
};
