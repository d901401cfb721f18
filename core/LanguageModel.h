#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// One entry of the built-in model catalog.
struct LanguageModel {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString displayName MEMBER displayName CONSTANT)
    Q_PROPERTY(QString apiName MEMBER apiName CONSTANT)
    Q_PROPERTY(bool supportsTemperature MEMBER supportsTemperature CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QStringList bestFor MEMBER bestFor CONSTANT)
public:
    QString id;
    QString displayName;
    QString apiName;
    bool supportsTemperature = true;
    QString description;
    QStringList bestFor;

    bool operator==(const LanguageModel &) const = default;
};
