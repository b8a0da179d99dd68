#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Where a row of the message list stands: the vertical centre of its bubble in viewport
// coordinates (the centred message follows it).
struct VisibleMessageAnchor {
    QUuid id;
    double centerY = 0;

    friend bool operator==(const VisibleMessageAnchor&, const VisibleMessageAnchor&) = default;
};

// The top edge of a row's question anchor in column coordinates (the bottom spacer follows it).
struct QuestionAnchorPosition {
    QUuid id;
    double minY = 0;

    friend bool operator==(const QuestionAnchorPosition&, const QuestionAnchorPosition&) = default;
};

// The message list's scrolling arithmetic, apart from any widget.
namespace MessageListMetrics {

// Padding of the column and spacing between its children.
inline constexpr double topPadding = 56;
inline constexpr double bottomPadding = 2;
inline constexpr double rowSpacing = 10;
// The question anchor strip above every bubble and the content-height marker below the rows.
inline constexpr double anchorStripHeight = 1;
inline constexpr double markerHeight = 1;
// Where a new question's anchor settles, as a fraction of the viewport from its top.
inline constexpr double questionAnchorUnitY = 0.03;

// "floating-panel-question-anchor-" and the id in upper-case hyphenated form.
QString questionAnchorID(const QUuid& id);
// The id in upper-case hyphenated form, without braces.
QString messageIDString(const QUuid& id);

// The larger of the measured viewport height and the surface height.
double effectiveViewportHeight(double scrollViewportHeight, double visibleHeight);
// Keeps up to 30 % of the viewport free below the last message: content − 0.7 v within 0 … 0.3 v.
double baseBottomSpacerHeight(double viewportHeight, double totalContentHeight);
// Room below the active question so its anchor can reach 3 % below the viewport's top.
double questionAnchorSpacerHeight(double viewportHeight, double totalContentHeight,
                                  std::optional<double> activeAnchorMinY);
double bottomSpacerHeight(double viewportHeight, double totalContentHeight, std::optional<double> activeAnchorMinY);

// The anchor nearest to half the viewport height, the earlier one on a tie; none for an empty list.
std::optional<QUuid> centeredMessage(const QList<VisibleMessageAnchor>& anchors, double viewportHeight);

// The scroll offset that puts the point at unitY down a frame (top, height in column
// coordinates) where the viewport has its point at the same unitY, held within 0 … maxOffset.
double scrollOffset(double frameTop, double frameHeight, double unitY, double viewportHeight, double maxOffset);

}  // namespace MessageListMetrics
