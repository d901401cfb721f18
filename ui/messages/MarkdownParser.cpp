#include "MarkdownParser.h"

#include "TextOutputFormat.h"
#include "ThemedCodeHighlighter.h"

#include <QUrl>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

QString literal(cmark_node *node)
{
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

bool typeIs(cmark_node *node, const char *name)
{
    return std::strcmp(cmark_node_get_type_string(node), name) == 0;
}

// Plain text of a subtree (alt texts).
QString plainText(cmark_node *root)
{
    QString out;
    cmark_iter *iter = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (ev != CMARK_EVENT_ENTER)
            continue;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
            out += literal(node);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += u' ';
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

bool inTightList(cmark_node *paragraph)
{
    cmark_node *item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
        return false;
    cmark_node *list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
}

// Rich text of a subtree. The root's own wrapper is left out for paragraphs and headings,
// whose look QML sets.
QString renderHtml(cmark_node *root)
{
    QString out;
    int depth = 0;         // open containers
    int cellIndex = 0;     // column of the next table cell
    cmark_node *table = nullptr;
    cmark_iter *iter = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node *node = cmark_iter_get_node(iter);
        const bool enter = ev == CMARK_EVENT_ENTER;
        const bool isRoot = node == root;
        const bool deep = depth > MarkdownParser::maxNesting;
        auto container = [&](const QString &open, const QString &close) {
            if (enter) {
                if (!deep && !isRoot)
                    out += open;
                ++depth;
            } else {
                --depth;
                if (depth <= MarkdownParser::maxNesting && !isRoot)
                    out += close;
            }
        };
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT:
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            container(QStringLiteral("<blockquote>"), QStringLiteral("</blockquote>"));
            break;
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            if (isRoot && enter) {
                // The root list keeps its tags: they are its look.
                out += ordered ? QStringLiteral("<ol start=\"%1\">")
                                     .arg(cmark_node_get_list_start(node))
                               : QStringLiteral("<ul>");
                ++depth;
            } else if (isRoot) {
                --depth;
                out += ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
            } else {
                container(ordered ? QStringLiteral("<ol start=\"%1\">")
                                        .arg(cmark_node_get_list_start(node))
                                  : QStringLiteral("<ul>"),
                          ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>"));
            }
            break;
        }
        case CMARK_NODE_ITEM: {
            QString open = QStringLiteral("<li>");
            if (typeIs(node, "tasklist"))
                open += cmark_gfm_extensions_get_tasklist_item_checked(node)
                            ? QStringLiteral("\u2611 ")
                            : QStringLiteral("\u2610 ");
            container(open, QStringLiteral("</li>"));
            break;
        }
        case CMARK_NODE_PARAGRAPH:
            if (inTightList(node) || isRoot)
                break;
            container(QStringLiteral("<p>"), QStringLiteral("</p>"));
            break;
        case CMARK_NODE_HEADING: {
            const int level = cmark_node_get_heading_level(node);
            container(QStringLiteral("<h%1>").arg(level), QStringLiteral("</h%1>").arg(level));
            break;
        }
        case CMARK_NODE_CODE_BLOCK:
            out += QLatin1String("<pre>") + escapeRichText(literal(node)) +
                   QLatin1String("</pre>");
            break;
        case CMARK_NODE_HTML_BLOCK:
            // Raw HTML from the model is shown as text, never interpreted.
            out += QLatin1String("<pre>") + escapeRichText(literal(node)) +
                   QLatin1String("</pre>");
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            out += QLatin1String("<hr/>");
            break;
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            out += escapeRichText(literal(node));
            break;
        case CMARK_NODE_SOFTBREAK:
            out += u' ';
            break;
        case CMARK_NODE_LINEBREAK:
            out += QLatin1String("<br/>");
            break;
        case CMARK_NODE_CODE:
            out += QLatin1String("<span style=\"") +
                   QLatin1String(MarkdownParser::inlineCodeStyle) + QLatin1String("\">") +
                   escapeRichText(literal(node)).replace(u' ', QStringLiteral("&nbsp;")) +
                   QLatin1String("</span>");
            break;
        case CMARK_NODE_EMPH:
            container(QStringLiteral("<i>"), QStringLiteral("</i>"));
            break;
        case CMARK_NODE_STRONG:
            container(QStringLiteral("<b>"), QStringLiteral("</b>"));
            break;
        case CMARK_NODE_LINK: {
            const QString url = QString::fromUtf8(cmark_node_get_url(node));
            // Only web addresses become links; anything else stays text.
            if (MarkdownParser::isWebUrl(url))
                container(QLatin1String("<a href=\"") +
                              escapeRichText(QString::fromUtf8(
                                  QUrl(url.trimmed(), QUrl::TolerantMode).toEncoded())) +
                              QLatin1String("\">"),
                          QStringLiteral("</a>"));
            else
                container(QString(), QString());
            break;
        }
        case CMARK_NODE_IMAGE:
            // Inline images are never fetched by the text engine; their alt text stands in.
            if (enter) {
                out += QLatin1String("[") + escapeRichText(plainText(node)) +
                       QLatin1String("]");
                cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
            }
            break;
        default:
            if (typeIs(node, "strikethrough")) {
                container(QStringLiteral("<s>"), QStringLiteral("</s>"));
            } else if (typeIs(node, "table")) {
                if (enter)
                    table = node;
                container(QStringLiteral("<table border=\"1\" cellspacing=\"0\" "
                                         "cellpadding=\"6\">"),
                          QStringLiteral("</table>"));
                if (isRoot && enter)
                    out += QStringLiteral("<table border=\"1\" cellspacing=\"0\" "
                                          "cellpadding=\"6\">");
                else if (isRoot)
                    out += QStringLiteral("</table>");
            } else if (typeIs(node, "table_row") || typeIs(node, "table_header")) {
                if (enter)
                    cellIndex = 0;
                container(QStringLiteral("<tr>"), QStringLiteral("</tr>"));
            } else if (typeIs(node, "table_cell")) {
                cmark_node *row = cmark_node_parent(node);
                const bool header = row && cmark_gfm_extensions_get_table_row_is_header(row);
                QString align;
                if (table && enter) {
                    const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
                    const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
                    if (alignments && cellIndex < columns) {
                        switch (alignments[cellIndex]) {
                        case 'l': align = QStringLiteral(" align=\"left\""); break;
                        case 'c': align = QStringLiteral(" align=\"center\""); break;
                        case 'r': align = QStringLiteral(" align=\"right\""); break;
                        default: break;
                        }
                    }
                    ++cellIndex;
                }
                const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
                container(QLatin1String("<") + tag + align + QLatin1String(">"),
                          QLatin1String("</") + tag + QLatin1String(">"));
            } else if (cmark_node_first_child(node) == nullptr && enter) {
                out += escapeRichText(literal(node));
            }
            break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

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
            block.imageAlt = plainText(image);
            break;
        }
        case MarkdownBlock::Kind::Heading:
            block.level = cmark_node_get_heading_level(node);
            block.html = renderHtml(node);
            break;
        case MarkdownBlock::Kind::Html:
            block.html = escapeRichText(literal(node).trimmed()).replace(u'\n', QStringLiteral("<br/>"));
            break;
        default:
            block.html = renderHtml(node);
            break;
        }
        blocks.append(block);
    }
    if (renderedCount)
        *renderedCount = rendered;
    return blocks;
}
