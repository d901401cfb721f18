#pragma once

#include <QColor>
#include <QHash>

// Token kinds of the Swift grammar.
enum class TokenKind {
    Keyword,
    Type,
    String,
    Number,
    Comment,
    Attribute,
    Preprocessing,
    Property,
    DotAccess,
    Call
};

// Colours for highlighted code: a plain-text colour, a background and one colour per token kind.
struct CodeTheme {
    QString name;
    int fontSize = 16;
    QColor plainTextColor;
    QColor backgroundColor;
    QHash<TokenKind, QColor> tokenColors;

    static CodeTheme dark();
    static CodeTheme light();
    static CodeTheme forScheme(bool dark) { return dark ? CodeTheme::dark() : CodeTheme::light(); }
};

inline size_t qHash(TokenKind kind, size_t seed = 0)
{
    return ::qHash(int(kind), seed);
}
