#pragma once

#include "CodeTheme.h"

#include <QList>
#include <optional>

// What a grammar emits while it walks the code, in the order of the code.
class OutputBuilder {
public:
    virtual ~OutputBuilder() = default;
    virtual void addToken(const QString &text, TokenKind kind) = 0;
    virtual void addPlainText(const QString &text) = 0;
    virtual void addWhitespace(const QString &text) = 0;
};

// One piece of highlighted code; no colour means it takes the colour around it.
struct StyledPiece {
    QString text;
    std::optional<QColor> color;
    bool operator==(const StyledPiece &) const = default;
};

// Highlighted code as ordered pieces.
struct StyledText {
    QList<StyledPiece> pieces;
    QString plainText() const;
    // Rich text for a QML Text/TextEdit: every character escaped, colours as spans.
    QString toHtml() const;
};

// Turns the grammar's output into coloured text with the theme's colours.
class TextOutputFormat {
public:
    explicit TextOutputFormat(CodeTheme theme) : m_theme(std::move(theme)) {}
    const CodeTheme &theme() const { return m_theme; }

    class Builder : public OutputBuilder {
    public:
        explicit Builder(CodeTheme theme) : m_theme(std::move(theme)) {}
        void addToken(const QString &text, TokenKind kind) override;
        void addPlainText(const QString &text) override;
        void addWhitespace(const QString &text) override;
        StyledText build() const;
        const QList<StyledPiece> &accumulatedText() const { return m_accumulatedText; }

    private:
        CodeTheme m_theme;
        QList<StyledPiece> m_accumulatedText;
    };

    Builder makeBuilder() const { return Builder(m_theme); }

private:
    CodeTheme m_theme;
};

// Escapes text for Qt rich text so that nothing in it is read as markup.
QString escapeRichText(QStringView text);
