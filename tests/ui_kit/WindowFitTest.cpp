// The fit check itself, over small windows whose faults are known: it finds each kind of cut
// text and misplaced child, and nothing in a window that holds its texts.
#include "WindowFit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QLabel* label(const QString& text, const QString& name, bool wraps, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(wraps);
    l->setFont(QFont(QStringLiteral("Noto Sans"), 13));
    return l;
}

QString namesOf(const QList<WindowFit::Problem>& problems) {
    QStringList names;
    for (const WindowFit::Problem& p : problems)
        names << p.widget.section(QLatin1Char('/'), -1);
    names.removeDuplicates();
    names.sort();
    return names.join(QLatin1Char(' '));
}

TEST(WindowFit, FindsCutWordsLowTextsNarrowButtonsElisionAndMisplacedChildren) {
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.resize(420, 360);
    auto* column = new QVBoxLayout(&window);
    // Fits: a wrapped hint with room, a short one-line title, a button as wide as it asks.
    column->addWidget(label(QStringLiteral("Follows the system by default. Switch to light or dark manually."),
                            QStringLiteral("fittingHint"), true, nullptr));
    column->addWidget(label(QStringLiteral("Appearance"), QStringLiteral("fittingTitle"), false, nullptr));
    column->addWidget(new QPushButton(QStringLiteral("Save")));
    // A word wider than its wrapped label: "Interface" is cut.
    auto* narrow = label(QStringLiteral("Interface Appearance"), QStringLiteral("cutWord"), true, &window);
    narrow->setGeometry(10, 200, 40, 80);
    // A one-line text in a label narrower than it.
    auto* clipped = label(QStringLiteral("Silent Launch at Login"), QStringLiteral("clippedLine"), false, &window);
    clipped->setGeometry(60, 200, 60, 24);
    // A wrapped text whose lines need more height than the label has.
    auto* low = label(QStringLiteral("When enabled, quorvi runs automatically at login."), QStringLiteral("lowWrap"),
                      true, &window);
    low->setGeometry(130, 200, 120, 16);
    // Japanese broken a character or two a line.
    auto* cramped = label(QStringLiteral("既定ではシステムに従います。手動でライトまたはダークに切り替えます。"),
                          QStringLiteral("cramped"), true, &window);
    cramped->setGeometry(260, 120, 30, 230);
    // An elided text whose whole text the label names.
    auto* elided = label(QStringLiteral("A very long ses…"), QStringLiteral("elidedTitle"), false, &window);
    elided->setAccessibleName(QStringLiteral("A very long session title"));
    elided->setGeometry(10, 290, 200, 24);
    // A child past its parent's right edge.
    auto* outside = new QWidget(&window);
    outside->setObjectName(QStringLiteral("pastTheEdge"));
    outside->setGeometry(400, 320, 40, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WindowFit::settle(&window));

    const QList<WindowFit::Problem> problems = WindowFit::check(&window);
    EXPECT_EQ(namesOf(problems), "clippedLine cramped cutWord elidedTitle lowWrap pastTheEdge");
    bool namesTheWord = false;
    for (const WindowFit::Problem& p : problems)
        namesTheWord = namesTheWord || p.detail.contains(QStringLiteral("\"Interface\""));
    EXPECT_TRUE(namesTheWord);

    // Widgets the design cuts, and widgets left out, are not held to their texts.
    WindowFit::Options options;
    options.elided = {QStringLiteral("elidedTitle")};
    options.ignored = {QStringLiteral("pastTheEdge"), QStringLiteral("cutWord"), QStringLiteral("clippedLine"),
                       QStringLiteral("lowWrap"), QStringLiteral("cramped")};
    EXPECT_EQ(WindowFit::check(&window, options), QList<WindowFit::Problem>{});
}

TEST(WindowFit, HoldsPaintedViewsToTheirSizeHintsAndTheirProbedTextRectangles) {
    // A painted view that asks for 120 × 30 and gets 80 × 30.
    class Painted : public QWidget {
    public:
        QSize sizeHint() const override { return {120, 30}; }
        QSize minimumSizeHint() const override { return sizeHint(); }
    };
    QWidget window;
    window.resize(300, 100);
    auto* painted = new Painted;
    painted->setObjectName(QStringLiteral("painted"));
    painted->setParent(&window);
    painted->setGeometry(10, 10, 80, 30);
    auto* probed = new QWidget(&window);
    probed->setObjectName(QStringLiteral("probed"));
    probed->setGeometry(10, 50, 200, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    WindowFit::Options options;
    const QFont font(QStringLiteral("Noto Sans"), 12);
    options.probes = {[&](QWidget* widget) -> QList<WindowFit::TextBox> {
        if (widget != probed)
            return {};
        return {{QStringLiteral("Back to main window"), {}, font, QRectF(4, 4, 40, 20), false}};
    }};
    EXPECT_EQ(namesOf(WindowFit::check(&window, options)), "painted probed");
}

TEST(WindowFit, FindsButtonsThatNeedScrollingToBeSeen) {
    QWidget window;
    window.resize(300, 200);
    auto* layout = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* top = new QPushButton(QStringLiteral("Top"));
    top->setObjectName(QStringLiteral("top"));
    column->addWidget(top);
    column->addSpacing(400);
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("save"));
    column->addWidget(save);
    scroll->setWidget(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WindowFit::settle(&window));
    // Below the fold is fine for a scrolling column, unless the widget must be seen at once.
    EXPECT_EQ(namesOf(WindowFit::check(&window)), "");
    WindowFit::Options options;
    options.inView = {QStringLiteral("top"), QStringLiteral("save")};
    EXPECT_EQ(namesOf(WindowFit::check(&window, options)), "save");
}

// A text touching its window's edge: a left-aligned label at x 0 (margins meant as padding and
// lost), a right-aligned one at the right edge, one sitting on the bottom edge, a painted text at
// x 2; padded ones, centred ones and a scrolling column's text at its fold are fine.
TEST(WindowFit, FindsTextPressedAgainstItsWindowsEdge) {
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.resize(320, 240);
    auto* flushLeft = label(QStringLiteral("No conversations yet"), QStringLiteral("flushLeft"), false, &window);
    flushLeft->setGeometry(0, 20, 200, 24);
    auto* flushRight = label(QStringLiteral("12.00"), QStringLiteral("flushRight"), false, &window);
    flushRight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    flushRight->setGeometry(160, 50, 160, 24);
    auto* onTheBottom = label(QStringLiteral("会話はまだありません"), QStringLiteral("onTheBottom"), false, &window);
    onTheBottom->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    onTheBottom->setGeometry(40, 200, 200, 40);
    auto* padded = label(QStringLiteral("No conversations yet"), QStringLiteral("padded"), false, &window);
    padded->setMargin(12);
    padded->setGeometry(0, 80, 240, 48);
    auto* centred = label(QStringLiteral("暂无对话"), QStringLiteral("centred"), false, &window);
    centred->setAlignment(Qt::AlignCenter);
    centred->setGeometry(0, 130, 320, 30);
    auto* probed = new QWidget(&window);
    probed->setObjectName(QStringLiteral("probed"));
    probed->setGeometry(0, 165, 200, 30);
    // A column that scrolls on below the window's bottom edge, a text at its fold.
    auto* scroll = new QScrollArea(&window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setGeometry(250, 90, 70, 150);
    auto* content = new QWidget;
    content->resize(70, 400);
    label(QStringLiteral("Fold"), QStringLiteral("atTheFold"), false, content)->setGeometry(10, 126, 50, 24);
    scroll->setWidget(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WindowFit::settle(&window));

    WindowFit::Options options;
    const QFont font(QStringLiteral("Noto Sans"), 12);
    QRectF probedRect(2, 4, 150, 22);
    options.probes = {[&](QWidget* widget) -> QList<WindowFit::TextBox> {
        if (widget != probed)
            return {};
        return {{QStringLiteral("Back"), {}, font, probedRect, false}};
    }};
    const QList<WindowFit::Problem> problems = WindowFit::check(&window, options);
    EXPECT_EQ(namesOf(problems), "flushLeft flushRight onTheBottom probed");
    QStringList edges;
    for (const WindowFit::Problem& p : problems)
        edges << p.detail.section(QStringLiteral("window's "), 1).section(QLatin1Char(' '), 0, 0);
    edges.sort();
    EXPECT_EQ(edges.join(QLatin1Char(' ')), "bottom left left right");

    // Moved off the edges, the same texts fit.
    probedRect.moveLeft(8);
    flushLeft->setMargin(8);
    flushLeft->setGeometry(0, 10, 200, 40);
    flushRight->setIndent(8);
    onTheBottom->setGeometry(40, 190, 200, 40);
    ASSERT_TRUE(WindowFit::settle(&window));
    const QList<WindowFit::Problem> after = WindowFit::check(&window, options);
    EXPECT_EQ(namesOf(after), "") << (after.isEmpty() ? QString() : after.first().detail).toStdString();
}

}  // namespace
