/*
 * Checks the release record and the install phase. Decoding is strict: every field needs its exact
 * JSON type, the top level must be an object, and encoding then decoding gives back an equal
 * record. The note splitter turns plain notes into display lines. Each install phase maps to one
 * status text, and two phases compare equal only when their progress or message also match.
 */
#include "updates/AppUpdateInstallPhase.h"
#include "updates/AppUpdateRelease.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Every field the decoder reads, each with the type it requires, plus an unknown "extra" key;
// decoding succeeds, so unknown keys are ignored.
QJsonObject completeRecord() {
    return QJsonObject{{"version", "1.3.0"},
                       {"build", "43"},
                       {"title", "t"},
                       {"pub_date", "2026-12-01"},
                       {"minimum_system_version", "12"},
                       {"archive_url", "https://h/a.tar.gz"},
                       {"feed_url", "https://h/latest.json"},
                       {"mandatory", true},
                       {"notes_markdown", "**m**"},
                       {"notes_plain", "- a"},
                       {"extra", 1}};
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson();
}

TEST(AppUpdateReleaseTest, DecodesStrictlyAndRoundTrips) {
    const std::optional<AppUpdateRelease> release = AppUpdateRelease::decode(json(completeRecord()));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->build, "43");
    EXPECT_TRUE(release->mandatory);
    EXPECT_EQ(release->notesMarkdown, "**m**");
    // The two optionals are compared with ==, so encode must write back every field that decode
    // reads, or the round trip fails.
    EXPECT_EQ(AppUpdateRelease::decode(release->encode()), release);

    struct Case {
        const char* key;
        QJsonValue value;  // Undefined removes the key
    };
    // Each case changes one key of an otherwise valid record. The decoder does no coercion: the
    // string "true" or the number 1 is not a bool, 43 is not the string build, and a null counts
    // as a missing string.
    const Case failures[] = {
        {"notes_markdown", QJsonValue::Undefined},
        {"title", QJsonValue::Null},
        {"mandatory", "true"},
        {"build", 43},
        {"version", QJsonValue::Null},
        {"mandatory", 1},
    };
    for (const Case& c : failures) {
        QJsonObject record = completeRecord();
        if (c.value.isUndefined())
            record.remove(QLatin1String(c.key));
        else
            record.insert(QLatin1String(c.key), c.value);
        EXPECT_FALSE(AppUpdateRelease::decode(json(record))) << c.key;
    }
    // The same valid object wrapped in an array is rejected, because only a top-level object
    // decodes.
    EXPECT_FALSE(AppUpdateRelease::decode("[" + json(completeRecord()) + "]"));
    EXPECT_FALSE(AppUpdateRelease::decode("not json"));
}

TEST(AppUpdateReleaseTest, NoteLines) {
    struct Case {
        QString notes;
        QStringList lines;
    };
    // Rules traced from these cases: the whole text is trimmed, then split on \n, \r\n or a lone
    // \r. Blank lines are dropped. Each line is trimmed, then one leading "- " is removed, so "-
    // 第三条" keeps one space. "* " bullets and "-x" stay as written.
    const Case cases[] = {
        {QStringLiteral("- 第一条\n\n-  第三条\n* 第四条"), {"第一条", " 第三条", "* 第四条"}},
        {QStringLiteral("- 一\r\n- 二\r\n  - 三  \r\n"), {"一", "二", "三"}},
        {QStringLiteral("- 一\r- 二"), {"一", "二"}},
        {QStringLiteral("  \n- \n"), {"-"}},  // trimmed first, so a lone dash stays
        {QStringLiteral("-x"), {"-x"}},
    };
    for (const Case& c : cases) {
        AppUpdateRelease release;
        release.notesPlain = c.notes;
        EXPECT_EQ(release.noteLines(), c.lines) << c.notes.toStdString();
    }
}

// 0.815 shows as 81%, so progress is cut down to a whole percent, not rounded. Idle has no text,
// and a failed phase shows its own message.
TEST(AppUpdateInstallPhaseTest, StatusTexts) {
    using Phase = AppUpdateInstallPhase;
    const std::pair<Phase, QString> cases[] = {
        {Phase::idle(), QString()},
        {Phase::preparing(), QStringLiteral("正在准备更新…")},
        {Phase::downloading(std::nullopt), QStringLiteral("正在下载更新…")},
        {Phase::downloading(0.815), QStringLiteral("正在下载更新… 81%")},
        {Phase::downloading(0.5), QStringLiteral("正在下载更新… 50%")},
        {Phase::installing(), QStringLiteral("正在安装更新…")},
        {Phase::relaunching(), QStringLiteral("更新完成，正在打开最新版…")},
        {Phase::failed(QStringLiteral("坏了")), QStringLiteral("坏了")},
    };
    for (const auto& [phase, text] : cases)
        EXPECT_EQ(phase.statusText(), text);
    EXPECT_EQ(Phase::downloading(std::nullopt), Phase::downloading(std::nullopt));
    EXPECT_NE(Phase::downloading(0.1), Phase::downloading(0.2));
    EXPECT_NE(Phase::failed(QStringLiteral("a")), Phase::failed(QStringLiteral("b")));
}

}  // namespace
