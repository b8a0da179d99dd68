#pragma once

#include "config/AppFont.h"

// The text styles of the settings pages and sheets, in logical pixels.
namespace SettingsFonts {
inline QFont title2() {
    return AppFont::systemFont(17, QFont::DemiBold);
}
inline QFont headline() {
    return AppFont::systemFont(13, QFont::DemiBold);
}
inline QFont body(QFont::Weight weight = QFont::Normal) {
    return AppFont::systemFont(13, weight);
}
inline QFont callout(QFont::Weight weight = QFont::Normal) {
    return AppFont::systemFont(12, weight);
}
inline QFont caption(QFont::Weight weight = QFont::Normal) {
    return AppFont::systemFont(11, weight);
}
inline QFont system(qreal size, QFont::Weight weight = QFont::Normal) {
    return AppFont::systemFont(size, weight);
}
}  // namespace SettingsFonts
