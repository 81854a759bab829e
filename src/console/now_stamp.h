// The clock of the status bar: month, day, hour and minute as "MM/DD hh:mm".
#pragma once

#include <QDateTime>
#include <QString>

namespace mirant::console {

// "03/07 09:05" for 7 March, 09:05 (24-hour clock, no seconds, no year).
QString NowStamp(const QDateTime& when);

// The stamp of the current local time.
QString NowStamp();

}  // namespace mirant::console
