#pragma once

// Where a chat surface is shown.
enum class ChatSurfacePresentationRole { standalone, embeddedHome, detachedFloating };
