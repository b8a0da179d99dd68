#pragma once

// The colour scheme views draw with.
enum class ColorScheme { light, dark };
