#pragma once

// How the cells of one table column are aligned.
enum class MarkdownTableColumnAlignment { left, center, right };
