#pragma once

// True inside a development preview ("XCODE_RUNNING_FOR_PREVIEWS" set to "1"), where the
// launch work and the window bridges stand aside.
bool isRunningForPreviews();

// Set by the application shell when a login-item launch should keep the main window hidden;
// the window visibility bridge clears it at its first use. GUI thread.
extern bool shouldOrderOutMainWindowOnce;
