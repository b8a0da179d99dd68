#include "openclaw/OpenClawFiles.h"

#include <QFile>
#include <QJsonDocument>

namespace OpenClawFiles {

std::optional<QJsonObject> readJSONObjectFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

}  // namespace OpenClawFiles
