#include "RichTextFeed.h"

#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <QTextTableCell>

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

// Plain text as the html importer shows it: entities decoded and white space folded. `space`
// says whether a folded space comes just before, and then whether the text ends in one. None
// for text holding a tag or a character the importer may not take as it is.
std::optional<QString> importedText(QStringView added, bool &space)
{
    QString text;
    text.reserve(added.size());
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

// Inline elements whose text can be put in with a format of their own: they change how text
// looks and nothing else (a link would also need its anchor).
bool isFormatOnly(QStringView tag)
{
    return tag == u"b" || tag == u"i" || tag == u"s" || tag == u"code";
}

// The inline elements `html` leaves open at its end, outermost first; none when it closes one
// it did not open.
std::optional<QList<QStringView>> openInline(QStringView html)
{
    QList<QStringView> open;
    for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
        const QStringView tag = tagName(html.mid(i));
        if (!isInline(tag))
            continue;
        if (!html.mid(i).startsWith(u"</")) {
            open.append(tag);
        } else if (open.isEmpty() || open.back() != tag) {
            return std::nullopt;
        } else {
            open.removeLast();
        }
    }
    return open;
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

// What the html importer sets on the text of an inline element opened by `tag` beyond the
// format of the text around it; none when it also takes something away. Kept per tag: an
// answer uses a handful.
std::optional<QTextCharFormat> elementFormat(const QString &tag)
{
    static QHash<QString, std::optional<QTextCharFormat>> known;
    if (const auto it = known.constFind(tag); it != known.cend())
        return *it;
    QTextDocument doc;
    doc.setHtml(QStringLiteral("<p>x%1y</%2></p>").arg(tag, tagName(tag)));
    std::optional<QTextCharFormat> format;
    const QTextBlock block = doc.firstBlock();
    QTextBlock::iterator fragment = block.begin();
    if (!fragment.atEnd() && fragment.fragment().text() == u"x") {
        const QTextCharFormat around = fragment.fragment().charFormat();
        ++fragment;
        if (!fragment.atEnd() && fragment.fragment().text() == u"y") {
            const QTextCharFormat inside = fragment.fragment().charFormat();
            format = QTextCharFormat();
            const QMap<int, QVariant> properties = inside.properties();
            for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
                if (around.property(it.key()) != it.value())
                    format->setProperty(it.key(), it.value());
            }
            for (const int key : around.properties().keys()) {
                if (!inside.hasProperty(key))
                    format.reset();
            }
        }
    }
    if (known.size() >= 64)
        known.clear();
    known.insert(tag, format);
    return format;
}

// The runs of text that `added` puts where `head` ends, in the elements open there and in
// those `added` opens. It may close the open elements, and must close every element it opens,
// whatever it adds after the shown text: the block's own closing tags follow. The text runs in
// the format of the text it continues (when `head` ends in text) or of the block, with the
// elements it opened on top. None for anything else, or text ending in white space.
std::optional<QList<RichTextFeed::Span>> importedSpans(QStringView head, QStringView added,
                                                       bool blockStart)
{
    struct Level {
        QStringView name;
        std::optional<bool> inBlock; // the format is known: the block's, or the text's before
        QStringList tags;
    };
    const std::optional<QList<QStringView>> open = openInline(head);
    if (!open)
        return std::nullopt;
    const std::optional<QChar> last = lastCharacter(head);
    if (last && foldable(*last))
        return std::nullopt;
    // The text before the elements `head` closes last must not end in white space either:
    // what follows would fold into it.
    if (const qsizetype end = closingTagsFrom(head, true);
        !last && end < head.size() && (end == 0 || foldable(head[end - 1])))
        return std::nullopt;
    QList<Level> levels{{{}, true, {}}};
    for (const QStringView name : *open)
        levels.append({name, std::nullopt, {}});
    if (last)
        levels.back().inBlock = false; // the text it continues

    QList<RichTextFeed::Span> spans;
    bool space = false;
    for (qsizetype i = 0; i < added.size();) {
        if (added[i] != u'<') {
            const qsizetype next = added.indexOf(u'<', i);
            const qsizetype end = next < 0 ? added.size() : next;
            const QStringView run = added.mid(i, end - i);
            // How white space at the start of a block shows is the importer's business.
            if (blockStart && spans.isEmpty() && foldable(run.front()))
                return std::nullopt;
            const std::optional<QString> text = importedText(run, space);
            const Level &level = levels.back();
            if (!text || !level.inBlock)
                return std::nullopt;
            if (!text->isEmpty())
                spans.append({*text, *level.inBlock, level.tags});
            i = end;
            continue;
        }
        const qsizetype close = added.indexOf(u'>', i);
        if (close < 0)
            return std::nullopt;
        const QStringView tag = added.mid(i, close + 1 - i);
        const QStringView name = tagName(tag);
        if (tag.startsWith(u"</")) {
            if (levels.size() < 2 || levels.back().name != name)
                return std::nullopt;
            levels.removeLast();
        } else {
            if (!isFormatOnly(name))
                return std::nullopt;
            Level inner = levels.back();
            inner.name = name;
            inner.tags.append(tag.toString());
            levels.append(inner);
        }
        i = close + 1;
    }
    if (levels.size() != 1 || spans.isEmpty() || space)
        return std::nullopt;
    return spans;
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
    const QStringView head = QStringView(before).first(common);
    const QStringView tail = QStringView(before).mid(common);
    if (tail.contains(u"</pre>"))
        return std::nullopt;
    // The tail closes the inline elements open where the shown text ends, then blocks; `now`
    // puts its html in their place and keeps the blocks' closing tags.
    qsizetype inlineEnd = 0;
    while (tail.mid(inlineEnd).startsWith(u"</") && isInline(tagName(tail.mid(inlineEnd)))) {
        const qsizetype close = tail.indexOf(u'>', inlineEnd);
        if (close < 0)
            return std::nullopt;
        inlineEnd = close + 1;
    }
    const QStringView blocksEnd = tail.mid(inlineEnd);
    if (!QStringView(now).endsWith(blocksEnd))
        return std::nullopt;
    const QStringView added = QStringView(now).mid(common, now.size() - common - blocksEnd.size());
    // The character before the new text, past the inline elements the shown text closes last.
    const std::optional<QChar> last = lastCharacter(head.first(closingTagsFrom(head, true)));

    // Text at the end of a list's last item, then new items.
    if (blocksEnd == u"</li></ol>" || blocksEnd == u"</li></ul>" ||
        ((tail == u"</ol>" || tail == u"</ul>") && head.endsWith(u"</li>") &&
         added.startsWith(u"<li>") && added.endsWith(u"</li>"))) {
        const bool itemEnds = head.endsWith(u"</li>");
        const QList<QStringView> parts =
            (itemEnds ? added.mid(4, added.size() - 9) : added).split(u"</li><li>");
        if (parts.size() > 1 || itemEnds) {
            const std::optional<QChar> shownLast =
                lastCharacter(head.first(closingTagsFrom(head, false)));
            if (!shownLast)
                return std::nullopt;
            QList<Span> spans;
            for (qsizetype i = 0; i < parts.size(); ++i) {
                const bool newItem = i > 0 || itemEnds;
                if (!newItem && parts[i].isEmpty())
                    continue;
                auto item = importedSpans(newItem ? QStringView(u"<li>") : head, parts[i], newItem);
                if (!item)
                    return std::nullopt;
                item->front().newItem = newItem;
                spans.append(*item);
            }
            return Growth{std::move(spans), *shownLast};
        }
    }
    // Where the shown text ends.
    if (onlyClosingTags(tail) && last) {
        if (auto spans = importedSpans(head, added, false))
            return Growth{std::move(*spans), *last};
        return std::nullopt;
    }
    // Text in a table cell, whichever cell: the table's rows come with all their cells.
    if ((blocksEnd.startsWith(u"</td>") || blocksEnd.startsWith(u"</th>")) &&
        head.startsWith(u"<table") && head.count(u"<table") == 1) {
        const qsizetype tagAt = head.lastIndexOf(u'<');
        const QStringView tag = tagAt < 0 ? QStringView() : tagName(head.mid(tagAt));
        // Either the cell holds text that ends here, or it is empty: its own tag comes just
        // before.
        const bool empty = !last;
        if (empty && (head.mid(tagAt).startsWith(u"</") || (tag != u"td" && tag != u"th")))
            return std::nullopt;
        auto spans = importedSpans(head, added, empty);
        const qsizetype rowAt = head.lastIndexOf(u"<tr>");
        const QStringView row = head.mid(rowAt);
        if (!spans || rowAt < 0)
            return std::nullopt;
        Growth g{std::move(*spans), last.value_or(QChar())};
        g.row = int(head.count(u"<tr>")) - 1;
        g.column = int(row.count(u"<td") + row.count(u"<th")) - 1;
        if (g.row < 0 || g.column < 0)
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
    if (m_growing && !m_shown.isEmpty()) {
        if (QTextDocument *doc = document()) {
            // A view that never edits keeps no undo steps of what is put in place.
            if (doc->isUndoRedoEnabled())
                doc->setUndoRedoEnabled(false);
            if (append(doc) || replaceTail(doc) || appendRows(doc))
                return;
        }
    }
    setWhole();
}

namespace {
// Whether every block stands on its own: no list or table, whose blocks belong to an object a
// copied block would not join.
bool standaloneBlocks(const QTextDocument &doc)
{
    if (!doc.rootFrame()->childFrames().isEmpty())
        return false;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        if (block.textList())
            return false;
    return true;
}

// `html` read into `into` as setting it whole on `shown`'s edit would read it, without laying
// it out.
void readAside(QTextDocument &into, const QTextDocument &shown, const QString &html)
{
    into.setDefaultFont(shown.defaultFont());
    into.setDefaultStyleSheet(shown.defaultStyleSheet());
    into.setHtml(html);
}

// A format as it reads in any document: which object of its own document it belongs to (the
// table of a cell's first block) left out.
QTextFormat unowned(QTextFormat format)
{
    format.clearProperty(QTextFormat::ObjectIndex);
    return format;
}

bool sameBlock(const QTextBlock &a, const QTextBlock &b)
{
    if (a.text() != b.text() || a.blockFormat() != b.blockFormat() ||
        unowned(a.charFormat()) != unowned(b.charFormat()))
        return false;
    auto i = a.begin(), j = b.begin();
    for (; !i.atEnd() && !j.atEnd(); ++i, ++j)
        if (i.fragment().length() != j.fragment().length() ||
            i.fragment().charFormat() != j.fragment().charFormat())
            return false;
    return i.atEnd() && j.atEnd();
}
} // namespace

bool RichTextFeed::replaceTail(QTextDocument *doc)
{
    // A single block can only be kept whole, and then its own last text would have been
    // appended: reading the html aside would be wasted.
    if (doc->blockCount() < 2 || !standaloneBlocks(*doc))
        return false;
    QTextDocument fresh;
    readAside(fresh, *doc, m_html);
    if (!standaloneBlocks(fresh))
        return false;
    QTextBlock kept = doc->begin(), taken = fresh.begin();
    int same = 0;
    while (kept.isValid() && taken.isValid() && sameBlock(kept, taken)) {
        kept = kept.next();
        taken = taken.next();
        ++same;
    }
    // Nothing kept is no saving; a text that lost its last blocks is no growth.
    if (same == 0 || !taken.isValid())
        return false;
    // From the end of the last block kept: the copy then starts with a block of its own, in
    // the format the whole text gives it.
    QTextCursor from(&fresh);
    from.setPosition(taken.position() - 1);
    from.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QTextDocumentFragment tail = from.selection();
    const QTextBlock lastKept = doc->findBlockByNumber(same - 1);
    QTextCursor cursor(doc);
    cursor.setPosition(lastKept.position() + lastKept.length() - 1);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertFragment(tail);
    cursor.endEditBlock();
    appended();
    return true;
}

namespace {
bool sameCell(const QTextTableCell &a, const QTextTableCell &b)
{
    if (unowned(a.format()) != unowned(b.format()))
        return false;
    QTextBlock i = a.firstCursorPosition().block(), j = b.firstCursorPosition().block();
    const int iEnd = a.lastCursorPosition().position(), jEnd = b.lastCursorPosition().position();
    for (; i.isValid() && j.isValid() && i.position() <= iEnd && j.position() <= jEnd;
         i = i.next(), j = j.next())
        if (!sameBlock(i, j))
            return false;
    return (!i.isValid() || i.position() > iEnd) == (!j.isValid() || j.position() > jEnd);
}

// The cell's text, formats and all, as `from` holds it. The cell's format is its first block's
// character format, which keeps naming its own table.
void copyCell(QTextTableCell to, const QTextTableCell &from)
{
    to.setFormat(from.format());
    QTextCursor cursor = to.firstCursorPosition();
    cursor.setPosition(to.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    const QTextCursor first = from.firstCursorPosition();
    cursor.setBlockFormat(first.blockFormat());
    QTextCursor source = first;
    source.setPosition(from.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    if (source.hasSelection())
        cursor.insertFragment(source.selection());
    else
        cursor.removeSelectedText();
}
} // namespace

bool RichTextFeed::appendRows(QTextDocument *doc)
{
    // A table that only gained rows, its last row perhaps grown too: the rows before stay.
    if (doc->rootFrame()->childFrames().size() != 1)
        return false;
    auto *table = qobject_cast<QTextTable *>(doc->rootFrame()->childFrames().constFirst());
    if (!table)
        return false;
    QTextDocument fresh;
    readAside(fresh, *doc, m_html);
    if (fresh.rootFrame()->childFrames().size() != 1)
        return false;
    auto *grown = qobject_cast<QTextTable *>(fresh.rootFrame()->childFrames().constFirst());
    if (!grown || grown->columns() != table->columns() || grown->rows() <= table->rows() ||
        grown->format() != table->format() || !sameBlock(doc->begin(), fresh.begin()) ||
        !doc->lastBlock().text().isEmpty() || !fresh.lastBlock().text().isEmpty())
        return false;
    QList<int> changed; // columns of the last row that grew
    for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
            if (sameCell(table->cellAt(row, column), grown->cellAt(row, column)))
                continue;
            if (row < table->rows() - 1)
                return false;
            changed.append(column);
        }
    }
    const int oldRows = table->rows();
    QTextCursor edit(doc);
    edit.beginEditBlock();
    for (int column : std::as_const(changed))
        copyCell(table->cellAt(oldRows - 1, column), grown->cellAt(oldRows - 1, column));
    table->appendRows(grown->rows() - oldRows);
    for (int row = oldRows; row < grown->rows(); ++row)
        for (int column = 0; column < grown->columns(); ++column)
            copyCell(table->cellAt(row, column), grown->cellAt(row, column));
    edit.endEditBlock();
    appended();
    return true;
}

bool RichTextFeed::append(QTextDocument *doc)
{
    const std::optional<Growth> growth = RichTextFeed::growth(m_shown, m_html);
    if (!growth)
        return false;
    // What the elements around each run add to its format, known before anything changes.
    QList<QTextCharFormat> added;
    for (const Span &span : growth->spans) {
        QTextCharFormat format;
        for (const QString &tag : span.tags) {
            const std::optional<QTextCharFormat> element = elementFormat(tag);
            if (!element)
                return false;
            format.merge(*element);
        }
        added.append(format);
    }
    QTextCursor cursor(doc);
    QTextCharFormat blockFormat; // of text in the block, outside any inline element
    if (growth->inCell()) {
        auto *table = qobject_cast<QTextTable *>(doc->rootFrame()->childFrames().value(0));
        const QTextTableCell cell =
            table ? table->cellAt(growth->row, growth->column) : QTextTableCell();
        if (!cell.isValid())
            return false;
        const int end = cell.lastCursorPosition().position();
        if (growth->last.isNull()) {
            if (end != cell.firstCursorPosition().position())
                return false;
        } else if (end == cell.firstCursorPosition().position() ||
                   doc->characterAt(end - 1) != growth->last) {
            return false;
        }
        blockFormat = doc->findBlock(end).charFormat();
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
        blockFormat = block.charFormat();
        cursor.setPosition(end);
        if (!block.textList() && std::any_of(growth->spans.cbegin(), growth->spans.cend(),
                                             [](const Span &span) { return span.newItem; }))
            return false;
    }
    // The format of the text the new text continues, as typing there would take it. A table
    // cell's block marks its format as the cell's; its text is no object.
    QTextCharFormat continued = cursor.charFormat();
    continued.clearProperty(QTextFormat::ObjectType);
    blockFormat.clearProperty(QTextFormat::ObjectType);
    // One edit: the document lays out and reports the change once, not at every run.
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < growth->spans.size(); ++i) {
        if (growth->spans[i].newItem) {
            // The list's own margins sit on its first and last items: the last one's moves on.
            const QTextBlock block = cursor.block();
            const QTextBlockFormat last = block.blockFormat();
            QTextBlockFormat item = last;
            item.setTopMargin(0);
            cursor.insertBlock(item, blockFormat);
            QTextBlockFormat closed = last;
            closed.setBottomMargin(0);
            QTextCursor(block).setBlockFormat(closed);
        }
        QTextCharFormat format = growth->spans[i].inBlock ? blockFormat : continued;
        format.merge(added[i]);
        cursor.insertText(growth->spans[i].text, format);
    }
    cursor.endEditBlock();
    appended();
    return true;
}

void RichTextFeed::appended()
{
    m_shown = m_html;
    m_patched = true;
    ++m_appendCount;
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
