#include "app/UrlRouter.h"

#include "app/AppLog.h"

void UrlRouter::open(const QList<QUrl> &urls) const
{
    for (const QUrl &url : urls) {
        // The URL itself may carry a sign-in code: it stays out of the log.
        qCDebug(lcApp) << "URL opened into the app, scheme" << url.scheme();
        if (m_handler)
            m_handler(url);
    }
}
