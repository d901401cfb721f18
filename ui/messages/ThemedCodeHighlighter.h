#pragma once

#include "TextOutputFormat.h"

// Highlights a code block for the markdown view. Fenced code with any language is read as
// Swift; code without a language stays one uncoloured piece. Holds no state between calls.
class ThemedCodeHighlighter {
public:
    explicit ThemedCodeHighlighter(CodeTheme theme) : m_format(std::move(theme)) {}
    StyledText highlightCode(const QString &code, const std::optional<QString> &language) const;
    const CodeTheme &theme() const { return m_format.theme(); }

private:
    TextOutputFormat m_format;
};
