/*
 * Checks the attachment chip and the image preview sheet from outside, by their sizes, child
 * widgets, drawn pixels and callbacks. Each chip is set up in two steps: setInputs gives the
 * attachment, the size and the scheme, and setActions gives the remove and preview callbacks. A
 * file chip shows the remove button only when a remove action is given. The `attachment` helper
 * builds the items, and `pixelSize` turns label fonts into pixels so they can be compared with the
 * size table. The preview sheet is checked on how it fits its image and on how it watches for
 * clicks while shown.
 */
#include "InkContrast.h"
#include "ViewTestSupport.h"
#include "config/AppFont.h"
#include "config/ConversationColors.h"
#include "conversation_view/AttachmentChip.h"
#include "conversation_view/FloatingPanelRemoveButton.h"
#include "conversation_view/ImagePreviewItem.h"
#include "conversation_view/ImagePreviewSheet.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// The mime type and type description follow the kind alone, not the extension of the name, so an
// image named "x.pdf" still says PNG. A preview image is set only on request, and an image without
// one is drawn as a file card (see ImageWithoutPreviewIsAFileCardAndNamesStayPlain).
ChatAttachment attachment(ChatAttachment::Kind kind, const QString& name, bool withPreview) {
    ChatAttachment made;
    made.id = QUuid::createUuid();
    made.kind = kind;
    made.fileName = name;
    made.mimeType =
        kind == ChatAttachment::Kind::image ? QStringLiteral("image/png") : QStringLiteral("application/pdf");
    made.typeDescription =
        kind == ChatAttachment::Kind::image ? QStringLiteral("PNG 图像") : QStringLiteral("PDF 文稿");
    if (withPreview)
        made.previewImage = ViewTestSupport::sampleImage({120, 90}, QColor(60, 130, 220), QColor(240, 170, 60));
    return made;
}

// Points are 1/72 inch, so the pixel size is points × dpi / 72. For example, 11.25 pt at 96 dpi
// gives 15 px, the composer's name font in the table below.
double pixelSize(const QFont& font) {
    return font.pointSizeF() * AppFont::logicalDpi() / 72.0;
}

}  // namespace

TEST(AttachmentChipTest, DimensionsBySize) {
    struct Case {
        AttachmentChip::Size size;
        int thumbnail;
        QSize card;
        int tile;
        double nameFont;
        double typeFont;
        int remove;
        double cross;
    };
    // One row per chip size. An image chip is a square of side `thumbnail`. A file card is `card`
    // in size, with a `tile` square, two label fonts in pixels, a remove button of diameter
    // `remove` and a cross of side `cross`.
    const Case cases[] = {
        {AttachmentChip::Size::composer, 62, {220, 62}, 54, 15, 12, 24, 10},
        {AttachmentChip::Size::message, 52, {180, 52}, 44, 13, 11, 22, 9},
    };
    for (const Case& c : cases) {
        AttachmentChip image;
        image.setInputs({attachment(ChatAttachment::Kind::image, QStringLiteral("照片.png"), true), c.size});
        EXPECT_TRUE(image.showsThumbnail());
        EXPECT_EQ(image.size(), QSize(c.thumbnail, c.thumbnail));

        AttachmentChip file;
        file.setInputs({attachment(ChatAttachment::Kind::file, QStringLiteral("报告.pdf"), false), c.size});
        // A remove action and no preview action. Without the first callable, no remove button is
        // made.
        file.setActions({[] {}, {}});
        EXPECT_EQ(file.size(), c.card);
        EXPECT_EQ(file.findChild<QWidget*>(QStringLiteral("documentTile"))->size(), QSize(c.tile, c.tile));
        EXPECT_NEAR(pixelSize(file.findChild<QLabel*>(QStringLiteral("fileName"))->font()), c.nameFont, 0.01);
        EXPECT_NEAR(pixelSize(file.findChild<QLabel*>(QStringLiteral("typeDescription"))->font()), c.typeFont, 0.01);
        auto* remove = file.findChild<FloatingPanelRemoveButton*>();
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(remove->size(), QSize(c.remove, c.remove));
        EXPECT_EQ(FloatingPanelRemoveButton::crossSize(remove->inputs().diameter), c.cross);
        // 6 inside the top trailing corner.
        EXPECT_EQ(remove->geometry().topRight(), QPoint(c.card.width() - 1 - 6, 6));
    }
}

TEST(AttachmentChipTest, ImageWithoutPreviewIsAFileCardAndNamesStayPlain) {
    AttachmentChip chip;
    chip.setInputs({attachment(ChatAttachment::Kind::image, QStringLiteral("<b>a</b>.pdf"), false)});
    EXPECT_FALSE(chip.showsThumbnail());
    EXPECT_EQ(chip.findChild<QAbstractButton*>(QStringLiteral("thumbnail")), nullptr);
    auto* name = chip.findChild<QLabel*>(QStringLiteral("fileName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>a</b>.pdf"));
    // A message chip has no remove button; a long name is cut at the end and the card keeps its size.
    EXPECT_EQ(chip.findChild<FloatingPanelRemoveButton*>(), nullptr);
    // A name of 84 characters, far wider than the card, so the label has to elide it.
    ChatAttachment longName = attachment(ChatAttachment::Kind::file, QString(80, QChar(0x6587)) + ".txt", false);
    chip.setInputs({longName});
    // No size was given, so the message size applies: 180 × 52, as in the table. Replacing the
    // inputs does not grow the card.
    EXPECT_EQ(chip.size(), QSize(180, 52));
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
}

// A long file name on a chip with a remove button ends, cut, before the button: no stroke of it
// lies under the cross (read from the drawn chip with the button taken away). A chip without the
// button keeps the card's whole width for the name.
TEST(AttachmentChipTest, ALongNameEndsBeforeTheRemoveButton) {
    struct Case {
        AttachmentChip::Size size;
        bool removable;
        QString name;
    };
    const Case cases[] = {
        {AttachmentChip::Size::composer, true, QStringLiteral("一个非常非常长的文件名称用于测试截断效果.pdf")},
        {AttachmentChip::Size::composer, true, QStringLiteral("quarterly-financial-report-final-version.pdf")},
        {AttachmentChip::Size::composer, true, QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM.docx")},
        {AttachmentChip::Size::message, false, QStringLiteral("一个非常非常长的文件名称用于测试截断效果.pdf")},
    };
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name.toStdString() + (scheme == ColorScheme::dark ? " dark" : " light"));
            AttachmentChip chip;
            chip.setInputs({attachment(ChatAttachment::Kind::file, c.name, false), c.size, scheme});
            if (c.removable)
                chip.setActions({[] {}, {}});
            auto* name = chip.findChild<QLabel*>(QStringLiteral("fileName"));
            ASSERT_NE(name, nullptr);
            EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
            // The elided text must fit inside the label's own width, and the label must not clip
            // it.
            EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
            if (!c.removable) {
                // With no button, the name runs to 10 px short of the card's right edge. The extra
                // −1 is because QRect::right() is inclusive.
                EXPECT_EQ(name->geometry().right(), chip.width() - 10 - 1);
                continue;
            }
            auto* remove = chip.findChild<FloatingPanelRemoveButton*>();
            ASSERT_NE(remove, nullptr);
            EXPECT_LT(name->geometry().right(), remove->geometry().left());
            // Drawn without the button: the strip the cross covers, over the name's line, holds
            // only the card.
            remove->hide();
            const QImage shot = ViewTestSupport::renderOver(chip, ViewTestSupport::windowColor(scheme));
            // The strip has the button's width plus one pixel to its left and the height of the
            // name's line, so a stroke that touches the button's edge still counts.
            const QRect under(remove->geometry().left() - 1, name->geometry().top(), remove->width() + 1,
                              name->height());
            // The reference fill is taken 4 px in from the right edge at mid height, a point of
            // bare card background with the button hidden.
            const QColor fill = shot.pixelColor(chip.width() - 4, chip.height() / 2);
            int inked = 0;
            for (int x = under.left(); x <= under.right(); ++x)
                for (int y = under.top(); y <= under.bottom(); ++y)
                    inked += ViewTestSupport::near(shot.pixelColor(x, y), fill, 40) ? 0 : 1;
            EXPECT_EQ(inked, 0) << "pixels of the name under the cross";
        }
    }
}

TEST(AttachmentChipTest, ThumbnailTapsHandTheImageAndGiveNewPreviewIDs) {
    AttachmentChip chip;
    const ChatAttachment image = attachment(ChatAttachment::Kind::image, QStringLiteral("图.png"), true);
    QList<ImagePreviewItem> opened;
    chip.setInputs({image});
    chip.setActions({{}, [&](const QImage& tapped) { opened.append(ImagePreviewItem::make(tapped)); }});
    chip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip));
    auto* thumbnail = chip.findChild<QAbstractButton*>(QStringLiteral("thumbnail"));
    // (26, 26) is the centre of the 52 px thumbnail of a message‑size chip, well away from its
    // rounded corners.
    QTest::mouseClick(thumbnail, Qt::LeftButton, {}, QPoint(26, 26));
    QTest::mouseClick(thumbnail, Qt::LeftButton, {}, QPoint(26, 26));
    ASSERT_EQ(opened.size(), 2);
    // ImagePreviewItem::make gives each tap a fresh id, while the image shared with the attachment
    // keeps the same cacheKey, so its pixel data is the attachment's own.
    EXPECT_NE(opened[0].id, opened[1].id);
    EXPECT_EQ(opened[0].image.cacheKey(), image.previewImage.cacheKey());
    // The rounded corner does not take clicks; without an action nothing happens.
    QTest::mouseClick(thumbnail, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(opened.size(), 2);
    // An empty action set leaves the thumbnail with nothing to call.
    chip.setActions({});
    QTest::mouseClick(thumbnail, Qt::LeftButton, {}, QPoint(26, 26));
    EXPECT_EQ(opened.size(), 2);
}

TEST(ImagePreviewSheetTest, AClickAnywhereClosesItAndStillReachesItsTarget) {
    QWidget surface;
    surface.resize(480, 360);
    // The sheet is a child of the surface and covers its whole rect, as it would over the chat
    // surface.
    ImagePreviewSheet sheet(&surface);
    sheet.setGeometry(surface.rect());
    sheet.setImage(ViewTestSupport::sampleImage({800, 400}, Qt::darkCyan, Qt::yellow));
    int dismissals = 0;
    sheet.setOnDismiss([&] { ++dismissals; });
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    EXPECT_TRUE(sheet.isMonitoringClicks());
    // Fitted inside 40 of padding, aspect kept.
    EXPECT_EQ(sheet.imageRect(), QRectF(40, 80, 400, 200));

    // A separate window at x 600, outside the surface, so the click happens elsewhere. The button
    // must still receive it, and the sheet must also be dismissed.
    QWidget other;
    other.move(600, 0);
    QPushButton button(QStringLiteral("按钮"), &other);
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    // The dismissal may come after the click has been handled, so the test waits for it instead of
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dismissals == 1; }, 10000));
    // A right click does nothing; hiding removes the monitor.
    QTest::mouseClick(&button, Qt::RightButton);
    ViewTestSupport::spin(50);
    EXPECT_EQ(dismissals, 1);
    // Hiding the sheet stops the click monitoring, so later clicks on other windows no longer
    // dismiss it.
    sheet.hide();
    EXPECT_FALSE(sheet.isMonitoringClicks());
    QTest::mouseClick(&button, Qt::LeftButton);
    ViewTestSupport::spin(50);
    EXPECT_EQ(dismissals, 1);
}

// The composer's remove cross on an image chip lies over the picture: it reads, at least 3:1
// against what surrounds it inside its circle, on a white and on a black thumbnail in both
// schemes.
TEST(AttachmentChipTest, ImageChipsRemoveCrossReadsOnAnyPicture) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const QColor& color : {QColor(Qt::white), QColor(Qt::black)}) {
            const std::string what = std::string(scheme == ColorScheme::dark ? "dark" : "light") + " scheme, " +
                                     color.name().toStdString() + " picture";
            ChatAttachment item = attachment(ChatAttachment::Kind::image, QStringLiteral("photo.png"), false);
            // Plain white and plain black pictures are the two extremes the cross must stand out
            // against.
            QImage picture(120, 90, QImage::Format_RGB32);
            picture.fill(color);
            item.previewImage = picture;
            AttachmentChip chip;
            chip.setInputs({item, AttachmentChip::Size::composer, scheme});
            chip.setActions({[] {}, {}});
            auto* remove = chip.findChild<FloatingPanelRemoveButton*>();
            ASSERT_NE(remove, nullptr);
            EXPECT_TRUE(remove->inputs().overPicture);
            const QImage shot = chip.grab().toImage();
            const qreal ratio = shot.devicePixelRatio();
            // Inside the circle: the square within it, corners of the picture left out.
            const QRect inner = remove->geometry().adjusted(4, 4, -4, -4);
            // grab() returns physical pixels, so the widget coordinates are scaled by the device
            // pixel ratio before the image is sampled.
            const QRect area(QPoint(int(inner.left() * ratio), int(inner.top() * ratio)),
                             QSize(int(inner.width() * ratio), int(inner.height() * ratio)));
            const InkOnBackground ink = inkOnBackground(shot, area);
            EXPECT_GE(ink.contrast(), 3.0)
                << what << ": cross " << ink.ink.name().toStdString() << " on " << ink.background.name().toStdString();
            // The measured ratio is printed for every scheme and picture, whether or not it
            // passes.
            std::cout << "[ figures  ] remove cross, " << what << ": " << ink.contrast() << ":1\n";
        }
    }
    // A file card keeps the plain circle: no picture lies under it.
    AttachmentChip file;
    file.setInputs({attachment(ChatAttachment::Kind::file, QStringLiteral("a.pdf"), false),
                    AttachmentChip::Size::composer, ColorScheme::light});
    file.setActions({[] {}, {}});
    EXPECT_FALSE(file.findChild<FloatingPanelRemoveButton*>()->inputs().overPicture);
}

TEST(AttachmentChipTest, Screenshots) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget row;
        QPalette palette = row.palette();
        // The row is filled with the chat surface colour for the scheme, so the chips are shot on
        // the background they normally sit on.
        palette.setColor(QPalette::Window, ConversationColors::chatSurfaceBackground().resolve(scheme));
        row.setPalette(palette);
        row.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&row);
        layout->setSpacing(6);
        const QList<std::pair<ChatAttachment, AttachmentChip::Size>> chips = {
            {attachment(ChatAttachment::Kind::image, QStringLiteral("截图.png"), true), AttachmentChip::Size::composer},
            {attachment(ChatAttachment::Kind::file, QStringLiteral("季度报告.pdf"), false),
             AttachmentChip::Size::composer},
            {attachment(ChatAttachment::Kind::image, QStringLiteral("照片.png"), true), AttachmentChip::Size::message},
            {attachment(ChatAttachment::Kind::file, QStringLiteral("一个非常非常长的文件名称用于测试截断效果.docx"),
                        false),
             AttachmentChip::Size::message},
        };
        for (const auto& [item, size] : chips) {
            auto* chip = new AttachmentChip(&row);
            chip->setInputs({item, size, scheme});
            // Only composer chips get a remove action, so the message chips in the shot show no
            // button.
            if (size == AttachmentChip::Size::composer)
                chip->setActions({[] {}, {}});
            layout->addWidget(chip);
        }
        // The row is sized to its layout's hint, so all four chips show at their natural sizes.
        row.resize(row.sizeHint());
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(row, QStringLiteral("chips"), scheme));

        QWidget surface;
        surface.resize(560, 420);
        ImagePreviewSheet sheet(&surface);
        sheet.setGeometry(surface.rect());
        // A wide 900 × 600 sample image, fitted within the 560 × 420 sheet for the preview
        // screenshot.
        sheet.setImage(ViewTestSupport::sampleImage({900, 600}, QColor(40, 90, 200), QColor(250, 190, 80)));
        EXPECT_TRUE(ViewTestSupport::saveScreenshot(surface, QStringLiteral("image-preview"), scheme));
    }
}
