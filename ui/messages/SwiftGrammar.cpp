/*
 * Walks Swift source from left to right in one pass and hands it to an OutputBuilder as tokens,
 * whitespace and plain text; joined in order, the pieces give the input back exactly. A stack of
 * frames tells whether the current position is code or string text: a quote pushes a string, an
 * interpolation pushes code on top of it, and the matching end pops back. Punctuation and string
 * text collect in two buffers, which are flushed before another kind of piece goes out so that the
 * order holds.
 */
#include "SwiftGrammar.h"

#include <QSet>
#include <vector>

namespace {

// Limits the size of the frame stack, code and string frames together. Strings sit at stack sizes
// 2, 4 and so on up to 32, and only a string below 32 may open an interpolation, so 15 of them can
// nest.
constexpr int maxInterpolationDepth = 32;

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
bool isIdentPart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}
bool isSpace(QChar c)
{
    return c.isSpace();
}

// One level of nesting. multiline matters for string frames and parenDepth for code frames inside
// an interpolation.
struct Frame {
    enum Kind { Code, String } kind;
    bool multiline = false;
    int parenDepth = 0; // open parentheses inside an interpolation
};

class Walker {
public:
    Walker(QStringView code, OutputBuilder &out) : s(code), out(out) {}

    void run()
    {
        // The bottom code frame stays for the whole walk, so back() is valid on each turn. Every
        // step either consumes text or pops a frame, which is what makes the loop end.
        frames.push_back({Frame::Code});
        while (i < s.size()) {
            if (frames.back().kind == Frame::String)
                stringStep();
            else
                codeStep();
        }
        // Input may end in the middle of a string or after punctuation. At most one of the two
        // buffers holds text here, so the order of the flushes does not matter.
        flushPlain();
        flushString();
    }

private:
    // A view, not a copy: the caller's text must outlive the walk.
    QStringView s;
    OutputBuilder &out;
    qsizetype i = 0;
    std::vector<Frame> frames;
    QString plain;         // run of punctuation waiting to be emitted
    QString stringPiece;   // run of string text waiting to be emitted
    QChar lastSignificant; // last non-space character emitted in code

    bool at(QStringView what) const { return s.mid(i).startsWith(what); }

    void flushPlain()
    {
        if (!plain.isEmpty())
            out.addPlainText(plain);
        plain.clear();
    }
    void flushString()
    {
        if (!stringPiece.isEmpty())
            out.addToken(stringPiece, TokenKind::String);
        stringPiece.clear();
    }
    // Emits the text from the given position up to i. The caller must have moved i past at least
    // one character, since s[i - 1] is read as the last one of the token.
    void token(qsizetype from, TokenKind kind)
    {
        flushPlain();
        out.addToken(s.mid(from, i - from).toString(), kind);
        lastSignificant = s[i - 1];
    }

    void codeStep()
    {
        const QChar c = s[i];
        if (isSpace(c)) {
            // Emptying the punctuation buffer here also means that a dot followed by a space no
            // longer counts as standing directly before the next word.
            flushPlain();
            const qsizetype from = i;
            while (i < s.size() && isSpace(s[i]))
                ++i;
            out.addWhitespace(s.mid(from, i - from).toString());
            return;
        }
        const qsizetype from = i;
        if (at(u"//")) {
            while (i < s.size() && s[i] != u'\n')
                ++i;
            return token(from, TokenKind::Comment);
        }
        if (at(u"/*")) {
            int depth = 0;
            while (i < s.size()) {
                if (at(u"/*")) {
                    ++depth;
                    i += 2;
                } else if (at(u"*/")) {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
            return token(from, TokenKind::Comment);
        }
        if (c == u'"') {
            flushPlain();
            // Three quotes must be tested before one. For the empty literal `""` this is false, so
            // the first quote opens the string and the next step closes it with the second.
            const bool multi = at(u"\"\"\"");
            const int len = multi ? 3 : 1;
            stringPiece += s.mid(i, len);
            i += len;
            frames.push_back({Frame::String, multi});
            return;
        }
        // The sign needs a name right after it, as in `@State` or `#if`; alone it falls through to
        // the punctuation below.
        if ((c == u'@' || c == u'#') && i + 1 < s.size() && isIdentStart(s[i + 1])) {
            ++i;
            while (i < s.size() && isIdentPart(s[i]))
                ++i;
            return token(from, c == u'@' ? TokenKind::Attribute : TokenKind::Preprocessing);
        }
        if (c.isDigit()) {
            const bool hex = s.mid(from).startsWith(u"0x", Qt::CaseInsensitive);
            ++i;
            while (i < s.size()) {
                const QChar d = s[i];
                const QChar prev = s[i - 1];
                // A sign belongs to the number only after an exponent letter: `1e-5` and `0x1p-3`
                // are one token each. In hex, E is a digit, so `0xE-1` stops before the minus.
                const bool exponentSign =
                    (d == u'-' || d == u'+') &&
                    (hex ? (prev == u'p' || prev == u'P') : (prev == u'e' || prev == u'E'));
                // Letters and underscores are accepted, which covers prefixes and separators such
                // as `1_000`. A dot needs a digit after it, so the range `1...5` gives the number
                // 1, three dots and the number 5.
                if (isIdentPart(d) || exponentSign ||
                    (d == u'.' && i + 1 < s.size() && s[i + 1].isDigit()))
                    ++i;
                else
                    break;
            }
            return token(from, TokenKind::Number);
        }
        if (isIdentStart(c) || (c == u'`' && i + 1 < s.size() && isIdentStart(s[i + 1]))) {
            const bool backticked = c == u'`';
            if (backticked)
                ++i;
            while (i < s.size() && isIdentPart(s[i]))
                ++i;
            if (backticked && i < s.size() && s[i] == u'`')
                ++i;
            const QStringView word = s.mid(from, i - from);
            // The buffer check ensures that the dot directly touches the word, because whitespace
            // and tokens empty the buffer. This makes from - 1 below the position of the dot.
            const bool afterDot = lastSignificant == u'.' && plain.endsWith(u'.');
            // Keywords are tested before the dot, so `x.self` keeps its keyword colour. Backticks
            // turn a keyword into an ordinary name, so `class` written within them skips this
            // test.
            if (!backticked && SwiftGrammar::isKeyword(word))
                return token(from, TokenKind::Keyword);
            if (afterDot) {
                // `value.name` reads a property; a bare `.name` is an implicit member.
                const qsizetype dot = from - 1;
                const bool hasBase =
                    dot > 0 && (isIdentPart(s[dot - 1]) || s[dot - 1] == u')' ||
                                s[dot - 1] == u']' || s[dot - 1] == u'?' || s[dot - 1] == u'!');
                return token(from, hasBase ? TokenKind::Property : TokenKind::DotAccess);
            }
            // A backticked word has a letter at index 1, as checked on entry. This test comes
            // before the one for calls, so `Text(` is a type while `print(` is a call.
            if (word[backticked ? 1 : 0].isUpper())
                return token(from, TokenKind::Type);
            // The parenthesis must follow without a space.
            if (i < s.size() && s[i] == u'(')
                return token(from, TokenKind::Call);
            flushPlain();
            out.addPlainText(word.toString());
            lastSignificant = s[i - 1];
            return;
        }
        // Punctuation and operators; parentheses close interpolations.
        Frame &frame = frames.back();
        // A stack of more than one frame means that this code sits inside an interpolation. In
        // `\(f(x))` the inner pair moves the depth to 1 and back to 0, and the last parenthesis,
        // met at 0, ends the interpolation.
        if (c == u'(' && frames.size() > 1)
            ++frame.parenDepth;
        if (c == u')' && frames.size() > 1) {
            if (frame.parenDepth == 0) {
                plain += c;
                ++i;
                // Must go out before the string resumes, or the parenthesis would be emitted after
                // later string text. The frame reference dies with the pop, hence the return.
                flushPlain();
                frames.pop_back();
                return;
            }
            --frame.parenDepth;
        }
        plain += c;
        lastSignificant = c;
        ++i;
    }

    void stringStep()
    {
        // A copy, because pushing or popping below would invalidate a reference into the vector.
        const Frame frame = frames.back();
        const QChar c = s[i];
        if (frame.multiline ? at(u"\"\"\"") : c == u'"') {
            const int len = frame.multiline ? 3 : 1;
            stringPiece += s.mid(i, len);
            i += len;
            flushString();
            frames.pop_back();
            lastSignificant = u'"';
            return;
        }
        if (!frame.multiline && c == u'\n') {
            // An unterminated literal ends at the line break.
            flushString();
            // The line break itself is not consumed; the code frame underneath emits it as
            // whitespace.
            frames.pop_back();
            return;
        }
        // The backslash and the character after it are taken as a pair, so an escaped quote does
        // not close the string. A backslash at the very end of the input is kept as ordinary text.
        if (c == u'\\' && i + 1 < s.size()) {
            if (s[i + 1] == u'(' && frames.size() < maxInterpolationDepth) {
                flushString();
                out.addPlainText(QStringLiteral("\\("));
                i += 2;
                frames.push_back({Frame::Code});
                lastSignificant = u'(';
                return;
            }
            stringPiece += s.mid(i, 2);
            i += 2;
            return;
        }
        stringPiece += c;
        ++i;
    }
};

} // namespace

bool SwiftGrammar::isKeyword(QStringView word)
{
    // Built once, on the first call, and shared by later ones. The lookup is case-sensitive and
    // knows no context, so a variable called `get` is also reported as a keyword.
    static const QSet<QString> keywords = [] {
        QSet<QString> set;
        for (const char *k : {"associatedtype",
                              "class",
                              "deinit",
                              "enum",
                              "extension",
                              "fileprivate",
                              "func",
                              "import",
                              "init",
                              "inout",
                              "internal",
                              "let",
                              "open",
                              "operator",
                              "private",
                              "precedencegroup",
                              "protocol",
                              "public",
                              "rethrows",
                              "static",
                              "struct",
                              "subscript",
                              "typealias",
                              "var",
                              "break",
                              "case",
                              "catch",
                              "continue",
                              "default",
                              "defer",
                              "do",
                              "else",
                              "fallthrough",
                              "for",
                              "guard",
                              "if",
                              "in",
                              "repeat",
                              "return",
                              "throw",
                              "switch",
                              "where",
                              "while",
                              "as",
                              "Any",
                              "false",
                              "is",
                              "nil",
                              "self",
                              "Self",
                              "super",
                              "throws",
                              "true",
                              "try",
                              "async",
                              "await",
                              "actor",
                              "some",
                              "any",
                              "convenience",
                              "dynamic",
                              "didSet",
                              "final",
                              "get",
                              "indirect",
                              "lazy",
                              "mutating",
                              "nonmutating",
                              "optional",
                              "override",
                              "required",
                              "set",
                              "unowned",
                              "weak",
                              "willSet",
                              "nonisolated",
                              "isolated",
                              "consuming",
                              "borrowing",
                              "macro"})
            set.insert(QString::fromLatin1(k));
        return set;
    }();
    return keywords.contains(word.toString());
}

void SwiftGrammar::highlight(QStringView code, OutputBuilder &builder)
{
    Walker(code, builder).run();
}
