#pragma once

#include "MarkdownBlock.h"

#include <QList>

class ThemedCodeHighlighter;

// Parses markdown (CommonMark with tables, strikethrough, autolinks and task lists) into
// top-level blocks, either whole or as an update of the blocks of an earlier text. Pure
// functions of their arguments, so that they can move off the GUI thread.
class MarkdownParser {
public:
    struct Options {
        QString messageId;                                  // prefix of code block ids
        const ThemedCodeHighlighter *highlighter = nullptr; // none: code is left uncoloured
        // The text is still arriving: its last block's end shows as it will likely end
        // (arrivingEnd), rather than as marks that turn into formatting a moment later.
        bool growing = false;
    };
    struct Result {
        qsizetype firstParsed = 0;   // blocks before it are the previous ones, unchanged
        QList<MarkdownBlock> blocks; // the blocks from firstParsed on
        int rendered = 0;            // how many of them were rendered; the rest were taken over
    };

    // Blocks of the whole text, every one rendered.
    static QList<MarkdownBlock> parse(QStringView text, const Options &options);
    // Blocks of `text`, given `previous`, the blocks of an earlier text. When `text` is that
    // text with more appended, parsing starts at the block before the last; otherwise at the
    // top. It starts earlier when the new text reaches further back: a line that no longer
    // opens a block, or a link definition that blocks before use. A block is taken over from
    // `previous` instead of rendered when its source, code number and the definitions of the
    // labels it may use are unchanged, and it still runs to the end of the text or still does
    // not; rendering depends on nothing else.
    static Result update(const QList<MarkdownBlock> &previous, bool appended, QStringView text,
                         const Options &options);

    // How the end of a block that is still arriving shows, `tail` being its text so far. The
    // backticks or stars it ends in may yet open or close a span: they are left out until what
    // follows them arrives. A code span or strong emphasis left open is closed ("`" for "Use
    // `std::getl", "**" for "**Chec").
    struct ArrivingEnd {
        qsizetype hidden = 0; // characters left out at the end
        QString closers;      // put after the rest
        bool changes() const { return hidden > 0 || !closers.isEmpty(); }
    };
    static ArrivingEnd arrivingEnd(QStringView tail);

    static QString codeBlockId(const QString &messageId, int number);
    // Fills codeHtml of a code block with the highlighter's colours.
    static void highlight(MarkdownBlock &block, const ThemedCodeHighlighter &highlighter);
    // Whether a link or image address may be opened or fetched: http and https only.
    static bool isWebUrl(const QString &url);

    static constexpr int maxNesting = 16;
};
