/*
 * Pure functions for the message list: anchor ids, the spacer below the rows, the message nearest
 * the viewport's middle, and clamped scroll offsets.
 */
#include "conversation_view/MessageListMetrics.h"

#include <algorithm>
#include <cmath>

namespace MessageListMetrics {

QString questionAnchorID(const QUuid& id) {
    return QStringLiteral("floating-panel-question-anchor-") + messageIDString(id);
}

QString messageIDString(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

double effectiveViewportHeight(double scrollViewportHeight, double visibleHeight) {
    return std::max(scrollViewportHeight, visibleHeight);
}

double baseBottomSpacerHeight(double viewportHeight, double totalContentHeight) {
    // An unmeasured or zero viewport gets no spacer.
    if (viewportHeight <= 0)
        return 0;
    const double room = viewportHeight - totalContentHeight;
    // Content taller than the viewport keeps the full 30 %: with a viewport of 1000, content 800
    // leaves room 200 and a spacer of 100; content 600 leaves 0.
    if (room < 0)
        return 0.3 * viewportHeight;
    return std::max(0.3 * viewportHeight - room, 0.0);
}

double questionAnchorSpacerHeight(double viewportHeight, double totalContentHeight,
                                  std::optional<double> activeAnchorMinY) {
    if (viewportHeight <= 0 || !activeAnchorMinY)
        return 0;
    const double below = totalContentHeight - *activeAnchorMinY;
    // With a viewport of 1000, content 5000 and the anchor at 4800, 200 lies below it, so the
    // spacer is 770: the anchor can scroll to 30 below the top.
    if (below < 0)
        return 0.97 * viewportHeight;
    return std::max(0.97 * viewportHeight - below, 0.0);
}

double bottomSpacerHeight(double viewportHeight, double totalContentHeight, std::optional<double> activeAnchorMinY) {
    return std::max(baseBottomSpacerHeight(viewportHeight, totalContentHeight),
                    questionAnchorSpacerHeight(viewportHeight, totalContentHeight, activeAnchorMinY));
}

std::optional<QUuid> centeredMessage(const QList<VisibleMessageAnchor>& anchors, double viewportHeight) {
    std::optional<QUuid> chosen;
    double best = 0;
    const double middle = viewportHeight / 2;
    for (const VisibleMessageAnchor& anchor : anchors) {
        const double distance = std::abs(anchor.centerY - middle);
        // Strictly less, so on a tie the earlier anchor stays chosen.
        if (!chosen || distance < best) {
            chosen = anchor.id;
            best = distance;
        }
    }
    return chosen;
}

double scrollOffset(double frameTop, double frameHeight, double unitY, double viewportHeight, double maxOffset) {
    // Frame top 400, height 200, unitY 0.5, viewport 1000: 400 + 100 − 500 = 0. A negative
    // maxOffset counts as 0.
    const double offset = frameTop + unitY * frameHeight - unitY * viewportHeight;
    return std::clamp(offset, 0.0, std::max(maxOffset, 0.0));
}

}  // namespace MessageListMetrics
