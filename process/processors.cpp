#include "process/processors.h"

#include <QThread>

int encoderSlots(int requested)
{
    // Qt counts the processors of the process's affinity mask where the system has one.
    return requested > 0 ? requested : qMax(1, QThread::idealThreadCount());
}
