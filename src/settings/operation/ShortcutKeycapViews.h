#pragma once

#include "config/HotKeySetting.h"
#include "settings/model/ColorSchemeAware.h"

#include <QList>
#include <QWidget>

#include <optional>

class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QPainter;

// One keycap of a drawn key combination.
struct ShortcutKeycapDescriptor {
    QString title;
    std::optional<QString> symbol;
    qreal width = 0;
    bool usesSpaceStyle = false;

    friend bool operator==(const ShortcutKeycapDescriptor&, const ShortcutKeycapDescriptor&) = default;
};

// The raised face every keycap shares: a rounded rectangle (radius 12) with a soft vertical
// gradient, a hairline border and a drop shadow 4 below.
class ShortcutKeycapSurface : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 12;
    static constexpr int height = 56;

    explicit ShortcutKeycapSurface(QWidget* parent = nullptr);

    QColor gradientTop() const;
    QColor gradientBottom() const;
    QColor borderColor() const;
    QColor shadowColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override;
    // Draws the keycap's content over the face.
    virtual void paintContent(QPainter& painter) = 0;

private:
    QGraphicsDropShadowEffect* m_shadow = nullptr;
};

// A key: its symbol (when given) above its name, inset 12 left and right; `width` + 24 by 56.
class ShortcutKeycapView : public ShortcutKeycapSurface {
    Q_OBJECT

public:
    ShortcutKeycapView(const QString& title, const std::optional<QString>& symbol, qreal width,
                       QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // None when no symbol, or an empty one, is drawn.
    std::optional<QString> symbol() const { return m_symbol; }
    qreal contentWidth() const { return m_width; }

protected:
    void paintContent(QPainter& painter) override;

private:
    QString m_title;
    std::optional<QString> m_symbol;
    qreal m_width = 0;
};

// The space bar: a bar of max(width − 56, 44) above "Space", centred; `width` by 56.
class ShortcutSpaceKeycapView : public ShortcutKeycapSurface {
    Q_OBJECT

public:
    explicit ShortcutSpaceKeycapView(qreal width, QWidget* parent = nullptr);
    qreal barWidth() const;

protected:
    void paintContent(QPainter& painter) override;

private:
    qreal m_width = 0;
};

// A blank keycap, `width` by 56.
class ShortcutEmptyKeycapView : public ShortcutKeycapSurface {
    Q_OBJECT

public:
    explicit ShortcutEmptyKeycapView(qreal width, QWidget* parent = nullptr);

protected:
    void paintContent(QPainter&) override {}
};

// Two blank keycaps (84 and 72) standing for a combination not chosen yet.
class ShortcutCustomPlaceholderView : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutCustomPlaceholderView(QWidget* parent = nullptr);
};

// The Ctrl + Super + Z preset drawn as on a keyboard: Z above, Ctrl and Super below.
class ShortcutControlCommandZClusterView : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutControlCommandZClusterView(QWidget* parent = nullptr);
};

// Any hot key as a row of keycaps: the modifiers in Ctrl, Alt, Shift, Super order, then the key.
class ShortcutSequenceView : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit ShortcutSequenceView(const HotKeySetting& setting = {}, QWidget* parent = nullptr);

    HotKeySetting setting() const { return m_setting; }
    void setSetting(const HotKeySetting& setting);
    // The keycaps in row order.
    QList<ShortcutKeycapSurface*> keycaps() const { return m_keycaps; }

    static QList<ShortcutKeycapDescriptor> descriptors(const HotKeySetting& setting);
    static ShortcutKeycapDescriptor keyDescriptor(quint32 keyCode);

protected:
    void colorSchemeChanged() override;

private:
    void rebuild();

    HotKeySetting m_setting;
    QHBoxLayout* m_row = nullptr;
    QList<ShortcutKeycapSurface*> m_keycaps;
};
