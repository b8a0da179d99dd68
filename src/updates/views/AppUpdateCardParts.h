#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>
#include <QWidget>

// The small painted pieces of the update dialog's card.

// A label and a value on a rounded pill ("当前 1.2.9").
class AppUpdateVersionPill : public QWidget {
    Q_OBJECT

public:
    explicit AppUpdateVersionPill(QWidget* parent = nullptr);
    void set(const QString& label, const QString& value, bool accentValue, ColorScheme scheme);
    QString label() const { return m_label; }
    QString value() const { return m_value; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_value;
    bool m_accent = false;
    ColorScheme m_scheme = ColorScheme::light;
};

// Plain text that wraps at word boundaries, or anywhere when a word is too long; never cut.
class AppUpdateWrappingText : public QWidget {
    Q_OBJECT

public:
    explicit AppUpdateWrappingText(QWidget* parent = nullptr);
    void set(const QString& text, const QFont& font, const QColor& color);
    QString text() const { return m_text; }
    int lineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
};

// A thin bar filled in the amber accent up to a value from 0 to 1.
class AppUpdateProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit AppUpdateProgressBar(QWidget* parent = nullptr);
    void set(double value, ColorScheme scheme);
    double value() const { return m_value; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
    ColorScheme m_scheme = ColorScheme::light;
};

// "立即更新" on an amber rounded rectangle across the full width.
class AppUpdateInstallButton : public QAbstractButton {
    Q_OBJECT

public:
    static inline const QString label = QStringLiteral("立即更新");
    explicit AppUpdateInstallButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The card's close button: a 28-point circle with an "xmark" in a 42-point square.
class AppUpdateCloseButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 42;
    static constexpr int circle = 28;
    explicit AppUpdateCloseButton(QWidget* parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    QRectF circleRect() const;
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
};
