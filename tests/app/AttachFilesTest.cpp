// Files attached through the composer's "+" in the application's two chat surfaces, the main
// window's and the panel's, with the file dialog the application opens on this desktop (Qt's
// own, as no native one is offered here): what the user picks becomes chips in both surfaces
// and goes out with the next question to the provider, through the real local backend.
#include "PanelOnDisplayFixture.h"

#include "FocusMarkProbe.h"
#include "ScreenReader.h"
#include "WidgetTestSupport.h"
#include "X11PeerClientProcess.h"
#include "X11WindowInspector.h"
#include "config/ApplicationPalette.h"
#include "config/LocalizationManager.h"
#include "config/ToolkitTranslations.h"
#include "conversation_view/AttachmentChip.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingPanelComposerView.h"
#include "floating_panel/FloatingPanelDropImport.h"
#include "floating_panel/FloatingPanelView.h"
#include "platform/ActiveWindowSource.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using TestSupport::openFileDialog;

namespace {

// The dialog's file view in its current mode (list or details).
QAbstractItemView* fileView(QFileDialog* dialog) {
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
        if (view->isVisible() && (view->objectName() == u"listView" || view->objectName() == u"treeView"))
            return view;
    return nullptr;
}

QModelIndex fileIndex(QAbstractItemView* view, const QString& name) {
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

QModelIndex fileIndex(QAbstractItemView* view, const char* name) {
    return fileIndex(view, QString::fromLatin1(name));
}

// The chips of the surface's composer (a surface hidden while the other one shows keeps its own).
int chipsIn(FloatingPanelView* surface) {
    const QList<AttachmentChip*> chips = surface->composer()->findChildren<AttachmentChip*>();
    return int(std::count_if(chips.cbegin(), chips.cend(), [](AttachmentChip* chip) { return !chip->isHidden(); }));
}

// The dialog as it opened: every column shows its heading and its texts whole with no sideways
// scrolling, the places show their names whole, and the dialog lies on the screen.
void expectFitsAtItsDefaultSize(QFileDialog* dialog) {
    auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(files && files->isVisible()) << "the details view is not shown";
    QAbstractItemView* view = files;
    QHeaderView* header = files->header();
    const auto columnsFit = [&] {
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            if (header->sectionSize(column) <
                std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column)))
                return false;
        }
        return files->horizontalScrollBar()->maximum() == 0;
    };
    EXPECT_TRUE(waitUntil(columnsFit)) << [&] {
        std::string widths;
        for (int column = 0; column < header->count(); ++column)
            widths += std::to_string(header->sectionSize(column)) + "/" +
                      std::to_string(std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column))) + " ";
        return "columns (shown/needed): " + widths + "in " + std::to_string(files->viewport()->width());
    }();
    auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_TRUE(places);
    QAbstractItemView* placesView = places;
    EXPECT_TRUE(waitUntil([&] { return placesView->sizeHintForColumn(0) <= places->viewport()->width(); }))
        << "places need " << placesView->sizeHintForColumn(0) << " in " << places->viewport()->width();
    EXPECT_TRUE(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
}

}  // namespace

class AttachFilesTest : public PanelOnDisplayFixture {
protected:
    void SetUp() override {
        PanelOnDisplayFixture::SetUp();
        localization = std::make_unique<LocalizationManager>(*settings, [] { return QStringList{}; });
        localization->setLanguage(AppLanguage::en);
        ToolkitTranslations::follow(*localization);

        notes = dir.filePath(QStringLiteral("notes.txt"));
        TestSupport::writeFile(notes, "attached notes 4711\n");
        picture = dir.filePath(QStringLiteral("picture.png"));
        QImage image(96, 64, QImage::Format_RGB32);
        image.fill(QColor(250, 250, 250));  // a light picture: the chip's cross must read on it
        for (int x = 0; x < 48; ++x)
            for (int y = 0; y < 64; ++y)
                image.setPixelColor(x, y, QColor(40, 120, 220));
        ASSERT_TRUE(image.save(picture));
        pictureBytes = TestSupport::readFile(picture);
        // Larger than an attachment may be: the reading refuses it.
        huge = dir.filePath(QStringLiteral("huge.bin"));
        QFile big(huge);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(FloatingPanelDropImport::maxFileBytes + 1));
        big.close();
    }
    void TearDown() override {
        if (QFileDialog* dialog = openFileDialog())
            dialog->reject();
        ApplicationPalette::apply(ColorScheme::light);
        ToolkitTranslations::apply(AppLanguage::en);
        PanelOnDisplayFixture::TearDown();
    }
    void setScheme(ColorScheme scheme) {
        ApplicationPalette::apply(scheme);
        delegate->setColorScheme(scheme);
        homeSurface->setColorScheme(scheme);
        panelSurface->setColorScheme(scheme);
    }
    // Clicks "+" with real input and returns the dialog it opened.
    QFileDialog* openDialogFrom(FloatingPanelView* view) {
        QWidget* button = view->composer()->findChild<QWidget*>(QStringLiteral("composerImportButton"));
        EXPECT_TRUE(button && button->isVisible());
        // A click on a window that is not active reaches it all the same (the window manager
        // passes it on), so whichever window has the keyboard now does not matter here.
        if (!button || !waitUntil([&] {
                return button->window()->windowHandle() && button->window()->windowHandle()->isExposed();
            }))
            return nullptr;
        const std::optional<QPoint> at = settledCenter(button);
        EXPECT_TRUE(at) << "\"+\" is not under the pointer";
        if (!at)
            return nullptr;
        xtest.click(*at);
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (dialog = openFileDialog()) != nullptr; }, 10000))
            << "no file dialog opened";
        return dialog;
    }
    // Selects the named files in the dialog's view (the first by a click, the others by
    // Ctrl-clicks) in the folder of the test.
    void choose(QFileDialog* dialog, const QStringList& names) {
        // Where the dialog opens is up to the desktop; the files are in the test's folder.
        dialog->setDirectory(dir.path());
        QAbstractItemView* view = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            view = fileView(dialog);
            if (!view)
                return false;
            for (const QString& name : names)
                if (!fileIndex(view, name).isValid())
                    return false;
            return true;
        })) << "the dialog never listed the files";
        Qt::KeyboardModifiers modifiers;
        for (const QString& name : names) {
            const QModelIndex index = fileIndex(view, name);
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
            modifiers = Qt::ControlModifier;
        }
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(fileName);
        for (const QString& name : names)
            EXPECT_TRUE(fileName->text().contains(name)) << fileName->text().toStdString();
    }
    void press(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(buttons && buttons->button(which));
        QTest::mouseClick(buttons->button(which), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([] { return openFileDialog() == nullptr; }));
    }
    // Types a question into the surface's composer and sends it with Return; the request that
    // reached the provider.
    QString sendFrom(FloatingPanelView* view, const QString& question) {
        ComposerTextEditor* editor = view->composer()->editor();
        editor->setFocus();
        // Typed as an input method commits it (Japanese included).
        QInputMethodEvent commit;
        commit.setCommitString(question);
        QApplication::sendEvent(editor, &commit);
        EXPECT_EQ(state->questionInput(), question);
        QTest::keyClick(editor, Qt::Key_Return);
        QList<QJsonObject> asked;
        EXPECT_TRUE(waitUntil([&] { return !(asked = providerRequestsContaining(question)).isEmpty(); }, 30000))
            << "the question never reached the provider";
        EXPECT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
        return asked.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(asked.first()).toJson());
    }
    void screenshots(const QString& language) {
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            setScheme(scheme);
            const QString suffix =
                language + (scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
            spin(50);
            writeScreenshot(homeSurface->composer(), QStringLiteral("attach-chips-home-") + suffix);
            writeScreenshot(panelSurface->composer(), QStringLiteral("attach-chips-panel-") + suffix);
        }
        setScheme(ColorScheme::light);
    }

    // Whether a click's release has reached the widget.
    struct ClickSeen : QObject {
        explicit ClickSeen(QWidget* widget) { widget->installEventFilter(this); }
        bool eventFilter(QObject*, QEvent* event) override {
            released = released || event->type() == QEvent::MouseButtonRelease;
            return false;
        }
        bool released = false;
    };
    // The focused widget, for a failure's message.
    static std::string focusDescription() {
        const QWidget* focused = QApplication::focusWidget();
        if (!focused)
            return "nothing";
        return std::string(focused->metaObject()->className()) + " \"" + focused->objectName().toStdString() +
               "\" in " + focused->window()->metaObject()->className();
    }
    // Where a click at `inside` the widget lands on it, once the widget stays where it is and
    // nothing covers it: under load a window just shown is still being placed, and a composer's
    // layout settles after its chips are gone; a click aimed before then lands elsewhere.
    static std::optional<QPoint> settledPoint(QWidget* widget, QPoint inside) {
        QPoint seen(-1, -1);
        if (!waitUntil([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                spin(50);
                const QPoint previous = std::exchange(seen, widget->mapToGlobal(inside));
                const QWidget* hit = QApplication::widgetAt(seen);
                return seen == previous && hit && (hit == widget || widget->isAncestorOf(hit));
            }))
            return std::nullopt;
        return seen;
    }
    static std::optional<QPoint> settledCenter(QWidget* widget) {
        return settledPoint(widget, widget->rect().center());
    }
    // Shows the surface's window in front with the keyboard in its composer's editor, put there
    // by a click as a user starts typing.
    ::testing::AssertionResult startIn(FloatingPanelView* surface) {
        if (surface == panelSurface && !delegate->window()->isVisible())
            pressHotKey();
        if (surface == homeSurface && delegate->window() && delegate->window()->isVisible())
            pressHotKey();  // hides the panel, which gives the keyboard back to the main window
        ComposerTextEditor* editor = surface->composer()->editor();
        if (!waitUntil([&] { return editor->isVisible() && editor->window()->windowHandle()->isExposed(); }))
            return ::testing::AssertionFailure() << "the surface is not shown";
        // Never where the last click was: two quick clicks on one spot are a double click,
        // which gives no focus.
        const QPoint inside(20 + 40 * (++clicks % 4), editor->height() / 2);
        const std::optional<QPoint> at = settledPoint(editor, inside);
        if (!at)
            return ::testing::AssertionFailure() << "the editor is not under the pointer";
        // The keys after the click wait until the editor has had the click itself: the window
        // manager holds a click on a window until it has seen it, and under load lets it go after
        // keys typed later. The focus in the editor tells nothing of it: the panel puts it there
        // on its own as it shows, and may do so only now.
        ClickSeen seen(editor->viewport());
        xtest.click(*at);
        if (!waitUntil([&] { return seen.released && editor->hasFocus() && editor->isActiveWindow(); }))
            return ::testing::AssertionFailure()
                   << (seen.released ? "a click left the focus on " + focusDescription() : "the click never came");
        return ::testing::AssertionSuccess();
    }
    // Opens the dialog from the surface's "+": by keys (Ctrl+Tab out of the editor, Tab on to
    // "+", Return), or by a click on it. Returns the dialog, shown and active.
    QFileDialog* openDialogFrom(FloatingPanelView* surface, bool byKeys) {
        QWidget* import = surface->composer()->findChild<QWidget*>(QStringLiteral("composerImportButton"));
        EXPECT_TRUE(import);
        if (!import)
            return nullptr;
        if (byKeys) {
            for (int i = 0; i < 8 && QApplication::focusWidget() != import; ++i) {
                QWidget* before = QApplication::focusWidget();
                const bool inEditor = before == surface->composer()->editor();
                xtest.key(inEditor ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab"));
                EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; })) << focusDescription();
            }
            EXPECT_EQ(QApplication::focusWidget(), import) << focusDescription();
            xtest.key(QStringLiteral("Return"));
        } else {
            const std::optional<QPoint> at = settledCenter(import);
            EXPECT_TRUE(at) << "\"+\" is not under the pointer";
            if (!at)
                return nullptr;
            xtest.click(*at);
        }
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (dialog = openFileDialog()) && dialog->isActiveWindow(); }, 10000))
            << "no file dialog opened";
        return dialog;
    }
    // Answers the dialog as a user does, by keys or by mouse: takes notes.txt or cancels. Waits
    // until the dialog is gone.
    ::testing::AssertionResult answer(QFileDialog* dialog, bool byKeys, bool take) {
        dialog->setDirectory(dir.path());
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!fileName || !buttons)
            return ::testing::AssertionFailure() << "not Qt's own dialog";
        if (take && byKeys) {
            // The name typed in the name field, which has the focus; the name completes in a list
            // under it first: Escape closes the list, Return then takes the file.
            if (!waitUntil([&] { return fileName->hasFocus(); }))
                return ::testing::AssertionFailure() << "the name field has no focus";
            for (const char* key : {"n", "o", "t", "e", "s", "period", "t", "x", "t"})
                xtest.key(QString::fromLatin1(key));
            if (!waitUntil([&] { return fileName->text() == u"notes.txt"; }))
                return ::testing::AssertionFailure() << "the name field shows " << fileName->text().toStdString();
            if (waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2000)) {
                xtest.key(QStringLiteral("Escape"));
                if (!waitUntil([] { return QApplication::activePopupWidget() == nullptr; }))
                    return ::testing::AssertionFailure() << "the completion stayed";
            }
            xtest.key(QStringLiteral("Return"));
        } else if (take) {
            QAbstractItemView* view = nullptr;
            QModelIndex index;
            // Once the folder is listed whole (the listing fills and sorts itself as it reads).
            if (!waitUntil([&] {
                    view = fileView(dialog);
                    return view && fileIndex(view, "huge.bin").isValid() && fileIndex(view, "picture.png").isValid() &&
                           (index = fileIndex(view, "notes.txt")).isValid();
                }))
                return ::testing::AssertionFailure() << "the dialog never listed the files";
            view->scrollTo(index);
            // Once the name stays where it is, with nothing over it.
            QPoint at;
            QPoint seen(-1, -1);
            if (!waitUntil([&] {
                    spin(50);
                    index = fileIndex(view, "notes.txt");
                    const QPoint previous =
                        std::exchange(seen, view->viewport()->mapToGlobal(view->visualRect(index).center()));
                    at = seen;
                    return seen == previous && !view->visualRect(index).isEmpty() &&
                           QApplication::widgetAt(at) == view->viewport();
                }))
                return ::testing::AssertionFailure() << "the file's name is not in view";
            xtest.click(at);
            if (!waitUntil([&] { return fileName->text().contains(QStringLiteral("notes.txt")); }))
                return ::testing::AssertionFailure()
                       << "the click chose nothing: the name field shows " << fileName->text().toStdString() << " at "
                       << at.x() << "," << at.y() << " over "
                       << (QApplication::widgetAt(at) ? QApplication::widgetAt(at)->objectName().toStdString() : "");
            xtest.click(globalCenter(buttons->button(QDialogButtonBox::Open)));
        } else if (byKeys) {
            xtest.key(QStringLiteral("Escape"));
        } else {
            xtest.click(globalCenter(buttons->button(QDialogButtonBox::Cancel)));
        }
        if (!waitUntil([] { return openFileDialog() == nullptr; }))
            return ::testing::AssertionFailure() << "the dialog stayed open";
        return ::testing::AssertionSuccess();
    }
    // The keyboard's mark in the surface's window: its pixels, and whether they lie around the
    // editor's box.
    FocusMarkProbe editorMark(FloatingPanelView* surface) const {
        QWidget* window = surface->window();
        return probeFocusMark(window->grab().toImage(), KeyboardFocus::markColor(surface->composer()->editor()));
    }

    int clicks = 0;
    QString notes;
    QString picture;
    QByteArray pictureBytes;
    QString huge;
};

TEST_F(AttachFilesTest, FilesChosenInTheDialogBecomeChipsInBothSurfacesAndGoOutWithTheQuestion) {
    launchWithBothSurfaces();
    struct Case {
        const char* where;
        AppLanguage language;
        const char* question;
        const char* lookIn;  // Qt's own label, in the interface language
    };
    const Case cases[] = {
        {"main window", AppLanguage::en, "What do these two say?", "Look in:"},
        {"panel", AppLanguage::ja, "この二つには何がありますか", "アドレス:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        localization->setLanguage(c.language);
        FloatingPanelView* from = homeSurface;
        if (c.where == std::string_view("panel")) {
            pressHotKey();
            from = panelSurface;
            ASSERT_TRUE(waitUntil([&] { return delegate->window()->isVisible(); }));
        }
        QFileDialog* dialog = openDialogFrom(from);
        ASSERT_TRUE(dialog);
        // The application's own choice of dialog runs: Qt's widgets, shown, in front of the
        // window it was opened from.
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        EXPECT_EQ(dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr, from->window());
        choose(dialog, {QStringLiteral("notes.txt"), QStringLiteral("picture.png")});
        auto* lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"));
        ASSERT_TRUE(lookIn);
        EXPECT_EQ(lookIn->text(), QString::fromUtf8(c.lookIn));
        expectFitsAtItsDefaultSize(dialog);
        const QString language = c.language == AppLanguage::ja ? QStringLiteral("ja") : QStringLiteral("en");
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            setScheme(scheme);
            spin(50);
            writeScreenshot(dialog,
                            QStringLiteral("file-dialog-") + language +
                                (scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
        setScheme(ColorScheme::light);
        press(dialog, QDialogButtonBox::Open);

        ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 2; }))
            << state->attachments().size() << " attachments";
        EXPECT_EQ(state->attachments()[0].fileName, QStringLiteral("notes.txt"));
        EXPECT_EQ(state->attachments()[1].fileName, QStringLiteral("picture.png"));
        EXPECT_EQ(state->attachments()[1].kind, ChatAttachment::Kind::image);
        EXPECT_TRUE(waitUntil([&] { return chipsIn(homeSurface) == 2 && chipsIn(panelSurface) == 2; }))
            << chipsIn(homeSurface) << " chips at home, " << chipsIn(panelSurface) << " in the panel";
        screenshots(c.language == AppLanguage::ja ? QStringLiteral("ja") : QStringLiteral("en"));

        const QString sent = sendFrom(from, QString::fromUtf8(c.question));
        EXPECT_TRUE(sent.contains(QStringLiteral("attached notes 4711"))) << sent.left(2000).toStdString();
        EXPECT_TRUE(sent.contains(QStringLiteral("notes.txt")));
        EXPECT_TRUE(sent.contains(QString::fromLatin1(pictureBytes.toBase64().left(60))))
            << "the picture did not go out";
        EXPECT_TRUE(state->attachments().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return chipsIn(homeSurface) == 0 && chipsIn(panelSurface) == 0; }));
    }
}

TEST_F(AttachFilesTest, ACancelledDialogAddsNothingAndAnUnreadableFileIsNamedAsWhenDropped) {
    launchWithBothSurfaces();
    pressHotKey();
    ASSERT_TRUE(waitUntil([&] { return delegate->window()->isVisible(); }));

    QFileDialog* dialog = openDialogFrom(panelSurface);
    ASSERT_TRUE(dialog);
    choose(dialog, {QStringLiteral("notes.txt")});
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_FALSE(waitUntil([&] { return !state->attachments().isEmpty(); }, 1000));
    EXPECT_FALSE(state->composerTransientBannerText().has_value());

    // A file that cannot be read is left out and named; the other one is attached.
    dialog = openDialogFrom(panelSurface);
    ASSERT_TRUE(dialog);
    choose(dialog, {QStringLiteral("huge.bin"), QStringLiteral("notes.txt")});
    press(dialog, QDialogButtonBox::Open);
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }));
    EXPECT_EQ(state->attachments().first().fileName, QStringLiteral("notes.txt"));
    const QString notice =
        FloatingPanelComposerView::unreadableFilesNotice(*localization, {QStringLiteral("huge.bin")});
    EXPECT_TRUE(notice.contains(QStringLiteral("huge.bin")));
    ASSERT_TRUE(waitUntil([&] { return state->composerTransientBannerText() == notice; }))
        << state->composerTransientBannerText().value_or(QStringLiteral("no notice")).toStdString();
    auto* pill = panelSurface->composer()->findChild<QLabel*>(QStringLiteral("composerBannerPill"));
    ASSERT_TRUE(pill);
    EXPECT_TRUE(waitUntil([&] { return pill->isVisible() && pill->text() == notice; }));
    writeScreenshot(panelSurface->composer(), QStringLiteral("attach-unreadable-notice-en-light"));

    // The same file dropped on the panel: the same notice, once the first has gone.
    ASSERT_TRUE(waitUntil([&] { return !state->composerTransientBannerText().has_value(); }, 10000));
    ASSERT_TRUE(TestSupport::dropFile(panelSurface->chatColumn(), huge));
    EXPECT_TRUE(waitUntil([&] { return state->composerTransientBannerText() == notice; }));
    EXPECT_EQ(state->attachments().size(), 1);
}

// Wherever the dialog was opened from, by keys or by a click, the keys go on in the composer's
// editor once files are chosen (the first ones typed are not lost, and a space types a space
// rather than opening the dialog again), and back where they were after a cancel: on "+" when
// Return on it opened the dialog, in the editor when a click on "+" (which takes no focus) did.
// The editor reached by keys shows the keyboard's mark; a click leaves none.
TEST_F(AttachFilesTest, TheKeyboardComesBackToTheComposerWhenTheFileDialogCloses) {
    launchWithBothSurfaces();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* where;
        bool byKeys;
        bool take;
        // The window manager activates the dialog's window the moment the dialog closes, before
        // anything the application queued for the closing has run.
        bool quickWindowManager = false;
    };
    const Case cases[] = {
        {"main window", true, true},   {"main window", false, true}, {"main window", true, false},
        {"main window", false, false}, {"panel", true, true},        {"panel", false, true},
        {"panel", true, false},        {"panel", false, false},      {"main window", true, false, true},
        {"panel", true, false, true},  {"panel", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + (c.byKeys ? ", by keys, " : ", by mouse, ") +
                     (c.take ? "a file chosen" : "cancelled") + (c.quickWindowManager ? ", quick window manager" : ""));
        FloatingPanelView* surface = c.where == std::string_view("panel") ? panelSurface : homeSurface;
        ComposerTextEditor* editor = surface->composer()->editor();
        ASSERT_TRUE(startIn(surface));
        const qsizetype attached = state->attachments().size();
        QFileDialog* dialog = openDialogFrom(surface, c.byKeys);
        ASSERT_TRUE(dialog);
        QWidget* opener = dialog->parentWidget();
        ASSERT_TRUE(opener && opener->window() == surface->window());
        // Where the keyboard was when the dialog opened: the dialog's owner remembers it.
        QWidget* before = surface->window()->focusWidget();
        EXPECT_EQ(before, c.byKeys ? surface->composer()->findChild<QWidget*>(QStringLiteral("composerImportButton"))
                                   : static_cast<QWidget*>(editor));
        if (c.quickWindowManager)
            QObject::connect(dialog, &QDialog::finished, dialog, [window = surface->window()] {
                // The toolkit's own activation, as a quick window manager's: deprecated
                // from Qt 6.5 on, with no replacement that activates without the window
                // manager.
                QT_WARNING_PUSH
                QT_WARNING_DISABLE_DEPRECATED
                QApplication::setActiveWindow(window);
                QT_WARNING_POP
            });
        ASSERT_TRUE(answer(dialog, c.byKeys, c.take));

        QWidget* expected = c.take ? editor : before;
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == expected && expected->isActiveWindow(); }))
            << "the focus is on " << focusDescription();
        // Nothing else that heard of the closing takes it from there afterwards.
        EXPECT_FALSE(waitUntil([&] { return QApplication::focusWidget() != expected; }, 300))
            << "the focus went on to " << focusDescription();
        if (c.take) {
            ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == attached + 1; }));
            // The next keys type into the question.
            state->setQuestionInput(QString());
            xtest.key(QStringLiteral("q"));
            xtest.key(QStringLiteral("space"));
            EXPECT_TRUE(waitUntil([&] { return state->questionInput() == u"q "; }))
                << '"' << state->questionInput().toStdString() << '"';
            EXPECT_EQ(openFileDialog(), nullptr) << "a key opened the dialog again";
            // Marked when the keys brought it back, unmarked after a click.
            if (c.byKeys) {
                EXPECT_TRUE(waitUntil([&] { return editorMark(surface).pixels > 20; }));
                const QRect box(editor->parentWidget()->mapTo(surface->window(), QPoint()),
                                editor->parentWidget()->size());
                EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(editorMark(surface).bounds));
                if (surface == homeSurface) {
                    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                        setScheme(scheme);
                        ASSERT_TRUE(waitUntil([&] { return editorMark(surface).pixels > 20; }));
                        writeScreenshot(home.get(), QStringLiteral("file-dialog-return-focus-") +
                                                        (scheme == ColorScheme::dark ? "dark" : "light"));
                    }
                    setScheme(ColorScheme::light);
                }
            } else {
                EXPECT_FALSE(waitUntil([&] { return editorMark(surface).pixels > 0; }, 300));
            }
            state->setQuestionInput(QString());
        }
        state->setAttachments({});
        ASSERT_TRUE(waitUntil([&] { return chipsIn(surface) == 0; }));
    }
}

// Keys typed right after a file is taken from the name field's completion list, each held as a
// person holds one (some 100 ms) on a busy machine, go to the panel's editor, where the user typed
// them: the main window behind the panel never holds the keyboard meanwhile.
TEST_F(AttachFilesTest, KeysTypedRightAfterAChoiceInTheCompletionListReachThePanelUnderLoad) {
    launchWithBothSurfaces();
    ASSERT_FALSE(HasFatalFailure());
    BusyProcesses busy(4);
    ASSERT_EQ(busy.running(), 4);
    ComposerTextEditor* editor = panelSurface->composer()->editor();
    // Every time a window of the application behind the panel gets the keyboard, and every key
    // that reaches a window but the panel.
    struct Watch : QObject {
        QWidget* panel = nullptr;
        QStringList elsewhere;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (!watched->isWidgetType())
                return false;
            auto* widget = static_cast<QWidget*>(watched);
            const bool isWindow = widget->isWindow();
            if ((event->type() == QEvent::WindowActivate && isWindow && widget != panel &&
                 widget->windowType() != Qt::Dialog && widget->windowType() != Qt::Popup) ||
                (event->type() == QEvent::KeyPress && widget->window() != panel &&
                 widget->window()->windowType() != Qt::Dialog && widget->window()->windowType() != Qt::Popup &&
                 !widget->window()->inherits("QFileDialog")))
                elsewhere << QString::fromLatin1(event->type() == QEvent::KeyPress ? "key in " : "activated ") +
                                 QString::fromLatin1(widget->window()->metaObject()->className());
            return false;
        }
    } watch;
    watch.panel = delegate->window();
    const auto hold = [&](const char* key) {
        if (!xtest.holdKey(QString::fromLatin1(key), true))
            return false;
        spin(100);
        return xtest.holdKey(QString::fromLatin1(key), false);
    };
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        ASSERT_TRUE(startIn(panelSurface));
        QFileDialog* dialog = openDialogFrom(panelSurface, true);
        ASSERT_TRUE(dialog);
        dialog->setDirectory(dir.path());
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(fileName);
        ASSERT_TRUE(waitUntil([&] { return fileName->hasFocus(); }));
        // Typed once the folder is listed, as the user sees it: the completion offers only what
        // the dialog has read of it by the time a letter is typed.
        ASSERT_TRUE(waitUntil([&] {
            QAbstractItemView* view = fileView(dialog);
            return view && fileIndex(view, "notes.txt").isValid();
        })) << "the dialog never listed the files";
        for (const char* key : {"n", "o", "t"})
            ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
        ASSERT_TRUE(waitUntil([&] { return fileName->text() == u"not" && QApplication::activePopupWidget(); }))
            << "no completion list for " << fileName->text().toStdString();
        state->setQuestionInput(QString());
        qApp->installEventFilter(&watch);
        for (const char* key : {"Down", "Return", "a", "b", "c"})
            ASSERT_TRUE(hold(key));
        EXPECT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }));
        EXPECT_TRUE(waitUntil([&] { return state->questionInput() == u"abc"; }))
            << '"' << state->questionInput().toStdString() << '"';
        EXPECT_TRUE(editor->hasFocus()) << focusDescription();
        qApp->removeEventFilter(&watch);
        EXPECT_TRUE(watch.elsewhere.isEmpty()) << watch.elsewhere.join(QStringLiteral(", ")).toStdString();
        watch.elsewhere.clear();
        state->setAttachments({});
        ASSERT_TRUE(waitUntil([&] { return chipsIn(panelSurface) == 0; }));
    }
}

// The request for the composer's window once the dialog has gone never takes the keyboard back
// from where the user went meanwhile: another application's window, made active as the dialog
// closes, stays active, and so does another window of the application clicked as it closes.
TEST_F(AttachFilesTest, TheFocusReturnLeavesAnotherApplicationAndAClickElsewhereAlone) {
    launchWithBothSurfaces();
    ASSERT_FALSE(HasFatalFailure());
    X11WindowInspector inspector;
    ASSERT_TRUE(inspector.isOpen());
    X11PeerClientProcess peer;
    ASSERT_TRUE(peer.start());
    QLineEdit elsewhere;  // another window of the application
    elsewhere.setGeometry(980, 700, 260, 60);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    struct Case {
        const char* what;
        std::function<void()> whenTheDialogCloses;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {"another application activated",
         [&] { DesktopServices::shared().activeWindows->activateWindow(peer.windowId()); },
         // What the desktop says, not the toolkit: it keeps a window it saw lose the focus active
         // for a while in case the focus comes back, and may hear of the window manager's own
         // move to the dialog's parent after the other application took the focus.
         [&] { return inspector.activeWindow() == peer.windowId() && inspector.focusWindow() == peer.windowId(); }},
        {"another window clicked", [&] { xtest.click(globalCenter(&elsewhere)); },
         [&] { return elsewhere.isActiveWindow() && elsewhere.hasFocus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startIn(homeSurface));
        QFileDialog* dialog = openDialogFrom(homeSurface, true);
        ASSERT_TRUE(dialog);
        QObject::connect(dialog, &QDialog::finished, dialog, c.whenTheDialogCloses);
        ASSERT_TRUE(answer(dialog, true, true));
        ASSERT_TRUE(waitUntil(c.holds)) << "active: " << inspector.activeWindow() << ", focus on "
                                        << focusDescription();
        // Longer than the composer asks for its window.
        EXPECT_FALSE(waitUntil([&] { return !c.holds(); }, 1500))
            << "taken back: active " << inspector.activeWindow() << ", keyboard in " << inspector.focusWindow()
            << ", focus on " << focusDescription();
        state->setAttachments({});
        ASSERT_TRUE(waitUntil([&] { return chipsIn(homeSurface) == 0; }));
    }
}
