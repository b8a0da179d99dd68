#pragma once

#include <QString>

// Why a sign-in step, refresh or logout failed. `description()` is the text the sign-in
// screens show; errors of the Google sign-in client also carry its numeric code, which
// `AuthStore::authErrorMessage` appends with a bracketed tag.
struct AuthStoreError {
    enum class Kind {
        server,                 // the backend answered with a status outside 200 to 299
        missingGoogleIDToken,   // Google signed the user in without an identity token
        googleSignInFailed,     // the Google client returned neither a result nor an error
        invalidServerResponse,  // no HTTP reply, or a session for a user id no store can hold
        transport,              // no connection, the transfer timeout, TLS
        decoding,               // a 2xx reply whose body is not the expected record
        configuration,          // the auth configuration could not be loaded
        secretStore,            // the secret store could not answer
        googleClient,           // the Google sign-in client reported an error (cancel included)
    };

    Kind kind = Kind::invalidServerResponse;
    QString text;  // the server's detail, the platform's or the client's description
    int code = 0;  // the Google client's code

    static AuthStoreError make(Kind kind, const QString& text = {}, int code = 0) { return {kind, text, code}; }
    QString description() const;

    friend bool operator==(const AuthStoreError&, const AuthStoreError&) = default;
};
