#pragma once

// Where a chat surface is shown.
enum class ChatSurfacePresentationRole { standalone, embeddedHome, detachedFloating };

// Whether the surface in this role is the one that answers the conversation's one-shot
// requests (scroll commands, the composer's focus). Both presentations live at once over the
// same state: the home surface answers while the chat is attached, the panel's while it is
// detached, a standalone one always.
constexpr bool presentationOwnsRequests(ChatSurfacePresentationRole role, bool isDetached) {
    switch (role) {
        case ChatSurfacePresentationRole::standalone:
            return true;
        case ChatSurfacePresentationRole::embeddedHome:
            return !isDetached;
        case ChatSurfacePresentationRole::detachedFloating:
            return isDetached;
    }
    return false;
}
