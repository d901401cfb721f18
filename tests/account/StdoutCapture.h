/*
 * Points the stdout descriptor at a temporary file on construction; take() flushes, puts the saved
 * descriptor back and returns the bytes written in between. take() closes both the saved
 * descriptor and the file, so call it once per object.
 */
#pragma once

#include <QByteArray>

#include <cstdio>
#include <unistd.h>

// Captures what the logger writes to standard output by pointing stdout at a file.
class StdoutCapture {
public:
    StdoutCapture()
    {
        // Text buffered before the switch belongs to the old target, so it has to leave the buffer
        // first.
        std::fflush(stdout);
        m_saved = dup(fileno(stdout));
        m_file = std::tmpfile();
        dup2(fileno(m_file), fileno(stdout));
    }
    QByteArray take()
    {
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        std::rewind(m_file);
        QByteArray out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            out.append(buf, qsizetype(n));
        std::fclose(m_file);
        return out;
    }

private:
    int m_saved = -1;
    FILE *m_file = nullptr;
};
