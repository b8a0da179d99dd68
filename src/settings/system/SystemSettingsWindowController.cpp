#include "settings/system/SystemSettingsWindowController.h"

#include "account/AuthStore.h"
#include "config/AppearanceManager.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "ui_kit/AccessibleRole.h"
#include "updates/AppUpdateStore.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

SystemSettingsWindowController::SystemSettingsWindowController(SystemSettingsView::Stores stores, QObject* parent)
    : QObject(parent), m_stores(stores) {
    m_pendingClose.setSingleShot(true);
    m_pendingClose.setInterval(closeDelayMs);
    connect(&m_pendingClose, &QTimer::timeout, this, [this] {
        if (!m_liveResizing)
            close();
    });
    m_liveResizeQuiet.setSingleShot(true);
    m_liveResizeQuiet.setInterval(liveResizeQuietMs);
    connect(&m_liveResizeQuiet, &QTimer::timeout, this, &SystemSettingsWindowController::liveResizeEnded);
    // Only later phases count: the one current now never closes the window.
    connect(&m_stores.auth, &AuthStore::phaseChanged, this, [this](const AuthStore::Phase& phase) {
        if (phase.kind() != AuthStore::Phase::Kind::signedIn && m_window && m_window->isVisible())
            close();
    });
}

SystemSettingsWindowController::~SystemSettingsWindowController() {
    delete m_mask;
    delete m_window;
}

SystemSettingsWindowController& SystemSettingsWindowController::shared() {
    static auto* controller = new SystemSettingsWindowController(
        {SystemSettingsStore::shared(), AuthStore::shared(), LocalizationManager::shared(), AppearanceManager::shared(),
         OperationSettingsStore::shared(), AppUpdateStore::shared()});
    return *controller;
}

void SystemSettingsWindowController::setMainWindow(QWidget* window) {
    m_mainWindow = window;
}

QWidget* SystemSettingsWindowController::mainWindow() const {
    return m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.data() : nullptr;
}

QRect SystemSettingsWindowController::settingsWindowFrame() const {
    if (QWidget* main = mainWindow()) {
        const QRect frame = main->geometry();
        const int width = std::max(qRound(0.62 * frame.width()), 640);
        const int height = std::max(qRound(0.82 * frame.height()), 480);
        const QPointF centre = QRectF(frame).center();
        return {qRound(centre.x() - width / 2.0), qRound(centre.y() - height / 2.0), width, height};
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRectF area = screen->availableGeometry();
        return {qRound(area.center().x() - 380), qRound(area.center().y() - 310), 760, 620};
    }
    return {0, 0, 760, 620};
}

void SystemSettingsWindowController::show() {
    if (!m_window) {
        // A plain widget of the dialog kind: Escape is the view's, not a dialog's own reject.
        m_window = new QWidget(mainWindow(), Qt::Dialog | Qt::FramelessWindowHint);
        m_window->setObjectName(QStringLiteral("systemSettingsWindow"));
        AccessibleRole::set(m_window, QAccessible::Dialog);
        m_window->setWindowTitle(windowTitle);
        // The title stays the same in every language; a screen reader reads the window's name
        // in the interface language.
        const auto name = [window = m_window, &texts = m_stores.localization] {
            window->setAccessibleName(texts.localized(QStringLiteral("settings.title")));
        };
        name();
        connect(&m_stores.localization, &LocalizationManager::languageChanged, m_window, name);
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_view = new SystemSettingsView(m_stores, [self = QPointer(this)] {
            if (self)
                self->close();
        });
        layout->addWidget(m_view);
        m_window->installEventFilter(this);
    } else if (QWidget* main = mainWindow(); main && m_window->parentWidget() != main) {
        // Transient for the main window shown now.
        const bool visible = m_window->isVisible();
        m_window->setParent(main, m_window->windowFlags());
        if (visible)
            m_window->show();
    }
    m_window->setGeometry(settingsWindowFrame());
    attachMainWindowObservers();
    attachMask();
    m_pendingClose.stop();
    if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() != m_window)
        m_focusBeforeShow = focused;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // The keyboard starts on the navigation item of the pane shown.
    if (QWidget* row = m_view->row(m_stores.settings.selectedTab()))
        row->setFocus(Qt::OtherFocusReason);
}

void SystemSettingsWindowController::close() {
    m_pendingClose.stop();
    QWidget* previous = m_focusBeforeShow;
    // Only a window that still holds the keyboard hands it back. One closed because another
    // window took the focus (the panel shown by the hot key) leaves the keyboard there: taking
    // it back to the main window would leave the keys typed next on the gear.
    const QWidget* active = QApplication::activeWindow();
    const bool holdsFocus = m_window && (active == m_window || (previous && active == previous->window()));
    if (m_mask)
        m_mask->hide();
    if (m_window)
        m_window->hide();
    // The keyboard goes back where it was: the gear, if the window was opened from it by keys.
    if (previous && holdsFocus && previous->isVisible()) {
        previous->window()->activateWindow();
        previous->setFocus(Qt::OtherFocusReason);
    }
    m_focusBeforeShow = nullptr;
}

void SystemSettingsWindowController::attachMainWindowObservers() {
    QWidget* main = mainWindow();
    if (!main || main == m_observedMainWindow)
        return;
    if (m_observedMainWindow)
        m_observedMainWindow->removeEventFilter(this);
    m_liveResizing = false;
    m_liveResizeQuiet.stop();
    m_observedMainWindow = main;
    main->installEventFilter(this);
}

void SystemSettingsWindowController::attachMask() {
    QWidget* main = mainWindow();
    if (!main)
        return;
    if (!m_mask) {
        m_mask = new SystemSettingsMaskOverlay([self = QPointer(this)] {
            if (self)
                self->close();
        });
    }
    m_mask->attachTo(main);
    m_mask->show();
    m_mask->raise();
}

void SystemSettingsWindowController::followMainWindowResize() {
    if (!m_window || !m_window->isVisible())
        return;
    m_window->setGeometry(settingsWindowFrame());
}

bool SystemSettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::WindowDeactivate) {
        settingsWindowDeactivated();
    } else if (watched == m_observedMainWindow && event->type() == QEvent::Resize) {
        // Part of a resize burst until it has been quiet for a while.
        m_liveResizing = true;
        m_pendingClose.stop();
        m_liveResizeQuiet.start();
        followMainWindowResize();
    }
    return false;
}

void SystemSettingsWindowController::settingsWindowDeactivated() {
    // Hiding the window deactivates it too: that is no reason to close it again later.
    if (!m_window || !m_window->isVisible())
        return;
    m_pendingClose.start();
}

void SystemSettingsWindowController::liveResizeEnded() {
    m_liveResizing = false;
    // Only a shown window is made active again.
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
    }
}
