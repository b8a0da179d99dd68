#include "ViewTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QThread>
#include <QWidget>

namespace ViewTest {

QString schemeName(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

bool saveScreenshot(QWidget& widget, const QString& name, ColorScheme scheme) {
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/conversation_view");
    QDir().mkpath(folder);
    return widget.grab().toImage().save(
        QDir(folder).absoluteFilePath(name + QLatin1Char('-') + schemeName(scheme) + QStringLiteral(".png")));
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

void spin(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace ViewTest
