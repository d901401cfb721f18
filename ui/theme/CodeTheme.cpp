/*
 * Builds the two palettes for highlighted code, each returned as a fresh value. Theme takes its
 * code background and plain code colour from here and pairs each token colour with that background
 * in textPairs(). Both looks fill the same ten kinds; a new TokenKind needs an entry in both,
 * since the hash holds no colour for a missing one.
 */
#include "CodeTheme.h"

CodeTheme CodeTheme::dark()
{
    // fontSize keeps the struct's default of 16, as in the light look.
    CodeTheme theme;
    theme.name = QStringLiteral("dark");
    theme.plainTextColor = QColor(0xd8, 0xd8, 0xdc);
    theme.backgroundColor = QColor(0x27, 0x28, 0x2d);
    theme.tokenColors = {
        {TokenKind::Keyword, QColor(0xfc, 0x5f, 0xa3)},
        {TokenKind::Type, QColor(0x5d, 0xd8, 0xff)},
        {TokenKind::String, QColor(0xfc, 0x6a, 0x5d)},
        {TokenKind::Number, QColor(0xd0, 0xbf, 0x69)},
        {TokenKind::Comment, QColor(0x8f, 0x9d, 0xaa)},
        {TokenKind::Attribute, QColor(0xfd, 0x8f, 0x3f)},
        {TokenKind::Preprocessing, QColor(0xfd, 0x8f, 0x3f)},
        {TokenKind::Property, QColor(0x67, 0xb7, 0xa4)},
        {TokenKind::DotAccess, QColor(0xb8, 0x8a, 0xf0)},
        {TokenKind::Call, QColor(0x41, 0xa1, 0xc0)},
    };
    return theme;
}

CodeTheme CodeTheme::light()
{
    CodeTheme theme;
    theme.name = QStringLiteral("light");
    theme.plainTextColor = QColor(0x26, 0x26, 0x26);
    theme.backgroundColor = QColor(0xf5, 0xf5, 0xf7);
    // Property and Call share one colour here; the dark look tells them apart.
    theme.tokenColors = {
        {TokenKind::Keyword, QColor(0x9b, 0x23, 0x93)},
        {TokenKind::Type, QColor(0x0b, 0x4f, 0x79)},
        {TokenKind::String, QColor(0xc4, 0x1a, 0x16)},
        {TokenKind::Number, QColor(0x1c, 0x00, 0xcf)},
        {TokenKind::Comment, QColor(0x5d, 0x6c, 0x79)},
        {TokenKind::Attribute, QColor(0x64, 0x38, 0x20)},
        {TokenKind::Preprocessing, QColor(0x64, 0x38, 0x20)},
        {TokenKind::Property, QColor(0x32, 0x6d, 0x74)},
        {TokenKind::DotAccess, QColor(0x6c, 0x36, 0xa9)},
        {TokenKind::Call, QColor(0x32, 0x6d, 0x74)},
    };
    return theme;
}
