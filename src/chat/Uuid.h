#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// UUIDs as the session database writes and reads them: 36-character
// hyphenated text, upper case when written, either case accepted when read.
namespace Uuid {

QString toUpperText(const QUuid& id);
// The UUID of a 36-character hyphenated hex text; none for anything else.
std::optional<QUuid> parse(QStringView text);

}  // namespace Uuid
