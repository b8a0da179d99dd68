#pragma once

#include <QByteArray>

struct cmark_node;

// One Markdown document parsed by cmark-gfm the way every reply text is parsed:
// smart punctuation on, the table, strikethrough and task-list extensions
// attached, nothing else (bare addresses are found later, by link detection).
class CmarkDocument {
public:
    explicit CmarkDocument(const QByteArray& utf8);
    ~CmarkDocument();
    CmarkDocument(const CmarkDocument&) = delete;
    CmarkDocument& operator=(const CmarkDocument&) = delete;

    cmark_node* root() const { return m_root; }

private:
    cmark_node* m_root = nullptr;
};
