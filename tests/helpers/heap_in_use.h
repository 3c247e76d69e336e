#pragma once

#include <QtGlobal>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// From AddressSanitizer's allocator interface, whose header GCC does not install.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

/// The bytes taken from the heap and not given back, as the allocator in use counts them. What an
/// object holds shows in it whichever member holds it, so a test of a memory bound can compare it
/// before and after feeding the object.
inline qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}
