/*
 * Records every widget added under a root by filtering ChildAdded on the root and on each widget
 * it notes, so descendants are caught at any depth; takeMade hands over the list and empties it.
 */
#include "conversation_view/NewPartsWatch.h"

#include <QChildEvent>
#include <QEvent>

namespace {

// The name by which of() finds the watch among the root's direct children.
constexpr char kObjectName[] = "newPartsWatch";

}  // namespace

NewPartsWatch::NewPartsWatch(QWidget* root) : QObject(root) {
    setObjectName(QLatin1String(kObjectName));
    root->installEventFilter(this);
    noteSubtree(root);
}

NewPartsWatch* NewPartsWatch::of(const QWidget* root) {
    return static_cast<NewPartsWatch*>(
        root->findChild<QObject*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly));
}

QList<QWidget*> NewPartsWatch::takeMade() {
    QList<QWidget*> made;
    made.reserve(m_made.size());
    for (const QPointer<QWidget>& widget : std::as_const(m_made)) {
        // A widget destroyed since it was noted leaves a null pointer, which is skipped.
        if (widget)
            made.append(widget);
    }
    m_made.clear();
    return made;
}

bool NewPartsWatch::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            note(static_cast<QWidget*>(child));
            // One moved in from elsewhere brings the children it has.
            noteSubtree(static_cast<QWidget*>(child));
        }
    }
    // Returning false lets the event go on to the watched object.
    return false;
}

void NewPartsWatch::note(QWidget* widget) {
    widget->installEventFilter(this);
    m_made.append(widget);
}

void NewPartsWatch::noteSubtree(const QWidget* widget) {
    for (QWidget* inner : widget->findChildren<QWidget*>())
        note(inner);
}
