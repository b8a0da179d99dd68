#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/MarkdownBlock.h"

#include <QString>

#include <functional>

// Text dumps of parsed blocks and display segments, one item a line, for
// assertions and golden files.
namespace MarkdownTestDump {

QString blocks(const QList<MarkdownBlock>& blocks, const QString& indent = QString());
// Each segment a line led by its id, or only what it shows when `withIds` is false.
QString segments(const QList<AssistantDisplaySegment>& segments, bool withIds = true);
QString segmentIds(const QList<AssistantDisplaySegment>& segments);

// unit(0) + unit(1) + … until the text is at least `length` characters long: a long reply of
// parts of one shape.
QString repeatedTo(qsizetype length, const std::function<QString(int)>& unit);

}  // namespace MarkdownTestDump
