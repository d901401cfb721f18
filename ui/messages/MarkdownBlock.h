#pragma once

#include <QString>
#include <optional>

// One top-level block of a message's markdown, ready for QML to draw. Text kinds carry
// Qt rich text in which every character from the model is escaped.
struct MarkdownBlock {
    enum class Kind { Paragraph, Heading, List, Quote, Table, ThematicBreak, Image, Code, Html };

    Kind kind = Kind::Paragraph;
    int level = 0;           // heading level 1-6
    QString source;          // the block's markdown; the diff compares it
    qsizetype start = 0;     // offset of the block in the whole text
    QString html;            // rich text of text kinds
    std::optional<QString> language; // info string of a fence; none = plain text
    QString code;            // raw code text, copied as is
    QString codeHtml;        // highlighted code as rich text
    int codeNumber = -1;     // position among the message's code blocks
    QString codeBlockId;     // message id, underscore, codeNumber
    QString imageUrl;        // http(s) address of a block image; empty when refused
    QString imageAlt;

    static QString kindName(Kind kind);
};
