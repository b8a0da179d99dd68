#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/MarkdownBlock.h"

#include <QString>

// Text dumps of parsed blocks and display segments, one item a line, for
// assertions and golden files.
namespace MarkdownTestDump {

QString blocks(const QList<MarkdownBlock>& blocks, const QString& indent = QString());
QString segments(const QList<AssistantDisplaySegment>& segments);
QString segmentIds(const QList<AssistantDisplaySegment>& segments);

}  // namespace MarkdownTestDump
