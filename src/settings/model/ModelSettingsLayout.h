#pragma once

#include "config/ModelProvider.h"

// The numbers of the model settings page and its provider sheet that follow from
// the available space and the rows shown.
namespace ModelSettingsLayout {

constexpr int cardSpacing = 20;

// The page's content width for an available width: W − 52, kept within 700…1020.
inline int contentWidth(int availableWidth) {
    int width = availableWidth - 52;
    if (width <= 700)
        width = 700;
    if (width > 1020)
        width = 1020;
    return width;
}

// Three card columns from a content width of 900 on, else two.
inline int columnCount(int contentWidth) {
    return contentWidth >= 900 ? 3 : 2;
}

// The frame around the page's column: at most the content width, narrower with the page.
inline int frameWidth(int contentWidth, int availableWidth) {
    return availableWidth < contentWidth ? availableWidth : contentWidth;
}

// Horizontal padding of the page's column inside its frame, on each side.
constexpr int framePadding = 32;

// The columns that fit in a frame: the content width's count, fewer while a column would be
// narrower than the widest card can be laid out without cutting its texts.
inline int fittingColumnCount(int contentWidth, int frameWidth, int widestCardMinimum) {
    int columns = columnCount(contentWidth);
    const int inner = frameWidth - 2 * framePadding;
    while (columns > 1 && (inner - cardSpacing * (columns - 1)) / columns < widestCardMinimum)
        --columns;
    return columns;
}

// The provider sheet's minimum height: fixed for a provider without presets,
// otherwise growing with the rows and capped.
inline int providerSheetMinimumHeight(bool hasPresets, int rowCount) {
    if (!hasPresets)
        return 460;
    const int height = 380 + 108 * (rowCount > 1 ? rowCount : 1);
    return height > 780 ? 780 : height;
}

}  // namespace ModelSettingsLayout
