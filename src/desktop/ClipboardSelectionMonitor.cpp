#include "desktop/ClipboardSelectionMonitor.h"

#include "platform/ActiveWindowSource.h"
#include "platform/ClipboardCopyFeed.h"
#include "platform/DesktopServices.h"
#include "platform/GlobalInputMonitor.h"
#include "platform/Pasteboard.h"
#include "platform/core/AppLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

ClipboardSelectionMonitor::ClipboardSelectionMonitor(Pasteboard& pasteboard, GlobalInputMonitor& input,
                                                     ActiveWindowSource& activeWindows, QObject* parent)
    : ClipboardSelectionMonitor(pasteboard, input, activeWindows, Timing(), parent) {}

ClipboardSelectionMonitor::ClipboardSelectionMonitor(Pasteboard& pasteboard, GlobalInputMonitor& input,
                                                     ActiveWindowSource& activeWindows, Timing timing, QObject* parent)
    : QObject(parent),
      m_pasteboard(pasteboard),
      m_input(input),
      m_activeWindows(activeWindows),
      m_timing(timing),
      m_changeCount(pasteboard.changeCount()),
      m_poller(new QTimer(this)) {
    m_poller->setInterval(m_timing.pollInterval);
    m_poller->setTimerType(Qt::PreciseTimer);
    connect(m_poller, &QTimer::timeout, this, [this] { poll(false); });
}

ClipboardSelectionMonitor::~ClipboardSelectionMonitor() {
    removeInputMonitors();
}

ClipboardSelectionMonitor& ClipboardSelectionMonitor::shared() {
    static auto* monitor = [] {
        DesktopServices& services = DesktopServices::shared();
        auto* shared =
            new ClipboardSelectionMonitor(*services.pasteboard, *services.inputMonitor, *services.activeWindows);
        shared->setCopiesSeenOnActivation(services.copiesSeenOnActivation);
        shared->setLiveCopies(services.liveCopies.get());
        return shared;
    }();
    return *monitor;
}

void ClipboardSelectionMonitor::setLiveCopies(ClipboardCopyFeed* feed) {
    if (m_liveCopies)
        disconnect(m_liveCopies, nullptr, this, nullptr);
    m_liveCopies = feed;
    if (!feed)
        return;
    connect(feed, &ClipboardCopyFeed::copied, this, &ClipboardSelectionMonitor::handleLiveCopy);
    connect(feed, &ClipboardCopyFeed::copiedUnread, this, &ClipboardSelectionMonitor::handleUnreadLiveCopy);
    if (isRunning())
        feed->start();
}

bool ClipboardSelectionMonitor::followsCopiesLive() const {
    return m_liveCopies && m_liveCopies->isLive();
}

bool ClipboardSelectionMonitor::isOwnWriteOnItsWay() const {
    return m_ownLiveWrite && isRunning() && followsCopiesLive();
}

bool ClipboardSelectionMonitor::isRunning() const {
    return m_poller->isActive();
}

void ClipboardSelectionMonitor::start(Callback onTextCaptured) {
    m_onTextCaptured = std::move(onTextCaptured);
    m_changeCount = m_pasteboard.changeCount();
    installInputMonitors();
    if (m_liveCopies)
        m_liveCopies->start();
    if (!m_poller->isActive())
        m_poller->start();
}

void ClipboardSelectionMonitor::resetCaptureBaseline() {
    // The toolkit tells this application inactive a while after the window manager gave the focus
    // to another window (Qt on X11 waits a moment for a focus of its own to come back, longer under
    // load): a copy the user made there meanwhile is the newest one, not one from before. It is
    // noted before the baseline moves, and kept for the next hot key. The wait for a copy handed
    // over as the panel came up ends first: taken as that, the copy would be read off the GUI
    // thread and meet the new baseline, its own text, and be dropped as an old copy.
    m_captureIntentDeadline.reset();
    m_intentOnActivation = false;
    std::optional<Clock::time_point> copiedSinceLeaving;
    if (m_copiesSeenOnActivation && isRunning() && !isThisApplicationInFront()) {
        poll(false);
        copiedSinceLeaving = m_passedOverChangeAt;
    }
    if (m_passedOverChangeAt && !copiedSinceLeaving)
        AppLog::info(u"ClipboardSelectionMonitor",
                     QStringLiteral("this application lost the focus while it still is in front: the clipboard's "
                                    "change passed over before is not taken at the next hot key"));
    m_passedOverChangeAt = copiedSinceLeaving;
    const qint64 count = m_pasteboard.changeCount();
    // Said, so that a copy that goes unquoted tells where it went: the desktop still named a window
    // of this application in front as it left, and the change becomes the new baseline.
    if (m_copiesSeenOnActivation && isRunning() && count != m_changeCount)
        AppLog::info(u"ClipboardSelectionMonitor",
                     QStringLiteral("the clipboard changed as this application lost the focus while the desktop "
                                    "still names it in front: the change is the baseline, not taken"));
    m_changeCount = count;
    if (m_copiesSeenOnActivation)
        m_baselineText = m_pasteboard.plainText();
}

void ClipboardSelectionMonitor::expectCopyOnActivation(std::optional<Clock::time_point> pressedAt) {
    if (!m_copiesSeenOnActivation || followsCopiesLive())
        return;
    // A change the timer has not polled yet is noted first.
    if (isRunning())
        poll(false);
    const Clock::time_point now = Clock::now();
    m_captureIntentDeadline = now + m_timing.keyboardIntentWindow;
    m_intentOnActivation = true;
    // The press, where it was told: believed when it lies before now, and not so long ago that
    // the key cannot have taken that long to come.
    constexpr auto longestWayOfAKey = std::chrono::seconds(10);
    const Clock::time_point pressed =
        pressedAt && *pressedAt <= now && now - *pressedAt <= longestWayOfAKey ? *pressedAt : now;
    // GNOME hands a native window's copy to this application's clipboard at once, with no
    // gesture seen here: the poll passed it over before the key came. Its age runs from when it
    // was seen to the press; one seen after the press (handed over late) is fresh.
    if (!isRunning() || !m_passedOverChangeAt)
        return;
    const auto ms = [](Clock::duration d) {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::max(d, Clock::duration::zero())).count());
    };
    // Said, so that a copy left unquoted tells why: where the press is known only as the moment the
    // desktop started the toggle program, the desktop's way to start it counts in the copy's age.
    if (pressed - *m_passedOverChangeAt > m_timing.copyBeforeActivation) {
        AppLog::info(u"ClipboardSelectionMonitor",
                     QStringLiteral("the clipboard changed %1 ms before the hot key was pressed: older than %2 ms, "
                                    "not quoted")
                         .arg(ms(pressed - *m_passedOverChangeAt))
                         .arg(m_timing.copyBeforeActivation.count()));
        return;
    }
    AppLog::info(u"ClipboardSelectionMonitor",
                 QStringLiteral("the clipboard changed %1 ms before the hot key was pressed (%2 ms before the panel "
                                "was called up)")
                     .arg(ms(pressed - *m_passedOverChangeAt))
                     .arg(ms(now - *m_passedOverChangeAt)));
    m_passedOverChangeAt.reset();
    captureCurrentText(true);
}

void ClipboardSelectionMonitor::stop() {
    m_poller->stop();
    ++m_readGeneration;
    removeInputMonitors();
    if (m_liveCopies)
        m_liveCopies->stop();
    m_ownLiveWrite.reset();
    m_onTextCaptured = nullptr;
    m_ignoredChangeCounts.clear();
    m_captureIntentDeadline.reset();
    m_intentOnActivation = false;
    m_passedOverChangeAt.reset();
    m_changeCount = m_pasteboard.changeCount();
}

void ClipboardSelectionMonitor::installInputMonitors() {
    if (!m_inputConnections.isEmpty())
        return;
    m_inputConnections.append(
        connect(&m_input, &GlobalInputMonitor::keyPressed, this, &ClipboardSelectionMonitor::handleGlobalKeyDown));
    m_inputConnections.append(connect(&m_input, &GlobalInputMonitor::mouseReleased, this,
                                      [this](Qt::MouseButton, qint64 processId) { handleGlobalMouseUp(processId); }));
    m_input.start();
}

void ClipboardSelectionMonitor::removeInputMonitors() {
    if (m_inputConnections.isEmpty())
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_inputConnections))
        disconnect(connection);
    m_inputConnections.clear();
    m_input.stop();
}

bool ClipboardSelectionMonitor::isThisApplicationInFront() const {
    const std::optional<ActiveWindow> window = m_activeWindows.activeWindow();
    return window && window->processId == QCoreApplication::applicationPid();
}

void ClipboardSelectionMonitor::handleGlobalKeyDown(const GlobalKeyPress& press) {
    if (isThisApplicationInFront())
        return;
    // The copy gesture is Control+C; Shift and the lock keys are not looked at.
    const Qt::KeyboardModifiers held = press.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::ControlModifier || press.text != u"c")
        return;
    m_captureIntentDeadline = Clock::now() + m_timing.keyboardIntentWindow;
}

void ClipboardSelectionMonitor::handleGlobalMouseUp(qint64 processId) {
    // The window the release was over tells whose it is: the window manager may not yet have
    // brought a clicked application to front when the release is seen, and a window of ours that
    // takes no focus leaves another application in front.
    const bool ours = processId != 0 ? processId == QCoreApplication::applicationPid() : isThisApplicationInFront();
    if (ours)
        return;
    m_captureIntentDeadline = Clock::now() + m_timing.pointerIntentWindow;
}

bool ClipboardSelectionMonitor::isCaptureIntentActive() {
    if (!m_captureIntentDeadline)
        return false;
    if (Clock::now() <= *m_captureIntentDeadline)
        return true;
    m_captureIntentDeadline.reset();
    m_intentOnActivation = false;
    return false;
}

void ClipboardSelectionMonitor::poll(bool force) {
    // This application comes to front: a change passed over before is no longer the copy the
    // next hot key is pressed for.
    if (force && m_passedOverChangeAt) {
        AppLog::info(u"ClipboardSelectionMonitor",
                     QStringLiteral("this application came to front: the clipboard's change passed over before is "
                                    "not taken at the next hot key"));
        m_passedOverChangeAt.reset();
    }
    const qint64 count = m_pasteboard.changeCount();
    if (count == m_changeCount)
        return;
    m_changeCount = count;
    m_passedOverChangeAt.reset();
    if (m_ignoredChangeCounts.remove(count))
        return;
    if (!isCaptureIntentActive() || !(force || m_intentOnActivation || !isThisApplicationInFront())) {
        // Seen while another application is in front: a desktop that hands this application a
        // native window's copy only as one of its windows becomes active brings an old copy,
        // never one to take at the next hot key.
        if (m_copiesSeenOnActivation) {
            const bool inFront = isThisApplicationInFront();
            if (!inFront)
                m_passedOverChangeAt = Clock::now();
            AppLog::info(u"ClipboardSelectionMonitor",
                         inFront ? QStringLiteral("the clipboard changed with no copy gesture while this application "
                                                  "is in front: not taken at the next hot key")
                                 : QStringLiteral("the clipboard changed with no copy gesture while another window is "
                                                  "in front: taken if the hot key comes within %1 ms")
                                       .arg(m_timing.copyBeforeActivation.count()));
        }
        return;
    }
    captureCurrentText(false);
}

void ClipboardSelectionMonitor::captureCurrentText(bool skipBaselineText) {
    // The read may take a while (a large copy comes in pieces off the GUI thread); only the
    // latest one asked for counts, and none asked for before a stop.
    const quint64 read = ++m_readGeneration;
    const bool onActivation = m_intentOnActivation;
    // The copy is judged against the clipboard as this application last left it before the read
    // was asked for. The focus may be told lost while the read is on its way (the panel hid by
    // the hot key and the user copied at once): the baseline then moves to this very copy, which
    // is new, not one from before.
    const std::optional<QString> baseline = m_baselineText;
    m_pasteboard.readText(this, [this, read, onActivation, skipBaselineText, baseline](PasteboardTextRead found) {
        if (read != m_readGeneration)
            return;
        // A password is never quoted.
        if (found.markedSecret)
            return;
        // Handed over again as this application became active, but copied before it last hid. A
        // change seen while this application was away is a new copy, whatever its text.
        if (!skipBaselineText && onActivation && found.text == baseline) {
            AppLog::info(u"ClipboardSelectionMonitor",
                         QStringLiteral("the clipboard handed over as this application came to front holds the "
                                        "copy from before it left: not quoted"));
            return;
        }
        const bool hadText = found.text.has_value();
        // Trimmed in place where the text is not shared.
        const QString text = std::move(found.text).value_or(QString()).trimmed();
        // Something that is not text, or blank text, keeps the window open for a later copy.
        if (text.isEmpty()) {
            AppLog::info(
                u"ClipboardSelectionMonitor",
                QStringLiteral("the clipboard's change brought no text to quote (%1): a later copy is "
                               "still taken")
                    .arg(hadText ? QStringLiteral("blank text") : QStringLiteral("no text, or the read failed")));
            return;
        }
        m_captureIntentDeadline.reset();
        m_intentOnActivation = false;
        if (m_onTextCaptured)
            m_onTextCaptured(text);
    });
}

void ClipboardSelectionMonitor::handleLiveCopy(const QString& copied) {
    if (!isRunning())
        return;
    // A read of the clipboard still on its way brings an older copy than this one.
    ++m_readGeneration;
    // This application's own write, told back; and a copy in one of its own windows.
    if (m_ownLiveWrite && copied == *m_ownLiveWrite) {
        m_ownLiveWrite.reset();
        return;
    }
    if (isThisApplicationInFront())
        return;
    const QString text = copied.trimmed();
    if (text.isEmpty()) {
        supersedeCapture();
        return;
    }
    AppLog::info(u"ClipboardSelectionMonitor",
                 QStringLiteral("a copy in another application, seen live at %1, is the quote (%2 characters)")
                     .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                     .arg(text.size()));
    m_captureIntentDeadline.reset();
    m_intentOnActivation = false;
    if (m_onTextCaptured)
        m_onTextCaptured(text);
}

void ClipboardSelectionMonitor::handleUnreadLiveCopy() {
    if (!isRunning())
        return;
    // A read of the clipboard still on its way brings an older copy than this one.
    ++m_readGeneration;
    if (!isThisApplicationInFront())
        supersedeCapture();
}

void ClipboardSelectionMonitor::supersedeCapture() {
    AppLog::info(u"ClipboardSelectionMonitor",
                 QStringLiteral("a copy in another application, seen live at %1, has no text to quote: the text "
                                "copied before is not quoted either")
                     .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)));
    Q_EMIT captureSuperseded();
}

QString ClipboardSelectionMonitor::trimmedForCopy(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    qsizetype start = 0;
    for (qsizetype i = 0; i < end && text[i].isSpace(); ++i) {
        if (text[i] == QLatin1Char('\n'))
            start = i + 1;
    }
    return text.mid(start, end - start);
}

void ClipboardSelectionMonitor::copyToPasteboard(const QString& text) {
    const QString trimmed = trimmedForCopy(text);
    if (trimmed.isEmpty())
        return;
    if (m_liveCopies)
        m_ownLiveWrite = trimmed;
    // What another application copied before is no longer on the clipboard.
    m_passedOverChangeAt.reset();
    const qint64 count = m_pasteboard.writePlainText(trimmed);
    m_ignoredChangeCounts.insert(count);
    m_changeCount = count;
}

void ClipboardSelectionMonitor::copyToPrimarySelection(const QString& text) {
    const QString trimmed = trimmedForCopy(text);
    if (!trimmed.isEmpty())
        m_pasteboard.writePrimarySelection(trimmed);
}
