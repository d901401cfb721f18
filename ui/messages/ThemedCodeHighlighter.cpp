/*
 * Uses a fresh builder for each block, so pieces never carry over between calls; an empty language
 * string still counts as a language.
 */
#include "ThemedCodeHighlighter.h"

#include "SwiftGrammar.h"

StyledText ThemedCodeHighlighter::highlightCode(const QString &code,
                                                const std::optional<QString> &language) const
{
    if (!language) {
        StyledText plain;
        plain.pieces.append({code, std::nullopt});
        return plain;
    }
    auto builder = m_format.makeBuilder();
    SwiftGrammar::highlight(code, builder);
    return builder.build();
}
