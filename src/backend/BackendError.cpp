/*
 * Maps each error kind to the domain string it reports; a kind value outside the enum, which only
 * a cast can produce, gets an empty string.
 */
#include "backend/BackendError.h"

QString BackendError::domain() const {
    switch (kind) {
    case Kind::backend:
        return QStringLiteral("Zumvel");
    case Kind::transport:
        return QStringLiteral("Network");
    case Kind::decoding:
        return QStringLiteral("Decoding");
    case Kind::startupFailed:
        return QStringLiteral("BackendRuntime");
    case Kind::cancelled:
        return QStringLiteral("Cancelled");
    }
    return {};
}
