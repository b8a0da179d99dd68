#include "floating_panel/ComposerFileDialog.h"

#include "platform/ActiveWindowSource.h"
#include "platform/DesktopServices.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAccessible>
#include <QApplication>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace {

// Qt's own file dialog opens at a size where its columns cut the sizes, types and dates, and its
// places cut their names, in every language. It opens larger (within the screen), the columns
// after the name take the width of what they show, the name takes the rest, and the places get
// the width of their longest name. The parts are found by the names Qt gives them; a dialog
// without them (a native one) is left as it is.
void fitFileDialog(QFileDialog* dialog, QWidget* opener) {
    constexpr QSize preferred(880, 540);
    QScreen* screen = opener && opener->screen() ? opener->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() - QSize(40, 40) : preferred;
    dialog->resize(preferred.boundedTo(room).expandedTo(dialog->minimumSizeHint()));
    if (auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
    if (!places || !splitter || splitter->count() != 2)
        return;
    // Once the dialog has its size, so the splitter divides the width it really has.
    QTimer::singleShot(0, dialog, [places, splitter] {
        const QAbstractItemModel* model = places->model();
        int widest = 0;
        for (int row = 0; model && row < model->rowCount(); ++row)
            widest = std::max(widest, places->fontMetrics().horizontalAdvance(model->index(row, 0).data().toString()));
        const int frame = 2 * places->frameWidth() + places->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // The view's own measure of its items as well: an estimate alone fell a pixel short for
        // some names (a home folder with wide letters).
        const int content = std::max(widest + places->iconSize().width() + 24, places->sizeHintForColumn(0));
        const int wanted = std::clamp(content + frame, 120, 260);
        const int total = splitter->sizes().value(0) + splitter->sizes().value(1);
        if (total > wanted)
            splitter->setSizes({wanted, total - wanted});
    });
}

// Whether the window in front belongs to another application; false when no window is in
// front, as right after a dialog of ours closes.
bool anotherApplicationInFront() {
    const std::optional<ActiveWindow> front = DesktopServices::shared().activeWindows->activeWindow();
    if (!front || front->windowId == 0)
        return false;
    if (front->processId != 0)
        return front->processId != QCoreApplication::applicationPid();
    for (const QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && window->winId() == front->windowId)
            return false;
    return true;
}

// Gives the keyboard back to a control once a dialog of its window has gone. The focus of a
// closed dialog may go to another window of the application (the floating panel) rather than
// to the one the dialog was opened from, and the toolkit hands the focus to the control only
// when its window is active again. So the window is asked for, and the focus put back, every
// 50 ms for about a second until both hold; the asking stops at once when the user went
// elsewhere meanwhile (a click anywhere in the application, another application's window in
// front), so it never takes the keyboard back from where the user went.
class DialogFocusReturn : public QObject {
public:
    static void start(QWidget* target, Qt::FocusReason reason) {
        auto* request = new DialogFocusReturn(target, reason);
        qApp->installEventFilter(request);
        target->setFocus(reason);
        // The window manager usually hands the keyboard back to the dialog's window by itself:
        // asked only when it has not done so by the first check.
        request->m_timer.start();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            finish();
        return false;
    }

private:
    DialogFocusReturn(QWidget* control, Qt::FocusReason reason) : QObject(control), target(control), m_reason(reason) {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, &DialogFocusReturn::check);
    }

    void check() {
        QWidget* top = target ? target->window() : nullptr;
        if (!top || !top->isVisible() || anotherApplicationInFront() || ++m_attempts > 20) {
            finish();
            return;
        }
        const QWidget* focused = QApplication::focusWidget();
        if (top->isActiveWindow() && focused && top->isAncestorOf(focused)) {
            finish();
            return;
        }
        // Until the window is active again nobody can have moved within it: the control stays
        // the one its window gives the keyboard to, whatever else asked meanwhile.
        if (top->focusWidget() != target)
            target->setFocus(m_reason);
        if (!top->isActiveWindow())
            top->activateWindow();
    }

    void finish() {
        m_timer.stop();
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> target;
    Qt::FocusReason m_reason;
    QTimer m_timer;
    int m_attempts = 0;
};

// Keys that reach a file dialog once it has closed go on to where the keyboard is now, in the
// order typed. While a screen reader listens, the toolkit's accessibility bridge holds every key
// until the reader has seen it and then hands it to the widget it was first sent to: the keys
// typed right after a choice reach the dialog's name field, or the field's completion list (a
// window of its own), after the dialog has closed, and were lost with it. So the dialog is kept a
// while after it closes (the bridge waits at most 100 ms for the reader), and the keys that reach
// it or its completion lists are held until the keyboard is in a window again. Keys typed later
// that reach the keyboard's new place directly while earlier ones are held queue behind them:
// handed on by themselves they would overtake the held ones (a Return typed after the choice
// sending a half-typed question).
//
// The completers stay with their fields. A completer filters its list's events and passes the
// keys that reach the list on to its field; one whose field was taken from it passed them to no
// widget at all, and the application crashed on the first key the bridge handed late to the list.
// Held here before the completer sees them, late keys neither type in the closed dialog nor bring
// its completion list back.
class KeysAfterDialog : public QObject {
public:
    static constexpr int keptMs = 2000;

    // Called once the dialog has closed; it is deleted after keptMs.
    static void follow(QDialog* dialog) {
        new KeysAfterDialog(dialog);
        QTimer::singleShot(keptMs, dialog, &QObject::deleteLater);
    }

    ~KeysAfterDialog() override { qDeleteAll(m_keys); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return false;
        if (!m_dialog || m_dialog->isVisible() || event == m_handing)
            return false;
        // A key for the keyboard's new place while earlier ones wait here waits behind them. The
        // toolkit offers a key to a widget's window first: it is held where the widget gets it.
        const bool late = isInDialog(watched);
        if (!late && (m_keys.isEmpty() || !watched->isWidgetType()))
            return false;
        // A key handed on late is first offered as a shortcut override to where it goes: taken
        // as the closed dialog's own, so that no shortcut acts on it here and the key follows,
        // to be held with the others (where it goes on to, it is offered again).
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        m_keys.append(static_cast<QKeyEvent*>(event)->clone());
        handOnSoon();
        return true;
    }

private:
    explicit KeysAfterDialog(QDialog* dialog) : QObject(dialog), m_dialog(dialog) {
        // The closed dialog shows nothing more: a name's completion list is a window of its own
        // that would stay open (and take the next click to close it).
        for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
            if (QAbstractItemView* list = completer->popup()) {
                list->hide();
                m_lists.append(list);
            }
        }
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, &KeysAfterDialog::handOnSoon);
    }

    // On the next turn: the window that gets the keyboard back first gives it to the control
    // that had it (its owner may move it on within the same turn).
    void handOnSoon() { QTimer::singleShot(0, this, &KeysAfterDialog::handOn); }

    // Whether the object is the dialog, one of its completion lists, or inside either.
    bool isInDialog(QObject* object) const {
        for (QObject* at = object; at; at = at->parent()) {
            if (at == m_dialog)
                return true;
            for (const QPointer<QWidget>& list : m_lists)
                if (at == list.data())
                    return true;
        }
        return false;
    }

    // Each held key, in order, to where the keyboard is when its turn comes (a Tab among them
    // moves it on); a key that comes meanwhile, in a loop a key's handling runs, waits behind.
    void handOn() {
        if (m_handing)
            return;
        const QPointer<KeysAfterDialog> alive(this);
        while (!m_keys.isEmpty()) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused || isInDialog(focused))
                return;
            const std::unique_ptr<QKeyEvent> key(m_keys.takeFirst());
            m_handing = key.get();
            QCoreApplication::sendEvent(focused, key.get());
            if (!alive)
                return;
            m_handing = nullptr;
        }
    }

    QPointer<QDialog> m_dialog;
    // The completion lists have no parent: a window each, outside the dialog.
    QList<QPointer<QWidget>> m_lists;
    QList<QKeyEvent*> m_keys;
    // The held key being handed on: it passes.
    const QEvent* m_handing = nullptr;
};

}  // namespace

void ComposerFileDialog::open(QWidget* parent, std::function<void(const QList<QUrl>&)> done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setProperty(KeyboardFocus::returnsFocusItselfProperty, true);
    // Qt's own dialog, the one this desktop gets, reports a choice through filesSelected and
    // a native one through urlsSelected; both accept, and both answer selectedUrls() then.
    // A cancel chooses nothing. The closed dialog goes at once, or a moment later while a
    // screen reader listens (see KeysAfterDialog).
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) {
        done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>());
        if (QAccessible::isActive())
            KeysAfterDialog::follow(dialog);
        else
            dialog->deleteLater();
    });
    fitFileDialog(dialog, parent);
    dialog->open();
}

void ComposerFileDialog::returnFocus(QWidget* control, Qt::FocusReason reason) {
    DialogFocusReturn::start(control, reason);
}
