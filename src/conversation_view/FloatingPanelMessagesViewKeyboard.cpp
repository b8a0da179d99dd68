// The list's keyboard: its one Tab stop, the arrows from message to message, Tab through the
// focused message's parts, and the focus mark drawn around them.
#include "conversation_view/FloatingPanelMessagesView.h"

#include "config/LocalizationManager.h"
#include "conversation/PanelState.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/MessageBubble.h"
#include "conversation_view/NewPartsWatch.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "ui_kit/FocusMarkOverlay.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

using namespace MessageListMetrics;

int FloatingPanelMessagesView::rowOfWidget(const QWidget* widget) const {
    if (!widget || !m_column->isAncestorOf(widget))
        return -1;
    const QWidget* bubble = widget;
    while (bubble && bubble->parentWidget() != m_column)
        bubble = bubble->parentWidget();
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).bubble && m_rows.at(i).bubble == bubble)
            return i;
    }
    return -1;
}

void FloatingPanelMessagesView::withholdTabStops(MessageBubble* bubble) {
    // The texts and buttons of a message are built and rebuilt as it streams, and would join the
    // window's Tab chain in that order, every one a stop. The list walks them itself instead.
    // Only the widgets made since the last time are looked at: the others were.
    NewPartsWatch* watch = NewPartsWatch::of(bubble);
    if (!watch)
        watch = new NewPartsWatch(bubble);
    const QList<QWidget*> widgets = watch->takeMade();
    m_tabStopChecks += widgets.size();
    for (QWidget* widget : widgets) {
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        widget->setProperty(messagePartProperty, true);
        widget->setFocusPolicy(Qt::FocusPolicy(widget->focusPolicy() & ~Qt::TabFocus));
        if (auto* text = qobject_cast<ConversationSelectableTextView*>(widget))
            text->setDrawsFocusMark(false);  // the list draws it, with room around the text
        else if (qobject_cast<QAbstractButton*>(widget))
            widget->installEventFilter(this);
    }
}

QList<QWidget*> FloatingPanelMessagesView::partsOf(MessageBubble* bubble) const {
    QList<std::pair<QPoint, QWidget*>> found;
    const QList<QWidget*> widgets = bubble->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (!widget->property(messagePartProperty).toBool() || !widget->isEnabled() || !widget->isVisibleTo(bubble))
            continue;
        found.append({widget->mapTo(bubble, QPoint()), widget});
    }
    // In reading order: top to bottom, then left to right.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    QList<QWidget*> parts;
    for (const auto& entry : found)
        parts.append(entry.second);
    return parts;
}

QList<QWidget*> FloatingPanelMessagesView::messageParts(const QUuid& id) const {
    MessageBubble* shown = bubble(id);
    return shown ? partsOf(shown) : QList<QWidget*>();
}

bool FloatingPanelMessagesView::focusMessage(int index, Qt::FocusReason reason, bool lastPart) {
    if (index < 0 || index >= m_rows.size())
        return false;
    if (!m_rows.at(index).bubble) {
        const auto anchor = captureAnchor();
        buildRow(m_rows[index], index);
        performLayout(anchor);
    }
    // Rows built around the new place can move it; settle.
    for (int pass = 0; pass < 3; ++pass) {
        const Row& row = m_rows.at(index);
        const int before = scrollOffset();
        ensureVisibleInColumn(
            QRect(row.bubble->x(), row.top + int(anchorStripHeight), row.bubble->width(), row.height));
        if (scrollOffset() == before)
            break;
    }
    MessageBubble* target = m_rows.at(index).bubble;
    const QList<QWidget*> parts = partsOf(target);
    // The message is its first part (its text, mostly); one with none yet (a reply still
    // thinking) takes the focus itself. Coming back with Shift+Tab, the walk retraces Tab's: its
    // last part first.
    QWidget* head = parts.isEmpty() ? static_cast<QWidget*>(target) : lastPart ? parts.last() : parts.first();
    if (lastPart && head != target)  // below the message's top, in a tall one
        ensureVisibleInColumn(QRect(head->mapTo(m_column, QPoint()), head->size()));
    m_currentMessage = m_rows.at(index).id;
    m_currentIndex = index;
    head->setFocus(reason);
    return true;
}

void FloatingPanelMessagesView::ensureVisibleInColumn(const QRect& rect) {
    const int offset = scrollOffset();
    const int height = int(m_scrollViewportHeight);
    int wanted = offset;
    if (rect.top() - keyScrollMargin < offset)
        wanted = rect.top() - keyScrollMargin;
    else if (rect.bottom() + keyScrollMargin > offset + height)
        // Its top stays in view when it is taller than the viewport.
        wanted = std::min(rect.top() - keyScrollMargin, rect.bottom() + 1 + keyScrollMargin - height);
    if (wanted != offset) {
        if (m_animation)
            m_animation->stop();
        setScrollValue(wanted);
    }
}

bool FloatingPanelMessagesView::focusNextPrevChild(bool next) {
    QWidget* focused = QApplication::focusWidget();
    if (rowOfWidget(focused) >= 0)
        return walkParts(next);
    // The list as a window of its own (no other stop): Tab comes back to the message.
    if (isWindow() && !m_rows.isEmpty()) {
        enterList(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

bool FloatingPanelMessagesView::walkParts(bool next) {
    QWidget* focused = QApplication::focusWidget();
    const int index = rowOfWidget(focused);
    MessageBubble* shown = m_rows.at(index).bubble;
    const QList<QWidget*> parts = partsOf(shown);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget* target = nullptr;
    if (const qsizetype at = parts.indexOf(focused); at >= 0) {
        const qsizetype to = at + (next ? 1 : -1);
        if (to >= 0 && to < parts.size())
            target = parts.at(to);
    } else if (focused == shown) {
        if (next && !parts.isEmpty())
            target = parts.first();
    } else {
        // Somewhere else in the message (a table cell taken by a click): the part after or
        // before it in reading order.
        const QPoint at = focused->mapTo(shown, QPoint());
        const auto before = [&](QWidget* part) {
            const QPoint p = part->mapTo(shown, QPoint());
            return p.y() != at.y() ? p.y() < at.y() : p.x() < at.x();
        };
        if (next) {
            for (QWidget* part : parts) {
                if (!before(part) && part != focused) {
                    target = part;
                    break;
                }
            }
        } else {
            for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
                if (before(*it)) {
                    target = *it;
                    break;
                }
            }
        }
    }
    if (!target)
        return leaveList(next);
    ensureVisibleInColumn(QRect(target->mapTo(m_column, QPoint()), target->size()));
    target->setFocus(reason);
    return true;
}

bool FloatingPanelMessagesView::leaveList(bool next) {
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget* found = KeyboardFocus::neighbourOutside(this, next);
    if (!found) {
        // Nothing else in the window takes the keys: back to the message.
        if (!m_rows.isEmpty())
            return focusMessage(std::clamp(m_currentIndex, 0, int(m_rows.size()) - 1), reason, !next);
        return false;
    }
    found->setFocus(reason);
    return true;
}

void FloatingPanelMessagesView::enterListIfPending() {
    const std::optional<Qt::FocusReason> reason = std::exchange(m_pendingEntry, std::nullopt);
    if (reason && m_scroll->hasFocus() && !m_rows.isEmpty())
        enterList(*reason);
}

void FloatingPanelMessagesView::enterList(Qt::FocusReason reason) {
    // The list's stop lands on the message the keys were on last, else on the last one.
    int index = int(m_rows.size()) - 1;
    if (m_currentMessage && m_rowIndex.contains(*m_currentMessage))
        index = m_rowIndex.value(*m_currentMessage);
    focusMessage(index, reason, reason == Qt::BacktabFocusReason);
}

bool FloatingPanelMessagesView::handleMessageKey(int key) {
    const int index = rowOfWidget(QApplication::focusWidget());
    if (index < 0)
        return false;
    const std::optional<int> target = KeyboardFocus::rowForKey(key, index, int(m_rows.size()));
    if (!target)
        return false;
    ++m_userMoves;
    if (*target != index)
        focusMessage(*target, Qt::OtherFocusReason);
    return true;
}

void FloatingPanelMessagesView::onFocusChanged(QWidget* now) {
    for (Row& row : m_rows) {
        if (row.bubble)
            syncQuiet(row);
    }
    const int index = rowOfWidget(now);
    if (index >= 0) {
        m_currentMessage = m_rows.at(index).id;
        m_currentIndex = index;
        m_focusInColumn = true;
        tellPlace(now, index);
    } else if (now) {
        m_focusInColumn = false;
    } else if (m_focusInColumn) {
        // The focused part went away (a reply rebuilt for a retry): the keyboard stays on the
        // message, or on the one now in its place.
        m_focusInColumn = false;
        QTimer::singleShot(0, this, [this] {
            if (QApplication::focusWidget() || !isActiveWindow() || m_rows.isEmpty())
                return;
            int index = std::clamp(m_currentIndex, 0, int(m_rows.size()) - 1);
            if (m_currentMessage && m_rowIndex.contains(*m_currentMessage))
                index = m_rowIndex.value(*m_currentMessage);
            focusMessage(index, Qt::OtherFocusReason);
        });
    }
    syncFocusMark();
}

void FloatingPanelMessagesView::tellPlace(QWidget* focused, int index) const {
    // Every reply's Insert and Copy are named alike: a reader hears which reply the focused one
    // acts on, by its place among the replies shown and how it starts. Said as the focus comes,
    // the place counts the replies there are then.
    auto* action = qobject_cast<AssistantActionButton*>(focused);
    if (!action)
        return;
    const QList<ChatMessage> messages = m_state.messages();
    if (index >= messages.size() || messages.at(index).role != ChatMessage::Role::assistant)
        return;
    int number = 0;
    int count = 0;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).role != ChatMessage::Role::assistant)
            continue;
        ++count;
        if (i <= index)
            ++number;
    }
    constexpr qsizetype startLength = 40;
    // The start as the reply draws it: a reader hears its words, not the Markdown's marks.
    const MessageBubble* bubble = index < m_rows.size() ? m_rows.at(index).bubble : nullptr;
    const AssistantMessageView* reply = bubble ? bubble->assistantView() : nullptr;
    QString start =
        (reply ? reply->shownStart(startLength + 1) : m_state.displayMessage(messages.at(index)).text).simplified();
    if (start.size() > startLength)
        start = start.left(startLength).trimmed() + QChar(0x2026);
    action->setPlaceDescription(LocalizationManager::shared()
                                    .localized(QStringLiteral("message.replyPlaceA11y"))
                                    .arg(QString::number(number), QString::number(count), start));
}

void FloatingPanelMessagesView::syncFocusMark() {
    auto* mark = static_cast<FocusMarkOverlay*>(m_focusMark);
    QWidget* focused = QApplication::focusWidget();
    QWidget* target = nullptr;
    if (rowOfWidget(focused) >= 0 &&
        ((qobject_cast<ConversationSelectableTextView*>(focused) && focused->property(messagePartProperty).toBool()) ||
         qobject_cast<MessageBubble*>(focused)))
        target = focused;
    if (target != m_markTarget) {
        if (m_markTarget)
            m_markTarget->removeEventFilter(this);
        m_markTarget = target;
        if (target)
            target->installEventFilter(this);
    }
    if (!target || !KeyboardFocus::markShown(target) || !target->isVisibleTo(m_column)) {
        if (mark->target() || !mark->geometry().isEmpty()) {
            mark->setTarget(nullptr);
            mark->setGeometry(0, 0, 0, 0);
        }
        return;
    }
    const bool text = qobject_cast<ConversationSelectableTextView*>(target) != nullptr;
    const int outset = text ? textMarkOutset : 0;
    const QRect frame =
        QRect(target->mapTo(m_column, QPoint()), target->size()).adjusted(-outset, -outset, outset, outset);
    // Only a change is drawn: the mark lies over its text, so a repaint of the mark repaints
    // the text, whose paint brings us here again.
    if (mark->target() == target && mark->geometry() == frame)
        return;
    mark->setTarget(target);
    mark->setRadius(text ? textMarkRadius : bubbleMarkRadius);
    if (mark->geometry() != frame)
        mark->setGeometry(frame);
    else
        mark->update();
    // Above the rows built since.
    mark->raise();
}
