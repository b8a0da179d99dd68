/*
 * Builds an attachment chip in one of two forms: a clickable, cropped thumbnail for an image with
 * a preview, or a painted card holding a document tile and two elided labels. setInputs and
 * setActions both lead to rebuild. rebuild deletes the children of the form not shown, creates the
 * missing ones on demand, fixes the chip's size from dimensions(), then runs refreshTexts and
 * placeChildren in that order. placeChildren runs again on resize, font and style changes, so
 * label widths and elision follow the current metrics. m_built holds back refreshTexts and
 * setActions' rebuild until the first setInputs has built the chip.
 */
#include "conversation_view/AttachmentChip.h"

#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "conversation_view/FloatingPanelRemoveButton.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/SymbolIcons.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Radii and gaps in logical pixels; kRemoveInset is measured from the chip's top and right edges.
constexpr double kThumbnailRadius = 10;
constexpr double kTileRadius = 10;
constexpr double kCardRadius = 12;
constexpr int kCardPadding = 10;
constexpr int kSpacing = 10;
constexpr int kRemoveInset = 6;
constexpr int kNameGapBeforeRemove = 4;

// One shape serves the thumbnail's clip and hit test and the card's fill and stroke, so what is
// drawn and what takes clicks match.
QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The thumbnail: the preview filling a rounded square, cropped; only the rounded square takes clicks.
class ThumbnailButton : public QAbstractButton {
public:
    // NoFocus keeps the thumbnail out of the Tab chain, and a click on it does not take the focus
    // either.
    explicit ThumbnailButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("thumbnail"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void setImage(const QImage& image) {
        m_image = image;
        // Dropping the cached copy forces the next paint to scale from the new image, even when
        // the size is unchanged.
        m_scaled = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipPath(roundedPath(rect(), kThumbnailRadius));
        const qreal ratio = devicePixelRatioF();
        // The target is in device pixels: a 52-point thumbnail at ratio 2 is scaled to 104×104, so
        // it stays sharp.
        const QSize target = (QSizeF(size()) * ratio).toSize();
        // Rescaling happens only after a new image or a change of size or pixel ratio; other
        // repaints reuse m_scaled.
        if (m_scaled.isNull() || m_scaledFor != target) {
            // Scaled to fill, then the middle cut out.
            const QImage filled = m_image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            // Example: a 200×100 image with a 104×104 target expands to 208×104, and the copy
            // starts at x = (208−104)/2 = 52, y = 0, keeping the centre.
            m_scaled = filled.copy((filled.width() - target.width()) / 2, (filled.height() - target.height()) / 2,
                                   target.width(), target.height());
            // With the ratio set, drawImage at (0,0) covers the widget's logical size rather than
            // ratio times it.
            m_scaled.setDevicePixelRatio(ratio);
            m_scaledFor = target;
        }
        painter.drawImage(QPointF(0, 0), m_scaled);
    }
    // A press in the corners outside the rounded square is not a hit, so it does not click the
    // button.
    bool hitButton(const QPoint& pos) const override { return roundedPath(rect(), kThumbnailRadius).contains(pos); }

private:
    QImage m_image;
    QImage m_scaled;
    QSize m_scaledFor;
};

// The document tile of the file card.
class DocumentTile : public QWidget {
public:
    explicit DocumentTile(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("documentTile"));
        // Clicks pass through the tile to the chip underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A plain field: rebuild sets it and then calls update itself, because setting it schedules no
    // repaint.
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = scheme == ColorScheme::dark;
        painter.fillPath(roundedPath(rect(), kTileRadius),
                         dark ? QColor::fromRgbF(1, 1, 1, 0.18f) : QColor::fromRgbF(0, 0, 0, 0.08f));
        // A 20×20 symbol centred in the tile, whatever the tile's size.
        QRectF symbol(0, 0, 20, 20);
        symbol.moveCenter(QRectF(rect()).center());
        SymbolIcons::paint(painter, symbol, QStringLiteral("doc"),
                           dark ? QColor::fromRgbF(1, 1, 1, 0.96f) : QColor::fromRgbF(0, 0, 0, 0.80f));
    }
};

}  // namespace

AttachmentChip::AttachmentChip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("attachmentChip"));
    // The signal may arrive before the first build; refreshTexts returns early until m_built is
    // set.
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this, &AttachmentChip::refreshTexts);
}

AttachmentChip::Dimensions AttachmentChip::dimensions(Size size) {
    // Field order: thumbnail side, file card size, tile side, name font, type font, remove
    // diameter.
    if (size == Size::composer)
        return {62, QSize(220, 62), 54, 15, 12, 24};
    return {52, QSize(180, 52), 44, 13, 11, 22};
}

bool AttachmentChip::showsThumbnail(const ChatAttachment& attachment) {
    // An image without a preview falls back to the file card, like any other kind.
    return attachment.kind == ChatAttachment::Kind::image && !attachment.previewImage.isNull();
}

int AttachmentChip::messageChipWidth(const ChatAttachment& attachment) {
    // By what the chip shows: an image read back from storage has no preview and is a file card.
    const Dimensions d = dimensions(Size::message);
    return showsThumbnail(attachment) ? d.thumbnail : d.fileCard.width();
}

QSize AttachmentChip::sizeHint() const {
    const Dimensions d = dimensions(m_inputs.size);
    // rebuild fixes the chip to this size, so it is also the chip's actual size.
    return showsThumbnail() ? QSize(d.thumbnail, d.thumbnail) : d.fileCard;
}

void AttachmentChip::setInputs(const Inputs& inputs) {
    // The first call always builds, even with inputs equal to the defaults; later equal inputs
    // skip the rebuild.
    if (m_built && inputs == m_inputs)
        return;
    m_inputs = inputs;
    rebuild();
}

void AttachmentChip::setActions(Actions actions) {
    m_actions = std::move(actions);
    // Actions given before the first setInputs are only stored; the first build uses them.
    if (m_built)
        rebuild();
}

QAbstractButton* AttachmentChip::removeButton() const {
    return m_remove;
}

void AttachmentChip::rebuild() {
    m_built = true;
    const Dimensions d = dimensions(m_inputs.size);
    const bool dark = m_inputs.colorScheme == ColorScheme::dark;
    // Switching form deletes the other form's widgets; deleting a null pointer does nothing, so
    // this also covers the first build.
    if (showsThumbnail()) {
        delete m_tile;
        delete m_fileName;
        delete m_typeDescription;
        m_tile = nullptr;
        m_fileName = m_typeDescription = nullptr;
        if (!m_thumbnail) {
            auto* thumbnail = new ThumbnailButton(this);
            connect(thumbnail, &QAbstractButton::clicked, this, [this] {
                // The click reads m_actions and the preview when it happens, so replaced actions
                // and a new image are used without reconnecting.
                if (m_actions.onImageTap)
                    m_actions.onImageTap(m_inputs.attachment.previewImage);
            });
            m_thumbnail = thumbnail;
            m_thumbnail->show();
        }
        // The cast holds because m_thumbnail is only ever assigned a ThumbnailButton.
        static_cast<ThumbnailButton*>(m_thumbnail)->setImage(m_inputs.attachment.previewImage);
    } else {
        delete m_thumbnail;
        m_thumbnail = nullptr;
        // The tile and both labels are created and deleted together, so checking m_tile is enough
        // for all three.
        if (!m_tile) {
            m_tile = new DocumentTile(this);
            // Outside text: plain, never read as rich text.
            m_fileName = new QLabel(this);
            m_fileName->setObjectName(QStringLiteral("fileName"));
            m_fileName->setTextFormat(Qt::PlainText);
            m_typeDescription = new QLabel(this);
            m_typeDescription->setObjectName(QStringLiteral("typeDescription"));
            m_typeDescription->setTextFormat(Qt::PlainText);
            // The labels let clicks through and are read as static text, not as controls.
            for (QLabel* label : {m_fileName, m_typeDescription}) {
                label->setAttribute(Qt::WA_TransparentForMouseEvents);
                label->setWordWrap(false);
                AccessibleRole::set(label, QAccessible::StaticText);
                label->show();
            }
            m_tile->show();
        }
        static_cast<DocumentTile*>(m_tile)->scheme = m_inputs.colorScheme;
        m_tile->update();
        // Fonts and colours are set again on every rebuild, so a change of size or scheme takes
        // effect on already built labels.
        m_fileName->setFont(AppFont::systemFont(d.fileNameFont, QFont::DemiBold));
        m_typeDescription->setFont(AppFont::systemFont(d.typeDescriptionFont));
        QPalette namePalette = m_fileName->palette();
        namePalette.setColor(QPalette::WindowText, dark ? QColor(Qt::white) : QColor::fromRgbF(0.11f, 0.11f, 0.12f));
        m_fileName->setPalette(namePalette);
        QPalette typePalette = m_typeDescription->palette();
        typePalette.setColor(QPalette::WindowText, AppPalette::secondaryText().resolve(m_inputs.colorScheme));
        m_typeDescription->setPalette(typePalette);
    }
    // The remove button exists exactly while onRemove is set. The click handler checks it again
    // because the actions can be replaced later.
    if (m_actions.onRemove) {
        if (!m_remove) {
            m_remove = new FloatingPanelRemoveButton(this);
            connect(m_remove, &QAbstractButton::clicked, this, [this] {
                if (m_actions.onRemove)
                    m_actions.onRemove();
            });
            m_remove->show();
        }
    } else {
        delete m_remove;
        m_remove = nullptr;
    }
    // The size is fixed before placeChildren, which reads width() and height().
    setFixedSize(sizeHint());
    refreshTexts();
    placeChildren();
    update();
}

void AttachmentChip::refreshTexts() {
    if (!m_built)
        return;
    const LocalizationManager& texts = LocalizationManager::shared();
    const Dimensions d = dimensions(m_inputs.size);
    if (m_thumbnail) {
        const QString help = texts.localized(QStringLiteral("attachment.viewImage"));
        // The tooltip is HTML-escaped because tooltips may be shown as rich text; the accessible
        // name keeps the raw text.
        m_thumbnail->setToolTip(help.toHtmlEscaped());
        m_thumbnail->setAccessibleName(help);
    }
    if (m_remove) {
        // The button is given its diameter, its label, the scheme, and whether it sits on a
        // thumbnail.
        m_remove->setInputs({d.removeDiameter, texts.localized(QStringLiteral("attachment.remove")),
                             m_inputs.colorScheme, showsThumbnail()});
        // Read with the file it removes: one chip's button is told from the next one's.
        m_remove->setAccessibleName(
            texts.localized(QStringLiteral("attachment.removeNamed")).arg(m_inputs.attachment.fileName));
    }
    // A reader names the whole chip by its file name.
    setAccessibleName(m_inputs.attachment.fileName);
}

void AttachmentChip::placeChildren() {
    const Dimensions d = dimensions(m_inputs.size);
    if (m_thumbnail)
        m_thumbnail->setGeometry(0, 0, d.thumbnail, d.thumbnail);
    if (m_tile) {
        // Example with the message size: height 52 and tile 44 give tileTop = 4.
        const int tileTop = (height() - d.documentTile) / 2;
        m_tile->setGeometry(kCardPadding, tileTop, d.documentTile, d.documentTile);
        // Message size: textLeft = 10 + 44 + 10 = 64, and textWidth = 180 − 10 − 64 = 106.
        const int textLeft = kCardPadding + d.documentTile + kSpacing;
        const int textWidth = std::max(width() - kCardPadding - textLeft, 0);
        const int nameHeight = m_fileName->fontMetrics().height();
        const int typeHeight = m_typeDescription->fontMetrics().height();
        // The two lines with a 2-pixel gap are centred vertically: with heights 16 and 14, textTop
        // = (52 − 32) / 2 = 10.
        const int textTop = (height() - nameHeight - 2 - typeHeight) / 2;
        // The name's line lies level with the remove button: it ends before the button (the type
        // below it has the card's width), so that a long name never runs under the cross.
        int nameWidth = textWidth;
        if (m_remove) {
            const int removeLeft = width() - kRemoveInset - m_remove->width();
            // Example: a 22-wide button gives removeLeft = 180 − 6 − 22 = 152, so nameWidth =
            // clamp(152 − 4 − 64, 0, 106) = 84.
            nameWidth = std::clamp(removeLeft - kNameGapBeforeRemove - textLeft, 0, textWidth);
        }
        m_fileName->setGeometry(textLeft, textTop, nameWidth, nameHeight);
        m_typeDescription->setGeometry(textLeft, textTop + nameHeight + 2, textWidth, typeHeight);
        // One line each, cut at the end; the card keeps its size.
        m_fileName->setText(
            m_fileName->fontMetrics().elidedText(m_inputs.attachment.fileName, Qt::ElideRight, nameWidth));
        m_typeDescription->setText(m_typeDescription->fontMetrics().elidedText(m_inputs.attachment.typeDescription,
                                                                               Qt::ElideRight, textWidth));
    }
    if (m_remove) {
        // raise keeps the button above the thumbnail or labels even when they were created after
        // it.
        m_remove->move(width() - kRemoveInset - m_remove->width(), kRemoveInset);
        m_remove->raise();
    }
}

void AttachmentChip::paintEvent(QPaintEvent*) {
    // The thumbnail covers the whole chip, so the chip paints no card behind it.
    if (showsThumbnail())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_inputs.colorScheme == ColorScheme::dark;
    // The half-pixel inset puts the 1-pixel stroke on pixel centres inside the widget, so its edge
    // is not clipped.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = roundedPath(card, kCardRadius);
    painter.fillPath(path, dark ? QColor::fromRgbF(1, 1, 1, 0.04f) : QColor::fromRgbF(0, 0, 0, 0.03f));
    QPen pen(dark ? QColor::fromRgbF(1, 1, 1, 0.10f) : QColor::fromRgbF(0, 0, 0, 0.08f), 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.drawPath(path);
}

void AttachmentChip::resizeEvent(QResizeEvent*) {
    placeChildren();
}

void AttachmentChip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Font and style changes alter the font metrics that the label heights and elision depend on.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        placeChildren();
}

AttachmentRowScrollArea::AttachmentRowScrollArea(QWidget* parent) : SidewaysScrollArea(parent) {}
