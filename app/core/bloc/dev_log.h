#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace tarnovella {

// The developer log: category "tarnovella.dev", off unless enabled, e.g.
//   QT_LOGGING_RULES="tarnovella.dev.debug=true"
Q_DECLARE_LOGGING_CATEGORY(lcDev)

// Writes one line to the developer log.
void devLog(const QString &line);

// Records developer-log lines while it lives (tests); nests, every live capture sees every line.
class DevLogCapture {
public:
    DevLogCapture();
    ~DevLogCapture();
    DevLogCapture(const DevLogCapture &) = delete;
    DevLogCapture &operator=(const DevLogCapture &) = delete;

    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &line) const { return m_lines.contains(line); }
    void clear() { m_lines.clear(); }

private:
    friend void devLog(const QString &line);
    QStringList m_lines;
};

} // namespace tarnovella
