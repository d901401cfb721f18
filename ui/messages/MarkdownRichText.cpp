/*
 * Turns a cmark-gfm subtree into HTML for Qt's rich text. render drives a cmark iterator, which
 * reports an enter and an exit event for a container and a single enter event for a leaf, and
 * appends tags and escaped text to one string. Container tags and the nesting depth go through one
 * lambda so that they stay paired; a list or table at the root writes its own tags. literal and
 * typeIs read single nodes, and plainText gathers alt texts. The tree stays the caller's and is
 * only read.
 */
#include "MarkdownRichText.h"

#include "MarkdownParser.h"
#include "TextOutputFormat.h"

#include <QUrl>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>

namespace {

// True for a direct child of an item in a tight list, one without blank lines between its items.
// Such text goes straight into the list element, without paragraph tags and their margins.
bool inTightList(cmark_node *paragraph)
{
    cmark_node *item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
        return false;
    cmark_node *list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
}

} // namespace

namespace MarkdownRichText {

// The characters belong to the node, so they are copied, decoded as UTF-8. cmark returns null for
// nodes that carry no literal, such as lists and paragraphs.
QString literal(cmark_node *node)
{
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

// The match is exact: "table" does not also catch "table_row" or "table_cell".
bool typeIs(cmark_node *node, const char *name)
{
    return std::strcmp(cmark_node_get_type_string(node), name) == 0;
}

// Joins text and code literals in document order, without the formatting around them; a line break
// of either kind becomes one space and raw inline HTML adds nothing. The result is not escaped, so
// render does that before using it.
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

// Containers past the nesting cap lose their tags but not their text, since leaves are written
// whatever the depth.
QString render(cmark_node *root)
{
    QString out;
    int depth = 0;     // open containers
    int cellIndex = 0; // column of the next table cell
    // The table being walked: its cells need the column count and alignments, which belong to the
    // table and not to the row.
    cmark_node *table = nullptr;
    cmark_iter *iter = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node *node = cmark_iter_get_node(iter);
        const bool enter = ev == CMARK_EVENT_ENTER;
        const bool isRoot = node == root;
        const bool deep = depth > MarkdownParser::maxNesting;
        // On enter the depth is tested before the increment, on exit after the decrement. Both
        // tests see the same number, so an opened tag is closed and a skipped one is not. With a
        // cap of 16, a container met at depth 16 gets its tags and one met at depth 17 does not.
        // The root counts towards the depth but writes nothing here.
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
        // An ordered list that begins at 3 keeps that number through the start attribute.
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            if (isRoot && enter) {
                // The root list keeps its tags: they are its look.
                out +=
                    ordered
                        ? QStringLiteral("<ol start=\"%1\">").arg(cmark_node_get_list_start(node))
                        : QStringLiteral("<ul>");
                ++depth;
            } else if (isRoot) {
                --depth;
                out += ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
            } else {
                container(
                    ordered
                        ? QStringLiteral("<ol start=\"%1\">").arg(cmark_node_get_list_start(node))
                        : QStringLiteral("<ul>"),
                    ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>"));
            }
            break;
        }
        // cmark-gfm gives task items the ordinary item type, so only the type name tells them
        // apart. The box is part of the opening string and is dropped together with the tag past
        // the nesting cap.
        case CMARK_NODE_ITEM: {
            QString open = QStringLiteral("<li>");
            if (typeIs(node, "tasklist"))
                open += cmark_gfm_extensions_get_tasklist_item_checked(node)
                            ? QStringLiteral("\u2611 ")
                            : QStringLiteral("\u2610 ");
            container(open, QStringLiteral("</li>"));
            break;
        }
        // A paragraph without tags does not count towards the depth either. The test answers the
        // same on enter and exit, which keeps the depth balanced.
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
        // A leaf, like the cases from here down to CMARK_NODE_CODE: no exit event comes for it, so
        // its text is written once without testing enter.
        case CMARK_NODE_CODE_BLOCK:
            out += QLatin1String("<pre>") + escapeRichText(literal(node)) + QLatin1String("</pre>");
            break;
        case CMARK_NODE_HTML_BLOCK:
            // Raw HTML from the model is shown as text, never interpreted.
            out += QLatin1String("<pre>") + escapeRichText(literal(node)) + QLatin1String("</pre>");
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
        // Spaces are replaced after the escaping; the other way round, the ampersand of the entity
        // would itself be escaped. Two spaces in a row thus stay two instead of collapsing into
        // one.
        case CMARK_NODE_CODE:
            // Styled by the view, in the colours and size of the current look.
            out += QLatin1String("<code>") +
                   escapeRichText(literal(node)).replace(u' ', QStringLiteral("&nbsp;")) +
                   QLatin1String("</code>");
            break;
        case CMARK_NODE_EMPH:
            container(QStringLiteral("<i>"), QStringLiteral("</i>"));
            break;
        case CMARK_NODE_STRONG:
            container(QStringLiteral("<b>"), QStringLiteral("</b>"));
            break;
        // Both events reach the same branch, as the address does not change between them. The
        // branch for other addresses still calls container, with empty tags, to keep the depth
        // count even.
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
                out += QLatin1String("[") + escapeRichText(plainText(node)) + QLatin1String("]");
                // Jumps to the image's own exit, so its children, already part of the alt text,
                // are not walked and written a second time.
                cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
            }
            break;
        default:
            if (typeIs(node, "strikethrough")) {
                container(QStringLiteral("<s>"), QStringLiteral("</s>"));
            } else if (typeIs(node, "table")) {
                if (enter)
                    table = node;
                // For a table at the root this call only counts the depth; the tags come from the
                // branches below.
                container(QStringLiteral("<table border=\"1\" cellspacing=\"0\" "
                                         "cellpadding=\"6\">"),
                          QStringLiteral("</table>"));
                if (isRoot && enter)
                    out += QStringLiteral("<table border=\"1\" cellspacing=\"0\" "
                                          "cellpadding=\"6\">");
                else if (isRoot)
                    out += QStringLiteral("</table>");
            } else if (typeIs(node, "table_row") || typeIs(node, "table_header")) {
                // Columns count from 0 again in each row, so that the index fits the table's
                // alignments array.
                if (enter)
                    cellIndex = 0;
                container(QStringLiteral("<tr>"), QStringLiteral("</tr>"));
            } else if (typeIs(node, "table_cell")) {
                cmark_node *row = cmark_node_parent(node);
                const bool header = row && cmark_gfm_extensions_get_table_row_is_header(row);
                QString align;
                // Only the opening tag carries an alignment, so the column is looked up and
                // advanced on enter alone. The second cell of a row reads alignments[1]; an index
                // at or past the column count gets no attribute, and the array is not read.
                if (table && enter) {
                    const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
                    const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
                    if (alignments && cellIndex < columns) {
                        switch (alignments[cellIndex]) {
                        case 'l':
                            align = QStringLiteral(" align=\"left\"");
                            break;
                        case 'c':
                            align = QStringLiteral(" align=\"center\"");
                            break;
                        case 'r':
                            align = QStringLiteral(" align=\"right\"");
                            break;
                        default:
                            break;
                        }
                    }
                    ++cellIndex;
                }
                const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
                container(QLatin1String("<") + tag + align + QLatin1String(">"),
                          QLatin1String("</") + tag + QLatin1String(">"));
            } else if (cmark_node_first_child(node) == nullptr && enter) {
                // Any other childless node shows its literal as text. One with children adds no
                // tags, but its children are still walked.
                out += escapeRichText(literal(node));
            }
            break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

} // namespace MarkdownRichText
