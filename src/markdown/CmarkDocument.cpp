#include "markdown/CmarkDocument.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <mutex>

namespace {

// cmark-gfm keeps the characters that may start an inline in one table for the whole process. A
// parse marks its extensions' characters there ("~" for strikethrough) as it starts reading
// inlines and clears them when it is done, so a parse reading inlines while another one ends reads
// "~~struck~~" as plain text. The inline pass (in cmark_parser_finish) therefore runs one at a
// time; the block pass keeps no shared state and runs alongside.
std::mutex& inlinePassMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

CmarkDocument::CmarkDocument(const QByteArray& utf8) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SMART);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
    {
        const std::lock_guard lock(inlinePassMutex());
        m_root = cmark_parser_finish(parser);
    }
    cmark_parser_free(parser);
}

CmarkDocument::~CmarkDocument() {
    if (m_root)
        cmark_node_free(m_root);
}
