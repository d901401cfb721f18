/*
 * Reduces the bracketed labels in markdown source to comparable keys, so that a changed link
 * definition leads to rendering only blocks that may use it. Scanning collects each block's keys,
 * and the meeting test compares them with the changed ones. Doubt leans towards a match: a
 * needless render costs time, a missed one leaves a stale link.
 */
#include "MarkdownLabels.h"

#include <algorithm>

namespace {

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

void sortUnique(QStringList *list)
{
    if (!list)
        return;
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
}

} // namespace

namespace MarkdownLabels {

// A label that is literally "*" gets the same key as `any`, so it too counts as unsure.
QString key(QStringView label)
{
    QString out;
    out.reserve(label.size());
    bool space = false;
    for (qsizetype i = 0; i < label.size(); ++i) {
        const char16_t c = label[i].unicode();
        if (isSpace(c)) {
            if (c == u'\n' || c == u'\r') {
                // A label running on in a block quote carries the quote's marker in the text,
                // not in the label the parser matches.
                qsizetype next = i + 1;
                while (next < label.size() && (label[next] == u' ' || label[next] == u'\t'))
                    ++next;
                if (next < label.size() && label[next] == u'>')
                    return any.toString();
            }
            // White space is only noted here and written before the next character, so it vanishes
            // at both ends: "  Foo \n Bar " becomes "foo bar".
            space = !out.isEmpty();
            continue;
        }
        // Unicode case folding can turn other characters into ASCII ones ("ẞ" into "ss").
        if (c < 0x20 || c > 0x7e)
            return any.toString();
        if (space) {
            out += u' ';
            space = false;
        }
        out += QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
    }
    return out;
}

void scan(QStringView text, qsizetype codeFrom, qsizetype codeTo, QStringList *used,
          QStringList *defined)
{
    qsizetype open = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // An escaped bracket neither opens nor closes a label; the backslash stays in the key.
        if (c == u'\\' && i + 1 < text.size() && isAsciiPunctuation(text[i + 1])) {
            ++i;
        } else if (c == u'[') {
            // A later bracket replaces the earlier one, so "[a [b]]" yields only "b".
            open = i;
        } else if (c == u']' && open >= 0) {
            const bool definition = defined && (open < codeFrom || open >= codeTo) &&
                                    i + 1 < text.size() && text[i + 1] == u':';
            if (used || definition) {
                const QString k = key(text.sliced(open + 1, i - open - 1));
                if (used)
                    used->append(k);
                if (definition)
                    defined->append(k);
            }
            open = -1;
        }
    }
    // Sorts entries the caller already had in the list too.
    sortUnique(used);
    sortUnique(defined);
}

bool meet(const QSet<QString> &changed, const QStringList &used)
{
    // With one side empty nothing can match, not even `any`.
    if (changed.isEmpty() || used.isEmpty())
        return false;
    static const QString anyKey = any.toString();
    if (changed.contains(anyKey))
        return true;
    return std::any_of(used.begin(), used.end(),
                       [&](const QString &k) { return k == any || changed.contains(k); });
}

} // namespace MarkdownLabels
