// Warming the render caches with the replies of a loaded page, off the GUI thread, through
// the very cached entry points the message views use, so the entries are the views' own.
#include "conversation/PanelState.h"

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/AssistantMessageRenderCache.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/ReplyDisplayPreparer.h"

void PanelState::prerenderAssistantMessages(const QList<ChatMessage>& messages, double fontSize) {
    for (const ChatMessage& message : messages) {
        // A long reply is prepared by its view when it is shown, on a worker of its own.
        if (message.role != ChatMessage::Role::assistant || message.text.size() > ReplyDisplayPreparer::longReply)
            continue;
        const QString text = message.text.trimmed();
        if (text.isEmpty())
            continue;
        const QList<AssistantDisplaySegment> segments = AssistantMessageRenderCache::displaySegments(text);
        if (segments.isEmpty()) {
            ConversationAttributedTextBuilder::attributedTextForMarkdown(text, message.isError, false, fontSize);
            continue;
        }
        for (const AssistantDisplaySegment& segment : segments) {
            switch (segment.kind) {
                case AssistantDisplaySegment::Kind::regular:
                    ConversationAttributedTextBuilder::attributedTextForBlocks(segment.blocks, message.isError, false,
                                                                               fontSize);
                    break;
                case AssistantDisplaySegment::Kind::copyBody:
                    ConversationAttributedTextBuilder::attributedTextForCopyBody(segment.text, message.isError, false,
                                                                                 fontSize);
                    break;
                case AssistantDisplaySegment::Kind::code:
                case AssistantDisplaySegment::Kind::table:
                    break;
            }
        }
    }
}
