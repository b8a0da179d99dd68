#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Notes the widgets made under a root widget (a message bubble), at any depth, so that whoever
// must treat every new widget (the message list takes their Tab stops) looks at the ones made
// since it last looked instead of walking the whole tree again: a streamed piece then costs as
// many looks as it made widgets, not as many as the reply has. Every widget under the root is
// watched for children added to it: a widget is announced to its parent as soon as its QWidget
// part exists, before its own constructor makes its children, so the watch is on it in time for
// them. It is a child of the root and goes with it. GUI thread.
class NewPartsWatch : public QObject {
public:
    // Starts watching; the widgets already under the root count as made.
    explicit NewPartsWatch(QWidget* root);
    // The watch of a root, or null.
    static NewPartsWatch* of(const QWidget* root);

    // The widgets made since the last call and still there, in the order they came.
    QList<QWidget*> takeMade();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void note(QWidget* widget);
    void noteSubtree(const QWidget* widget);

    QList<QPointer<QWidget>> m_made;
};
