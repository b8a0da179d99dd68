/*
 * Tests turning dropped content into ChatAttachment values: local file URLs and image data become
 * attachments with the file's bytes, MIME type, description, kind and, for images that decode, a
 * preview. Each test writes files into the fixture's temporary directory and passes their URLs to
 * importFiles or importDropped. It blocks on the returned future with await, then checks the
 * outcome. Other cases cover skipping folders and non-regular files, the inclusive read limit, the
 * buffer capacity of what is read, and the rule that file URLs win over image data in a drop.
 */
#include "floating_panel/FloatingPanelDropImport.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace FloatingPanelDropImport;

// Each test gets its own QTemporaryDir, removed with the fixture, so files written by one test
// never reach another.
class DropImportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // Writes the data under the temporary directory and returns the absolute path for url(). Any
    // intermediate folders are created first, as for "folder/notes.txt".
    QString write(const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        TestSupport::writeFile(path, data);
        return path;
    }
    // Encodes a 6×4 solid-colour image in the named Qt image format, giving real bytes whose
    // decoded size the preview check can compare against.
    static QByteArray encoded(const char* format) {
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }
    // Imports the URLs, waits for the asynchronous import to finish, and keeps only the
    // attachments, leaving out the rest of the outcome.
    static QList<ChatAttachment> importAll(const QList<QUrl>& urls) { return await(importFiles(urls)).attachments; }
};

TEST_F(DropImportTest, ImagesKeepTheirOwnBytesAndType) {
    struct Case {
        const char* name;
        const char* format;
        const char* mime;
    };
    // TIFF needs the image-formats plugins (scripts/install-deps.sh).
    for (const Case& c : {Case{"shot.png", "PNG", "image/png"}, Case{"photo.jpg", "JPEG", "image/jpeg"},
                          Case{"scan.tiff", "TIFF", "image/tiff"}}) {
        // The same bytes are written to the file and compared with the attachment's data, so any
        // re-encoding on import would fail the test.
        const QByteArray bytes = encoded(c.format);
        const auto attachments = importAll({url(write(QString::fromLatin1(c.name), bytes))});
        ASSERT_EQ(attachments.size(), 1);
        const ChatAttachment& a = attachments.first();
        EXPECT_EQ(a.kind, ChatAttachment::Kind::image);
        EXPECT_EQ(a.fileName, QString::fromLatin1(c.name));
        EXPECT_EQ(a.mimeType, QString::fromLatin1(c.mime));
        EXPECT_EQ(a.data, bytes);
        EXPECT_FALSE(a.typeDescription.isEmpty());
        // The preview is decoded from the file's bytes and must keep the 6×4 source size.
        EXPECT_EQ(a.previewImage.size(), QSize(6, 4));
        EXPECT_FALSE(a.id.isNull());
    }
}

// Results keep the order of the URLs given, minus the folder: index 0 is notes.txt, 1 the bare
// blob, 2 fake.png, 3 the empty PDF.
TEST_F(DropImportTest, FilesFoldersAndOddTypes) {
    const QString folder = dir.filePath(QStringLiteral("folder"));
    const QString inFolder = write(QStringLiteral("folder/notes.txt"), "hello");
    // Five bytes with no extension, so the name gives no type and the result is the generic
    // octet-stream MIME type and generic description.
    const QString bare = write(QStringLiteral("blob"), QByteArray("\x00\x01\x02\xff\xfe", 5));
    const QString garbage = write(QStringLiteral("fake.png"), "not an image at all");
    // An empty file is still a file: it is imported with empty data rather than left out.
    const QString empty = write(QStringLiteral("empty.pdf"), QByteArray());
    const auto attachments = importAll({url(folder), url(inFolder), url(bare), url(garbage), url(empty)});
    ASSERT_EQ(attachments.size(), 4);  // the folder is left out, the file in it kept

    EXPECT_EQ(attachments[0].fileName, QStringLiteral("notes.txt"));
    EXPECT_EQ(attachments[0].mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(attachments[0].data, QByteArray("hello"));

    EXPECT_EQ(attachments[1].mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(attachments[1].typeDescription, QStringLiteral("文件"));
    EXPECT_EQ(attachments[1].kind, ChatAttachment::Kind::file);

    // Named like an image, decodes as none: a file.
    EXPECT_EQ(attachments[2].kind, ChatAttachment::Kind::file);
    EXPECT_TRUE(attachments[2].previewImage.isNull());
    EXPECT_EQ(attachments[2].data, QByteArray("not an image at all"));

    EXPECT_EQ(attachments[3].fileName, QStringLiteral("empty.pdf"));
    EXPECT_TRUE(attachments[3].data.isEmpty());
}

// The description here comes from the URL alone and no file exists at either path: a known
// extension gives a short type name, and no extension gives the generic label.
TEST_F(DropImportTest, FallbackDescriptions) {
    EXPECT_EQ(fallbackTypeDescription(url(QStringLiteral("/x/report.pdf"))), QStringLiteral("PDF"));
    EXPECT_EQ(fallbackTypeDescription(url(QStringLiteral("/x/README"))), QStringLiteral("文件"));
}

TEST_F(DropImportTest, DropContentRules) {
    const QString path = write(QStringLiteral("a.txt"), "a");
    QImage image(3, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);

    // The same file twice in one drag gives one attachment; a remote URL is no file.
    QMimeData twice;
    // The second URL names the same file through "./", so duplicates are matched on the resolved
    // path, not the URL text. The https URL adds nothing, yet canImport still accepts the drag for
    // its file URL.
    twice.setUrls({url(path), url(dir.filePath(QStringLiteral("./a.txt"))), QUrl(QStringLiteral("https://x.test/b"))});
    EXPECT_TRUE(canImport(&twice));
    EXPECT_EQ(await(importDropped(droppedContent(&twice))).attachments.size(), 1);

    // A file URL and an image: only the file.
    QMimeData both;
    both.setUrls({url(path)});
    both.setImageData(image);
    const auto fileOnly = await(importDropped(droppedContent(&both))).attachments;
    ASSERT_EQ(fileOnly.size(), 1);
    EXPECT_EQ(fileOnly.first().fileName, QStringLiteral("a.txt"));

    // A folder as the only file URL yields nothing, even with an image.
    QMimeData folderAndImage;
    folderAndImage.setUrls({url(dir.path())});
    folderAndImage.setImageData(image);
    // canImport accepts this drag although importing it ends with nothing, so an accepted drop can
    // still add no attachment.
    EXPECT_TRUE(canImport(&folderAndImage));
    const ImportOutcome folderOnly = await(importDropped(droppedContent(&folderAndImage)));
    EXPECT_TRUE(folderOnly.attachments.isEmpty());
    // A folder is no file to read: it is left out without being named as unreadable.
    EXPECT_TRUE(folderOnly.unreadableFileNames.isEmpty());

    // Only an image: a PNG made from it.
    QMimeData imageOnly;
    imageOnly.setImageData(image);
    // With no file URL, the image data is encoded as PNG and given a fixed name, MIME type and
    // description.
    const auto pasted = await(importDropped(droppedContent(&imageOnly))).attachments;
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(pasted.first().fileName, QStringLiteral("Dragged Image.png"));
    EXPECT_EQ(pasted.first().mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(pasted.first().typeDescription, QStringLiteral("PNG Image"));
    EXPECT_EQ(pasted.first().kind, ChatAttachment::Kind::image);
    // Decoding the stored bytes as PNG checks they are a real encoding of the 3×3 image, not just
    // labelled PNG.
    EXPECT_EQ(QImage::fromData(pasted.first().data, "PNG").size(), QSize(3, 3));

    // Plain text is nothing to import.
    QMimeData text;
    text.setText(QStringLiteral("just words"));
    EXPECT_FALSE(canImport(&text));
}

// Reading any of the first three whole would be wrong: a FIFO waits for a writer, the link to
// /dev/zero never ends, and the sparse 101 MiB file is over the limit. Only ok.txt and the file of
// exactly maxFileBytes come back, in URL order.
TEST_F(DropImportTest, OnlyRegularFilesUpToTheLimitAreRead) {
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("zero.bin"));
    // QFile::link makes a symbolic link, so the entry has a file's name but points at a character
    // device.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString huge = dir.filePath(QStringLiteral("huge.bin"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(101LL * 1024 * 1024));  // sparse: no real bytes written
    }
    const QString atLimit = dir.filePath(QStringLiteral("limit.bin"));
    {
        QFile file(atLimit);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A file of exactly maxFileBytes is kept, so the limit includes its own value.
        ASSERT_TRUE(file.resize(maxFileBytes));
    }
    const QString ok = write(QStringLiteral("ok.txt"), "fine");
    const auto attachments = importAll({url(fifo), url(zero), url(huge), url(ok), url(atLimit)});
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[0].fileName, QStringLiteral("ok.txt"));
    EXPECT_EQ(attachments[1].data.size(), maxFileBytes);
}

TEST_F(DropImportTest, AttachmentsHoldOnlyTheirOwnBytes) {
    // Twenty small files: each attachment's buffer is about its file's size, not the limit.
    QList<QUrl> urls;
    for (int i = 0; i < 20; ++i)
        urls.append(url(write(QStringLiteral("small-%1.txt").arg(i), QByteArray(5 + i * 300, char('a' + i)))));
    const auto attachments = importAll(urls);
    ASSERT_EQ(attachments.size(), 20);
    qint64 held = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(attachments[i].data, QByteArray(5 + i * 300, char('a' + i)));
        // Capacity within 64 bytes of size shows each buffer was sized to its file rather than
        // reserved up to maxFileBytes.
        EXPECT_LT(attachments[i].data.capacity(), attachments[i].data.size() + 64) << i;
        held += attachments[i].data.capacity();
    }
    // Sizes run from 5 to 5 + 19·300 = 5705 bytes, totalling 20·5 + 300·190 = 57,100. Even with 63
    // bytes of slack each (1,260 more), that stays under 65,536.
    EXPECT_LT(held, 64 * 1024);
}

TEST_F(DropImportTest, AFileLongerThanItsSizeIsReadOnlyUpToTheLimit) {
    // A file under /proc reports size 0 and then yields its content, as a file that grows
    // between the look and the read does.
    const QUrl growing = QUrl::fromLocalFile(QStringLiteral("/proc/self/maps"));
    // Without a limit argument the default one applies: the whole file is read although its
    // reported size is 0.
    const std::optional<ImportedFileData> whole = readImportedFile(growing);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->data.size(), 200);
    EXPECT_TRUE(whole->data.endsWith('\n'));
    EXPECT_LT(whole->data.capacity(), whole->data.size() + 64);
    // With a 200-byte limit the same content gives an empty optional, not a truncated prefix.
    EXPECT_FALSE(readImportedFile(growing, 200));
    EXPECT_TRUE(readImportedFile(url(write(QStringLiteral("exact.bin"), QByteArray(200, 'x'))), 200));
    // 200 bytes pass a limit of 200 and 201 do not, pinning the comparison as inclusive at the
    // limit.
    EXPECT_FALSE(readImportedFile(url(write(QStringLiteral("over.bin"), QByteArray(201, 'x'))), 200));
}

}  // namespace
