#pragma once

#include <QList>
#include <QUrl>

#include <functional>

// Where URLs opened into the app go: those given on the command line and those a later launch
// hands over. Each goes, in order, to one handler (the Google sign-in flow), whose answer is
// not used.
class UrlRouter {
public:
    using Handler = std::function<bool(const QUrl &)>;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void open(const QList<QUrl> &urls) const;

private:
    Handler m_handler;
};
