#pragma once

class GoogleSignInClient;

// The one Google sign-in client of the process, shared by the sign-in flow, the logout and
// the URL hand-over.
class QuorviGoogleSignInBridge {
public:
    // Built on the first call (GUI thread), with the system browser and the shared network.
    static GoogleSignInClient& sharedSignIn();

private:
    static GoogleSignInClient* buildSharedSignIn();
};
