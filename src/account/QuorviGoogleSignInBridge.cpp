#include "account/QuorviGoogleSignInBridge.h"

#include "account/GoogleSignInClient.h"

#include <QCoreApplication>

GoogleSignInClient& QuorviGoogleSignInBridge::sharedSignIn() {
    static GoogleSignInClient* shared = buildSharedSignIn();
    return *shared;
}

GoogleSignInClient* QuorviGoogleSignInBridge::buildSharedSignIn() {
    // Nothing of a Google sign-in is kept: the auth backend's session is the only one that
    // survives a launch.
    return new GoogleSignInClient(GoogleSignInClient::Options{}, QCoreApplication::instance());
}
