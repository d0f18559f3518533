#pragma once

#include <QString>

namespace tarnovella {

// A line on standard output (seen when the host has a console); safe from worker threads.
void printLine(const QString& line);

}  // namespace tarnovella
