/*
 * Draws hot keys as keyboard keycaps. ShortcutKeycapSurface paints the face every keycap shares
 * (gradient, hairline border, drop shadow) and hands the inside to each subclass's paintContent: a
 * named key with an optional symbol, the space bar, or a blank cap. ShortcutSequenceView turns a
 * HotKeySetting into descriptors (the modifiers in a fixed table order, then the key) and rebuilds
 * its row of keycaps whenever the setting changes, passing its colour scheme down to each one. The
 * placeholder and the Ctrl + Super + Z cluster are fixed arrangements of the same keycaps.
 */
#include "settings/operation/ShortcutKeycapViews.h"

#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsShapes.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace {

// Left and right padding inside a named keycap: the constructor adds it on both sides of the
// content width, and paintContent starts the text at it.
constexpr int keyInset = 12;

// Counts user-perceived characters rather than UTF-16 units, so a letter with a combining mark
// counts once and the widths in keyDescriptor follow what the reader sees.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The keycap text colours come from the shared settings palette, resolved for the scheme being
// painted.
QColor primary(ColorScheme scheme) {
    return SettingsPalette::primaryText().resolve(scheme);
}

QColor secondary(ColorScheme scheme) {
    return SettingsPalette::secondaryText().resolve(scheme);
}

// The name's font, shrunk down to 0.8 of 11 before the name is cut.
QFont fittedTitleFont(const QString& title, qreal width) {
    // Set before the loop so the function returns a defined font whatever happens inside it.
    QFont font = SettingsFonts::system(11, QFont::DemiBold);
    // Tries the scales 1.0, 0.95, 0.9, 0.85 and 0.8, which give 11, 10.45, 9.9, 9.35 and 8.8
    // points; the 1e-9 tolerance keeps 0.8 in range despite rounding from repeatedly subtracting
    // 0.05.
    for (qreal scale = 1.0; scale >= 0.8 - 1e-9; scale -= 0.05) {
        QFont candidate = SettingsFonts::system(11 * scale, QFont::DemiBold);
        // The last candidate is kept even when it does not fit, so a name too long for 8.8 points
        // still uses that size and is then elided by paintContent.
        font = candidate;
        if (QFontMetricsF(candidate).horizontalAdvance(title) <= width)
            break;
    }
    return font;
}

}  // namespace

ShortcutKeycapSurface::ShortcutKeycapSurface(QWidget* parent) : QWidget(parent) {
    // Keycaps are decoration only, so clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The effect is parented to the keycap; the shadow has a blur of 16 and sits 4 below the face.
    m_shadow = new QGraphicsDropShadowEffect(this);
    m_shadow->setBlurRadius(16);
    m_shadow->setOffset(0, 4);
    setGraphicsEffect(m_shadow);
    // Sets the shadow colour for the current scheme right away, before any scheme-change
    // notification arrives.
    colorSchemeChanged();
}

QColor ShortcutKeycapSurface::gradientTop() const {
    return colorScheme() == ColorScheme::dark ? QColor(71, 71, 71) : QColor(Qt::white);
}

QColor ShortcutKeycapSurface::gradientBottom() const {
    return colorScheme() == ColorScheme::dark ? QColor(58, 58, 58) : QColor::fromRgbF(0.96f, 0.965f, 0.972f);
}

QColor ShortcutKeycapSurface::borderColor() const {
    return colorScheme() == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.10f) : QColor::fromRgbF(0, 0, 0, 0.10f);
}

QColor ShortcutKeycapSurface::shadowColor() const {
    // The shadow is made darker in dark mode (alpha 0.24 against 0.08) so that it still shows
    // against a dark background.
    return QColor::fromRgbF(0, 0, 0, colorScheme() == ColorScheme::dark ? 0.24f : 0.08f);
}

void ShortcutKeycapSurface::colorSchemeChanged() {
    m_shadow->setColor(shadowColor());
    update();
}

void ShortcutKeycapSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-wide border, which is centred on the outline, inside the
    // widget and on whole pixels.
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = SettingsShapes::continuousRoundedRect(face, cornerRadius);
    QLinearGradient gradient(face.topLeft(), face.bottomLeft());
    gradient.setColorAt(0, gradientTop());
    gradient.setColorAt(1, gradientBottom());
    painter.fillPath(shape, gradient);
    SettingsShapes::stroke(painter, shape, borderColor(), 1);
    // The content is painted last so it sits above the fill and the border.
    paintContent(painter);
}

ShortcutKeycapView::ShortcutKeycapView(const QString& title, const std::optional<QString>& symbol, qreal width,
                                       QWidget* parent)
    : ShortcutKeycapSurface(parent), m_title(title), m_width(width) {
    // An empty symbol is treated as no symbol, so it takes no row in paintContent and symbol()
    // reports none.
    if (symbol && !symbol->isEmpty())
        m_symbol = symbol;
    // The outer width is the content width plus the inset on both sides: a content width of 52
    // gives a keycap 76 wide.
    setFixedSize(qRound(width) + 2 * keyInset, height);
    setObjectName(QStringLiteral("keycap"));
    setAccessibleName(title);
}

void ShortcutKeycapView::paintContent(QPainter& painter) {
    const QFont symbolFont = SettingsFonts::system(16, QFont::Bold);
    const QFont titleFont = fittedTitleFont(m_title, m_width);
    const QFontMetricsF symbolMetrics(symbolFont);
    const QFontMetricsF titleMetrics(titleFont);
    // The column is the title line, plus the symbol line and a gap of 4 when there is a symbol; it
    // is centred vertically in the keycap's height of 56.
    const qreal columnHeight = titleMetrics.height() + (m_symbol ? symbolMetrics.height() + 4 : 0);
    qreal y = (height - columnHeight) / 2;
    if (m_symbol) {
        painter.setFont(symbolFont);
        painter.setPen(primary(colorScheme()));
        painter.drawText(QRectF(keyInset, y, m_width, symbolMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         *m_symbol);
        y += symbolMetrics.height() + 4;
    }
    painter.setFont(titleFont);
    painter.setPen(secondary(colorScheme()));
    // Elided with the metrics of the fitted font, so the name is cut with an ellipsis only when it
    // is still too wide at the smallest scale.
    painter.drawText(QRectF(keyInset, y, m_width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, m_width));
}

ShortcutSpaceKeycapView::ShortcutSpaceKeycapView(qreal width, QWidget* parent)
    : ShortcutKeycapSurface(parent), m_width(width) {
    // No inset is added here: the width given is the whole keycap.
    setFixedSize(qRound(width), height);
    setObjectName(QStringLiteral("spaceKeycap"));
    setAccessibleName(QStringLiteral("Space"));
}

qreal ShortcutSpaceKeycapView::barWidth() const {
    // The bar leaves 28 on each side but is never narrower than 44: a keycap 152 wide gets a bar
    // 96 wide.
    return std::max(m_width - 56, 44.0);
}

void ShortcutSpaceKeycapView::paintContent(QPainter& painter) {
    const QFont font = SettingsFonts::system(11, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    // Bar 4 high, a gap of 10, then the label, so the label starts 14 below the top of the bar.
    const qreal columnHeight = 4 + 10 + metrics.height();
    const qreal top = (height - columnHeight) / 2;
    QColor barColor = primary(colorScheme());
    barColor.setAlphaF(0.18f);
    const QRectF bar((width() - barWidth()) / 2, top, barWidth(), 4);
    SettingsShapes::fill(painter, SettingsShapes::continuousRoundedRect(bar, 2), barColor);
    painter.setFont(font);
    painter.setPen(secondary(colorScheme()));
    painter.drawText(QRectF(0, top + 14, width(), metrics.height()), Qt::AlignCenter, QStringLiteral("Space"));
}

// Inherits the empty paintContent, so only the face is drawn.
ShortcutEmptyKeycapView::ShortcutEmptyKeycapView(qreal width, QWidget* parent) : ShortcutKeycapSurface(parent) {
    setFixedSize(qRound(width), height);
    setObjectName(QStringLiteral("emptyKeycap"));
}

ShortcutCustomPlaceholderView::ShortcutCustomPlaceholderView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("customPlaceholder"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new ShortcutEmptyKeycapView(84), 0, Qt::AlignVCenter);
    row->addWidget(new ShortcutEmptyKeycapView(72), 0, Qt::AlignVCenter);
    row->addStretch();
}

ShortcutControlCommandZClusterView::ShortcutControlCommandZClusterView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("controlSuperZCluster"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addSpacing(70);
    top->addWidget(new ShortcutKeycapView(QStringLiteral("Z"), std::nullopt, 52));
    top->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    // value() returns an empty string when the list is shorter, so a missing name gives an
    // unlabelled cap rather than an out-of-range read.
    const QStringList names = HotKeySetting::modifierNames(HotKeySetting::control | HotKeySetting::command);
    bottom->addWidget(new ShortcutKeycapView(names.value(0), std::nullopt, 84), 0, Qt::AlignVCenter);
    bottom->addWidget(new ShortcutKeycapView(names.value(1), std::nullopt, 92), 0, Qt::AlignVCenter);
    bottom->addStretch();
    column->addLayout(top);
    column->addLayout(bottom);
}

ShortcutSequenceView::ShortcutSequenceView(const HotKeySetting& setting, QWidget* parent)
    : QWidget(parent), m_setting(setting) {
    setObjectName(QStringLiteral("shortcutSequence"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(10);
    rebuild();
}

void ShortcutSequenceView::setSetting(const HotKeySetting& setting) {
    // An equal setting keeps the existing keycap widgets instead of rebuilding them.
    if (setting == m_setting)
        return;
    m_setting = setting;
    rebuild();
}

void ShortcutSequenceView::colorSchemeChanged() {
    // Each keycap has its own scheme, which drives its gradient and shadow, so the change is
    // forwarded to every one.
    for (ShortcutKeycapSurface* keycap : m_keycaps)
        keycap->setColorScheme(colorScheme());
}

void ShortcutSequenceView::rebuild() {
    // Takes every item, including the trailing stretch, which has no widget; its widget is deleted
    // first, then the layout item.
    while (QLayoutItem* item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The old pointers are now dangling, so the list is emptied before it is refilled.
    m_keycaps.clear();
    for (const ShortcutKeycapDescriptor& descriptor : descriptors(m_setting)) {
        // The cast gives both branches of the conditional the same type.
        ShortcutKeycapSurface* keycap =
            descriptor.usesSpaceStyle
                ? static_cast<ShortcutKeycapSurface*>(new ShortcutSpaceKeycapView(descriptor.width))
                : new ShortcutKeycapView(descriptor.title, descriptor.symbol, descriptor.width);
        // A new keycap is given the view's current scheme so it does not start in a different one.
        keycap->setColorScheme(colorScheme());
        m_row->addWidget(keycap, 0, Qt::AlignVCenter);
        m_keycaps.append(keycap);
    }
    // The stretch keeps the keycaps packed to the left.
    m_row->addStretch();
    setAccessibleName(m_setting.shortcutText());
}

QList<ShortcutKeycapDescriptor> ShortcutSequenceView::descriptors(const HotKeySetting& setting) {
    struct ModifierCap {
        quint32 bit;
        std::optional<QString> symbol;
        qreal width;
    };
    // Only Shift keeps its glyph on a Linux keyboard; Ctrl, Alt and Super are written out.
    static const ModifierCap caps[] = {
        {HotKeySetting::control, std::nullopt, 84},
        {HotKeySetting::option, std::nullopt, 80},
        {HotKeySetting::shift, QStringLiteral("⇧"), 72},
        {HotKeySetting::command, std::nullopt, 92},
    };
    QList<ShortcutKeycapDescriptor> list;
    // The output follows the table order, not the bit values: Shift + Ctrl + K comes out as Ctrl
    // (84), ⇧ Shift (72), then K.
    for (const ModifierCap& cap : caps) {
        if (setting.modifiersRawValue & cap.bit)
            list.append({HotKeySetting::modifierNames(cap.bit).value(0), cap.symbol, cap.width, false});
    }
    // The key is always appended last, even when no modifier is set.
    list.append(keyDescriptor(setting.keyCode));
    return list;
}

ShortcutKeycapDescriptor ShortcutSequenceView::keyDescriptor(quint32 keyCode) {
    // The Carbon "Delete" key is the one a Linux keyboard labels Backspace.
    const QString name = keyCode == 51 ? HotKeySetting::keyCapName(keyCode) : HotKeySetting::keyName(keyCode);
    // The named keys get fixed widths and symbols; only Space uses the space-bar style, 152 wide.
    if (name == u"Space")
        return {name, std::nullopt, 152, true};
    if (name == u"Return")
        return {name, QStringLiteral("↩"), 88, false};
    if (name == u"Backspace")
        return {name, QStringLiteral("⌫"), 86, false};
    if (name == u"Escape")
        return {name, QStringLiteral("esc"), 74, false};
    if (name == u"Tab")
        return {name, QStringLiteral("⇥"), 74, false};
    // Other names are sized by character count: up to 2 characters gives 54; otherwise max(10n +
    // 26, 70), so 3 characters gives 70 and 8 give 106.
    const int characters = graphemeCount(name);
    if (characters <= 2)
        return {name, std::nullopt, 54, false};
    return {name, std::nullopt, std::max<qreal>(10.0 * characters + 26, 70), false};
}
