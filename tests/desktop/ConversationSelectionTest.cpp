#include "AccessibleEvents.h"
#include "DesktopTestSupport.h"
#include "markdown/DefaultConversationColorResolver.h"
#include "markdown/StyledTextBuilder.h"
#include "markdown/selection/BoundedTextLayout.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
#include "platform/DesktopServices.h"
#include "platform/fakes/FakePasteboard.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using DesktopTestSupport::spin;
using Range = ConversationSelectableTextView::Range;

namespace {

StyledText styled(const QString& text, const QList<std::pair<QString, QString>>& links = {}) {
    StyledTextBuilder builder;
    builder.append(text,
                   ConversationTextStyle{ConversationFont::system(14), ConversationColor{}, {}, {}, false, false, {}});
    for (const auto& [word, link] : links)
        builder.addLink(text.indexOf(word), word.size(), link);
    return builder.build();
}

// Opened links, by URL handler: QDesktopServices hands them here instead of to the desktop.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    OpenedLinks() {
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~OpenedLinks() override {
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QStringList urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url.toString()); }
};

// Counts the presses that reach a widget.
class PressCounter : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        presses += event->type() == QEvent::MouseButtonPress;
        return false;
    }
};

// A message list: a scroll area of text views with empty margins around them.
class ConversationSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(420, 360);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&scrollArea);
        scrollArea.setWidgetResizable(true);
        auto* list = new QWidget;
        listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(30, 30, 30, 30);
        listLayout->setSpacing(24);
        scrollArea.setWidget(list);
    }

    ConversationSelectableTextView* addView(const QString& id, int order, const StyledText& text) {
        ConversationSelectableText config;
        config.attributedText = text;
        config.selectionCoordinator = &coordinator;
        config.selectionID = id;
        config.selectionOrder = order;
        auto* view = new ConversationSelectableTextView(config);
        listLayout->addWidget(view);
        return view;
    }
    void show() {
        listLayout->addStretch();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void send(QWidget* widget, QEvent::Type type, const QPoint& local, Qt::MouseButtons buttons) {
        sendAt(widget, type, local, buttons, ++timestamp);
    }
    void sendAt(QWidget* widget, QEvent::Type type, const QPoint& local, Qt::MouseButtons buttons, quint64 time) {
        QMouseEvent event(type, QPointF(local), QPointF(widget->mapTo(widget->window(), local)),
                          QPointF(widget->mapToGlobal(local)), Qt::LeftButton, buttons, Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(widget, &event);
    }
    void press(QWidget* w, QPoint p) { send(w, QEvent::MouseButtonPress, p, Qt::LeftButton); }
    void drag(QWidget* w, QPoint p) { send(w, QEvent::MouseMove, p, Qt::LeftButton); }
    void release(QWidget* w, QPoint p) { send(w, QEvent::MouseButtonRelease, p, Qt::NoButton); }
    void click(QWidget* w, QPoint p) {
        press(w, p);
        release(w, p);
    }
    static qsizetype indexAt(ConversationSelectableTextView* view, QPoint local) {
        return view->characterIndex(view->mapTo(view->window(), local));
    }

    QWidget window;
    QScrollArea scrollArea;
    QVBoxLayout* listLayout = nullptr;
    ConversationTextSelectionCoordinator coordinator;
    quint64 timestamp = 1000;
};

TEST_F(ConversationSelectionTest, DragAcrossTwoBubblesSelectsInReadingOrderAndCopiesOnce) {
    auto* reply = addView(QStringLiteral("m0.assistant.body"), 100,
                          styled(QStringLiteral("First reply line with several words.\nSecond line of the reply.  ")));
    auto* question =
        addView(QStringLiteral("m1.user.body"), 1020, styled(QStringLiteral("The next question asked by the user.")));
    show();

    const QPoint pressPoint(60, reply->height() - 5);  // on the reply's last line
    const qsizetype anchor = indexAt(reply, pressPoint);
    press(reply, pressPoint);
    drag(question, QPoint(80, 5));
    const qsizetype focus = indexAt(question, QPoint(80, 5));
    EXPECT_EQ(reply->selectedRange(), Range(anchor, reply->textLength() - anchor));
    EXPECT_EQ(question->selectedRange(), Range(0, focus));
    const QString expected =
        (reply->string().mid(anchor) + QStringLiteral("\n\n") + question->string().left(focus)).trimmed();
    EXPECT_EQ(coordinator.combinedSelectedText(), expected);

    // Back above the press point: the ends swap, the anchor stays.
    drag(reply, QPoint(20, 5));
    const qsizetype above = indexAt(reply, QPoint(20, 5));
    EXPECT_EQ(reply->selectedRange(), Range(above, anchor - above));
    EXPECT_EQ(question->selectedRange(), Range(0, 0));

    drag(question, QPoint(80, 5));
    release(question, QPoint(80, 5));
    EXPECT_FALSE(coordinator.isTrackingSelection());
    question->copy();
    auto& pasteboard = static_cast<FakePasteboard&>(*DesktopServices::shared().pasteboard);
    EXPECT_EQ(pasteboard.text, expected);
}

// The parts of a streamed reply change their ids as the reply settles ("…tail-regular-0" becomes
// "…regular-0"): a drag across them copies each part once, under the id it has now.
TEST_F(ConversationSelectionTest, APartThatChangesItsIDIsCopiedOnce) {
    const QString texts[] = {QStringLiteral("First part of the reply."), QStringLiteral("Second part of it.")};
    QList<ConversationSelectableTextView*> parts;
    QList<ConversationSelectableText> configs;
    for (int i = 0; i < 2; ++i) {
        parts << addView(QStringLiteral("m0.assistant.block.tail-regular-%1").arg(i), 100 + 10 * i, styled(texts[i]));
        ConversationSelectableText config;
        config.attributedText = styled(texts[i]);
        config.selectionCoordinator = &coordinator;
        config.selectionOrder = 100 + 10 * i;
        configs << config;
    }
    show();
    for (int i = 0; i < 2; ++i) {
        configs[i].selectionID = QStringLiteral("m0.assistant.block.regular-%1").arg(i);
        parts[i]->apply(configs[i]);
        EXPECT_EQ(parts[i]->selectionID(), configs[i].selectionID);
    }
    press(parts[0], QPoint(1, 3));
    drag(parts[1], QPoint(parts[1]->width() - 2, parts[1]->height() - 2));
    release(parts[1], QPoint(parts[1]->width() - 2, parts[1]->height() - 2));
    EXPECT_EQ(coordinator.combinedSelectedText(), texts[0] + QStringLiteral("\n\n") + texts[1]);
    // Gone with its view under the id it had last: nothing of it is left to copy.
    delete parts[1];
    EXPECT_EQ(coordinator.combinedSelectedText(), texts[0]);
}

TEST_F(ConversationSelectionTest, EmptySpaceClickClearsThenStartsFromNearestText) {
    auto* reply = addView(QStringLiteral("m0.assistant.body"), 100, styled(QStringLiteral("Some reply text.")));
    show();
    QWidget* list = scrollArea.widget();
    PressCounter reached;
    list->installEventFilter(&reached);

    press(reply, QPoint(5, 5));
    drag(reply, QPoint(reply->width() - 5, 5));
    release(reply, QPoint(reply->width() - 5, 5));
    ASSERT_GT(reply->selectedRange().second, 0);

    click(list, QPoint(12, 12));  // clears and reaches its target
    EXPECT_EQ(reply->selectedRange(), Range(0, 0));
    EXPECT_EQ(reached.presses, 1);

    press(list, QPoint(12, 12));  // now starts a selection at the nearest text, consumed
    EXPECT_TRUE(coordinator.isTrackingSelection());
    EXPECT_EQ(reached.presses, 1);
    drag(list, reply->mapTo(list, QPoint(reply->width() - 5, 5)));
    release(list, reply->mapTo(list, QPoint(reply->width() - 5, 5)));
    EXPECT_EQ(coordinator.combinedSelectedText(), QStringLiteral("Some reply text."));
}

// A tap whose press and release come in the same millisecond (a touchpad's tap, a quick click)
// ends the selection it started: the pointer moving on afterwards selects nothing and reaches
// the widgets under it (a menu, say).
TEST_F(ConversationSelectionTest, ATapWhosePressAndReleaseShareATimeEndsTheSelection) {
    auto* reply = addView(QStringLiteral("m0.assistant.body"), 100, styled(QStringLiteral("Some reply text to tap.")));
    show();
    const quint64 tapped = ++timestamp;
    sendAt(reply, QEvent::MouseButtonPress, QPoint(8, 5), Qt::LeftButton, tapped);
    sendAt(reply, QEvent::MouseButtonRelease, QPoint(8, 5), Qt::NoButton, tapped);
    EXPECT_FALSE(coordinator.isTrackingSelection());
    send(reply, QEvent::MouseMove, QPoint(reply->width() - 5, 5), Qt::NoButton);
    EXPECT_EQ(reply->selectedRange().second, 0);
}

TEST_F(ConversationSelectionTest, ClickOpensOnlyWebAndMailLinksAndClearsSelection) {
    const QString text = QStringLiteral("web mail file script plain");
    auto* view = addView(QStringLiteral("m0.assistant.body"), 100,
                         styled(text, {{QStringLiteral("web"), QStringLiteral("https://example.com/a")},
                                       {QStringLiteral("mail"), QStringLiteral("mailto:someone@example.com")},
                                       {QStringLiteral("file"), QStringLiteral("file:///etc/passwd")},
                                       {QStringLiteral("script"), QStringLiteral("javascript:alert(1)")}}));
    auto* other = addView(QStringLiteral("m1.user.body"), 1020, styled(QStringLiteral("Selected elsewhere")));
    show();
    OpenedLinks opened;
    const auto pointOn = [&](const QString& word) {
        const qsizetype target = text.indexOf(word) + 1;
        for (int x = 0; x < view->width(); ++x) {
            if (indexAt(view, QPoint(x, 5)) == target)
                return QPoint(x + 2, 5);
        }
        return QPoint(-1, -1);
    };

    other->setSelectedRange(0, 8);
    click(view, pointOn(QStringLiteral("web")));
    EXPECT_EQ(opened.urls, QStringList{QStringLiteral("https://example.com/a")});
    EXPECT_EQ(coordinator.combinedSelectedText(), std::nullopt);

    click(view, pointOn(QStringLiteral("mail")));
    click(view, pointOn(QStringLiteral("file")));
    click(view, pointOn(QStringLiteral("script")));
    EXPECT_EQ(opened.urls,
              (QStringList{QStringLiteral("https://example.com/a"), QStringLiteral("mailto:someone@example.com")}));

    // A click on plain text leaves a caret there.
    const QPoint plain = pointOn(QStringLiteral("plain"));
    click(view, plain);
    EXPECT_EQ(view->selectedRange(), Range(indexAt(view, plain), 0));
}

// A screen reader reads a conversation text through its text interface, as it reads Qt's own
// text fields: the text, its characters, words, lines and paragraphs, and the selection and caret
// the keys make. The name stays the owner's (none), so no name ever carries the text.
// (No fixture: its widgets would be made before the bridge is told to stay on.)
TEST(ConversationSelectionAnnouncementTest, AScreenReaderReadsTheTextThroughItsTextInterface) {
    ASSERT_TRUE(AccessibleEvents::activate());
    const QString text = QStringLiteral("Quick sort splits the list around a pivot.\nThen it sorts both halves.");
    ConversationSelectableText config;
    config.attributedText = styled(text);
    ConversationSelectableTextView view(config);
    view.resize(160, 10);
    view.resize(160, view.heightForWidth(160));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(node, nullptr);
    QAccessibleTextInterface* reading = node->textInterface();
    ASSERT_NE(reading, nullptr);
    EXPECT_TRUE(node->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(node->state().readOnly);
    EXPECT_EQ(reading->characterCount(), text.size());
    EXPECT_EQ(reading->text(0, reading->characterCount()), text);

    const qsizetype pivot = text.indexOf(QStringLiteral("pivot"));
    const qsizetype second = text.indexOf(QStringLiteral("Then"));
    const struct {
        const char* name;
        QAccessible::TextBoundaryType boundary;
        int offset;
        QString expected;
    } cases[] = {
        {"character", QAccessible::CharBoundary, int(pivot), QStringLiteral("p")},
        {"word", QAccessible::WordBoundary, int(pivot) + 2, QStringLiteral("pivot")},
        {"paragraph", QAccessible::ParagraphBoundary, int(second) + 3, QStringLiteral("Then it sorts both halves.")},
    };
    for (const auto& c : cases) {
        int start = -1;
        int end = -1;
        EXPECT_EQ(reading->textAtOffset(c.offset, c.boundary, &start, &end), c.expected) << c.name;
        EXPECT_EQ(text.mid(start, end - start), c.expected) << c.name;
    }
    // A line is a line as laid out: the first paragraph wraps at this width, so its first line is
    // shorter than the paragraph and the next line starts where it ends.
    int start = -1;
    int end = -1;
    const QString firstLine = reading->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_GT(end, 0);
    EXPECT_LT(end, second);
    int nextStart = -1;
    int nextEnd = -1;
    reading->textAfterOffset(0, QAccessible::LineBoundary, &nextStart, &nextEnd);
    EXPECT_EQ(nextStart, end);
    EXPECT_TRUE(QStringView(text).left(second).startsWith(firstLine));

    // The keys select: the reader is told of the selection and where its moving end is.
    AccessibleEvents::Recorder recorder;
    view.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }));
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    ASSERT_EQ(reading->selectionCount(), 1);
    reading->selection(0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_GT(end, 0);
    EXPECT_EQ(reading->cursorPosition(), end);
    const QList<AccessibleEvents::Event> told = recorder.eventsOf(&view);
    EXPECT_TRUE(std::any_of(told.cbegin(), told.cend(),
                            [](const auto& event) { return event.type == QAccessible::TextSelectionChanged; }));
}

// A reader may ask for any part around any offset of any text: every kind of part, at every
// offset, before the start and past the end, is answered at once. Inside the text the part holds
// the offset, is the text between its ends, and is the one part asked from each offset in it; the
// parts before and after are its neighbours; a character never splits what is drawn as one. Texts
// that start with a sign held the application for good when asked for their first word.
TEST(ConversationSelectionAnnouncementTest, EveryPartAroundEveryOffsetIsAnsweredAtOnceAndAgrees) {
    ASSERT_TRUE(AccessibleEvents::activate());
    constexpr qint64 kAnswerMs = 500;
    TestSupport::HangGuard guard(20);
    const QString texts[] = {
        QStringLiteral("│ Quote: done."),
        QStringLiteral("(hi) there"),
        QStringLiteral("…and then? \"Yes.\" Done!"),
        QStringLiteral("第一段，说明。第二句！\n| 端口 | 8080 |\n日本語のテキストです。"),
        QStringLiteral("👍🏽 ok 👨‍👩‍👧 🇯🇵!"),
        QStringLiteral("\n\n\n"),
        QStringLiteral("  leading blanks and a line long enough to wrap at the width it is shown at.\n"),
        QStringLiteral("x"),
        QString(),
    };
    const struct {
        const char* name;
        QAccessible::TextBoundaryType boundary;
    } kinds[] = {
        {"character", QAccessible::CharBoundary}, {"word", QAccessible::WordBoundary},
        {"sentence", QAccessible::SentenceBoundary}, {"line", QAccessible::LineBoundary},
        {"paragraph", QAccessible::ParagraphBoundary},
    };
    for (const QString& text : texts) {
        ConversationSelectableText config;
        config.attributedText = styled(text);
        ConversationSelectableTextView view(config);
        view.resize(180, 10);
        view.resize(180, view.heightForWidth(180));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QAccessibleTextInterface* reading = QAccessible::queryAccessibleInterface(&view)->textInterface();
        ASSERT_NE(reading, nullptr);
        const int count = reading->characterCount();
        ASSERT_EQ(count, text.size());
        for (const auto& kind : kinds) {
            for (int offset = -1; offset <= count + 1; ++offset) {
                const std::string where =
                    kind.name + (" at " + std::to_string(offset) + " of \"" + text.toStdString() + "\"");
                SCOPED_TRACE(where);
                guard.note(where);
                QElapsedTimer clock;
                clock.start();
                int start = -2;
                int end = -2;
                const QString part = reading->textAtOffset(offset, kind.boundary, &start, &end);
                int beforeStart = -2;
                int beforeEnd = -2;
                const QString before = reading->textBeforeOffset(offset, kind.boundary, &beforeStart, &beforeEnd);
                int afterStart = -2;
                int afterEnd = -2;
                const QString after = reading->textAfterOffset(offset, kind.boundary, &afterStart, &afterEnd);
                EXPECT_LT(clock.elapsed(), kAnswerMs);
                if (offset < 0 || offset >= count) {
                    EXPECT_TRUE(part.isEmpty());
                    EXPECT_EQ(start, count);
                    EXPECT_EQ(end, count);
                    EXPECT_TRUE(after.isEmpty());
                    continue;
                }
                ASSERT_LE(start, offset);
                ASSERT_GT(end, offset);
                ASSERT_LE(end, count);
                EXPECT_EQ(part, text.mid(start, end - start));
                // Each offset of the part is answered with the same part.
                for (int inside = start; inside < end; ++inside) {
                    int again = -2;
                    int againEnd = -2;
                    reading->textAtOffset(inside, kind.boundary, &again, &againEnd);
                    EXPECT_EQ(std::pair(again, againEnd), std::pair(start, end)) << "from " << inside;
                }
                if (start > 0) {
                    EXPECT_EQ(beforeEnd, start);
                    EXPECT_EQ(before, text.mid(beforeStart, beforeEnd - beforeStart));
                } else {
                    EXPECT_TRUE(before.isEmpty());
                }
                if (end < count) {
                    EXPECT_EQ(afterStart, end);
                    EXPECT_EQ(after, text.mid(afterStart, afterEnd - afterStart));
                } else {
                    EXPECT_TRUE(after.isEmpty());
                }
                if (kind.boundary == QAccessible::CharBoundary) {
                    EXPECT_FALSE(text.at(start).isLowSurrogate());
                    EXPECT_FALSE(text.at(end - 1).isHighSurrogate());
                }
            }
        }
    }
    // What a reader meets first in the two texts that held the application.
    const struct {
        QString text;
        QAccessible::TextBoundaryType boundary;
        int offset;
        QString expected;
    } firsts[] = {
        {QStringLiteral("│ Quote: done."), QAccessible::WordBoundary, 0, QStringLiteral("│")},
        {QStringLiteral("│ Quote: done."), QAccessible::WordBoundary, 3, QStringLiteral("Quote")},
        {QStringLiteral("(hi) there"), QAccessible::WordBoundary, 1, QStringLiteral("hi")},
        {QStringLiteral("👍🏽 ok"), QAccessible::CharBoundary, 0, QStringLiteral("👍🏽")},
        {QStringLiteral("第一句。第二句！"), QAccessible::SentenceBoundary, 5, QStringLiteral("第二句！")},
    };
    for (const auto& first : firsts) {
        ConversationSelectableText config;
        config.attributedText = styled(first.text);
        ConversationSelectableTextView view(config);
        guard.note("reading " + first.text.toStdString());
        int start = -2;
        int end = -2;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->textInterface()->textAtOffset(
                      first.offset, first.boundary, &start, &end),
                  first.expected)
            << first.text.toStdString();
    }
}

// As a reply streams in, a screen reader is told what changed of the text and nothing more: the
// part after what both texts share, at once for the first change and then at most once a second
// (and once more when the text settles), never a name with the whole text. A reader that applies
// what it is told to the text it first read ends with the text the view shows.
TEST(ConversationSelectionAnnouncementTest, GrowthIsToldAsTheChangedTailAtMostOnceASecond) {
    constexpr int kOncePerSecondMs = 1000;
    ASSERT_TRUE(AccessibleEvents::activate());
    ConversationSelectableText config;
    config.attributedText = styled(QStringLiteral("Streaming"));
    ConversationSelectableTextView view(config);
    view.resize(400, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A reader met the text whole as it showed; what changes in the second after is told later.
    DesktopTestSupport::spin(kOncePerSecondMs + 100);
    QString mirror = view.string();
    AccessibleEvents::Recorder recorder;
    const auto textEvents = [&] {
        QList<AccessibleEvents::Event> found;
        for (const AccessibleEvents::Event& event : recorder.eventsOf(&view))
            if (event.type == QAccessible::TextInserted || event.type == QAccessible::TextRemoved ||
                event.type == QAccessible::TextUpdated)
                found << event;
        return found;
    };
    const auto show = [&](const QString& text) {
        config.attributedText = styled(text);
        view.apply(config);
    };
    // The first change at once.
    show(QStringLiteral("Streaming reply"));
    ASSERT_EQ(textEvents().size(), 1);
    EXPECT_EQ(textEvents().first().position, QStringLiteral("Streaming").size());
    EXPECT_EQ(textEvents().first().inserted, QStringLiteral(" reply"));
    // The next ones together, a second after it.
    show(QStringLiteral("Streaming reply, part"));
    show(QStringLiteral("Streaming reply, part two"));
    EXPECT_EQ(textEvents().size(), 1);
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return textEvents().size() == 2; }, 10000));
    // A re-render that changes what was told already: only the changed tail is told again.
    show(QStringLiteral("Streaming reply, PART two and three"));
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return textEvents().size() == 3; }, 10000));
    const QList<AccessibleEvents::Event> told = textEvents();
    EXPECT_GE(told[1].atMs - told[0].atMs, kOncePerSecondMs - 50);
    EXPECT_GE(told[2].atMs - told[1].atMs, kOncePerSecondMs - 50);
    EXPECT_EQ(told[1].position, QStringLiteral("Streaming reply").size());
    EXPECT_EQ(told[1].inserted, QStringLiteral(", part two"));
    EXPECT_EQ(told[2].position, QStringLiteral("Streaming reply, ").size());
    EXPECT_EQ(told[2].removed, QStringLiteral("part two"));
    EXPECT_EQ(told[2].inserted, QStringLiteral("PART two and three"));
    for (const AccessibleEvents::Event& event : told)
        mirror.replace(event.position, event.removed.size(), event.inserted);
    EXPECT_EQ(mirror, view.string());
    EXPECT_TRUE(recorder.namesOf(&view).isEmpty());
    // An equal text tells nothing.
    view.apply(config);
    DesktopTestSupport::spin(kOncePerSecondMs + 200);
    EXPECT_EQ(textEvents().size(), 3);
}

TEST_F(ConversationSelectionTest, SelectionSurvivesGrowingTextAndIsCutWhenItShrinks) {
    ConversationSelectableText config;
    config.attributedText = styled(QStringLiteral("Streaming reply, part one"));
    config.selectionCoordinator = &coordinator;
    config.selectionID = QStringLiteral("m0.assistant.body");
    config.selectionOrder = 100;
    ConversationSelectableTextView view(config);
    view.setSelectedRange(10, 8);

    const int revision = view.document().revision();
    view.apply(config);  // identical: nothing replaced
    EXPECT_EQ(view.document().revision(), revision);

    const struct {
        QString text;
        Range selection;
    } steps[] = {
        {QStringLiteral("Streaming reply, part one and part two"), {10, 8}},
        {QStringLiteral("Streaming reply"), {10, 5}},
        {QStringLiteral("Stream"), {6, 0}},
    };
    for (const auto& step : steps) {
        config.attributedText = styled(step.text);
        view.apply(config);
        EXPECT_EQ(view.string(), step.text);
        EXPECT_EQ(view.selectedRange(), step.selection) << step.text.toStdString();
    }

    const QSize fitted = view.sizeThatFits(0);
    EXPECT_EQ(fitted.width(), 1);
    EXPECT_GE(fitted.height(), 1);
}

TEST_F(ConversationSelectionTest, HeldDragNearBottomEdgeAutoScrolls) {
    QList<ConversationSelectableTextView*> views;
    for (int i = 0; i < 12; ++i) {
        views.append(addView(QStringLiteral("m%1.user.body").arg(i), i * 1000 + 20,
                             styled(QStringLiteral("Message number %1 with a little text in it.").arg(i))));
    }
    show();
    QScrollBar* bar = scrollArea.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QWidget* viewport = scrollArea.viewport();
    press(views.first(), QPoint(5, 5));
    const QPoint nearBottom(100, viewport->height() - 10);
    QCursor::setPos(viewport->mapToGlobal(nearBottom));
    drag(viewport, nearBottom);
    const int afterMove = bar->value();
    EXPECT_GE(afterMove, 4);
    EXPECT_LE(afterMove, 22);
    // Held still: it keeps scrolling (about sixty steps a second, fewer on a loaded machine).
    EXPECT_TRUE(DesktopTestSupport::waitUntil([&] { return bar->value() > afterMove + 20; }));
    release(viewport, nearBottom);
    const auto [location, length] = views.first()->selectedRange();
    EXPECT_EQ(location + length, views.first()->textLength());
}

// How late a timer due every 20 ms on the GUI thread runs, at worst: what a click or a key waits
// for beside the work on that thread.
class GuiThreadPing : public QObject {
public:
    GuiThreadPing() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            worstMs = std::max(worstMs, now - m_last - kIntervalMs);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(kIntervalMs);
    }
    qint64 worstMs = 0;

private:
    static constexpr qint64 kIntervalMs = 20;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

// A reply of one paragraph without a break, as long as a reply may be (4 MiB), as a model that
// loops sends it: shown, scrolled to its end, selected and copied whole by the keys, while the
// window keeps answering. Laid out in one go, the paragraph held the window for many seconds.
TEST_F(ConversationSelectionTest, AParagraphOfMillionsOfCharactersIsShownScrolledSelectedAndCopiedWhole) {
    const QStringList sentences = {QStringLiteral("The story goes on and on. "),
                                   QStringLiteral("One more sentence after another, then some more words. "),
                                   QStringLiteral("这是一个没有空格的很长的中文句子。")};
    QString paragraph;
    for (qsizetype n = 0, bytes = 0; bytes < 4 * 1024 * 1024 - 64; ++n) {
        paragraph += sentences.at(n % sentences.size());
        bytes += sentences.at(n % sentences.size()).toUtf8().size();
    }
    paragraph += QStringLiteral("The last words.");
    GuiThreadPing ping;
    ConversationSelectableTextView* view = addView(QStringLiteral("m0.assistant.body"), 100, styled(paragraph));
    show();
    QScrollBar* bar = scrollArea.verticalScrollBar();
    // To its end, as the text's pieces there are laid out and measured.
    const auto atTheEnd = [&] {
        bar->setValue(bar->maximum());
        spin(50);
        const QPoint bottom = scrollArea.viewport()->mapTo(&window, QPoint(200, scrollArea.viewport()->height() - 40));
        return bar->value() == bar->maximum() && view->characterIndex(bottom) > paragraph.size() - 200;
    };
    EXPECT_TRUE(DesktopTestSupport::waitUntil(atTheEnd));
    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->selectedRange(), Range(0, paragraph.size()));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    auto& pasteboard = static_cast<FakePasteboard&>(*DesktopServices::shared().pasteboard);
    EXPECT_TRUE(pasteboard.text == paragraph) << pasteboard.text.value_or(QString()).size() << " characters copied";
    // And back to its start.
    bar->setValue(0);
    spin(50);
    EXPECT_EQ(view->characterIndex(view->mapTo(&window, QPoint(2, 2))), 0);
    std::cout << "the GUI thread answered at worst " << ping.worstMs << " ms late\n";
    EXPECT_LT(ping.worstMs, 1000);
}

// However often a layout asks a long text's height in one turn of the event loop (a list asks
// each text many times), the texts measure it for a bounded time per turn: asked a hundred times
// in one turn, a text of a megabyte is not laid out whole, while a short text asked after it is
// still measured exactly at once. Turn by turn the long text is measured whole, to the height
// one layout of all of it finds.
TEST(ConversationMeasureTurnTest, ALongTextIsMeasuredABoundedTimePerTurnAndWholeInTheEnd) {
    QStringList paragraphs;
    for (int n = 0; paragraphs.size() * 600 < 1024 * 1024; ++n)
        paragraphs << QStringLiteral("Section %1 reads its settings at start; change them and start it again. ")
                          .arg(n)
                          .repeated(8);
    const StyledText longText = styled(paragraphs.join(u'\n'));
    ConversationSelectableText config;
    config.attributedText = longText;
    ConversationSelectableTextView longView(config);
    config.attributedText = styled(QStringLiteral("A short reply of two lines, measured at once.\nThe second line."));
    ConversationSelectableTextView shortView(config);
    for (int ask = 0; ask < 100; ++ask)
        longView.sizeThatFits(400);
    EXPECT_FALSE(longView.layout().isMeasured());
    shortView.sizeThatFits(400);
    EXPECT_TRUE(shortView.layout().isMeasured());
    int turns = 0;
    while (!longView.layout().isMeasured() && turns < 100000) {
        longView.sizeThatFits(400);
        QCoreApplication::processEvents();
        ++turns;
    }
    EXPECT_TRUE(longView.layout().isMeasured()) << turns << " turns";
    EXPECT_GT(turns, 1);
    const DefaultConversationColorResolver resolver;
    BoundedTextLayout whole;
    whole.setText(longText, resolver, ColorScheme::light);
    whole.setWidth(400);
    whole.measure(longText.string().size());
    EXPECT_EQ(longView.sizeThatFits(400).height(), int(std::ceil(whole.height())));
}

}  // namespace

#include "ConversationSelectionTest.moc"
