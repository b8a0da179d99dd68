#pragma once

#include <QColor>
#include <QWidget>

// One symbol of the set, centred in the widget at a size, in a colour, optionally mirrored.
// Takes no input.
class SymbolIconView : public QWidget {
    Q_OBJECT

public:
    explicit SymbolIconView(QWidget* parent = nullptr);

    QString symbolName() const { return m_name; }
    void setSymbolName(const QString& name);
    // Side of the symbol's square in logical pixels.
    qreal symbolSize() const { return m_size; }
    void setSymbolSize(qreal size);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isMirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size = 16;
    QColor m_color = Qt::black;
    bool m_mirrored = false;
};
