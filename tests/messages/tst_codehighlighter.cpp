/*
 * Checks Swift tokenizing and the colouring built on it. The grammar pushes its output into an
 * OutputBuilder, so the first tests pass a recording builder and compare both the token list and
 * the rejoined text with the input. The later tests go through TextOutputFormat and
 * ThemedCodeHighlighter instead and look at the coloured pieces that come out.
 */
#include "SwiftGrammar.h"
#include "TextOutputFormat.h"
#include "ThemedCodeHighlighter.h"

#include <QtTest>

namespace {
// Records what the grammar emits, as "kind:text" for tokens, "plain:text" and "ws".
struct Recorder : OutputBuilder {
    // Filled by addToken alone. Plain text and whitespace reach only joined, which is why expected
    // lists leave out names such as x and punctuation such as the colon.
    QStringList tokens;
    QString joined;
    void addToken(const QString &text, TokenKind kind) override
    {
        // Indexed by the enum's integer value, so the order must follow TokenKind's declaration
        // and a new kind needs an entry here.
        static const char *names[] = {"keyword",   "type",      "string",        "number",
                                      "comment",   "attribute", "preprocessing", "property",
                                      "dotAccess", "call"};
        tokens << QString::fromLatin1(names[int(kind)]) + u':' + text;
        joined += text;
    }
    void addPlainText(const QString &text) override { joined += text; }
    void addWhitespace(const QString &text) override { joined += text; }
};
} // namespace

class TestCodeHighlighter : public QObject {
    Q_OBJECT
private slots:
    void swiftTokenKinds_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("keywords and types")
            << "let x: Int = 0" << QStringList{"keyword:let", "type:Int", "number:0"};
        // In 1...5 the dots must not be taken as a decimal point: two separate numbers are
        // expected.
        QTest::newRow("numbers") << "0x1F + 1_000 + 3.14e-2 + 1...5"
                                 << QStringList{"number:0x1F", "number:1_000", "number:3.14e-2",
                                                "number:1", "number:5"};
        QTest::newRow("line comment")
            << "x // note: \"no string\"\ny" << QStringList{"comment:// note: \"no string\""};
        // Comments nest: the first closing mark only ends the inner comment, so "still" belongs to
        // the token and let comes after it.
        QTest::newRow("nested block comment")
            << "/* a /* b */ still */ let"
            << QStringList{"comment:/* a /* b */ still */", "keyword:let"};
        // Two openings and one close leave the depth at one, so the comment runs to the end of the
        // input.
        QTest::newRow("unterminated block comment")
            << "/* open /* deeper */" << QStringList{"comment:/* open /* deeper */"};
        // An interpolation splits the string into two tokens. Its delimiters and the name before
        // the dot are emitted as plain text, so only count shows up between the halves.
        QTest::newRow("string with interpolation")
            << "\"a \\(name.count) b\""
            << QStringList{"string:\"a ", "property:count", "string: b\""};
        // The parenthesis that closes f(1) must not end the interpolation; only the next one
        // returns to the string.
        QTest::newRow("interpolation with parentheses")
            << "\"\\(f(1)) end\""
            << QStringList{"string:\"", "call:f", "number:1", "string: end\""};
        QTest::newRow("escaped quote")
            << "\"say \\\"hi\\\"\"" << QStringList{"string:\"say \\\"hi\\\"\""};
        QTest::newRow("multi-line string") << "\"\"\"\nline \"quoted\"\n\"\"\""
                                           << QStringList{"string:\"\"\"\nline \"quoted\"\n\"\"\""};
        QTest::newRow("attributes and directives")
            << "@MainActor #if DEBUG"
            << QStringList{"attribute:@MainActor", "preprocessing:#if", "type:DEBUG"};
        QTest::newRow("property and implicit member")
            << "view.frame = .zero" << QStringList{"property:frame", "dotAccess:zero"};
        QTest::newRow("call") << "print(value)" << QStringList{"call:print"};
        QTest::newRow("unterminated string ends at line break")
            << "\"open\nlet" << QStringList{"string:\"open", "keyword:let"};
    }
    void swiftTokenKinds()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, tokens);
        Recorder recorder;
        SwiftGrammar::highlight(code, recorder);
        QCOMPARE(recorder.tokens, tokens);
        // Nothing is lost or doubled.
        QCOMPARE(recorder.joined, code);
    }

    void hostileInputKeepsEveryCharacter()
    {
        // Makes 200 nested strings and interpolations, three comment openings, 5000 parentheses, a
        // null character and a lone surrogate: 5610 code units. Only the rejoined text is
        // compared, since no particular tokens are expected.
        QString deep;
        for (int i = 0; i < 200; ++i)
            deep += QStringLiteral("\"\\(");
        deep += QStringLiteral("/* /* /*") + QString(5000, u'(') + QChar(0) + QChar(0xD800);
        Recorder recorder;
        SwiftGrammar::highlight(deep, recorder);
        QCOMPARE(recorder.joined, deep);
    }

    void builderColourRules()
    {
        // Only keywords have a colour here, so the pieces show each rule: a keyword takes its own,
        // whitespace gets none, and a type missing from the table falls back to the plain text
        // colour.
        CodeTheme theme;
        theme.plainTextColor = Qt::gray;
        theme.tokenColors = {{TokenKind::Keyword, Qt::red}};
        TextOutputFormat format(theme);
        auto builder = format.makeBuilder();
        builder.addToken(QStringLiteral("let"), TokenKind::Keyword);
        builder.addWhitespace(QStringLiteral(" "));
        builder.addToken(QStringLiteral("Foo"), TokenKind::Type); // no colour in the table
        builder.addPlainText(QStringLiteral("<&>"));
        const StyledText text = builder.build();
        QCOMPARE(text.pieces.size(), 4);
        QCOMPARE(text.pieces[0].color, QColor(Qt::red));
        QVERIFY(!text.pieces[1].color.has_value());
        QCOMPARE(text.pieces[2].color, QColor(Qt::gray));
        QCOMPARE(text.pieces[3].color, QColor(Qt::gray));
        QCOMPARE(text.plainText(), QStringLiteral("let Foo<&>"));
        QVERIFY(text.toHtml().contains(QStringLiteral("&lt;&amp;&gt;")));
        // Each build starts from a fresh builder.
        QVERIFY(format.makeBuilder().accumulatedText().isEmpty());
    }

    void codeWithoutLanguageStaysUncoloured()
    {
        // An empty language skips the grammar: the whole code comes back as one piece without even
        // the plain text colour.
        ThemedCodeHighlighter highlighter(CodeTheme::dark());
        const StyledText plain = highlighter.highlightCode(QStringLiteral("let x = 1"), {});
        QCOMPARE(plain.pieces.size(), 1);
        QVERIFY(!plain.pieces[0].color.has_value());
        // Any named language is read with the Swift grammar.
        const StyledText python =
            highlighter.highlightCode(QStringLiteral("let x = 1"), QStringLiteral("python"));
        QCOMPARE(python.pieces[0].color, CodeTheme::dark().tokenColors[TokenKind::Keyword]);
    }
};

QTEST_GUILESS_MAIN(TestCodeHighlighter)
#include "tst_codehighlighter.moc"
