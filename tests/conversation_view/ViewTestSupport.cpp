#include "ViewTestSupport.h"

#include "config/AppPalette.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

namespace ViewTestSupport {

QString screenshotPath(const QString& name, ColorScheme scheme) {
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/conversation_view");
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(
        name + (scheme == ColorScheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
}

bool saveScreenshot(QWidget& widget, const QString& name, ColorScheme scheme) {
    return widget.grab().save(screenshotPath(name, scheme));
}

QColor windowColor(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(30, 30, 32) : QColor(246, 246, 248);
}

QImage renderOver(QWidget& widget, const QColor& base) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(base);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor blend(const QColor& over, const QColor& base) {
    return AppPalette::over(over, base);
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage sampleImage(const QSize& size, const QColor& from, const QColor& to) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 4));
    painter.drawEllipse(
        QRect(QPoint(0, 0), size).adjusted(size.width() / 4, size.height() / 4, -size.width() / 4, -size.height() / 4));
    return image;
}

Window::Window(ColorScheme scheme, QSize size) {
    QPalette palette;
    palette.setColor(QPalette::Window, windowColor(scheme));
    palette.setColor(QPalette::WindowText, scheme == ColorScheme::dark ? QColor(235, 235, 240) : QColor(28, 28, 30));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(size);
}

}  // namespace ViewTestSupport
