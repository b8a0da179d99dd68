// The composer's file dialog with a screen reader listening, in both chat surfaces (the main
// window's home and the floating panel): Orca runs on the test session's accessibility bus, the
// keys are real key presses (XTest), and the dialog is the one the application opens on this
// desktop (Qt's own), with its name field's completion list.
#include "ComposerFileDialogByKeys.h"
#include "PanelOnDisplayFixture.h"
#include "ScreenReaderFixture.h"
#include "WidgetTestSupport.h"
#include "XTestDriver.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingPanelComposerView.h"
#include "main_window/HomeDashboardView.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCompleter>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>

#include <memory>

using ConversationTest::waitUntil;
using TestSupport::describe;
using TestSupport::openFileDialog;

namespace {

// Opens the composer's file dialog by keys in `folder`, types "not" in its name field and waits for
// the completion list; the dialog and the list are set.
void openComposerFileDialogWithCompletionList(XTestDriver& xtest, FloatingPanelView* surface, const QString& folder,
                                              QPointer<QFileDialog>& dialog, QPointer<QAbstractItemView>& list) {
    ComposerTextEditor* editor = surface->composer()->editor();
    QWidget* import = surface->composer()->findChild<QWidget*>(QStringLiteral("composerImportButton"));
    ASSERT_TRUE(import);
    QFileDialog* opened = nullptr;
    ASSERT_NO_FATAL_FAILURE(openComposerFileDialogByKeys(xtest, editor, import, 12, opened));
    dialog = opened;
    dialog->setDirectory(folder);
    auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(fileName && fileName->completer());
    list = fileName->completer()->popup();
    ASSERT_TRUE(list);
    // Once the folder is read, so that a typed prefix completes.
    auto* files = qobject_cast<QFileSystemModel*>(fileName->completer()->model());
    ASSERT_TRUE(files);
    ASSERT_TRUE(waitUntil([&] { return files->rowCount(files->index(folder)) > 0; })) << "the folder was never read";
    ASSERT_TRUE(waitUntil([&] { return fileName->hasFocus(); }));
    for (const char* key : {"n", "o", "t"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil([&] { return fileName->text() == u"not"; })) << fileName->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return list && list->isVisible() && QApplication::activePopupWidget() == list; }))
        << "no completion list";
}

enum class Surface { mainWindow, floatingPanel };

// The toolkit's accessibility is on (the bridge holds every key until the accessibility bus has
// seen it); Orca runs where the test needs it.
class FileDialogKeysFixture : public ScreenReaderFixture, public ::testing::WithParamInterface<Surface> {
protected:
    explicit FileDialogKeysFixture(bool needsOrca) : ScreenReaderFixture(needsOrca) {}

    void TearDown() override {
        if (QFileDialog* dialog = openFileDialog())
            dialog->reject();
        keepTranscript(QStringLiteral("app"), QStringLiteral("orca-file-dialog-completion"));
        orca.stop();
        home.reset();
        ScreenReaderFixture::TearDown();
    }

    // The surface under test, shown in front with the keyboard in its composer's editor.
    FloatingPanelView* showSurface() {
        FloatingPanelView* surface = nullptr;
        QWidget* window = nullptr;
        if (GetParam() == Surface::floatingPanel) {
            openPanel(0);
            if (HasFatalFailure())
                return nullptr;
            surface = panel->findChild<FloatingPanelView*>();
            window = panel.get();
        } else {
            const FloatingPanelView::Stores stores{*state,
                                                   *config,
                                                   *openClaw,
                                                   presentation,
                                                   *operations,
                                                   LocalizationManager::shared(),
                                                   *desktop.accessibility,
                                                   *settings};
            surface = new FloatingPanelView(stores, FloatingPanelView::Configuration::embeddedHome(), nullptr);
            home =
                std::make_unique<HomeDashboardView>(surface, presentation, *operations, LocalizationManager::shared());
            home->setWindowTitle(QStringLiteral("Zumvel home"));
            home->setGeometry(20, 20, 900, 640);
            home->show();
            window = home.get();
        }
        EXPECT_TRUE(surface);
        if (!surface || !QTest::qWaitForWindowExposed(window))
            return nullptr;
        window->activateWindow();
        ComposerTextEditor* editor = surface->composer()->editor();
        editor->setFocus();
        EXPECT_TRUE(waitUntil([&] { return window->isActiveWindow() && editor->hasFocus(); }))
            << "the focus is on " << describe(QApplication::focusWidget());
        return surface;
    }

    void openDialogWithCompletionList(FloatingPanelView* surface, QPointer<QFileDialog>& dialog,
                                      QPointer<QAbstractItemView>& list) {
        openComposerFileDialogWithCompletionList(xtest, surface, dir.path(), dialog, list);
    }

    XTestDriver xtest;
    std::unique_ptr<HomeDashboardView> home;
};

class FileDialogScreenReaderTest : public FileDialogKeysFixture {
protected:
    FileDialogScreenReaderTest() : FileDialogKeysFixture(true) {}
};

class FileDialogLateKeysTest : public FileDialogKeysFixture {
protected:
    FileDialogLateKeysTest() : FileDialogKeysFixture(false) {}
};

// The panel as the application shows it by the hot key, the delegate following its dialogs (it
// hands the keyboard back to the panel as one closes), with Orca listening.
class PanelFileDialogScreenReaderTest : public PanelOnDisplayFixture {
protected:
    void SetUp() override {
        PanelOnDisplayFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (const QString why = ScreenReader::cannotStart(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QString error = AtSpiReading::startAccessibilityBus(); !error.isEmpty())
            GTEST_SKIP() << "the accessibility bus cannot start: " << error.toStdString();
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); })) << "accessibility did not turn on";
    }
    void TearDown() override {
        if (QFileDialog* dialog = openFileDialog())
            dialog->reject();
        orca.stop();
        PanelOnDisplayFixture::TearDown();
    }

    ScreenReader orca;
};

}  // namespace

// The bridge hands the held keys on one after another as the bus answers, each to the widget it
// was first sent to: a key typed before the keyboard left the closed dialog reaches its completion
// list, and the next keys, typed after, reach the composer's editor in the same turn. They arrive
// in the order typed.
TEST_P(FileDialogLateKeysTest, KeysHandedOnLateAndKeysTypedAfterThemArriveInTheOrderTyped) {
    ASSERT_TRUE(xtest.isOpen());
    TestSupport::writeFile(dir.filePath(QStringLiteral("notes.txt")), "attached notes 4711\n");
    FloatingPanelView* surface = showSurface();
    ASSERT_TRUE(surface);
    ASSERT_FALSE(HasFailure());
    ComposerTextEditor* editor = surface->composer()->editor();
    QPointer<QFileDialog> dialog;
    QPointer<QAbstractItemView> list;
    ASSERT_NO_FATAL_FAILURE(openDialogWithCompletionList(surface, dialog, list));
    for (const char* key : {"Down", "Return"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor && editor->isActiveWindow(); }, 10000))
        << "the focus is on " << describe(QApplication::focusWidget());
    ASSERT_TRUE(list && dialog) << "the closed dialog was not kept for the keys handed on late";

    const auto type = [](QWidget* to, Qt::Key key, const QString& text) {
        for (const QEvent::Type kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(kind, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(to, &event);
        }
    };
    type(list, Qt::Key_A, QStringLiteral("a"));
    type(editor, Qt::Key_B, QStringLiteral("b"));
    type(editor, Qt::Key_C, QStringLiteral("c"));
    EXPECT_TRUE(waitUntil([&] { return state->questionInput().size() == 3; }))
        << '"' << state->questionInput().toStdString() << '"';
    EXPECT_EQ(state->questionInput(), QStringLiteral("abc"));
    EXPECT_FALSE(list && list->isVisible()) << "the closed dialog's completion list showed";
}

INSTANTIATE_TEST_SUITE_P(BothSurfaces, FileDialogLateKeysTest,
                         ::testing::Values(Surface::mainWindow, Surface::floatingPanel),
                         [](const ::testing::TestParamInfo<Surface>& info) {
                             return info.param == Surface::mainWindow ? "mainWindow" : "floatingPanel";
                         });

// With Orca running, a file taken from the name field's completion list by keys, and the question
// typed on at once, as a user who knows the dialog does (Down, Return, "abc"; Return on a name in
// the list takes the file): while a reader listens every key is held until it has seen it and then
// handed to where it was first sent, here the completion list, after the dialog has closed. The
// application lives on, the file is attached, the question has the keys typed after the choice,
// and nothing of the closed dialog shows.
TEST_P(FileDialogScreenReaderTest, KeysAfterAChoiceInTheCompletionListReachTheComposer) {
    ASSERT_TRUE(xtest.isOpen());
    TestSupport::writeFile(dir.filePath(QStringLiteral("notes.txt")), "attached notes 4711\n");
    FloatingPanelView* surface = showSurface();
    ASSERT_TRUE(surface);
    ASSERT_FALSE(HasFailure());
    ComposerTextEditor* editor = surface->composer()->editor();
    const QString started = orca.start({});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();

    // To "+" by keys, Return opens the dialog, and a prefix shows the completion list.
    QPointer<QFileDialog> dialog;
    QPointer<QAbstractItemView> list;
    ASSERT_NO_FATAL_FAILURE(openDialogWithCompletionList(surface, dialog, list));

    // Down to the name, Return takes the file, and the question at once.
    for (const char* key : {"Down", "Return", "a", "b", "c"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }, 20000)) << "the dialog stayed open";
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor && editor->isActiveWindow(); }, 10000))
        << "the focus is on " << describe(QApplication::focusWidget());
    EXPECT_TRUE(waitUntil([&] { return state->questionInput() == u"abc"; }, 10000))
        << '"' << state->questionInput().toStdString() << '"';
    // Until the closed dialog has gone, with every key the reader held delivered by then: nothing
    // of it shows meanwhile.
    bool listShown = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            listShown = listShown || (list && list->isVisible());
            return !dialog;
        },
        20000))
        << "the dialog was never deleted";
    EXPECT_FALSE(listShown) << "the closed dialog's completion list showed";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(state->questionInput(), QStringLiteral("abc"));
}

INSTANTIATE_TEST_SUITE_P(BothSurfaces, FileDialogScreenReaderTest,
                         ::testing::Values(Surface::mainWindow, Surface::floatingPanel),
                         [](const ::testing::TestParamInfo<Surface>& info) {
                             return info.param == Surface::mainWindow ? "mainWindow" : "floatingPanel";
                         });

// With Orca running, a question typed in the panel, a file taken from the completion list and the
// question sent at once, each key held as a person holds it (Down, Return, Return): the reader
// holds every key until it has seen it, so the send key may already be down as the panel takes the
// keyboard back from the closed dialog. It is the user's all the same: the question goes with the
// file, and no chip stays for the next one. A few rounds, as a user works.
TEST_F(PanelFileDialogScreenReaderTest, AQuestionSentAtOnceAfterAChoiceGoesWithTheFile) {
    ASSERT_TRUE(xtest.isOpen());
    TestSupport::writeFile(dir.filePath(QStringLiteral("notes.txt")), "attached notes 4711\n");
    launchWithBothSurfaces();
    ASSERT_FALSE(HasFatalFailure());
    pressHotKey();
    FloatingPanelWindow* panel = delegate->window();
    ComposerTextEditor* editor = panelSurface->composer()->editor();
    ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow() && editor->hasFocus(); }))
        << "the focus is on " << describe(QApplication::focusWidget());
    const QString started = orca.start({});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QString question = QStringLiteral("what is in it %1").arg(round);
        state->setQuestionInput(question);
        QPointer<QFileDialog> dialog;
        QPointer<QAbstractItemView> list;
        ASSERT_NO_FATAL_FAILURE(
            openComposerFileDialogWithCompletionList(xtest, panelSurface, dir.path(), dialog, list));
        for (const char* key : {"Down", "Return", "Return"})
            ASSERT_TRUE(xtest.holdChord(QString::fromLatin1(key), 100));
        EXPECT_TRUE(waitUntil([&] { return !providerRequestsContaining(question).isEmpty(); }, 20000))
            << "the question never went; the composer holds \"" << state->questionInput().toStdString() << "\" and "
            << state->attachments().size() << " chip(s)";
        const QList<QJsonObject> sent = providerRequestsContaining(question);
        EXPECT_TRUE(!sent.isEmpty() && QJsonDocument(sent.last()).toJson().contains("attached notes 4711"))
            << "the question went without the file";
        EXPECT_TRUE(waitUntil([&] { return state->attachments().isEmpty(); }))
            << state->attachments().size() << " chip(s) stayed for the next question";
        ASSERT_TRUE(waitUntil([&] { return !dialog; }, 20000)) << "the dialog was never deleted";
        ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow() && editor->hasFocus(); }))
            << "the focus is on " << describe(QApplication::focusWidget());
    }
}
