#pragma once

#include <QString>

namespace quellary {

// Appends "yyyy-mm-dd HH:MM:SS --> message" CR LF to forum.log in the program
// folder when forum.ini "LOG" "IsLog" is "1". A failure is shown through the
// prompter with a stop icon; the caller goes on.
void WriteLog(const QString& message);

} // namespace quellary
