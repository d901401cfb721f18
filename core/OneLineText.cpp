/*
 * Makes text fit for one line: runs of breaks become one space, and control and direction
 * characters go.
 */
#include "core/OneLineText.h"

#include <algorithm>

namespace {

bool breaksLine(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// Ask breaksLine() first: '\n' and 0x85 fall in these ranges too and would vanish without leaving
// a space.
bool dropped(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

namespace OneLineText {

QString cleaned(const QString &text)
{
    // Most titles hold none of these: they are returned as they are, without a copy.
    const auto clean = [](QChar c) { return !breaksLine(c.unicode()) && !dropped(c.unicode()); };
    if (std::all_of(text.cbegin(), text.cend(), clean))
        return text;
    QString out;
    out.reserve(text.size());
    // Stays set across dropped characters, so a newline, 0x01 and another newline give one space,
    // not two.
    bool inBreak = false;
    for (QChar c : text) {
        if (breaksLine(c.unicode())) {
            if (!inBreak)
                out += u' ';
            inBreak = true;
            continue;
        }
        if (dropped(c.unicode()))
            continue;
        inBreak = false;
        out += c;
    }
    return out;
}

} // namespace OneLineText
