#pragma once

#include "chat/ChatAttachment.h"
#include "config/ColorScheme.h"
#include "conversation_view/SidewaysScrollArea.h"

#include <QWidget>

#include <functional>

class FloatingPanelRemoveButton;
class QLabel;
class QAbstractButton;

// One attachment: an image with a preview as a square thumbnail that opens the preview, any
// other attachment as a card with a document symbol, the file name and the type description
// (both plain text, one line, cut at the end). A remove button sits in the top trailing corner
// when the owner passes a remove action. Fixed size by `Size`. GUI thread.
class AttachmentChip : public QWidget {
    Q_OBJECT

public:
    enum class Size { composer, message };

    struct Dimensions {
        int thumbnail;
        QSize fileCard;
        int documentTile;
        double fileNameFont;
        double typeDescriptionFont;
        double removeDiameter;
    };
    static Dimensions dimensions(Size size);

    struct Inputs {
        ChatAttachment attachment;
        Size size = Size::message;
        ColorScheme colorScheme = ColorScheme::light;

        // The attachment's own equality leaves the preview image out; a new thumbnail redraws.
        friend bool operator==(const Inputs& a, const Inputs& b) {
            return a.attachment == b.attachment &&
                   a.attachment.previewImage.cacheKey() == b.attachment.previewImage.cacheKey() && a.size == b.size &&
                   a.colorScheme == b.colorScheme;
        }
    };

    struct Actions {
        // Present: a remove button is shown.
        std::function<void()> onRemove;
        std::function<void(const QImage&)> onImageTap;
    };

    explicit AttachmentChip(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    // Replaced on every update; shows or hides the remove button.
    void setActions(Actions actions);
    const Inputs& inputs() const { return m_inputs; }
    // The remove button, while the owner passes a remove action.
    QAbstractButton* removeButton() const;

    // An image attachment with a preview shows the thumbnail; everything else the file card.
    static bool showsThumbnail(const ChatAttachment& attachment);
    bool showsThumbnail() const { return showsThumbnail(m_inputs.attachment); }
    // The chip's width in a message (the user bubble's estimate): 52 for a thumbnail, 180 else.
    static int messageChipWidth(const ChatAttachment& attachment);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void placeChildren();
    void refreshTexts();

    Inputs m_inputs;
    Actions m_actions;
    bool m_built = false;
    QAbstractButton* m_thumbnail = nullptr;
    QWidget* m_tile = nullptr;
    QLabel* m_fileName = nullptr;
    QLabel* m_typeDescription = nullptr;
    FloatingPanelRemoveButton* m_remove = nullptr;
};

// The scroll area of a row of chips, in the composer and in a message: sideways, without a bar,
// moved by any wheel.
class AttachmentRowScrollArea : public SidewaysScrollArea {
    Q_OBJECT

public:
    explicit AttachmentRowScrollArea(QWidget* parent = nullptr);
};
