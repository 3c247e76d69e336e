#include "process/process_result.h"

qint32 startFailureCode(int error)
{
    // The addition wraps as signed 32-bit arithmetic does.
    return static_cast<qint32>(static_cast<quint32>(error) + 0x80040000u);
}
