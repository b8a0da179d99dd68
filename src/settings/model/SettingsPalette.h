#pragma once

#include "config/SchemeColor.h"

// The fixed colours of the settings pages, their sheets and cards, one value per
// colour scheme. Each is a constant made once on first use.
namespace SettingsPalette {
const SchemeColor& paneBackground();
const SchemeColor& cardFill();
const SchemeColor& cardStroke();
const SchemeColor& fieldFill();
const SchemeColor& fieldStroke();
const SchemeColor& topBarDivider();
const SchemeColor& buttonHoverFill();
const SchemeColor& capsuleHoverFill();
const SchemeColor& amberAccent();
// Strokes of the top bar's capsule and circle, hovered or not.
const SchemeColor& capsuleStroke(bool hovered);
const SchemeColor& circleStroke(bool hovered);
// The translucent fill that stands in for the platform's thin material.
const SchemeColor& materialFill();

// Provider and agent cards.
const SchemeColor& cardFillColor(bool hovered);
const SchemeColor& cardStrokeColor(bool hovered);
const SchemeColor& cardShadow();
const SchemeColor& dividerTint();
const SchemeColor& pillText();
const SchemeColor& pillFill();
const SchemeColor& enabledBadge();
const SchemeColor& mutedSymbol();

// Texts and rows.
const SchemeColor& primaryText();
const SchemeColor& secondaryText();
const SchemeColor& rowHighlight();
const SchemeColor& iconTileFill();
const SchemeColor& keyCircleFill();
const SchemeColor& warning();
const SchemeColor& error();
}  // namespace SettingsPalette
