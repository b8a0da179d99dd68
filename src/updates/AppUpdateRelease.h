#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The release record of the JSON feed: one object with ten keys.
struct AppUpdateRelease {
    QString version;
    QString build;
    QString title;
    QString pubDate;
    QString minimumSystemVersion;
    QString archiveURL;
    QString feedURL;
    bool mandatory = false;
    QString notesMarkdown;
    QString notesPlain;

    // Strict: every key present, the nine texts as JSON strings and "mandatory" as a JSON
    // Boolean; anything else fails the whole record. Unknown keys are ignored.
    static std::optional<AppUpdateRelease> decode(const QByteArray& json);
    QByteArray encode() const;

    // The plain notes as bullet lines: cut at every line break (CRLF, LF or CR), trimmed, a
    // leading "- " dropped, empty lines left out.
    QStringList noteLines() const;

    bool operator==(const AppUpdateRelease&) const = default;
};
