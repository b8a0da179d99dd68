#include "ui_kit/AccessibleOnScreen.h"

#include "ui_kit/AccessibleRole.h"
#include "ui_kit/VirtualRowList.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

class OnScreenWidgetAccessible : public QAccessibleWidget {
public:
    explicit OnScreenWidgetAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        AccessibleOnScreen::applyTo(state, widget());
        return state;
    }
};

// Asked for every class of a widget's hierarchy, the most derived first, after the factories
// installed later: it answers only when the walk reached the plain widget, which is what Qt
// itself would have given. A plain widget that another factory reads as something else (a role
// given, a row list's viewport) is left to it whichever was installed first, and a window to
// the toolkit.
QAccessibleInterface* plainWidgetFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType() || AccessibleRole::has(object) ||
        VirtualRowList::isRowListViewport(object))
        return nullptr;
    // A window is never clipped by another: it keeps the toolkit's own interface and role.
    if (static_cast<QWidget*>(object)->isWindow())
        return nullptr;
    return new OnScreenWidgetAccessible(static_cast<QWidget*>(object));
}

}  // namespace

namespace AccessibleOnScreen {

bool clippedAway(const QWidget* widget) {
    QRect shown = widget->rect();
    for (const QWidget* at = widget; !shown.isEmpty() && !at->isWindow(); at = at->parentWidget()) {
        const QWidget* parent = at->parentWidget();
        if (!parent)
            break;
        shown = shown.translated(at->pos()) & parent->rect();
    }
    return shown.isEmpty();
}

void applyTo(QAccessible::State& state, const QWidget* widget) {
    if (!state.invisible && widget && clippedAway(widget))
        state.offscreen = true;
}

void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(plainWidgetFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace AccessibleOnScreen
