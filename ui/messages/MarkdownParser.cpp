#include "MarkdownParser.h"

#include "MarkdownLabels.h"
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
    // Registration writes globals unguarded; parsers run on several threads.
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    Q_UNUSED(registered);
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

MarkdownBlock::Kind kindOf(cmark_node *node)
{
    using Kind = MarkdownBlock::Kind;
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_CODE_BLOCK:
        return Kind::Code;
    case CMARK_NODE_PARAGRAPH:
        return soleImage(node) ? Kind::Image : Kind::Paragraph;
    case CMARK_NODE_HEADING:
        return Kind::Heading;
    case CMARK_NODE_LIST:
        return Kind::List;
    case CMARK_NODE_BLOCK_QUOTE:
        return Kind::Quote;
    case CMARK_NODE_THEMATIC_BREAK:
        return Kind::ThematicBreak;
    case CMARK_NODE_HTML_BLOCK:
        return Kind::Html;
    default:
        return typeIs(node, "table") ? Kind::Table : Kind::Paragraph;
    }
}

// Code, breaks and raw HTML hold no links.
bool hasInlines(MarkdownBlock::Kind kind)
{
    return kind != MarkdownBlock::Kind::Code && kind != MarkdownBlock::Kind::ThematicBreak &&
           kind != MarkdownBlock::Kind::Html;
}

// A top-level node and the part of the whole text it was parsed from.
struct Node {
    cmark_node *node = nullptr;
    MarkdownBlock::Kind kind = MarkdownBlock::Kind::Paragraph;
    size_t piece = 0;
    qsizetype start = 0; // the source: up to the next node's start, or the piece's end
    qsizetype end = 0;
    qsizetype codeFrom = 0; // a code block's own lines, where nothing defines a link
    qsizetype codeTo = 0;
};

// A part of the whole text to parse: one or more block sources in a row, or the rest of the
// text. Only the nodes of wanted pieces are kept; the others are there for their definitions.
struct Piece {
    qsizetype start = 0;
    qsizetype end = 0;
    bool wanted = false;
};

// One cmark parse of pieces of the text, in the text's order. Every piece but the text's last
// begins where a block began and ends where the next began, so it parses into the same blocks
// as in the whole text, with the same link definitions in the same order. A thematic break
// right after its last line closes whatever it left open, as the next block's line did; a
// blank line there would not (a list item's code block takes it in).
//
// Sources are cut only at node start lines, which cmark reports reliably; end lines are not
// (an HTML block closed part-way through its last line ends one line short), and a paragraph a
// table splits off has no lines at all: it shares the table's start, which is where the
// paragraph began.
class Tree {
public:
    // The parse alone leaves out the last piece's last `hidden` characters and puts `closers`
    // after it.
    Tree(QStringView text, const std::vector<Piece> &pieces, qsizetype hidden = 0,
         QStringView closers = {})
    {
        QString input;
        std::vector<qsizetype> pieceAt; // offset of each piece in `input`
        for (const Piece &piece : pieces) {
            if (!pieceAt.empty())
                input += QLatin1String("***\n\n");
            pieceAt.push_back(input.size());
            input += text.sliced(piece.start, piece.end - piece.start);
        }
        input.chop(hidden);
        input += closers;
        auto parser = makeParser();
        const QByteArray utf8 = input.toUtf8();
        cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
        m_doc.reset(cmark_parser_finish(parser.get()));

        const auto starts = lineStarts(input);
        auto lineOffset = [&](int line) -> qsizetype {
            if (line < 1)
                return -1;
            return size_t(line - 1) < starts.size() ? starts[size_t(line - 1)] : input.size();
        };
        std::vector<std::pair<cmark_node *, qsizetype>> all;
        for (cmark_node *node = cmark_node_first_child(m_doc.get()); node;
             node = cmark_node_next(node))
            all.emplace_back(node, lineOffset(cmark_node_get_start_line(node)));
        for (size_t i = all.size(); i-- > 0;) {
            if (all[i].second < 0)
                all[i].second = i + 1 < all.size() ? all[i + 1].second : input.size();
        }
        qsizetype last = 0;
        size_t piece = 0;
        for (auto &[node, at] : all) {
            at = std::max(at, last);
            last = at;
            while (piece + 1 < pieces.size() && at >= pieceAt[piece + 1])
                ++piece;
            const qsizetype pieceEnd = pieceAt[piece] + (pieces[piece].end - pieces[piece].start);
            if (!pieces[piece].wanted || at >= pieceEnd) // or the break after it
                continue;
            Node n;
            n.node = node;
            n.kind = kindOf(node);
            n.piece = piece;
            n.start = pieces[piece].start + (at - pieceAt[piece]);
            if (n.kind == MarkdownBlock::Kind::Code) {
                const qsizetype after = lineOffset(cmark_node_get_end_line(node) + 1);
                n.codeFrom = n.start;
                n.codeTo = std::max(n.start, pieces[piece].start + (after - pieceAt[piece]));
            }
            nodes.push_back(n);
        }
        // Blank lines and definitions above the text's first block (or a table and the paragraph
        // split off it) belong to it.
        if (!nodes.empty() && pieces[nodes[0].piece].start == 0) {
            const qsizetype first = nodes[0].start;
            for (size_t i = 0; i < nodes.size() && nodes[i].start == first; ++i)
                nodes[i].start = 0;
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            const Piece &own = pieces[nodes[i].piece];
            nodes[i].end = own.end;
            for (size_t j = i + 1; j < nodes.size() && nodes[j].piece == nodes[i].piece; ++j) {
                if (nodes[j].start > nodes[i].start) {
                    nodes[i].end = nodes[j].start;
                    break;
                }
            }
            nodes[i].codeTo = std::min(nodes[i].codeTo, nodes[i].end);
        }
        // The innermost block the text ends in, when its inlines may still grow: the last
        // paragraph, heading or table cell, not code or html.
        if (!nodes.empty() && pieces.back().end == text.size() &&
            nodes.back().piece == pieces.size() - 1) {
            cmark_node *leaf = nodes.back().node;
            while (cmark_node *child = cmark_node_last_child(leaf)) {
                if ((cmark_node_get_type(child) & CMARK_NODE_TYPE_MASK) != CMARK_NODE_TYPE_BLOCK)
                    break;
                leaf = child;
            }
            const qsizetype at = lineOffset(cmark_node_get_start_line(leaf));
            if ((cmark_node_get_type(leaf) == CMARK_NODE_PARAGRAPH ||
                 cmark_node_get_type(leaf) == CMARK_NODE_HEADING || typeIs(leaf, "table_cell")) &&
                at >= pieceAt.back())
                growingFrom = pieces.back().start + (at - pieceAt.back());
        }
    }

    // Whether `other` holds the same blocks, from the same lines.
    bool sameBlocks(const Tree &other) const
    {
        return std::equal(nodes.begin(), nodes.end(), other.nodes.begin(), other.nodes.end(),
                          [](const Node &a, const Node &b) {
                              return a.kind == b.kind && a.start == b.start && a.end == b.end;
                          });
    }

    std::vector<Node> nodes;
    qsizetype growingFrom = -1; // where the text's last inline block starts; -1: none

private:
    std::unique_ptr<cmark_node, NodeDeleter> m_doc;
};

// The first row of the blocks parsed from the same source as `row`.
qsizetype groupStart(const QList<MarkdownBlock> &blocks, qsizetype row)
{
    while (row > 0 && blocks[row - 1].start == blocks[row].start)
        --row;
    return row;
}

// Pieces for the sources of `blocks` that may define a link label, or are wanted.
void addPieces(std::vector<Piece> &pieces, const MarkdownBlock *blocks, qsizetype count,
               const std::vector<bool> &wanted = {})
{
    for (qsizetype i = 0; i < count; ++i) {
        const bool want = size_t(i) < wanted.size() && wanted[size_t(i)];
        if ((i > 0 && blocks[i - 1].start == blocks[i].start) ||
            (!want && blocks[i].definitions.isEmpty()))
            continue;
        pieces.push_back({blocks[i].start, blocks[i].start + blocks[i].source.size(), want});
    }
}

// Labels whose definitions may differ between two runs of blocks: those defined by sources that
// are not the same, in the same order.
QSet<QString> changedDefinitions(const MarkdownBlock *before, qsizetype beforeCount,
                                 const QList<MarkdownBlock> &after)
{
    auto sourcesByLabel = [](const MarkdownBlock *blocks, qsizetype count) {
        QHash<QString, QStringList> map;
        for (qsizetype i = 0; i < count; ++i) {
            for (const QString &label : blocks[i].definitions)
                map[label].append(blocks[i].source);
        }
        return map;
    };
    const auto old = sourcesByLabel(before, beforeCount);
    const auto now = sourcesByLabel(after.constData(), after.size());
    QSet<QString> changed;
    for (auto it = old.begin(); it != old.end(); ++it) {
        if (now.value(it.key()) != it.value())
            changed.insert(it.key());
    }
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!old.contains(it.key()))
            changed.insert(it.key());
    }
    return changed;
}

void render(MarkdownBlock &block, cmark_node *node, const MarkdownParser::Options &options)
{
    switch (block.kind) {
    case MarkdownBlock::Kind::Code: {
        block.code = literal(node);
        if (block.code.endsWith(u'\n'))
            block.code.chop(1);
        const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
        int fenceLength = 0, fenceOffset = 0;
        char fenceChar = 0;
        if (cmark_node_get_fenced(node, &fenceLength, &fenceOffset, &fenceChar) && !info.isEmpty())
            block.language = info.section(u' ', 0, 0);
        block.codeBlockId = MarkdownParser::codeBlockId(options.messageId, block.codeNumber);
        if (options.highlighter)
            MarkdownParser::highlight(block, *options.highlighter);
        break;
    }
    case MarkdownBlock::Kind::Image: {
        cmark_node *image = soleImage(node);
        const QString url = QString::fromUtf8(cmark_node_get_url(image));
        block.imageUrl = MarkdownParser::isWebUrl(url) ? url.trimmed() : QString();
        block.imageAlt = MarkdownRichText::plainText(image);
        break;
    }
    case MarkdownBlock::Kind::Heading:
        block.level = cmark_node_get_heading_level(node);
        block.html = MarkdownRichText::render(node);
        break;
    case MarkdownBlock::Kind::Html:
        block.html =
            escapeRichText(literal(node).trimmed()).replace(u'\n', QStringLiteral("<br/>"));
        break;
    default:
        block.html = MarkdownRichText::render(node);
        break;
    }
}

// Renders again the blocks before `row` marked in `reached`, parsed in a row with every source
// that may define a label, and appends the blocks from `result.firstParsed` to `row` to it.
// A definition leaves the blocks as they were, only their rendering changes; false if the
// parse says otherwise.
bool rerender(const QList<MarkdownBlock> &previous, qsizetype row,
              const QList<MarkdownBlock> &fresh, const std::vector<bool> &reached, QStringView text,
              const MarkdownParser::Options &options, MarkdownParser::Result &result)
{
    std::vector<Piece> pieces;
    addPieces(pieces, previous.constData(), row, reached);
    addPieces(pieces, fresh.constData(), fresh.size());
    const Tree tree(text, pieces);
    size_t next = 0;
    QList<MarkdownBlock> blocks;
    blocks.reserve(row - result.firstParsed);
    for (qsizetype i = result.firstParsed; i < row; ++i) {
        const MarkdownBlock &old = previous[i];
        if (!reached[size_t(groupStart(previous, i))]) {
            blocks.append(old);
            continue;
        }
        if (next >= tree.nodes.size() || tree.nodes[next].start != old.start)
            return false;
        const Node &node = tree.nodes[next++];
        MarkdownBlock block;
        block.kind = node.kind;
        block.start = old.start;
        block.source = old.source;
        block.references = old.references;
        block.definitions = old.definitions;
        block.codeNumber = old.codeNumber;
        render(block, node.node, options);
        blocks.append(std::move(block));
    }
    if (next != tree.nodes.size())
        return false;
    result.rendered += int(next);
    result.blocks = std::move(blocks);
    return true;
}

// The code span and strong emphasis that `text` leaves open at its end.
struct OpenSpans {
    qsizetype code = 0;       // backticks of the open code span; 0: none open
    qsizetype codeFrom = 0;   // where its text starts
    bool strong = false;      // a "**" opened strong emphasis
    qsizetype strongFrom = 0; // where its text starts
};

OpenSpans openSpans(QStringView text)
{
    OpenSpans open;
    const auto runAt = [&text](qsizetype i) {
        qsizetype end = i;
        while (end < text.size() && text[end] == text[i])
            ++end;
        return end - i;
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'`') {
            const qsizetype run = runAt(i);
            if (!open.code) {
                open.code = run;
                open.codeFrom = i + run;
            } else if (run == open.code) {
                open.code = 0;
            }
            i += run;
        } else if (open.code) {
            ++i;
        } else if (c == u'\\') {
            i += 2;
        } else if (c == u'*') {
            const qsizetype run = runAt(i);
            const bool spaceBefore = i == 0 || text[i - 1].isSpace();
            const bool spaceAfter = i + run >= text.size() || text[i + run].isSpace();
            if (run == 2 && !open.strong && !spaceAfter) {
                open.strong = true;
                open.strongFrom = i + run;
            } else if (run == 2 && open.strong && !spaceBefore) {
                open.strong = false;
            }
            i += run;
        } else {
            ++i;
        }
    }
    return open;
}
} // namespace

MarkdownParser::ArrivingEnd MarkdownParser::arrivingEnd(QStringView tail)
{
    ArrivingEnd end;
    qsizetype marks = 0;
    while (marks < tail.size() &&
           (tail[tail.size() - 1 - marks] == u'`' || tail[tail.size() - 1 - marks] == u'*'))
        ++marks;
    if (marks < tail.size() && tail[tail.size() - 1 - marks] == u'\\')
        marks = 0; // an escaped mark is text
    OpenSpans open = openSpans(tail.chopped(marks));
    // A lone star right after text may close emphasis ("*em*"): it waits only as half of the
    // "**" that closes strong emphasis, or inside code.
    if (marks == 1 && tail.back() == u'*' && !open.strong && !open.code && tail.size() > 1 &&
        !tail[tail.size() - 2].isSpace()) {
        marks = 0;
        open = openSpans(tail);
    }
    end.hidden = marks;
    tail.chop(marks);

    // Nothing needs closing before the first character inside. Backticks right after a
    // backtick would run into it; outside code, stars after white space or a backslash close
    // nothing.
    if (tail.isEmpty())
        return end;
    if (open.code) {
        if (open.codeFrom == tail.size() || tail.back() == u'`')
            return end;
        end.closers += QString(open.code, u'`');
    } else if (tail.back().isSpace() || tail.back() == u'\\') {
        return end;
    }
    if (open.strong && open.strongFrom < tail.size())
        end.closers += QStringLiteral("**");
    return end;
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

QList<MarkdownBlock> MarkdownParser::parse(QStringView text, const Options &options)
{
    return update({}, false, text, options).blocks;
}

MarkdownParser::Result MarkdownParser::update(const QList<MarkdownBlock> &previous, bool appended,
                                              QStringView text, const Options &options)
{
    // Appending changes the last block, and can still pull the block before it in: a partial
    // last line may turn out to continue it ("```x`" is no fence), or make a table of its lines.
    qsizetype row = appended && previous.size() > 1 ? groupStart(previous, previous.size() - 2) : 0;
    for (;;) {
        const qsizetype from = row > 0 ? previous[row].start : 0;
        std::vector<Piece> pieces;
        addPieces(pieces, previous.constData(), row); // definitions of the blocks kept
        pieces.push_back({from, text.size(), true});
        Tree tree(text, pieces);
        if (row > 0 && (tree.nodes.empty() || tree.nodes.front().start != from)) {
            // No block opens where the last parse started any more (its lines completed a link
            // definition): they belong to the block before.
            row = groupStart(previous, row - 1);
            continue;
        }

        int codeNumber = 0;
        for (qsizetype i = 0; i < row; ++i)
            codeNumber += previous[i].kind == MarkdownBlock::Kind::Code ? 1 : 0;
        QList<MarkdownBlock> fresh;
        fresh.reserve(qsizetype(tree.nodes.size()));
        for (const Node &node : tree.nodes) {
            MarkdownBlock block;
            block.kind = node.kind;
            block.start = node.start;
            const QStringView source = text.sliced(node.start, node.end - node.start);
            block.source = source.toString();
            if (block.kind == MarkdownBlock::Kind::Code)
                block.codeNumber = codeNumber++;
            MarkdownLabels::scan(source, node.codeFrom - node.start, node.codeTo - node.start,
                                 hasInlines(block.kind) ? &block.references : nullptr,
                                 &block.definitions);
            fresh.append(std::move(block));
        }

        Result result;
        result.firstParsed = row;
        // A definition that came, went or changed reaches every block that may use its label.
        const QSet<QString> changed =
            changedDefinitions(previous.constData() + row, previous.size() - row, fresh);
        std::vector<bool> reached(size_t(row), false);
        for (qsizetype i = 0; i < row && !changed.isEmpty(); ++i) {
            if (MarkdownLabels::meet(changed, previous[i].references)) {
                reached[size_t(groupStart(previous, i))] = true;
                result.firstParsed = std::min(result.firstParsed, groupStart(previous, i));
            }
        }
        if (result.firstParsed < row &&
            !rerender(previous, row, fresh, reached, text, options, result)) {
            // The blocks came out differently (nothing known does that): parse all from there.
            row = result.firstParsed;
            continue;
        }

        // An arriving text shows its last block's end as it will most likely end, when that
        // changes nothing but the block's inlines.
        bool closedEarly = false;
        if (options.growing && tree.growingFrom >= 0) {
            if (const ArrivingEnd end = arrivingEnd(text.sliced(tree.growingFrom)); end.changes()) {
                Tree closed(text, pieces, end.hidden, end.closers);
                if (closed.sameBlocks(tree)) {
                    tree = std::move(closed);
                    closedEarly = true;
                }
            }
        }

        // cmark may close what the last source opened differently at the end of the text than
        // before another block (a list item whose last paragraph was only a link definition
        // comes out tight, and loose before a heading): a block that ran to the end is taken
        // over only by one that does too, and the other way round.
        const auto endOf = [](const MarkdownBlock &block) {
            return block.start + block.source.size();
        };
        const qsizetype previousEnd = previous.isEmpty() ? 0 : endOf(previous.back());
        result.blocks.reserve(result.blocks.size() + fresh.size());
        for (qsizetype j = 0; j < fresh.size(); ++j) {
            MarkdownBlock &block = fresh[j];
            const qsizetype old = row + j;
            const bool closes = closedEarly && j == fresh.size() - 1;
            if (old < previous.size() && !previous[old].closedEarly && !closes &&
                previous[old].kind == block.kind && previous[old].codeNumber == block.codeNumber &&
                previous[old].source == block.source &&
                (endOf(previous[old]) == previousEnd) == (endOf(block) == text.size()) &&
                !MarkdownLabels::meet(changed, block.references)) {
                MarkdownBlock kept = previous[old];
                kept.start = block.start;
                result.blocks.append(std::move(kept));
                continue;
            }
            render(block, tree.nodes[size_t(j)].node, options);
            block.closedEarly = closes;
            ++result.rendered;
            result.blocks.append(std::move(block));
        }
        return result;
    }
}
