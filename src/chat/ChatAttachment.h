#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUuid>

// One file or image attached to a question. Storage keeps only the description,
// so an attachment read back has empty data and no preview image.
struct ChatAttachment {
    enum class Kind { image, file };

    QUuid id;
    Kind kind = Kind::file;
    QString fileName;
    QString mimeType;
    QByteArray data;
    QString typeDescription;
    QImage previewImage;  // a ready thumbnail; null when there is none

    // The preview image takes no part: two attachments differing only in their
    // thumbnail are equal.
    friend bool operator==(const ChatAttachment& a, const ChatAttachment& b);
};
