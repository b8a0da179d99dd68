#pragma once

#include <QtGlobal>

// Long texts are parsed a stretch at a time: cmark-gfm's tree of a whole reply of megabytes takes
// hundreds of megabytes. The stretches and the lengths from which they are used are given here in
// characters. A fuzzing build (ZUMVEL_SHORT_PARSE_STRETCHES) divides each of them by 1024, so that
// inputs of a few hundred characters cross the seams between stretches as replies of megabytes do.
namespace ParseStretches {

#ifdef ZUMVEL_SHORT_PARSE_STRETCHES
inline constexpr qsizetype divisor = 1024;
#else
inline constexpr qsizetype divisor = 1;
#endif

constexpr qsizetype characters(qsizetype full) {
    return full / divisor > 0 ? full / divisor : 1;
}

}  // namespace ParseStretches
