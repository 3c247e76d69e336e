#include "process/processors.h"

#include <sched.h>

#include <QThread>

namespace {

int availableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
    return qMax(1, QThread::idealThreadCount());
}

} // namespace

int encoderSlots(int requested)
{
    return requested > 0 ? requested : availableProcessors();
}
