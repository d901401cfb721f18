#pragma once

#include <QMutex>

// Tells the stream threads whether the controller still exists; they post to it only while
// holding the lock, so the controller cannot go away in between.
struct Lifeline {
    QMutex mutex;
    bool alive = true;
};
