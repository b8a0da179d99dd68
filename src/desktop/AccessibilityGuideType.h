#pragma once

// Which accessibility guide the overlay explains, and so who shows it and how it closes.
enum class AccessibilityGuideType {
    // The main window, when auto-quote is switched on without the permission; dismissable.
    toggleValidation,
    // The floating panel, after a write-back found the permission missing; only the settings
    // action closes it.
    inconsistency,
};
