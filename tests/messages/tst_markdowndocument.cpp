/*
 * Feeds markdown to a MarkdownDocument and checks the blocks it holds, the rows it offers views
 * and the signals it sends. Much of it rests on one comparison: helpers flatten the blocks to
 * strings, and text given as growing prefixes must end with the same strings as the text given at
 * once. Other tests count model signals and rendered blocks to show how little an update touches,
 * or move a manual clock and wait for a worker thread to check when text shows. The order of calls
 * matters: message id, streaming flag and limits are set before the text they should apply to.
 */
#include "MarkdownDocument.h"
#include "MarkdownLabels.h"
#include "MarkdownParser.h"
#include "chat/ShowPace.h"
#include "core/Clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Code block ids begin with this, so documents being compared must share it, or code that renders
// alike would still differ.
const QString messageId = QStringLiteral("0F3A1C2B-1111-4222-8333-944455556666");

// Gives the enumerator's own name, so Kind::Code becomes "Code" and a failed comparison can be
// read. The lookup goes through Qt's meta-object data and takes a plain int, hence the cast.
QString kindName(MarkdownBlock::Kind kind)
{
    return QString::fromLatin1(QMetaEnum::fromType<MarkdownBlock::Kind>().valueToKey(int(kind)));
}

QStringList kinds(const MarkdownDocument &doc)
{
    QStringList out;
    for (const auto &b : doc.blocks())
        out << kindName(b.kind);
    return out;
}

// What a viewer sees of a document, and the markdown each block came from, to compare
// streamed and one-shot parses.
QStringList rendering(const MarkdownDocument &doc)
{
    QStringList out;
    for (const auto &b : doc.blocks())
        out << kindName(b.kind) + u'|' + QString::number(b.level) + u'|' + b.source + u'|' +
                   b.html + u'|' + b.code + u'|' + b.codeHtml + u'|' + b.codeBlockId + u'|' +
                   b.imageUrl + u'|' + b.imageAlt + u'|' +
                   b.language.value_or(QStringLiteral("<none>"));
    return out;
}

// Feeds `markdown` to a document the way a stream does, `step` characters at a time, and
// leaves it streaming.
void stream(MarkdownDocument &doc, const QString &markdown, int step)
{
    // Set before the first piece, so that every prefix is parsed as text still arriving.
    doc.setStreaming(true);
    // The bound runs one step past the size so that the last piece is the whole text, left()
    // stopping at the end. Seven characters in steps of 3 give prefixes of 3, 6 and 7; six
    // characters give 3 and 6, with no repeat. An empty text makes no setText call at all.
    for (qsizetype n = step; n < markdown.size() + step; n += step)
        doc.setText(markdown.left(n));
}

// Waits until a parse running on the worker thread has landed.
bool settle(const MarkdownDocument &doc)
{
    // qWaitFor keeps handling events while it polls, so results queued to this thread can arrive.
    // It returns as soon as the document is settled and gives false after a minute.
    return QTest::qWaitFor([&doc] { return doc.settled(); }, 60000);
}

// `markdown` parsed in one go; `arriving`: as it shows while the stream is still on.
QStringList wholeRendering(const QString &markdown, bool arriving = false)
{
    MarkdownDocument doc;
    doc.setMessageId(messageId);
    // The flag has to match the document this result is compared with: an open "**" shows as bold
    // while text arrives and as two stars once the stream is over.
    doc.setStreaming(arriving);
    doc.setText(markdown);
    // A parse that outlasts its budget leaves plain escaped text in the blocks, so the rendering
    // is read after it has landed.
    settle(doc);
    return rendering(doc);
}

// Empty when `markdown`, streamed in pieces of each size, ends as it renders in one go while
// still arriving (the stream is not over); otherwise the first difference.
QString streamingDifference(const QString &markdown)
{
    // Computed once, as it does not depend on the size of the pieces.
    const QStringList whole = wholeRendering(markdown, true);
    // A step of 1 passes through every prefix; the longer ones cut the text at other places, so a
    // mark such as "```" arrives split in some runs and complete in others. Each size starts with
    // a new document, so no run builds on the blocks of the one before.
    for (int step : {1, 2, 3, 6, 7, 13, 50}) {
        MarkdownDocument streamed;
        streamed.setMessageId(messageId);
        stream(streamed, markdown, step);
        // The step is filled in first and both renderings by one arg call. Qt replaces the markers
        // of such a call in a single pass, so a percent sequence inside a rendering, as in an
        // encoded address, is not taken for a marker.
        if (rendering(streamed) != whole)
            return QStringLiteral("pieces of %1:\n%2\nwhole:\n%3")
                .arg(step)
                .arg(rendering(streamed).join(u'\n'), whole.join(u'\n'));
    }
    // A null string counts as empty, which is what the callers test for.
    return {};
}
} // namespace

// QtTest runs the private slots as tests. A slot with a twin ending in "_data" runs once per row
// of the table its twin fills, and QFETCH reads the columns by name, so names and types must agree
// in both.
class TestMarkdownDocument : public QObject {
    Q_OBJECT
private slots:
    void blockKinds()
    {
        MarkdownDocument doc;
        // The blank lines keep the nine constructs apart. Without one above it, for instance,
        // "---" under a line of text would make that line a heading instead of a break.
        doc.setText(QStringLiteral("# Title\n\nText *em* **strong** ~~gone~~\n\n- a\n- [x] b\n\n"
                                   "> quote\n\n| h1 | h2 |\n|:--|--:|\n| c | d |\n\n---\n\n"
                                   "![cat](https://example.com/cat.png)\n\n```swift\nlet x = 1\n```"
                                   "\n\n<div>raw</div>\n"));
        QCOMPARE(kinds(doc), (QStringList{"Heading", "Paragraph", "List", "Quote", "Table",
                                          "ThematicBreak", "Image", "Code", "Html"}));
        const auto &b = doc.blocks();
        QCOMPARE(b[0].level, 1);
        QCOMPARE(b[1].html, QStringLiteral("Text <i>em</i> <b>strong</b> <s>gone</s>"));
        // The task mark becomes a character in the item's html: "[x] b" turns into a checked box
        // followed by "b".
        QVERIFY(b[2].html.contains(QStringLiteral("\u2611 b")));
        // The alignment comes from the delimiter row and applies to header and body cells alike:
        // ":--" sets the first column left, "--:" the second one right.
        QVERIFY(b[4].html.contains(QStringLiteral("<th align=\"left\">h1</th>")));
        QVERIFY(b[4].html.contains(QStringLiteral("<td align=\"right\">d</td>")));
        // An image alone in its paragraph is a block of its own, with address and description in
        // separate fields.
        QCOMPARE(b[6].imageUrl, QStringLiteral("https://example.com/cat.png"));
        QCOMPARE(b[6].imageAlt, QStringLiteral("cat"));
        // The line break before the closing fence is not part of the code, and the word after the
        // opening fence becomes the language.
        QCOMPARE(b[7].code, QStringLiteral("let x = 1"));
        QCOMPARE(b[7].language, QStringLiteral("swift"));
        QCOMPARE(b[8].html, QStringLiteral("&lt;div&gt;raw&lt;/div&gt;"));
    }

    void modelMarkupIsEscaped_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");
        // Tags typed in running text come out as visible characters, and a lone "&" is escaped
        // too, so the html shows just what was written.
        QTest::newRow("inline html") << "a <b>bold</b> & <img src=x onerror=y>"
                                     << "a &lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=x "
                                        "onerror=y&gt;";
        QTest::newRow("inline code") << "`<script>`"
                                     << "<code>&lt;script&gt;</code>";
        // An address with this scheme gets no anchor at all; the label "x" is what remains of the
        // link. The file address below is treated the same way.
        QTest::newRow("javascript link is text") << "[x](javascript:alert(1))"
                                                 << "x";
        QTest::newRow("file link is text") << "[x](file:///etc/passwd)"
                                           << "x";
        // The characters that could end the href attribute are percent-encoded: the quote becomes
        // %22, ">" becomes %3E and "<" becomes %3C, so the rest of the address stays inside the
        // attribute.
        QTest::newRow("quote in web link")
            << "[x](https://a.example/?q=\"><b>)"
            << "<a href=\"https://a.example/?q=%22%3E%3Cb%3E\">x</a>";
        // An image in the middle of a sentence does not become an Image block or an img tag. Its
        // description stands in square brackets, itself escaped.
        QTest::newRow("inline image never fetched") << "see ![a<b](https://x.example/i.png) here"
                                                    << "see [a&lt;b] here";
        QTest::newRow("autolink") << "go to https://example.com now"
                                  << "go to <a href=\"https://example.com\">https://example.com</a>"
                                     " now";
    }
    void modelMarkupIsEscaped()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        MarkdownDocument doc;
        doc.setText(markdown);
        // A failing QCOMPARE leaves the test, so blocks()[0] below is read only when there is a
        // block.
        QCOMPARE(doc.count(), 1);
        QCOMPARE(doc.blocks()[0].html, html);
    }

    void imagesOnlyOverWeb()
    {
        MarkdownDocument doc;
        doc.setText(QStringLiteral("![a](file:///etc/passwd)\n\n![b](http://h.example/b.png)"));
        QCOMPARE(doc.blocks()[0].kind, MarkdownBlock::Kind::Image);
        // The block keeps its Image kind but carries no address, so a view has nothing to fetch.
        // Plain http is accepted, as the second image shows.
        QVERIFY(doc.blocks()[0].imageUrl.isEmpty());
        QCOMPARE(doc.blocks()[1].imageUrl, QStringLiteral("http://h.example/b.png"));
    }

    void codeBlocksNumberedWithMessageId()
    {
        MarkdownDocument doc;
        doc.setMessageId(messageId);
        doc.setText(QStringLiteral("```\na\n```\ntext\n```python\nb\n```\n\n    indented\n"));
        QStringList ids;
        for (const auto &b : doc.blocks())
            if (b.kind == MarkdownBlock::Kind::Code)
                ids << b.codeBlockId;
        // The number counts code blocks, not all blocks: the paragraph "text" takes none, so
        // blocks 0, 2 and 3 get the suffixes _0, _1 and _2. Indented code is counted like fenced
        // code.
        QCOMPARE(ids, (QStringList{messageId + "_0", messageId + "_1", messageId + "_2"}));
        QVERIFY(!doc.blocks()[0].language.has_value()); // "plain text"
        QCOMPARE(doc.blocks()[2].language, QStringLiteral("python"));
        QVERIFY(!doc.blocks()[3].language.has_value()); // indented code has no language
        // Code without a language is one uncoloured piece.
        QCOMPARE(doc.blocks()[0].codeHtml, QStringLiteral("a"));
    }

    void streamingRebuildsOnlyTheGrowingBlock()
    {
        MarkdownDocument doc;
        doc.setMessageId(messageId);
        doc.setStreaming(true);
        // Three rows to start from: the intro at 0, the code at 1 and "Tail" at 2. The spies are
        // made after this, so they record the later updates alone.
        doc.setText(QStringLiteral("Intro paragraph.\n\n```swift\nlet a = 1\n```\n\nTail"));
        QCOMPARE(doc.count(), 3);
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&doc, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&doc, &QAbstractItemModel::rowsRemoved);

        // Each change names the roles that changed, and only those.
        const auto roles = [&](qsizetype i) {
            // The third argument of dataChanged holds the roles. They are sorted so that their
            // order in the signal does not matter, which means the expected lists below must be in
            // ascending order of role value.
            QList<int> r = changed[i][2].value<QList<int>>();
            std::sort(r.begin(), r.end());
            return r;
        };
        doc.setText(doc.text() + QStringLiteral(" grows"));
        // The text is set whole again, yet the two finished blocks are not rendered anew.
        QCOMPARE(doc.lastRenderedCount(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 2);
        QCOMPARE(roles(0), QList<int>{MarkdownDocument::HtmlRole});
        QCOMPARE(inserted.size(), 0);

        // The fence has no closing line yet and still forms a code block at once. It is the second
        // one, after the swift code, hence the suffix _1.
        doc.setText(doc.text() + QStringLiteral("\n\n```\nmore"));
        QCOMPARE(doc.count(), 4);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(doc.blocks()[3].codeBlockId, messageId + "_1");
        QCOMPARE(removed.size(), 0);

        changed.clear();
        // Text added inside the open fence changes the raw code and its coloured form together, so
        // both roles are named in one signal.
        doc.setText(doc.text() + QStringLiteral(" code"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(roles(0),
                 (QList<int>{MarkdownDocument::CodeRole, MarkdownDocument::CodeHtmlRole}));

        // The paragraph before the code becomes a heading: another kind is another row in
        // its place, as a view draws it with another delegate; the rows around it stay.
        changed.clear();
        inserted.clear();
        doc.setText(doc.text().replace(QStringLiteral("\n\nTail grows"),
                                       QStringLiteral("\n\n## Tail grows")));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(removed.size(), 1);
        // rowsRemoved and rowsInserted carry the parent, then the first and last row: 2 and 2 is a
        // single row. It is taken out and put back at the same place, so the count stays 4.
        QCOMPARE(removed[0][1].toInt(), 2);
        QCOMPARE(removed[0][2].toInt(), 2);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 2);
        QCOMPARE(inserted[0][2].toInt(), 2);
        QCOMPARE(doc.count(), 4);
        // Read through data(), as a view would, so the model's roles are checked as well as the
        // stored block.
        QCOMPARE(doc.data(doc.index(2), MarkdownDocument::KindRole).value<MarkdownBlock::Kind>(),
                 MarkdownBlock::Kind::Heading);
        QCOMPARE(doc.data(doc.index(2), MarkdownDocument::LevelRole).toInt(), 2);
        QCOMPARE(doc.blocks()[2].html, QStringLiteral("Tail grows"));
    }

    // While an answer arrives, a code span or strong emphasis left open at its end shows
    // closed, and marks at its very end wait for what follows them, so that the text does not
    // change shape when the closing mark comes. Once the stream is over the text shows exactly
    // as written.
    void openSpansShowClosedWhileArriving_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("arriving"); // the last block's html while it arrives
        QTest::addColumn<QString>("ended");    // and once the stream is over
        QTest::newRow("code span") << "Use `std::getl"
                                   << "Use <code>std::getl</code>"
                                   << "Use `std::getl";
        QTest::newRow("strong") << "**Check the str"
                                << "<b>Check the str</b>"
                                << "**Check the str";
        QTest::newRow("code in strong") << "**Read `eof"
                                        << "<b>Read <code>eof</code></b>"
                                        << "**Read `eof";
        // A run of two backticks is closed by another run of two, so the single one inside is
        // content. Spaces in a code span are written as non-breaking spaces.
        QTest::newRow("longer run holds a shorter one") << "``a ` b"
                                                        << "<code>a&nbsp;`&nbsp;b</code>"
                                                        << "``a ` b";
        // Inside the span the line break counts as a space and shows as a non-breaking one; when
        // the stream ends with no closer it is an ordinary soft break, shown as a plain space.
        QTest::newRow("over a line break") << "one `two\nthree"
                                           << "one <code>two&nbsp;three</code>"
                                           << "one `two three";
        QTest::newRow("list item") << "1. first\n2. **sec"
                                   << "<ol start=\"1\"><li>first</li><li><b>sec</b></li></ol>"
                                   << "<ol start=\"1\"><li>first</li><li>**sec</li></ol>";
        // The span is closed inside its own cell. The row has one cell where the header has two,
        // so an empty cell fills it up in both forms.
        QTest::newRow("table cell")
            << "| a | b |\n|---|---|\n| `x"
            << "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\"><tr><th>a</th><th>b</th>"
               "</tr><tr><td><code>x</code></td><td></td></tr></table>"
            << "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\"><tr><th>a</th><th>b</th>"
               "</tr><tr><td>`x</td><td></td></tr></table>";
        // A backslash does not escape anything inside a code span, so it must not stop the span
        // from being closed after it.
        QTest::newRow("backslash in code") << "the `\\"
                                           << "the <code>\\</code>"
                                           << "the `\\";
        // Nothing to close, or nothing to show in it yet.
        QTest::newRow("closed") << "**a** and `b` c"
                                << "<b>a</b> and <code>b</code> c"
                                << "<b>a</b> and <code>b</code> c";
        // Marks at the very end wait for what follows them.
        QTest::newRow("bare opener") << "see `"
                                     << "see"
                                     << "see `";
        // The space before the held-back stars goes with them, so "a" shows rather than "a" and a
        // trailing space.
        QTest::newRow("bare strong") << "a **"
                                     << "a"
                                     << "a **";
        // A single star may be the first half of "**", so it waits too.
        QTest::newRow("first star of strong") << "a *"
                                              << "a"
                                              << "a *";
        // This star is also at the very end, but it closes an emphasis that is already open, so it
        // takes effect at once.
        QTest::newRow("emphasis closed at the end") << "see *this*"
                                                    << "see <i>this</i>"
                                                    << "see <i>this</i>";
        // While arriving, the last star counts as the first half of the closing "**". Once the
        // stream is over it can pair with just one of the two opening stars, which leaves the
        // other as text in front of the italics.
        QTest::newRow("half a closer") << "**each line*"
                                       << "<b>each line</b>"
                                       << "*<i>each line</i>";
        // An escaped backtick opens nothing, so there is nothing to close and both forms agree.
        QTest::newRow("escaped") << "a \\`b"
                                 << "a `b"
                                 << "a `b";
        // Stars with a space on both sides can open no emphasis and stay as written.
        QTest::newRow("spaced stars") << "a ** b"
                                      << "a ** b"
                                      << "a ** b";
    }
    void openSpansShowClosedWhileArriving()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, arriving);
        QFETCH(QString, ended);
        MarkdownDocument doc;
        doc.setMessageId(messageId);
        stream(doc, markdown, 3);
        QCOMPARE(doc.blocks().last().html, arriving);
        // No new text comes with this call; the change of flag alone must bring the final form.
        doc.setStreaming(false);
        QCOMPARE(doc.blocks().last().html, ended);
    }

    // Code keeps its text as it arrives: marks in it close nothing.
    void codeIsNeverClosedEarly()
    {
        // The texts end inside a fence, indented code, a fence in a list item and an HTML block,
        // each with a mark that would be closed in running text. In the first, "**argv" must not
        // turn bold while it arrives and then change back.
        for (const QString &markdown :
             {QStringLiteral("```c\nint main(int c, char **argv"),
              QStringLiteral("Intro\n\n    indented `code"), QStringLiteral("- a\n\n  ```\n  `x"),
              QStringLiteral("<div>\n`x")}) {
            MarkdownDocument doc;
            doc.setMessageId(messageId);
            stream(doc, markdown, 4);
            // Taken while the stream is still on, to be compared with the same blocks after its
            // end.
            const QStringList arriving = rendering(doc);
            doc.setStreaming(false);
            QCOMPARE(arriving, rendering(doc));
        }
    }

    void lateDefinitionRerendersOnlyBlocksUsingIt()
    {
        MarkdownDocument doc;
        doc.setMessageId(messageId);
        stream(doc, QStringLiteral("See [docs][1].\n\nTwo\n\n```swift\nlet x = 1\n```\n\nFour"), 6);
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&doc, &QAbstractItemModel::rowsInserted);
        doc.setText(doc.text() + QStringLiteral("\n\n[1]: https://example.com/docs"));
        QCOMPARE(doc.blocks()[0].html,
                 QStringLiteral("See <a href=\"https://example.com/docs\">docs</a>."));
        // The paragraph that uses it, and the one whose source took in the definition.
        QCOMPARE(doc.lastRenderedCount(), 2);
        // Two blocks were rendered but one row changed: "Four" came out with the same html as
        // before, so its row sends no signal.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(inserted.size(), 0);
    }

    // Ending the stream renders the whole text again, and rows that look the same stay.
    void endOfStreamChangesOnlyRowsThatDiffer()
    {
        const QString markdown = QStringLiteral(
            "# Title\n\nIntro\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```swift\nlet x = 1\n```\n\n"
            "See [docs][1].\n\n[1]: https://example.com/docs\n");
        MarkdownDocument doc;
        doc.setMessageId(messageId);
        stream(doc, markdown, 5);
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&doc, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&doc, &QAbstractItemModel::rowsRemoved);
        doc.setStreaming(false);
        // All blocks are rendered again here, whereas an append renders just those it affects.
        QCOMPARE(doc.lastRenderedCount(), doc.count());
        QCOMPARE(rendering(doc), wholeRendering(markdown));
        // Nothing in this text is left open at its end, so the arriving and the final forms are
        // equal and no row has a reason to change.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(removed.size(), 0);
    }

    void labelKeys_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("key");
        // Outer space is dropped, inner runs of spaces, tabs and line breaks become one space, and
        // letters are lowered.
        QTest::newRow("case and spaces") << QStringLiteral("  Foo \t\n Bar  ") << "foo bar";
        QTest::newRow("escapes kept") << QStringLiteral("a\\]b") << "a\\]b";
        // The sharp s matches "SS" under full case folding, which plain lower-casing does not
        // give. Such a label gets the key "*", which meet() takes as a match for any label.
        QTest::newRow("folds beyond ascii") << QStringLiteral("Stra\u00dfe") << "*";
        QTest::newRow("control character") << QStringLiteral("a") + QChar(0) << "*";
        // The ">" may be the mark of a quote running on and not part of the label, so the key is
        // "*". In the row below there is just indentation, which folds into one space.
        QTest::newRow("runs on in a quote") << QStringLiteral("foo\n > bar") << "*";
        QTest::newRow("runs on in a list") << QStringLiteral("foo\n   bar") << "foo bar";
    }
    void labelKeys()
    {
        QFETCH(QString, label);
        QFETCH(QString, key);
        QCOMPARE(MarkdownLabels::key(label), key);
    }

    void labelsUsedAndDefined()
    {
        QStringList used, defined;
        const QString text = QStringLiteral("[A][b] \\[x] `[c]` [d]:\n```\n[e]: f\n```\n[G]: h");
        // The search starts at the "d" of "[d]", which skips the backticks around "[c]" and finds
        // the first one of the fence.
        const qsizetype code = text.indexOf(u'`', text.indexOf(u'd'));
        // The two positions bound the fenced code, up to "[G]". Inside them "[e]: f" still counts
        // as a use but not as a definition.
        MarkdownLabels::scan(text, code, text.indexOf(QStringLiteral("[G]")), &used, &defined);
        QCOMPARE(used, (QStringList{"a", "b", "c", "d", "e", "g"})); // not the escaped one
        // "[d]:" counts although no address follows on its line, as markdown allows the address to
        // stand on the next one.
        QCOMPARE(defined, (QStringList{"d", "g"}));
        QVERIFY(MarkdownLabels::meet({"g"}, used));
        QVERIFY(!MarkdownLabels::meet({"z"}, used));
        // A "*" on either side meets any label, so a doubtful label counts as a match. An empty
        // list meets nothing, not even "*".
        QVERIFY(MarkdownLabels::meet({"*"}, used));
        QVERIFY(MarkdownLabels::meet({"z"}, {"*"}));
        QVERIFY(!MarkdownLabels::meet({}, {"*"}));
    }

    void unchangedBlocksKeepRowsOnEdit()
    {
        MarkdownDocument doc;
        doc.setText(QStringLiteral("one\n\ntwo\n\nthree"));
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&doc, &QAbstractItemModel::rowsRemoved);
        doc.setText(QStringLiteral("one\n\nTWO\n\nthree")); // not an append: full parse
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        // The whole text was parsed again, but only the block that differs was rendered.
        QCOMPARE(doc.lastRenderedCount(), 1);
        doc.setText(QStringLiteral("one"));
        // Two rows go, "TWO" and "three", in one signal for the whole range.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(doc.count(), 1);
    }

    void streamedResultEqualsOneParse_data()
    {
        QTest::addColumn<QString>("markdown");
        // "Title" is a paragraph until the line of dashes below it turns it into a heading, so a
        // block already shown has to change its kind.
        QTest::newRow("setext heading") << "Title\n---\n\nafter\n===\n";
        QTest::newRow("table forms late") << "intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
        QTest::newRow("table after code") << "```\nx\n```\n| a |\n|---|\n| 1 |\n|\nend";
        // "c" has no ">" but continues the quote's paragraph; the blank line after it ends the
        // quote, so "> d" starts another.
        QTest::newRow("quote takes lazy lines") << "> a\n> b\nc\n\n> d\n\ne";
        QTest::newRow("list continues") << "- a\n\n  b\n- c\n\n1. x\n2. y\n\nend";
        QTest::newRow("lazy quote") << "> quote\nlazy\n\npara";
        // The second fence opens with four backticks, so the line of three inside it is code and
        // only the last line closes it.
        QTest::newRow("fence grows")
            << "```swift\nlet s = \"\\(x)\"\n/* c */\n```\ntext\n````\n```\n````";
        QTest::newRow("indented code after para") << "para\n    not code\n\n    code\n";
        // A piece can end between "\r" and "\n", where the "\r" alone already counts as a line
        // end; the "\n" that follows must not add another line.
        QTest::newRow("crlf") << "a\r\n\r\n```\r\ncode\r\n```\r\nb\rc";
        // Cut after its first dash, the second line is an empty list item; with all three it is a
        // break that ends the list.
        QTest::newRow("thematic vs list") << "- a\n---\n* b\n***\n";
        // The emoji takes two UTF-16 units, so pieces of one character split it. After it come a
        // null character and half of a surrogate pair, and then a code span left open.
        QTest::newRow("odd bytes") << QString::fromUtf8("\xf0\x9f\x98\x80 emoji\n\n") + QChar(0) +
                                          QChar(0xD800) + "\n\n`x";
        // A line directly above a table is split off it by the parser.
        QTest::newRow("line above table, text after")
            << "Intro\n| a | b |\n|---|---|\n| 1 | 2 |\n\nText after the table.\n";
        QTest::newRow("bold line above table, long text after")
            << "Before\n\n**Summary**\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
               "A paragraph of fifty-eight characters after the table ends.\n\nEnd";
        QTest::newRow("line above table after a blank line")
            << "\nIntro\n| a | b |\n|---|---|\n| 1 | 2 |\n\nText after the table.\n";
        // An HTML comment block runs to the end of the line that holds "-->", so "Text after" and
        // "c" belong to it, while "d" starts a paragraph.
        QTest::newRow("html closed part-way through a line")
            << "<!-- note -->Text after\n\npara\n\n<!-- a\nb -->c\nd\n\ne";
        // Link definitions reach blocks far before and after them.
        QTest::newRow("definition after its use")
            << "See [docs][1].\n\nTwo\n\nThree\n\nFour\n\n[1]: https://example.com/docs\n";
        QTest::newRow("definition before its use")
            << "[1]: https://example.com/docs\n\nOne\n\nTwo\n\nThree\n\nSee [docs][1].\n";
        QTest::newRow("definitions before and after a use")
            << "Intro\n\n[a]: https://a.example\n\nx\n\nSee [a] and [b].\n\ny\n\nz\n\n[b]: "
               "https://b.example\n";
        // A definition inside a quote or a list item holds for the whole document, so it has to be
        // found there too.
        QTest::newRow("definition in a quote")
            << "> [a]: https://a.example\n\nx\n\ny\n\nz [a]\n\n- [b]: https://b.example\n\n[b]";
        // Until the definition arrives the first block is a paragraph with brackets in it; then it
        // becomes an image, far above the place where the text grows.
        QTest::newRow("definition makes an image block")
            << "![cat][c]\n\none\n\ntwo\n\n[c]: https://example.com/cat.png\n";
        // The second address for the same label must not reach the earlier or the later use.
        QTest::newRow("first definition wins")
            << "[a]: https://one.example\n\nx\n\n[a]\n\ny\n\n[a]: https://two.example\n\nz [a]";
        QTest::newRow("definition opens a paragraph")
            << "See [a].\n\nx\n\ny\n\n[a]: https://a.example\nmore text after it";
        // Both labels match only after folding: "STRASSE" with the sharp s, and "Foo BAR" once the
        // quote mark on its second line is left out.
        QTest::newRow("labels folded beyond ascii")
            << "See [Stra\u00dfe] and [foo bar].\n\nx\n\ny\n\n[STRASSE]: https://a.example\n\n"
               "> [Foo\n> BAR]: https://b.example\n";
        // The unindented "x" ends the list item and with it the open fence, so the definition
        // further down is not code and counts.
        QTest::newRow("definition after code a list item leaves open")
            << "- See [docs]\n  ```\nx\n\ny\n\nz\n\n[docs]: https://d.example\n";
        QTest::newRow("list ending in a definition, then a heading")
            << "- a\n\n  [x]: https://x.example\n# Next\n";
        QTest::newRow("definitions in code are none")
            << "x [a]\n\n```\n[a]: https://a.example\n```\n\ny [a]\n\n    [a]: https://b.example\n";
        // "#" is a heading until "'" makes it part of the title of a definition.
        QTest::newRow("definition takes in the block after it")
            << "zero\n\none\n\ntwo\n\n[a]: https://a.example\n'ti\n#'";
    }
    void streamedResultEqualsOneParse()
    {
        QFETCH(QString, markdown);
        const QString difference = streamingDifference(markdown);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Every example of the CommonMark and GFM suites, streamed in pieces of several sizes.
    void streamedSuiteExampleEqualsWhole_data()
    {
        QTest::addColumn<QString>("markdown");
        QFile file(QStringLiteral(MARKDOWN_EXAMPLES));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QJsonArray suites = QJsonDocument::fromJson(file.readAll())["suites"].toArray();
        // A file that is not the expected JSON yields an empty array, so this check catches that
        // as well as a missing suite.
        QCOMPARE(suites.size(), 2);
        for (const QJsonValue &suite : suites) {
            const QString name = suite["name"].toString().section(u' ', 0, 0);
            for (const QJsonValue &example : suite["examples"].toArray()) {
                // An example is an array: its number, a text used in the row's name, and the
                // markdown.
                const QJsonArray e = example.toArray();
                QTest::addRow("%s %d (%s)", qPrintable(name), e[0].toInt(),
                              qPrintable(e[1].toString()))
                    << e[2].toString();
            }
        }
    }
    void streamedSuiteExampleEqualsWhole()
    {
        QFETCH(QString, markdown);
        const QString difference = streamingDifference(markdown);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Random markdown streamed in random pieces; a fixed seed keeps it repeatable.
    void randomStreamsEndAsWhole()
    {
        // clang-format off
        const char *const fragments[] = {
            "# ", "- ", "1. ", "2) ", "> ", "```", "~~~", "    ", "  ", "|", "---", "***", "===",
            "[a]", "[A]", "[b]", "[a]: /u", "[b]: https://b.example 'T'",
            "[c]:\n  https://c.example\n", "'", "\"", "![x][a]", "![y][c]", "[t][b]", "<div>",
            "</div>", "<!--", "-->", "<?", "?>", "<pre>", "</pre>", "<a href='x'>", "\n", "\n",
            "\n", "\n\n", "\n\n", "text ", "word", "*", "_", "**", "`", "\\", "\t", "\r\n",
            "\r", "| a | b |\n|---|---|\n", "| 1 | 2 |\n", ":", "]", "[", "x ",
            "https://auto.example ", "- [ ] ", "- [x] ", "~~s~~", "#", "\n> [d]: /d\n", "[d]",
            "[foo\nbar]: /fb\n", "[Foo Bar]", "Stra\u00dfe ", "[STRASSE]: /s\n", "[stra\u00dfe]"};
        // clang-format on
        QRandomGenerator random(11);
        // All draws come from one generator in sequence, so a new fragment or an extra draw
        // changes the texts that follow it, not just one of them.
        for (int i = 0; i < 1500; ++i) {
            QString markdown;
            // Between 5 and 64 fragments, since bounded(60) gives 0 to 59.
            for (int n = 5 + random.bounded(60); n > 0; --n)
                markdown += QString::fromUtf8(fragments[random.bounded(int(std::size(fragments)))]);
            MarkdownDocument streamed;
            streamed.setMessageId(messageId);
            streamed.setStreaming(true);
            for (qsizetype n = 0; n < markdown.size();) {
                // Pieces of 1 to 12 characters; the added 1 makes every round advance, so the loop
                // ends. The last piece is cut to the size: from 15 of 20 characters, a draw of 11
                // would lead to 27 and gives 20.
                n = std::min(markdown.size(), n + 1 + random.bounded(12));
                streamed.setText(markdown.left(n));
            }
            // The markdown itself is the failure message, so a failing text can be tried alone.
            QVERIFY2(rendering(streamed) == wholeRendering(markdown, true), qPrintable(markdown));
        }
    }

    // Paced: the first text shows at once, pieces that come too soon show together once the
    // interval is over, a piece after it shows at once, and the end of the stream shows
    // everything without waiting.
    void pacedStreamShowsFirstTextAtOnceThenInIntervals()
    {
        // The document's waiting follows this clock, so time moves here by advance() alone and the
        // test need not sleep. Declared before the document, it also outlives it.
        ManualClock clock;
        MarkdownDocument doc;
        doc.setPaced(true);
        doc.setStreaming(true);
        doc.setText(QStringLiteral("One"));
        QCOMPARE(doc.blocks()[0].html, QStringLiteral("One"));
        doc.setText(QStringLiteral("One two"));
        doc.setText(QStringLiteral("One two three"));
        QCOMPARE(doc.blocks()[0].html, QStringLiteral("One"));
        // One millisecond short of the interval the first text still stands; the next one
        // completes it, and the newest text shows, with "One two" never shown by itself.
        clock.advance(ShowPace::fastestMs - 1);
        QCOMPARE(doc.blocks()[0].html, QStringLiteral("One"));
        clock.advance(1);
        QCOMPARE(doc.blocks()[0].html, QStringLiteral("One two three"));
        QCOMPARE(clock.pending(), 0); // no text waits, so nothing is set to wake
        // A text that comes once the interval is over shows at once.
        clock.advance(ShowPace::fastestMs);
        doc.setText(QStringLiteral("One two three four"));
        QCOMPARE(doc.blocks()[0].html, QStringLiteral("One two three four"));
        // This comes with no time passed since the last text showed, so it would have to wait; the
        // end of the stream shows it instead.
        doc.setText(QStringLiteral("One two three four five"));
        doc.setStreaming(false);
        QCOMPARE(doc.blocks()[0].html, QStringLiteral("One two three four five"));
        clock.advance(1000);
        QCOMPARE(clock.pending(), 0); // nothing keeps ticking once it is all shown
    }

    // A text whose parse outlasts the budget shows as plain, escaped text at once, then as it
    // renders whole when the worker thread is done; streamed or set whole.
    void slowParseShowsPlainTextUntilItLands_data()
    {
        QTest::addColumn<QString>("markdown");
        // The number of characters per piece, where 0 means the text is set in one call.
        QTest::addColumn<int>("piece");
        // Begins with a tag, so that the plain text shown first also proves it is escaped. The
        // brackets after it make 18000 characters that are slow to parse.
        const QString brackets =
            QStringLiteral("<b>x</b>\n\n") + QStringLiteral("![[]()").repeated(3000);
        const QString table = QStringLiteral("|") + QStringLiteral(" a |").repeated(600) +
                              QStringLiteral("\n|") + QStringLiteral("---|").repeated(600) +
                              QStringLiteral("\n|") + QStringLiteral(" *1* |").repeated(600) +
                              QStringLiteral("\n\n[l][1]\n\n[1]: https://example.com/\n");
        QTest::newRow("image brackets, whole") << brackets << 0;
        QTest::newRow("wide table, whole") << table << 0;
        QTest::newRow("image brackets, streamed") << brackets << 1500;
        QTest::newRow("wide table, streamed") << table << 1000;
    }
    void slowParseShowsPlainTextUntilItLands()
    {
        QFETCH(QString, markdown);
        QFETCH(int, piece);
        MarkdownDocument doc;
        doc.setMessageId(messageId);
        // With no time allowed, the parse outlasts its budget however fast the machine is.
        doc.setParseBudgetMs(0);
        if (piece > 0) {
            stream(doc, markdown, piece);
            // The streamed parse lands first, so that ending the stream starts from a settled
            // document; the wait after the branches covers the parse this sets off.
            QVERIFY(settle(doc));
            doc.setStreaming(false);
        } else {
            doc.setText(markdown);
            // Checked before any event is handled, so the worker's result cannot have replaced the
            // plain text yet.
            QVERIFY(doc.showsPlainText());
            QVERIFY(doc.blocks()[0].html.startsWith(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")) ||
                    doc.blocks()[0].html.startsWith(QStringLiteral("| a |")));
        }
        QVERIFY(settle(doc));
        QVERIFY(!doc.showsPlainText());
        QCOMPARE(rendering(doc), wholeRendering(markdown));
    }

    // A huge text is laid out a part at a time, each part ending after a line; a text that
    // streams on past the part shown changes nothing shown; each "Show More" adds a part, and
    // the last part ends the text as rendered whole.
    void hugeTextsShowInParts()
    {
        QString markdown;
        // Stops at 77 paragraphs and 2531 characters, which is more than two parts of 1000.
        for (int i = 0; markdown.size() < 2500; ++i)
            markdown += QStringLiteral("Paragraph %1 with *some* words.\n\n").arg(i);
        MarkdownDocument doc;
        doc.setMessageId(messageId);
        doc.setPartLength(1000);
        doc.setStreaming(true);
        stream(doc, markdown.left(1500), 100);
        QVERIFY(settle(doc));
        // A part ends after a line. The last blank line within 1000 characters ends at 980, so at
        // least 520 of the 1500 stay hidden.
        QVERIFY(doc.hiddenLength() > 500);
        QVERIFY(!doc.showMoreText().isEmpty());
        const QStringList firstPart = rendering(doc);
        // The last block shown is a complete paragraph, not one cut at the part's length. Its
        // source may end in a line break, hence the trim.
        QVERIFY(doc.blocks().constLast().source.trimmed().endsWith(QStringLiteral("words.")));
        // More text beyond the part: nothing shown changes, nothing is rendered.
        QSignalSpy rows(&doc, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&doc, &QAbstractItemModel::rowsInserted);
        QSignalSpy hidden(&doc, &MarkdownDocument::hiddenLengthChanged);
        doc.setText(markdown);
        QCOMPARE(hidden.size(), 1); // the offer to show more follows the text
        QVERIFY(settle(doc));
        QCOMPARE(rendering(doc), firstPart);
        QCOMPARE(rows.size() + inserted.size(), 0);
        doc.setStreaming(false);
        QVERIFY(settle(doc));
        QCOMPARE(doc.text(), markdown);
        while (doc.hiddenLength() > 0) {
            // Every showMore() must hide less than before, or this loop would not end. The name
            // covers the signal spy above within the loop.
            const qsizetype hidden = doc.hiddenLength();
            doc.showMore();
            QVERIFY(doc.hiddenLength() < hidden);
            QVERIFY(settle(doc));
        }
        QCOMPARE(doc.showMoreText(), QString());
        QCOMPARE(rendering(doc), wholeRendering(markdown));
    }

    void deepNestingIsBounded()
    {
        MarkdownDocument doc;
        // Three kinds of deep nesting in one text: 20000 quote marks, 2000 list marks on one line,
        // and 5000 stars on either side of a letter.
        doc.setText(QString(20000, u'>') + QStringLiteral(" deep\n\n") +
                    QStringLiteral("- ").repeated(2000) + QStringLiteral("x\n\n") +
                    QStringLiteral("*").repeated(5000) + QStringLiteral("a") +
                    QStringLiteral("*").repeated(5000));
        QVERIFY(settle(doc));
        QVERIFY(doc.count() >= 2);
        // Without a bound the first block could hold 20000 nested quotes. The exact number of
        // blocks is left open above, as it depends on where the nesting stops.
        QVERIFY(doc.blocks()[0].html.count(QStringLiteral("<blockquote>")) <=
                MarkdownParser::maxNesting);
    }

    void themeSwitchRecoloursCode()
    {
        MarkdownDocument doc;
        doc.setText(QStringLiteral("```swift\nlet x = 1\n```"));
        // Kept before the switch, as the document then holds the recoloured html.
        const QString light = doc.blocks()[0].codeHtml;
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        // No text is set here; the change of theme alone must render the code again and announce
        // its row once.
        doc.setDark(true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(doc.blocks()[0].codeHtml != light);
        // "let" is a keyword, so the dark theme's keyword colour has to appear in the html.
        QVERIFY(doc.blocks()[0].codeHtml.contains(
            CodeTheme::dark().tokenColors[TokenKind::Keyword].name()));
    }
};

// Starts a core application without a window system, which still gives the event handling that the
// waits rely on. The include after it brings in the meta-object code for a Q_OBJECT class declared
// in a source file.
QTEST_GUILESS_MAIN(TestMarkdownDocument)
#include "tst_markdowndocument.moc"
