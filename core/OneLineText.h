#pragma once

#include <QString>

// Titles and names are shown on one line, and their text comes from models, other machines and
// pasted input: text that reorders what is shown (bidirectional embeddings, overrides and
// isolates) or that is no text at all (control characters) is taken out of them when stored.
namespace OneLineText {

// `text` with the embedding, override and isolate controls (U+202A–U+202E, U+2066–U+2069) and
// the C0 and C1 control characters removed; each run of line breaks and tabs (with the Unicode
// line and paragraph separators) becomes one space. The left-to-right and right-to-left marks
// stay: they cannot reorder letters, and right-to-left titles need them around punctuation.
QString cleaned(const QString &text);

} // namespace OneLineText
