#include "MarkdownParser.h"

#include "MarkdownRichText.h"
#include "TextOutputFormat.h"
#include "ThemedCodeHighlighter.h"

#include <QUrl>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <vector>

using MarkdownRichText::literal;
using MarkdownRichText::typeIs;

namespace {

// Start offsets of every line of `text`, with the same line ends as the parser.
std::vector<qsizetype> lineStarts(QStringView text)
{
    std::vector<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            starts.push_back(i + 1);
        } else if (text[i] == u'\n') {
            starts.push_back(i + 1);
        }
    }
    return starts;
}

struct ParserDeleter {
    void operator()(cmark_parser *p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node *n) const { cmark_node_free(n); }
};

std::unique_ptr<cmark_parser, ParserDeleter> makeParser()
{
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
    return parser;
}

// A paragraph that holds one image and nothing else becomes an image block.
cmark_node *soleImage(cmark_node *paragraph)
{
    cmark_node *image = nullptr;
    for (cmark_node *child = cmark_node_first_child(paragraph); child;
         child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) == CMARK_NODE_IMAGE && !image)
            image = child;
        else if (!(cmark_node_get_type(child) == CMARK_NODE_TEXT &&
                   literal(child).trimmed().isEmpty()) &&
                 cmark_node_get_type(child) != CMARK_NODE_SOFTBREAK)
            return nullptr;
    }
    return image;
}

} // namespace

QString MarkdownBlock::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Paragraph: return QStringLiteral("paragraph");
    case Kind::Heading: return QStringLiteral("heading");
    case Kind::List: return QStringLiteral("list");
    case Kind::Quote: return QStringLiteral("quote");
    case Kind::Table: return QStringLiteral("table");
    case Kind::ThematicBreak: return QStringLiteral("thematicBreak");
    case Kind::Image: return QStringLiteral("image");
    case Kind::Code: return QStringLiteral("code");
    case Kind::Html: return QStringLiteral("html");
    }
    return {};
}

QString MarkdownParser::codeBlockId(const QString &messageId, int number)
{
    return messageId + u'_' + QString::number(number);
}

bool MarkdownParser::isWebUrl(const QString &url)
{
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == u"http" || scheme == u"https") &&
           !parsed.host().isEmpty();
}

void MarkdownParser::highlight(MarkdownBlock &block, const ThemedCodeHighlighter &highlighter)
{
    block.codeHtml = highlighter.highlightCode(block.code, block.language).toHtml();
}

QList<MarkdownBlock> MarkdownParser::parse(QStringView text, const Options &options,
                                           int *renderedCount)
{
    auto parser = makeParser();
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));

    const auto starts = lineStarts(text);
    auto lineOffset = [&](int line) -> qsizetype {
        if (line < 1)
            return 0;
        return size_t(line - 1) < starts.size() ? starts[size_t(line - 1)] : text.size();
    };
    auto lineEnd = [&](int line) -> qsizetype {
        qsizetype end = size_t(line) < starts.size() ? starts[size_t(line)] : text.size();
        while (end > 0 && end > lineOffset(line) &&
               (text[end - 1] == u'\n' || text[end - 1] == u'\r'))
            --end;
        return end;
    };

    QList<MarkdownBlock> blocks;
    int codeNumber = options.firstCodeNumber;
    int rendered = 0;
    for (cmark_node *node = cmark_node_first_child(doc.get()); node;
         node = cmark_node_next(node)) {
        MarkdownBlock block;
        const qsizetype from = lineOffset(cmark_node_get_start_line(node));
        const qsizetype to = std::max(from, lineEnd(cmark_node_get_end_line(node)));
        block.source = text.mid(from, to - from).toString();
        block.start = options.baseOffset + from;

        const cmark_node_type type = cmark_node_get_type(node);
        cmark_node *image = type == CMARK_NODE_PARAGRAPH ? soleImage(node) : nullptr;
        if (type == CMARK_NODE_CODE_BLOCK)
            block.kind = MarkdownBlock::Kind::Code;
        else if (image)
            block.kind = MarkdownBlock::Kind::Image;
        else if (type == CMARK_NODE_HEADING)
            block.kind = MarkdownBlock::Kind::Heading;
        else if (type == CMARK_NODE_LIST)
            block.kind = MarkdownBlock::Kind::List;
        else if (type == CMARK_NODE_BLOCK_QUOTE)
            block.kind = MarkdownBlock::Kind::Quote;
        else if (type == CMARK_NODE_THEMATIC_BREAK)
            block.kind = MarkdownBlock::Kind::ThematicBreak;
        else if (type == CMARK_NODE_HTML_BLOCK)
            block.kind = MarkdownBlock::Kind::Html;
        else if (typeIs(node, "table"))
            block.kind = MarkdownBlock::Kind::Table;
        else
            block.kind = MarkdownBlock::Kind::Paragraph;
        if (block.kind == MarkdownBlock::Kind::Code)
            block.codeNumber = codeNumber++;

        const qsizetype index = blocks.size();
        if (index < options.reuseCount) {
            const MarkdownBlock &old = options.reuse[index];
            if (old.kind == block.kind && old.codeNumber == block.codeNumber &&
                old.source == block.source) {
                MarkdownBlock kept = old;
                kept.start = block.start;
                blocks.append(kept);
                continue;
            }
        }

        ++rendered;
        switch (block.kind) {
        case MarkdownBlock::Kind::Code: {
            block.code = literal(node);
            if (block.code.endsWith(u'\n'))
                block.code.chop(1);
            const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
            int fenceLength = 0, fenceOffset = 0;
            char fenceChar = 0;
            if (cmark_node_get_fenced(node, &fenceLength, &fenceOffset, &fenceChar) &&
                !info.isEmpty())
                block.language = info.section(u' ', 0, 0);
            block.codeBlockId = codeBlockId(options.messageId, block.codeNumber);
            if (options.highlighter)
                highlight(block, *options.highlighter);
            break;
        }
        case MarkdownBlock::Kind::Image: {
            const QString url = QString::fromUtf8(cmark_node_get_url(image));
            block.imageUrl = isWebUrl(url) ? url.trimmed() : QString();
            block.imageAlt = MarkdownRichText::plainText(image);
            break;
        }
        case MarkdownBlock::Kind::Heading:
            block.level = cmark_node_get_heading_level(node);
            block.html = MarkdownRichText::render(node);
            break;
        case MarkdownBlock::Kind::Html:
            block.html = escapeRichText(literal(node).trimmed()).replace(u'\n', QStringLiteral("<br/>"));
            break;
        default:
            block.html = MarkdownRichText::render(node);
            break;
        }
        blocks.append(block);
    }
    if (renderedCount)
        *renderedCount = rendered;
    return blocks;
}
