#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QAbstractButton>

// A small inline action of the provider sheet: a symbol and a text, padded 4 and 3,
// dimmer and slightly smaller while pressed.
class InlineActionButton : public QAbstractButton, public ColorSchemeAware {
    Q_OBJECT

public:
    InlineActionButton(const QString& symbolName, const QString& text, qreal symbolSize, int gap,
                       QWidget* parent = nullptr);
    void setContent(const QString& symbolName, const QString& text);
    QString symbolName() const { return m_symbol; }
    QColor foreground() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    QString m_symbol;
    qreal m_symbolSize;
    int m_gap;
};
