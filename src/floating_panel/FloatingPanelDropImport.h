#pragma once

#include "chat/ChatAttachment.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QMimeData;

// What reading one dropped or picked file gave.
struct ImportedFileData {
    QString fileName;
    QString mimeType;
    QString typeDescription;
    QByteArray data;
    bool isImage = false;
    QUrl fileURL;
    friend bool operator==(const ImportedFileData&, const ImportedFileData&) = default;
};

// Turns dropped, picked and pasted files and images into attachments of the next question.
// Files are read one at a time off the GUI thread; callers append the result themselves.
// Only regular files (symbolic links followed) up to `maxFileBytes` are read, and never past
// that many bytes: a drag source names arbitrary paths, and a FIFO, a device or a huge file
// would hang the reader or exhaust memory. Those are skipped and logged like unreadable files.
namespace FloatingPanelDropImport {

inline constexpr qint64 maxFileBytes = 100LL * 1024 * 1024;

// What a drop offers, copied out of the drag's data before it goes away.
struct DroppedContent {
    QList<QUrl> fileURLs;  // local files only, duplicates removed, first occurrence first
    QList<QImage> images;
};

// What an import gave: the attachments in input order, and the names of the files that were
// left out because they could not be read (folders are left out without a name: they are no
// file to read).
struct ImportOutcome {
    QList<ChatAttachment> attachments;
    QStringList unreadableFileNames;
};

bool canImport(const QMimeData* data);
DroppedContent droppedContent(const QMimeData* data);
// File URLs win: images are taken only when the drop offers no file URL at all.
QCoro::Task<ImportOutcome> importDropped(DroppedContent content);
QCoro::Task<ImportOutcome> importFiles(QList<QUrl> urls);
// A file read off the GUI thread; a folder is told apart there, and has no data.
struct LoadedFile {
    std::optional<ImportedFileData> data;
    bool isFolder = false;
};
QCoro::Task<LoadedFile> loadImportedFile(QUrl url);
// The blocking read of loadImportedFile (any thread). The data's buffer is as large as the
// file, however large the limit.
std::optional<ImportedFileData> readImportedFile(const QUrl& url, qint64 limit = maxFileBytes);
std::optional<ChatAttachment> pngAttachment(const QImage& image);
QString fallbackTypeDescription(const QUrl& url);

}  // namespace FloatingPanelDropImport
