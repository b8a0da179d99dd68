#include "platform/desktops/NativeWindowSources.h"

#include "platform/core/AppLog.h"
#include "platform/desktops/AccessibilityBusNativeWindowSource.h"
#include "platform/desktops/KWinNativeWindowSource.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

constexpr QStringView kTag = u"Keystrokes";

// Which source tells, decided once the bus has said whether KWin runs there (asked at once, the
// answer awaited); questions asked before that wait for it.
class SessionNativeWindowSource : public QObject, public NativeWindowSource {
public:
    SessionNativeWindowSource(DesktopKeyBindings::Desktop desktop, QDBusConnection bus) {
        [](QPointer<SessionNativeWindowSource> self, DesktopKeyBindings::Desktop desktop,
           QDBusConnection bus) -> QCoro::Task<void> {
            const bool kwin = co_await KWinNativeWindowSource::isOffered(bus);
            if (self)
                self->chosen(NativeWindowSources::choose(kwin, desktop, bus));
        }(this, desktop, std::move(bus));
    }

    void queryActiveWindow(Answer done) override {
        if (!m_decided) {
            m_waiting.push_back(std::move(done));
            return;
        }
        if (m_chosen) {
            m_chosen->queryActiveWindow(std::move(done));
            return;
        }
        QTimer::singleShot(0, this, [done = std::move(done)] { done(std::nullopt); });
    }

    std::vector<NativeWindow> recentlyActive() const override {
        return m_chosen ? m_chosen->recentlyActive() : std::vector<NativeWindow>{};
    }

private:
    void chosen(std::unique_ptr<NativeWindowSource> source) {
        m_chosen = std::move(source);
        m_decided = true;
        for (Answer& done : std::exchange(m_waiting, {}))
            queryActiveWindow(std::move(done));
    }

    bool m_decided = false;
    std::unique_ptr<NativeWindowSource> m_chosen;
    std::vector<Answer> m_waiting;
};

}  // namespace

namespace NativeWindowSources {

std::unique_ptr<NativeWindowSource> choose(bool kwinRuns, DesktopKeyBindings::Desktop desktop,
                                           const QDBusConnection& bus) {
    if (kwinRuns) {
        AppLog::info(kTag, QStringLiteral("the native window in front as KWin tells it"));
        return std::make_unique<KWinNativeWindowSource>(bus);
    }
    if (desktop == DesktopKeyBindings::Desktop::gnome) {
        // GNOME's compositor names the window in front to no ordinary client; the accessibility
        // bus does for the applications that speak it (GTK's, every VTE terminal among them).
        AppLog::info(kTag, QStringLiteral("the native window in front as the accessibility bus tells it"));
        return std::make_unique<AccessibilityBusNativeWindowSource>(bus);
    }
    AppLog::info(kTag, QStringLiteral("no one tells the native window in front in this session"));
    return nullptr;
}

std::unique_ptr<NativeWindowSource> forSession(DesktopKeyBindings::Desktop desktop, const QDBusConnection& bus) {
    return std::make_unique<SessionNativeWindowSource>(desktop, bus);
}

}  // namespace NativeWindowSources
