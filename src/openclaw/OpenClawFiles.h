#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The OpenClaw installation's files are read whole and parsed as strict JSON; a
// missing or malformed file, or one that holds no object, counts as absent.
namespace OpenClawFiles {

std::optional<QJsonObject> readJSONObjectFile(const QString& path);

}  // namespace OpenClawFiles
