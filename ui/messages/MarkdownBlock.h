#pragma once

#include <QObject>
#include <QStringList>
#include <optional>

namespace Markdown {
Q_NAMESPACE
// The kinds of top-level block. Views choose a block's delegate by its kind.
enum class BlockKind { Paragraph, Heading, List, Quote, Table, ThematicBreak, Image, Code, Html };
Q_ENUM_NS(BlockKind)
} // namespace Markdown

// One top-level block of a message's markdown, ready for QML to draw. Text kinds carry
// Qt rich text in which every character from the model is escaped.
struct MarkdownBlock {
    using Kind = Markdown::BlockKind;

    Kind kind = Kind::Paragraph;
    int level = 0; // heading level 1-6
    // The markdown the block was parsed from: its lines up to the next block, with the blank
    // lines and link definitions between. A paragraph that a table split off shares the
    // table's. Blocks with the same source, code number and link definitions look the same.
    QString source;
    qsizetype start = 0;             // offset of the source in the whole text
    QStringList references;          // keys of the link labels it may use (MarkdownLabels)
    QStringList definitions;         // keys of the link labels its source may define
    QString html;                    // rich text of text kinds
    std::optional<QString> language; // info string of a fence; none = plain text
    QString code;                    // raw code text, copied as is
    QString codeHtml;                // highlighted code as rich text
    int codeNumber = -1;             // position among the message's code blocks
    QString codeBlockId;             // message id, underscore, codeNumber
    QString imageUrl;                // http(s) address of a block image; empty when refused
    QString imageAlt;
    bool closedEarly = false; // rendered with its arriving end shown as it will likely end
};
