/*
 * Keeps the largest waves offered in a heap of fixed capacity and hands out a sorted copy. One
 * ordering, startsBefore, serves both: as the heap's "less" it puts the wave that would start last
 * at the front.
 */
#include "engine/walk/largest_waves.h"

#include <algorithm>

#include "engine/walk/tree_walk.h"

bool startsBefore(const SizedWave &left, const SizedWave &right)
{
    if (left.size != right.size)
        return left.size > right.size;
    return walkOrderLess(left.directory, left.waveName, right.directory, right.waveName);
}

LargestWaves::LargestWaves(std::size_t capacity)
    : m_capacity(capacity)
{
}

void LargestWaves::offer(const QByteArray &directory, const QByteArray &waveName, quint64 size)
{
    if (m_capacity == 0)
        return;
    SizedWave wave{directory, waveName, size};
    // Most waves of a large tree are no larger than the smallest kept: they cost one comparison.
    if (m_heap.size() == m_capacity) {
        if (!startsBefore(wave, m_heap.front()))
            return;
        // pop_heap moves the front to the back, where the new wave overwrites it; push_heap below
        // then restores the heap.
        std::pop_heap(m_heap.begin(), m_heap.end(), startsBefore);
        m_heap.back() = std::move(wave);
    } else {
        m_heap.push_back(std::move(wave));
    }
    std::push_heap(m_heap.begin(), m_heap.end(), startsBefore);
}

std::vector<SizedWave> LargestWaves::sorted() const
{
    std::vector<SizedWave> waves = m_heap;
    std::sort(waves.begin(), waves.end(), startsBefore);
    return waves;
}
