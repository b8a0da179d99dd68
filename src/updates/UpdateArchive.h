#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Checks and unpacks a downloaded update archive. Both read the archive through one open
// descriptor, never by path and never through a mapping, so that a file replaced meanwhile is
// never looked at and one cut short reads short instead of faulting.
namespace UpdateArchive {

// What the signature check read: a digest of every byte and their count. The extraction
// compares what it reads in turn with it, so that what is unpacked is what was checked.
struct CheckedContent {
    QByteArray digest;
    qint64 size = 0;
    friend bool operator==(const CheckedContent&, const CheckedContent&) = default;
};

// Whether `signature` is a valid Ed25519 signature, under the 32-byte key, of everything the
// file open as `archive` holds, read from its start (the descriptor's offset is neither used
// nor moved). It accepts what libsodium's crypto_sign_verify_detached accepts except under a
// key with a small-order component, which it refuses (see the definition); every signature a
// signer makes passes. Nothing when it does not hold, when the file cannot be read to its end,
// or when `cancelled` is set (read between pieces). `pieceRead` runs after each piece read.
std::optional<CheckedContent> verifySignature(int archive, const QByteArray& signature, const QByteArray& publicKey,
                                              const std::atomic_bool& cancelled,
                                              const std::function<void()>& pieceRead = {});

struct ExtractionResult {
    bool ok = false;
    QString reason;        // for the log; never shown to the user
    bool changed = false;  // the archive read differs from the one checked
};

// Unpacks the tar archive (optionally compressed) open as `archive`, whose signature check gave
// `checked`, into the empty folder `destination`. The whole archive is refused, before anything
// is written, when a member is absolute, has a ".." component, is a link leaving the folder or
// is neither file, folder nor link; after writing, a walk that follows no links refuses any link
// that does not end inside the folder, and the bytes read must be those the check read. On
// refusal the folder may hold partial output; the caller removes it. `progress` gets fractions
// from 0 to 1; `cancelled` stops the work early (reported as a failure).
ExtractionResult extractSafely(int archive, const CheckedContent& checked, const QString& destination,
                               const std::function<void(double)>& progress, const std::atomic_bool& cancelled);

}  // namespace UpdateArchive
