/*
 * Composes the JSON a chat server receives, from a chat's records or from a single text that needs
 * a title. For an answer, streamBody settles the context length, derives the answer's limit from
 * it, lets fit choose how much of the chat goes, and hands the chosen start index to messages.
 * Both fit and messages read the chat's sorted messages for themselves, so the chat must not
 * change between the two calls, or the index points at another message. Nothing is kept from one
 * call to the next. A null chat is accepted and gives the default prompt, model and temperature.
 */
#include "chat/ChatRequest.h"

#include "core/AppInfo.h"
#include "core/LanguageModelCatalog.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordStore.h"

#include <QStringList>

#include <limits>

namespace {
// The content is an array with one typed part rather than a bare string, the same shape
// imageMessage uses, so both kinds of message can stand side by side in one request.
QJsonObject textMessage(const QString &role, const QString &text)
{
    const QJsonObject part{{QStringLiteral("type"), QStringLiteral("text")},
                           {QStringLiteral("text"), text}};
    return QJsonObject{{QStringLiteral("role"), role},
                       {QStringLiteral("content"), QJsonArray{part}}};
}

QJsonObject imageMessage(const QByteArray &data)
{
    // The stored bytes go out as they are; the media type is always declared as JPEG.
    const QString url =
        QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(data.toBase64());
    const QJsonObject imageUrl{{QStringLiteral("url"), url},
                               {QStringLiteral("detail"), QStringLiteral("high")}};
    const QJsonObject part{{QStringLiteral("type"), QStringLiteral("image_url")},
                           {QStringLiteral("image_url"), imageUrl}};
    return QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                       {QStringLiteral("content"), QJsonArray{part}}};
}
} // namespace

namespace ChatRequest {

QString defaultSystemPrompt()
{
    const QString a = QString::fromUtf8(AppInfo::latexServiceBase);
    const QString q = QStringLiteral("\"");
    // One entry per line of the prompt; the empty QString leaves a blank line before the last one.
    // The service base is joined directly to "png.image?", so it has to end with its own
    // separator. Backslashes doubled here reach the model as single ones.
    const QStringList lines{
        QStringLiteral("    You are helpful assistance."),
        QStringLiteral("    When you show any formual, for example [ \\text{Cost for 226 tokens} = "
                       "\\frac{\\text{Cost for 1 million tokens}}{\\text{1 million tokens}} "
                       "\\times \\text{226 tokens} ], "),
        QStringLiteral("    you SHOULD set ") + q + a +
            QStringLiteral("png.image?\\large\\fg{white}\\") + q +
            QStringLiteral(" before formaula and return it as an image for the markdown. "),
        QStringLiteral("    You should not wrap folmulas with ") + q + QStringLiteral("[") + q +
            QStringLiteral(" and ") + q + QStringLiteral("]") + q + QStringLiteral("."),
        QStringLiteral("    For example the latext URL is ") + a +
            QStringLiteral("png.image?\\large\\fg{white}\\[x=\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a}] "
                           "for the formula '[ x=\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a} ]'."),
        QStringLiteral("    The results should be returned as ![Alt text](") + a +
            QStringLiteral("png.image?\\large\\fg{white}\\[x=\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a}])"),
        QStringLiteral("    All spaces in the URL should be replaced with dash (-). The latex "
                       "formula should not contain any spaces."),
        QStringLiteral("    For example ") + a +
            QStringLiteral("png.image?\\large\\fg{white}\\[\\text{Cost-for-226-tokens}\\approx"
                           "\\frac{250}{1,000,000}\\times226=0.0565\\text{ cents}] SHOULD BE "),
        QStringLiteral("    ") + a +
            QStringLiteral("png.image?\\large\\fg{white}\\text{Cost-for-226-tokens}\\approx"
                           "\\frac{250}{1,000,000}\\times226=0.0565\\text{-cents}"),
        QString(),
        QStringLiteral("    If someone asks you about your model, you should say that you are a "
                       "large language model optimized to your request."),
    };
    return lines.join(QLatin1Char('\n'));
}

QString titleSystemPrompt()
{
    return QStringLiteral(
        "You are a helpful assistant that creates concise, descriptive titles for "
        "conversations. Create a title that captures the main topic or purpose of the user's "
        "message in 3-6 words. Do not use quotes or special characters.");
}

QString titlePromptPrefix()
{
    return QStringLiteral(
        "Create a short title for this message using the language provided in the message: ");
}

QString systemPrompt(const AiChat *chat)
{
    const Agent *agent = chat ? chat->agent() : nullptr;
    // Only a prompt of no characters at all falls back to the default; one made of spaces is sent
    // as it stands.
    if (agent && !agent->systemPromt().isEmpty())
        return agent->systemPromt();
    return defaultSystemPrompt();
}

QJsonArray messages(const AiChat *chat, int first)
{
    QJsonArray out;
    out.append(textMessage(QStringLiteral("system"), systemPrompt(chat)));
    if (!chat)
        return out;
    // When `first` equals the number of messages, mid() gives an empty list and only the system
    // message goes out.
    const QList<Message *> sorted = chat->sortedMessages();
    for (const Message *message : sorted.mid(first)) {
        // Images come before the text of their message, and imageMessage gives them the "user"
        // role whatever role is stored. A message with neither text nor images adds nothing, which
        // is what fit assumes when it counts.
        for (const AImage *image : message->images())
            out.append(imageMessage(image->data()));
        // The stored role goes out, so the model reads its earlier answers as its own.
        if (!message->content().isEmpty())
            out.append(textMessage(message->roleName(), message->content()));
    }
    return out;
}

qint64 requestTokens(const QString &text, int images)
{
    // UTF-8 bytes, counted without making them.
    qint64 bytes = 0;
    // Goes by UTF-16 unit: "a" counts 1, "é" 2, "€" 3. A character outside the basic plane is two
    // surrogates at 2 each, which makes the 4 bytes it takes in UTF-8.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3;
    }
    // A few tokens frame each message; an image costs about what a large one does at
    // OpenAI's and Anthropic's rates.
    constexpr qint64 kFrame = 4;
    constexpr qint64 kImage = 1600;
    // Adding 2 before dividing rounds the thirds up. Ten ASCII letters give 4 + 12 / 3 = 8 tokens,
    // and 1608 with one image attached.
    return kFrame + (bytes + 2) / 3 + kImage * images;
}

// Walks back from the end of the chat one turn at a time, taking each turn's cost off the room
// that is left, and stops at the first turn that does not fit. Older turns are not tried after
// that, even if a shorter one would fit, so what is sent has no gap in it. Example: a context of
// 8000, an answer of 2000 and a system prompt of 500 leave 8000 - 2000 - 500 - 160 = 5340 for
// messages.
Fit fit(const AiChat *chat, qint64 contextLength, qint64 answerTokens)
{
    Fit result;
    result.tokens = requestTokens(systemPrompt(chat));
    if (!chat)
        return result;
    const QList<Message *> sorted = chat->sortedMessages();
    // Has to agree with what messages() leaves out; otherwise `sent` and `total` would count
    // messages that never appear in the body.
    auto sendable = [](const Message *m) {
        return !m->content().isEmpty() || !m->images().isEmpty();
    };
    for (const Message *m : sorted)
        result.total += sendable(m);
    // A little is kept back for what the count misses (the server's own framing).
    qint64 room = contextLength > 0
                      ? contextLength - answerTokens - result.tokens - contextLength / 50
                      : std::numeric_limits<qint64>::max();
    // Whole turns from the newest back: a prompt with the answers that followed it.
    int index = int(sorted.size());
    // Stays true until a turn with something to send has been taken, so empty messages at the end
    // of the chat do not use up the newest prompt's exemption from the limit.
    bool newest = true;
    while (index > 0) {
        // Steps back to the user message that opens the turn. For user, assistant, user,
        // assistant, the first pass takes indexes 2 to 3 and the next 0 to 1. Messages before the
        // first user message form a turn of their own that starts at 0.
        int start = index - 1;
        while (start > 0 && sorted.at(start)->role() != Message::Role::User)
            --start;
        qint64 cost = 0;
        int count = 0;
        for (int i = start; i < index; ++i) {
            const Message *m = sorted.at(i);
            if (!sendable(m))
                continue;
            cost += requestTokens(m->content(), int(m->images().size()));
            ++count;
        }
        // The newest prompt goes whatever it costs: the server says if it is too long.
        if (!newest && cost > room)
            break;
        newest = newest && count == 0;
        room -= cost;
        result.sent += count;
        result.tokens += cost;
        index = start;
    }
    // The start of the oldest turn taken: 0 when everything fitted, or when the chat is empty.
    result.first = index;
    return result;
}

QString leftOutNote(const Fit &fit)
{
    return QStringLiteral("Earlier messages were left out to fit this model's context (%1 of %2 "
                          "sent)")
        .arg(fit.sent)
        .arg(fit.total);
}

qint64 answerLimit(qint64 maxTokens, qint64 contextLength)
{
    // Steps in only when the limit is more than half the context. With a context of 8192, a limit
    // of 8192 becomes 2048, while 4096 is exactly half and stays. A limit of 0 passes through and
    // still means none.
    if (contextLength > 0 && maxTokens * 2 > contextLength)
        return contextLength / 4;
    return maxTokens;
}

namespace {
// The model that answers in the chat: its assistant's, else the default entry of the chat's
// store (of the built-in models outside a store).
LanguageModel answeringModel(const AiChat *chat)
{
    const Agent *agent = chat ? chat->agent() : nullptr;
    const RecordStore *store = chat ? chat->store() : nullptr;
    return agent   ? agent->model()
           : store ? store->languageModels().defaultModel()
                   : LanguageModelCatalog::builtIn().defaultModel();
}
} // namespace

QString modelName(const AiChat *chat, bool webSearch)
{
    QString name = answeringModel(chat).apiName;
    if (webSearch)
        name += QStringLiteral(":online");
    return name;
}

double temperature(const AiChat *chat)
{
    const Agent *agent = chat ? chat->agent() : nullptr;
    return agent ? agent->temperature() : 0.5;
}

qint64 maxTokens(const AiChat *chat, Dialect dialect)
{
    const Agent *agent = chat ? chat->agent() : nullptr;
    // An assistant's limit of 0 or less counts as not set. The dialect matters only for the
    // model's default, never for a limit the assistant gives.
    if (agent && agent->maxTokens() > 0)
        return agent->maxTokens();
    return answeringModel(chat).defaultMaxTokens(dialect == Dialect::OpenRouter);
}

qint64 contextLength(const AiChat *chat)
{
    return answeringModel(chat).contextLength;
}

QJsonObject streamBody(const AiChat *chat, bool webSearch, Dialect dialect, qint64 context,
                       Fit *sent)
{
    // Only a negative value asks the catalogue. A 0 is kept as "not known": answerLimit then
    // leaves the limit alone and fit sends every turn. This must come before both of them, since
    // each works from the resolved value.
    if (context < 0)
        context = contextLength(chat);
    const qint64 limit = answerLimit(maxTokens(chat, dialect), context);
    // The same limit is reserved here and sent as max_tokens below, so the room kept free is the
    // room the answer may use.
    const Fit fitted = fit(chat, context, limit);
    if (sent)
        *sent = fitted;
    QJsonObject body{
        {QStringLiteral("stream"), true},
        {QStringLiteral("messages"), messages(chat, fitted.first)},
        {QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}}},
        {QStringLiteral("temperature"), temperature(chat)},
    };
    // A limit the server holds the answer to: what a runaway answer can cost is bounded.
    if (limit > 0)
        body.insert(QStringLiteral("max_tokens"), limit);
    // The two forms exclude each other: one "model" string, or a "models" array with a "route".
    // The plain form passes false for web search, so ":online" never reaches a server that would
    // take it as part of the name.
    if (dialect == Dialect::Plain) {
        body.insert(QStringLiteral("model"), modelName(chat, false));
    } else {
        body.insert(QStringLiteral("models"), QJsonArray{modelName(chat, webSearch)});
        body.insert(QStringLiteral("route"), QStringLiteral("fallback"));
    }
    return body;
}

QJsonObject titleBody(const QString &text, const QString &model, Dialect dialect)
{
    // The user's text is wrapped in an instruction, so the model titles it instead of answering
    // it.
    const QJsonArray msgs{
        textMessage(QStringLiteral("system"), titleSystemPrompt()),
        textMessage(QStringLiteral("user"), titlePromptPrefix() + text + QStringLiteral(".")),
    };
    QJsonObject body{
        {QStringLiteral("stream"), false},
        {QStringLiteral("messages"), msgs},
        {QStringLiteral("temperature"), 0.7},
    };
    if (dialect == Dialect::Plain) {
        body.insert(QStringLiteral("model"), model);
    } else {
        body.insert(QStringLiteral("models"), QJsonArray{model});
        body.insert(QStringLiteral("route"), QStringLiteral("fallback"));
    }
    return body;
}

} // namespace ChatRequest
