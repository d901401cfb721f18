#include "RichTextFeed.h"

#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
} // namespace

std::optional<QString> RichTextFeed::appendedText(const QString &before, const QString &now,
                                                  QChar after)
{
    if (now.size() <= before.size())
        return std::nullopt;
    qsizetype common = 0;
    const qsizetype limit = before.size();
    while (common < limit && before[common] == now[common])
        ++common;
    // `now` is `before` with text put in at `common`, which must end the shown text: what
    // follows it closes elements and nothing else, and it follows text, not a tag.
    // The document's text must end where the html's does, too.
    const QStringView tail = QStringView(before).mid(common);
    if (lastCharacter(QStringView(before).first(common)) != after || foldable(after) ||
        !QStringView(now).endsWith(tail) || !onlyClosingTags(tail) || tail.contains(u"</pre>"))
        return std::nullopt;
    const QStringView added = QStringView(now).mid(common, now.size() - before.size());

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
    // How white space that ends a block shows is the importer's business.
    if (text.isEmpty() || space)
        return std::nullopt;
    return text;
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
    // The shown text ends in the last block that holds any: a table is followed by an empty
    // block of the document's own.
    QTextBlock block = doc->lastBlock();
    while (block.isValid() && block.length() <= 1)
        block = block.previous();
    if (!block.isValid())
        return false;
    const int end = block.position() + block.length() - 1;
    const std::optional<QString> text = appendedText(m_shown, m_html, doc->characterAt(end - 1));
    if (!text)
        return false;
    // A view that never edits keeps no undo steps.
    if (doc->isUndoRedoEnabled())
        doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.setPosition(end);
    // The cursor takes the format of the character before it: the text it continues.
    cursor.insertText(*text);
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
