#pragma once

#include <QList>
#include <QString>

// A problem that keeps Tavix from starting (a data folder it may not use, a store it cannot
// open), told in a window of its own: started from the desktop, the user sees no terminal.
struct StartupProblem {
    struct Choice {
        QString action; // what the caller is told
        QString text;   // the button's label
    };
    QString headline;
    QString detail;
    // The first is the one suggested (Return takes it).
    QList<Choice> choices;
    // The icon beside the headline: a warning, unless the news is good.
    bool good = false;

    // Shows the window until the user chooses, and returns the action chosen, or an empty one
    // when the window was closed. Where no one could see a window (the offscreen platform) it
    // returns at once with none, unless `picture` names a file to draw the window into.
    QString ask(const QString &picture = {}) const;
};
