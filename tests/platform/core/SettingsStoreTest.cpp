#include "platform/core/SettingsStore.h"

#include "FileSizeLimit.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("config/settings.json")); }
};

TEST_F(SettingsStoreTest, ValuesKeepTheirTypesAcrossInstances) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1765540000123).toUTC();
    const QVariantMap nested{{QStringLiteral("isEnabled"), true},
                             {QStringLiteral("models"), QVariantList{QStringLiteral("a"), 2}},
                             {QStringLiteral("key"), QByteArray("\x00\x01\xff", 3)}};
    const QList<std::pair<QString, QVariant>> cases = {
        {QStringLiteral("bool"), true},
        {QStringLiteral("int"), 42},
        {QStringLiteral("negative"), -7},
        {QStringLiteral("double"), 16.5},
        {QStringLiteral("string"), QStringLiteral("中文 text")},
        {QStringLiteral("list"), QVariantList{QStringLiteral("x"), false, 3.25}},
        {QStringLiteral("map"), nested},
        {QStringLiteral("bytes"), QByteArray("raw\0bytes", 9)},
        {QStringLiteral("date"), when},
    };
    {
        SettingsStore store(path());
        for (const auto& [key, value] : cases)
            store.setValue(key, value);
    }
    SettingsStore reopened(path());
    for (const auto& [key, value] : cases) {
        const QVariant read = reopened.value(key);
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(read.metaType().id() == QMetaType::Bool, value.metaType().id() == QMetaType::Bool);
        EXPECT_EQ(read.metaType().id() == QMetaType::QByteArray, value.metaType().id() == QMetaType::QByteArray);
        if (value.metaType().id() == QMetaType::QVariantMap)
            EXPECT_EQ(read.toMap(), nested);
        else
            EXPECT_EQ(read, value);
    }
    EXPECT_EQ(reopened.value(QStringLiteral("bytes")).toByteArray(), QByteArray("raw\0bytes", 9));
    EXPECT_EQ(reopened.value(QStringLiteral("date")).toDateTime(), when);
}

TEST_F(SettingsStoreTest, KeysMayHoldSlashesBackslashesAndPercents) {
    const QStringList keys = {QStringLiteral("zumvel.u.a/b.x"),  QStringLiteral("zumvel.u.a\\b.x"),
                              QStringLiteral("zumvel.u.a//b.x"), QStringLiteral("/lead"),
                              QStringLiteral("zumvel.u.%2F.x"),  QStringLiteral("zumvel.u..x")};
    {
        SettingsStore store(path());
        for (int i = 0; i < keys.size(); ++i)
            store.setValue(keys[i], i);
    }
    SettingsStore reopened(path());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(reopened.value(keys[i]).toInt(), i) << keys[i].toStdString();
    QStringList stored = reopened.keys();
    stored.sort();
    QStringList expected = keys;
    expected.sort();
    EXPECT_EQ(stored, expected);
    // The file speaks the keys as they are.
    EXPECT_TRUE(TestSupport::readFile(path()).contains("\"zumvel.u.a/b.x\""));
}

TEST_F(SettingsStoreTest, AbsentAndRemovedKeys) {
    SettingsStore store(path());
    EXPECT_FALSE(store.contains(QStringLiteral("k")));
    EXPECT_FALSE(store.value(QStringLiteral("k")).isValid());
    EXPECT_TRUE(store.boolValue(QStringLiteral("k"), true));
    store.setValue(QStringLiteral("k"), false);
    EXPECT_TRUE(store.contains(QStringLiteral("k")));
    EXPECT_FALSE(store.boolValue(QStringLiteral("k"), true));
    store.remove(QStringLiteral("k"));
    EXPECT_FALSE(SettingsStore(path()).contains(QStringLiteral("k")));
}

TEST_F(SettingsStoreTest, UnreadableFileIsSetAsideAndKept) {
    const QByteArray garbage("{\"zumvel.a\": tru", 16);
    TestSupport::writeFile(path(), garbage);
    SettingsStore store(path());
    EXPECT_TRUE(store.keys().isEmpty());
    store.setValue(QStringLiteral("zumvel.b"), 1);

    const QStringList aside =
        QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestSupport::readFile(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside[0]), garbage);
    // The store says where the file went, for the start to tell the user; a readable file moves nowhere.
    EXPECT_EQ(store.setAsideFile(), QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside[0]);
    SettingsStore reopened(path());
    EXPECT_EQ(reopened.value(QStringLiteral("zumvel.b")).toInt(), 1);
    EXPECT_TRUE(reopened.setAsideFile().isEmpty());
}

// The store never leaves its file empty: an empty or blank file is what a crash left of a save
// (the name kept, the bytes not yet), as damaged as a cut-off one.
TEST_F(SettingsStoreTest, AnEmptyOrBlankFileIsALeftoverKeptAside) {
    const QList<QByteArray> leftovers = {QByteArray(), QByteArray(" "), QByteArray("\n"), QByteArray(" \t\r\n  \n")};
    for (const QByteArray& leftover : leftovers) {
        SCOPED_TRACE(leftover.toPercentEncoding().toStdString());
        QDir(dir.filePath(QStringLiteral("config"))).removeRecursively();
        TestSupport::writeFile(path(), leftover);
        SettingsStore store(path());
        EXPECT_TRUE(store.keys().isEmpty());
        ASSERT_FALSE(store.setAsideFile().isEmpty());
        EXPECT_EQ(TestSupport::readFile(store.setAsideFile()), leftover);
        EXPECT_FALSE(QFile::exists(path()));
        store.setValue(QStringLiteral("zumvel.b"), 1);
        SettingsStore reopened(path());
        EXPECT_TRUE(reopened.setAsideFile().isEmpty());
        EXPECT_EQ(reopened.value(QStringLiteral("zumvel.b")).toInt(), 1);
    }
    // A store that is opened and never written leaves no file behind to be taken for one.
    QDir(dir.filePath(QStringLiteral("config"))).removeRecursively();
    { SettingsStore unused(path()); }
    EXPECT_FALSE(QFile::exists(path()));
    SettingsStore again(path());
    EXPECT_TRUE(again.setAsideFile().isEmpty());
}

// A change the disk did not take is written again by itself once it does, without a later change
// or a flush: a kill after that loses nothing. The first write failing leaves no file at all.
TEST_F(SettingsStoreTest, AChangeThatCouldNotBeWrittenIsWrittenAgainOnceTheDiskTakesIt) {
    SettingsStore store(path());
    std::optional<FileSizeLimit> full(std::in_place, 0);  // every write of this process fails
    ASSERT_TRUE(full->applied());
    EXPECT_FALSE(store.setValue(QStringLiteral("zumvel.first"), 1));
    EXPECT_TRUE(store.hasUnwrittenChanges());
    EXPECT_FALSE(QFile::exists(path()));
    // The retries meanwhile fail too, and leave nothing behind.
    TestSupport::spin(1500);
    EXPECT_TRUE(store.hasUnwrittenChanges());
    EXPECT_FALSE(QFile::exists(path()));
    full.reset();

    const auto onDisk = [&] {
        const QJsonObject written = QJsonDocument::fromJson(TestSupport::readFile(path())).object();
        return written.value(QStringLiteral("zumvel.first")).toInt();
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return onDisk() == 1; }, 20000));
    EXPECT_FALSE(store.hasUnwrittenChanges());
    EXPECT_EQ(modeOf(path()), 0600);

    // Once more over a file that is there: the change lands, and the file never lost the older one.
    full.emplace(0);
    EXPECT_FALSE(store.setValue(QStringLiteral("zumvel.first"), 2));
    TestSupport::spin(1200);
    EXPECT_EQ(onDisk(), 1);
    full.reset();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return onDisk() == 2; }, 20000));
    EXPECT_FALSE(store.hasUnwrittenChanges());
}

TEST_F(SettingsStoreTest, TheFileAndTheFoldersMadeForItAreUserOnly) {
    {
        SettingsStore store(path());
        EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("config"))), 0700);
        EXPECT_FALSE(QFile::exists(path()));  // made by the first write, never empty
        store.setValue(QStringLiteral("zumvel.u.u1.ssh.host"), QStringLiteral("server.example"));
        EXPECT_EQ(modeOf(path()), 0600);
        store.remove(QStringLiteral("zumvel.u.u1.ssh.host"));
        EXPECT_EQ(modeOf(path()), 0600);
    }
    // A file an older version left open to others is restricted on opening, and stays so.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    SettingsStore store(path());
    EXPECT_EQ(modeOf(path()), 0600);
    store.setValue(QStringLiteral("k"), 1);
    EXPECT_EQ(modeOf(path()), 0600);
}

}  // namespace
