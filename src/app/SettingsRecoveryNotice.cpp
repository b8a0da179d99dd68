#include "app/SettingsRecoveryNotice.h"

#include "config/LocalizationManager.h"
#include "ui_kit/MessageBoxChrome.h"

#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace {

// Opens the box the first time the watched window is shown, then goes away.
class FirstShowWatcher : public QObject {
public:
    FirstShowWatcher(QWidget* window, std::function<void()> onShown) : QObject(window), m_onShown(std::move(onShown)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            // After the window's own showing has run, so the box lands over it.
            QTimer::singleShot(0, parent(), m_onShown);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onShown;
};

// Keeps the box in front and active while it shows: at its showing, and whenever the window it
// belongs to is activated again (a window manager that maps that window late hands it the focus,
// and Return would then go to the window the box blocks).
class InFrontKeeper : public QObject {
public:
    InFrontKeeper(QWidget* box, QWidget* window) : QObject(box), m_box(box) {
        box->installEventFilter(this);
        if (window)
            window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool boxShown = watched == m_box && event->type() == QEvent::Show;
        const bool windowActivated = watched != m_box && event->type() == QEvent::WindowActivate;
        if ((boxShown || windowActivated) && m_box->isVisible()) {
            // After the event has run its course (the window's own activation included).
            QTimer::singleShot(0, m_box, [box = m_box] {
                if (box->isVisible() && !box->isActiveWindow()) {
                    box->raise();
                    box->activateWindow();
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_box;
};

}  // namespace

QString SettingsRecoveryNotice::title(const LocalizationManager& texts) {
    return texts.localized(QStringLiteral("settings.unreadable.title"));
}

QString SettingsRecoveryNotice::details(const QString& keptFile, const LocalizationManager& texts) {
    return texts.localized(QStringLiteral("settings.unreadable.message")).arg(QDir::toNativeSeparators(keptFile));
}

void SettingsRecoveryNotice::showOver(QWidget* window, const QString& keptFile, const LocalizationManager& texts) {
    if (!window || window->isVisible()) {
        open(window, keptFile, texts);
        return;
    }
    const QPointer<const LocalizationManager> held(&texts);
    new FirstShowWatcher(window, [window, keptFile, held] {
        if (held)
            open(window, keptFile, *held);
    });
}

void SettingsRecoveryNotice::open(QWidget* window, const QString& keptFile, const LocalizationManager& texts) {
    // The headline is the box's own text, not only its window title, which the window manager
    // draws apart from the box or not at all.
    auto* box = new QMessageBox(QMessageBox::Warning, title(texts), title(texts), QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("settingsRecoveryNotice"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(details(keptFile, texts));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // It tells, it asks nothing: closing it is its one answer. After the modality, which sets the
    // box's window flags anew.
    MessageBoxChrome::apply(box, box->button(QMessageBox::Ok), QStringLiteral("closeSettingsRecoveryNotice"),
                            texts.localized(QStringLiteral("common.close")));
    new InFrontKeeper(box, window);
    box->open();
}
