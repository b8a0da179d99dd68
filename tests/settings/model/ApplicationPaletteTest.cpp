// Qt's standard controls take the scheme's colours from the application palette, which follows
// the appearance: their text reads at 4.5:1 or better on their own background in both schemes,
// and a dark scheme draws them dark.
#include "SettingsModelTestSupport.h"
#include "ViewTestSupport.h"

#include "TestSupport.h"
#include "config/AppPalette.h"
#include "config/AppearanceManager.h"
#include "config/ApplicationPalette.h"
#include "settings/model/FieldLineEdit.h"
#include "settings/model/InlineActionButton.h"
#include "settings/model/ModelConfigSheet.h"

#include <QCursor>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ApplicationPaletteTest : ::testing::Test {
    SettingsModelFixture fixture;
    // No desktop preference and a light desktop palette: the chosen mode decides.
    AppearanceManager appearance{fixture.settings, nullptr, [] { return false; }};
    QPalette original = QGuiApplication::palette();
    void TearDown() override { QGuiApplication::setPalette(original); }
};

bool darkBackground(const QColor& color) {
    return relativeLuminance(color) < 0.2;
}

TEST_F(ApplicationPaletteTest, StandardControlsFollowTheSchemeAndStayReadable) {
    ApplicationPalette::follow(appearance);
    TestSupport::writeFile(QDir(fixture.home).filePath(QStringLiteral("id_ed25519")), "key");

    // The provider sheet with its add popover, as the page opens them.
    ModelConfigSheet sheet(*fixture.store->provider(QStringLiteral("custom_api")), *fixture.store,
                           fixture.localization);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.openAddPopover();
    AddModelPopover* popover = sheet.addPopover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }));
    popover->nameField()->edit()->setText(QStringLiteral("我的模型"));
    popover->idField()->edit()->setText(QStringLiteral("my-model"));
    ASSERT_TRUE(popover->addButton()->isEnabled());

    // A context menu, the deletion question and the key file dialog.
    QCursor::setPos(QPoint(2, 2));
    QMenu menu;
    menu.addAction(QStringLiteral("重命名会话"));
    menu.addAction(QStringLiteral("Rename session"));
    menu.popup(QPoint(40, 600));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QMessageBox question(QMessageBox::Warning, QStringLiteral("删除会话"),
                         QStringLiteral("删除后将无法恢复该会话的聊天记录。"), QMessageBox::NoButton);
    question.setTextFormat(Qt::PlainText);
    QPushButton* remove = question.addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
    QPushButton* keep = question.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    question.setDefaultButton(keep);
    question.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&question));
    QFileDialog files(nullptr, QStringLiteral("选择 SSH 私钥"), fixture.home);
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    files.setLabelText(QFileDialog::Accept, QStringLiteral("导入"));
    files.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&files));
    auto* list = files.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return list->model()->rowCount(list->rootIndex()) > 0 &&
               !list->visualRect(list->model()->index(0, 0, list->rootIndex())).isEmpty();
    }));
    auto* fileNameLabel = files.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(fileNameLabel, nullptr);
    QPushButton* accept = nullptr;
    for (QPushButton* button : files.findChildren<QPushButton*>()) {
        if (button->isVisible() && button->text() == QStringLiteral("导入"))
            accept = button;
    }
    ASSERT_NE(accept, nullptr);
    // With no name typed, whether the dialog enables its accept button depends on when its folder
    // model finished looking (on a loaded machine it may never look again): a typed name, as a
    // user gives one, enables it. Measured disabled, the button reads in its disabled grey.
    files.selectFile(QStringLiteral("id_ed25519"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return accept->isEnabled(); }));

    struct Control {
        const char* name;
        QWidget* widget;
        int inset;
    };
    const Control controls[] = {
        {"sheet Cancel", sheet.cancelButton(), 4},
        {"sheet Save", sheet.saveButton(), 4},
        {"sheet 添加", sheet.addButton(), 0},
        {"popover 取消", popover->cancelButton(), 2},
        {"popover 添加", popover->addButton(), 4},
        {"context menu", &menu, 4},
        {"question text", question.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")), 0},
        {"question 删除", remove, 4},
        {"question 取消", keep, 4},
        {"file dialog list", list->viewport(), 2},
        {"file dialog label", fileNameLabel, 0},
        {"file dialog 导入", accept, 4},
    };
    // Light, then a switch to dark and back while everything is open.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark, ColorScheme::light}) {
        const bool dark = scheme == ColorScheme::dark;
        appearance.setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), AppPalette::windowBackground().resolve(scheme));
        // The page hands its scheme to the sheet and the popover.
        ColorSchemeAware::apply(&sheet, scheme);
        ColorSchemeAware::apply(popover, scheme);
        QApplication::processEvents();
        // What "system" falls back to is still the desktop's palette, not the scheme's.
        EXPECT_FALSE(AppearanceManager::applicationPaletteIsDark());
        for (const Control& control : controls) {
            ASSERT_NE(control.widget, nullptr) << control.name;
            const InkOnBackground ink = controlInk(control.widget, control.inset);
            EXPECT_GE(ink.contrast(), 4.5)
                << control.name << (dark ? " dark: " : " light: ") << ink.ink.name().toStdString() << " on "
                << ink.background.name().toStdString();
            EXPECT_EQ(darkBackground(ink.background), dark) << control.name << (dark ? " dark" : " light")
                                                            << ": background " << ink.background.name().toStdString();
        }
    }
    menu.hide();
    popover->hide();
}

}  // namespace
