#pragma once

#include <QImage>
#include <QUuid>

// The image the chat surface shows full size. Every item gets a new id, so opening the same
// image twice gives two distinct items.
struct ImagePreviewItem {
    QUuid id;
    QImage image;

    static ImagePreviewItem make(const QImage& image) { return {QUuid::createUuid(), image}; }

    friend bool operator==(const ImagePreviewItem& a, const ImagePreviewItem& b) {
        return a.id == b.id && a.image.cacheKey() == b.image.cacheKey();
    }
};
