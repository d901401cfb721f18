#pragma once

#include <QSet>
#include <QStringList>

// Link labels, as far as deciding which blocks a link reference definition can reach. A key is
// a label normalised the way the parser matches labels (case folded, white space collapsed) or,
// where that is unsure, `any`: two labels the parser matches always have keys that meet.
namespace MarkdownLabels {

inline constexpr QStringView any = u"*";

// Key of the text between a label's brackets.
QString key(QStringView label);
// Appends the keys of the innermost bracket pairs of `text` to `used`, and those of the pairs
// followed by a colon that do not open between `codeFrom` and `codeTo` to `defined`; each list
// comes out sorted without repeats. Either may be null.
void scan(QStringView text, qsizetype codeFrom, qsizetype codeTo, QStringList *used,
          QStringList *defined);
// Whether a label in `used` may be one of `changed`.
bool meet(const QSet<QString> &changed, const QStringList &used);

} // namespace MarkdownLabels
