#pragma once

#include "config/AppLanguage.h"
#include "config/AppPalette.h"
#include "config/ApplicationPalette.h"
#include "settings/model/ColorSchemeAware.h"
#include "settings/model/LineLimitedLabel.h"

#include "InkContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QWidget>

#include <cmath>

// Writes the widget's picture in both schemes to build/screenshots/settings_model/, with the
// application palette of each scheme as the running application sets it.
inline void writeScreenshots(QWidget* widget, const QString& name) {
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/settings_model");
    QDir().mkpath(folder);
    const QPalette original = QGuiApplication::palette();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        ApplicationPalette::apply(scheme);
        ColorSchemeAware::apply(widget, scheme);
        QApplication::processEvents();
        widget->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(folder, name, scheme == ColorScheme::dark ? "dark" : "light"));
    }
    ColorSchemeAware::apply(widget, ColorScheme::light);
    QGuiApplication::setPalette(original);
}

// Colours read from a picture differ by rounding only.
inline bool closeTo(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A colour laid over an opaque one.
inline QColor over(const QColor& top, const QColor& base) {
    return AppPalette::over(top, base);
}

// Whether a text wrapped at word boundaries (and between CJK characters) within a size shows
// whole: no word wider than a line, no line below the bottom.
inline bool wrappedTextFits(const QString& text, const QFont& font, const QSize& size) {
    QTextLayout layout(QString(text).replace(u'\n', QChar::LineSeparator), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    bool fits = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(size.width());
        fits = fits && line.naturalTextWidth() <= size.width() + 1;
        height += line.height();
    }
    layout.endLayout();
    return fits && height <= size.height() + 1;
}

// Where a visible label or button does not show all of its text in its rectangle, a line each.
inline QStringList cutTexts(QWidget* root) {
    QStringList cut;
    const auto report = [&](QWidget* widget, const QString& text) {
        cut.append(QStringLiteral("%1 \"%2\" in %3x%4")
                       .arg(widget->objectName(), text)
                       .arg(widget->width())
                       .arg(widget->height()));
    };
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || widget->window() != root->window())
            continue;
        if (auto* limited = qobject_cast<LineLimitedLabel*>(widget)) {
            // A label with a line limit may cut its last line; one without shows every word whole.
            if (limited->heightForWidth(limited->width()) > limited->height() + 1 ||
                (limited->maximumLineCount() == 0 &&
                 !wrappedTextFits(limited->text(), limited->font(), limited->contentsRect().size())))
                report(widget, limited->text());
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            if (label->textFormat() == Qt::RichText)
                continue;
            const QFontMetrics metrics(label->font());
            const QRect area = label->contentsRect();
            if (label->wordWrap()) {
                if (!wrappedTextFits(label->text(), label->font(), area.size()))
                    report(widget, label->text());
            } else if (metrics.horizontalAdvance(label->text()) > area.width() + 1 ||
                       metrics.height() > area.height() + 1) {
                report(widget, label->text());
            }
        } else if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->text().isEmpty()) {
            if (QFontMetrics(button->font()).horizontalAdvance(button->text()) + 8 > button->width())
                report(widget, button->text());
        }
    }
    return cut;
}

inline const char* languageName(AppLanguage language) {
    switch (language) {
        case AppLanguage::en:
            return "en";
        case AppLanguage::ja:
            return "ja";
        default:
            return "zh-Hans";
    }
}
