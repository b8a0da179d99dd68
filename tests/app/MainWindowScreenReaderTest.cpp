// The main window's parts as a screen reader meets them through the real accessibility bus: a
// file chosen in the home composer's dialog with Orca running, and a session row's menu read by
// pyatspi in another process while this one keeps answering from its event loop.
#include "ComposerFileDialogByKeys.h"
#include "ScreenReaderFixture.h"
#include "WidgetTestSupport.h"
#include "XTestDriver.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingPanelComposerView.h"
#include "main_window/HomeDashboardView.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarSessionRow.h"
#include "ui_kit/AccessibleRole.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTime>
#include <QVBoxLayout>

using AtSpiReading::parseTree;
using AtSpiNode = AtSpiReading::Node;
using ConversationTest::waitUntil;
using TestSupport::describe;
using TestSupport::openFileDialog;

namespace {

// The nodes that hold the state, as "role name".
QStringList nodesWithState(const QList<AtSpiNode>& nodes, const QString& state) {
    QStringList found;
    for (const AtSpiNode& node : nodes)
        if (node.states.contains(state))
            found << node.role + QLatin1Char(' ') + node.name;
    return found;
}

// What Orca said, with when, from its debug output where it stamps its lines (Orca 48 does,
// Orca 43 does not), from the given offset on.
struct StampedSpeech {
    QTime at;
    QString text;
};
QList<StampedSpeech> stampedSpeech(const QByteArray& log, qsizetype from) {
    static const QRegularExpression line(QStringLiteral(R"(^(\d\d:\d\d:\d\d\.\d{3})\d* - SPEECH OUTPUT: '(.*)')"),
                                         QRegularExpression::MultilineOption);
    QList<StampedSpeech> found;
    for (const QRegularExpressionMatch& match : line.globalMatch(QString::fromUtf8(log.mid(from))))
        found.append({QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss.zzz")), match.captured(2)});
    return found;
}

// Whether Orca made the named text field its locus of focus, from its debug output after the
// offset. Orca 48 reads the keys beside the application instead of before it: a window change
// it finds while it handles a key, it names the window and takes the window's focused field
// as its focus without naming it, and the field's own focus event is then no news to it.
bool tookAsFocus(const QByteArray& log, qsizetype from, const QString& name) {
    const QString to = QStringLiteral("to [text: '%1']").arg(name);
    for (const QByteArray& line : log.mid(from).split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.contains(QLatin1String("Changing locus of focus")) && text.contains(to))
            return true;
    }
    return false;
}

class MainWindowScreenReaderTest : public ScreenReaderFixture {
protected:
    // Only the file dialog's test runs Orca.
    MainWindowScreenReaderTest() : ScreenReaderFixture(false) {}

    void TearDown() override {
        if (QFileDialog* dialog = openFileDialog())
            dialog->reject();
        keepTranscript(QStringLiteral("main_window"), QStringLiteral("orca-file-dialog"));
        orca.stop();
        home.reset();
        sidebarWindow.reset();
        ScreenReaderFixture::TearDown();
    }

    // The main window's home page with its chat surface, in a window that a screen reader meets
    // as the application's main window (a window by its role, named by its title), shown and
    // active.
    void showHome() {
        const FloatingPanelView::Stores stores{*state,
                                               *config,
                                               *openClaw,
                                               presentation,
                                               *operations,
                                               LocalizationManager::shared(),
                                               *desktop.accessibility,
                                               *settings};
        homeSurface = new FloatingPanelView(stores, FloatingPanelView::Configuration::embeddedHome(), nullptr);
        home = std::make_unique<QWidget>();
        AccessibleRole::set(home.get(), QAccessible::Window);
        home->setWindowTitle(QStringLiteral("Zumvel home"));
        home->setAccessibleName(home->windowTitle());
        auto* layout = new QVBoxLayout(home.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new HomeDashboardView(homeSurface, presentation, *operations, LocalizationManager::shared()));
        home->setGeometry(20, 20, 900, 640);
        home->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
        home->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return home->isActiveWindow(); }));
    }

    XTestDriver xtest;
    std::unique_ptr<QWidget> home;
    FloatingPanelView* homeSurface = nullptr;
    std::unique_ptr<QWidget> sidebarWindow;
};

}  // namespace

// With Orca running, a file chosen by keys in the dialog of the main window's composer: the
// keyboard is back in the composer's editor for the toolkit and for the reader alike (the
// editor is the focused node on the bus, and Orca's focus), the main window is named only once
// the dialog has gone, and the keys typed right after the choice type the question.
TEST_F(MainWindowScreenReaderTest, AFileChosenWithOrcaRunningLeavesTheFocusInTheEditor) {
    if (const QString why = ScreenReader::cannotStart(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(xtest.isOpen());
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    TestSupport::writeFile(notes, "attached notes 4711\n");
    ASSERT_NO_FATAL_FAILURE(showHome());
    ComposerTextEditor* editor = homeSurface->composer()->editor();
    QWidget* import = homeSurface->composer()->findChild<QWidget*>(QStringLiteral("composerImportButton"));
    ASSERT_TRUE(import);
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    const QString started = orca.start({});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();

    // To "+" by keys, and Return opens the dialog.
    QFileDialog* dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(openComposerFileDialogByKeys(xtest, editor, import, 8, dialog));
    dialog->setDirectory(dir.path());
    auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(fileName);
    ASSERT_TRUE(waitUntil([&] { return fileName->hasFocus(); }));
    // As a user of a screen reader does, the name is typed once Orca has said where the keys are:
    // Orca 48 takes keys without holding them back, and a dialog opened and closed before it
    // read its events is never presented.
    const QString fieldName = QAccessible::queryAccessibleInterface(fileName)->text(QAccessible::Name);
    ASSERT_FALSE(fieldName.isEmpty());
    ASSERT_TRUE(orca.waitForSpoken([&](const QString& line) { return line.contains(fieldName); }, 20000))
        << orca.transcript().join(QLatin1Char('\n')).toStdString();
    // From here on the main window is named only once the dialog has gone (where Orca stamps
    // its output): with the dialog on screen, the application reports the dialog active.
    const qsizetype inDialog = orca.debugLog().size();
    QTime dialogClosed;
    QObject closing;
    QObject::connect(dialog, &QDialog::finished, &closing, [&] { dialogClosed = QTime::currentTime(); });
    for (const char* key : {"n", "o", "t", "e", "s", "period", "t", "x", "t"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil([&] { return fileName->text() == u"notes.txt"; })) << fileName->text().toStdString();
    // The name completes in a list under the field first: Escape closes it, Return takes the file.
    if (waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2000)) {
        ASSERT_TRUE(xtest.key(QStringLiteral("Escape")));
        ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    }
    // Return takes the file, and the question is typed on at once, as a user who knows the
    // dialog does: these keys may reach the dialog as it closes (with a reader listening, every
    // key is held until the reader has seen it, then handed to where it was first sent).
    orca.clear();
    const qsizetype afterChoice = orca.debugLog().size();
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(xtest.key(QStringLiteral("q")));
    ASSERT_TRUE(xtest.key(QStringLiteral("w")));
    ASSERT_TRUE(waitUntil([] { return openFileDialog() == nullptr; }, 20000)) << "the dialog stayed open";
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }, 20000));

    // The toolkit's focus.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor && home->isActiveWindow(); }, 10000))
        << "the focus is on " << describe(QApplication::focusWidget());
    // The keys typed as the dialog closed are in the question, none lost.
    EXPECT_TRUE(waitUntil([&] { return state->questionInput() == u"qw"; }, 10000))
        << '"' << state->questionInput().toStdString() << '"';
    // The reader's: the editor is the focused node on the bus (its viewport, inside it, says so
    // too, as every text field's of the toolkit does), and Orca's focus is the editor.
    // Once the closed dialog has gone, so that the reader walks a tree that stays as it is.
    ASSERT_TRUE(waitUntil([&] { return !home->findChild<QFileDialog*>(); }, 20000)) << "the dialog was never deleted";
    const AtSpiReading::Reading reading = AtSpiReading::readWindow(home->windowTitle());
    ASSERT_EQ(reading.exitCode, 0) << reading.error.toStdString();
    const QStringList focused = nodesWithState(parseTree(reading.dump), QStringLiteral("focused"));
    EXPECT_TRUE(focused.contains(QStringLiteral("text ") + editor->accessibleName()))
        << focused.join(QStringLiteral(" | ")).toStdString();
    // Orca 43 reads each key before the application gets it, so it follows the dialog closing
    // and names the editor. Orca 48 often handles the Return (and the keys after it) once the
    // dialog has already closed, names the main window then, and takes the editor as its focus
    // silently: either way the reader's focus is the editor.
    const QString editorName = editor->accessibleName();
    EXPECT_TRUE(waitUntil(
        [&] {
            return orca.spoken().filter(editorName).size() > 0 || tookAsFocus(orca.debugLog(), afterChoice, editorName);
        },
        20000))
        << orca.transcript().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(dialogClosed.isValid());
    for (const StampedSpeech& said : stampedSpeech(orca.debugLog(), inDialog)) {
        if (!said.text.contains(home->windowTitle()))
            continue;
        EXPECT_GE(said.at, dialogClosed) << "the main window was named at " << said.at.toString().toStdString()
                                         << " while the dialog showed (closed at "
                                         << dialogClosed.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString() << ')';
    }
}

// A session row's menu, opened by keys on the row, is in the tree a screen reader reads: inside
// the row, with its item named.
TEST_F(MainWindowScreenReaderTest, ASessionRowsMenuIsReadInsideItsRowWithItsItemNamed) {
    ASSERT_TRUE(xtest.isOpen());
    LocalizationManager& texts = LocalizationManager::shared();
    sidebarWindow = std::make_unique<QWidget>();
    sidebarWindow->setWindowTitle(QStringLiteral("Zumvel sidebar"));
    auto* layout = new QVBoxLayout(sidebarWindow.get());
    auto* sidebar = new MainSidebarColumn(texts, sidebarWindow.get());
    layout->addWidget(sidebar);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<ChatSessionSummary> sessions = {{QUuid::createUuid(), QStringLiteral("周报整理"), now, now},
                                                {QUuid::createUuid(), QStringLiteral("旅行计划"), now, now}};
    MainSidebarColumn::Inputs inputs;
    inputs.sessions = sessions;
    sidebar->setInputs(inputs);
    sidebarWindow->resize(320, 640);
    sidebarWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebarWindow.get()));
    sidebarWindow->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return sidebarWindow->isActiveWindow(); }));
    MainSidebarSessionRow* row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = sidebar->sessionRow(sessions[1].id)) != nullptr; }));

    row->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return row->hasFocus(); }));
    ASSERT_TRUE(xtest.key(QStringLiteral("Menu")));
    ASSERT_TRUE(waitUntil([&] { return sidebar->openMenu() && sidebar->openMenu()->isVisible(); }))
        << "the row's menu did not open";

    const AtSpiReading::Reading reading = AtSpiReading::readWindow(sidebarWindow->windowTitle());
    ASSERT_EQ(reading.exitCode, 0) << reading.error.toStdString();
    const QList<AtSpiNode> nodes = parseTree(reading.dump);
    const QString deleteText = texts.localized(QStringLiteral("sidebar.deleteSession"));
    const auto rowNode = std::find_if(nodes.cbegin(), nodes.cend(), [&](const AtSpiNode& node) {
        return node.role == QStringLiteral("list item") && node.name == sessions[1].title;
    });
    ASSERT_NE(rowNode, nodes.cend()) << reading.dump.toStdString();
    // Inside the row: the menu, and in it the item by its name.
    bool menu = false;
    bool item = false;
    for (auto node = rowNode + 1; node != nodes.cend() && node->depth > rowNode->depth; ++node) {
        if (node->role.contains(QStringLiteral("menu")) && !node->role.contains(QStringLiteral("item")))
            menu = true;
        else if (menu && node->role == QStringLiteral("menu item") && node->name == deleteText)
            item = true;
    }
    EXPECT_TRUE(menu) << "no menu inside the row:\n" << reading.dump.toStdString();
    EXPECT_TRUE(item) << "no item named " << deleteText.toStdString() << ":\n" << reading.dump.toStdString();
    sidebar->openMenu()->close();
}
