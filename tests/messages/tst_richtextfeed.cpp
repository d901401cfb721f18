// The rich text views of the real QML module, offscreen: a growing text appended in place
// gives the document that setting it whole gives, and anything else is set whole.
#include "RichTextFeed.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Gives one view a sequence of html strings and a second view only the last, then compares the two
// documents by plain text, html, text runs and block count. init() builds both views afresh for
// each data row and cleanup() destroys them, so the feed's append and set counters start from zero
// each time. Those counters are checked as well, because setting everything whole would also
// produce equal documents. The import macro links in the statically built QML plugin, which the
// scene's "import Tavix" relies on.
Q_IMPORT_QML_PLUGIN(TavixPlugin)

namespace {
// arg() replaces only the %1; the percent sign in 125% is not followed by a digit, so it stays as
// it is.
const QString paragraph = QStringLiteral("<p style=\"line-height:125%;margin:0\">%1</p>");

// The view must have a textDocument property of this type, as the value is dereferenced unchecked.
// The caller only borrows the document and must not use it once the scene is gone.
QTextDocument *documentOf(QQuickItem *view)
{
    return view->property("textDocument").value<QQuickTextDocument *>()->textDocument();
}

// Every run of text with every property of its format, including those html does not show.
QStringList fragments(const QTextDocument *doc)
{
    QStringList out;
    // An empty block has no fragments and so adds no entry here, which is why the tests compare
    // blockCount() separately.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QString line;
            // The temporary QDebug is destroyed at the end of this statement, so its output is
            // complete in line before line is added to the list.
            QDebug(&line) << it.fragment().text() << it.fragment().charFormat().properties();
            out << line;
        }
    }
    return out;
}
} // namespace

// Qt Test runs init() and cleanup() around each test and each data row. The engine is shared
// between them, while the scene and the pointers into it are valid only from one init() to the
// next cleanup().
class TestRichTextFeed : public QObject {
    Q_OBJECT
private:
    // Parented to the test object in initTestCase(), so it outlives every scene created from it.
    QQmlEngine *engine = nullptr;
    // Owns the root item and, through it, both views; grown and whole are plain pointers into this
    // tree.
    std::unique_ptr<QQuickItem> scene;
    QQuickItem *grown = nullptr; // takes each html while growing
    QQuickItem *whole = nullptr; // takes only the last, whole

private slots:
    void initTestCase()
    {
        engine = new QQmlEngine(this);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    void init()
    {
        QQmlComponent component(engine);
        // The two views differ only in growing, apart from their names. The equal widths keep
        // layout from being a source of difference.
        component.setData("import QtQuick\nimport Tavix\nItem {\n"
                          "  RichTextView { objectName: 'grown'; width: 300; growing: true }\n"
                          "  RichTextView { objectName: 'whole'; width: 300 }\n}\n",
                          QUrl());
        // create() hands ownership to the caller. The cast gives null if creation failed, and the
        // next line then reports the QML error; a failure here also keeps the test body from
        // running.
        scene.reset(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(scene, qPrintable(component.errorString()));
        grown = scene->findChild<QQuickItem *>(QStringLiteral("grown"));
        whole = scene->findChild<QQuickItem *>(QStringLiteral("whole"));
        QVERIFY(grown && whole);
    }

    void cleanup() { scene.reset(); }

    // Supplies the rows for growingTextMatchesWholeText(). The steps column holds successive html
    // values and appends says how many of them must be applied in place; the others must be set
    // whole. The first html has nothing to extend, so a row of n steps expects at most n - 1
    // appends: "words" has 4 steps, 3 appends and therefore 1 set.
    void growingTextMatchesWholeText_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("appends");
        const auto p = [](const char *inner) { return paragraph.arg(QString::fromUtf8(inner)); };
        QTest::newRow("words") << QStringList{p("Here"), p("Here is a"), p("Here is a short"),
                                              p("Here is a short guide.")}
                               << 3;
        // Html folds runs of white space, so "c  d\nee" has to appear as "c d ee" when appended
        // too, and entities have to arrive as the characters they stand for.
        QTest::newRow("entities and folded spaces")
            << QStringList{p("a &lt;b"), p("a &lt;b&gt; &amp; c"), p("a &lt;b&gt; &amp; c  d\nee"),
                           p("a &lt;b&gt; &amp; c  d\nee &quot;f&#39;")}
            << 3;
        // The first two changes only add text at the end. The last one puts " the" inside the
        // earlier bold run and drops the tail, so it is set whole: 4 steps give 2 appends and 2
        // sets.
        QTest::newRow("after bold, inside bold")
            << QStringList{p("<b>Check</b> it"), p("<b>Check</b> it, not"),
                           p("<b>Check</b> it, not <b>eof</b>"), p("<b>Check the</b> it")}
            << 2;
        QTest::newRow("after code")
            << QStringList{p("use <code>getline</code>"), p("use <code>getline</code> to read")}
            << 1;
        // The new text follows </b> but is still inside the link, and this has to be set whole.
        // Compare "after code", where the text follows an element that leaves nothing open around
        // it.
        QTest::newRow("after bold inside a link")
            << QStringList{p("<a href=\"https://example.com/\"><b>std</b></a>"),
                           p("<a href=\"https://example.com/\"><b>std</b>::getline</a>")}
            << 0;
        QTest::newRow("code and bold opened, grown and closed")
            << QStringList{p("use"),
                           p("use <code>std::</code>"),
                           p("use <code>std::getline</code>"),
                           p("use <code>std::getline</code> to read"),
                           p("use <code>std::getline</code> to read <b>each</b> line"),
                           p("use <code>std::getline</code> to read <b>each</b> line <i>and</i> "
                             "<s>skip</s> none")}
            << 5;
        // An element may open inside bold that is still open. The last step then adds text after
        // both have closed, which must be neither code nor bold.
        QTest::newRow("code inside open bold")
            << QStringList{p("<b>Read</b>"), p("<b>Read <code>eof</code></b>"),
                           p("<b>Read <code>eof()</code></b>, not")}
            << 2;
        // Here " c" returns to the outer bold after a nested italic run has ended, so the format
        // at the end of the document is not the one it needs.
        QTest::newRow("text where an outer element's format is unknown")
            << QStringList{p("<b>a <i>b</i></b>"), p("<b>a <i>b</i> c</b>")} << 0;
        // Opening a link forces a whole set, whereas the "link text" row shows that plain text
        // after a finished link can be appended.
        QTest::newRow("new link") << QStringList{p("see"),
                                                 p("see <a href=\"https://example.com/\">docs</a>")}
                                  << 0;
        // Growth happens in front of the closing tags: "tw" becomes "two and" while </li></ol>
        // still follows. The next step opens a new item and also counts as an append.
        QTest::newRow("list item")
            << QStringList{QStringLiteral("<ol start=\"1\"><li>one</li><li>tw</li></ol>"),
                           QStringLiteral("<ol start=\"1\"><li>one</li><li>two and</li></ol>"),
                           QStringLiteral("<ol start=\"1\"><li>one</li><li>two and</li><li>three"
                                          "</li></ol>"),
                           QStringLiteral("<ol start=\"1\"><li>one</li><li>two and</li><li>three"
                                          " more</li></ol>")}
            << 3;
        // appendCount() counts html changes, not pieces of text. The last step finishes one item
        // and adds two more, yet it is a single append.
        QTest::newRow("list items with text before them")
            << QStringList{QStringLiteral("<ol start=\"1\"><li>one</li><li>tw</li></ol>"),
                           QStringLiteral("<ol start=\"1\"><li>one</li><li>two.</li><li>Thr</li>"
                                          "</ol>"),
                           QStringLiteral("<ol start=\"1\"><li>one</li><li>two.</li><li>Three "
                                          "<code>x</code></li><li><b>Four</b></li><li>Five</li>"
                                          "</ol>")}
            << 2;
        // Items that follow a bold one, such as "Small" after "Large", must not inherit its bold
        // format.
        QTest::newRow("list item after bold")
            << QStringList{QStringLiteral("<ul><li><b>Check</b></li></ul>"),
                           QStringLiteral("<ul><li><b>Check</b>, not</li></ul>"),
                           QStringLiteral("<ul><li><b>Check</b>, not</li><li>Files</li></ul>"),
                           QStringLiteral("<ul><li><b>Check</b>, not</li><li>Files</li>"
                                          "<li><b>Large</b></li></ul>"),
                           QStringLiteral("<ul><li><b>Check</b>, not</li><li>Files</li>"
                                          "<li><b>Large</b></li><li>Small</li></ul>")}
            << 4;
        const QString table =
            QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\">%1</table>");
        QTest::newRow("table cell") << QStringList{table.arg("<tr><th>Task</th><th>To</th></tr>"),
                                                   table.arg("<tr><th>Task</th><th>Tool</th></tr>")}
                                    << 1;
        // The growing cell is not the last one: "N" becomes "Notes" while empty cells follow it.
        // Later steps move on to the next row's cells and finally add a row, each as one append.
        QTest::newRow("table cells in the middle")
            << QStringList{table.arg("<tr><th>Task</th><th>Tool</th><th></th></tr>"
                                     "<tr><td>Lines</td><td></td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th><th>N</th></tr>"
                                     "<tr><td>Lines</td><td></td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th><th>Notes</th></tr>"
                                     "<tr><td>Lines</td><td></td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th><th>Notes</th></tr>"
                                     "<tr><td>Lines of text</td><td></td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th><th>Notes</th></tr>"
                                     "<tr><td>Lines of text</td><td>std</td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th><th>Notes</th></tr>"
                                     "<tr><td>Lines of text</td><td>std</td><td></td></tr>"
                                     "<tr><td>Whole</td><td></td><td></td></tr>")}
            << 5;
        // A single step may lengthen one cell, fill an empty one with code and add a row, and
        // still has to count as one append.
        QTest::newRow("table rows")
            << QStringList{table.arg("<tr><th>Task</th><th>Tool</th></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th></tr>"
                                     "<tr><td>Lines</td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th></tr>"
                                     "<tr><td>Lines of text</td><td><code>std</code></td></tr>"
                                     "<tr><td>Whole <b>file</b></td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th></tr>"
                                     "<tr><td>Lines of text</td><td><code>std</code></td></tr>"
                                     "<tr><td>Whole <b>file</b></td><td>read</td></tr>"
                                     "<tr><td>Huge</td><td></td></tr><tr><td></td><td></td></tr>")}
            << 3;
        // Code is opened in an empty cell, lengthened, and then followed by plain text in the same
        // cell.
        QTest::newRow("code in cells")
            << QStringList{table.arg("<tr><th>Task</th><th>Tool</th></tr>"
                                     "<tr><td>Lines</td><td></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th></tr>"
                                     "<tr><td>Lines</td><td><code>std</code></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th></tr>"
                                     "<tr><td>Lines</td><td><code>std::getline</code></td></tr>"),
                           table.arg("<tr><th>Task</th><th>Tool</th></tr>"
                                     "<tr><td>Lines</td><td><code>std::getline</code> is"
                                     "</td></tr>")}
            << 3;
        QTest::newRow("link text")
            << QStringList{p("see <a href=\"https://example.com/a\">docs</a> and"),
                           p("see <a href=\"https://example.com/a\">docs</a> and more")}
            << 1;
        // The asterisk disappears from the visible text once the word turns italic, so "Hello
        // *world" is not the start of "Hello world" and cannot be extended.
        QTest::newRow("not an extension")
            << QStringList{p("Hello *world"), p("Hello <i>world</i>"), p("Goodbye")} << 0;
        // No step may be appended here, although the text mostly gets longer: the values involve a
        // trailing newline, a line separator and a no-break space.
        QTest::newRow("ends in space or control")
            << QStringList{p("a"), p("a b\n"), p("a b\u2028c"), p("a b\u2028c\u00a0d")} << 0;
        // Unlike in p, white space inside pre is kept, so newlines start new lines and double
        // spaces remain.
        const auto pre = [](const char *inner) {
            return QStringLiteral("<pre style=\"line-height:125%\">%1</pre>")
                .arg(QString::fromUtf8(inner));
        };
        // The last line can change colour as it grows: plain "#inc" becomes a coloured "#include",
        // and "in" becomes a coloured "int". Those steps must still be appends, so the last line's
        // formats have to be replaced and not just continued. Of the 5 steps, the first two are
        // set whole and the other three are appended.
        QTest::newRow("code whose last line takes its colours")
            << QStringList{pre("<span style=\"color:#8b1a1a\">#include</span> &lt;fstream&gt;"),
                           pre("<span style=\"color:#8b1a1a\">#include</span> &lt;fstream&gt;\n"
                               "#inc"),
                           pre("<span style=\"color:#8b1a1a\">#include</span> &lt;fstream&gt;\n"
                               "<span style=\"color:#8b1a1a\">#include</span> "
                               "&lt;string&gt;\n\nin"),
                           pre("<span style=\"color:#8b1a1a\">#include</span> &lt;fstream&gt;\n"
                               "<span style=\"color:#8b1a1a\">#include</span> &lt;string&gt;\n\n"
                               "<span style=\"color:#0033b3\">int</span> main()\n{\n    x  =  1;"),
                           pre("<span style=\"color:#8b1a1a\">#include</span> &lt;fstream&gt;\n"
                               "<span style=\"color:#8b1a1a\">#include</span> &lt;string&gt;\n\n"
                               "<span style=\"color:#0033b3\">int</span> main()\n{\n    x  =  "
                               "1;\n}")}
            << 3; // the second line takes the first one's bottom margin
        // The text only gets shorter, from three lines to two to one, yet one append is expected:
        // the counter also covers an in-place change that removes a last line.
        QTest::newRow("code that lost its last line")
            << QStringList{pre("a\nb\nc"), pre("a\nb"), pre("a")} << 1;
        // The first html leaves its link unclosed. The second closes it and adds " first" outside
        // it, which must not become part of the link.
        QTest::newRow("paragraphs")
            << QStringList{QStringLiteral("<h2>Read</h2>") +
                               p("Open the <a href=\"https://example.com/\">file"),
                           QStringLiteral("<h2>Read</h2>") +
                               p("Open the <a href=\"https://example.com/\">file</a> first")}
            << 1;
        QTest::newRow("quote") << QStringList{QStringLiteral(
                                                  "<blockquote><p>Keep</p></blockquote>"),
                                              QStringLiteral("<blockquote><p>Keep error handling"
                                                             "</p></blockquote>")}
                               << 1;
    }

    // Each step is appended where it can be; the document is then what the last step set
    // whole gives, in text and in every format, down to the runs of text.
    void growingTextMatchesWholeText()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, appends);
        auto *feed = grown->findChild<RichTextFeed *>(QStringLiteral("feed"));
        QVERIFY(feed);
        // Nothing waits for the event loop before the checks below, so the feed has to apply each
        // html while the property is being set.
        for (const QString &html : std::as_const(steps))
            grown->setProperty("html", html);
        whole->setProperty("html", steps.last());
        QCOMPARE(feed->appendCount(), appends);
        // Together with the check above, this requires every step to be either one append or one
        // set, never both or neither.
        QCOMPARE(feed->setCount(), int(steps.size()) - appends);
        QCOMPARE(documentOf(grown)->toPlainText(), documentOf(whole)->toPlainText());
        QCOMPARE(documentOf(grown)->toHtml(), documentOf(whole)->toHtml());
        QCOMPARE(fragments(documentOf(grown)), fragments(documentOf(whole)));
        QCOMPARE(documentOf(grown)->blockCount(), documentOf(whole)->blockCount());
    }

    // When the text stops growing it is set whole once, unless it already was.
    void endOfGrowingSetsAppendedTextWhole()
    {
        auto *feed = grown->findChild<RichTextFeed *>(QStringLiteral("feed"));
        grown->setProperty("html", paragraph.arg(QStringLiteral("Read")));
        grown->setProperty("html", paragraph.arg(QStringLiteral("Read the file")));
        QCOMPARE(feed->appendCount(), 1);
        // The first html was set and the second appended, so setCount() is 1 before this and 2
        // after it.
        grown->setProperty("growing", false);
        QCOMPARE(feed->setCount(), 2);
        // Switching growing on and off without new html must not set the text again, because the
        // document already came from a whole set.
        grown->setProperty("growing", true);
        grown->setProperty("growing", false);
        QCOMPARE(feed->setCount(), 2);
        // With growing off, even a plain extension is set whole: appendCount() stays at 1 and
        // setCount() goes from 2 to 3.
        grown->setProperty("html", paragraph.arg(QStringLiteral("Read the file, then")));
        QCOMPARE(feed->appendCount(), 1);
        QCOMPARE(feed->setCount(), 3);
        whole->setProperty("html", paragraph.arg(QStringLiteral("Read the file, then")));
        QCOMPARE(documentOf(grown)->toHtml(), documentOf(whole)->toHtml());
    }

    // Text selected while the text grows stays selected.
    void selectionStaysWhileAppending()
    {
        grown->setProperty("html", paragraph.arg(QStringLiteral("Read a file")));
        // Positions 0 to 4 cover "Read", the end being exclusive. The selection is made before the
        // next html arrives, so it survives only if that update leaves the existing text in place.
        QMetaObject::invokeMethod(grown, "select", Q_ARG(int, 0), Q_ARG(int, 4));
        grown->setProperty("html", paragraph.arg(QStringLiteral("Read a file line by line")));
        QCOMPARE(grown->property("selectedText").toString(), QStringLiteral("Read"));
    }
};

// Supplies main() with the application object. The moc output has to be included after the class,
// because a Q_OBJECT class defined in a source file has no header for its generated code to
// include.
QTEST_MAIN(TestRichTextFeed)
#include "tst_richtextfeed.moc"
