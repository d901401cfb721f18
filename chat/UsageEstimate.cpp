#include "chat/UsageEstimate.h"

#include "chat/ChatRequest.h"
#include "records/AiChat.h"
#include "records/Message.h"

#include <QTextBoundaryFinder>

namespace {
constexpr qint64 imageCharacters = 340;
}

namespace UsageEstimate {

qint64 characterCount(const QString &text)
{
    // Counted a line at a time: no character joins one across a line feed, and in a line of
    // ASCII every character stands alone but a CR LF pair, so only lines with other
    // characters need the (slow) boundary finder. A long draft is counted on every keystroke.
    qint64 count = 0;
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype start = 0; start < size;) {
        qsizetype end = start;
        bool ascii = true;
        qint64 pairs = 0;
        while (end < size) {
            const char16_t c = data[end].unicode();
            ++end;
            if (c == u'\n') {
                pairs += end - start > 1 && data[end - 2] == u'\r';
                break;
            }
            ascii = ascii && c < 0x80;
        }
        if (ascii) {
            count += end - start - pairs;
        } else {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, data + start, end - start);
            while (finder.toNextBoundary() >= 0)
                ++count;
        }
        start = end;
    }
    return count;
}

qint64 tokens(qint64 characters)
{
    return std::max<qint64>(1, (characters + 3) / 4);
}

qint64 completionTokens(const QString &answer)
{
    return tokens(characterCount(answer));
}

qint64 promptTokens(const AiChat *chat)
{
    qint64 characters = characterCount(ChatRequest::systemPrompt(chat));
    if (chat) {
        QList<Message *> messages = chat->sortedMessages();
        if (!messages.isEmpty())
            messages.removeLast();
        for (const Message *message : std::as_const(messages))
            characters +=
                characterCount(message->content()) + imageCharacters * message->images().size();
    }
    return tokens(characters);
}

qint64 nextRequestCharacters(const AiChat *chat)
{
    qint64 characters = characterCount(ChatRequest::systemPrompt(chat));
    if (chat) {
        for (const Message *message : chat->sortedMessages())
            characters +=
                characterCount(message->content()) + imageCharacters * message->images().size();
    }
    return characters;
}

qint64 imageCharacterCount()
{
    return imageCharacters;
}

std::pair<qint64, qint64> titleTokens(const QString &text)
{
    const qint64 characters =
        characterCount(ChatRequest::titleSystemPrompt()) +
        characterCount(ChatRequest::titlePromptPrefix() + text + QStringLiteral("."));
    return {tokens(characters), tokens(ChatRequest::maxTitleCharacters)};
}

} // namespace UsageEstimate
