#pragma once

#include <QObject>

#include <functional>

class QMimeData;
class QWidget;

// Makes a widget (the chat column) a drop destination for files and images without laying
// anything over it: clicks, scrolling and selection reach the widgets inside as before. The
// highlight flag follows importable drags and reaches the owner one turn of the event loop
// later; the drop itself is handed over at once.
class FloatingPanelDropTargetBridge : public QObject {
    Q_OBJECT

public:
    using DropHandler = std::function<bool(const QMimeData& data)>;

    explicit FloatingPanelDropTargetBridge(QWidget* target);
    void setOnPerformDrop(DropHandler handler) { m_onPerformDrop = std::move(handler); }

Q_SIGNALS:
    void targetChanged(bool isTargeted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportTarget(bool targeted);

    QWidget* m_target;
    DropHandler m_onPerformDrop;
};
