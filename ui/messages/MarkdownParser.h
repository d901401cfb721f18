#pragma once

#include "MarkdownBlock.h"

#include <QList>

class ThemedCodeHighlighter;

// Parses markdown (CommonMark with tables, strikethrough, autolinks and task lists) into
// top-level blocks. Rendering never recurses and caps container nesting, so hostile input
// cannot exhaust the stack.
class MarkdownParser {
public:
    struct Options {
        qsizetype baseOffset = 0;     // offset of `text` inside the whole message
        int firstCodeNumber = 0;      // number of the first code block in `text`
        QString messageId;            // prefix of code block ids
        const ThemedCodeHighlighter *highlighter = nullptr;
        // Blocks parsed before at the same positions: one with the same kind, source and
        // code number is taken over instead of being rendered again.
        const MarkdownBlock *reuse = nullptr;
        qsizetype reuseCount = 0;
    };
    static QList<MarkdownBlock> parse(QStringView text, const Options &options,
                                      int *renderedCount = nullptr);

    static QString codeBlockId(const QString &messageId, int number);
    // Fills codeHtml of a code block with the highlighter's colours.
    static void highlight(MarkdownBlock &block, const ThemedCodeHighlighter &highlighter);
    // Whether a link or image address may be opened or fetched: http and https only.
    static bool isWebUrl(const QString &url);

    static constexpr int maxNesting = 16;
    static constexpr const char *inlineCodeStyle =
        "font-family:monospace; font-size:13px; color:#ff2d55; "
        "background-color:rgba(255,45,85,0.15);";
};
