#pragma once

#include <span>

// One (key, text) row of an interface text table; both UTF-8.
struct LocalizedText {
    const char* key;
    const char* text;
};

// The three constant text tables. They hold the same keys in the same order.
namespace LocalizedTexts {

std::span<const LocalizedText> english();
std::span<const LocalizedText> simplifiedChinese();
std::span<const LocalizedText> japanese();

}  // namespace LocalizedTexts
