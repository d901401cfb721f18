#include "RichTextFeed.h"

#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace {
// The character an entity at the start of `html` stands for, and the entity's length; none
// for anything the html escaper of the markdown renderer does not write.
std::optional<std::pair<QChar, qsizetype>> entityAt(QStringView html)
{
    static constexpr struct {
        const char16_t *name;
        char16_t c;
    } named[] = {{u"&lt;", u'<'},   {u"&gt;", u'>'},   {u"&amp;", u'&'},
                 {u"&quot;", u'"'}, {u"&#39;", u'\''}, {u"&nbsp;", u'\u00a0'}};
    for (const auto &entity : named) {
        const QStringView name(entity.name);
        if (html.startsWith(name))
            return std::pair{QChar(entity.c), name.size()};
    }
    return std::nullopt;
}

bool foldable(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Characters the importer may not take as they are (controls, other spaces, separators of
// lines and paragraphs, the object mark, format marks): text holding them is set whole.
bool special(QChar c)
{
    if (foldable(c))
        return false;
    return c.unicode() < 0x20 || c.isSpace() || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator || c == QChar::ObjectReplacementCharacter ||
           c.category() == QChar::Other_Format;
}

// The character the html's text ends with, when it ends in text.
std::optional<QChar> lastCharacter(QStringView html)
{
    if (html.isEmpty() || html.back() == u'>')
        return std::nullopt;
    if (html.back() == u';') {
        const qsizetype amp = html.lastIndexOf(u'&');
        if (amp >= 0 && html.size() - amp <= 6) {
            if (const auto entity = entityAt(html.mid(amp));
                entity && amp + entity->second == html.size())
                return entity->first;
        }
    }
    return html.back();
}

// Whether `html` is nothing but closing tags ("</b></p>").
bool onlyClosingTags(QStringView html)
{
    qsizetype i = 0;
    while (i < html.size()) {
        if (!html.mid(i).startsWith(u"</"))
            return false;
        const qsizetype end = html.indexOf(u'>', i);
        if (end < 0)
            return false;
        for (qsizetype j = i + 2; j < end; ++j)
            if (!html[j].isLetterOrNumber())
                return false;
        i = end + 1;
    }
    return true;
}

// Plain text as the html importer shows it: entities decoded and white space folded. None
// for text holding a tag or a character the importer may not take as it is, or ending in
// white space (how that shows is the importer's business).
std::optional<QString> importedText(QStringView added)
{
    QString text;
    text.reserve(added.size());
    bool space = false; // a space just before folds what follows into it
    for (qsizetype i = 0; i < added.size();) {
        QChar c = added[i];
        if (c == u'<' || c == u'>')
            return std::nullopt;
        qsizetype length = 1;
        if (c == u'&') {
            const auto entity = entityAt(added.mid(i));
            if (!entity)
                return std::nullopt;
            c = entity->first;
            length = entity->second;
        } else if (special(c)) {
            return std::nullopt;
        }
        i += length;
        if (length == 1 && foldable(c)) {
            if (!space)
                text += u' ';
            space = true;
            continue;
        }
        text += c;
        space = false;
    }
    if (text.isEmpty() || space)
        return std::nullopt;
    return text;
}

// The name of the tag that starts `html` ("b" for "<b>" and "</b>", "td" for "<td align=…>").
QStringView tagName(QStringView html)
{
    qsizetype i = html.startsWith(u"</") ? 2 : 1;
    const qsizetype from = i;
    while (i < html.size() && html[i].isLetterOrNumber())
        ++i;
    return html.mid(from, i - from);
}

bool isInline(QStringView tag)
{
    return tag == u"b" || tag == u"i" || tag == u"s" || tag == u"code" || tag == u"a" ||
           tag == u"span";
}

// Where the closing tags that end `html` begin (of inline elements alone, if asked).
qsizetype closingTagsFrom(QStringView html, bool inlineOnly)
{
    qsizetype end = html.size();
    while (end > 0 && html[end - 1] == u'>') {
        const qsizetype open = html.lastIndexOf(u'<', end - 1);
        if (open < 0 || !html.mid(open).startsWith(u"</") ||
            (inlineOnly && !isInline(tagName(html.mid(open)))))
            break;
        end = open;
    }
    return end;
}

// Whether `html` ends in closing tags of inline elements that close every inline element it
// opened, with text before them: text that follows takes the format of the block around it.
bool leavesInlineText(QStringView html)
{
    const qsizetype end = closingTagsFrom(html, true);
    if (end == html.size() || end == 0 || html[end - 1] == u'>' || foldable(html[end - 1]))
        return false;
    // Nothing inline left open: a link or bold around the closed element would colour it.
    int depth = 0;
    for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
        const QStringView tag = tagName(html.mid(i));
        if (!isInline(tag))
            continue;
        depth += html.mid(i).startsWith(u"</") ? -1 : 1;
    }
    return depth == 0;
}
} // namespace

std::optional<RichTextFeed::Growth> RichTextFeed::growth(const QString &before, const QString &now)
{
    if (now.size() <= before.size())
        return std::nullopt;
    qsizetype common = 0;
    const qsizetype limit = before.size();
    while (common < limit && before[common] == now[common])
        ++common;
    // Tags are put in whole: "</li></ol>" and "</li><li>…</ol>" part at the "<" they share.
    if (const qsizetype open = common > 0 ? before.lastIndexOf(u'<', common - 1) : -1;
        open >= 0 && before.indexOf(u'>', open) >= common)
        common = open;
    // `now` is `before` with html put in at `common`.
    const QStringView tail = QStringView(before).mid(common);
    const QStringView head = QStringView(before).first(common);
    if (!QStringView(now).endsWith(tail) || tail.contains(u"</pre>"))
        return std::nullopt;
    const QStringView added = QStringView(now).mid(common, now.size() - before.size());

    // Text where the shown text ends (nothing but closing tags follow), in the format of the
    // text it continues or, past closed bold or code, of the block around it.
    if (onlyClosingTags(tail)) {
        if (const std::optional<QChar> last = lastCharacter(head); last && !foldable(*last)) {
            if (const auto text = importedText(added))
                return Growth{Growth::Continue, *text, *last};
            return std::nullopt;
        }
        if (leavesInlineText(head)) {
            if (const auto text = importedText(added))
                return Growth{
                    Growth::AfterInline, *text,
                    lastCharacter(head.first(closingTagsFrom(head, false))).value_or(QChar())};
            return std::nullopt;
        }
    }
    // A new item of plain text at the end of a list of the block's own.
    if ((tail == u"</ol>" || tail == u"</ul>") && head.endsWith(u"</li>") &&
        added.startsWith(u"<li>") && added.endsWith(u"</li>")) {
        const QStringView inner = added.mid(4, added.size() - 9);
        const std::optional<QChar> last = lastCharacter(head.first(closingTagsFrom(head, false)));
        if (const auto text = importedText(inner); text && last && !foldable(text->front()))
            return Growth{Growth::ListItem, *text, *last};
        return std::nullopt;
    }
    // Text in a table cell, whichever cell: the table's rows come with all their cells.
    if ((tail.startsWith(u"</td>") || tail.startsWith(u"</th>")) && head.startsWith(u"<table") &&
        head.count(u"<table") == 1) {
        const std::optional<QChar> last = lastCharacter(head);
        const qsizetype tagAt = head.lastIndexOf(u'<');
        const QStringView tag = tagAt < 0 ? QStringView() : tagName(head.mid(tagAt));
        // Either the cell holds text that ends here, or it is empty: its own tag comes just
        // before.
        const bool empty = !last;
        if (empty && (head.mid(tagAt).startsWith(u"</") || (tag != u"td" && tag != u"th")))
            return std::nullopt;
        if (!empty && foldable(*last))
            return std::nullopt;
        const auto text = importedText(added);
        if (!text || (empty && foldable(text->front())))
            return std::nullopt;
        const qsizetype rowAt = head.lastIndexOf(u"<tr>");
        const QStringView row = head.mid(rowAt);
        Growth g{empty ? Growth::EmptyCell : Growth::Continue, *text, last.value_or(QChar())};
        g.row = int(head.count(u"<tr>")) - 1;
        g.column = int(row.count(u"<td") + row.count(u"<th")) - 1;
        if (rowAt < 0 || g.row < 0 || g.column < 0)
            return std::nullopt;
        return g;
    }
    return std::nullopt;
}

void RichTextFeed::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    m_target = target;
    m_shown.clear();
    update();
    emit targetChanged();
}

void RichTextFeed::setHtml(const QString &html)
{
    if (html == m_html)
        return;
    m_html = html;
    update();
    emit htmlChanged();
}

void RichTextFeed::setGrowing(bool growing)
{
    if (growing == m_growing)
        return;
    m_growing = growing;
    // A finished text shows exactly what setting it whole shows.
    if (!growing && m_patched)
        setWhole();
    emit growingChanged();
}

QTextDocument *RichTextFeed::document() const
{
    const auto *handle =
        m_target ? m_target->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    return handle ? handle->textDocument() : nullptr;
}

void RichTextFeed::update()
{
    if (!m_target || m_html == m_shown)
        return;
    if (!(m_growing && !m_shown.isEmpty() && append()))
        setWhole();
}

bool RichTextFeed::append()
{
    QTextDocument *doc = document();
    if (!doc)
        return false;
    const std::optional<Growth> growth = RichTextFeed::growth(m_shown, m_html);
    if (!growth)
        return false;
    QTextCursor cursor(doc);
    QTextCharFormat format;
    bool continues = true; // the new text takes the format of the character before it
    if (growth->inCell()) {
        auto *table = qobject_cast<QTextTable *>(doc->rootFrame()->childFrames().value(0));
        const QTextTableCell cell =
            table ? table->cellAt(growth->row, growth->column) : QTextTableCell();
        if (!cell.isValid())
            return false;
        const int end = cell.lastCursorPosition().position();
        if (growth->kind == Growth::EmptyCell) {
            if (end != cell.firstCursorPosition().position())
                return false;
            format = doc->findBlock(end).charFormat();
            continues = false;
        } else if (end == cell.firstCursorPosition().position() ||
                   doc->characterAt(end - 1) != growth->last) {
            return false;
        }
        cursor.setPosition(end);
    } else {
        // The shown text ends in the last block that holds any: a table is followed by an
        // empty block of the document's own.
        QTextBlock block = doc->lastBlock();
        while (block.isValid() && block.length() <= 1)
            block = block.previous();
        if (!block.isValid())
            return false;
        const int end = block.position() + block.length() - 1;
        if (doc->characterAt(end - 1) != growth->last)
            return false;
        cursor.setPosition(end);
        if (growth->kind == Growth::ListItem) {
            if (!block.textList())
                return false;
            // The list's own margins sit on its first and last items: the last one's moves on.
            const QTextBlockFormat last = block.blockFormat();
            QTextBlockFormat item = last;
            item.setTopMargin(0);
            cursor.insertBlock(item);
            QTextBlockFormat closed = last;
            closed.setBottomMargin(0);
            QTextCursor(block).setBlockFormat(closed);
        }
        if (growth->kind != Growth::Continue) {
            format = block.charFormat();
            continues = false;
        }
    }
    // A view that never edits keeps no undo steps.
    if (doc->isUndoRedoEnabled())
        doc->setUndoRedoEnabled(false);
    if (continues)
        cursor.insertText(growth->text);
    else
        cursor.insertText(growth->text, format);
    m_shown = m_html;
    m_patched = true;
    ++m_appendCount;
    return true;
}

void RichTextFeed::setWhole()
{
    if (!m_target)
        return;
    m_target->setProperty("text", m_html);
    m_shown = m_html;
    m_patched = false;
    ++m_setCount;
}
