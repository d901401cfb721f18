/*
 * Turns callback-style backend calls into plain function calls. A helper starts the request, keeps
 * the Qt event loop running until the callback has set a local flag, and returns what the callback
 * stored. Events go on during the wait, so timers and other listeners may fire before a helper
 * returns.
 */
#pragma once

#include "account/CloudBackend.h"

#include <QEventLoop>
#include <QTest>

// Blocking helpers over the asynchronous backend calls, for test set-up and checks.
namespace fixture {

inline DocumentSnapshot get(CloudBackend &backend, const QString &path)
{
    DocumentSnapshot out;
    bool done = false;
    backend.getDocument(path, &backend,
                        [&](const std::optional<CloudError> &error, const DocumentSnapshot &doc) {
                            if (error)
                                qWarning() << "get failed:" << error->message;
                            out = doc;
                            done = true;
                        });
    // On failure QTRY_VERIFY_WITH_TIMEOUT runs a bare return, which a function with a result
    // cannot contain; the void lambda gives it something to leave. Without a callback for 20
    // seconds the test is marked failed.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
    return out;
}

inline std::optional<CloudError> set(CloudBackend &backend, const QString &path,
                                     const QVariantMap &fields)
{
    std::optional<CloudError> out;
    bool done = false;
    backend.setDocument(path, fields, &backend, [&](const std::optional<CloudError> &error) {
        out = error;
        done = true;
    });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
    return out;
}

inline QList<DocumentSnapshot> list(CloudBackend &backend, const QString &path)
{
    QList<DocumentSnapshot> out;
    bool done = false;
    backend.listDocuments(path, &backend,
                          [&](const std::optional<CloudError> &, const QList<DocumentSnapshot> &d) {
                              out = d;
                              done = true;
                          });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
    return out;
}

} // namespace fixture
