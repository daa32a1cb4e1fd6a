/*
 * Reads a QML editor's backing document as raw text, so callers get every separator unchanged.
 */
#include "editor_text.h"

#include <QTextDocument>

namespace morvane {

QString EditorText::of(QQuickTextDocument* document) const
{
    if (!document || !document->textDocument())
        return {};
    return document->textDocument()->toRawText();
}

} // namespace morvane
