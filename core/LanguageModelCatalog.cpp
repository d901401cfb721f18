#include "core/LanguageModelCatalog.h"

#include "core/CoreLog.h"

namespace {
const QList<LanguageModel> &builtInList()
{
    using L = QStringList;
    static const QList<LanguageModel> list = {
        {"gpt4o", "GPT-4o", "openai/gpt-4o", true,
         "The smartest AI assistant available. It can understand images, write code, solve "
         "complex problems, and help with creative projects. Think of it as having a brilliant "
         "expert friend who knows about everything.",
         L{"Complex reasoning", "Code generation", "Image analysis", "Creative writing",
           "Research"}},
        {"gpt41", "GPT-4.1", "openai/gpt-4.1", true,
         "A reliable and smart AI that's great for everyday tasks. It responds quickly and "
         "handles most questions well. Perfect for general conversations and getting things "
         "done.",
         L{"General conversations", "Analysis", "Problem solving", "Content creation",
           "Programming"}},
        {"gpt4o-mini", "GPT-4o Mini", "openai/gpt-4o-mini", true,
         "A fast and affordable AI that's perfect for simple tasks. It gives quick answers to "
         "everyday questions and is great for casual conversations. Costs less to use than the "
         "bigger models.",
         L{"Quick responses", "Simple questions", "Basic coding", "Summarization", "Casual chat"}},
        {"gpt4-turbo", "GPT-4 Turbo", "openai/gpt-4-turbo", true,
         "A powerful AI that works really fast. It can handle big documents, long "
         "conversations, and detailed work without slowing down. Great when you need thorough "
         "help quickly.",
         L{"Large documents", "Detailed analysis", "Complex coding", "Research tasks",
           "Long conversations"}},
        {"gpt4.5-preview", "GPT-4.5 Preview", "openai/gpt-4.5-preview", true,
         "A newer and smarter version of GPT-4 that's still being tested. It gives better "
         "answers, understands questions more clearly, and is especially good at helping with "
         "tricky problems. Think of it as the latest upgrade that's even more helpful.",
         L{"Advanced reasoning", "Complex coding", "Technical analysis", "Research tasks",
           "Creative projects"}},
        {"o1", "GPT-o1", "openai/o1", false,
         "A special AI that takes time to think deeply before answering. It's like having a "
         "brilliant scientist who carefully works through difficult problems step by step. Best "
         "for really hard questions.",
         L{"Complex math", "Scientific reasoning", "Logic puzzles", "Research problems",
           "Deep analysis"}},
        {"o1-mini", "GPT-o1 Mini", "openai/o1-mini", false,
         "A smaller version of the thinking AI that's great for programming and math problems. "
         "It still thinks carefully but costs less to use. Perfect for technical questions and "
         "homework help.",
         L{"Programming challenges", "Math problems", "Code debugging", "Technical analysis",
           "STEM questions"}},
    };
    return list;
}
} // namespace

LanguageModelCatalog::LanguageModelCatalog(QObject *parent) : QObject(parent) {}

const QList<LanguageModel> &LanguageModelCatalog::builtInModels()
{
    return builtInList();
}

const LanguageModelCatalog &LanguageModelCatalog::builtIn()
{
    static const LanguageModelCatalog catalog;
    return catalog;
}

QList<LanguageModel> LanguageModelCatalog::offeredModels() const
{
    return m_serverModels.isEmpty() ? builtInModels() : m_serverModels;
}

LanguageModel LanguageModelCatalog::defaultModel() const
{
    return offeredModels().at(0);
}

LanguageModel LanguageModelCatalog::titleModel() const
{
    return m_serverModels.isEmpty() ? builtInModels().at(2) : m_serverModels.at(0);
}

LanguageModel LanguageModelCatalog::model(const QString &id) const
{
    const QList<LanguageModel> offered = offeredModels();
    for (const LanguageModel &entry : offered) {
        if (entry.id == id)
            return entry;
    }
    return offered.at(0);
}

void LanguageModelCatalog::setServerModels(const QStringList &names)
{
    QList<LanguageModel> models;
    for (const QString &name : names) {
        // A server's model is known by the name it gives; what it is for is not known here.
        if (!name.isEmpty())
            models.append(
                {name, name, name, true, QStringLiteral("A model your own server offers."), {}});
    }
    if (models == m_serverModels)
        return;
    m_serverModels = models;
    qCDebug(lcCore) << "models on offer:"
                    << (models.isEmpty() ? "the built-in ones" : "the server's")
                    << offeredModels().size();
    emit changed();
}

QStringList LanguageModelCatalog::serverModels() const
{
    QStringList names;
    for (const LanguageModel &m : m_serverModels)
        names.append(m.apiName);
    return names;
}
