#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

// Checks and unpacks a downloaded update archive.
namespace UpdateArchive {

// Whether `signature` is a valid Ed25519 signature of the whole file under the 32-byte key.
bool verifySignature(const QString& archivePath, const QByteArray& signature, const QByteArray& publicKey);

struct ExtractionResult {
    bool ok = false;
    QString reason;  // for the log; never shown to the user
};

// Unpacks a tar archive (optionally compressed) into the empty folder `destination`. The whole
// archive is refused, before anything is written, when a member is absolute, has a ".."
// component, is a link leaving the folder or is neither file, folder nor link; after writing,
// a walk that follows no links refuses any link that does not end inside the folder. On
// refusal the folder may hold partial output; the caller removes it. `progress` gets fractions
// from 0 to 1; `cancelled` stops the work early (reported as a failure).
ExtractionResult extractSafely(const QString& archivePath, const QString& destination,
                               const std::function<void(double)>& progress, const std::atomic_bool& cancelled);

}  // namespace UpdateArchive
