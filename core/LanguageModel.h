#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>

// What a model costs, as its server lists it. Token prices are in cents per million tokens;
// the others in cents each.
struct ModelPricing {
    Q_GADGET
    Q_PROPERTY(bool known MEMBER known CONSTANT)
    Q_PROPERTY(double prompt MEMBER prompt CONSTANT)
    Q_PROPERTY(double completion MEMBER completion CONSTANT)
public:
    bool known = false; // false: the server gave no usable prices
    double prompt = 0;
    double completion = 0;
    double request = 0;   // per request
    double image = 0;     // per input image
    double webSearch = 0; // per search; 0: not given

    bool operator==(const ModelPricing &) const = default;
};

// One model an assistant can use: a built-in entry, one of OpenRouter's list, or one of the
// user's own server.
struct LanguageModel {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString displayName MEMBER displayName CONSTANT)
    Q_PROPERTY(QString apiName MEMBER apiName CONSTANT)
    Q_PROPERTY(bool supportsTemperature MEMBER supportsTemperature CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QStringList bestFor MEMBER bestFor CONSTANT)
    Q_PROPERTY(QString maker MEMBER maker CONSTANT)
    Q_PROPERTY(qint64 contextLength MEMBER contextLength CONSTANT)
    Q_PROPERTY(bool takesImages READ takesImages CONSTANT)
    Q_PROPERTY(bool reasons READ reasons CONSTANT)
    Q_PROPERTY(bool offered MEMBER offered CONSTANT)
    Q_PROPERTY(ModelPricing pricing MEMBER pricing CONSTANT)
    // "$2.50 in · $10.00 out per 1M tokens", "Free", or "" when the prices are not known.
    Q_PROPERTY(QString priceText READ priceText CONSTANT)
    // "128K context", or "" when not known.
    Q_PROPERTY(QString contextText READ contextText CONSTANT)
public:
    QString id;          // what assistants store
    QString displayName; // what the user reads
    QString apiName;     // what requests carry and prices are looked up by
    bool supportsTemperature = true;
    QString description;
    QStringList bestFor;
    QString maker; // "OpenAI", "Anthropic", ...; empty when not known
    qint64 contextLength = 0;
    // The most tokens its server lets one answer take; 0 when not known.
    qint64 maxOutputTokens = 0;
    QStringList inputModalities{QStringLiteral("text")};
    QStringList supportedParameters; // as the server lists them; empty when not known
    ModelPricing pricing;
    // False for the model of an assistant that the server no longer lists: it is named, but
    // no request goes to it.
    bool offered = true;

    // A model takes a temperature unless its server lists parameters without one; a list
    // that names none is not taken to refuse it.
    static bool takesTemperature(const QStringList &parameters)
    {
        return parameters.isEmpty() || parameters.contains(QLatin1String("temperature"));
    }
    bool takesImages() const { return inputModalities.contains(QLatin1String("image")); }
    bool reasons() const { return supportedParameters.contains(QLatin1String("reasoning")); }
    bool supportsTools() const { return supportedParameters.contains(QLatin1String("tools")); }
    // What an answer may take when its assistant sets no limit: the model's own limit up to
    // a bound that keeps a runaway answer's cost in reach; 0 (send none) when the limit is
    // not known and `known` is false, so that a server with a small context is not asked for
    // more than it has.
    static constexpr qint64 answerTokenBound = 32768;
    static constexpr qint64 unknownModelTokens = 16384;
    qint64 defaultMaxTokens(bool always) const
    {
        if (maxOutputTokens > 0)
            return std::min(maxOutputTokens, answerTokenBound);
        return always ? unknownModelTokens : 0;
    }
    QString priceText() const;
    QString contextText() const;

    bool operator==(const LanguageModel &) const = default;
};
